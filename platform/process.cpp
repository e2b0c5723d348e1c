// Child processes: hidden runs with captured output and detached starts (posix_spawn), and
// piped copies of this process (fork).
#include "platform/process.h"

#include "platform/held_start.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <utility>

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
// `environment`, when given, replaces this process's for the child.
int spawn_and_release(const std::vector<std::string>& argv, posix_spawn_file_actions_t& actions,
                      posix_spawnattr_t& attributes, pid_t& pid,
                      const std::vector<std::string>* environment = nullptr) {
    auto c_argv = to_c_argv(argv);
    std::vector<char*> c_environment;
    if (environment != nullptr)
        c_environment = to_c_argv(*environment);
    const int spawned =
        ::posix_spawn(&pid, argv.front().c_str(), &actions, &attributes, c_argv.data(),
                      environment != nullptr ? c_environment.data() : environ);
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

struct hidden_child {
    pid_t pid = 0;
    int output_fd = -1;  // its standard output and error
};

// The environment of a held child: this process's, marked as held.
std::vector<std::string> held_environment() {
    const std::string mark = std::string(kHeldStartVariable) + "=";
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string_view(*entry).substr(0, mark.size()) != mark)
            entries.emplace_back(*entry);
    }
    entries.push_back(mark + kHeldStartValue);
    return entries;
}

// Starts argv[0] hidden: standard input from /dev/null, or from `held_input` for a held start
// (then marked as held in its environment), standard output and error into a pipe, in a process
// group of its own. No value when it cannot start.
std::optional<hidden_child> start_hidden(const std::vector<std::string>& argv, int held_input) {
    if (argv.empty() || argv.front().empty())
        return std::nullopt;

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return std::nullopt;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (held_input < 0)
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, held_input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);

    // A process group of its own keeps a Ctrl-C on the terminal from ending the child in the
    // middle of its work (the caller decides when to stop).
    posix_spawnattr_t attributes;
    init_child_attributes(attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<std::string> environment;
    if (held_input >= 0)
        environment = held_environment();
    pid_t pid = 0;
    const int spawned =
        spawn_and_release(argv, actions, attributes, pid, held_input >= 0 ? &environment : nullptr);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        return std::nullopt;
    }
    return hidden_child{pid, pipe_fds[0]};
}

// Reads what `child` writes until it closes its output, keeping the last kKeptOutput bytes, then
// waits for it.
void collect(const hidden_child& child, child_result& result) {
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t got = ::read(child.output_fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        result.output.append(chunk.data(), static_cast<std::size_t>(got));
        if (result.output.size() > kKeptOutput)
            result.output.erase(0, result.output.size() - kKeptOutput);
    }
    ::close(child.output_fd);
    result.exit_code = wait_for(child.pid);
}

}  // namespace

child_result run_hidden_and_wait(const std::vector<std::string>& argv) {
    child_result result;
    const std::optional<hidden_child> child = start_hidden(argv, -1);
    if (!child)
        return result;
    result.started = true;
    collect(*child, result);
    return result;
}

held_child::held_child(held_child&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      release_fd_(std::exchange(other.release_fd_, -1)),
      output_fd_(std::exchange(other.output_fd_, -1)),
      argv_(std::move(other.argv_)) {}

held_child& held_child::operator=(held_child&& other) noexcept {
    if (this != &other) {
        cancel();
        pid_ = std::exchange(other.pid_, 0);
        release_fd_ = std::exchange(other.release_fd_, -1);
        output_fd_ = std::exchange(other.output_fd_, -1);
        argv_ = std::move(other.argv_);
    }
    return *this;
}

held_child::~held_child() {
    cancel();
}

child_result held_child::release_and_wait() {
    child_result result;
    if (!holds())
        return result;
    result.started = true;
    // A child that has already ended (it could not take its arguments, say) no longer reads: the
    // word is lost, and what it wrote and its status are still collected.
    const char word = kReleaseByte;
    while (::send(release_fd_, &word, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    ::close(release_fd_);
    collect({std::exchange(pid_, 0), std::exchange(output_fd_, -1)}, result);
    release_fd_ = -1;
    return result;
}

void held_child::cancel() {
    if (!holds())
        return;
    // Killed, not told to give up: it would otherwise first finish its start-up. The whole group,
    // in case the program has started others.
    ::kill(-pid_, SIGKILL);
    ::close(release_fd_);
    ::close(output_fd_);
    wait_for(pid_);
    pid_ = 0;
    release_fd_ = -1;
    output_fd_ = -1;
}

held_child start_held(const std::vector<std::string>& argv) {
    held_child held;
    // A socket rather than a pipe: a word sent to a child that has already ended fails instead of
    // raising SIGPIPE in this process.
    int release[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, release) != 0)
        return held;
    const std::optional<hidden_child> child = start_hidden(argv, release[0]);
    ::close(release[0]);
    if (!child) {
        ::close(release[1]);
        return held;
    }
    held.pid_ = child->pid;
    held.output_fd_ = child->output_fd;
    held.release_fd_ = release[1];
    held.argv_ = argv;
    return held;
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
