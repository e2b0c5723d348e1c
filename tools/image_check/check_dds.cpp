// Content check of DirectDraw Surface files.
// Limits: header and pixel-format sizes must be 124 and 32; width, height and depth within
// kMaxImageSide; at most a full mipmap chain (log2 of the largest side + 1 levels); cube maps with
// all six faces; pixels of all faces, slices and levels together within kMaxImagePixels. Formats:
// DXT1 to DXT5, ATI1, ATI2, BC4U, BC4S, BC5U, BC5S, RXGB, the 16- and 32-bit float and
// A16B16G16R16 codes, RGB, luminance or alpha masks of 8, 16, 24 or 32 bits, and the DX10 header
// extension with a DXGI format that dds_reader decodes (any other is refused by its name), its
// array slices (each a whole cube map when it says so) counted as faces. The file must hold every
// declared level of every face and slice, and at least the declared linear size of a compressed
// top level.
#include <algorithm>
#include <bit>

#include "tools/image_check/check_bytes.h"
#include "tools/image_check/dds_formats.h"
#include "tools/image_check/format_checks.h"

namespace velmira::image_check_detail {

namespace {

constexpr std::uint32_t kHeaderBytes = 124;
constexpr std::uint32_t kPixelFormatBytes = 32;
constexpr std::uint32_t kFlagLinearSize = 0x00080000;
constexpr std::uint32_t kPixelFourCc = 0x4;
constexpr std::uint32_t kPixelRgb = 0x40;
constexpr std::uint32_t kPixelAlpha = 0x2;
constexpr std::uint32_t kPixelLuminance = 0x20000;
constexpr std::uint32_t kCaps2Cubemap = 0x200;
constexpr std::uint32_t kCaps2AllFaces = 0xFC00;
constexpr std::uint32_t kDx10Volume = 4;
constexpr std::uint32_t kDx10Cube = 0x4;

constexpr std::uint32_t four_cc(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24);
}

// How one level's bytes follow from its size: 4x4 blocks of `block_bytes`, or `pixel_bytes` per
// pixel. Both 0 for an unknown format.
struct pixel_layout {
    std::uint32_t block_bytes = 0;
    std::uint32_t pixel_bytes = 0;
};

pixel_layout layout_of_four_cc(std::uint32_t code) {
    switch (code) {
        case four_cc('D', 'X', 'T', '1'):
        case four_cc('A', 'T', 'I', '1'):
        case four_cc('B', 'C', '4', 'U'):
        case four_cc('B', 'C', '4', 'S'):
            return {8, 0};
        case four_cc('D', 'X', 'T', '2'):
        case four_cc('D', 'X', 'T', '3'):
        case four_cc('D', 'X', 'T', '4'):
        case four_cc('D', 'X', 'T', '5'):
        case four_cc('A', 'T', 'I', '2'):
        case four_cc('B', 'C', '5', 'U'):
        case four_cc('B', 'C', '5', 'S'):
        case four_cc('R', 'X', 'G', 'B'):
            return {16, 0};
        case 36:   // A16B16G16R16
        case 113:  // A16B16G16R16F
        case 115:  // G32R32F
            return {0, 8};
        case 111:  // R16F
            return {0, 2};
        case 112:  // G16R16F
        case 114:  // R32F
            return {0, 4};
        case 116:  // A32B32G32R32F
            return {0, 16};
        default:
            return {};
    }
}

std::uint64_t level_bytes(const pixel_layout& layout, std::uint64_t width, std::uint64_t height) {
    if (layout.block_bytes != 0)
        return ((width + 3) / 4) * ((height + 3) / 4) * layout.block_bytes;
    return width * height * layout.pixel_bytes;
}

}  // namespace

