// Distinct pixel values: a bit per possible value for up to three bytes a pixel, a radix sort for
// four.
#include "tools/devil_wrapper/colour_count.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace velmira {

std::uint32_t count_distinct_pixels(std::span<const std::uint8_t> data, int bytes_per_pixel) {
    if (bytes_per_pixel < 1 || bytes_per_pixel > 4)
        return 0;
    const auto bpp = static_cast<std::size_t>(bytes_per_pixel);
    const std::size_t pixels = data.size() / bpp;
    const auto value_at = [&](std::size_t i) {
        std::uint32_t v = 0;
        for (std::size_t c = 0; c < bpp; ++c)
            v |= static_cast<std::uint32_t>(data[i * bpp + c]) << (8 * c);
        return v;
    };
    std::uint32_t count = 0;
    if (bpp < 4) {
        std::vector<std::uint64_t> seen(((std::size_t{1} << (8 * bpp)) + 63) / 64, 0);
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::uint32_t v = value_at(i);
            std::uint64_t& word = seen[v / 64];
            const std::uint64_t bit = std::uint64_t{1} << (v % 64);
            count += (word & bit) == 0 ? 1 : 0;
            word |= bit;
        }
        return count;
    }
    // Two passes of a 16-bit radix sort, then the runs of equal values.
    std::vector<std::uint32_t> values(pixels);
    std::vector<std::uint32_t> sorted(pixels);
    for (std::size_t i = 0; i < pixels; ++i)
        values[i] = value_at(i);
    std::vector<std::size_t> start(65537);
    for (int shift = 0; shift < 32; shift += 16) {
        std::fill(start.begin(), start.end(), 0);
        for (const std::uint32_t v : values)
            ++start[((v >> shift) & 0xffff) + 1];
        for (std::size_t k = 1; k < start.size(); ++k)
            start[k] += start[k - 1];
        for (const std::uint32_t v : values)
            sorted[start[(v >> shift) & 0xffff]++] = v;
        values.swap(sorted);
    }
    for (std::size_t i = 0; i < pixels; ++i)
        count += i == 0 || values[i] != values[i - 1] ? 1 : 0;
    return count;
}

}  // namespace velmira
