// The common png variants without libpng. Decoding is one libdeflate call into a buffer of
// exactly height * (1 + row bytes) and one pass that undoes the row filters. For plain (not
// interlaced) images that pass writes each row forward over the filter bytes, so the inflated
// buffer becomes the image and the peak is one image plus the compressed data; palette images of
// 1, 2 or 4 bits are then spread to one index a byte in a second buffer. Adam7 images are
// unfiltered pass by pass in place and then spread into a second buffer. read_png_own_into
// unfilters plain 8-bit images instead into the memory where the caller keeps the picture.
//
// Files are taken only where libpng (so DevIL) reads the same pixels or fails; where it might
// fail and we would not (an unknown critical chunk, a chunk type that is not four letters, a
// chunk past libpng's size limits, a second IHDR, image data split by another chunk), the file is
// declined and DevIL decides as before.
#include "tools/image_codecs/png_reader.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tools/image_check/image_check.h"
#include "tools/image_check/png_chunks.h"

namespace velmira {

namespace {

using namespace png_chunks;
constexpr std::size_t kSignatureBytes = kSignature.size();

// libpng refuses any chunk longer than this (its default PNG_USER_CHUNK_MALLOC_MAX), image data
// chunks only when they are also longer than the image data could need (see idat_limit).
constexpr std::uint64_t kLibpngChunkLimit = 8000000;
constexpr std::uint64_t kLargestChunk = 0x7FFFFFFF;

// Deflate turns one bit into at most 258 bytes: ~1032 bytes out per byte in. A stream that
// claims more is damaged, and is declined before the image buffer is allocated.
constexpr std::uint64_t kMostInflatedPerByte = 1040;

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

bool is_letter(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

struct png_header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t channels = 0;  // 1 for palette images: one index a pixel
    std::uint8_t depth = 8;     // bits a sample in the file: 1, 2, 4 or 8 for palette images
    bool palette = false;
    bool interlaced = false;
};

// Bytes of one row of `width` pixels in the file, without its filter byte.
std::uint64_t packed_row_bytes(const png_header& h, std::uint64_t width) {
    return (width * h.channels * h.depth + 7) / 8;
}

// The chunks up to the end of the first run of image data chunks, as libpng reads them.
struct png_chunks {
    png_header header;
    std::span<const std::uint8_t> palette;            // the PLTE payload; empty without one
    std::vector<std::span<const std::uint8_t>> data;  // the IDAT payloads, in order
};

std::optional<png_header> read_header(const std::uint8_t* body) {
    png_header header;
    header.width = be32(body);
    header.height = be32(body + 4);
    const std::uint8_t depth = body[8];
    const std::uint8_t colour_type = body[9];
    if (body[10] != 0 || body[11] != 0 || body[12] > 1)
        return std::nullopt;
    if (colour_type == 3) {
        if (depth != 1 && depth != 2 && depth != 4 && depth != 8)
            return std::nullopt;
    } else if (depth != 8) {
        return std::nullopt;
    }
    header.depth = depth;
    switch (colour_type) {
        case 3:
            header.channels = 1;
            header.palette = true;
            break;
        case 0:
            header.channels = 1;
            break;
        case 4:
            header.channels = 2;
            break;
        case 2:
            header.channels = 3;
            break;
        case 6:
            header.channels = 4;
            break;
        default:
            return std::nullopt;
    }
    header.interlaced = body[12] == 1;
    if (header.width == 0 || header.height == 0 || header.width > kMaxImageSide ||
        header.height > kMaxImageSide ||
        std::uint64_t{header.width} * header.height > kMaxImagePixels)
        return std::nullopt;
    return header;
}

// libpng's bound on one image data chunk (png_check_chunk_length): the raw image data plus the
// deflate overhead for it, or the general chunk limit when that is larger.
std::uint64_t idat_limit(const png_header& header) {
    const std::uint64_t row =
        std::uint64_t{header.width} * header.channels + 1 + (header.interlaced ? 6 : 0);
    std::uint64_t limit = header.height * row;
    const std::uint64_t factor = row > 32566 ? 32566 : row;
    limit += 6 + 5 * (limit / factor + 1);
    limit = std::min(limit, kLargestChunk);
    return std::max(limit, kLibpngChunkLimit);
}

std::optional<png_chunks> walk_chunks(std::span<const std::uint8_t> file) {
    if (file.size() < kSignatureBytes + 12 + 13 ||
        std::memcmp(file.data(), kSignature.data(), kSignatureBytes) != 0)
        return std::nullopt;
    png_chunks chunks;
    std::size_t at = kSignatureBytes;
    bool seen_header = false;
    for (;;) {
        if (file.size() - at < 12)
            return std::nullopt;
        const std::uint64_t length = be32(file.data() + at);
        const std::uint8_t* type_bytes = file.data() + at + 4;
        const std::uint32_t type = be32(type_bytes);
        if (type != kIdat && !chunks.data.empty())
            return chunks;  // libpng reads no further than the end of the image data
        if (length > file.size() - at - 12)
            return std::nullopt;
        const std::uint8_t* body = type_bytes + 4;
        if (!is_letter(type_bytes[0]) || !is_letter(type_bytes[1]) || !is_letter(type_bytes[2]) ||
            !is_letter(type_bytes[3]))
            return std::nullopt;
        if (type == kIdat) {
            if (!seen_header || length > idat_limit(chunks.header) ||
                (chunks.header.palette && chunks.palette.empty()))
                return std::nullopt;  // libpng: "Missing PLTE before IDAT"
            chunks.data.emplace_back(body, static_cast<std::size_t>(length));
        } else if (type == kPlte && seen_header) {
            // libpng refuses a second palette, and for palette images one of no entries or a
            // length that is not whole entries; it cuts one longer than the bit depth allows,
            // which is left to it.
            const std::uint64_t most = chunks.header.palette ? 3u << chunks.header.depth : 768;
            if (!chunks.palette.empty() || length == 0 || length % 3 != 0 || length > most)
                return std::nullopt;
            chunks.palette = {body, static_cast<std::size_t>(length)};
        } else if (length > kLibpngChunkLimit) {
            return std::nullopt;
        } else if (type == kIhdr) {
            if (seen_header || length != 13)
                return std::nullopt;
            const auto header = read_header(body);
            if (!header)
                return std::nullopt;
            chunks.header = *header;
            seen_header = true;
        } else if (!seen_header || type == kTrns || type == kIend) {
            return std::nullopt;
        } else if ((type_bytes[0] & 0x20) == 0 && type != kPlte) {
            return std::nullopt;  // a critical chunk libpng does not know
        }
        at += 12 + static_cast<std::size_t>(length);
    }
}

// --- Undoing the row filters ---
//
// `out` may lie before `raw` in the same buffer (never after it): every byte of `raw` is read
// before the byte of `out` over it is written. `prev` is the row above, already unfiltered, or
// zeros for the first row.

// The predictor closest to a + b - c, ties to a, then b. Branch-free: which one wins changes
// from byte to byte in photographs, and a mispredicted branch costs more than the selects.
std::uint8_t paeth(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int b_or_c = pb <= pc ? b : c;
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : b_or_c);
}

// Pixels of 3 and 4 bytes are handled whole, as the low bytes of a 32-bit word: the filters'
// sums are per byte and wrap, so four lanes can share a word as long as no carry crosses a lane.
// Three bytes are put together in registers: a 3-byte memcpy goes through the stack and stalls.
template <std::size_t N>
std::uint32_t load_pixel(const std::uint8_t* p) {
    if constexpr (N == 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, p, 4);
        return word;
    } else {
        return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
    }
}
template <std::size_t N>
void store_pixel(std::uint8_t* p, std::uint32_t word) {
    if constexpr (N == 4) {
        std::memcpy(p, &word, 4);
    } else {
        p[0] = static_cast<std::uint8_t>(word);
        p[1] = static_cast<std::uint8_t>(word >> 8);
        p[2] = static_cast<std::uint8_t>(word >> 16);
    }
}
std::uint32_t add_lanes(std::uint32_t x, std::uint32_t y) {
    return ((x & 0x7F7F7F7Fu) + (y & 0x7F7F7F7Fu)) ^ ((x ^ y) & 0x80808080u);
}
std::uint32_t average_lanes(std::uint32_t x, std::uint32_t y) {  // (x + y) >> 1 in each lane
    return (x & y) + (((x ^ y) & 0xFEFEFEFEu) >> 1);
}

