// The png encoder. Each row gets the filter libpng would give it by default: none in palette
// images; in the others, of the five filters the one whose bytes, read as signed, add up to the
// least magnitude. The filtered rows are deflated by libdeflate in one call, which is several
// times faster than zlib and compresses a little better; past `one_call_limit` bytes of filtered
// rows (a second copy of a large image would cost too much memory) they are deflated by zlib as
// they are made, band by band.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <utility>

#include "platform/spread_threads.h"
#include "tools/image_check/png_chunks.h"
#include "tools/image_codecs/byte_output.h"
#include "tools/image_codecs/image_writers.h"

namespace velmira {

namespace {

// Data bytes of an IDAT chunk (the last one of a file may be shorter).
constexpr std::size_t kIdatLength = std::size_t{1} << 16;
// libdeflate's default level: smaller files than zlib's default, in about a quarter of the time.
constexpr int kDeflateLevel = 6;
// Filtered rows handed to zlib at a time on the streamed path.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;

enum filter_type : std::uint8_t { kNone, kSub, kUp, kAverage, kPaeth };

using png_chunks::adam7_pass;
using png_chunks::kAdam7;
using png_chunks::pass_side;

// A plain image is one pass of every pixel.
constexpr adam7_pass kWhole = {0, 0, 1, 1};

std::span<const adam7_pass> passes(bool interlace) {
    return interlace ? std::span<const adam7_pass>(kAdam7)
                     : std::span<const adam7_pass>(&kWhole, 1);
}

using byte_output::put_be32;

void put_chunk(std::vector<std::uint8_t>& out, std::uint32_t type, const std::uint8_t* data,
               std::size_t length) {
    put_be32(out, static_cast<std::uint32_t>(length));
    const std::size_t typed = out.size();
    put_be32(out, type);
    if (length > 0)
        out.insert(out.end(), data, data + length);
    put_be32(out, static_cast<std::uint32_t>(libdeflate_crc32(0, out.data() + typed, length + 4)));
}

// A filtered row's bytes read as signed, summed by magnitude: libpng's measure.
std::size_t magnitude(const std::uint8_t* row, std::size_t n) {
    std::size_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t v = row[i];
        const std::uint8_t negated = static_cast<std::uint8_t>(-v);
        sum += v < negated ? v : negated;
    }
    return sum;
}

// Chooses and applies the filters of one image's rows. Each row of `n` bytes comes with the one
// above it in its pass (zeros for a pass's first row); `bpp` is the bytes of a pixel, at least 1.
class row_filter {
  public:
    row_filter(std::size_t longest_row, bool choose)
        : choose_(choose),
          scratch_(choose ? new std::uint8_t[4 * longest_row] : nullptr),
          longest_(longest_row) {}

