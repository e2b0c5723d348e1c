// Byte-level mends for bmp and psd files that DevIL 1.7.8 refuses or writes without alpha.
// Limits: bmp info headers of 52, 56, 108 or 124 bytes, sides up to kMendMaxSide, at most
// kMendMaxPixels pixels; psd version 1, depth 1, 8 or 16, sides up to 30000, 1 to 56 channels.
#include "tools/image_codecs/image_mends.h"

#include <bit>
#include <cstring>

#include "tools/image_codecs/byte_output.h"

namespace velmira {

namespace {

// Little- and big-endian field access with the bounds checked by the caller through `fits`.
bool fits(std::string_view file, std::size_t offset, std::size_t length) {
    return offset <= file.size() && length <= file.size() - offset;
}

std::uint32_t le16(std::string_view f, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(f[at])) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(f[at + 1])) << 8;
}

std::uint32_t le32(std::string_view f, std::size_t at) {
    return le16(f, at) | le16(f, at + 2) << 16;
}

std::uint32_t be16(std::string_view f, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(f[at])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(f[at + 1]));
}

std::uint32_t be32(std::string_view f, std::size_t at) {
    return be16(f, at) << 16 | be16(f, at + 2);
}

using namespace byte_output;

// ---- bmp ----

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;
constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kClassicInfoBytes = 40;

// One colour mask of a 16- or 32-bit bmp: where its bits lie and how to widen them to 8 bits.
struct channel_mask {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    static std::optional<channel_mask> of(std::uint32_t mask) {
        channel_mask m;
        m.mask = mask;
        if (mask == 0)
            return m;
        m.shift = std::countr_zero(mask);
        m.bits = std::popcount(mask);
        // The bits of one channel must be contiguous.
        if (std::countr_one(mask >> m.shift) != m.bits)
            return std::nullopt;
        return m;
    }

    std::uint8_t widen(std::uint32_t pixel) const {
        if (bits == 0)
            return 0;
        const std::uint32_t v = (pixel & mask) >> shift;
        if (bits >= 8)
            return static_cast<std::uint8_t>(v >> (bits - 8));
        const std::uint32_t top = (std::uint32_t{1} << bits) - 1;
        return static_cast<std::uint8_t>((v * 255 + top / 2) / top);
    }
};

struct bmp_layout {
    std::uint32_t info_bytes = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;  // negative: rows from the top
    std::uint32_t bit_count = 0;
    std::uint32_t compression = 0;
    std::uint32_t colours = 0;  // palette entries
    std::size_t pixel_offset = 0;
    std::size_t row_bytes = 0;  // uncompressed rows only
    std::uint32_t rows = 0;
};

