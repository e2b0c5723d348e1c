// Child processes for the engine: programs started from an argument vector (never through a
// shell), and piped copies of this process.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmira::platform {

struct child_result {
    bool started = false;  // the program could be started
    int exit_code = -1;    // its exit status, or 128 + signal when a signal ended it
    std::string output;    // the last bytes it wrote to standard output and error (at most 4 KiB)
};

// Starts `argv[0]` with the arguments `argv` (each element exactly one argument, whatever it
// holds), hidden: standard input from /dev/null, standard output and error captured, not shown.
// Waits for it to end. Thread-safe; blocks the calling thread.
child_result run_hidden_and_wait(const std::vector<std::string>& argv);

// A hidden child started ahead of its work: a program that calls wait_for_release (held_start.h)
// before it reads its input, started while that input is still being made, so that its start-up
// overlaps the making. Released, it runs as run_hidden_and_wait's child does; never released, it
// is ended before it touches anything. Owned by one thread; moving it moves the child.
class held_child {
  public:
    held_child() = default;
    held_child(held_child&& other) noexcept;
    held_child& operator=(held_child&& other) noexcept;
    held_child(const held_child&) = delete;
    held_child& operator=(const held_child&) = delete;
    ~held_child();

    // Whether a child is held here, waiting for its release.
    bool holds() const { return pid_ > 0; }
    // The arguments it was started with.
    const std::vector<std::string>& argv() const { return argv_; }

    // Lets the child go on and waits for it to end. Afterwards nothing is held.
    child_result release_and_wait();
    // Ends the child, which has touched nothing, and waits for it. Afterwards nothing is held.
    void cancel();

  private:
    friend held_child start_held(const std::vector<std::string>& argv);
    int pid_ = 0;
    int release_fd_ = -1;  // the child's standard input, written here
    int output_fd_ = -1;   // the child's standard output and error, read here
    std::vector<std::string> argv_;
};

// Starts `argv[0]` with the arguments `argv` held (hidden, as run_hidden_and_wait starts it).
// Holds nothing when it cannot be started.
held_child start_held(const std::vector<std::string>& argv);

// A child talking to this process over two pipes.
struct piped_child {
    int pid = 0;
    int to_child = -1;    // written here, read by the child as its standard input
    int from_child = -1;  // read here, written by the child to descriptor kPipedChildOutputFd
};

// The descriptor on which a child started by fork_piped writes what this process reads.
inline constexpr int kPipedChildOutputFd = 3;

// Starts a copy of this process (fork without exec) that runs `body` and exits with what it
// gives, without running this process's exit handlers or static destructors: standard input a pipe
// from this process, descriptor kPipedChildOutputFd a pipe to it, standard output /dev/null,
// standard error shared, every other descriptor closed. The child runs in a process group of its
// own with SIGINT, SIGTERM and SIGHUP blocked (it takes them with watch_interrupts, and one sent
// before then waits for it) and no other signal blocked; the caller waits for it (waitpid). Only
// the calling thread lives on in the child, so no other thread may hold a lock that `body` needs.
// No value when it cannot start.
std::optional<piped_child> fork_piped(const std::function<int()>& body);

// Starts `program` with no arguments, detached from this process (its own session); nothing
// waits for it. False when it could not be started.
bool spawn_detached(const std::string& program);

}  // namespace velmira::platform
