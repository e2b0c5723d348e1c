// Decoder of the BC7 block format (16 bytes per 4 x 4 texels), after the format description of
// Direct3D 11: every mode, the partition shapes, the fix-up (anchor) indices.
#pragma once

#include <cstdint>

namespace velmira {

// Decodes one BC7 block to 16 RGBA8 texels, row by row. A reserved mode (first byte 0) decodes
// to transparent black, as the format prescribes. Thread-safe.
void bc7_decode_block(const std::uint8_t block[16], std::uint8_t rgba[64]);

// The partition shapes of BC7 (the first 32 two-subset shapes are those of BC6H too): the subset of
// texel `texel` (0 to 15, row by row) in shape `shape` (0 to 63) of a two- or three-subset
// partition, and the fix-up texel of a subset (`subset` 1 or 2) of a shape.
int bc_subset_of(int subsets, int shape, int texel);
int bc_anchor_of(int subsets, int shape, int subset);

}  // namespace velmira
