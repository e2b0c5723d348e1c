// Child processes: hidden runs with captured output and detached starts (posix_spawn), and
// piped copies of this process (fork).
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace velmira::platform {

namespace {

constexpr std::size_t kKeptOutput = 4096;

std::vector<char*> to_c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> result;
    result.reserve(argv.size() + 1);
    for (const auto& argument : argv)
        result.push_back(const_cast<char*>(argument.c_str()));
    result.push_back(nullptr);
    return result;
}

// Spawn attributes with `flags`, the child starting with no signal blocked whatever the calling
// thread blocks (velmira-cli blocks its interrupt signals in every thread).
void init_child_attributes(posix_spawnattr_t& attributes, short flags) {
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK));
}

// Starts argv[0] with `actions` and `attributes` and releases both: 0, or posix_spawn's error.
int spawn_and_release(const std::vector<std::string>& argv, posix_spawn_file_actions_t& actions,
                      posix_spawnattr_t& attributes, pid_t& pid) {
    auto c_argv = to_c_argv(argv);
    const int spawned =
        ::posix_spawn(&pid, argv.front().c_str(), &actions, &attributes, c_argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

// Closes every descriptor from `first` on: in one call where the kernel has close_range (5.9 and
// later), otherwise one by one as /proc/self/fd lists them.
void close_from(int first) {
    if (::close_range(static_cast<unsigned>(first), ~0u, 0) == 0)
        return;
    std::vector<int> open;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(folder)) {
            const int fd = std::atoi(entry->d_name);
            if (fd >= first && fd != ::dirfd(folder))
                open.push_back(fd);
        }
        ::closedir(folder);
    }
    for (const int fd : open)
        ::close(fd);
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

child_result run_hidden_and_wait(const std::vector<std::string>& argv) {
    child_result result;
    if (argv.empty() || argv.front().empty())
        return result;

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);

    // A process group of its own keeps a Ctrl-C on the terminal from ending the child in the
    // middle of its work (the caller decides when to stop).
    posix_spawnattr_t attributes;
    init_child_attributes(attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    pid_t pid = 0;
    const int spawned = spawn_and_release(argv, actions, attributes, pid);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        return result;
    }
    result.started = true;

    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t got = ::read(pipe_fds[0], chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        result.output.append(chunk.data(), static_cast<std::size_t>(got));
        if (result.output.size() > kKeptOutput)
            result.output.erase(0, result.output.size() - kKeptOutput);
    }
    ::close(pipe_fds[0]);
    result.exit_code = wait_for(pid);
    return result;
}

std::optional<piped_child> fork_piped(const std::function<int()>& body) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0)
        return std::nullopt;
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
        ::close(to_child[0]);
        ::close(to_child[1]);
        return std::nullopt;
    }
    // Nothing buffered here may come out twice, once from each process.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        // An interrupt sent on before the child watches for them waits for it instead of ending
        // it; every other signal gets through.
        sigset_t interrupts;
        sigemptyset(&interrupts);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&interrupts, signal);
        ::pthread_sigmask(SIG_SETMASK, &interrupts, nullptr);
        // Standard input first: the input end may hold descriptor kPipedChildOutputFd itself.
        // /dev/null is opened last, so that it cannot take a number the pipes go to.
        if (::dup2(to_child[0], STDIN_FILENO) < 0 || ::dup2(from_child[1], kPipedChildOutputFd) < 0)
            ::_exit(127);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0 || (null != STDOUT_FILENO && ::dup2(null, STDOUT_FILENO) < 0))
            ::_exit(127);
        // No exec closes them: the other children's pipes would stay open here, and those
        // children would never see the end of their input.
        close_from(kPipedChildOutputFd + 1);
        // The exit handlers and static objects are the parent's: they are not run here.
        const int status = body();
        std::fflush(nullptr);
        ::_exit(status);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (pid < 0) {
        ::close(to_child[1]);
        ::close(from_child[0]);
        return std::nullopt;
    }
    // Also here, so that the group exists before this process signals it.
    ::setpgid(pid, pid);
    return piped_child{pid, to_child[1], from_child[0]};
}

bool spawn_detached(const std::string& program) {
    if (program.empty())
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    init_child_attributes(attributes, POSIX_SPAWN_SETSID);

    pid_t pid = 0;
    const int spawned = spawn_and_release({program}, actions, attributes, pid);
    if (spawned != 0)
        return false;
    // Reap the child in the background so it never lingers as a zombie of this process.
    std::thread([pid] { wait_for(pid); }).detach();
    return true;
}

}  // namespace velmira::platform
