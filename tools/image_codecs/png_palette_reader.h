// Palette png files with a transparency (tRNS) chunk, decoded through libpng: DevIL 1.7.8 loads
// their palette without the transparency.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tools/image_codecs/decoded_image.h"

namespace velmira {

// True for a png of colour type 3 (palette) with a tRNS chunk before its image data. Walks only
// the chunk headers; never reads outside `file`.
bool png_palette_has_transparency(std::span<const std::uint8_t> file);

// Decodes a palette png into 8-bit red, green, blue, alpha (4 channels), the tRNS entries giving
// alpha; gAMA is ignored, as DevIL ignores it for palette png files. No value when libpng reports
// an error or the size is out of the content check's limits.
std::optional<decoded_image> read_png_palette_rgba(std::span<const std::uint8_t> file);

}  // namespace velmira
