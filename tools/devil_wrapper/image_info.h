// The image information the wrapper and its back ends report.
#pragma once

#include <cstdint>

namespace velmira {

// What the program reads of the library's image information record.
struct image_info {
    std::uint32_t width = 0;           // pixels
    std::uint32_t height = 0;          // pixels
    std::uint8_t bytes_per_pixel = 0;  // bytes per pixel of the image as the library holds it
    std::uint32_t mipmap_count = 0;    // mipmap levels below the base image

    bool operator==(const image_info&) const = default;
};

}  // namespace velmira
