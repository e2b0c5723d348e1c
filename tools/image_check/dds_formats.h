// dds_formats: the pixel formats of dds files as the content check and dds_reader see them. One
// table of the DXGI formats of the DX10 header extension (names, sizes, how our reader decodes
// them), and the legacy four-character codes this program decodes itself.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmira {

// How a dds level is decoded.
enum class dds_codec : std::uint8_t {
    none,     // not decoded by dds_reader
    bc1,      // DXT1: RGBA, 1-bit alpha
    bc2,      // DXT3: RGBA, explicit 4-bit alpha
    bc3,      // DXT5: RGBA, interpolated alpha
    bc4u,     // one interpolated channel, grey
    bc4s,     // the same, signed
    bc5u,     // two interpolated channels: red and green, blue 0
    bc5s,     // the same, signed
    bc6h_u,   // BC6H unsigned half floats: RGB
    bc6h_s,   // BC6H signed half floats: RGB
    bc7,      // BC7: RGBA
    masks,    // pixels of up to 32 bits with one bit mask per channel (masks below)
    unorm16,  // `components` 16-bit unsigned normalised channels, red first
    half,     // `components` 16-bit floats, red first
    single,   // `components` 32-bit floats, red first
};

// One pixel format: its codec, its size (bytes of a 4 x 4 block, or of a pixel) and, for the mask
// and channel codecs, the layout of a pixel.
struct dds_pixel_format {
    dds_codec codec = dds_codec::none;
    std::uint8_t block_bytes = 0;  // 8 or 16 for the block codecs, else 0
    std::uint8_t pixel_bytes = 0;  // bytes per pixel for the others, else 0
    std::uint8_t components = 0;   // unorm16, half, single: 1 to 4 channels stored
    // masks: red, green, blue, alpha; luminance in red with `luminance` set. A zero mask is a
    // channel the pixel does not hold.
    std::uint32_t mask[4] = {};
    bool luminance = false;
};

// The DXGI format `code` of a DX10 header: its name ("BC7_UNORM_SRGB", "UNKNOWN" for an
// unassigned number) and, for the formats dds_reader decodes, their layout (codec none otherwise).
struct dxgi_format_entry {
    std::string_view name;
    dds_pixel_format format;
};
dxgi_format_entry dxgi_format(std::uint32_t code);

// The content check's refusal text for a DXGI format that is not decoded: "dds DXGI format NAME
// (code) not supported". The text lives as long as the program.
std::string_view dxgi_refusal(std::uint32_t code);

// Legacy four-character codes decoded by dds_reader (DXT1, DXT3, DXT5, ATI1, ATI2, BC4U, BC4S,
// BC5U, BC5S); codec none for others.
dds_pixel_format legacy_four_cc_format(std::uint32_t code);

// The number of bytes of one `width` x `height` level of `format`; 0 for codec none.
std::uint64_t dds_level_bytes(const dds_pixel_format& format, std::uint64_t width,
                              std::uint64_t height);

}  // namespace velmira
