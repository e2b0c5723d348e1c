// Content check of Windows bitmap files.
// Limits: info headers of 12 (OS/2 core), 40, 52, 56, 64, 108 or 124 bytes; one plane; 1, 4, 8,
// 16, 24 or 32 bits per pixel; no compression, RLE8 (8 bits), RLE4 (4 bits) or bit fields (16 and
// 32 bits); width and height within kMaxImageSide and kMaxImagePixels (a negative height means
// top-down rows, not allowed with RLE); a palette of at most 2^bits entries that lies inside the
// file; pixel data inside the file, with every colour index inside the palette. RLE packets are
// walked to the end-of-bitmap mark: they must write every pixel once, row by row (no deltas, no
// early end of a line or of the bitmap), and end inside the file.
#include "tools/image_check/check_bytes.h"
#include "tools/image_check/format_checks.h"

namespace velmira::image_check_detail {

namespace {

constexpr std::uint32_t kFileHeaderBytes = 14;
constexpr std::uint32_t kCompressionNone = 0;
constexpr std::uint32_t kCompressionRle8 = 1;
constexpr std::uint32_t kCompressionRle4 = 2;
constexpr std::uint32_t kCompressionBitFields = 3;

bool known_info_size(std::uint32_t size) {
    return size == 12 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 ||
           size == 124;
}

// Whether every colour index in `count` packed indices of `bits` bits starting at `in` names a
// palette entry; `in` moves past the bytes read.
bool indices_ok(byte_cursor& in, std::uint64_t count, std::uint32_t bits, std::uint32_t entries) {
    if (entries >= (1u << bits))
        return in.skip((count * bits + 7) / 8);
    for (std::uint64_t i = 0; i < count; i += 8 / bits) {
        const std::uint32_t byte = in.u8();
        for (std::uint32_t k = 0; k < 8 / bits && i + k < count; ++k) {
            const std::uint32_t index = (byte >> (8 - bits * (k + 1))) & ((1u << bits) - 1);
            if (index >= entries)
                return false;
        }
    }
    return in.ok();
}

// Walks RLE8 or RLE4 packets from `in` for a width x height image; true when they write every
// pixel exactly once with colours of the palette, row by row, and end inside the file. The
// decoder leaves pixels that packets skip (deltas, early ends of line or bitmap) uninitialised,
// and out-of-palette indices make its encoders fail on a broken error path, so both are refused.
bool rle_walk_ok(byte_cursor& in, std::uint32_t width, std::uint32_t height, bool four_bits,
                 std::uint32_t entries) {
    const std::uint32_t bits = four_bits ? 4 : 8;
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    while (in.ok()) {
        const std::uint32_t count = in.u8();
        const std::uint32_t value = in.u8();
        if (!in.ok())
            return false;
        if (count != 0) {
            if (y >= height || x + count > width)
                return false;
            // An encoded run repeats one index (RLE4: two alternating ones).
            const std::uint32_t first = four_bits ? value >> 4 : value;
            const std::uint32_t second = four_bits ? value & 0xF : value;
            if (first >= entries || (count > 1 && second >= entries))
                return false;
            x += count;
            continue;
        }
        if (value == 0) {  // end of line
            if (x != width)
                return false;
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            return (y == height && x == 0) || (y + 1 == height && x == width);
        } else if (value == 2) {  // delta
            return false;
        } else {  // absolute run of `value` pixels, padded to a 16-bit boundary
            if (y >= height || x + value > width)
                return false;
            const std::uint64_t data = four_bits ? (value + 1) / 2 : value;
            const std::size_t start = in.offset();
            if (!indices_ok(in, value, bits, entries))
                return false;
            if (!in.skip(data - (in.offset() - start) + (data & 1)))
                return false;
            x += value;
        }
    }
    return false;
}

}  // namespace

image_check_result check_bmp(bytes_view bytes) {
    byte_cursor in(bytes, 10);
    const std::uint32_t data_offset = in.le32();
    const std::uint32_t info_size = in.le32();
    if (!in.ok())
        return refuse("bmp header truncated");
    if (!known_info_size(info_size))
        return refuse("bmp info header version");

    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint32_t planes = 0;
    std::uint32_t bits = 0;
    std::uint32_t compression = kCompressionNone;
    std::uint32_t colours_used = 0;
    std::uint32_t palette_entry_bytes = 4;
    if (info_size == 12) {
        width = in.le16();
        height = static_cast<std::int16_t>(in.le16());
        planes = in.le16();
        bits = in.le16();
        palette_entry_bytes = 3;
    } else {
        width = static_cast<std::int32_t>(in.le32());
        height = static_cast<std::int32_t>(in.le32());
        planes = in.le16();
        bits = in.le16();
        compression = in.le32();
        in.skip(3 * 4);  // image size, resolution
        colours_used = in.le32();
    }
    if (!in.ok() || !byte_cursor(bytes, kFileHeaderBytes).skip(info_size))
        return refuse("bmp header truncated");
    if (planes != 1)
        return refuse("bmp planes");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return refuse("bmp bits per pixel");
    const bool top_down = height < 0;
    const std::uint64_t rows = static_cast<std::uint64_t>(top_down ? -height : height);
    if (width < 1 || !size_within_limits(static_cast<std::uint64_t>(width), rows))
        return refuse("bmp size out of limits");

    const bool rle = compression == kCompressionRle8 || compression == kCompressionRle4;
    if (compression == kCompressionRle8 && bits != 8)
        return refuse("bmp compression");
    if (compression == kCompressionRle4 && bits != 4)
        return refuse("bmp compression");
    if (compression == kCompressionBitFields && bits != 16 && bits != 32)
        return refuse("bmp compression");
    if (compression > kCompressionBitFields)
        return refuse("bmp compression");
    if (rle && top_down)
        return refuse("bmp top-down rows with rle");

    std::uint64_t after_header = kFileHeaderBytes + info_size;
    std::uint32_t palette_entries = 0;
    if (compression == kCompressionBitFields && info_size == 40)
        after_header += 12;  // the three masks follow a 40-byte header
    if (bits <= 8) {
        const std::uint32_t most = 1u << bits;
        if (colours_used > most)
            return refuse("bmp palette larger than its bits allow");
        palette_entries = colours_used == 0 ? most : colours_used;
        after_header += static_cast<std::uint64_t>(palette_entries) * palette_entry_bytes;
    }
    if (after_header > bytes.size())
        return refuse("bmp palette truncated");
    // Writers that leave the data offset at 0 mean "right after the palette".
    const std::uint64_t data_at = data_offset == 0 ? after_header : data_offset;
    if (data_at > bytes.size())
        return refuse("bmp data offset outside the file");

    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(rows);
    byte_cursor data(bytes, static_cast<std::size_t>(data_at));
    if (rle) {
        if (!rle_walk_ok(data, w, h, compression == kCompressionRle4, palette_entries))
            return refuse("bmp rle packets outside the image or the file");
    } else {
        const std::uint64_t row_bytes = ((static_cast<std::uint64_t>(w) * bits + 31) / 32) * 4;
        if (!byte_cursor(data).skip(row_bytes * h))
            return refuse("bmp data truncated");
        if (bits <= 8) {
            for (std::uint32_t row = 0; row < h; ++row) {
                byte_cursor pixels(data);
                if (!indices_ok(pixels, w, bits, palette_entries))
                    return refuse("bmp colour index outside the palette");
                data.skip(row_bytes);
            }
        }
    }
    return accept(image_format::bmp, w, h);
}

}  // namespace velmira::image_check_detail