std::optional<bmp_layout> read_bmp_layout(std::string_view f) {
    if (!fits(f, 0, kFileHeaderBytes + 4) || f[0] != 'B' || f[1] != 'M')
        return std::nullopt;
    bmp_layout b;
    b.info_bytes = le32(f, 14);
    if (b.info_bytes != 52 && b.info_bytes != 56 && b.info_bytes != 108 && b.info_bytes != 124) {
        return std::nullopt;
    }
    if (!fits(f, kFileHeaderBytes, b.info_bytes))
        return std::nullopt;
    b.pixel_offset = le32(f, 10);
    b.width = static_cast<std::int32_t>(le32(f, 18));
    b.height = static_cast<std::int32_t>(le32(f, 22));
    const std::uint32_t planes = le16(f, 26);
    b.bit_count = le16(f, 28);
    b.compression = le32(f, 30);
    const std::uint32_t colours_used = le32(f, 46);

    if (planes != 1 || b.width <= 0 || b.height == 0 || b.height == INT32_MIN)
        return std::nullopt;
    b.rows = static_cast<std::uint32_t>(b.height < 0 ? -b.height : b.height);
    const auto columns = static_cast<std::uint32_t>(b.width);
    if (columns > kMendMaxSide || b.rows > kMendMaxSide ||
        std::uint64_t{columns} * b.rows > kMendMaxPixels) {
        return std::nullopt;
    }

    switch (b.bit_count) {
        case 1:
        case 4:
        case 8:
        case 24:
            if (b.compression == kBiRle8 && b.bit_count != 8)
                return std::nullopt;
            if (b.compression == kBiRle4 && b.bit_count != 4)
                return std::nullopt;
            if (b.compression != kBiRgb && b.compression != kBiRle8 && b.compression != kBiRle4) {
                return std::nullopt;
            }
            if (b.bit_count == 24 && b.compression != kBiRgb)
                return std::nullopt;
            break;
        case 16:
        case 32:
            if (b.compression != kBiRgb && b.compression != kBiBitfields &&
                b.compression != kBiAlphaBitfields) {
                return std::nullopt;
            }
            break;
        default:
            return std::nullopt;
    }
    // RLE rows run bottom-up only.
    if (b.compression != kBiRgb && b.compression != kBiBitfields &&
        b.compression != kBiAlphaBitfields && b.height < 0) {
        return std::nullopt;
    }

    if (b.bit_count <= 8) {
        const std::uint32_t most = std::uint32_t{1} << b.bit_count;
        b.colours = colours_used == 0 ? most : colours_used;
        if (b.colours > most)
            return std::nullopt;
        if (!fits(f, kFileHeaderBytes + b.info_bytes, std::size_t{b.colours} * 4)) {
            return std::nullopt;
        }
    }
    if (b.pixel_offset < kFileHeaderBytes + b.info_bytes + std::size_t{b.colours} * 4 ||
        b.pixel_offset >= f.size()) {
        return std::nullopt;
    }
    if (b.compression != kBiRle8 && b.compression != kBiRle4) {
        b.row_bytes = (std::size_t{columns} * b.bit_count + 31) / 32 * 4;
        if (!fits(f, b.pixel_offset, b.row_bytes * b.rows))
            return std::nullopt;
    }
    return b;
}

// Palette, 24-bit and RLE pixels behind a classic 40-byte header, rows bottom-up.
mended_file rewrite_bmp_classic(std::string_view f, const bmp_layout& b) {
    const std::size_t palette_bytes = std::size_t{b.colours} * 4;
    const bool rle = b.compression == kBiRle8 || b.compression == kBiRle4;
    const std::size_t pixel_bytes = rle ? f.size() - b.pixel_offset : b.row_bytes * b.rows;
    const std::size_t offset = kFileHeaderBytes + kClassicInfoBytes + palette_bytes;

    mended_file out;
    auto& o = out.bytes;
    o.reserve(offset + pixel_bytes);
    o.push_back('B');
    o.push_back('M');
    put_le32(o, static_cast<std::uint32_t>(offset + pixel_bytes));
    put_le32(o, 0);
    put_le32(o, static_cast<std::uint32_t>(offset));
    put_le32(o, kClassicInfoBytes);
    put_le32(o, static_cast<std::uint32_t>(b.width));
    put_le32(o, b.rows);
    put_le16(o, 1);
    put_le16(o, b.bit_count);
    put_le32(o, b.compression);
    put_le32(o, static_cast<std::uint32_t>(pixel_bytes));
    put_le32(o, le32(f, 38));
    put_le32(o, le32(f, 42));
    put_le32(o, b.bit_count <= 8 ? b.colours : 0);
    put_le32(o, 0);
    put_bytes(o, f.substr(kFileHeaderBytes + b.info_bytes, palette_bytes));
    if (rle || b.height > 0) {
        put_bytes(o, f.substr(b.pixel_offset, pixel_bytes));
    } else {
        for (std::uint32_t row = b.rows; row-- > 0;) {
            put_bytes(o, f.substr(b.pixel_offset + row * b.row_bytes, b.row_bytes));
        }
    }
    return out;
}