    // The filter type and the filtered bytes (valid until the next call).
    std::pair<filter_type, const std::uint8_t*> apply(const std::uint8_t* row,
                                                      const std::uint8_t* prior, std::size_t n,
                                                      std::size_t bpp) {
        if (!choose_)
            return {kNone, row};
        std::uint8_t* sub = scratch_.get();
        std::uint8_t* up = sub + longest_;
        std::uint8_t* average = up + longest_;
        std::uint8_t* paeth = average + longest_;
        const std::size_t lead = bpp < n ? bpp : n;
        for (std::size_t i = 0; i < lead; ++i) {
            sub[i] = row[i];
            up[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
            average[i] = static_cast<std::uint8_t>(row[i] - (prior[i] >> 1));
            paeth[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
        }
        for (std::size_t i = lead; i < n; ++i) {
            sub[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
            up[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
            average[i] = static_cast<std::uint8_t>(row[i] - ((row[i - bpp] + prior[i]) >> 1));
            const int a = row[i - bpp];
            const int b = prior[i];
            const int c = prior[i - bpp];
            const int to_a = b - c;
            const int to_b = a - c;
            const int pa = to_a < 0 ? -to_a : to_a;
            const int pb = to_b < 0 ? -to_b : to_b;
            const int pc = to_a + to_b < 0 ? -(to_a + to_b) : to_a + to_b;
            const int predicted = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
            paeth[i] = static_cast<std::uint8_t>(row[i] - predicted);
        }
        // The first filter with the least sum, as libpng picks.
        const std::uint8_t* candidates[5] = {row, sub, up, average, paeth};
        filter_type best = kNone;
        std::size_t least = magnitude(row, n);
        for (int f = kSub; f <= kPaeth; ++f) {
            const std::size_t sum = magnitude(candidates[f], n);
            if (sum < least) {
                least = sum;
                best = static_cast<filter_type>(f);
            }
        }
        return {best, candidates[best]};
    }

  private:
    bool choose_;
    std::unique_ptr<std::uint8_t[]> scratch_;
    std::size_t longest_;
};

// Bytes of one pixel as png stores it.
std::size_t pixel_bytes(const raster& image) {
    return static_cast<std::size_t>(image.channels) * (image.sixteen_bits ? 2 : 1);
}

// The image as png rows, pass by pass: `emit(type, bytes, n)` gets each filtered row in file order.
template <typename Emit>
void filter_image(const raster& image, bool interlace, Emit&& emit) {
    const std::size_t bpp = pixel_bytes(image);
    const std::size_t stride = std::size_t{image.width} * bpp;
    // Rows can be read in place unless pixels must be gathered (Adam7) or bytes swapped (16-bit
    // samples in little-endian memory; png stores them big-endian).
    const bool swap = image.sixteen_bits && std::endian::native == std::endian::little;
    const bool in_place = !interlace && !swap;
    row_filter filter(stride, !image.indexed());
    const std::unique_ptr<std::uint8_t[]> zeros(new std::uint8_t[stride]());
    std::unique_ptr<std::uint8_t[]> gathered[2];
    if (!in_place) {
        gathered[0].reset(new std::uint8_t[stride]);
        gathered[1].reset(new std::uint8_t[stride]);
    }
    const std::uint8_t* pixels = image.pixels().data();
    for (const adam7_pass& pass : passes(interlace)) {
        const std::uint32_t width = pass_side(image.width, pass.x0, pass.dx);
        const std::uint32_t height = pass_side(image.height, pass.y0, pass.dy);
        if (width == 0 || height == 0)
            continue;
        const std::size_t n = std::size_t{width} * bpp;
        const std::uint8_t* prior = zeros.get();
        for (std::uint32_t r = 0; r < height; ++r) {
            const std::uint8_t* source = pixels + std::size_t{pass.y0 + r * pass.dy} * stride;
            const std::uint8_t* row = source;
            if (!in_place) {
                std::uint8_t* into = gathered[r % 2].get();
                for (std::uint32_t k = 0; k < width; ++k) {
                    const std::uint8_t* pixel = source + std::size_t{pass.x0 + k * pass.dx} * bpp;
                    std::uint8_t* to = into + std::size_t{k} * bpp;
                    if (swap) {
                        for (std::size_t s = 0; s < bpp; s += 2) {
                            to[s] = pixel[s + 1];
                            to[s + 1] = pixel[s];
                        }
                    } else {
                        std::memcpy(to, pixel, bpp);
                    }
                }
                row = into;
            }
            const auto [type, bytes] = filter.apply(row, prior, n, bpp);
            emit(type, bytes, n);
            prior = row;
        }
    }
}

// filter_image's rows of a plain image whose rows are read in place, into `out` (type byte and
// bytes, row after row): a row's filter depends only on it and the row above, so a large image is
// filtered in bands on the processor's cores, each with a filter of its own.
void filter_in_bands(const raster& image, std::uint8_t* out) {
    const std::size_t bpp = pixel_bytes(image);
    const std::size_t n = std::size_t{image.width} * bpp;
    const std::uint8_t* pixels = image.pixels().data();
    const std::uint32_t height = image.height;
    const auto rows = [&](std::uint32_t first, std::uint32_t end) {
        row_filter filter(n, !image.indexed());
        const std::unique_ptr<std::uint8_t[]> zeros(first == 0 ? new std::uint8_t[n]() : nullptr);
        for (std::uint32_t r = first; r < end; ++r) {
            const std::uint8_t* row = pixels + std::size_t{r} * n;
            const std::uint8_t* prior = r == 0 ? zeros.get() : row - n;
            const auto [type, bytes] = filter.apply(row, prior, n, bpp);
            std::uint8_t* to = out + std::size_t{r} * (1 + n);
            to[0] = type;
            std::memcpy(to + 1, bytes, n);
        }
    };
    constexpr std::size_t kBytesPerThread = 512 * 1024;
    platform::run_in_bands(height, n * height, kBytesPerThread, 0, rows);
}

// Bytes of all the filtered rows, filter type bytes included.
std::size_t filtered_size(const raster& image, bool interlace) {
    const std::size_t bpp = pixel_bytes(image);
    std::size_t total = 0;
    for (const adam7_pass& pass : passes(interlace)) {
        const std::size_t width = pass_side(image.width, pass.x0, pass.dx);
        const std::size_t height = pass_side(image.height, pass.y0, pass.dy);
        if (width > 0)
            total += height * (1 + width * bpp);
    }
    return total;
}

void put_idat_chunks(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size) {
    for (std::size_t at = 0; at < size; at += kIdatLength)
        put_chunk(out, png_chunks::kIdat, data + at, std::min(kIdatLength, size - at));
}

// All the filtered rows in memory, then one libdeflate call.
bool deflate_in_one_call(const raster& image, bool interlace, std::size_t total,
                         std::vector<std::uint8_t>& out) {
    std::unique_ptr<std::uint8_t[]> filtered(new std::uint8_t[total]);
    const bool swap = image.sixteen_bits && std::endian::native == std::endian::little;
    if (!interlace && !swap) {
        filter_in_bands(image, filtered.get());
    } else {
        std::size_t at = 0;
        filter_image(image, interlace,
                     [&](filter_type type, const std::uint8_t* bytes, std::size_t n) {
                         filtered[at] = type;
                         std::memcpy(filtered.get() + at + 1, bytes, n);
                         at += 1 + n;
                     });
    }
    const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(kDeflateLevel), libdeflate_free_compressor);
    if (!compressor)
        return false;
    // Pages of the bound that the compressed bytes do not reach are never touched.
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), total);
    const std::unique_ptr<std::uint8_t[]> compressed(new std::uint8_t[bound]);
    const std::size_t size =
        libdeflate_zlib_compress(compressor.get(), filtered.get(), total, compressed.get(), bound);
    filtered.reset();
    if (size == 0)
        return false;
    // The file's size is known now: one allocation, not a vector doubling beside the compressed
    // bytes (chunk headers and CRCs, and the end chunk).
    out.reserve(out.size() + size + 12 * (size / kIdatLength + 2));
    put_idat_chunks(out, compressed.get(), size);
    return true;
}

// The filtered rows through zlib a band at a time, IDAT chunks written as the output fills.
bool deflate_streamed(const raster& image, bool interlace, std::vector<std::uint8_t>& out) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    const std::unique_ptr<z_stream, decltype(&deflateEnd)> ending(&stream, deflateEnd);
    std::vector<std::uint8_t> band;
    band.reserve(kBandBytes);
    std::vector<std::uint8_t> chunk(kIdatLength);
    stream.next_out = chunk.data();
    stream.avail_out = static_cast<uInt>(chunk.size());
    bool failed = false;
    const auto deflate_band = [&](int flush) {
        stream.next_in = band.data();
        stream.avail_in = static_cast<uInt>(band.size());
        for (;;) {
            const int result = deflate(&stream, flush);
            if (result == Z_STREAM_ERROR) {
                failed = true;
                return;
            }
            if (stream.avail_out == 0) {
                put_chunk(out, png_chunks::kIdat, chunk.data(), chunk.size());
                stream.next_out = chunk.data();
                stream.avail_out = static_cast<uInt>(chunk.size());
                continue;
            }
            if (flush == Z_FINISH ? result == Z_STREAM_END : stream.avail_in == 0)
                break;
        }
        band.clear();
    };
    filter_image(image, interlace, [&](filter_type type, const std::uint8_t* bytes, std::size_t n) {
        if (failed)
            return;
        band.push_back(type);
        band.insert(band.end(), bytes, bytes + n);
        if (band.size() >= kBandBytes)
            deflate_band(Z_NO_FLUSH);
    });
    if (!failed)
        deflate_band(Z_FINISH);
    if (failed)
        return false;
    if (stream.avail_out < chunk.size())
        put_chunk(out, png_chunks::kIdat, chunk.data(), chunk.size() - stream.avail_out);
    return true;
}

}  // namespace

