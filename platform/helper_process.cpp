// Helper child processes over a socket pair: spawned with an address-space limit, deadlines
// through poll, SIGKILL and reaping.
#include "platform/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <thread>

#include "platform/clock.h"

extern char** environ;

namespace velmira::platform {

std::vector<std::string> helper_environment(const char* const* parent) {
    constexpr std::string_view kName = "GLIBC_TUNABLES=";
    constexpr std::string_view kHugePages = "glibc.malloc.hugetlb";
    std::vector<std::string> environment;
    bool tuned = false;
    for (const char* const* entry = parent; entry != nullptr && *entry != nullptr; ++entry) {
        std::string text = *entry;
        if (!tuned && text.starts_with(kName)) {
            tuned = true;
            if (text.find(kHugePages) == std::string::npos)
                text += (text.size() > kName.size() ? ":" : "") + std::string(kHugePages) + "=1";
        }
        environment.push_back(std::move(text));
    }
    if (!tuned)
        environment.push_back(std::string(kName) + std::string(kHugePages) + "=1");
    return environment;
}

helper_process::~helper_process() {
    stop();
}

bool helper_process::start(const std::string& program, std::uint64_t address_space_bytes) {
    stop();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    // posix_spawn, not fork: a fork copies this process's page tables, and then every page either
    // process writes faults once more before the exec; that costs more than the helper's start.
    // The child holds none of this process's streams: a helper that outlives a killed parent for
    // a moment must not keep its output (a pipe to `tee`, a log file) open. Every descriptor past
    // its channel is closed, whether or not it was opened close-on-exec; dup2 onto the channel's
    // own number clears close-on-exec.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], kHelperChannelFd);
    for (const int target : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, kHelperChannelFd + 1);
    // As every child of this layer: its own process group, so a Ctrl-C on the terminal does not
    // end it in the middle of a load, and no signal blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    const char* path = program.c_str();
    char* const argv[] = {const_cast<char*>(path), nullptr};
    std::vector<std::string> environment = helper_environment(environ);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path, &actions, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return false;
    }
    child = pid;
    channel = fds[0];
    // The limit is in place before the helper is sent anything to read: until then it only
    // starts.
    const rlimit limit{address_space_bytes, address_space_bytes};
    if (address_space_bytes != 0 && ::prlimit(pid, RLIMIT_AS, &limit, nullptr) != 0) {
        stop();
        return false;
    }
    return true;
}

bool helper_process::running() {
    if (child == 0)
        return false;
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == 0)
        return true;
    child = 0;
    ::close(channel);
    channel = -1;
    return false;
}

void helper_process::stop() {
    if (channel >= 0) {
        ::close(channel);
        channel = -1;
    }
    if (child == 0)
        return;
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    child = 0;
}

bool helper_process::send_all(const void* head, std::size_t head_size, const void* body,
                              std::size_t body_size) {
    return write_exact(channel, head, head_size, body, body_size);
}

bool helper_process::receive_all(void* data, std::size_t size, std::uint64_t deadline_ms) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const std::uint64_t now = milliseconds();
        if (now >= deadline_ms)
            return false;
        const std::uint64_t left = deadline_ms - now;
        pollfd wanted{channel, POLLIN, 0};
        const int ready = ::poll(&wanted, 1, static_cast<int>(left > 60000 ? 60000 : left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        if (ready == 0)
            continue;
        const ssize_t got = ::recv(channel, bytes, size, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

void exit_with_parent(int fd) {
    std::thread([fd] {
        // No events asked: poll reports only the hang-up (or an error) and never takes the
        // requests' bytes.
        pollfd channel_state{fd, 0, 0};
        for (;;) {
            const int ready = ::poll(&channel_state, 1, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            ::_exit(ready > 0 ? 0 : 1);
        }
    }).detach();
}

bool read_exact(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(fd, bytes, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool write_exact(int fd, const void* head, std::size_t head_size, const void* body,
                 std::size_t body_size) {
    iovec parts[2] = {{const_cast<void*>(head), head_size}, {const_cast<void*>(body), body_size}};
    iovec* part = parts;
    std::size_t count = body_size > 0 ? 2 : 1;
    while (count > 0) {
        msghdr message{};
        message.msg_iov = part;
        message.msg_iovlen = count;
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        // Past what went, part by part.
        auto left = static_cast<std::size_t>(sent);
        while (count > 0 && left >= part->iov_len) {
            left -= part->iov_len;
            ++part;
            --count;
        }
        if (count > 0) {
            part->iov_base = static_cast<char*>(part->iov_base) + left;
            part->iov_len -= left;
        }
    }
    return true;
}

}  // namespace velmira::platform
