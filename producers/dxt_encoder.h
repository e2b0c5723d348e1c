// Our DXT1/DXT3/DXT5 block compressor: principal-axis endpoints refined by least squares and an
// exact-error search on the 5:6:5 grid, vectorised per block and spread over all cores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmira {

enum class dxt_format : std::uint8_t {
    dxt1,   // opaque colour; never uses the transparent index
    dxt1a,  // colour with 1-bit alpha: texels with alpha below 128 become transparent
    dxt3,   // colour with explicit 4-bit alpha
    dxt5,   // colour with interpolated alpha
};

enum class dxt_level : std::uint8_t {
    quick,   // one least-squares round, a short search
    normal,  // several rounds and a local search: the producers' default
    best,    // wide exhaustive search around the best endpoints; slow
};

struct dxt_options {
    dxt_level level = dxt_level::normal;
    // Weights colour errors by their share of luminance instead of plain RGB.
    bool perceptual = false;
    // Floyd-Steinberg error diffusion of the colour to the 5:6:5 grid (and of dxt3 alpha to its
    // 4-bit grid) before encoding.
    bool dither = false;
    // Worker threads; 0 means one per core. The output does not depend on it.
    unsigned threads = 0;
    // Lets the encoder use AVX2 when the processor has it; off forces the SSE2 code, which gives
    // byte-identical output.
    bool allow_avx2 = true;
};

// An RGBA8 image in memory, rows `row_pitch` bytes apart. Not owned.
struct rgba_view {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::size_t row_pitch = 0;
};

// Bytes of one 4x4 block: 8 for DXT1, 16 for DXT3 and DXT5.
std::size_t dxt_block_bytes(dxt_format format);

// Bytes of a whole image of that size (blocks cover partial edges); 0 for an empty size.
std::size_t dxt_image_bytes(dxt_format format, int width, int height);

// Compresses `image` into `out`, blocks row by row. False when the image is empty or invalid or
// `out` is smaller than dxt_image_bytes. Blocks the calling thread; safe to call concurrently.
bool dxt_encode(const rgba_view& image, dxt_format format, const dxt_options& options,
                std::span<std::uint8_t> out);

// The vector instruction set that dxt_encode uses on this processor: "avx2" or "sse2".
const char* dxt_vector_level(bool allow_avx2 = true);

}  // namespace velmira