image_check_result check_dds(bytes_view bytes) {
    byte_cursor in(bytes, 4);
    const std::uint32_t header_size = in.le32();
    const std::uint32_t flags = in.le32();
    const std::uint32_t height = in.le32();
    const std::uint32_t width = in.le32();
    const std::uint32_t linear_size = in.le32();
    const std::uint32_t depth_field = in.le32();
    const std::uint32_t mip_field = in.le32();
    in.skip(11 * 4);
    const std::uint32_t format_size = in.le32();
    const std::uint32_t format_flags = in.le32();
    const std::uint32_t code = in.le32();
    const std::uint32_t bit_count = in.le32();
    in.skip(4 * 4 + 4);  // masks, caps
    const std::uint32_t caps2 = in.le32();
    in.skip(3 * 4);
    if (!in.ok())
        return refuse("dds header truncated");
    if (header_size != kHeaderBytes || format_size != kPixelFormatBytes)
        return refuse("dds header size");
    if (!size_within_limits(width, height))
        return refuse("dds size out of limits");

    // The DX10 extension: its format, and its slices (six faces each for a cube map).
    const bool dx10 = (format_flags & kPixelFourCc) != 0 && code == four_cc('D', 'X', '1', '0');
    std::uint32_t dxgi_code = 0;
    std::uint32_t dimension = 0;
    std::uint32_t misc_flags = 0;
    std::uint32_t array_size = 1;
    if (dx10) {
        dxgi_code = in.le32();
        dimension = in.le32();
        misc_flags = in.le32();
        array_size = in.le32();
        in.skip(4);
        if (!in.ok())
            return refuse("dds header truncated");
        if (array_size == 0 || array_size > kMaxImageSide)
            return refuse("dds array size out of limits");
    }

    // Decoders take the depth field at its word even without the volume flags, so it counts
    // whatever the flags say; the DX10 extension says it, and only a volume has slices.
    const std::uint32_t depth =
        dx10 && dimension != kDx10Volume ? 1 : std::max<std::uint32_t>(1, depth_field);
    if (depth > kMaxImageSide)
        return refuse("dds depth out of limits");

    std::uint64_t faces = 1;
    if (dx10) {
        faces = std::uint64_t{array_size} * ((misc_flags & kDx10Cube) != 0 ? 6 : 1);
    } else if ((caps2 & kCaps2Cubemap) != 0) {
        // The decoder assumes six faces whatever the face flags say.
        if ((caps2 & kCaps2AllFaces) != kCaps2AllFaces)
            return refuse("dds cube map without all six faces");
        faces = 6;
        if (width != height || depth != 1)
            return refuse("dds cube map faces not square");
    }

    const std::uint32_t largest = std::max({width, height, depth});
    const std::uint32_t full_chain = static_cast<std::uint32_t>(std::bit_width(largest));
    const std::uint32_t levels = mip_field == 0 ? 1 : mip_field;
    if (levels > full_chain)
        return refuse("dds mipmap count beyond the full chain");

    pixel_layout layout;
    if (dx10) {
        const dxgi_format_entry entry = dxgi_format(dxgi_code);
        if (entry.format.codec == dds_codec::none)
            return refuse(dxgi_refusal(dxgi_code));
        layout.block_bytes = entry.format.block_bytes;
        layout.pixel_bytes = entry.format.pixel_bytes;
    } else if ((format_flags & kPixelFourCc) != 0) {
        layout = layout_of_four_cc(code);
        if (layout.block_bytes == 0 && layout.pixel_bytes == 0)
            return refuse("dds pixel format not supported");
    } else if ((format_flags & (kPixelRgb | kPixelLuminance | kPixelAlpha)) != 0) {
        if (bit_count == 0 || bit_count > 32 || bit_count % 8 != 0)
            return refuse("dds bit count");
        layout.pixel_bytes = bit_count / 8;
    } else {
        return refuse("dds pixel format not supported");
    }

    std::uint64_t data_bytes = 0;
    std::uint64_t pixels = 0;
    for (std::uint32_t level = 0; level < levels; ++level) {
        const std::uint64_t w = std::max<std::uint64_t>(1, width >> level);
        const std::uint64_t h = std::max<std::uint64_t>(1, height >> level);
        const std::uint64_t d = std::max<std::uint64_t>(1, depth >> level);
        data_bytes += level_bytes(layout, w, h) * d;
        pixels += w * h * d;
    }
    data_bytes *= faces;
    pixels *= faces;
    if (pixels > kMaxImagePixels)
        return refuse("dds pixels out of limits");

    // A compressed reader takes the top level's declared linear size at its word; a smaller one
    // than the blocks need makes it decode past what it read.
    const std::uint64_t top_bytes = level_bytes(layout, width, height);
    if (layout.block_bytes != 0 && (flags & kFlagLinearSize) != 0 && linear_size != 0) {
        if (linear_size < top_bytes)
            return refuse("dds linear size smaller than its blocks");
        data_bytes = std::max<std::uint64_t>(data_bytes, (linear_size - top_bytes) + data_bytes);
    }
    if (!in.skip(data_bytes))
        return refuse("dds data truncated");
    return accept(image_format::dds, width, height);
}

}  // namespace velmira::image_check_detail
