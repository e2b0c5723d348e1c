// Decodes a producer's source file into RGBA through the shared load path (image_decode), in the
// file's true channel order.
#pragma once

#include <optional>
#include <string>

#include "producers/rgba_image.h"

namespace velmira {

// Loads `path` (bmp, dds, jpg, png, psd or tga, told apart by content; check_image first) as 8-bit
// RGBA with the first row at the top. Initialises DevIL on first use. Not thread-safe (DevIL has
// one state). On failure gives nothing and sets `reason` to a short text fit for one error line.
std::optional<rgba_image> load_source_image(const std::string& path, std::string& reason);

}  // namespace velmira
