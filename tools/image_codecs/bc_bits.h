// The bit reader of the BC7 decoder: 128 bits, least significant bit of byte 0 first.
#pragma once

#include <cstdint>

namespace velmira {

class bc_bit_reader {
  public:
    explicit bc_bit_reader(const std::uint8_t block[16]) : block_(block) {}

    // The next `count` bits (0 to 32), the first of them lowest; bits past the end read as 0.
    std::uint32_t read(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i, ++at_) {
            if (at_ < 128)
                value |= static_cast<std::uint32_t>((block_[at_ >> 3] >> (at_ & 7)) & 1) << i;
        }
        return value;
    }

    int position() const { return at_; }

  private:
    const std::uint8_t* block_;
    int at_ = 0;
};

}  // namespace velmira
