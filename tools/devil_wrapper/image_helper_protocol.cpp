// Encoding and decoding of the helper's request and answer messages.
#include "tools/devil_wrapper/image_helper_protocol.h"

namespace velmira {

helper_message_out& helper_message_out::u8(std::uint8_t v) {
    data.push_back(v);
    return *this;
}

helper_message_out& helper_message_out::u32(std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        data.push_back(static_cast<std::uint8_t>(v >> shift));
    return *this;
}

helper_message_out& helper_message_out::text(std::string_view v) {
    u32(static_cast<std::uint32_t>(v.size()));
    data.insert(data.end(), v.begin(), v.end());
    return *this;
}

helper_message_out& helper_message_out::blob(std::span<const std::uint8_t> v) {
    u32(static_cast<std::uint32_t>(v.size()));
    data.insert(data.end(), v.begin(), v.end());
    return *this;
}

std::uint8_t helper_message_in::u8() {
    if (pos >= data.size()) {
        good = false;
        return 0;
    }
    return data[pos++];
}

std::uint32_t helper_message_in::u32() {
    std::uint32_t v = 0;
    for (int shift = 0; shift < 32; shift += 8)
        v |= static_cast<std::uint32_t>(u8()) << shift;
    return v;
}

std::span<const std::uint8_t> helper_message_in::blob() {
    const std::uint32_t size = u32();
    if (!good || size > data.size() - pos) {
        good = false;
        return {};
    }
    const auto result = data.subspan(pos, size);
    pos += size;
    return result;
}

std::string helper_message_in::text() {
    const auto bytes = blob();
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace velmira
