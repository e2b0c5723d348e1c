// The png signature and the chunk types that the content check and the png readers look for.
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

}  // namespace velmira::png_chunks
