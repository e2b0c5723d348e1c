// The four DXT encodings the producers write, with their names and block facts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmira {

// dxt1c: DXT1 without alpha; dxt1a: DXT1 with 1-bit (punch-through) alpha; dxt3; dxt5.
enum class dxt_format { dxt1c, dxt1a, dxt3, dxt5 };

// "dxt1c", "dxt1a", "dxt3" or "dxt5".
std::string_view dxt_format_name(dxt_format format);
// The format named by `name` (exact, lower case), or nothing.
std::optional<dxt_format> dxt_format_from_name(std::string_view name);

// Bytes per 4x4 block: 8 for DXT1, 16 for DXT3 and DXT5.
constexpr std::size_t dxt_block_bytes(dxt_format format) {
    return format == dxt_format::dxt1c || format == dxt_format::dxt1a ? 8 : 16;
}

// Bytes of a whole level of width x height pixels (blocks cover partial edges).
constexpr std::size_t dxt_level_bytes(dxt_format format, int width, int height) {
    const auto blocks_x = static_cast<std::size_t>((width + 3) / 4);
    const auto blocks_y = static_cast<std::size_t>((height + 3) / 4);
    return blocks_x * blocks_y * dxt_block_bytes(format);
}

// The DDS FourCC text of the format: "DXT1", "DXT3" or "DXT5".
std::string_view dxt_fourcc(dxt_format format);

}  // namespace velmira