void unfilter_up(const std::uint8_t* raw, const std::uint8_t* prev, std::uint8_t* out,
                 std::size_t bytes) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Each block is loaded before it is stored, so `out` just before `raw` stays correct.
    for (; i + 16 <= bytes; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi8(x, b));
    }
#endif
    for (; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(raw[i] + prev[i]);
}

#if defined(__SSE2__)
// Paeth one pixel at a time, its channels in 16-bit lanes (as libpng's SSE2 filters). Each pixel
// waits for the one to its left (a), so the work that does not need it is done first: with
// b above and c above left, pa = |b - c| and the sums x + b and x + c; pb = |a - c| and
// pc = |a + b - 2c| are each one difference from a in either order and their maximum. a wins
// unless pa > min(pb, pc); then c if pb > pc, else b.
template <std::size_t N>
void unfilter_paeth_pixels(const std::uint8_t* raw, const std::uint8_t* prev, std::uint8_t* out,
                           std::size_t bytes) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low_bytes = _mm_set1_epi16(0xFF);
    const auto select = [](__m128i mask, __m128i yes, __m128i no) {
        return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
    };
    __m128i a = zero;  // left
    __m128i c = zero;  // above left
    for (std::size_t i = 0; i < bytes; i += N) {
        const __m128i b =
            _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(load_pixel<N>(prev + i))), zero);
        const __m128i x =
            _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(load_pixel<N>(raw + i))), zero);
        const __m128i pa = _mm_max_epi16(_mm_sub_epi16(b, c), _mm_sub_epi16(c, b));
        const __m128i k = _mm_sub_epi16(_mm_add_epi16(c, c), b);  // a - k = a + b - 2c
        const __m128i x_b = _mm_and_si128(_mm_add_epi16(x, b), low_bytes);
        const __m128i x_c = _mm_and_si128(_mm_add_epi16(x, c), low_bytes);
        const __m128i pb = _mm_max_epi16(_mm_sub_epi16(a, c), _mm_sub_epi16(c, a));
        const __m128i pc = _mm_max_epi16(_mm_sub_epi16(a, k), _mm_sub_epi16(k, a));
        const __m128i not_a = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
        const __m128i b_or_c = select(_mm_cmpgt_epi16(pb, pc), x_c, x_b);
        // The sums wrap at 256 in their 16-bit lanes; the next pixel's left neighbour is ready
        // without packing and unpacking bytes.
        a = select(not_a, b_or_c, _mm_and_si128(_mm_add_epi16(x, a), low_bytes));
        store_pixel<N>(out + i,
                       static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(a, a))));
        c = b;
    }
}
#endif

