// decoded_image: pixels decoded by a reader of our own, for the formats and variants the image
// library reads wrongly. The library is handed these pixels as they are, so every later step (save,
// preview, producers) sees the picture other programs see.
#pragma once

#include <cstdint>
#include <vector>

namespace velmira {

struct decoded_image {
    std::uint32_t width = 0;   // pixels
    std::uint32_t height = 0;  // pixels
    // Samples per pixel: 1 grey, 2 grey and alpha, 3 red green blue, 4 red green blue alpha.
    std::uint8_t channels = 0;
    // Bits per sample: 8, or 16 (native byte order).
    std::uint8_t bits = 8;
    // width * height * channels * bits / 8 bytes, rows from the top of the picture down, no
    // padding between rows.
    std::vector<std::uint8_t> pixels;
    // Red, green, blue of each entry (1 to 256 entries) when the pixels are indices into it
    // (1 channel of 8 bits); empty for every other image.
    std::vector<std::uint8_t> palette;

    bool indexed() const { return !palette.empty(); }
    bool empty() const { return width == 0 || height == 0 || pixels.empty(); }
    std::size_t expected_bytes() const {
        return std::size_t{width} * height * channels * (bits / 8);
    }
};

}  // namespace velmira
