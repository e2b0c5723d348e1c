// Bounded reading of little- and big-endian numbers from a byte span, shared by the per-format
// readers of image_check. Reading past the end yields zeros and clears ok(); it never faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmira::image_check_detail {

class byte_cursor {
  public:
    explicit byte_cursor(std::span<const std::uint8_t> bytes, std::size_t at = 0)
        : data(bytes), pos(at) {
        if (pos > data.size()) {
            pos = data.size();
            good = false;
        }
    }

    bool ok() const { return good; }
    std::size_t offset() const { return pos; }
    std::size_t remaining() const { return data.size() - pos; }
    bool at_end() const { return pos >= data.size(); }

    // Moves forward by `count` bytes; false (and ok() false) when fewer remain.
    bool skip(std::uint64_t count) {
        if (count > remaining()) {
            pos = data.size();
            good = false;
            return false;
        }
        pos += static_cast<std::size_t>(count);
        return true;
    }

    std::uint8_t u8() {
        if (pos >= data.size()) {
            good = false;
            return 0;
        }
        return data[pos++];
    }
    std::uint16_t le16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
    std::uint32_t le32() {
        const std::uint32_t low = le16();
        return low | (static_cast<std::uint32_t>(le16()) << 16);
    }
    std::uint16_t be16() {
        const std::uint32_t high = u8();
        return static_cast<std::uint16_t>((high << 8) | u8());
    }
    std::uint32_t be32() {
        const std::uint32_t high = be16();
        return (high << 16) | be16();
    }

  private:
    std::span<const std::uint8_t> data;
    std::size_t pos = 0;
    bool good = true;
};

}  // namespace velmira::image_check_detail
