// The bmp, tga and psd encoders, byte by byte, and the jpg encoder over libjpeg with its errors
// caught (setjmp) so that a failure is an empty result, never an exit. The png encoder is in
// png_writer.cpp.
#include "tools/image_codecs/image_writers.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "tools/image_codecs/byte_output.h"
#include "tools/image_codecs/jpg_statistics.h"

namespace velmira {

namespace {

using namespace byte_output;

void set_le32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::size_t pixel_count(const raster& image) {
    return std::size_t{image.width} * image.height;
}

// The same pixels with 8-bit samples (the high byte of each 16-bit one); 8-bit samples are
// borrowed from `image`, which must outlive the result.
raster eight_bit(const raster& image) {
    raster out;
    out.width = image.width;
    out.height = image.height;
    out.channels = image.channels;
    out.palette = image.palette;
    const auto in = image.pixels();
    if (!image.sixteen_bits) {
        out.borrowed = in;
        return out;
    }
    out.samples.resize(in.size() / 2);
    for (std::size_t i = 0; i < out.samples.size(); ++i) {
        std::uint16_t v = 0;
        std::memcpy(&v, in.data() + 2 * i, 2);
        out.samples[i] = static_cast<std::uint8_t>(v >> 8);
    }
    return out;
}

bool palette_is_opaque(const raster& image) {
    for (std::size_t i = 3; i < image.palette.size(); i += 4) {
        if (image.palette[i] != 255)
            return false;
    }
    return true;
}

bool carries_alpha(const raster& image) {
    if (image.indexed())
        return !palette_is_opaque(image);
    return image.channels == 2 || image.channels == 4;
}

// Pixels of an 8-bit raster as `channels` (3 or 4) interleaved samples, red first or, with
// `blue_first`, blue first (the palette entry of an index; grey repeated three times; alpha 255
// where the raster has none). The layout is chosen once for each run of pixels, a loop of
// constant offsets per layout, which the compiler turns into vector code; a palette's entries are
// laid out as the output pixels once for the image, so that a pixel is one lookup and one copy.
class pixel_converter {
  public:
    pixel_converter(const raster& image, int channels, bool blue_first)
        : image_(image), channels_(channels), blue_first_(blue_first) {
        const int red = blue_first ? 2 : 0;
        for (std::size_t e = 0; e * 4 < image.palette.size(); ++e) {
            const std::uint8_t* rgba = image.palette.data() + 4 * e;
            entries_[e][red] = rgba[0];
            entries_[e][1] = rgba[1];
            entries_[e][2 - red] = rgba[2];
            entries_[e][3] = rgba[3];
        }
    }

    // Pixels [first, first + count) to `out`.
    void convert(std::size_t first, std::size_t count, std::uint8_t* out) const {
        if (image_.indexed()) {
            const std::uint8_t* index = image_.pixels().data() + first;
            if (channels_ == 4) {
                for (std::size_t i = 0; i < count; ++i)
                    std::memcpy(out + 4 * i, entries_[index[i]].data(), 4);
            } else {
                for (std::size_t i = 0; i < count; ++i)
                    std::memcpy(out + 3 * i, entries_[index[i]].data(), 3);
            }
            return;
        }
        const auto run_as = [&]<int From, int To, int Red>() {
            const std::uint8_t* p = image_.pixels().data() + first * From;
            for (std::size_t i = 0; i < count; ++i, p += From, out += To) {
                if constexpr (From <= 2) {
                    out[0] = out[1] = out[2] = p[0];
                } else {
                    out[Red] = p[0];
                    out[1] = p[1];
                    out[2 - Red] = p[2];
                }
                if constexpr (To == 4)
                    out[3] = From == 2 ? p[1] : From == 4 ? p[3] : 255;
            }
        };
        const auto run = [&]<int From, int To>() {
            if (blue_first_)
                run_as.template operator()<From, To, 2>();
            else
                run_as.template operator()<From, To, 0>();
        };
        const bool four = channels_ == 4;
        switch (image_.channels) {
            case 1:
                four ? run.operator()<1, 4>() : run.operator()<1, 3>();
                break;
            case 2:
                four ? run.operator()<2, 4>() : run.operator()<2, 3>();
                break;
            case 3:
                four ? run.operator()<3, 4>() : run.operator()<3, 3>();
                break;
            default:
                four ? run.operator()<4, 4>() : run.operator()<4, 3>();
                break;
        }
    }

