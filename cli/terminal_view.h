// velmira-cli's progress view: event lines on standard output, and on a terminal a one-line
// progress indicator on standard error.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "convert/progress_view.h"

namespace velmira {

// Called from the worker thread (and from the main thread between runs); every operation is
// serialised. `total_files` is the number of files of all runs of this start.
class terminal_view : public progress_view {
  public:
    terminal_view(std::uint32_t total_files, bool show_indicator);

    void add_event_line(const std::string& text) override;
    void step_progress() override;
    int progress_position() override;
    void set_title(const std::string&) override {}
    void show_success_count(const std::string& text) override;
    void show_failure_count(const std::string&) override {}
    void show_elapsed(const std::string&) override {}
    void show_run_ended() override {}
    void end_dialog() override {}

    // Starts counting a new run's steps and successes (the indicator keeps counting all files).
    void begin_run();
    // The success count the current run showed last.
    long run_successes() const;
    // Removes the indicator line from the terminal.
    void finish();

  private:
    void draw_indicator_locked();
    void clear_indicator_locked();

    mutable std::mutex mutex_;
    const std::uint32_t total_files_;
    const bool show_indicator_;
    const std::uint64_t start_ms_;
    std::uint32_t files_done_ = 0;
    int run_position_ = 0;
    long run_successes_ = 0;
    bool indicator_drawn_ = false;
};

}  // namespace velmira
