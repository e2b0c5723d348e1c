// Appending little- and big-endian fields to a file being built in memory, for the writers and
// the byte mends.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace velmira::byte_output {

inline void put_u8(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}
inline void put_le16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put_u8(out, v);
    put_u8(out, v >> 8);
}
inline void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put_le16(out, v & 0xFFFF);
    put_le16(out, v >> 16);
}
inline void put_be16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put_u8(out, v >> 8);
    put_u8(out, v);
}
inline void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put_be16(out, v >> 16);
    put_be16(out, v & 0xFFFF);
}
inline void put_bytes(std::vector<std::uint8_t>& out, std::string_view bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace velmira::byte_output
