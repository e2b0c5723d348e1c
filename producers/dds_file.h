// DDS files of DXT levels: the legacy header, writing a file only when complete, reading it back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "producers/dxt_format.h"

namespace velmira {

constexpr std::size_t kDdsHeaderBytes = 128;  // "DDS " and the 124-byte header

// The whole file for `level_count` levels of a chain starting at width x height, each side halved
// (at least 1) from one level to the next: the header (FourCC DXT1/DXT3/DXT5, linear size of the
// top level, mipmap count, caps), then room for every level's blocks (dxt_level_bytes of its size)
// in order, the top level first, zeroed for the encoder to fill.
std::vector<std::uint8_t> dds_file_frame(dxt_format format, int width, int height, int level_count);

// Writes `bytes` under a fresh temporary name in the folder of `path`, then renames it to `path`
// (replacing a file there), so `path` either is the complete file or is left untouched. Nothing
// temporary remains on failure. On failure gives false and sets `reason` to a short text.
bool write_file_complete(const std::string& path, const std::vector<std::uint8_t>& bytes,
                         std::string& reason);

// What a DDS file of DXT data says of itself (legacy header only).
struct dds_info {
    std::uint32_t flags = 0;
    std::uint32_t height = 0;
    std::uint32_t width = 0;
    std::uint32_t linear_size = 0;
    std::uint32_t mipmap_count = 0;
    std::uint32_t pixel_flags = 0;
    std::string fourcc;
    std::uint32_t caps = 0;
    dxt_format format = dxt_format::dxt1c;  // dxt1c stands for any DXT1
    // The blocks of each level the file holds, the top level first (mipmap_count levels, at least
    // 1).
    std::vector<std::vector<std::uint8_t>> levels;
};

// Parses a DDS file of DXT1/DXT3/DXT5 data; nothing when it is not one or is cut short.
std::optional<dds_info> read_dds_file(const std::vector<std::uint8_t>& bytes);

}  // namespace velmira
