// One mipmap level through our DXT encoder, as the producers compress it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "producers/dxt_encoder.h"
#include "producers/rgba_image.h"

namespace velmira {

// Compresses `level` (any size; partial edge blocks are padded) into dxt_level_bytes() bytes of
// blocks, row of blocks after row, with our encoder at `quality`; `dither` diffuses colour to the
// 5:6:5 grid (and DXT3 alpha to its 4-bit grid) first. dxt1c treats every pixel as opaque, dxt1a
// makes pixels with alpha below 128 transparent. On failure gives nothing and sets `reason`.
std::optional<std::vector<std::uint8_t>> encode_level(const rgba_image& level, dxt_format format,
                                                      dxt_quality quality, bool dither,
                                                      std::string& reason);
// The same into `out`, which holds at least dxt_level_bytes() bytes; false on failure. `beside`,
// when given, runs on one of the encoder's threads while the others encode (dxt_options::beside).
bool encode_level_into(const rgba_image& level, dxt_format format, dxt_quality quality, bool dither,
                       std::span<std::uint8_t> out, std::string& reason,
                       std::function<void()> beside = {});

// Levels one after the other into `out` (each dxt_level_bytes() long, in order), encoded together
// so that the small ones keep every core busy too; `beside` as for encode_level_into. False on
// failure.
bool encode_levels_into(std::span<const rgba_image> levels, dxt_format format, dxt_quality quality,
                        bool dither, std::span<std::uint8_t> out, std::string& reason,
                        std::function<void()> beside = {});

}  // namespace velmira
