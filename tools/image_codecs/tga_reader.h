// A Targa reader of our own for the variants DevIL 1.7.8 decodes wrongly: grey with alpha (16 bits
// a pixel), 15- and 16-bit true colour, and images stored from the right-hand side.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tools/image_codecs/decoded_image.h"

namespace velmira {

// True for a Targa header (the first 18 bytes) of a variant DevIL reads wrongly, which
// read_tga_own decodes instead: grey of 16 bits (grey and alpha), true colour of 15 or 16 bits
// (five bits a channel, widened by repeating their top bits; the top bit is alpha when the
// descriptor gives one alpha bit), or any image whose first column is on the right.
bool tga_needs_own_reader(std::span<const std::uint8_t> file);

// True for a Targa header of a variant that DevIL and read_tga_own both read right and alike,
// stored from the left, plain or RLE: true colour of 24 bits, or of 32 bits with 8 alpha bits, and
// 8-bit grey, without a colour map; 8-bit indices into a colour map of 24-bit entries that starts
// at index 0. The engine's temporary files for the producers are of these kinds.
bool tga_read_alike(std::span<const std::uint8_t> file);

// True for a Targa header with a colour map: read_tga_own looks its indices up, where DevIL keeps
// them as indices.
bool tga_colour_mapped(std::span<const std::uint8_t> file);

// Decodes a Targa file of image type 1, 2, 3, 9, 10 or 11 (plain and RLE colour-mapped, true
// colour and grey), rows from the top and columns from the left whatever the file's origin. Grey
// gives 1 channel, or 2 (grey, alpha) at 16 bits; true colour gives 3, or 4 when alpha is stored;
// colour-mapped pixels are looked up (3 or 4 channels by the map's entry size). No value when any
// field or packet disagrees with the file; never reads outside `file`.
std::optional<decoded_image> read_tga_own(std::span<const std::uint8_t> file);

// read_tga_own's picture as 8-bit RGBA, as decoded_as_rgba8 makes it of read_tga_own's, in one
// pass: grey in red, green and blue, alpha 255 where the file stores none.
std::optional<decoded_image> read_tga_own_rgba8(std::span<const std::uint8_t> file);

}  // namespace velmira