// N bytes a pixel. The left neighbour and the one above it stay in locals, so the loops of Sub,
// Average and Paeth do not wait on the store before.
template <std::size_t N>
bool unfilter_row(std::uint8_t filter, const std::uint8_t* raw, const std::uint8_t* prev,
                  std::uint8_t* out, std::size_t bytes) {
    constexpr bool kWhole = N >= 3;  // whole pixels in words
    switch (filter) {
        case 0:
            std::memmove(out, raw, bytes);
            return true;
        case 2:
            unfilter_up(raw, prev, out, bytes);
            return true;
        case 1:
            if constexpr (kWhole) {
                std::uint32_t a = 0;
                for (std::size_t i = 0; i < bytes; i += N) {
                    a = add_lanes(load_pixel<N>(raw + i), a);
                    store_pixel<N>(out + i, a);
                }
            } else {
                std::array<std::uint8_t, N> a{};
                for (std::size_t i = 0; i < bytes; i += N) {
                    for (std::size_t k = 0; k < N; ++k) {
                        a[k] = static_cast<std::uint8_t>(raw[i + k] + a[k]);
                        out[i + k] = a[k];
                    }
                }
            }
            return true;
        case 3:
            if constexpr (kWhole) {
                std::uint32_t a = 0;
                for (std::size_t i = 0; i < bytes; i += N) {
                    a = add_lanes(load_pixel<N>(raw + i),
                                  average_lanes(a, load_pixel<N>(prev + i)));
                    store_pixel<N>(out + i, a);
                }
            } else {
                std::array<std::uint8_t, N> a{};
                for (std::size_t i = 0; i < bytes; i += N) {
                    for (std::size_t k = 0; k < N; ++k) {
                        a[k] = static_cast<std::uint8_t>(raw[i + k] + ((a[k] + prev[i + k]) >> 1));
                        out[i + k] = a[k];
                    }
                }
            }
            return true;
        case 4:
#if defined(__SSE2__)
            if constexpr (kWhole) {
                unfilter_paeth_pixels<N>(raw, prev, out, bytes);
                return true;
            }
#endif
            {
                std::array<std::uint8_t, N> a{};  // left
                std::array<std::uint8_t, N> c{};  // above left
                for (std::size_t i = 0; i < bytes; i += N) {
                    for (std::size_t k = 0; k < N; ++k) {
                        const std::uint8_t b = prev[i + k];
                        a[k] = static_cast<std::uint8_t>(raw[i + k] + paeth(a[k], b, c[k]));
                        c[k] = b;
                        out[i + k] = a[k];
                    }
                }
            }
            return true;
        default:
            return false;
    }
}

