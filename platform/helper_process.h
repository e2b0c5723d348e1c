// A long-lived helper child that talks with this process over one connected socket: started with
// an address-space limit, asked and answered with deadlines, killed when it overruns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmira::platform {

// The descriptor on which a helper finds its end of the socket.
inline constexpr int kHelperChannelFd = 3;

// The parent's side. Not thread-safe: one caller at a time (the owner serialises).
class helper_process {
  public:
    helper_process() = default;
    // Kills and reaps a running helper.
    ~helper_process();
    helper_process(const helper_process&) = delete;
    helper_process& operator=(const helper_process&) = delete;

    // Starts `program` (no arguments, standard input, output and error on /dev/null, no other
    // descriptor of this process) with its end of a new socket on kHelperChannelFd and, when
    // `address_space_bytes` is not 0, that limit on its address space. The helper ends itself
    // when this process ends (see exit_with_parent). A helper still running is stopped first. False
    // when it cannot start.
    bool start(const std::string& program, std::uint64_t address_space_bytes);
    // True while the started helper has not ended (reaps it when it has).
    bool running();
    // Kills the helper (SIGKILL), reaps it and closes the socket. Nothing when none runs.
    void stop();
    // Process id of the running helper; 0 when none.
    int pid() const { return child; }

    // Sends all `head_size` bytes of `head` and then all of `body`, as one piece where the socket
    // takes it whole; false when the helper is gone. Never raises SIGPIPE.
    bool send_all(const void* head, std::size_t head_size, const void* body, std::size_t body_size);
    // Receives exactly `size` bytes, waiting at most until the steady-clock time `deadline_ms`
    // (milliseconds, as platform::milliseconds gives). False on end of stream, error or deadline.
    bool receive_all(void* data, std::size_t size, std::uint64_t deadline_ms);

  private:
    int child = 0;
    int channel = -1;
};

// The environment a helper starts with: `parent`'s (a null-terminated list of "NAME=value"), with
// the C library's heap asked to back itself with transparent huge pages
// (glibc.malloc.hugetlb=1 in GLIBC_TUNABLES, after whatever tunables are set there already). A
// helper fills a fresh buffer for every image, and a 4 KiB page of it costs a fault; its heap then
// grows in 2 MiB pages that take one fault each. A setting of that tunable already present is kept.
std::vector<std::string> helper_environment(const char* const* parent);

// The helper's side: ends this process (_exit) as soon as the parent's end of the channel `fd` is
// closed, whatever the rest of the helper is doing (hung in a library call, or in its exit-time
// teardown). The parent closes it when it stops the helper and the system closes it when the
// parent dies, however it dies. Call once, before serving requests.
void exit_with_parent(int fd);

// The helper's side: blocking exact reads and writes on a descriptor. False on end of stream or
// error. Thread-safe as far as the descriptor allows. write_exact sends on a socket only: `head`
// and then `body` in one call while the socket takes them whole, so that the reader wakes once
// for a message, not once for each part.
bool read_exact(int fd, void* data, std::size_t size);
bool write_exact(int fd, const void* head, std::size_t head_size, const void* body = nullptr,
                 std::size_t body_size = 0);

}  // namespace velmira::platform