  private:
    const raster& image_;
    int channels_;
    bool blue_first_;
    std::array<std::array<std::uint8_t, 4>, 256> entries_{};
};

// Every pixel of an 8-bit raster as `channels` (3 or 4) interleaved samples, rows from the top.
std::vector<std::uint8_t> expanded(const raster& image, int channels) {
    std::vector<std::uint8_t> out(pixel_count(image) * static_cast<std::size_t>(channels));
    pixel_converter(image, channels, false).convert(0, pixel_count(image), out.data());
    return out;
}

// A file's bytes on their way to a sink: the writers append to `bytes` as to a whole file in
// memory, and the bytes are handed on a piece at a time.
class piece_buffer {
  public:
    static constexpr std::size_t kPiece = std::size_t{1} << 20;

    explicit piece_buffer(const byte_sink& sink) : sink_(sink) { bytes.reserve(kPiece + 4096); }

    // Hands the bytes on once they reach a piece; false when the sink refused them.
    bool flush_when_full() { return bytes.size() < kPiece || flush(); }
    // Hands on what there is; false when the sink refused it.
    bool flush() {
        const bool kept = bytes.empty() || sink_(bytes);
        bytes.clear();
        return kept;
    }

    std::vector<std::uint8_t> bytes;

  private:
    const byte_sink& sink_;
};

// The whole file a sink-fed writer makes; empty when it fails.
template <class Write>
std::vector<std::uint8_t> whole_file(Write write) {
    std::vector<std::uint8_t> file;
    const bool written = write([&](std::span<const std::uint8_t> piece) {
        file.insert(file.end(), piece.begin(), piece.end());
        return true;
    });
    if (!written)
        file.clear();
    return file;
}

// ---- bmp ----

// One row of indices as RLE8: runs of two or more as encoded pairs, stretches of three or more
// differing bytes in absolute mode (padded to a word), single bytes as runs of one.
void put_rle8_row(std::vector<std::uint8_t>& out, const std::uint8_t* row, std::uint32_t width) {
    std::uint32_t i = 0;
    while (i < width) {
        std::uint32_t run = 1;
        while (i + run < width && run < 255 && row[i + run] == row[i])
            ++run;
        if (run >= 2) {
            put_u8(out, run);
            put_u8(out, row[i]);
            i += run;
            continue;
        }
        std::uint32_t end = i;
        while (end < width && end - i < 255 && !(end + 1 < width && row[end + 1] == row[end]))
            ++end;
        const std::uint32_t length = end - i;
        if (length < 3) {
            for (std::uint32_t k = 0; k < length; ++k) {
                put_u8(out, 1);
                put_u8(out, row[i + k]);
            }
        } else {
            put_u8(out, 0);
            put_u8(out, length);
            out.insert(out.end(), row + i, row + end);
            if (length % 2 != 0)
                put_u8(out, 0);
        }
        i = end;
    }
}

constexpr std::uint32_t kBmpFileHeader = 14;
constexpr std::uint32_t kBmpInfoHeader = 40;
constexpr std::uint32_t kBmpV5Header = 124;

}  // namespace

std::uint8_t highest_index(std::span<const std::uint8_t> indices) {
    std::uint8_t highest = 0;
    for (const std::uint8_t index : indices)
        highest = std::max(highest, index);
    return highest;
}

bool is_writable(const raster& image) {
    if (image.width < 1 || image.height < 1 || image.width > kWriterMaxSide ||
        image.height > kWriterMaxSide || pixel_count(image) > kWriterMaxPixels) {
        return false;
    }
    if (image.indexed()) {
        if (image.channels != 1 || image.sixteen_bits || image.palette.size() % 4 != 0 ||
            image.palette.size() > 256 * 4 || image.pixels().size() != pixel_count(image)) {
            return false;
        }
        return highest_index(image.pixels()) < image.palette.size() / 4;
    }
    if (image.channels < 1 || image.channels > 4)
        return false;
    const std::size_t sample = image.sixteen_bits ? 2 : 1;
    return image.pixels().size() ==
           pixel_count(image) * static_cast<std::size_t>(image.channels) * sample;
}

std::vector<std::uint8_t> write_bmp(const raster& source, bool rle) {
    return whole_file([&](const byte_sink& sink) { return write_bmp(source, rle, sink); });
}

bool write_bmp(const raster& source, bool rle, const byte_sink& sink) {
    if (!is_writable(source))
        return false;
    const raster image = eight_bit(source);
    const bool alpha = carries_alpha(image);
    const bool palette = !alpha && (image.indexed() || image.channels == 1);
    const std::uint32_t bits = palette ? 8 : alpha ? 32 : 24;
    const bool packed = palette && rle;

    // Blue, green, red, 0 per entry. A palette table always has 256 entries (unused ones black):
    // PIL reads a table of two black and white entries as a 1-bit image whatever the bit count.
    std::vector<std::uint8_t> table;
    if (image.indexed()) {
        for (std::size_t e = 0; e < image.palette.size(); e += 4) {
            table.insert(table.end(),
                         {image.palette[e + 2], image.palette[e + 1], image.palette[e], 0});
        }
        table.resize(256 * 4, 0);
    } else if (palette) {
        for (std::uint32_t g = 0; g < 256; ++g)
            table.insert(table.end(), {static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(g),
                                       static_cast<std::uint8_t>(g), 0});
    }
    const std::uint32_t info = alpha ? kBmpV5Header : kBmpInfoHeader;
    const std::uint32_t data_offset =
        kBmpFileHeader + info + static_cast<std::uint32_t>(table.size());
    const std::size_t row_bytes = (std::size_t{image.width} * bits / 8 + 3) / 4 * 4;
    // Rows of a known size: the sizes in the header are known before them, and the rows go on
    // as they are made. RLE8 rows are counted first, the file held whole.
    const std::uint64_t plain_size = data_offset + std::uint64_t{row_bytes} * image.height;
    if (!packed && plain_size > 0xFFFFFFFFu)
        return false;

    piece_buffer out(sink);
    std::vector<std::uint8_t>& o = out.bytes;
    put_bytes(o, "BM");
    put_le32(o, packed ? 0 : static_cast<std::uint32_t>(plain_size));  // file size
    put_le32(o, 0);
    put_le32(o, data_offset);
    put_le32(o, info);
    put_le32(o, image.width);
    put_le32(o, image.height);  // positive: rows from the bottom
    put_le16(o, 1);
    put_le16(o, bits);
    put_le32(o, packed ? 1 : alpha ? 3 : 0);  // BI_RLE8, BI_BITFIELDS, BI_RGB
    put_le32(o, packed ? 0 : static_cast<std::uint32_t>(plain_size - data_offset));  // image size
    put_le32(o, 2835);  // 72 dots per inch
    put_le32(o, 2835);
    put_le32(o, static_cast<std::uint32_t>(table.size() / 4));
    put_le32(o, 0);
    if (alpha) {
        put_le32(o, 0x00FF0000);
        put_le32(o, 0x0000FF00);
        put_le32(o, 0x000000FF);
        put_le32(o, 0xFF000000);
        put_bytes(o, "BGRs");           // LCS_sRGB, stored little-endian
        o.insert(o.end(), 36 + 12, 0);  // end points, gamma: unused with sRGB
        put_le32(o, 4);                 // LCS_GM_IMAGES
        put_le32(o, 0);                 // no profile
        put_le32(o, 0);
        put_le32(o, 0);
    }
    o.insert(o.end(), table.begin(), table.end());

    std::vector<std::uint8_t> row(row_bytes, 0);
    const pixel_converter converter(image, alpha ? 4 : 3, true);
    for (std::uint32_t y = image.height; y-- > 0;) {
        const std::size_t first = std::size_t{y} * image.width;
        if (palette)
            std::memcpy(row.data(), image.pixels().data() + first, image.width);
        else
            converter.convert(first, image.width, row.data());
        if (packed) {
            put_rle8_row(o, row.data(), image.width);
            put_u8(o, 0);
            put_u8(o, y == 0 ? 1 : 0);  // end of bitmap after the top row, else end of line
        } else {
            o.insert(o.end(), row.begin(), row.end());
            if (!out.flush_when_full())
                return false;
        }
    }
    if (packed) {
        if (o.size() > 0xFFFFFFFFu)
            return false;
        set_le32(o, 2, static_cast<std::uint32_t>(o.size()));
        set_le32(o, 34, static_cast<std::uint32_t>(o.size() - data_offset));
    }
    return out.flush();
}

// ---- tga ----

namespace {

// One row of `pixel` bytes a pixel as Targa packets: runs of two or more identical pixels as run
// packets, the rest as raw packets, at most 128 pixels each, never across rows.
void put_tga_rle_row(std::vector<std::uint8_t>& out, const std::uint8_t* row, std::uint32_t width,
                     std::size_t pixel) {
    auto same = [&](std::uint32_t a, std::uint32_t b) {
        return std::memcmp(row + a * pixel, row + b * pixel, pixel) == 0;
    };
    std::uint32_t i = 0;
    while (i < width) {
        std::uint32_t run = 1;
        while (i + run < width && run < 128 && same(i, i + run))
            ++run;
        if (run >= 2) {
            put_u8(out, 0x80 | (run - 1));
            out.insert(out.end(), row + i * pixel, row + (i + 1) * pixel);
            i += run;
            continue;
        }
        std::uint32_t end = i;
        while (end < width && end - i < 128 && !(end + 1 < width && same(end, end + 1)))
            ++end;
        put_u8(out, end - i - 1);
        out.insert(out.end(), row + i * pixel, row + end * pixel);
        i = end;
    }
}

}  // namespace

std::vector<std::uint8_t> write_tga(const raster& source, bool rle) {
    return whole_file([&](const byte_sink& sink) { return write_tga(source, rle, sink); });
}

bool write_tga(const raster& source, bool rle, const byte_sink& sink) {
    if (!is_writable(source))
        return false;
    const raster image = eight_bit(source);
    const bool alpha = carries_alpha(image);
    const bool mapped = image.indexed() && !alpha;
    const bool grey = !image.indexed() && image.channels == 1;
    const std::size_t pixel = mapped || grey ? 1 : alpha ? 4 : 3;
    const std::uint8_t type = static_cast<std::uint8_t>((mapped ? 1
                                                         : grey ? 3
                                                                : 2) +
                                                        (rle ? 8 : 0));
    const std::uint32_t entries = mapped ? static_cast<std::uint32_t>(image.palette.size() / 4) : 0;

    piece_buffer out(sink);
    std::vector<std::uint8_t>& o = out.bytes;
    put_u8(o, 0);  // no identification field
    put_u8(o, mapped ? 1 : 0);
    put_u8(o, type);
    put_le16(o, 0);  // first map entry
    put_le16(o, entries);
    put_u8(o, mapped ? 24 : 0);
    put_le16(o, 0);  // x origin
    put_le16(o, 0);  // y origin
    put_le16(o, image.width);
    put_le16(o, image.height);
    put_u8(o, static_cast<std::uint32_t>(pixel * 8));
    put_u8(o, alpha ? 8 : 0);  // alpha bits; origin bottom left
    for (std::uint32_t e = 0; e < entries; ++e) {
        const std::uint8_t* p = image.palette.data() + 4 * std::size_t{e};
        o.insert(o.end(), {p[2], p[1], p[0]});
    }

    std::vector<std::uint8_t> row(std::size_t{image.width} * pixel);
    const pixel_converter converter(image, alpha ? 4 : 3, true);
    for (std::uint32_t y = image.height; y-- > 0;) {
        const std::size_t first = std::size_t{y} * image.width;
        if (pixel == 1)
            std::memcpy(row.data(), image.pixels().data() + first, image.width);
        else
            converter.convert(first, image.width, row.data());
        if (rle)
            put_tga_rle_row(o, row.data(), image.width, pixel);
        else
            o.insert(o.end(), row.begin(), row.end());
        if (!out.flush_when_full())
            return false;
    }
    put_le32(o, 0);  // no extension area
    put_le32(o, 0);  // no developer area
    put_bytes(o, "TRUEVISION-XFILE.");
    put_u8(o, 0);
    return out.flush();
}

// ---- psd ----

std::vector<std::uint8_t> write_psd(const raster& source) {
    return whole_file([&](const byte_sink& sink) { return write_psd(source, sink); });
}

bool write_psd(const raster& source, const byte_sink& sink) {
    if (!is_writable(source))
        return false;
    const bool alpha = carries_alpha(source);
    // 16-bit samples only without alpha: the layer's channels stay 8 bits.
    const raster image = alpha ? eight_bit(source) : source;
    const bool grey = !image.indexed() && image.channels == 1;
    const std::size_t sample = image.sixteen_bits ? 2 : 1;
    const std::size_t count = pixel_count(image);
    const std::size_t plane = count * sample;
    const int channels = grey ? 1 : alpha ? 4 : 3;

    // Interleaved samples with `channels` a pixel.
    std::vector<std::uint8_t> expansion;
    const std::uint8_t* interleaved = image.pixels().data();
    if (image.indexed() || image.channels != channels) {
        expansion = expanded(image, channels);
        interleaved = expansion.data();
    }

    piece_buffer out(sink);
    std::vector<std::uint8_t>& o = out.bytes;
    // A plane goes in runs that fill the piece under way.
    auto put_plane = [&](int channel) {
        std::size_t i = 0;
        while (i < count) {
            if (!out.flush_when_full())
                return false;
            const std::size_t room = piece_buffer::kPiece - o.size();
            const std::size_t end = std::min(count, i + std::max<std::size_t>(1, room / sample));
            for (; i < end; ++i) {
                const std::uint8_t* p =
                    interleaved + (i * static_cast<std::size_t>(channels) + channel) * sample;
                if (sample == 2) {
                    std::uint16_t v = 0;
                    std::memcpy(&v, p, 2);
                    put_be16(o, v);
                } else {
                    o.push_back(*p);
                }
            }
        }
        return true;
    };

    put_bytes(o, "8BPS");
    put_be16(o, 1);
    o.insert(o.end(), 6, 0);
    put_be16(o, static_cast<std::uint32_t>(channels));
    put_be32(o, image.height);
    put_be32(o, image.width);
    put_be16(o, static_cast<std::uint32_t>(sample * 8));
    put_be16(o, grey ? 1 : 3);  // greyscale, RGB
    put_be32(o, 0);             // colour mode data
    put_be32(o, 0);             // image resources

    if (!alpha) {
        put_be32(o, 0);  // no layer and mask section
    } else {
        // A layer name is a Pascal string padded to a multiple of four bytes, length byte included.
        constexpr std::string_view kName = "Layer 1";
        std::vector<std::uint8_t> name;
        put_u8(name, static_cast<std::uint32_t>(kName.size()));
        put_bytes(name, kName);
        name.resize((name.size() + 3) / 4 * 4, 0);

        const std::size_t extra = 4 + 4 + name.size();
        const std::size_t record = 16 + 2 + 4 * 6 + 4 + 4 + 4 + 4 + extra;
        const std::size_t unpadded = 2 + record + 4 * (2 + plane);
        const std::size_t layer_info = unpadded + unpadded % 2;
        if (4 + layer_info + 4 > 0xFFFFFFFFu)
            return false;
        put_be32(o, static_cast<std::uint32_t>(4 + layer_info + 4));
        put_be32(o, static_cast<std::uint32_t>(layer_info));
        // A negative count: the first alpha channel holds the merged image's transparency.
        put_be16(o, 0xFFFF);
        put_be32(o, 0);
        put_be32(o, 0);
        put_be32(o, image.height);
        put_be32(o, image.width);
        put_be16(o, 4);
        for (const std::uint32_t id : {0u, 1u, 2u, 0xFFFFu}) {
            put_be16(o, id);
            put_be32(o, static_cast<std::uint32_t>(2 + plane));
        }
        put_bytes(o, "8BIMnorm");
        put_u8(o, 255);  // opacity
        put_u8(o, 0);    // clipping
        put_u8(o, 0);    // flags
        put_u8(o, 0);    // filler
        put_be32(o, static_cast<std::uint32_t>(extra));
        put_be32(o, 0);  // no layer mask
        put_be32(o, 0);  // no blending ranges
        o.insert(o.end(), name.begin(), name.end());
        for (int channel = 0; channel < 4; ++channel) {
            put_be16(o, 0);
            if (!put_plane(channel))
                return false;
        }
        if (unpadded % 2 != 0)
            put_u8(o, 0);
        put_be32(o, 0);  // global layer mask
    }

    put_be16(o, 0);  // merged image, raw
    for (int channel = 0; channel < channels; ++channel) {
        if (!put_plane(channel))
            return false;
    }
    return out.flush();
}

// ---- jpg ----

namespace {

struct jpg_errors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpg_fail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<jpg_errors*>(info->err)->jump, 1);
}

