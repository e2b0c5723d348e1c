// Child processes for the engine: started from an argument vector, never through a shell.
#pragma once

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

// Starts `program` with no arguments, detached from this process (its own session); nothing
// waits for it. False when it could not be started.
bool spawn_detached(const std::string& program);

}  // namespace velmira::platform
