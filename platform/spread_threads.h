// Short parallel work spread over the processor's cores from its first instant.
//
// A thread the scheduler has just made starts on the core of the thread that made it, and on a
// virtual machine whose scheduler packs work onto few virtual processors it may stay there for
// milliseconds while another core idles: a 2 ms job split in two then takes 3 ms instead of 1.
// Each helper thread here is therefore started on another core than its caller's, then left free
// to move, as a scheduler that spreads work at once would have placed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace velmira::platform {

// Runs body(0) on the calling thread and body(1) … body(count - 1) on threads of their own, and
// returns when all have ended. A part whose thread cannot be started runs on the calling thread.
// An exception from a part on the calling thread is passed on once the other threads have ended;
// one on another thread ends the program, as with std::thread.
void run_spread(unsigned count, const std::function<void(unsigned)>& body);

// Runs `band(first, end)` over the rows [0, rows), split into equal bands for at most `most`
// threads (0: one per core), each with at least `work_per_thread` of the `work` the rows hold in
// all, and at least a row; one band, on the calling thread, when the work is too small to share.
// For work whose rows are independent, so that the split changes no result.
void run_in_bands(std::uint32_t rows, std::size_t work, std::size_t work_per_thread, unsigned most,
                  const std::function<void(std::uint32_t first, std::uint32_t end)>& band);

// How many cores this process may run on (at least 1).
unsigned allowed_core_count();

// Pieces of work that run beside the caller, one at a time, on a thread of their own: started for
// the first piece and kept for the later ones (a thread costs its start and its stack's pages
// every time otherwise). Each piece starts on another core than the caller's and is then left free
// to move, as run_spread starts its threads. The thread ends with the object, after its piece.
class side_thread {
  public:
    side_thread();
    side_thread(const side_thread&) = delete;
    side_thread& operator=(const side_thread&) = delete;
    ~side_thread();

    // Starts `body` on the thread. False, and nothing runs, when a piece is running already (not
    // yet joined) or no thread can be started.
    bool start(std::function<void()> body);
    // Waits for the piece to end; nothing when none was started.
    void join();

  private:
    struct state;
    std::unique_ptr<state> worker;
    bool busy = false;
};

// The cores that threads 1 … count - 1 start on: the allowed ones other than `here`, taken in turn
// from the one after it, as often as needed. Empty when no other core is allowed. (Exposed for
// its tests.)
std::vector<int> cores_to_start_on(const std::vector<int>& allowed, int here, unsigned count);

}  // namespace velmira::platform
