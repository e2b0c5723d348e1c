// The png signature, the chunk types that the content check and the png readers look for, and the
// passes of Adam7 interlacing that the png reader and writer walk.
#pragma once

#include <array>
#include <cstdint>

namespace velmira::png_chunks {

inline constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P',  'N',  'G',
                                                           '\r', '\n', 0x1A, '\n'};

// A chunk type as the file stores it: four letters, big-endian.
constexpr std::uint32_t type_of(char a, char b, char c, char d) {
    return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(b) << 16) |
           (static_cast<std::uint32_t>(c) << 8) | static_cast<std::uint32_t>(d);
}

inline constexpr std::uint32_t kIhdr = type_of('I', 'H', 'D', 'R');
inline constexpr std::uint32_t kPlte = type_of('P', 'L', 'T', 'E');
inline constexpr std::uint32_t kIdat = type_of('I', 'D', 'A', 'T');
inline constexpr std::uint32_t kIend = type_of('I', 'E', 'N', 'D');
inline constexpr std::uint32_t kTrns = type_of('t', 'R', 'N', 'S');

// Where each Adam7 pass starts and how far apart its pixels and rows lie.
struct adam7_pass {
    std::uint32_t x0, y0, dx, dy;
};
inline constexpr std::array<adam7_pass, 7> kAdam7 = {{{0, 0, 8, 8},
                                                      {4, 0, 8, 8},
                                                      {0, 4, 4, 8},
                                                      {2, 0, 4, 4},
                                                      {0, 2, 2, 4},
                                                      {1, 0, 2, 2},
                                                      {0, 1, 1, 2}}};

// The pixels (or rows) a pass starting at `start`, `step` apart, takes from a side of `side`.
constexpr std::uint32_t pass_side(std::uint32_t side, std::uint32_t start, std::uint32_t step) {
    return side > start ? (side - start + step - 1) / step : 0;
}

}  // namespace velmira::png_chunks
