// Converting files in several processes at once: velmira-cli starts copies of itself as workers,
// hands each one file at a time over a pipe and prints what they report, file by file in order, as
// one process converting them one after the other would.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/run_plan.h"
#include "cli/terminal_view.h"

namespace velmira {

// Interrupts as the parent of workers sees them: how many came, and which signal came last.
class interrupt_counter {
  public:
    virtual ~interrupt_counter() = default;
    virtual int count() const = 0;
    // Sends every later interrupt (and the ones so far, so that none is missed) on to `pid`;
    // forward_to(pid, false) stops it before the process is reaped.
    virtual void forward_to(int pid, bool on) = 0;
};

// The worker side: converts the files read from standard input one at a time, with the settings
// in effect, and writes each file's outcome and event lines to its output descriptor. Returns
// the process's exit status.
int run_worker();

struct pool_outcome {
    bool all_converted = true;
};

// The parent side: converts every file of `runs` with `workers` processes, each a copy of this
// one that runs `worker` (which sets up the copy and ends with run_worker), printing through
// `view`. Stops handing out files at the first interrupt; prints nothing more after the second.
pool_outcome run_pool(const std::vector<run_plan>& runs, const std::function<int()>& worker,
                      unsigned workers, terminal_view& view, interrupt_counter& interrupts);

}  // namespace velmira
