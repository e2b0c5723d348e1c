// Event lines to standard output; the progress indicator to standard error.
#include "cli/terminal_view.h"

#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"

namespace velmira {

terminal_view::terminal_view(std::uint32_t total_files, bool show_indicator)
    : total_files_(total_files),
      show_indicator_(show_indicator),
      start_ms_(platform::milliseconds()) {}

void terminal_view::add_event_line(const std::string& text) {
    std::lock_guard lock(mutex_);
    clear_indicator_locked();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    draw_indicator_locked();
}

void terminal_view::step_progress() {
    std::lock_guard lock(mutex_);
    ++run_position_;
    ++files_done_;
    draw_indicator_locked();
}

int terminal_view::progress_position() {
    std::lock_guard lock(mutex_);
    return run_position_;
}

void terminal_view::show_success_count(const std::string& text) {
    std::lock_guard lock(mutex_);
    run_successes_ = std::strtol(text.c_str(), nullptr, 10);
}

void terminal_view::begin_run() {
    std::lock_guard lock(mutex_);
    run_position_ = 0;
    run_successes_ = 0;
}

long terminal_view::run_successes() const {
    std::lock_guard lock(mutex_);
    return run_successes_;
}

void terminal_view::finish() {
    std::lock_guard lock(mutex_);
    clear_indicator_locked();
}

void terminal_view::draw_indicator_locked() {
    if (!show_indicator_)
        return;
    const std::uint64_t seconds = (platform::milliseconds() - start_ms_) / 1000;
    const unsigned percent = total_files_ == 0 ? 100 : files_done_ * 100 / total_files_;
    std::fprintf(stderr, "\r\033[K%u/%u files  %u%%  %02u:%02u:%02u", files_done_, total_files_,
                 percent, static_cast<unsigned>(seconds / 3600),
                 static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    std::fflush(stderr);
    indicator_drawn_ = true;
}

void terminal_view::clear_indicator_locked() {
    if (!indicator_drawn_)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    indicator_drawn_ = false;
}

}  // namespace velmira
