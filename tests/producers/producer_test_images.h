// Test images for the producers: generated sources written as Targa, PSNR, decoded DDS files.
#pragma once

#include <optional>
#include <string>

#include "producers/dds_file.h"
#include "producers/rgba_image.h"

namespace velmira::testing {

// A deterministic width x height image with gradients, edges and noise; with alpha, its alpha
// runs through every value from 0 to 255 (including whole transparent and opaque areas).
rgba_image make_test_image(int width, int height, bool with_alpha);

// Writes `image` as an uncompressed 32-bit Targa file (top-left origin). False on failure.
bool write_tga(const std::string& path, const rgba_image& image);

// PSNR in dB of the R, G and B channels (or of alpha) of `decoded` against `source`; 99 when equal.
double rgb_psnr(const rgba_image& source, const rgba_image& decoded);
double alpha_psnr(const rgba_image& source, const rgba_image& decoded);

struct decoded_dds {
    dds_info info;
    rgba_image top;  // the decoded top level
};

// Reads and decodes the DDS file at `path`; nothing when it cannot be read or is no DXT file.
std::optional<decoded_dds> decode_dds(const std::string& path);

}  // namespace velmira::testing
