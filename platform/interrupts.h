// Interrupt requests (Ctrl-C, termination, a closed terminal) turned into calls on a thread of
// their own, so that a front end can stop its work cleanly instead of dying in the middle of it.
#pragma once

#include <functional>

namespace velmira::platform {

// From now on SIGINT, SIGTERM and SIGHUP no longer end the process: each one calls `on_signal`
// with the signal's number, on a detached thread that waits for them. Call it before any other
// thread starts: the signals are blocked in the calling thread and in every thread started from
// it later. Children started through this layer run with no signal blocked and in a process
// group of their own, so a Ctrl-C on the terminal reaches only this process. False when the
// waiting thread could not be started (the signals then keep their default action).
bool watch_interrupts(std::function<void(int signal)> on_signal);

}  // namespace velmira::platform
