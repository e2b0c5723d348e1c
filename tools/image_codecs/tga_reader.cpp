// Targa reader for the variants DevIL reads wrongly. Limits: image types 1, 2, 3, 9, 10, 11; sides
// within kMaxImageSide and kMaxImagePixels; colour maps of 15, 16, 24 or 32-bit entries.
#include "tools/image_codecs/tga_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/spread_threads.h"

#include "tools/image_check/check_bytes.h"
#include "tools/image_check/image_check.h"

namespace velmira {

namespace {

using image_check_detail::byte_cursor;

constexpr std::size_t kHeaderBytes = 18;
constexpr std::uint8_t kRightToLeft = 0x10;
constexpr std::uint8_t kTopDown = 0x20;

struct tga_header {
    std::uint32_t id_length = 0;
    std::uint32_t map_type = 0;
    std::uint32_t image_type = 0;
    std::uint32_t map_first = 0;
    std::uint32_t map_length = 0;
    std::uint32_t map_entry_bits = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    std::uint32_t descriptor = 0;

    std::uint32_t base_type() const { return image_type & 7u; }
    bool rle() const { return image_type >= 9; }
    std::uint32_t alpha_bits() const { return descriptor & 0x0Fu; }
};

std::optional<tga_header> read_header(std::span<const std::uint8_t> file) {
    byte_cursor in(file);
    tga_header h;
    h.id_length = in.u8();
    h.map_type = in.u8();
    h.image_type = in.u8();
    h.map_first = in.le16();
    h.map_length = in.le16();
    h.map_entry_bits = in.u8();
    in.skip(4);  // x and y origin on a screen: no meaning for the picture
    h.width = in.le16();
    h.height = in.le16();
    h.depth = in.u8();
    h.descriptor = in.u8();
    if (!in.ok() || h.map_type > 1 || h.width == 0 || h.height == 0 || h.width > kMaxImageSide ||
        h.height > kMaxImageSide || std::uint64_t{h.width} * h.height > kMaxImagePixels)
        return std::nullopt;
    const std::uint32_t base = h.base_type();
    if (h.image_type != base && h.image_type != base + 8)
        return std::nullopt;
    const std::uint32_t d = h.depth;
    if (base == 1 && (h.map_type != 1 || (d != 8 && d != 16)))
        return std::nullopt;
    if (base == 2 && d != 15 && d != 16 && d != 24 && d != 32)
        return std::nullopt;
    if (base == 3 && d != 8 && d != 16)
        return std::nullopt;
    if (base < 1 || base > 3)
        return std::nullopt;
    return h;
}

std::uint8_t widen5(std::uint32_t v) {
    v &= 31u;
    return static_cast<std::uint8_t>((v << 3) | (v >> 2));
}

// One stored colour (true-colour pixel or colour-map entry) of `bits` bits, little-endian BGR(A),
// as `channels` samples R, G, B (, A).
void put_colour(const std::uint8_t* stored, std::uint32_t bits, std::uint32_t channels,
                std::uint8_t* out) {
    if (bits == 15 || bits == 16) {
        const std::uint32_t v = stored[0] | (std::uint32_t{stored[1]} << 8);
        out[0] = widen5(v >> 10);
        out[1] = widen5(v >> 5);
        out[2] = widen5(v);
        if (channels == 4)
            out[3] = (v & 0x8000u) != 0 ? 255 : 0;
        return;
    }
    out[0] = stored[2];
    out[1] = stored[1];
    out[2] = stored[0];
    if (channels == 4)
        out[3] = bits == 32 ? stored[3] : 255;
}

// Samples per decoded pixel for the colours of `bits` bits, given the descriptor's alpha bits.
std::uint32_t colour_channels(std::uint32_t bits, std::uint32_t alpha_bits) {
    if (bits == 32)
        return 4;
    if (bits == 16 && alpha_bits == 1)
        return 4;
    return 3;
}

}  // namespace

bool tga_needs_own_reader(std::span<const std::uint8_t> file) {
    const auto h = read_header(file);
    if (!h)
        return false;
    if ((h->descriptor & kRightToLeft) != 0)
        return true;
    if (h->base_type() == 3 && h->depth == 16)
        return true;
    return h->base_type() == 2 && (h->depth == 15 || h->depth == 16);
}

bool tga_read_alike(std::span<const std::uint8_t> file) {
    const auto h = read_header(file);
    if (!h || (h->descriptor & kRightToLeft) != 0)
        return false;
    // DevIL takes a colour map from its first entry whatever the header's first index says, and
    // an index past the map reads past DevIL's palette; read_tga_own refuses that index, and the
    // file goes to DevIL after all.
    if (h->map_type != 0)
        return h->base_type() == 1 && h->depth == 8 && h->map_entry_bits == 24 &&
               h->map_first == 0 && h->alpha_bits() == 0;
    if (h->base_type() == 2)
        return (h->depth == 24 && h->alpha_bits() == 0) || (h->depth == 32 && h->alpha_bits() == 8);
    return h->base_type() == 3 && h->depth == 8 && h->alpha_bits() == 0;
}

bool tga_colour_mapped(std::span<const std::uint8_t> file) {
    const auto h = read_header(file);
    return h && h->map_type != 0;
}

namespace {

// Colour-map entries expanded once: `channels` samples each, or, for RGBA output, four (alpha 255
// where the entries hold none).
std::vector<std::uint8_t> expanded_map(const std::uint8_t* stored, const tga_header& h,
                                       std::uint32_t channels, std::uint32_t out_channels) {
    const std::uint32_t map_bytes = (h.map_entry_bits + 7) / 8;
    std::vector<std::uint8_t> map(std::size_t{h.map_length} * out_channels);
    for (std::uint32_t i = 0; i < h.map_length; ++i) {
        std::uint8_t* entry = map.data() + std::size_t{i} * out_channels;
        put_colour(stored + std::size_t{i} * map_bytes, h.map_entry_bits, channels, entry);
        if (out_channels == 4 && channels == 3)
            entry[3] = 255;
    }
    return map;
}

// Stored pixels to decoded ones: `channels` samples a pixel as the file's kind gives them, or,
// for RGBA output, always four (grey repeated in red, green and blue; alpha 255 where none is
// stored), as decoded_as_rgba8 would spread them.
struct pixel_decoder {
    const tga_header& h;
    std::uint32_t channels = 0;      // the file's own samples a pixel
    std::uint32_t out_channels = 0;  // channels, or 4
    const std::uint8_t* map = nullptr;

