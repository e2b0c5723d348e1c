// Requests to velmira-imaged with deadlines, and its replacement when it dies or overruns.
#include "tools/devil_wrapper/image_helper_client.h"

#include <algorithm>

#include "platform/clock.h"

namespace velmira {

namespace {

// The address-space limit and the sanitizers' huge shadow mappings cannot live together.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kAddressSpaceLimit = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::uint64_t kAddressSpaceLimit = 0;
#else
constexpr std::uint64_t kAddressSpaceLimit = kHelperAddressSpaceBytes;
#endif
#else
constexpr std::uint64_t kAddressSpaceLimit = kHelperAddressSpaceBytes;
#endif

}  // namespace

image_helper_client::image_helper_client(std::string program_path, std::uint32_t base_timeout)
    : program(std::move(program_path)), base_timeout_ms(base_timeout) {}

void image_helper_client::remember(helper_op op, std::uint32_t value) {
    forget(op);
    options.emplace_back(op, value);
}

void image_helper_client::forget(helper_op op) {
    std::erase_if(options, [op](const auto& entry) { return entry.first == op; });
}

bool image_helper_client::ensure_running() {
    if (process.running())
        return true;
    if (!process.start(program, kAddressSpaceLimit))
        return false;
    ++starts;
    for (const auto& [op, value] : options) {
        helper_message_out request;
        request.u8(static_cast<std::uint8_t>(op));
        if (op != helper_op::generate_image) {
            if (op == helper_op::set_dxtc_format || op == helper_op::set_jpg_quality)
                request.u32(value);
            else
                request.u8(static_cast<std::uint8_t>(value));
        }
        if (!exchange(request.bytes(), base_timeout_ms))
            return false;
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> image_helper_client::exchange(
    const std::vector<std::uint8_t>& request, std::uint64_t timeout_ms) {
    const std::uint64_t deadline = platform::milliseconds() + timeout_ms;
    const auto size = static_cast<std::uint32_t>(request.size());
    std::uint8_t length[4] = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                              static_cast<std::uint8_t>(size >> 16),
                              static_cast<std::uint8_t>(size >> 24)};
    std::uint8_t answer_length[4] = {};
    if (process.send_all(length, 4, request.data(), request.size()) &&
        process.receive_all(answer_length, 4, deadline)) {
        const std::uint32_t answer_size = answer_length[0] | (answer_length[1] << 8) |
                                          (answer_length[2] << 16) |
                                          (static_cast<std::uint32_t>(answer_length[3]) << 24);
        if (answer_size >= 1 && answer_size <= kMaxHelperFrameBytes) {
            std::vector<std::uint8_t> answer(answer_size);
            if (process.receive_all(answer.data(), answer.size(), deadline))
                return answer;
        }
    }
    process.stop();
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> image_helper_client::call(
    const helper_message_out& request, std::uint64_t extra_ms, bool may_start) {
    if (!may_start && !process.running())
        return std::nullopt;
    if (!ensure_running()) {
        process.stop();
        return std::nullopt;
    }
    return exchange(request.bytes(), base_timeout_ms + extra_ms);
}

}  // namespace velmira
