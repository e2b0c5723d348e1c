// An 8-bit RGBA image in memory, rows top to bottom, the one pixel layout the producers pass
// around.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmira {

struct rgba_image {
    int width = 0;
    int height = 0;
    // width * height * 4 bytes, R G B A per pixel, no row padding.
    std::vector<std::uint8_t> pixels;
};

// True when any pixel is less than fully opaque.
bool has_alpha(const rgba_image& image);

// Peak signal-to-noise ratio in dB of `decoded` against `source` over their colour channels or
// their alpha channel; 99 for identical images, 0 when their sizes differ or they are empty.
double rgb_psnr(const rgba_image& source, const rgba_image& decoded);
double alpha_psnr(const rgba_image& source, const rgba_image& decoded);

// Writes the image as an uncompressed 32-bit Targa, first row at the top. False when the file
// cannot be written.
bool write_tga_file(const std::string& path, const rgba_image& image);

}  // namespace velmira
