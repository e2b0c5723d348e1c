// Small images made byte by byte for the image tests: Targa and bmp files with known pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmira::testing {

// width * height pixels of red, green, blue, alpha, rows from the top.
struct rgba_pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// A pattern in which neighbouring pixels differ and alpha takes many values.
rgba_pixels pattern(std::uint32_t width, std::uint32_t height);

// Uncompressed 32-bit Targa, rows stored bottom-up.
std::string tga_file(const rgba_pixels& image);

// A bmp with a 124-byte (V5) info header. 32 bits: BGRA with bit-field masks, alpha kept.
// 24 bits: BI_RGB, alpha dropped. `top_down` stores rows from the top (negative height).
std::string bmp_v5_file(const rgba_pixels& image, int bits, bool top_down);

// An 8-bit palette bmp with a classic 40-byte header whose palette holds every distinct colour of
// `image` (alpha ignored; at most 256 colours).
std::string bmp_palette_file(const rgba_pixels& image);

// The same pixels with alpha set to 255.
rgba_pixels opaque(rgba_pixels image);

}  // namespace velmira::testing
