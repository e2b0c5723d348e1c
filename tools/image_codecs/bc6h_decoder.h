// Decoder of the BC6H block format (16 bytes per 4 x 4 texels of RGB half floats), after the
// format description of Direct3D 11: the fourteen modes with their endpoint layouts, the delta
// transform, the partition shapes BC7 shares, unquantisation and the final scaling to halves.
#pragma once

#include <cstdint>

namespace velmira {

// Decodes one BC6H block to 16 RGB texels of IEEE half floats (bit patterns), row by row;
// `is_signed` for BC6H_SF16, else BC6H_UF16. A reserved mode decodes to 0. Thread-safe.
void bc6h_decode_block(const std::uint8_t block[16], bool is_signed, std::uint16_t rgb[48]);

}  // namespace velmira
