// The DXGI table follows the numbering of the DXGI_FORMAT enumeration (0 to 115, then the
// planar video formats 130 to 132, which are never decoded).
#include "tools/image_check/dds_formats.h"

#include <array>
#include <string>

namespace velmira {

namespace {

constexpr std::string_view kDxgiNames[] = {
    "UNKNOWN",
    "R32G32B32A32_TYPELESS",
    "R32G32B32A32_FLOAT",
    "R32G32B32A32_UINT",
    "R32G32B32A32_SINT",
    "R32G32B32_TYPELESS",
    "R32G32B32_FLOAT",
    "R32G32B32_UINT",
    "R32G32B32_SINT",
    "R16G16B16A16_TYPELESS",
    "R16G16B16A16_FLOAT",
    "R16G16B16A16_UNORM",
    "R16G16B16A16_UINT",
    "R16G16B16A16_SNORM",
    "R16G16B16A16_SINT",
    "R32G32_TYPELESS",
    "R32G32_FLOAT",
    "R32G32_UINT",
    "R32G32_SINT",
    "R32G8X24_TYPELESS",
    "D32_FLOAT_S8X24_UINT",
    "R32_FLOAT_X8X24_TYPELESS",
    "X32_TYPELESS_G8X24_UINT",
    "R10G10B10A2_TYPELESS",
    "R10G10B10A2_UNORM",
    "R10G10B10A2_UINT",
    "R11G11B10_FLOAT",
    "R8G8B8A8_TYPELESS",
    "R8G8B8A8_UNORM",
    "R8G8B8A8_UNORM_SRGB",
    "R8G8B8A8_UINT",
    "R8G8B8A8_SNORM",
    "R8G8B8A8_SINT",
    "R16G16_TYPELESS",
    "R16G16_FLOAT",
    "R16G16_UNORM",
    "R16G16_UINT",
    "R16G16_SNORM",
    "R16G16_SINT",
    "R32_TYPELESS",
    "D32_FLOAT",
    "R32_FLOAT",
    "R32_UINT",
    "R32_SINT",
    "R24G8_TYPELESS",
    "D24_UNORM_S8_UINT",
    "R24_UNORM_X8_TYPELESS",
    "X24_TYPELESS_G8_UINT",
    "R8G8_TYPELESS",
    "R8G8_UNORM",
    "R8G8_UINT",
    "R8G8_SNORM",
    "R8G8_SINT",
    "R16_TYPELESS",
    "R16_FLOAT",
    "D16_UNORM",
    "R16_UNORM",
    "R16_UINT",
    "R16_SNORM",
    "R16_SINT",
    "R8_TYPELESS",
    "R8_UNORM",
    "R8_UINT",
    "R8_SNORM",
    "R8_SINT",
    "A8_UNORM",
    "R1_UNORM",
    "R9G9B9E5_SHAREDEXP",
    "R8G8_B8G8_UNORM",
    "G8R8_G8B8_UNORM",
    "BC1_TYPELESS",
    "BC1_UNORM",
    "BC1_UNORM_SRGB",
    "BC2_TYPELESS",
    "BC2_UNORM",
    "BC2_UNORM_SRGB",
    "BC3_TYPELESS",
    "BC3_UNORM",
    "BC3_UNORM_SRGB",
    "BC4_TYPELESS",
    "BC4_UNORM",
    "BC4_SNORM",
    "BC5_TYPELESS",
    "BC5_UNORM",
    "BC5_SNORM",
    "B5G6R5_UNORM",
    "B5G5R5A1_UNORM",
    "B8G8R8A8_UNORM",
    "B8G8R8X8_UNORM",
    "R10G10B10_XR_BIAS_A2_UNORM",
    "B8G8R8A8_TYPELESS",
    "B8G8R8A8_UNORM_SRGB",
    "B8G8R8X8_TYPELESS",
    "B8G8R8X8_UNORM_SRGB",
    "BC6H_TYPELESS",
    "BC6H_UF16",
    "BC6H_SF16",
    "BC7_TYPELESS",
    "BC7_UNORM",
    "BC7_UNORM_SRGB",
    "AYUV",
    "Y410",
    "Y416",
    "NV12",
    "P010",
    "P016",
    "420_OPAQUE",
    "YUY2",
    "Y210",
    "Y216",
    "NV11",
    "AI44",
    "IA44",
    "P8",
    "A8P8",
    "B4G4R4A4_UNORM",
};
constexpr std::uint32_t kDxgiNamed = sizeof kDxgiNames / sizeof kDxgiNames[0];

std::string_view name_of(std::uint32_t code) {
    if (code < kDxgiNamed)
        return kDxgiNames[code];
    switch (code) {
        case 130:
            return "P208";
        case 131:
            return "V208";
        case 132:
            return "V408";
        default:
            return "UNKNOWN";
    }
}

constexpr dds_pixel_format block(dds_codec codec, std::uint8_t bytes) {
    dds_pixel_format f;
    f.codec = codec;
    f.block_bytes = bytes;
    return f;
}

constexpr dds_pixel_format masked(std::uint8_t bytes, std::uint32_t r, std::uint32_t g,
                                  std::uint32_t b, std::uint32_t a) {
    dds_pixel_format f;
    f.codec = dds_codec::masks;
    f.pixel_bytes = bytes;
    f.mask[0] = r;
    f.mask[1] = g;
    f.mask[2] = b;
    f.mask[3] = a;
    return f;
}

constexpr dds_pixel_format channels(dds_codec codec, std::uint8_t components,
                                    std::uint8_t bytes_each) {
    dds_pixel_format f;
    f.codec = codec;
    f.components = components;
    f.pixel_bytes = static_cast<std::uint8_t>(components * bytes_each);
    return f;
}

dds_pixel_format decoded_dxgi(std::uint32_t code) {
    switch (code) {
        case 70:
        case 71:
        case 72:
            return block(dds_codec::bc1, 8);
        case 73:
        case 74:
        case 75:
            return block(dds_codec::bc2, 16);
        case 76:
        case 77:
        case 78:
            return block(dds_codec::bc3, 16);
        case 79:
        case 80:
            return block(dds_codec::bc4u, 8);
        case 81:
            return block(dds_codec::bc4s, 8);
        case 82:
        case 83:
            return block(dds_codec::bc5u, 16);
        case 84:
            return block(dds_codec::bc5s, 16);
        case 95:
            return block(dds_codec::bc6h_u, 16);
        case 96:
            return block(dds_codec::bc6h_s, 16);
        case 97:
        case 98:
        case 99:
            return block(dds_codec::bc7, 16);
        case 27:
        case 28:
        case 29:
            return masked(4, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);
        case 87:
        case 90:
        case 91:
            return masked(4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
        case 88:
        case 92:
        case 93:
            return masked(4, 0xFF0000, 0xFF00, 0xFF, 0);
        case 24:
            return masked(4, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000);
        case 48:
        case 49:
            return masked(2, 0xFF, 0xFF00, 0, 0);
        case 60:
        case 61: {
            dds_pixel_format f = masked(1, 0xFF, 0, 0, 0);
            f.luminance = true;
            return f;
        }
        case 85:
            return masked(2, 0xF800, 0x7E0, 0x1F, 0);
        case 86:
            return masked(2, 0x7C00, 0x3E0, 0x1F, 0x8000);
        case 115:
            return masked(2, 0xF00, 0xF0, 0xF, 0xF000);
        case 56:
            return channels(dds_codec::unorm16, 1, 2);
        case 35:
            return channels(dds_codec::unorm16, 2, 2);
        case 11:
            return channels(dds_codec::unorm16, 4, 2);
        case 54:
            return channels(dds_codec::half, 1, 2);
        case 34:
            return channels(dds_codec::half, 2, 2);
        case 10:
            return channels(dds_codec::half, 4, 2);
        case 41:
            return channels(dds_codec::single, 1, 4);
        case 16:
            return channels(dds_codec::single, 2, 4);
        case 6:
            return channels(dds_codec::single, 3, 4);
        case 2:
            return channels(dds_codec::single, 4, 4);
        default:
            return {};
    }
}

constexpr std::uint32_t four_cc(const char (&text)[5]) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[0])) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[1])) << 8) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[2])) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[3])) << 24);
}

}  // namespace

