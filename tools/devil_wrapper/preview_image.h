// The fitted preview of the selected image as plain pixels, so the interface can paint it without
// asking the image library anything.
#pragma once

#include <cstdint>
#include <vector>

namespace velmira {

struct preview_image {
    // Size in pixels; both 0 for an empty preview.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // width * height pixels of 4 bytes each (red, green, blue, alpha, 8 bits each), rows from the
    // top of the picture down, no padding between rows.
    std::vector<std::uint8_t> rgba;

    bool empty() const { return width == 0 || height == 0; }
    std::size_t row_bytes() const { return static_cast<std::size_t>(width) * 4; }
};

}  // namespace velmira
