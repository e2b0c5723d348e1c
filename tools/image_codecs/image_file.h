// Reading an image file into memory for the load path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmira {

// The file's bytes as the load path reads them, or nothing when it cannot be read or is larger
// than kMaxImageFileBytes. A psd's layer and mask section, which no reader here looks into, is
// left out (its length is given as 0) when it lies inside the file: a layered psd then costs its
// merged image only, not twice the image. Every other file is read whole, as large as it is when
// the read begins.
std::optional<std::vector<std::uint8_t>> read_image_file(const std::string& path);

}  // namespace velmira
