// Mipmap generation: area filter in linear light with alpha-weighted colour.
#include "producers/mipmap_chain.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/spread_threads.h"

namespace velmira {

namespace {

// A level in linear light: straight (not premultiplied) R G B and alpha in [0, 1]. Left
// uninitialised when made: every pixel is written before it is read.
struct linear_level {
    int width = 0;
    int height = 0;
    std::unique_ptr<float[]> pixels;
};

float srgb_to_linear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float linear_to_srgb(float c) {
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

const std::array<float, 256>& alpha_table() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[i] = static_cast<float>(i) / 255.0f;
        return t;
    }();
    return table;
}

const std::array<float, 256>& srgb_table() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[i] = srgb_to_linear(static_cast<float>(i) / 255.0f);
        return t;
    }();
    return table;
}

std::uint8_t to_byte(float unit) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(unit, 0.0f, 1.0f) * 255.0f));
}

// Runs `rows(first, end)` over [0, height) split between at most `most` threads (0: one per
// core) when the level is large enough to pay for them. Rows are independent, so the split
// changes no result.
template <class Rows>
void for_row_bands(unsigned most, int height, std::size_t pixels, Rows rows) {
    constexpr std::size_t kPixelsPerThread = 128 * 1024;
    platform::run_in_bands(static_cast<std::uint32_t>(height), pixels, kPixelsPerThread, most,
                           [&](std::uint32_t first, std::uint32_t end) {
                               rows(static_cast<int>(first), static_cast<int>(end));
                           });
}

// to_byte(linear_to_srgb(c)) without a power per channel, with the same result for every float:
// the bytes' lower bounds found once by bisection over the float bit patterns (which order
// non-negative floats), and per block of 2^16 patterns the byte its first float gives.
class srgb_encoder {
  public:
    srgb_encoder() {
        threshold_[0] = 0;
        for (int k = 1; k < 256; ++k) {
            std::uint32_t low = threshold_[k - 1];  // gives less than k (or is the first)
            std::uint32_t high = kOne;              // gives k or more
            while (high - low > 1) {
                const std::uint32_t middle = low + (high - low) / 2;
                (exact(middle) >= k ? high : low) = middle;
            }
            threshold_[k] = exact(low) >= k ? low : high;
        }
        // Past the last byte: no pattern reaches it.
        threshold_[256] = 0xFFFFFFFFu;
        int byte = 0;
        for (std::uint32_t block = 0; block < kBlocks; ++block) {
            while (byte < 255 && (block << kShift) >= threshold_[byte + 1])
                ++byte;
            start_[block] = static_cast<std::uint8_t>(byte);
        }
        // The most steps a value can need: the bytes whose lower bounds fall inside one block.
        for (std::uint32_t block = 0; block + 1 < kBlocks; ++block)
            steps_ = std::max(steps_, start_[block + 1] - start_[block]);
    }

    // True when one step serves every value (see encode): then encode<true> gives the same.
    bool one_step() const { return steps_ <= 1; }

    // The byte of `c`, widened. The patterns up to 1.0f are the floats of [+0, 1]; negative
    // values, larger ones and NaN take the formula.
    template <bool OneStep>
    std::uint32_t encode(float c) const {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(c);
        if (bits > kOne) [[unlikely]]
            return to_byte(linear_to_srgb(c));
        // A fixed number of steps without branches: which way a step goes depends on the pixel,
        // and a mispredicted branch costs more than the comparisons. A step more than a value
        // needs changes nothing, and a block of 2^16 patterns holds at most one byte's lower
        // bound, so the first step is all any value needs and the loop does not run.
        std::uint32_t byte = start_[bits >> kShift];
        byte += bits >= threshold_[byte + 1] ? 1 : 0;
        if constexpr (!OneStep)
            for (int step = 1; step < steps_; ++step)
                byte += bits >= threshold_[byte + 1] ? 1 : 0;
        return byte;
    }

  private:
    static constexpr std::uint32_t kOne = 0x3F800000;  // 1.0f
    static constexpr int kShift = 16;
    static constexpr std::uint32_t kBlocks = (kOne >> kShift) + 1;

    static int exact(std::uint32_t bits) {
        return to_byte(linear_to_srgb(std::bit_cast<float>(bits)));
    }

    std::array<std::uint32_t, 257> threshold_{};
    std::array<std::uint8_t, kBlocks> start_{};
    int steps_ = 0;
};