using row_unfilter = bool (*)(std::uint8_t, const std::uint8_t*, const std::uint8_t*, std::uint8_t*,
                              std::size_t);

row_unfilter unfilter_for(std::uint8_t channels) {
    static constexpr row_unfilter kByChannels[] = {unfilter_row<1>, unfilter_row<2>,
                                                   unfilter_row<3>, unfilter_row<4>};
    return kByChannels[channels - 1];
}

// The highest filter type.
constexpr std::uint8_t kPaeth = 4;

// The row above the first one.
constexpr std::size_t kWidestRow = std::size_t{kMaxImageSide} * 4;
const std::uint8_t kZeroRow[kWidestRow] = {};

// Unfilters `rows` rows of `row_bytes` bytes, each after its filter byte, starting at `data`.
// The rows end up at `out`, without filter bytes: `out` == `data` packs them forward in the same
// buffer.
bool unfilter_rows(std::uint8_t* data, std::uint8_t* out, std::size_t rows, std::size_t row_bytes,
                   std::uint8_t channels) {
    const row_unfilter unfilter = unfilter_for(channels);
    const std::uint8_t* prev = kZeroRow;
    for (std::size_t y = 0; y < rows; ++y) {
        const std::uint8_t* raw = data + y * (row_bytes + 1);
        std::uint8_t* row = out + y * row_bytes;
        if (!unfilter(raw[0], raw + 1, prev, row, row_bytes))
            return false;
        prev = row;
    }
    return true;
}

// --- Adam7 ---

std::uint64_t interlaced_bytes(const png_header& h) {
    std::uint64_t total = 0;
    for (const auto& p : kAdam7) {
        const std::uint64_t w = pass_side(h.width, p.x0, p.dx);
        const std::uint64_t rows = pass_side(h.height, p.y0, p.dy);
        if (w != 0 && rows != 0)
            total += rows * (1 + packed_row_bytes(h, w));
    }
    return total;
}

// Index `x` of a row of `depth`-bit indices (1, 2 or 4), packed from the high bits down.
std::uint8_t packed_index(const std::uint8_t* row, std::size_t x, unsigned depth) {
    const std::size_t bit = x * depth;
    const unsigned shift = 8 - depth - static_cast<unsigned>(bit % 8);
    return static_cast<std::uint8_t>((row[bit / 8] >> shift) & ((1u << depth) - 1));
}

// `w` packed indices of `depth` bits to `to`, `step` bytes apart.
void spread_indices(const std::uint8_t* from, std::uint8_t* to, std::size_t w, std::size_t step,
                    unsigned depth) {
    for (std::size_t x = 0; x < w; ++x)
        to[x * step] = packed_index(from, x, depth);
}

