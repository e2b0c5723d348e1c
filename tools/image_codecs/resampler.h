// A separable image resampler of our own for the scaling filters the image library names but does
// not apply: point sampling and six kernels, widened by the reduction factor when shrinking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tools/image_codecs/decoded_image.h"

namespace velmira {

enum class resample_filter : std::uint8_t {
    nearest,   // point sampling: the source pixel whose area holds the target pixel's centre
    box,       // support 0.5: at an integer reduction, the average of each block
    triangle,  // support 1: linear interpolation
    bell,      // support 1.5: the quadratic B-spline
    bspline,   // support 2: the cubic B-spline
    lanczos3,  // support 3: sinc windowed by sinc
    mitchell,  // support 2: the Mitchell-Netravali cubic with B = C = 1/3
};

// Samples laid out as in decoded_image, borrowed, with rows a fixed step apart in either direction.
struct sample_view {
    const std::uint8_t* first_row = nullptr;  // the top row of the picture
    std::ptrdiff_t row_step = 0;              // bytes from a row to the one below it
    std::uint32_t width = 0;                  // pixels
    std::uint32_t height = 0;                 // pixels
    std::uint8_t channels = 0;                // 1 to 4, alpha last with 2 or 4
    std::uint8_t bits = 8;                    // 8 or 16 (native byte order)

    const std::uint8_t* row(std::uint32_t y) const {
        return first_row + static_cast<std::ptrdiff_t>(y) * row_step;
    }
};

// `source` resampled to `width` x `height` pixels with `filter`, in the same channels and bits.
// Kernels are centred on pixel centres and, when reducing, widened by the reduction factor so each
// target pixel averages the source pixels it covers; taps past the edges are left out and the rest
// renormalised. With alpha (2 or 4 channels, alpha last) colour is weighted by alpha, so fully
// transparent pixels lend no colour; a target pixel that comes out fully transparent keeps the
// unweighted colour. No value when the sizes are 0, the source is not whole, or memory runs out.
std::optional<decoded_image> resample(const decoded_image& source, std::uint32_t width,
                                      std::uint32_t height, resample_filter filter);

// The same for samples borrowed from elsewhere (the caller keeps them alive and unchanged for the
// call); each row must hold width * channels * bits / 8 bytes.
std::optional<decoded_image> resample(const sample_view& source, std::uint32_t width,
                                      std::uint32_t height, resample_filter filter);

}  // namespace velmira
