// The state of one conversion run, shared by the front end that started it and the worker thread
// that converts its files, with the operations a front end calls during the run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "convert/file_name_list.h"
#include "convert/image_codec.h"
#include "convert/progress_view.h"
#include "settings/settings.h"

namespace velmira {

// Where a run finds what it needs beyond the settings.
struct run_environment {
    // Folder of the `s3tc` and `nvdxt` producers, with its trailing '/'; empty: install_dir().
    std::string tool_folder;
    // Outputs made by earlier runs of the same start, each with its source name: the run treats
    // them as its own, so that no file of it replaces one of them.
    std::map<std::string, std::string> outputs_made = {};
};

// Held by shared_ptr by the front end and by the worker; whichever lets go last releases it, so
// a front end may drop its reference at any time. The worker never reaches anything the front
// end owns except through the view, which the front end can detach.
class conversion_run {
  public:
    conversion_run(file_name_list files, std::shared_ptr<progress_view> view, image_codec& codec,
                   run_environment environment);
    conversion_run(const conversion_run&) = delete;
    conversion_run& operator=(const conversion_run&) = delete;

    // --- Front end side: callable from any thread; none of them waits for the worker.

    // Closes the gate that the worker passes between its steps and adds "Worker thread
    // suspended". The worker stops at its next gate; a producer already running goes on. False
    // (and nothing added) when already paused or when the worker has stopped.
    bool pause();
    // Opens the gate and adds "Worker thread resumed". False when not paused.
    bool resume();
    // The file under way is finished; a batch converts no further file. Does not resume a paused
    // worker: a paused run that is cancelled stays still.
    void cancel();
    // For the end of the program: detaches the view and makes the worker leave at its next gate,
    // even a paused one, removing its temporary files and adding nothing more.
    void abandon();
    // After this returns, no view operation is under way and none is started again.
    void detach_view();

    bool paused() const { return paused_.load(); }
    bool cancel_requested() const { return cancel_requested_.load(); }
    bool abandoned() const { return abandoned_.load(); }
    // True once the worker has returned (or could not be created).
    bool stopped() const { return stopped_.load(); }
    // Blocks the caller until the worker has returned or `timeout` has passed; true when it has
    // returned. Meant for headless front ends and for the end of the program after abandon().
    bool wait_until_stopped(std::chrono::milliseconds timeout);

    // --- Worker side: called by the worker thread only.

    const file_name_list& files() const { return files_; }
    // The settings as start_run left them, copied before the worker began.
    const settings_record& run_settings() const { return *settings_; }
    const std::string& tool_folder() const { return tool_folder_; }
    image_codec& codec() { return *codec_; }

    // Waits while the run is paused. False when the run is abandoned: the worker must leave.
    bool pass_gate();
    // Waits up to `delay` unless abandoned in between; false when abandoned.
    bool pause_for(std::chrono::milliseconds delay);
    void clear_cancel() { cancel_requested_.store(false); }

    // The view operations; dropped once the view is detached.
    void add_event_line(const std::string& text);
    void step_progress();
    int progress_position();
    void set_title(const std::string& text);
    void show_success_count(const std::string& text);
    void show_failure_count(const std::string& text);
    void show_elapsed(const std::string& text);
    void show_run_ended();
    void end_dialog();

    // One-time hints, never reset during the run.
    bool s3_hint_shown = false;
    bool nvidia_hint_shown = false;
    // The elapsed time shown: "-" for a single file, hh:mm:ss after each file of a batch.
    name_text elapsed_text;
    // The outputs this run has made, each with the source name it was made from: no later file
    // of the run may replace one of them.
    std::map<std::string, std::string> outputs_made;
    // The files a batch converts after the one in hand, in order (at most kFilesNamedAhead), named
    // to the codec once that one is loaded (image_codec::expect_load); none after the last file
    // and outside a batch.
    static constexpr std::uint32_t kFilesNamedAhead = 3;
    std::vector<std::string> next_source_paths;

  private:
    friend std::shared_ptr<conversion_run> start_run(file_name_list, std::shared_ptr<progress_view>,
                                                     image_codec&, run_environment);
    friend int conversion_worker(std::shared_ptr<conversion_run> run);

    template <typename Call>
    void with_view(Call call);
    bool wait_for_start();
    void open_start_gate();
    void mark_stopped();

    file_name_list files_;
    std::unique_ptr<settings_record> settings_;
    std::string tool_folder_;
    image_codec* codec_;

    std::mutex view_mutex_;
    std::shared_ptr<progress_view> view_;

    std::mutex gate_mutex_;
    std::condition_variable gate_changed_;
    bool started_ = false;
    std::atomic<bool> paused_{false};
    std::atomic<bool> cancel_requested_{false};
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> stopped_{false};
};

// Starts a run on the caller's (UI) thread: creates the worker, which waits; adds the start line;
// applies the autodelete rule to the global `settings` (clearing general_autodelete_on_success
// with its Info line when the first file's format and folder equal the output's); copies the
// settings into the run; then lets the worker go. When the worker cannot be created, adds
// "Error: cannot create a worker thread to process the requested tasks" and show_run_ended; the
// run is then stopped at once. Never null. `codec` is the image library the worker uses (front
// ends pass wrapper_image_codec()); it must outlive the worker.
std::shared_ptr<conversion_run> start_run(file_name_list files, std::shared_ptr<progress_view> view,
                                          image_codec& codec, run_environment environment = {});

// The lines a run starts with: the start line, then the Info line of the autodelete rule when it
// applies, in which case it also clears `record.general_autodelete_on_success`. start_run adds
// them; a front end that converts a run's files elsewhere shows the same.
std::vector<std::string> run_start_lines(const file_name_list& files, settings_record& record);

// The summary line of a run of `count` files of which `converted` were converted.
std::string run_summary_line(std::uint32_t count, std::int32_t converted);

// The worker thread's routine: converts the files, adds the summary, ends the run. Returns 0.
int conversion_worker(std::shared_ptr<conversion_run> run);

}  // namespace velmira