// 16- and 32-bit pixels unpacked with their masks into an uncompressed Targa image.
std::optional<mended_file> rewrite_bmp_as_tga(std::string_view f, const bmp_layout& b) {
    std::uint32_t red = 0, green = 0, blue = 0;
    if (b.compression == kBiRgb) {
        red = b.bit_count == 16 ? 0x7C00 : 0xFF0000;
        green = b.bit_count == 16 ? 0x03E0 : 0x00FF00;
        blue = b.bit_count == 16 ? 0x001F : 0x0000FF;
    } else {
        red = le32(f, 54);
        green = le32(f, 58);
        blue = le32(f, 62);
    }
    const std::uint32_t alpha = b.info_bytes >= 56 ? le32(f, 66) : 0;
    const auto r = channel_mask::of(red);
    const auto g = channel_mask::of(green);
    const auto bl = channel_mask::of(blue);
    const auto a = channel_mask::of(alpha);
    if (!r || !g || !bl || !a)
        return std::nullopt;
    const bool with_alpha = alpha != 0;
    const std::size_t out_pixel = with_alpha ? 4 : 3;
    const auto columns = static_cast<std::uint32_t>(b.width);

    mended_file out;
    out.kind = mended_kind::tga;
    auto& o = out.bytes;
    o.reserve(18 + std::size_t{columns} * b.rows * out_pixel);
    o.push_back(0);  // no image id
    o.push_back(0);  // no colour map
    o.push_back(2);  // uncompressed true colour
    o.insert(o.end(), 5, 0);
    put_le16(o, 0);
    put_le16(o, 0);
    put_le16(o, columns);
    put_le16(o, b.rows);
    o.push_back(static_cast<std::uint8_t>(out_pixel * 8));
    // Alpha bits, and the top-down flag when the bmp stores its rows from the top.
    o.push_back(static_cast<std::uint8_t>((with_alpha ? 8 : 0) | (b.height < 0 ? 0x20 : 0)));
    const std::size_t in_pixel = b.bit_count / 8;
    for (std::uint32_t row = 0; row < b.rows; ++row) {
        const std::size_t start = b.pixel_offset + row * b.row_bytes;
        for (std::uint32_t x = 0; x < columns; ++x) {
            const std::size_t at = start + x * in_pixel;
            const std::uint32_t pixel = in_pixel == 2 ? le16(f, at) : le32(f, at);
            o.push_back(bl->widen(pixel));
            o.push_back(g->widen(pixel));
            o.push_back(r->widen(pixel));
            if (with_alpha)
                o.push_back(a->widen(pixel));
        }
    }
    return out;
}

// ---- psd ----

constexpr std::size_t kPsdHeaderBytes = 26;
constexpr std::uint32_t kPsdMaxSide = 30000;
constexpr std::uint32_t kPsdMaxChannels = 56;
constexpr std::uint64_t kPsdMaxRawBytes = std::uint64_t{1} << 31;
constexpr std::uint32_t kPsdGrey = 1;
constexpr std::uint32_t kPsdRgb = 3;
constexpr std::uint32_t kPsdCmyk = 4;

// Unpacks one PackBits row of `in` into exactly `row_bytes` bytes appended to `out`.
bool unpack_bits(std::string_view in, std::size_t row_bytes, std::vector<std::uint8_t>& out) {
    std::size_t made = 0;
    std::size_t at = 0;
    while (made < row_bytes) {
        if (at >= in.size())
            return false;
        const auto n = static_cast<std::int8_t>(in[at++]);
        if (n >= 0) {
            const std::size_t count = static_cast<std::size_t>(n) + 1;
            if (count > in.size() - at || count > row_bytes - made)
                return false;
            put_bytes(out, in.substr(at, count));
            at += count;
            made += count;
        } else if (n != -128) {
            const std::size_t count = static_cast<std::size_t>(1 - n);
            if (at >= in.size() || count > row_bytes - made)
                return false;
            out.insert(out.end(), count, static_cast<std::uint8_t>(in[at++]));
            made += count;
        }
    }
    return true;
}

// Packs one row with PackBits.
void pack_bits(const std::uint8_t* row, std::size_t length, std::vector<std::uint8_t>& out) {
    std::size_t at = 0;
    while (at < length) {
        std::size_t run = 1;
        while (at + run < length && run < 128 && row[at + run] == row[at])
            ++run;
        if (run >= 3) {
            out.push_back(static_cast<std::uint8_t>(257 - run));
            out.push_back(row[at]);
            at += run;
            continue;
        }
        std::size_t literal = 0;
        while (at + literal < length && literal < 128) {
            const std::size_t i = at + literal;
            if (i + 2 < length && row[i] == row[i + 1] && row[i] == row[i + 2])
                break;
            ++literal;
        }
        out.push_back(static_cast<std::uint8_t>(literal - 1));
        out.insert(out.end(), row + at, row + at + literal);
        at += literal;
    }
}

