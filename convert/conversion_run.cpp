// The run's shared state, its pause gate, start_run and the worker routine.
#include "convert/conversion_run.h"

#include <system_error>
#include <thread>

#include "app/message_text.h"
#include "app/paths.h"
#include "convert/conversion_bodies.h"
#include "convert/file_identity.h"
#include "convert/working_image.h"

namespace velmira {

namespace {

constexpr auto kAutocloseDelay = std::chrono::milliseconds(2000);

std::string first_input_format(const file_name_list& files) {
    return get_extension(files.source_name(1)).value_or(std::string());
}

std::string start_line(const file_name_list& files, const settings_record& record) {
    const std::string from = upper_case_copy(first_input_format(files));
    const std::string to = upper_case_copy(record.default_output_format.view());
    const char* noun = files.count > 1 ? "Conversions" : "Conversion";
    if (record.default_output_format == "dds") {
        const char* producer = record.dds_use_s3_producer ? "S3TC" : "nvDXT";
        return format_text("%s from [%s] to [%s] using [%s] started...", noun, from.c_str(),
                           to.c_str(), producer);
    }
    return format_text("%s from [%s] to [%s] started...", noun, from.c_str(), to.c_str());
}

// The folders are compared as entries, so one folder written two ways is still one folder.
bool autodelete_rule_applies(const file_name_list& files, const settings_record& record) {
    return record.general_autodelete_on_success &&
           first_input_format(files) == record.default_output_format.view() &&
           same_entry(record.default_input_directory.str(), record.default_output_directory.str());
}

}  // namespace

std::vector<std::string> run_start_lines(const file_name_list& files, settings_record& record) {
    std::vector<std::string> lines{start_line(files, record)};
    if (autodelete_rule_applies(files, record)) {
        record.general_autodelete_on_success = false;
        lines.emplace_back(
            "Info: option 'Autodelete source files' has been disabled because (input format = "
            "output format) and (input folder = output folder); you can guess the effect it "
            "would have otherwise...");
    }
    return lines;
}

std::string run_summary_line(std::uint32_t count, std::int32_t converted) {
    if (count == 1)
        return converted == 1 ? "Done!" : "Conversion has failed";
    if (converted == 0)
        return "All conversions have failed";
    if (static_cast<std::uint32_t>(converted) == count)
        return "All done!";
    return format_text("Partial success: only %ld/%ld file(s) were successfully processed",
                       static_cast<long>(converted), static_cast<long>(count));
}

conversion_run::conversion_run(file_name_list files, std::shared_ptr<progress_view> view,
                               image_codec& codec, run_environment environment)
    : files_(std::move(files)),
      settings_(std::make_unique<settings_record>(settings)),
      tool_folder_(environment.tool_folder.empty() ? install_dir()
                                                   : std::move(environment.tool_folder)),
      codec_(&codec),
      view_(std::move(view)) {
    outputs_made = std::move(environment.outputs_made);
    if (tool_folder_.back() != '/')
        tool_folder_ += '/';
}

bool conversion_run::pause() {
    {
        std::lock_guard lock(gate_mutex_);
        if (paused_.load() || stopped_.load())
            return false;
        paused_.store(true);
    }
    add_event_line("Worker thread suspended");
    return true;
}

bool conversion_run::resume() {
    {
        std::lock_guard lock(gate_mutex_);
        if (!paused_.load())
            return false;
        // The line goes in while the gate is still shut, so no line of the worker can come
        // before it.
        add_event_line("Worker thread resumed");
        paused_.store(false);
    }
    gate_changed_.notify_all();
    return true;
}

void conversion_run::cancel() {
    cancel_requested_.store(true);
}

void conversion_run::abandon() {
    detach_view();
    {
        std::lock_guard lock(gate_mutex_);
        abandoned_.store(true);
    }
    gate_changed_.notify_all();
}

void conversion_run::detach_view() {
    std::shared_ptr<progress_view> released;
    {
        std::lock_guard lock(view_mutex_);
        released = std::move(view_);
        view_.reset();
    }
}

bool conversion_run::wait_until_stopped(std::chrono::milliseconds timeout) {
    std::unique_lock lock(gate_mutex_);
    return gate_changed_.wait_for(lock, timeout, [this] { return stopped_.load(); });
}

bool conversion_run::pass_gate() {
    std::unique_lock lock(gate_mutex_);
    gate_changed_.wait(lock, [this] { return !paused_.load() || abandoned_.load(); });
    return !abandoned_.load();
}

bool conversion_run::pause_for(std::chrono::milliseconds delay) {
    std::unique_lock lock(gate_mutex_);
    return !gate_changed_.wait_for(lock, delay, [this] { return abandoned_.load(); });
}

bool conversion_run::wait_for_start() {
    std::unique_lock lock(gate_mutex_);
    gate_changed_.wait(lock, [this] { return started_ || abandoned_.load(); });
    return !abandoned_.load();
}

void conversion_run::open_start_gate() {
    {
        std::lock_guard lock(gate_mutex_);
        started_ = true;
    }
    gate_changed_.notify_all();
}

void conversion_run::mark_stopped() {
    {
        std::lock_guard lock(gate_mutex_);
        stopped_.store(true);
    }
    gate_changed_.notify_all();
}

template <typename Call>
void conversion_run::with_view(Call call) {
    std::lock_guard lock(view_mutex_);
    if (view_)
        call(*view_);
}

void conversion_run::add_event_line(const std::string& text) {
    with_view([&](progress_view& view) { view.add_event_line(text); });
}
void conversion_run::step_progress() {
    with_view([](progress_view& view) { view.step_progress(); });
}
int conversion_run::progress_position() {
    int position = 0;
    with_view([&](progress_view& view) { position = view.progress_position(); });
    return position;
}
void conversion_run::set_title(const std::string& text) {
    with_view([&](progress_view& view) { view.set_title(text); });
}
void conversion_run::show_success_count(const std::string& text) {
    with_view([&](progress_view& view) { view.show_success_count(text); });
}
void conversion_run::show_failure_count(const std::string& text) {
    with_view([&](progress_view& view) { view.show_failure_count(text); });
}
void conversion_run::show_elapsed(const std::string& text) {
    with_view([&](progress_view& view) { view.show_elapsed(text); });
}
void conversion_run::show_run_ended() {
    with_view([](progress_view& view) { view.show_run_ended(); });
}
void conversion_run::end_dialog() {
    with_view([](progress_view& view) { view.end_dialog(); });
}

std::shared_ptr<conversion_run> start_run(file_name_list files, std::shared_ptr<progress_view> view,
                                          image_codec& codec, run_environment environment) {
    auto run = std::make_shared<conversion_run>(std::move(files), std::move(view), codec,
                                                std::move(environment));
    try {
        // The worker waits at its start gate until the start lines are in and the settings are
        // final, as a thread created suspended would.
        std::thread(conversion_worker, run).detach();
    } catch (const std::system_error&) {
        run->add_event_line("Error: cannot create a worker thread to process the requested tasks");
        run->show_run_ended();
        run->mark_stopped();
        return run;
    }
    for (const auto& line : run_start_lines(run->files(), settings))
        run->add_event_line(line);
    *run->settings_ = settings;
    run->open_start_gate();
    return run;
}

int conversion_worker(std::shared_ptr<conversion_run> run) {
    if (!run->wait_for_start()) {
        run->mark_stopped();
        return 0;
    }
    run->clear_cancel();
    const std::uint32_t count = run->files().count;
    // The working image is the run's from its first file to its last: the preview keeps off it.
    image_claim().take_for_run();
    const std::int32_t converted = count == 1 ? convert_single_file(*run) : convert_batch(*run);
    image_claim().release_run();
    // A run paused (and perhaps cancelled) as its last file finished has counted that file and
    // stays still here, without its summary, until it is resumed or abandoned.
    if (run->pass_gate()) {
        run->add_event_line(run_summary_line(count, converted));
        run->set_title("Progress");
        run->show_run_ended();
        if (run->cancel_requested())
            run->add_event_line("Worker thread terminated");
        if (run->run_settings().general_autoclose_on_success &&
            static_cast<std::uint32_t>(converted) == count && run->pause_for(kAutocloseDelay)) {
            run->end_dialog();
        }
    }
    run->mark_stopped();
    return 0;
}

}  // namespace velmira
