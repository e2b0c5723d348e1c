// An 8-bit RGBA image in memory, rows top to bottom, the one pixel layout the producers pass
// around.
#pragma once

#include <cstdint>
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

}  // namespace velmira