// A psd's header fields and where its merged image's data begins.
struct psd_layout {
    std::uint32_t channels = 0;
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    std::uint32_t depth = 0;
    std::uint32_t mode = 0;
    std::size_t colour_mode_end = 0;  // where the colour mode data (the palette) ends
    std::size_t row_bytes = 0;
    std::size_t row_count = 0;  // rows of all channel planes, one plane after the other
    std::uint32_t compression = 0;
    std::size_t data_at = 0;  // the rows (raw) or the table of packed row lengths (RLE)

    std::uint32_t colour_channels() const { return mode == kPsdRgb ? 3 : mode == kPsdCmyk ? 4 : 1; }
};

std::optional<psd_layout> read_psd_layout(std::string_view f) {
    if (!fits(f, 0, kPsdHeaderBytes) || f.substr(0, 4) != "8BPS" || be16(f, 4) != 1) {
        return std::nullopt;
    }
    psd_layout p;
    const std::uint32_t channels = p.channels = be16(f, 12);
    const std::uint32_t rows = p.rows = be32(f, 14);
    const std::uint32_t columns = p.columns = be32(f, 18);
    const std::uint32_t depth = p.depth = be16(f, 22);
    const std::uint32_t mode = p.mode = be16(f, 24);
    const std::uint32_t fewest = mode == kPsdRgb ? 3 : mode == kPsdCmyk ? 4 : 1;
    if ((depth != 1 && depth != 8 && depth != 16) || channels < fewest ||
        channels > kPsdMaxChannels || rows < 1 || columns < 1 || rows > kPsdMaxSide ||
        columns > kPsdMaxSide) {
        return std::nullopt;
    }
    const std::size_t row_bytes = p.row_bytes = (std::size_t{columns} * depth + 7) / 8;
    const std::size_t row_count = p.row_count = std::size_t{rows} * channels;
    if (std::uint64_t{row_bytes} * row_count > kPsdMaxRawBytes)
        return std::nullopt;

    // Colour mode data (kept: it holds the palette), image resources, layer and mask information.
    std::size_t at = kPsdHeaderBytes;
    for (int section = 0; section < 3; ++section) {
        if (!fits(f, at, 4))
            return std::nullopt;
        const std::uint32_t length = be32(f, at);
        if (!fits(f, at + 4, length))
            return std::nullopt;
        at += 4 + std::size_t{length};
        if (section == 0)
            p.colour_mode_end = at;
    }
    if (!fits(f, at, 2))
        return std::nullopt;
    p.compression = be16(f, at);
    p.data_at = at + 2;
    if (p.compression != 0 && p.compression != 1)
        return std::nullopt;
    if (!fits(f, p.data_at, p.compression == 0 ? row_count * row_bytes : row_count * 2))
        return std::nullopt;
    return p;
}

// Calls `row(index, bytes)` with each row of the merged image unpacked, in file order (one
// channel plane after the other); false at the first row whose packed data is damaged.
template <class Row>
bool for_each_psd_row(std::string_view f, const psd_layout& p, Row&& row) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(f.data());
    if (p.compression == 0) {
        for (std::size_t index = 0; index < p.row_count; ++index)
            row(index, data + p.data_at + index * p.row_bytes);
        return true;
    }
    std::vector<std::uint8_t> unpacked;
    unpacked.reserve(p.row_bytes);
    std::size_t at = p.data_at + p.row_count * 2;
    for (std::size_t index = 0; index < p.row_count; ++index) {
        const std::uint32_t packed = be16(f, p.data_at + index * 2);
        unpacked.clear();
        if (!fits(f, at, packed) || !unpack_bits(f.substr(at, packed), p.row_bytes, unpacked))
            return false;
        row(index, unpacked.data());
        at += packed;
    }
    return true;
}

}  // namespace

std::optional<mended_file> mend_bmp_header(std::string_view file) {
    const auto layout = read_bmp_layout(file);
    if (!layout)
        return std::nullopt;
    if (layout->bit_count == 16 || layout->bit_count == 32)
        return rewrite_bmp_as_tga(file, *layout);
    return rewrite_bmp_classic(file, *layout);
}

