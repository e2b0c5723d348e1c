// Targa reader for the variants DevIL reads wrongly. Limits: image types 1, 2, 3, 9, 10, 11; sides
// within kMaxImageSide and kMaxImagePixels; colour maps of 15, 16, 24 or 32-bit entries.
#include "tools/image_codecs/tga_reader.h"

#include <algorithm>
#include <vector>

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

std::optional<decoded_image> read_tga_own(std::span<const std::uint8_t> file) {
    const auto header = read_header(file);
    if (!header)
        return std::nullopt;
    const tga_header& h = *header;
    byte_cursor in(file, kHeaderBytes);
    in.skip(h.id_length);

    // The colour map, expanded once to the decoded samples of each entry.
    std::uint32_t channels = 0;
    std::vector<std::uint8_t> map;
    const std::uint32_t map_bytes = (h.map_entry_bits + 7) / 8;
    if (h.map_type == 1) {
        if (h.map_entry_bits != 15 && h.map_entry_bits != 16 && h.map_entry_bits != 24 &&
            h.map_entry_bits != 32)
            return std::nullopt;
        const std::size_t start = in.offset();
        if (!in.skip(std::uint64_t{h.map_length} * map_bytes))
            return std::nullopt;
        if (h.base_type() == 1) {
            channels = colour_channels(h.map_entry_bits, h.alpha_bits());
            map.resize(std::size_t{h.map_length} * channels);
            for (std::uint32_t i = 0; i < h.map_length; ++i) {
                put_colour(file.data() + start + std::size_t{i} * map_bytes, h.map_entry_bits,
                           channels, map.data() + std::size_t{i} * channels);
            }
        }
    }
    const std::uint32_t base = h.base_type();
    if (base == 2)
        channels = colour_channels(h.depth, h.alpha_bits());
    if (base == 3)
        channels = h.depth == 16 ? 2 : 1;
    const std::uint32_t pixel_bytes = (h.depth + 7) / 8;

    decoded_image image;
    image.width = h.width;
    image.height = h.height;
    image.channels = static_cast<std::uint8_t>(channels);
    image.bits = 8;
    image.pixels.resize(image.expected_bytes());

    // Pixels in stored order; `put` writes the next one into its place in the picture. The place
    // moves on by one pixel a call (by one row at a row's end), so no pixel costs a division.
    const bool top_down = (h.descriptor & kTopDown) != 0;
    const bool right_to_left = (h.descriptor & kRightToLeft) != 0;
    const std::size_t row_bytes = std::size_t{h.width} * channels;
    const auto row_start = [&](std::uint32_t stored_row) {
        const std::uint32_t row = top_down ? stored_row : h.height - 1 - stored_row;
        return image.pixels.data() + row * row_bytes +
               (right_to_left ? row_bytes - channels : std::size_t{0});
    };
    const std::ptrdiff_t step = right_to_left ? -static_cast<std::ptrdiff_t>(channels)
                                              : static_cast<std::ptrdiff_t>(channels);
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
        if (base == 3) {
            out[0] = stored[0];
            if (channels == 2)
                out[1] = stored[1];
            return true;
        }
        if (base == 2) {
            put_colour(stored, h.depth, channels, out);
            return true;
        }
        const std::uint32_t entry = pixel_bytes == 1 ? stored[0] : stored[0] | (stored[1] << 8);
        if (entry < h.map_first || entry - h.map_first >= h.map_length)
            return false;
        const std::uint8_t* colour = map.data() + std::size_t{entry - h.map_first} * channels;
        std::copy(colour, colour + channels, out);
        return true;
    };

    const std::uint64_t pixels = std::uint64_t{h.width} * h.height;
    std::uint64_t done = 0;
    while (done < pixels) {
        std::uint64_t count = 1;
        bool repeat = false;
        if (h.rle()) {
            const std::uint32_t packet = in.u8();
            count = (packet & 0x7Fu) + 1;
            repeat = (packet & 0x80u) != 0;
        } else {
            count = pixels;
        }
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

}  // namespace velmira
