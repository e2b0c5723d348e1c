// Test images for the producers: generated sources and decoded DDS files.
#pragma once

#include <optional>
#include <string>

#include "producers/dds_file.h"
#include "producers/rgba_image.h"

namespace velmira::testing {

// A deterministic width x height image with gradients, edges and noise; with alpha, its alpha
// runs through every value from 0 to 255 (including whole transparent and opaque areas).
rgba_image make_test_image(int width, int height, bool with_alpha);

struct decoded_dds {
    dds_info info;
    rgba_image top;  // the decoded top level
};

// Reads and decodes the DDS file at `path`; nothing when it cannot be read or is no DXT file.
std::optional<decoded_dds> decode_dds(const std::string& path);

}  // namespace velmira::testing