bool deinterlace(std::vector<std::uint8_t>& inflated, const png_header& h,
                 std::vector<std::uint8_t>& pixels) {
    const std::size_t n = h.channels;
    pixels.resize(std::size_t{h.width} * h.height * n);
    std::uint8_t* data = inflated.data();
    for (const auto& p : kAdam7) {
        const std::size_t w = pass_side(h.width, p.x0, p.dx);
        const std::size_t rows = pass_side(h.height, p.y0, p.dy);
        if (w == 0 || rows == 0)
            continue;
        const auto row_bytes = static_cast<std::size_t>(packed_row_bytes(h, w));
        if (!unfilter_rows(data, data, rows, row_bytes, h.channels))
            return false;
        for (std::size_t r = 0; r < rows; ++r) {
            const std::uint8_t* from = data + r * row_bytes;
            std::uint8_t* to = pixels.data() + ((p.y0 + r * p.dy) * h.width + p.x0) * n;
            if (h.depth < 8) {
                spread_indices(from, to, w, p.dx, h.depth);
                continue;
            }
            for (std::size_t x = 0; x < w; ++x)
                std::memcpy(to + x * p.dx * n, from + x * n, n);
        }
        data += rows * (row_bytes + 1);
    }
    return true;
}

// The rows of packed indices (`row_bytes` apart) as one index a byte.
std::vector<std::uint8_t> unpacked_indices(const std::uint8_t* rows, const png_header& h,
                                           std::size_t row_bytes) {
    std::vector<std::uint8_t> indices(std::size_t{h.width} * h.height);
    for (std::size_t y = 0; y < h.height; ++y)
        spread_indices(rows + y * row_bytes, indices.data() + y * h.width, h.width, 1, h.depth);
    return indices;
}

// libpng hands indices past the palette on as they are, and DevIL then reads colours from
// beyond its palette; such files are declined so that they keep taking that path.
bool indices_within(const std::vector<std::uint8_t>& indices, std::size_t entries) {
    std::uint8_t highest = 0;
    for (const std::uint8_t index : indices)
        highest = std::max(highest, index);
    return highest < entries;
}

// --- Inflating ---

struct decompressor_free {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One decompressor a thread, kept for the thread's life (images load on worker threads).
libdeflate_decompressor* thread_decompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, decompressor_free> decompressor(
        libdeflate_alloc_decompressor());
    return decompressor.get();
}

// Inflates the zlib stream into exactly `size` bytes at `out`; false for anything else.
bool inflate_exactly(std::span<const std::uint8_t> stream, std::uint8_t* out, std::size_t size) {
    libdeflate_decompressor* decompressor = thread_decompressor();
    if (decompressor == nullptr)
        return false;
    std::size_t produced = 0;
    const libdeflate_result result = libdeflate_zlib_decompress(
        decompressor, stream.data(), stream.size(), out, size, &produced);
    return result == LIBDEFLATE_SUCCESS && produced == size;
}

bool inflate_exactly(std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& out,
                     std::uint64_t size) {
    out.resize(static_cast<std::size_t>(size));
    return inflate_exactly(stream, out.data(), out.size());
}

// zlib (so libpng) refuses a distance past the window the stream's header declares; libdeflate
// always keeps 32 KiB. A smaller window is taken only when the whole output fits in it, so no
// distance can reach past it.
bool window_holds_every_distance(std::uint8_t method_and_window, std::uint64_t inflated_size) {
    const unsigned window_log = (method_and_window >> 4) + 8u;
    return window_log >= 15 || inflated_size <= (std::uint64_t{1} << window_log);
}

// A file our reader takes, up to its image data: the chunks and the one zlib stream of the image
// data (several chunks' payloads are joined first; one is inflated where it lies).
struct png_stream {
    png_chunks chunks;
    std::uint64_t row_bytes = 0;
    std::uint64_t inflated_size = 0;
    std::vector<std::uint8_t> joined;

    std::span<const std::uint8_t> stream() const {
        return joined.empty() ? chunks.data.front() : std::span<const std::uint8_t>(joined);
    }
};

