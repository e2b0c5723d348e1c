// Content check of Portable Network Graphics files.
// Limits: IHDR first, 13 bytes, with a valid bit depth for its colour type, compression and
// filter method 0, interlace 0 or 1; width and height within kMaxImageSide and kMaxImagePixels.
// Every chunk length is at most 2^31 - 1 and lies inside the file; the CRCs of IHDR, PLTE, IDAT and
// IEND must match; PLTE holds 1 to 256 entries (at most 2^depth for colour type 3, where it is
// required); at least one IDAT; the chunks must reach IEND.
#include <libdeflate.h>

#include "tools/image_check/check_bytes.h"
#include "tools/image_check/format_checks.h"
#include "tools/image_check/png_chunks.h"

namespace velmira::image_check_detail {

namespace {

using namespace png_chunks;

constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;

// The CRC-32 of png chunks (zlib's), by libdeflate: with the processor's carry-less multiply it
// runs at memory speed, which matters as every byte of a png is checked.
std::uint32_t crc_of(bytes_view bytes) {
    return libdeflate_crc32(0, bytes.data(), bytes.size());
}

bool depth_fits_colour_type(std::uint32_t depth, std::uint32_t colour_type) {
    switch (colour_type) {
        case 0:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 3:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case 2:
        case 4:
        case 6:
            return depth == 8 || depth == 16;
        default:
            return false;
    }
}

bool crc_checked(std::uint32_t type) {
    return type == kIhdr || type == kPlte || type == kIdat || type == kIend;
}

}  // namespace

image_check_result check_png(bytes_view bytes) {
    byte_cursor in(bytes, kSignature.size());
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    std::uint32_t colour_type = 0;
    bool seen_header = false;
    bool seen_palette = false;
    bool seen_data = false;
    for (;;) {
        const std::uint32_t length = in.be32();
        const std::size_t type_at = in.offset();
        const std::uint32_t type = in.be32();
        if (!in.ok())
            return refuse("png chunks truncated");
        if (length > kMaxChunkLength)
            return refuse("png chunk length");
        byte_cursor body = in;
        if (!in.skip(length))
            return refuse("png chunks truncated");
        const std::uint32_t stored_crc = in.be32();
        if (!in.ok())
            return refuse("png chunks truncated");
        if (crc_checked(type) && crc_of(bytes.subspan(type_at, length + 4)) != stored_crc)
            return refuse("png chunk crc");

        if (!seen_header) {
            if (type != kIhdr || length != 13)
                return refuse("png header chunk");
            width = body.be32();
            height = body.be32();
            depth = body.u8();
            colour_type = body.u8();
            const std::uint32_t compression = body.u8();
            const std::uint32_t filter = body.u8();
            const std::uint32_t interlace = body.u8();
            if (!depth_fits_colour_type(depth, colour_type) || compression != 0 || filter != 0 ||
                interlace > 1)
                return refuse("png header fields");
            if (!size_within_limits(width, height))
                return refuse("png size out of limits");
            seen_header = true;
            continue;
        }
        if (type == kPlte) {
            const std::uint32_t entries = length / 3;
            if (seen_palette || length % 3 != 0 || entries < 1 || entries > 256 ||
                (colour_type == 3 && entries > (1u << depth)))
                return refuse("png palette");
            seen_palette = true;
        } else if (type == kIdat) {
            if (colour_type == 3 && !seen_palette)
                return refuse("png palette missing");
            seen_data = true;
        } else if (type == kIend) {
            if (!seen_data)
                return refuse("png without image data");
            return accept(image_format::png, width, height);
        }
    }
}

}  // namespace velmira::image_check_detail
