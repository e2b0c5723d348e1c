// dds_reader: our own decoding of the base level of block-compressed dds files (DXT1, DXT3, DXT5
// and ATI2/BC5), with the palette arithmetic of libsquish, which nvdecompress, ImageMagick and PIL
// share, where the image library rounds differently, keeps a colour in transparent DXT1 texels
// and swaps the two channels of ATI2.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tools/image_codecs/decoded_image.h"

namespace velmira {

// Decodes the top level of the first surface (face or slice) of a dds file: DXT1, DXT3 and DXT5
// to RGBA (transparent DXT1 texels as 0,0,0,0), ATI2 to RGB with red from the first channel
// block, green from the second and blue 0. Nothing for other formats (uncompressed, DXT2/DXT4,
// the DX10 header), a side of 0 or above kMaxImageSide, or data shorter than the level. Never
// reads outside `bytes`. Thread-safe.
std::optional<decoded_image> read_dds(std::span<const std::uint8_t> bytes);

}  // namespace velmira