std::optional<png_stream> open_stream(std::span<const std::uint8_t> file) {
    auto chunks = walk_chunks(file);
    if (!chunks || chunks->data.empty())
        return std::nullopt;
    png_stream s;
    s.chunks = std::move(*chunks);
    const png_header& h = s.chunks.header;
    s.row_bytes = packed_row_bytes(h, h.width);
    s.inflated_size =
        h.interlaced ? interlaced_bytes(h) : std::uint64_t{h.height} * (1 + s.row_bytes);

    std::uint64_t compressed_size = 0;
    for (const auto& part : s.chunks.data)
        compressed_size += part.size();
    if (compressed_size == 0 || s.inflated_size > compressed_size * kMostInflatedPerByte)
        return std::nullopt;
    if (s.chunks.data.size() > 1) {
        s.joined.reserve(static_cast<std::size_t>(compressed_size));
        for (const auto& part : s.chunks.data)
            s.joined.insert(s.joined.end(), part.begin(), part.end());
    }
    if (!window_holds_every_distance(s.stream()[0], s.inflated_size))
        return std::nullopt;
    return s;
}

}  // namespace

std::optional<decoded_image> read_png_own(std::span<const std::uint8_t> file) {
    auto opened = open_stream(file);
    if (!opened)
        return std::nullopt;
    const png_header& h = opened->chunks.header;
    const std::uint64_t row_bytes = opened->row_bytes;
    const std::uint64_t inflated_size = opened->inflated_size;
    const std::span<const std::uint8_t> stream = opened->stream();
    std::vector<std::uint8_t>& joined = opened->joined;

    decoded_image image;
    image.width = h.width;
    image.height = h.height;
    image.channels = h.channels;
    image.bits = 8;
    if (!h.interlaced) {
        if (!inflate_exactly(stream, image.pixels, inflated_size))
            return std::nullopt;
        std::vector<std::uint8_t>().swap(joined);
        if (!unfilter_rows(image.pixels.data(), image.pixels.data(), h.height,
                           static_cast<std::size_t>(row_bytes), h.channels))
            return std::nullopt;
        if (h.depth < 8)
            image.pixels =
                unpacked_indices(image.pixels.data(), h, static_cast<std::size_t>(row_bytes));
        else
            image.pixels.resize(image.expected_bytes());
    } else {
        std::vector<std::uint8_t> inflated;
        if (!inflate_exactly(stream, inflated, inflated_size))
            return std::nullopt;
        std::vector<std::uint8_t>().swap(joined);
        if (!deinterlace(inflated, h, image.pixels))
            return std::nullopt;
    }
    if (h.palette) {
        const std::span<const std::uint8_t> palette = opened->chunks.palette;
        if (!indices_within(image.pixels, palette.size() / 3))
            return std::nullopt;
        image.palette.assign(palette.begin(), palette.end());
    }
    return image;
}

png_into read_png_own_into(std::span<const std::uint8_t> file, const std::function<void()>& let_go,
                           const png_room& room) {
    auto opened = open_stream(file);
    if (!opened)
        return png_into::not_taken;
    const png_header h = opened->chunks.header;
    if (h.interlaced || h.palette || h.depth != 8)
        return png_into::not_taken;
    // Inflated into memory of its own, left unset until then; the rows' filters are checked
    // before the file is let go, so that nothing can fail after it.
    const auto size = static_cast<std::size_t>(opened->inflated_size);
    const auto row_bytes = static_cast<std::size_t>(opened->row_bytes);
    const std::unique_ptr<std::uint8_t[]> inflated(new std::uint8_t[size]);
    if (!inflate_exactly(opened->stream(), inflated.get(), size))
        return png_into::not_taken;
    for (std::size_t y = 0; y < h.height; ++y) {
        if (inflated[y * (row_bytes + 1)] > kPaeth)
            return png_into::not_taken;
    }
    opened.reset();
    if (let_go)
        let_go();
    std::uint8_t* pixels = room(h.width, h.height, h.channels);
    if (pixels == nullptr)
        return png_into::no_room;
    unfilter_rows(inflated.get(), pixels, h.height, row_bytes, h.channels);
    return png_into::decoded;
}

}  // namespace velmira
