// Short parallel work spread over the processor's cores from its first instant.
//
// A thread the scheduler has just made starts on the core of the thread that made it, and on a
// virtual machine whose scheduler packs work onto few virtual processors it may stay there for
// milliseconds while another core idles: a 2 ms job split in two then takes 3 ms instead of 1.
// Each helper thread here is therefore started on another core than its caller's, then left free
// to move, as a scheduler that spreads work at once would have placed it.
#pragma once

#include <functional>
#include <vector>

namespace velmira::platform {

// Runs body(0) on the calling thread and body(1) … body(count - 1) on threads of their own, and
// returns when all have ended. A part whose thread cannot be started runs on the calling thread.
// An exception from a part on the calling thread is passed on once the other threads have ended;
// one on another thread ends the program, as with std::thread.
void run_spread(unsigned count, const std::function<void(unsigned)>& body);

// The cores that threads 1 … count - 1 start on: the allowed ones other than `here`, taken in turn
// from the one after it, as often as needed. Empty when no other core is allowed. (Exposed for
// its tests.)
std::vector<int> cores_to_start_on(const std::vector<int>& allowed, int here, unsigned count);

}  // namespace velmira::platform