dxgi_format_entry dxgi_format(std::uint32_t code) {
    return {name_of(code), decoded_dxgi(code)};
}

std::string_view dxgi_refusal(std::uint32_t code) {
    // One text per number below 256 (every assigned format), one shared text above.
    static const std::array<std::string, 257> texts = [] {
        std::array<std::string, 257> made;
        for (std::uint32_t i = 0; i < 256; ++i)
            made[i] = "dds DXGI format " + std::string(name_of(i)) + " (" + std::to_string(i) +
                      ") not supported";
        made[256] = "dds DXGI format number out of range";
        return made;
    }();
    return texts[code < 256 ? code : 256];
}

dds_pixel_format legacy_four_cc_format(std::uint32_t code) {
    if (code == four_cc("DXT1"))
        return block(dds_codec::bc1, 8);
    if (code == four_cc("DXT3"))
        return block(dds_codec::bc2, 16);
    if (code == four_cc("DXT5"))
        return block(dds_codec::bc3, 16);
    if (code == four_cc("ATI1") || code == four_cc("BC4U"))
        return block(dds_codec::bc4u, 8);
    if (code == four_cc("BC4S"))
        return block(dds_codec::bc4s, 8);
    if (code == four_cc("ATI2") || code == four_cc("BC5U"))
        return block(dds_codec::bc5u, 16);
    if (code == four_cc("BC5S"))
        return block(dds_codec::bc5s, 16);
    return {};
}

std::uint64_t dds_level_bytes(const dds_pixel_format& format, std::uint64_t width,
                              std::uint64_t height) {
    if (format.block_bytes != 0)
        return ((width + 3) / 4) * ((height + 3) / 4) * format.block_bytes;
    return width * height * format.pixel_bytes;
}

}  // namespace velmira
