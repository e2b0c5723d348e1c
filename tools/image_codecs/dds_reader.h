// dds_reader: our own decoding of dds files. Block-compressed DXT1, DXT3, DXT5 and ATI2/BC5 with
// the palette arithmetic of libsquish, which nvdecompress, ImageMagick and PIL share, where the
// image library rounds differently, keeps a colour in transparent DXT1 texels and swaps the two
// channels of ATI2; and what the image library cannot read or widens wrongly: the DX10 header
// extension and its common DXGI formats (BC1 to BC7, 8-bit, 16-bit and float channels),
// BC4/BC5 under their legacy codes, and pixels with channels of other than 8 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tools/image_check/dds_formats.h"
#include "tools/image_codecs/decoded_image.h"

namespace velmira {

// Who reads a dds file's container (its levels, faces and slices) into the image library.
enum class dds_route : std::uint8_t {
    library,          // the image library reads the file as it is
    library_and_top,  // the image library reads it, then read_dds replaces its top level
    own_container,    // dds_as_plain_container rewrites it for the image library
};

// What the header says: the pixel format, the size of the top level, the levels of one surface
// (face or array slice) and where the data begins.
struct dds_description {
    dds_pixel_format format;  // codec none when dds_reader does not decode it
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 1;   // slices of a volume texture's top level
    std::uint32_t levels = 1;  // mipmap levels, the top level included
    std::size_t data_at = 0;   // first byte of the top level of the first surface
    dds_route route = dds_route::library;
};

// Reads the header (and its DX10 extension); nothing when the signature or the header sizes are
// wrong or the data is shorter than the header. The sizes are not checked against the data.
std::optional<dds_description> describe_dds(std::span<const std::uint8_t> bytes);

// Decodes mipmap level `level` (0 for the top) of the first surface (cube face, array slice or,
// for a volume texture, first slice): DXT1, DXT3, DXT5, BC7 and RGBA pixels to RGBA (transparent
// DXT1 texels as 0,0,0,0); BC4 and one-channel pixels to grey; BC5, ATI2 and two-channel pixels
// to RGB with blue 0; BC6H and pixels without alpha to RGB. Signed channels map -1..1 to 0..255,
// 16-bit channels round to 8 bits, floats (BC6H's halves too) are clamped to 0..1. Nothing for
// the formats it does not decode (DXT2/DXT4, R11G11B10_FLOAT, ...), a side of 0 or above
// kMaxImageSide, a level beyond the declared ones or data shorter than the level. Never reads
// outside `bytes`. Thread-safe.
std::optional<decoded_image> read_dds_level(std::span<const std::uint8_t> bytes,
                                            std::uint32_t level);

// read_dds_level's pixels of level `level` written into `out` instead of an image of their own:
// true when the level is `width` x `height` pixels of `channels` samples, `out` holds exactly that
// many bytes, and the level was decoded. Everything is checked before the first byte is written.
bool read_dds_level_into(std::span<const std::uint8_t> bytes, std::uint32_t level,
                         std::uint32_t width, std::uint32_t height, int channels,
                         std::span<std::uint8_t> out);

// read_dds_level of the top level.
std::optional<decoded_image> read_dds(std::span<const std::uint8_t> bytes);

// The first surface of a dds file of route own_container, every level decoded by read_dds_level,
// written as an uncompressed dds file the image library reads right: 8-bit B,G,R,A or B,G,R
// pixels, or luminance with or without alpha, with the same number of mipmap levels. Nothing
// when a level cannot be decoded.
std::optional<std::vector<std::uint8_t>> dds_as_plain_container(
    std::span<const std::uint8_t> bytes);

}  // namespace velmira