const srgb_encoder& srgb_bytes() {
    static const srgb_encoder encoder;
    return encoder;
}

// Alpha to its byte: lround of a non-negative float, as to_byte gives it.
std::uint8_t alpha_byte(float unit) {
    const float scaled = std::clamp(unit, 0.0f, 1.0f) * 255.0f;
    return static_cast<std::uint8_t>(static_cast<int>(static_cast<double>(scaled) + 0.5));
}

template <bool OneStep>
void row_to_bytes_with(const srgb_encoder& encode, const float* from, std::size_t pixels,
                       std::uint8_t* to) {
    // Each pixel's four bytes are made in one word and stored at once: a byte store may alias
    // anything, and would make the compiler read the tables' addresses again per channel (and
    // bytes put together in a small array on the stack cost more than the shifts).
    for (std::size_t i = 0; i < 4 * pixels; i += 4) {
        const std::uint32_t word = encode.encode<OneStep>(from[i]) |
                                   encode.encode<OneStep>(from[i + 1]) << 8 |
                                   encode.encode<OneStep>(from[i + 2]) << 16 |
                                   static_cast<std::uint32_t>(alpha_byte(from[i + 3])) << 24;
        const std::uint8_t pixel[4] = {
            static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
            static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
        std::memcpy(to + i, pixel, 4);
    }
}

// `pixels` linear-light pixels as sRGB bytes.
void row_to_bytes(const float* from, std::size_t pixels, std::uint8_t* to) {
    const srgb_encoder& encode = srgb_bytes();
    if (encode.one_step())
        row_to_bytes_with<true>(encode, from, pixels, to);
    else
        row_to_bytes_with<false>(encode, from, pixels, to);
}

rgba_image to_bytes(const linear_level& level, unsigned threads) {
    const std::size_t size = static_cast<std::size_t>(level.width) * level.height * 4;
    rgba_image image{level.width, level.height, std::vector<std::uint8_t>(size)};
    const float* const from = level.pixels.get();
    std::uint8_t* const to = image.pixels.data();
    for_row_bands(threads, level.height, size / 4, [from, to, &level](int first, int end) {
        const std::size_t row = static_cast<std::size_t>(level.width) * 4;
        row_to_bytes(from + first * row, static_cast<std::size_t>(end - first) * level.width,
                     to + first * row);
    });
    return image;
}

// One source pixel's share of a destination pixel along one axis.
struct tap {
    int index;
    float weight;
};

// For each destination index, the source indices its interval covers and their weights (sum 1).
std::vector<std::vector<tap>> axis_taps(int source_size, int target_size) {
    std::vector<std::vector<tap>> taps(static_cast<std::size_t>(target_size));
    const double scale = static_cast<double>(source_size) / target_size;
    for (int d = 0; d < target_size; ++d) {
        const double begin = d * scale;
        const double end = (d + 1) * scale;
        for (int s = static_cast<int>(begin); s < source_size && s < end; ++s) {
            const double covered = std::min<double>(end, s + 1) - std::max<double>(begin, s);
            if (covered > 1e-9)
                taps[d].push_back({s, static_cast<float>(covered / scale)});
        }
    }
    return taps;
}

// The top level read in linear light on the fly, so that it is never copied whole into floats.
struct byte_source {
    const rgba_image& image;
    const std::array<float, 256>& table = srgb_table();
    const std::array<float, 256>& alpha = alpha_table();
    int width() const { return image.width; }
    int height() const { return image.height; }
    void fetch(std::size_t pixel, float out[4]) const {
        const std::uint8_t* p = &image.pixels[pixel * 4];
        out[0] = table[p[0]];
        out[1] = table[p[1]];
        out[2] = table[p[2]];
        out[3] = alpha[p[3]];
    }
};

struct float_source {
    const linear_level& level;
    int width() const { return level.width; }
    int height() const { return level.height; }
    void fetch(std::size_t pixel, float out[4]) const {
        const float* p = &level.pixels[pixel * 4];
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
        out[3] = p[3];
    }
};

// Two rows of a level that is not held whole: rows 2y and 2y + 1 of it, whatever y is asked for.
struct row_pair_source {
    int row_width;
    const float* rows[2];
    int width() const { return row_width; }
};

// Adds one source pixel with weight `w` to a destination pixel's sums.
struct pixel_sums {
    float weighted[3] = {0, 0, 0};
    float plain[3] = {0, 0, 0};
    float alpha = 0;

    void add(const float p[4], float w) {
        const float wa = w * p[3];
        for (int c = 0; c < 3; ++c) {
            weighted[c] += wa * p[c];
            plain[c] += w * p[c];
        }
        alpha += wa;
    }
    // Colour weighted by alpha; the plain colour average is kept for areas with no alpha at
    // all, so a fully transparent area keeps its colour instead of turning black.
    void store(float* out) const {
        for (int c = 0; c < 3; ++c)
            out[c] = alpha > 1e-6f ? weighted[c] / alpha : plain[c];
        out[3] = alpha;
    }
};

typedef float float4 __attribute__((vector_size(16)));

// Source rows 2y and 2y + 1 in linear light, channel by channel (R, G, B, alpha), so that four
// destination pixels can be summed side by side.
template <class Source>
void load_row_pair(const Source& source, int y, std::vector<float> (&rows)[2][4]) {
    const std::size_t width = static_cast<std::size_t>(source.width());
    float p[4];
    for (int dy = 0; dy < 2; ++dy) {
        const std::size_t first = (2 * static_cast<std::size_t>(y) + dy) * width;
        for (std::size_t x = 0; x < width; ++x) {
            source.fetch(first + x, p);
            for (int c = 0; c < 4; ++c)
                rows[dy][c][x] = p[c];
        }
    }
}

void load_row_pair(const row_pair_source& source, int, std::vector<float> (&rows)[2][4]) {
    const std::size_t width = static_cast<std::size_t>(source.width());
    for (int dy = 0; dy < 2; ++dy) {
        const float* p = source.rows[dy];
        for (std::size_t x = 0; x < width; ++x, p += 4)
            for (int c = 0; c < 4; ++c)
                rows[dy][c][x] = p[c];
    }
}

// Destination pixels [x, x + 4) of a level with even sides: pixel_sums over the 2 x 2 squares,
// four at a time with the same operations in the same order, so the results are the same.
void halve_four(const std::vector<float> (&rows)[2][4], int x, float* out) {
    float4 weighted[3] = {};
    float4 plain[3] = {};
    float4 alpha = {};
    for (int dy = 0; dy < 2; ++dy) {
        // The eight source pixels of each channel, split into the left (even) and the right
        // (odd) columns of the four squares.
        float4 columns[2][4];
        for (int c = 0; c < 4; ++c) {
            float4 low;
            float4 high;
            std::memcpy(&low, rows[dy][c].data() + 2 * x, sizeof low);
            std::memcpy(&high, rows[dy][c].data() + 2 * x + 4, sizeof high);
            columns[0][c] = __builtin_shufflevector(low, high, 0, 2, 4, 6);
            columns[1][c] = __builtin_shufflevector(low, high, 1, 3, 5, 7);
        }
        for (int dx = 0; dx < 2; ++dx) {
            const float4* p = columns[dx];
            const float4 wa = 0.25f * p[3];
            for (int c = 0; c < 3; ++c) {
                weighted[c] += wa * p[c];
                plain[c] += 0.25f * p[c];
            }
            alpha += wa;
        }
    }
    const auto some_alpha = alpha > 1e-6f;
    float4 result[4];
    for (int c = 0; c < 3; ++c)
        result[c] = some_alpha ? weighted[c] / alpha : plain[c];
    result[3] = alpha;
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 4; ++c)
            out[4 * i + c] = result[c][i];
}

