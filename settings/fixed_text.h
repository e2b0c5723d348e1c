// A zero-terminated text in a fixed buffer of N bytes (at most N - 1 characters), as the settings
// record and the conversion run keep their names and folders.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace velmira {

template <std::size_t N>
class fixed_text {
  public:
    static constexpr std::size_t kCapacity = N - 1;

    fixed_text() = default;

    // Clears the whole buffer to zero bytes, then copies `text` if it fits. False (and an empty
    // text) when it is longer than kCapacity.
    bool assign(std::string_view text) {
        bytes_.fill('\0');
        if (text.size() > kCapacity)
            return false;
        std::memcpy(bytes_.data(), text.data(), text.size());
        return true;
    }

    // Clears the buffer, then copies at most kCapacity characters of `text`.
    void assign_cut(std::string_view text) {
        assign(text.substr(0, std::min(text.size(), kCapacity)));
    }

    void clear() { bytes_.fill('\0'); }

    const char* c_str() const { return bytes_.data(); }
    char* data() { return bytes_.data(); }
    std::string_view view() const { return std::string_view(bytes_.data()); }
    std::string str() const { return std::string(view()); }
    bool empty() const { return bytes_[0] == '\0'; }
    std::size_t size() const { return view().size(); }
    const std::array<char, N>& bytes() const { return bytes_; }

    bool operator==(std::string_view other) const { return view() == other; }

  private:
    std::array<char, N> bytes_{};
};

}  // namespace velmira
