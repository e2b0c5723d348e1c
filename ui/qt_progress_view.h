// qt_progress_view: the conversion engine's progress_view carried out on the Progress dialog's
// widgets, by queueing every operation to the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "convert/progress_view.h"

namespace velmira {

class progress_dialog;

// Called from the worker thread (and from the UI thread for the pause and resume lines); each
// operation posts its change to `dialog` on the UI thread and returns at once, so the worker never
// waits for the interface. Posted changes arrive in the order the operations were called. The
// dialog must stay alive while an operation can be called: it detaches the view from its run
// (conversion_run::detach_view) before it goes; changes still queued then die with it.
class qt_progress_view : public progress_view {
  public:
    explicit qt_progress_view(progress_dialog* dialog);

    void add_event_line(const std::string& text) override;
    void step_progress() override;
    // The steps taken so far, counted here, so the worker never asks the UI thread.
    int progress_position() override;
    void set_title(const std::string& text) override;
    void show_success_count(const std::string& text) override;
    void show_failure_count(const std::string& text) override;
    void show_elapsed(const std::string& text) override;
    void show_run_ended() override;
    void end_dialog() override;

  private:
    progress_dialog* dialog_;
    std::atomic<std::uint32_t> position_{0};
};

}  // namespace velmira
