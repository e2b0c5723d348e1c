// jpeg_reader: our own JPEG decoding over libjpeg, for the JPEGs the image library reads wrongly:
// four-component files (Adobe CMYK and YCCK), whose ink it takes for red, green, blue and alpha,
// and files with an Exif orientation, which it leaves unturned.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tools/image_codecs/decoded_image.h"

namespace velmira {

// What the markers in front of the first frame header say.
struct jpeg_facts {
    std::uint8_t components = 0;    // of the first frame; 0 when no frame header was found
    std::uint16_t orientation = 1;  // Exif orientation 1..8 (1: as stored, also when absent)
};

// Walks the markers up to the first frame header. Never reads outside `bytes`; linear in their
// length. Thread-safe.
jpeg_facts read_jpeg_facts(std::span<const std::uint8_t> bytes);

// True for the JPEGs that should be decoded by read_jpeg rather than the image library: four
// components, or an orientation other than 1.
bool jpeg_wants_own_reader(std::span<const std::uint8_t> bytes);

// Decodes a JPEG to 8-bit grey (1 channel) or RGB (3 channels), top row first, turned by its Exif
// orientation. CMYK and YCCK become RGB the way ImageMagick and PIL make it. Nothing for damaged
// data or a picture wider or taller than kMaxImageSide; libjpeg's errors never leave this
// function. Thread-safe.
std::optional<decoded_image> read_jpeg(std::span<const std::uint8_t> bytes);

// How read_jpeg_cleanly hands out grey and colour pictures: as read_jpeg does, or as opaque 8-bit
// RGBA (grey spread to the three colours) straight from libjpeg, with no copy to widen them.
// CMYK and YCCK pictures come as RGB either way.
enum class jpeg_layout { samples, rgba };

// read_jpeg for a file libjpeg decodes without a warning; nothing for the rest (damaged data that
// libjpeg would still half-decode), which the caller leaves to the image library.
std::optional<decoded_image> read_jpeg_cleanly(std::span<const std::uint8_t> bytes,
                                               jpeg_layout layout = jpeg_layout::samples);

}  // namespace velmira