void jpg_say_nothing(j_common_ptr) {}

// The rows libjpeg takes: straight from the raster when its samples are already grey, RGB or RGB
// and a byte to ignore; otherwise (palette, grey and alpha) made one at a time in `row`, so that
// no converted copy of the whole image is held. Palette rows are made as RGB and a byte to ignore
// (the entry's alpha): one 4-byte copy a pixel, and the same colours to libjpeg.
struct jpg_rows {
    const raster& image;
    int components;
    std::uint8_t* row;
    pixel_converter palette_rows{image, 4, false};

    const std::uint8_t* at(std::uint32_t y) const {
        const std::size_t first = std::size_t{y} * image.width;
        if (image.indexed()) {
            palette_rows.convert(first, image.width, row);
            return row;
        }
        const std::uint8_t* samples = image.pixels().data() + first * image.channels;
        if (image.channels != 2)
            return samples;
        for (std::uint32_t x = 0; x < image.width; ++x)
            row[x] = samples[2 * x];
        return row;
    }
};

// Everything that may long-jump happens here; the compressed bytes are in a malloc'd buffer that
// the caller frees, whatever the result.
bool encode_jpg(const jpg_rows& rows, int quality, unsigned char** buffer, unsigned long* size) {
    const std::uint32_t width = rows.image.width;
    const std::uint32_t height = rows.image.height;
    const int components = rows.components;
    jpeg_compress_struct info;
    jpg_errors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpg_fail;
    errors.manager.output_message = jpg_say_nothing;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    // Four components are red, green, blue and an ignored fourth byte: the library converts
    // them to YCbCr as it does three, so RGBA pixels need no copy without their alpha.
    info.in_color_space = components == 1   ? JCS_GRAYSCALE
                          : components == 4 ? JCS_EXT_RGBX
                                            : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.optimize_coding = TRUE;
    // The transform ImageMagick picks: the fast one up to quality 90, where it costs nothing
    // measurable, the accurate one above, where the fast one's rounding shows.
    info.dct_method = quality > 90 ? JDCT_ISLOW : JDCT_IFAST;
    jpeg_start_compress(&info, TRUE);
    take_over_statistics_pass(&info);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rows.at(info.next_scanline));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

std::vector<std::uint8_t> write_jpg(const raster& source, int quality) {
    if (!is_writable(source) || quality < 0 || quality > 100)
        return {};
    const raster image = eight_bit(source);
    const bool grey = !image.indexed() && image.channels <= 2;
    const int components = grey ? 1 : image.channels == 4 || image.indexed() ? 4 : 3;
    std::vector<std::uint8_t> row(std::size_t{image.width} * 4);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool written = encode_jpg({image, components, row.data()}, quality, &buffer, &size);
    std::vector<std::uint8_t> out;
    if (written && buffer != nullptr)
        out.assign(buffer, buffer + size);
    std::free(buffer);
    return out;
}

}  // namespace velmira
