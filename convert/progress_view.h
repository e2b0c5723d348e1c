// What a conversion run reports to its front end (progress dialog, command line, test recorder).
#pragma once

#include <string>

namespace velmira {

// Implemented by each front end. Every operation is called from the run's worker thread, one at a
// time and in the order the events happen, except the "Worker thread suspended" and "Worker
// thread resumed" lines, which `conversion_run::pause` and `resume` add from the caller's thread;
// the run serialises all calls, so they never overlap and lines keep their order.
// An implementation must not wait for the front end's own (UI) thread inside an operation: a
// graphical front end queues the change to its UI thread and returns.
class progress_view {
  public:
    virtual ~progress_view() = default;

    // Appends one event line.
    virtual void add_event_line(const std::string& text) = 0;
    // Advances the progress by one file; the range is 0 to the run's file count.
    virtual void step_progress() = 0;
    // The number of steps so far. Must answer at once, without asking the UI thread.
    virtual int progress_position() = 0;
    virtual void set_title(const std::string& text) = 0;
    virtual void show_success_count(const std::string& text) = 0;
    virtual void show_failure_count(const std::string& text) = 0;
    virtual void show_elapsed(const std::string& text) = 0;
    // The worker has added its summary: Close and Restart become available, Cancel and Pause not.
    virtual void show_run_ended() = 0;
    // Asks the front end to end its progress display (autoclose after a fully successful run).
    virtual void end_dialog() = 0;
};

}  // namespace velmira
