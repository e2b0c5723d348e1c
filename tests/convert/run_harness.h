// Test doubles for conversion runs: a recording progress view, an image codec over small text
// files, stand-in producer scripts, and a helper that runs a whole conversion.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "convert/conversion_run.h"
#include "convert/image_codec.h"
#include "convert/progress_view.h"

namespace velmira::testing {

// Records every operation, thread-safely.
class recorder_view : public progress_view {
  public:
    void add_event_line(const std::string& text) override;
    void step_progress() override;
    int progress_position() override;
    void set_title(const std::string& text) override;
    void show_success_count(const std::string& text) override;
    void show_failure_count(const std::string& text) override;
    void show_elapsed(const std::string& text) override;
    void show_run_ended() override;
    void end_dialog() override;

    std::vector<std::string> lines() const;
    // Every operation in order, as "line:<text>", "step", "title:<text>", "success:<n>",
    // "failure:<n>", "elapsed:<text>", "ended", "end_dialog".
    std::vector<std::string> operations() const;
    int steps() const;
    // Blocks until some line equals `text` or 10 s have passed.
    bool wait_for_line(const std::string& text) const;

  private:
    void record(std::string operation);
    mutable std::mutex mutex_;
    std::vector<std::string> operations_;
    std::vector<std::string> lines_;
    int steps_ = 0;
};

// Images are text files "<width>x<height>"; a file starting with "bad" does not load. save writes
// "<ext>:<width>x<height>" unless `fail_saves` is set (then it leaves a partial file).
class text_codec : public image_codec {
  public:
    bool load(const std::string& path) override;
    bool save(const std::string& path, const std::string& extension) override;
    // Saves fail from here to the next load.
    void release_pixels() override {
        released_ = true;
        if (after_release)
            after_release();
    }
    void expect_load(const std::string& path) override {
        if (after_expect_load)
            after_expect_load(path);
    }
    std::uint32_t width() const override { return width_; }
    std::uint32_t height() const override { return height_; }
    bool is_power_of_two(std::uint32_t n) const override { return n != 0 && (n & (n - 1)) == 0; }

    bool fail_saves = false;
    // Called on the worker thread after each load and each save, with the path.
    std::function<void(const std::string&)> after_load;
    std::function<void(const std::string&)> after_save;
    std::function<void()> after_release;
    // Called on the worker thread with each file named as the next to load.
    std::function<void(const std::string&)> after_expect_load;

  private:
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    bool released_ = false;
};

enum class stand_in { writes_result, writes_nothing, writes_empty };

// The first lines of a stand-in producer script: started held, it waits for its release as the
// real producers do, and leaves at once when it is not released.
inline constexpr const char* kStandInWaitsForRelease =
    "if [ \"${VELMIRA_HELD_START-}\" = 1 ]; then [ \"$(head -c 1)\" = g ] || exit 1; fi\n";

// Writes executable scripts "s3tc" and "nvdxt" into `folder` that leave their result where the
// real producers do and append their arguments, one per line, to "<folder>/producer.log".
void write_stand_in_producers(const std::string& folder, stand_in behaviour);

// Runs a whole conversion with the global settings and waits for it (10 s at most).
struct finished_run {
    std::shared_ptr<conversion_run> run;
    std::shared_ptr<recorder_view> view;
};
finished_run run_to_end(const file_name_list& files, image_codec& codec,
                        const std::string& tool_folder);

}  // namespace velmira::testing
