// The wrapper's side of velmira-imaged: starts the helper when first needed, sends one request at a
// time with a deadline, kills a helper that dies or overruns, and starts a fresh one (with the
// library options re-applied) for the next request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/helper_process.h"
#include "tools/devil_wrapper/image_helper_protocol.h"

namespace velmira {

// Name of the helper program beside the executable.
inline constexpr const char* kImageHelperName = "velmira-imaged";
// Time every request may take before the helper counts as hung, in milliseconds; loads and image
// operations get more in proportion to the file's or image's size (see devil_wrapper).
inline constexpr std::uint32_t kHelperBaseTimeoutMs = 30000;
// Address space the helper may use: room for the largest image the check lets through (256
// megapixels of 8-bit RGBA is 1 GiB) with its file and a working copy.
inline constexpr std::uint64_t kHelperAddressSpaceBytes = std::uint64_t{6} << 30;

// Not thread-safe: the owner (devil_wrapper, under its library lock) makes one call at a time.
class image_helper_client {
  public:
    image_helper_client(std::string program, std::uint32_t base_timeout_ms);

    // Sends `request` and waits for its answer at most the base time plus `extra_ms`. Gives the
    // answer (its first byte 1 when the operation was done) or nothing when the helper could not
    // be started, died, overran or answered nonsense; a helper that failed is killed, and the next
    // call starts a new one. A helper found dead before the request was sent is replaced and the
    // request sent to the new one, unless `may_start` is false (requests about the working image,
    // which a new helper does not have): then the call fails.
    std::optional<std::vector<std::uint8_t>> call(const helper_message_out& request,
                                                  std::uint64_t extra_ms, bool may_start = true);

    // Remembers a library option (or, for generate_image, the working image) so that a new helper
    // gets it before its first request. A later value for the same operation replaces the earlier.
    void remember(helper_op op, std::uint32_t value);
    void forget(helper_op op);

    // How many helpers have been started; a change means the working image was lost.
    std::uint32_t generation() const { return starts; }
    // Process id of the running helper; 0 when none runs.
    int pid() const { return process.pid(); }
    // Starts a helper when none runs (with the remembered options), without waiting for it to be
    // ready: the next request waits for its answer as usual.
    void start_early() { ensure_running(); }

  private:
    bool ensure_running();
    std::optional<std::vector<std::uint8_t>> exchange(const std::vector<std::uint8_t>& request,
                                                      std::uint64_t timeout_ms);

    std::string program;
    std::uint32_t base_timeout_ms;
    platform::helper_process process;
    std::uint32_t starts = 0;
    std::vector<std::pair<helper_op, std::uint32_t>> options;
};

}  // namespace velmira