#if defined(__x86_64__)
bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2") != 0;
    return yes;
}

// halve_four for eight destination pixels [x, x + 8) in AVX2 registers: the same operations in
// the same order, so the same results.
__attribute__((target("avx2"))) inline void halve_eight(const std::vector<float> (&rows)[2][4],
                                                        int x, float* out) {
    __m256 weighted[3] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    __m256 plain[3] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    __m256 alpha = _mm256_setzero_ps();
    const __m256 quarter = _mm256_set1_ps(0.25f);
    for (int dy = 0; dy < 2; ++dy) {
        // Each channel's sixteen source values split into the even and the odd columns.
        __m256 columns[2][4];
        for (int c = 0; c < 4; ++c) {
            const float* from = rows[dy][c].data() + 2 * static_cast<std::size_t>(x);
            const __m256 low = _mm256_loadu_ps(from);
            const __m256 high = _mm256_loadu_ps(from + 8);
            columns[0][c] = _mm256_castpd_ps(_mm256_permute4x64_pd(
                _mm256_castps_pd(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0))),
                _MM_SHUFFLE(3, 1, 2, 0)));
            columns[1][c] = _mm256_castpd_ps(_mm256_permute4x64_pd(
                _mm256_castps_pd(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1))),
                _MM_SHUFFLE(3, 1, 2, 0)));
        }
        for (int dx = 0; dx < 2; ++dx) {
            const __m256* p = columns[dx];
            const __m256 wa = _mm256_mul_ps(quarter, p[3]);
            for (int c = 0; c < 3; ++c) {
                weighted[c] = _mm256_add_ps(weighted[c], _mm256_mul_ps(wa, p[c]));
                plain[c] = _mm256_add_ps(plain[c], _mm256_mul_ps(quarter, p[c]));
            }
            alpha = _mm256_add_ps(alpha, wa);
        }
    }
    const __m256 some_alpha = _mm256_cmp_ps(alpha, _mm256_set1_ps(1e-6f), _CMP_GT_OQ);
    __m256 result[4];
    for (int c = 0; c < 3; ++c)
        result[c] = _mm256_blendv_ps(plain[c], _mm256_div_ps(weighted[c], alpha), some_alpha);
    result[3] = alpha;
    // Channel vectors to RGBA pixels.
    const __m256 rg_low = _mm256_unpacklo_ps(result[0], result[1]);
    const __m256 rg_high = _mm256_unpackhi_ps(result[0], result[1]);
    const __m256 ba_low = _mm256_unpacklo_ps(result[2], result[3]);
    const __m256 ba_high = _mm256_unpackhi_ps(result[2], result[3]);
    const __m256 p04 = _mm256_shuffle_ps(rg_low, ba_low, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 p15 = _mm256_shuffle_ps(rg_low, ba_low, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 p26 = _mm256_shuffle_ps(rg_high, ba_high, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 p37 = _mm256_shuffle_ps(rg_high, ba_high, _MM_SHUFFLE(3, 2, 3, 2));
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(p04, p15, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(p26, p37, 0x20));
    _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(p04, p15, 0x31));
    _mm256_storeu_ps(out + 24, _mm256_permute2f128_ps(p26, p37, 0x31));
}

// The destination pixels of a row that halve_eight makes, eight at a time from the start; returns
// how many.
__attribute__((target("avx2"))) int halve_row_avx2(const std::vector<float> (&rows)[2][4],
                                                   int target_width, float* out) {
    int x = 0;
    for (; x + 8 <= target_width; x += 8)
        halve_eight(rows, x, out + 4 * static_cast<std::size_t>(x));
    return x;
}
#endif

// Row planes of two source rows, as load_row_pair fills them.
struct row_planes {
    std::vector<float> rows[2][4];
    explicit row_planes(std::size_t width) {
        for (auto& row : rows)
            for (auto& channel : row)
                channel.resize(width);
    }
};

// Row y of the level below a source with even sides: each destination pixel is the 2 x 2 source
// square below it, with the weights and the order of the general case, so the results are the
// same. `planes` holds source rows 2y and 2y + 1 afterwards.
template <class Source>
void halve_row(const Source& source, int y, int target_width, row_planes& planes, float* out) {
    auto& rows = planes.rows;
    load_row_pair(source, y, rows);
    int x = 0;
#if defined(__x86_64__)
    if (has_avx2())
        x = halve_row_avx2(rows, target_width, out);
#endif
    for (; x + 4 <= target_width; x += 4)
        halve_four(rows, x, out + 4 * static_cast<std::size_t>(x));
    for (; x < target_width; ++x) {
        pixel_sums sums;
        for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2; ++dx) {
                const std::size_t at = 2 * static_cast<std::size_t>(x) + dx;
                const float p[4] = {rows[dy][0][at], rows[dy][1][at], rows[dy][2][at],
                                    rows[dy][3][at]};
                sums.add(p, 0.25f);
            }
        }
        sums.store(out + 4 * static_cast<std::size_t>(x));
    }
}

