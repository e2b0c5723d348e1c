// Another program's reading of an image file (PIL, or ImageMagick where PIL has no decoder), for
// judging what Velmira writes without its own image library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmira::testing {

struct read_back_result {
    bool accepted = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string reader;
    std::vector<std::uint8_t> rgba;  // rows from the top
    std::string complaint;           // what the reader said when it refused the file
};

// `reader` is "pil" (falls back to ImageMagick for psd files PIL cannot read) or "magick". The
// helper files go into `scratch_folder`.
read_back_result read_back(const std::string& path, const std::string& scratch_folder,
                           const std::string& reader = "pil");

// Peak signal-to-noise ratio of the red, green and blue samples of two equal-sized images, in dB.
double rgb_psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

}  // namespace velmira::testing
