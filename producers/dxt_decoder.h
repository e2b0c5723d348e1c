// Decoder of DXT1/DXT3/DXT5 blocks to RGBA8, with the same palette arithmetic as libsquish.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "producers/dxt_encoder.h"

namespace velmira {

// Decodes one block to 16 RGBA8 texels (row by row). dxt1c and dxt1a decode alike: index 3 of
// a 3-colour block is transparent black.
void dxt_decode_block(const std::uint8_t* block, dxt_format format, std::uint8_t rgba[64]);

// Decodes one 8-byte interpolated alpha block (the alpha half of a DXT5 block, and each channel
// of a BC4/BC5 block) to 16 values, row by row, `stride` bytes apart.
void dxt_decode_alpha_block(const std::uint8_t* block, std::uint8_t* values, std::size_t stride);

// Decodes a whole image of `width` x `height` into `rgba` (rows `row_pitch` bytes apart). False
// when the size is empty or `blocks` is shorter than dxt_level_bytes. Thread-safe.
bool dxt_decode(std::span<const std::uint8_t> blocks, dxt_format format, int width, int height,
                std::uint8_t* rgba, std::size_t row_pitch);

}  // namespace velmira