template <class Source>
linear_level halve(const Source& source, unsigned threads) {
    linear_level target;
    target.width = std::max(1, source.width() / 2);
    target.height = std::max(1, source.height() / 2);
    const std::size_t count = static_cast<std::size_t>(target.width) * target.height;
    target.pixels = std::make_unique_for_overwrite<float[]>(count * 4);
    const std::size_t source_width = static_cast<std::size_t>(source.width());
    if (source.width() == 2 * target.width && source.height() == 2 * target.height) {
        for_row_bands(threads, target.height, count, [&](int first, int end) {
            row_planes planes(source_width);
            for (int y = first; y < end; ++y)
                halve_row(source, y, target.width, planes,
                          &target.pixels[static_cast<std::size_t>(y) * target.width * 4]);
        });
        return target;
    }
    const auto taps_x = axis_taps(source.width(), target.width);
    const auto taps_y = axis_taps(source.height(), target.height);
    for_row_bands(threads, target.height, count, [&](int first, int end) {
        float p[4];
        for (int y = first; y < end; ++y) {
            for (int x = 0; x < target.width; ++x) {
                pixel_sums sums;
                for (const tap& ty : taps_y[y]) {
                    const std::size_t row = static_cast<std::size_t>(ty.index) * source_width;
                    for (const tap& tx : taps_x[x]) {
                        source.fetch(row + static_cast<std::size_t>(tx.index), p);
                        sums.add(p, tx.weight * ty.weight);
                    }
                }
                sums.store(&target.pixels[(static_cast<std::size_t>(y) * target.width + x) * 4]);
            }
        }
    });
    return target;
}

