// The common png variants decoded without libpng: 8 bits a sample, grey, grey and alpha, RGB or
// RGBA, and palette images of 1, 2, 4 or 8 bits, plain or Adam7, without a transparency (tRNS)
// chunk. libdeflate inflates the image data
// in one call; the five row filters are undone here. Through DevIL (libpng and zlib) the same
// files cost several times the CPU.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "tools/image_codecs/decoded_image.h"

namespace velmira {

// Decodes `file` into 1 (grey), 2 (grey, alpha), 3 (RGB) or 4 (RGBA) channels of 8 bits, or for a
// palette image into one 8-bit index a pixel and the PLTE entries as the palette: the layouts
// DevIL gives these files. No value for every other variant (grey of 1/2/4 bits, 16 bits, tRNS)
// and for anything libpng might treat otherwise than we do (an unknown critical chunk, chunk
// types that are not letters, chunks above libpng's size limits, a palette missing, repeated or
// of a length libpng refuses or cuts, an index past the palette, image data that does not inflate
// to exactly the expected size, an unknown filter); such files are left to DevIL. Never reads
// outside `file`; allocates at most the inflated image (within the content check's limits) and
// a copy of the compressed data when it is split over several chunks.
std::optional<decoded_image> read_png_own(std::span<const std::uint8_t> file);

// Where read_png_own_into puts the pixels: room for `width` x `height` pixels of `channels` bytes,
// rows top first without padding; null when there is none.
using png_room =
    std::function<std::uint8_t*(std::uint32_t width, std::uint32_t height, std::uint8_t channels)>;

enum class png_into : std::uint8_t {
    not_taken,  // the file is one read_png_own_into does not decode; nothing was called
    decoded,    // the pixels are in the room
    no_room,    // `room` gave none, after `let_go`
};

// For a plain (not interlaced) 8-bit grey, grey and alpha, RGB or RGBA file read_png_own takes:
// decodes it straight into the memory `room` gives, so that the pixels are written once where
// they are kept. `let_go` (when given) is called once the file is no longer read, before `room`.
// Every other file, and one read_png_own gives no value for, is not taken: then neither is
// called, and read_png_own decides.
png_into read_png_own_into(std::span<const std::uint8_t> file, const std::function<void()>& let_go,
                           const png_room& room);

}  // namespace velmira
