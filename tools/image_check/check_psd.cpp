// Content check of Photoshop files.
// Limits: version 1 (no large-document format); 1 to 56 channels, at least as many as the colour
// mode needs; depth 1, 8 or 16 bits; colour modes bitmap (1 bit only), grey, indexed (768 bytes
// of colour data), RGB and CMYK; width and height within kMaxImageSide and kMaxImagePixels. The
// colour data, image resources (walked one by one) and layer sections must lie inside the file;
// the image data must be complete: raw rows in full, or an RLE row-length table whose rows lie
// inside the file and each unpack to exactly one row.
#include "tools/image_check/check_bytes.h"
#include "tools/image_check/format_checks.h"

namespace velmira::image_check_detail {

namespace {

constexpr std::uint32_t kMaxChannels = 56;
constexpr std::uint32_t kModeBitmap = 0;
constexpr std::uint32_t kModeGrey = 1;
constexpr std::uint32_t kModeIndexed = 2;
constexpr std::uint32_t kModeRgb = 3;
constexpr std::uint32_t kModeCmyk = 4;
constexpr std::uint32_t kIndexedColourBytes = 768;

std::uint32_t channels_needed(std::uint32_t mode) {
    switch (mode) {
        case kModeBitmap:
        case kModeGrey:
        case kModeIndexed:
            return 1;
        case kModeRgb:
            return 3;
        case kModeCmyk:
            return 4;
        default:
            return 0;
    }
}

// Walks the image resource blocks of a section of `length` bytes.
bool resources_ok(bytes_view bytes, std::size_t start, std::uint32_t length) {
    byte_cursor in(bytes.subspan(start, length));
    while (!in.at_end()) {
        const std::uint32_t signature = in.be32();
        in.be16();  // id
        const std::uint32_t name_length = in.u8();
        // The name's length byte and text are padded to an even size together.
        const std::uint32_t name_rest = name_length + ((name_length + 1) & 1);
        in.skip(name_rest);
        const std::uint32_t size = in.be32();
        in.skip(static_cast<std::uint64_t>(size) + (size & 1));
        if (!in.ok() || signature != 0x3842494D)  // "8BIM"
            return false;
    }
    return true;
}

// Unpacks one PackBits row of `packed` bytes; true when it gives exactly `row_bytes` bytes.
bool packbits_row_ok(byte_cursor in, std::uint32_t packed, std::uint64_t row_bytes) {
    std::uint64_t out = 0;
    std::uint64_t used = 0;
    while (used < packed) {
        const auto header = static_cast<std::int8_t>(in.u8());
        ++used;
        std::uint64_t literal = 0;
        std::uint64_t produced = 0;
        if (header >= 0) {
            literal = static_cast<std::uint64_t>(header) + 1;
            produced = literal;
        } else if (header != -128) {
            literal = 1;
            produced = static_cast<std::uint64_t>(1 - header);
        }
        if (used + literal > packed || out + produced > row_bytes)
            return false;
        in.skip(literal);
        used += literal;
        out += produced;
    }
    return in.ok() && out == row_bytes;
}

}  // namespace

image_check_result check_psd(bytes_view bytes) {
    byte_cursor in(bytes, 4);
    const std::uint32_t version = in.be16();
    in.skip(6);
    const std::uint32_t channels = in.be16();
    const std::uint32_t height = in.be32();
    const std::uint32_t width = in.be32();
    const std::uint32_t depth = in.be16();
    const std::uint32_t mode = in.be16();
    if (!in.ok())
        return refuse("psd header truncated");
    if (version != 1)
        return refuse("psd version");
    if (channels < 1 || channels > kMaxChannels)
        return refuse("psd channel count");
    const std::uint32_t needed = channels_needed(mode);
    if (needed == 0 || channels < needed)
        return refuse("psd colour mode");
    if (depth != 1 && depth != 8 && depth != 16)
        return refuse("psd depth");
    if ((mode == kModeBitmap) != (depth == 1))
        return refuse("psd depth");
    if (!size_within_limits(width, height))
        return refuse("psd size out of limits");
    // The channels are kept as separate planes before they are combined.
    if (static_cast<std::uint64_t>(width) * height * channels > 4 * kMaxImagePixels)
        return refuse("psd channels out of limits");

    const std::uint32_t colour_bytes = in.be32();
    if (mode == kModeIndexed && colour_bytes != kIndexedColourBytes)
        return refuse("psd indexed colour data");
    in.skip(colour_bytes);
    const std::uint32_t resource_bytes = in.be32();
    const std::size_t resources_at = in.offset();
    if (!in.skip(resource_bytes) || !resources_ok(bytes, resources_at, resource_bytes))
        return refuse("psd image resources");
    const std::uint32_t layer_bytes = in.be32();
    in.skip(layer_bytes);
    const std::uint32_t compression = in.be16();
    if (!in.ok())
        return refuse("psd sections truncated");

    const std::uint64_t row_bytes = (static_cast<std::uint64_t>(width) * depth + 7) / 8;
    const std::uint64_t rows = static_cast<std::uint64_t>(height) * channels;
    if (compression == 0) {
        if (!in.skip(row_bytes * rows))
            return refuse("psd data truncated");
        return accept(image_format::psd, width, height);
    }
    if (compression != 1)
        return refuse("psd compression");

    byte_cursor table = in;
    if (!in.skip(rows * 2))
        return refuse("psd rle table truncated");
    for (std::uint64_t row = 0; row < rows; ++row) {
        const std::uint32_t packed = table.be16();
        if (!packbits_row_ok(in, packed, row_bytes))
            return refuse("psd rle row does not fit");
        in.skip(packed);
    }
    return accept(image_format::psd, width, height);
}

}  // namespace velmira::image_check_detail