std::optional<mended_file> prepare_psd(std::string_view f) {
    const auto layout = read_psd_layout(f);
    if (!layout)
        return std::nullopt;
    const psd_layout& p = *layout;
    const std::size_t rows = p.rows;
    const std::size_t row_bytes = p.row_bytes;
    const std::size_t colour_mode_end = p.colour_mode_end;

    // DevIL reads channels beyond the colour ones as alpha only from RLE data of 8 bits (its raw
    // reader multiplies them into memory it never set) and RLE only of 8 bits; so 8-bit files with
    // alpha are packed again, and 16-bit ones keep only their colour channels.
    const std::uint32_t colour_channels = p.colour_channels();
    const bool extra = p.channels > colour_channels;
    const bool pack = extra && p.depth == 8;
    const std::uint32_t kept_channels = extra && p.depth == 16 ? colour_channels : p.channels;
    const std::size_t kept_rows = rows * kept_channels;

    // The rows go straight from the file into the rewritten one (the rows of channels left out
    // are still unpacked, so that damaged data is refused wherever it is).
    mended_file out;
    out.kind = mended_kind::psd;
    auto& o = out.bytes;
    // Packed rows may come out longer than they are: a literal byte for every 128.
    const std::size_t row_room = row_bytes + (pack ? (row_bytes + 127) / 128 : 0) + 2;
    o.reserve(colour_mode_end + 10 + kept_rows * row_room);
    put_bytes(o, f.substr(0, 12));
    put_be16(o, kept_channels);
    put_bytes(o, f.substr(14, colour_mode_end - 14));
    put_be32(o, 0);  // no resources
    put_be32(o, 0);  // no layer section
    if (!pack) {
        put_be16(o, 0);
        const bool read = for_each_psd_row(f, p, [&](std::size_t index, const std::uint8_t* row) {
            if (index < kept_rows)
                o.insert(o.end(), row, row + row_bytes);
        });
        if (!read)
            return std::nullopt;
        return out;
    }
    put_be16(o, 1);
    const std::size_t counts_at = o.size();
    o.resize(o.size() + kept_rows * 2);
    const bool read = for_each_psd_row(f, p, [&](std::size_t index, const std::uint8_t* row) {
        const std::size_t before = o.size();
        pack_bits(row, row_bytes, o);
        const std::size_t packed = o.size() - before;
        o[counts_at + index * 2] = static_cast<std::uint8_t>(packed >> 8);
        o[counts_at + index * 2 + 1] = static_cast<std::uint8_t>(packed);
    });
    if (!read)
        return std::nullopt;
    return out;
}

std::optional<decoded_image> read_psd_sixteen_with_alpha(std::string_view file) {
    if (!fits(file, 0, kPsdHeaderBytes) || be16(file, 22) != 16)
        return std::nullopt;
    const std::uint32_t mode = be16(file, 24);
    if (mode != kPsdRgb && mode != kPsdGrey)
        return std::nullopt;
    const std::uint32_t colour_channels = mode == kPsdRgb ? 3 : 1;
    if (be16(file, 12) <= colour_channels)
        return std::nullopt;
    const auto p = read_psd_layout(file);
    if (!p)
        return std::nullopt;
    decoded_image image;
    image.width = p->columns;
    image.height = p->rows;
    image.channels = static_cast<std::uint8_t>(colour_channels + 1);
    image.bits = 16;
    image.pixels.resize(image.expected_bytes());
    // Each channel's rows are spread into the pixels as they are unpacked; the planes past the
    // ones kept are still unpacked, so that damaged data is refused wherever it is.
    const std::size_t columns = p->columns;
    const std::size_t kept_rows = std::size_t{p->rows} * image.channels;
    const bool read = for_each_psd_row(file, *p, [&](std::size_t index, const std::uint8_t* row) {
        if (index >= kept_rows)
            return;
        const std::size_t c = index / p->rows;
        std::uint8_t* to = image.pixels.data() + (index % p->rows) * columns * image.channels * 2;
        for (std::size_t x = 0; x < columns; ++x) {
            const auto sample = static_cast<std::uint16_t>(row[x * 2] << 8 | row[x * 2 + 1]);
            std::memcpy(to + (x * image.channels + c) * 2, &sample, 2);
        }
    });
    if (!read)
        return std::nullopt;
    return image;
}

}  // namespace velmira