    // One pixel; false for a colour index outside the map.
    bool put(const std::uint8_t* stored, std::uint8_t* out) const {
        const std::uint32_t base = h.base_type();
        if (base == 3) {
            if (out_channels == 4) {
                out[0] = out[1] = out[2] = stored[0];
                out[3] = channels == 2 ? stored[1] : 255;
            } else {
                out[0] = stored[0];
                if (channels == 2)
                    out[1] = stored[1];
            }
            return true;
        }
        if (base == 2) {
            put_colour(stored, h.depth, channels, out);
            if (out_channels == 4 && channels == 3)
                out[3] = 255;
            return true;
        }
        const std::uint32_t entry = h.depth == 8 ? stored[0] : stored[0] | (stored[1] << 8);
        if (entry < h.map_first || entry - h.map_first >= h.map_length)
            return false;
        const std::uint8_t* colour = map + std::size_t{entry - h.map_first} * out_channels;
        std::copy(colour, colour + out_channels, out);
        return true;
    }

    // `count` stored pixels, one after the other, to decoded ones `step` bytes apart: loops of
    // their own for the kinds the engine writes (8-bit indices, 24 and 32-bit colour) into RGBA.
    bool put_run(const std::uint8_t* stored, std::size_t count, std::uint8_t* out,
                 std::ptrdiff_t step) const {
        const std::uint32_t base = h.base_type();
        if (out_channels == 4 && step == 4) {
            if (base == 1 && h.depth == 8) {
                for (std::size_t i = 0; i < count; ++i) {
                    const std::uint32_t entry = stored[i];
                    if (entry < h.map_first || entry - h.map_first >= h.map_length)
                        return false;
                    std::memcpy(out + i * 4, map + std::size_t{entry - h.map_first} * 4, 4);
                }
                return true;
            }
            if (base == 2 && (h.depth == 24 || h.depth == 32)) {
                const std::size_t size = h.depth / 8;
                for (std::size_t i = 0; i < count; ++i, stored += size, out += 4) {
                    out[0] = stored[2];
                    out[1] = stored[1];
                    out[2] = stored[0];
                    out[3] = size == 4 ? stored[3] : 255;
                }
                return true;
            }
        }
        const std::uint32_t size = (h.depth + 7) / 8;
        for (std::size_t i = 0; i < count; ++i, stored += size, out += step) {
            if (!put(stored, out))
                return false;
        }
        return true;
    }
};

// Plain (not RLE) pixels start at offset `at` and fill the file's rows in order: rows are
// independent, so a large picture is decoded in bands on the processor's cores.
bool decode_plain(const pixel_decoder& decoder, const std::uint8_t* pixels, decoded_image& image,
                  bool top_down, bool right_to_left) {
    const tga_header& h = decoder.h;
    const std::size_t stored_row_bytes = std::size_t{h.width} * ((h.depth + 7) / 8);
    const std::size_t out_row_bytes = std::size_t{h.width} * decoder.out_channels;
    const std::ptrdiff_t step = right_to_left ? -static_cast<std::ptrdiff_t>(decoder.out_channels)
                                              : static_cast<std::ptrdiff_t>(decoder.out_channels);
    const auto rows = [&](std::uint32_t first, std::uint32_t end) {
        for (std::uint32_t r = first; r < end; ++r) {
            const std::uint32_t row = top_down ? r : h.height - 1 - r;
            std::uint8_t* out = image.pixels.data() + row * out_row_bytes +
                                (right_to_left ? out_row_bytes - decoder.out_channels : 0);
            if (!decoder.put_run(pixels + r * stored_row_bytes, h.width, out, step))
                return false;
        }
        return true;
    };
    constexpr std::size_t kPixelsPerThread = 128 * 1024;
    std::atomic<bool> whole{true};
    platform::run_in_bands(h.height, std::size_t{h.width} * h.height, kPixelsPerThread, 0,
                           [&](std::uint32_t first, std::uint32_t end) {
                               if (!rows(first, end))
                                   whole = false;
                           });
    return whole;
}

template <bool Rgba8>
std::optional<decoded_image> read_tga(std::span<const std::uint8_t> file) {
    const auto header = read_header(file);
    if (!header)
        return std::nullopt;
    const tga_header& h = *header;
    byte_cursor in(file, kHeaderBytes);
    in.skip(h.id_length);

    std::uint32_t channels = 0;
    const std::uint32_t base = h.base_type();
    std::vector<std::uint8_t> map;
    if (h.map_type == 1) {
        if (h.map_entry_bits != 15 && h.map_entry_bits != 16 && h.map_entry_bits != 24 &&
            h.map_entry_bits != 32)
            return std::nullopt;
        const std::size_t start = in.offset();
        if (!in.skip(std::uint64_t{h.map_length} * ((h.map_entry_bits + 7) / 8)))
            return std::nullopt;
        if (base == 1) {
            channels = colour_channels(h.map_entry_bits, h.alpha_bits());
            map = expanded_map(file.data() + start, h, channels, Rgba8 ? 4 : channels);
        }
    }
    if (base == 2)
        channels = colour_channels(h.depth, h.alpha_bits());
    if (base == 3)
        channels = h.depth == 16 ? 2 : 1;
    const pixel_decoder decoder{h, channels, Rgba8 ? 4 : channels, map.data()};
    const std::uint32_t pixel_bytes = (h.depth + 7) / 8;

    decoded_image image;
    image.width = h.width;
    image.height = h.height;
    image.channels = static_cast<std::uint8_t>(decoder.out_channels);
    image.bits = 8;
    image.pixels.resize(image.expected_bytes());

    const bool top_down = (h.descriptor & kTopDown) != 0;
    const bool right_to_left = (h.descriptor & kRightToLeft) != 0;
    const std::uint64_t pixels = std::uint64_t{h.width} * h.height;
    if (!h.rle()) {
        const std::size_t at = in.offset();
        if (!in.skip(pixels * pixel_bytes) ||
            !decode_plain(decoder, file.data() + at, image, top_down, right_to_left))
            return std::nullopt;
        return image;
    }

    // RLE packets in stored order; `put` writes the next pixel into its place in the picture. The
    // place moves on by one pixel a call (by one row at a row's end), so no pixel costs a
    // division.
    const std::uint32_t out_channels = decoder.out_channels;
    const std::size_t row_bytes = std::size_t{h.width} * out_channels;
    const auto row_start = [&](std::uint32_t stored_row) {
        const std::uint32_t row = top_down ? stored_row : h.height - 1 - stored_row;
        return image.pixels.data() + row * row_bytes +
               (right_to_left ? row_bytes - out_channels : std::size_t{0});
    };
    const std::ptrdiff_t step = right_to_left ? -static_cast<std::ptrdiff_t>(out_channels)
                                              : static_cast<std::ptrdiff_t>(out_channels);
    std::uint32_t stored_row = 0;
    std::uint32_t stored_column = 0;
    std::uint8_t* next = row_start(0);
    auto put = [&](const std::uint8_t* stored) {
        std::uint8_t* out = next;
        if (++stored_column < h.width) {
            next += step;
        } else {
            stored_column = 0;
            if (++stored_row < h.height)
                next = row_start(stored_row);
        }
        return decoder.put(stored, out);
    };
    std::uint64_t done = 0;
    while (done < pixels) {
        const std::uint32_t packet = in.u8();
        const std::uint64_t count = (packet & 0x7Fu) + 1;
        const bool repeat = (packet & 0x80u) != 0;
        if (!in.ok() || count > pixels - done)
            return std::nullopt;
        const std::uint64_t stored = repeat ? 1 : count;
        const std::size_t at = in.offset();
        if (!in.skip(stored * pixel_bytes))
            return std::nullopt;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint8_t* pixel = file.data() + at + (repeat ? 0 : i * pixel_bytes);
            if (!put(pixel))
                return std::nullopt;
        }
        done += count;
    }
    return image;
}

}  // namespace

std::optional<decoded_image> read_tga_own(std::span<const std::uint8_t> file) {
    return read_tga<false>(file);
}

std::optional<decoded_image> read_tga_own_rgba8(std::span<const std::uint8_t> file) {
    return read_tga<true>(file);
}

}  // namespace velmira
