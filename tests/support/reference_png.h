// Reference pictures for the image tests, read by libpng (never by DevIL, whose decode is what the
// tests judge).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmira::testing {

struct reference_rgba {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // rows from the top
};

// A png file as 8-bit red, green, blue, alpha through libpng's simplified reader; nothing when
// libpng cannot read it.
std::optional<reference_rgba> read_png_rgba(const std::string& path);

}  // namespace velmira::testing
