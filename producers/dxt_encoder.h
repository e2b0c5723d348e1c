// Our DXT1/DXT3/DXT5 block compressor: principal-axis endpoints, or the best cut of the texels
// ordered along that axis, refined by least squares and an exact-error search on the 5:6:5 grid,
// vectorised across blocks and spread over all cores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "producers/dxt_format.h"

namespace velmira {

// How hard the encoder searches.
enum class dxt_quality : std::uint8_t {
    quick,   // two least-squares rounds, no search
    normal,  // an ordering search, least squares and a local search: the producers' default
    best,    // wide exhaustive search around the best endpoints; slow
};

// The vector instruction sets the block loops are built for, narrowest first.
enum class dxt_vectors : std::uint8_t { sse2, avx2, avx512 };

struct dxt_options {
    dxt_quality quality = dxt_quality::normal;
    // Weights colour errors by their share of luminance instead of plain RGB.
    bool perceptual = false;
    // Floyd-Steinberg error diffusion of the colour to the 5:6:5 grid (and of dxt3 alpha to its
    // 4-bit grid) before encoding.
    bool dither = false;
    // Worker threads; 0 means one per core, fewer for small images. The output does not depend
    // on it.
    unsigned threads = 0;
    // The widest vector set the encoder may use; it takes the widest the processor has up to
    // this. Every set gives byte-identical output.
    dxt_vectors widest = dxt_vectors::avx512;
    // Other work to do beside the encoding (a producer builds the mipmaps while the top level is
    // encoded): one of the encoder's threads does it first and then takes blocks with the others;
    // dxt_encode returns once it is done too. Empty: none.
    std::function<void()> beside;
};

// An RGBA8 image in memory, rows `row_pitch` bytes apart. Not owned.
struct rgba_view {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::size_t row_pitch = 0;
};

// Compresses `image` into `out` (dxt_level_bytes of its size), blocks row by row. dxt1c never
// uses the transparent index; dxt1a makes texels with alpha below 128 transparent. False when the
// image is empty or invalid or `out` is smaller than dxt_level_bytes. Blocks the calling thread;
// safe to call concurrently.
bool dxt_encode(const rgba_view& image, dxt_format format, const dxt_options& options,
                std::span<std::uint8_t> out);

// One image of dxt_encode_all and the place of its blocks.
struct dxt_image_task {
    rgba_view image;
    std::span<std::uint8_t> out;
};

// dxt_encode of several images (the levels of a mipmap chain) at once: their block rows are
// handed out to the same threads, so that small images keep every core busy too. False, with
// nothing encoded, when any image is empty or invalid or its `out` too small.
bool dxt_encode_all(std::span<const dxt_image_task> tasks, dxt_format format,
                    const dxt_options& options);

// The vector instruction set that dxt_encode uses on this processor when allowed up to
// `widest`: "avx512", "avx2" or "sse2".
const char* dxt_vector_level(dxt_vectors widest = dxt_vectors::avx512);

}  // namespace velmira
