// Encoders for the formats Velmira writes itself (bmp, tga, psd, png, jpg), from pixels in memory
// to a whole file in memory or, for bmp, tga and psd, to a sink a piece at a time. Plain C++ over
// libdeflate, zlib and libjpeg: no image library state, no files, no clock, so one raster always
// gives the same bytes; no writer puts a program name in its output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace velmira {

// Largest side and pixel count the writers accept.
inline constexpr std::uint32_t kWriterMaxSide = 30000;
inline constexpr std::uint64_t kWriterMaxPixels = std::uint64_t{1} << 28;

// Pixels to write, rows from the top. Without a palette, `channels` interleaved samples a pixel:
// 1 grey; 2 grey, alpha; 3 red, green, blue; 4 red, green, blue, alpha. With a palette, one 8-bit
// index a pixel (`channels` 1) and `palette` holds red, green, blue, alpha for each of 1 to 256
// entries; every index must name an entry. Samples are 8 bits, or 16 bits in native byte order when
// `sixteen_bits` is set (not with a palette). The samples are either held (`samples`) or
// borrowed (`borrowed`, when not empty: someone else's pixels that outlive the writer's call, so
// a large image is written without a copy of it).
struct raster {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;
    bool sixteen_bits = false;
    std::vector<std::uint8_t> samples;
    std::vector<std::uint8_t> palette;
    std::span<const std::uint8_t> borrowed;

    bool indexed() const { return !palette.empty(); }
    std::span<const std::uint8_t> pixels() const {
        return borrowed.empty() ? std::span<const std::uint8_t>(samples) : borrowed;
    }
};

// The highest of `indices` (0 for none): one loop without an early exit, which the compiler turns
// into vector code.
std::uint8_t highest_index(std::span<const std::uint8_t> indices);

// True when the raster is one the writers take: sizes in range, samples of exactly the right
// length, palette of whole entries with every index inside it.
bool is_writable(const raster& image);

// Each writer gives the whole file, or nothing when `image` is not writable or the encoder fails.
//
// bmp: palette (opaque entries) and grey as 8-bit indexed with a table of 256 entries, RLE8 when
// `rle`; red, green, blue as 24-bit; anything with alpha as 32-bit with a V5 header whose bit
// fields include an alpha mask. Rows from the bottom.
std::vector<std::uint8_t> write_bmp(const raster& image, bool rle);
// tga: palette (opaque entries) colour-mapped with 24-bit entries, grey as 8-bit grey, red, green,
// blue as 24-bit, anything with alpha as 32-bit with 8 alpha bits; run-length packed when `rle`.
// Rows from the bottom; no identification field, a version 2 footer without extension area.
std::vector<std::uint8_t> write_tga(const raster& image, bool rle);
// psd: opaque grey as greyscale, other opaque images (palette ones too: ImageMagick 6 refuses
// every single-channel indexed psd) as RGB, both with the merged image only; anything with alpha as
// RGB with one named layer holding the four channels and a merged image of four channels. Raw
// image data; 16-bit samples are kept for opaque images.
std::vector<std::uint8_t> write_psd(const raster& image);

// Takes a file's bytes in order, a piece at a time; false when they cannot be kept, which stops
// the writer.
using byte_sink = std::function<bool(std::span<const std::uint8_t>)>;

// The same files handed to `sink` in pieces of about a megabyte as they are made, so that a file
// the size of the image (twice it for a psd with alpha) is never held whole beside it; an RLE8
// bmp, whose header gives sizes known only at its end, goes whole. False when the image is not
// writable or the sink refuses a piece; the pieces before it have been given.
bool write_bmp(const raster& image, bool rle, const byte_sink& sink);
bool write_tga(const raster& image, bool rle, const byte_sink& sink);
bool write_psd(const raster& image, const byte_sink& sink);
// png: palette (with a transparency chunk when an entry is not opaque), grey, grey with alpha,
// RGB or RGBA, 8 or 16 bits as given; Adam7 when `interlace`. No text, time or gamma chunks.
// Images whose filtered rows take more than `one_call_limit` bytes are compressed as they are
// filtered, so that memory stays near the image's; smaller ones in one faster call.
inline constexpr std::size_t kPngOneCallLimit = std::size_t{64} << 20;
std::vector<std::uint8_t> write_png(const raster& image, bool interlace,
                                    std::size_t one_call_limit = kPngOneCallLimit);
// jpg: grey sources as one channel, everything else as YCbCr with 2 x 2 chroma subsampling
// (libjpeg's defaults); alpha is dropped. `quality` 0 to 100 as libjpeg takes it.
std::vector<std::uint8_t> write_jpg(const raster& image, int quality);

}  // namespace velmira