std::vector<std::uint8_t> write_png(const raster& image, bool interlace,
                                    std::size_t one_call_limit) {
    if (!is_writable(image))
        return {};
    try {
        std::vector<std::uint8_t> out(png_chunks::kSignature.begin(), png_chunks::kSignature.end());
        std::vector<std::uint8_t> header;
        put_be32(header, image.width);
        put_be32(header, image.height);
        constexpr std::uint8_t kColourTypes[] = {0, 4, 2, 6};  // grey, grey+alpha, RGB, RGBA
        header.insert(
            header.end(),
            {static_cast<std::uint8_t>(image.sixteen_bits ? 16 : 8),
             static_cast<std::uint8_t>(image.indexed() ? 3 : kColourTypes[image.channels - 1]), 0,
             0, static_cast<std::uint8_t>(interlace ? 1 : 0)});
        put_chunk(out, png_chunks::kIhdr, header.data(), header.size());
        if (image.indexed()) {
            std::vector<std::uint8_t> colours;
            std::vector<std::uint8_t> alphas;
            for (std::size_t e = 0; e < image.palette.size(); e += 4) {
                colours.insert(colours.end(),
                               image.palette.begin() + static_cast<std::ptrdiff_t>(e),
                               image.palette.begin() + static_cast<std::ptrdiff_t>(e + 3));
                alphas.push_back(image.palette[e + 3]);
            }
            // The transparency chunk only as long as the last entry that is not opaque.
            while (!alphas.empty() && alphas.back() == 255)
                alphas.pop_back();
            put_chunk(out, png_chunks::kPlte, colours.data(), colours.size());
            if (!alphas.empty())
                put_chunk(out, png_chunks::kTrns, alphas.data(), alphas.size());
        }
        const std::size_t total = filtered_size(image, interlace);
        const bool written = total <= one_call_limit
                                 ? deflate_in_one_call(image, interlace, total, out)
                                 : deflate_streamed(image, interlace, out);
        if (!written)
            return {};
        put_chunk(out, png_chunks::kIend, nullptr, 0);
        return out;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace velmira