// The first two levels below a top level whose sides are multiples of 4 (so that it and its first
// level halve exactly), in one pass: two rows of the first level at a time are made, turned into
// `first`'s bytes and halved at once into `second`, so the first level, the largest, is never
// held whole in floats. The same operations as level by level, so the same results.
void halve_twice(const rgba_image& top, rgba_image& first, linear_level& second, unsigned threads) {
    const byte_source source{top};
    const int width = top.width / 2;
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    first = rgba_image{width, top.height / 2, std::vector<std::uint8_t>(row * (top.height / 2))};
    second.width = width / 2;
    second.height = top.height / 4;
    const std::size_t count = static_cast<std::size_t>(second.width) * second.height;
    second.pixels = std::make_unique_for_overwrite<float[]>(count * 4);
    // Threads as for the first level, which is most of the work.
    for_row_bands(threads, second.height, count * 4, [&](int begin, int end) {
        row_planes top_planes(static_cast<std::size_t>(top.width));
        row_planes first_planes(static_cast<std::size_t>(width));
        std::vector<float> pair[2] = {std::vector<float>(row), std::vector<float>(row)};
        for (int y = begin; y < end; ++y) {
            for (int dy = 0; dy < 2; ++dy) {
                const int y1 = 2 * y + dy;
                halve_row(source, y1, width, top_planes, pair[dy].data());
                row_to_bytes(pair[dy].data(), static_cast<std::size_t>(width),
                             first.pixels.data() + static_cast<std::size_t>(y1) * row);
            }
            halve_row(row_pair_source{width, {pair[0].data(), pair[1].data()}}, y, second.width,
                      first_planes, &second.pixels[static_cast<std::size_t>(y) * second.width * 4]);
        }
    });
}

}  // namespace

int mipmap_level_count(int width, int height) {
    int count = 1;
    for (int side = std::max(width, height); side > 1; side /= 2)
        ++count;
    return count;
}

std::vector<rgba_image> build_mipmap_levels(const rgba_image& top, unsigned threads) {
    std::vector<rgba_image> levels;
    if (top.width <= 0 || top.height <= 0 || (top.width == 1 && top.height == 1))
        return levels;
    linear_level level;
    if (top.width % 4 == 0 && top.height % 4 == 0) {
        rgba_image first;
        halve_twice(top, first, level, threads);
        levels.push_back(std::move(first));
    } else {
        level = halve(byte_source{top}, threads);
    }
    levels.push_back(to_bytes(level, threads));
    while (level.width > 1 || level.height > 1) {
        level = halve(float_source{level}, threads);
        levels.push_back(to_bytes(level, threads));
    }
    return levels;
}

std::vector<rgba_image> build_mipmap_chain(const rgba_image& top) {
    std::vector<rgba_image> chain;
    chain.push_back(top);
    for (rgba_image& level : build_mipmap_levels(top))
        chain.push_back(std::move(level));
    return chain;
}

}  // namespace velmira
