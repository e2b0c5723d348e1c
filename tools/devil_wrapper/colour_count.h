// Counting the distinct pixel values of an image held as packed bytes.
#pragma once

#include <cstdint>
#include <span>

namespace velmira {

// The number of distinct values among the pixels of `data`, each `bytes_per_pixel` (1 to 4)
// bytes, every byte of a pixel counted (alpha included): what DevIL's iluColoursUsed gives for
// 8-bit images, in linear time and one allocation instead of one per colour. Trailing bytes
// that make no whole pixel are ignored; 0 for no pixel or a pixel size outside 1 to 4.
// Thread-safe.
std::uint32_t count_distinct_pixels(std::span<const std::uint8_t> data, int bytes_per_pixel);

}  // namespace velmira
