// velmira-cli: converts the files named on its command line with the conversion engine, reading
// the settings of the Velmira.ini beside it as the program's start-up does.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/paths.h"
#include "cli/cli_options.h"
#include "cli/run_plan.h"
#include "cli/terminal_view.h"
#include "cli/worker_pool.h"
#include "convert/conversion_run.h"
#include "convert/file_identity.h"
#include "convert/image_codec.h"
#include "platform/files.h"
#include "platform/interrupts.h"
#include "platform/memory.h"
#include "platform/spread_threads.h"
#include "settings/config_file.h"
#include "settings/settings.h"
#include "tools/devil_wrapper/devil_wrapper.h"

namespace velmira {
namespace {

constexpr int kAllConverted = 0;
constexpr int kSomeFailed = 1;
constexpr int kUsageError = 2;

int usage_error(const std::string& message) {
    std::fprintf(stderr, "velmira-cli: %s\nTry 'velmira-cli --help' for more information.\n",
                 message.c_str());
    return kUsageError;
}

// As start-up: a missing or empty file is first written with the defaults, then read.
void load_settings() {
    if (!locate_config_file()) {
        reset_settings(kResetAll);
        write_config_file();
    }
    read_config_file();
}

void apply_overrides(const cli_options& options) {
    if (options.output_format)
        settings.default_output_format.assign(*options.output_format);
    if (options.output_directory) {
        std::string folder = *options.output_directory;
        drop_trailing_separator(folder);
        settings.default_output_directory.assign(folder);
    }
    if (options.use_s3_producer)
        settings.dds_use_s3_producer = *options.use_s3_producer;
    if (options.dxtc_format)
        settings.dds_dxtc_format.assign(*options.dxtc_format);
    if (options.build_mipmaps)
        settings.dds_build_mipmaps = *options.build_mipmaps;
    if (options.add_dithering)
        settings.dds_add_dithering = true;
    if (options.use_quick_mode)
        settings.dds_use_quick_mode = true;
    if (options.jpg_quality)
        settings.jpg_quality = *options.jpg_quality;
    if (options.autodelete)
        settings.general_autodelete_on_success = *options.autodelete;
}

// The image-library options, handed over as the Options dialog does.
void apply_library_options() {
    // velmira-cli shows no colour count.
    image_wrapper.count_colours_on_load(false);
    image_wrapper.set_speed_hint(settings.devil_operate_fastly);
    image_wrapper.set_dxtc_format(image_wrapper.dxtc_format_of(settings.dds_dxtc_format.data()));
    image_wrapper.build_mipmaps(settings.dds_build_mipmaps);
    image_wrapper.set_jpg_quality(static_cast<std::uint32_t>(settings.jpg_quality));
}

// Prints what write_config_file would write, from the first setting line on, by letting it write
// into a private folder.
int print_settings() {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path folder =
        fs::temp_directory_path(error) / ("velmira-cli-settings-" + std::to_string(::getpid()));
    fs::create_directories(folder, error);
    set_config_folder(folder.string());
    locate_config_file();
    const bool written = write_config_file();
    std::FILE* file = written ? std::fopen(config_path().c_str(), "rb") : nullptr;
    int status = kAllConverted;
    if (file == nullptr) {
        std::fputs("velmira-cli: cannot produce the settings text\n", stderr);
        status = kSomeFailed;
    } else {
        char line[8192];
        for (int number = 1; std::fgets(line, sizeof line, file) != nullptr; ++number) {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            if (number >= 16)
                std::printf("%s\n", text.c_str());
        }
        std::fclose(file);
    }
    fs::remove_all(folder, error);
    set_config_folder("");
    return status;
}

// Ctrl-C and termination requests. The first lets the file in hand finish and stops the run
// there, so no output is left half-written and no temporary file behind; the second leaves that
// file at its next step (its temporary file still removed); the third ends the program at once.
class interrupt_state : public interrupt_counter {
  public:
    void on_signal(int signal) {
        std::lock_guard lock(mutex_);
        ++count_;
        signal_ = signal;
        // Workers count the interrupts as this process does; the one after the last makes them
        // end at once with it.
        for (const int worker : workers_)
            ::kill(worker, signal);
        if (count_ == 1) {
            std::fputs(
                "\nvelmira-cli: interrupted; stopping after the current file (interrupt "
                "again to stop sooner)\n",
                stderr);
            if (run_)
                run_->cancel();
        } else if (count_ == 2) {
            std::fputs("\nvelmira-cli: stopping at the current file's next step\n", stderr);
            if (run_)
                run_->abandon();
        } else {
            std::_Exit(128 + signal);
        }
    }
    // The run that later interrupts stop; one already interrupted stops at once.
    void watch(const std::shared_ptr<conversion_run>& run) {
        std::lock_guard lock(mutex_);
        run_ = run;
        if (count_ >= 1)
            run->cancel();
        if (count_ >= 2)
            run->abandon();
    }
    // The last interrupting signal, 0 while there was none.
    int signal() const {
        std::lock_guard lock(mutex_);
        return signal_;
    }
    int count() const override {
        std::lock_guard lock(mutex_);
        return count_;
    }
    void forward_to(int pid, bool on) override {
        std::lock_guard lock(mutex_);
        if (!on) {
            workers_.erase(pid);
            return;
        }
        workers_.insert(pid);
        for (int n = 0; n < count_; ++n)
            ::kill(pid, signal_);
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<conversion_run> run_;
    std::set<int> workers_;
    int count_ = 0;
    int signal_ = 0;
};

// A worker: a copy of this process, with its settings and overrides, that dies with it and
// converts what it hands it.
int worker_main(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the line above.
    if (::getppid() != parent)
        return kSomeFailed;
    apply_library_options();
    const int status = run_worker();
    // The copy leaves without the exit handlers that would end its helper.
    image_wrapper.end_library();
    return status;
}

int run_main(int argc, char** argv) {
    std::string error;
    const auto options = parse_cli_options(argc, argv, error);
    if (!options)
        return usage_error(error);
    if (options->print_help) {
        std::fputs(cli_help_text().c_str(), stdout);
        return kAllConverted;
    }
    if (!options->recursive) {
        for (const auto& file : options->files) {
            if (platform::is_enterable_folder(file))
                return usage_error("'" + file + "' is a folder; name its files, for example '" +
                                   file + "/*.png', or convert all of them with -r");
        }
    }
    if (options->output_directory && !platform::is_enterable_folder(*options->output_directory)) {
        // A conversion makes its missing output folder, parents included, as `mkdir -p` does;
        // printing the settings changes nothing on disk.
        if (!options->print_settings) {
            std::error_code error;
            std::filesystem::create_directories(*options->output_directory, error);
        }
        if (!platform::is_enterable_folder(*options->output_directory))
            return usage_error("the output folder '" + *options->output_directory +
                               (options->print_settings ? "' does not exist or cannot be entered"
                                                        : "' cannot be made or entered"));
    }

    // One conversion process: its helper starts now, and gets ready while the settings are read
    // and the files planned. (A pool's workers start their own.)
    if (options->jobs == 1 && !options->print_settings)
        image_wrapper.start_helper_early();
    load_settings();
    apply_overrides(*options);
    if (options->print_settings)
        return print_settings();
    // Not an option of the command line but of the terminal: nobody is there to read a finished
    // run's display for two seconds. So --settings still shows the file's own choice.
    settings.general_autoclose_on_success = false;

    const std::string configured_output = settings.default_output_directory.str();
    plan_request request;
    request.arguments = options->files;
    request.recursive = options->recursive;
    if (options->output_directory)
        request.mirror_root = configured_output;
    if (!configured_output.empty() && configured_output != kNoFolder)
        request.output_folder = configured_output;
    const auto runs = plan_runs(request, error);
    if (!runs)
        return usage_error(error);
    std::size_t total = 0;
    for (const auto& run : *runs)
        total += run.names.size();
    auto view = std::make_shared<terminal_view>(static_cast<std::uint32_t>(total),
                                                ::isatty(STDERR_FILENO) == 1);
    // Before the first conversion thread starts, so that every thread leaves the signals to it.
    static interrupt_state& interrupts = *new interrupt_state;  // outlives the waiting thread
    platform::watch_interrupts([](int signal) { interrupts.on_signal(signal); });
    const unsigned jobs = static_cast<unsigned>(
        std::min<std::size_t>(options->jobs.value_or(platform::allowed_core_count()), total));
    bool all_converted = true;
    if (jobs > 1) {
        for (const auto& run : *runs) {
            std::error_code made;
            std::filesystem::create_directories(run.output_folder, made);
        }
        const pid_t parent = ::getpid();
        all_converted =
            run_pool(
                *runs, [parent] { return worker_main(parent); }, jobs, *view, interrupts)
                .all_converted;
        view->finish();
        if (interrupts.signal() != 0)
            return 128 + interrupts.signal();
        return all_converted ? kAllConverted : kSomeFailed;
    }
    // The helper may start on the first files while it takes the options; the run loads them by
    // these same paths.
    if (!runs->empty()) {
        const auto& first = runs->front();
        for (std::size_t i = 0; i < first.names.size() && i < conversion_run::kFilesNamedAhead; ++i)
            image_wrapper.expect_load(join_path(first.folder, first.names[i]));
    }
    // Only here: the workers of a pool set up their own image library, and one touch of the
    // wrapper in the parent would start a helper process that converts nothing.
    apply_library_options();
    const std::uint32_t image = image_wrapper.generate_image();
    // Outputs of earlier runs are never replaced by a later run of the same start either.
    std::map<std::string, std::string> outputs_made;
    for (const auto& group : *runs) {
        if (interrupts.signal() != 0)
            break;
        settings.default_input_directory.assign(group.folder);
        settings.default_output_directory.assign(group.output_folder);
        std::error_code made;
        std::filesystem::create_directories(group.output_folder, made);
        std::vector<std::string> strings;
        if (group.names.size() == 1) {
            strings.push_back(join_path(group.folder, group.names.front()));
        } else {
            strings.push_back(group.folder);
            strings.insert(strings.end(), group.names.begin(), group.names.end());
        }
        view->begin_run();
        run_environment environment;
        environment.outputs_made = outputs_made;
        auto run = start_run(make_file_name_list(strings), view, wrapper_image_codec(),
                             std::move(environment));
        interrupts.watch(run);
        while (!run->wait_until_stopped(std::chrono::hours(1))) {
        }
        outputs_made = run->outputs_made;
        if (view->run_successes() != static_cast<long>(group.names.size()))
            all_converted = false;
    }
    view->finish();
    image_wrapper.delete_image(image);
    if (interrupts.signal() != 0)
        return 128 + interrupts.signal();
    return all_converted ? kAllConverted : kSomeFailed;
}

}  // namespace
}  // namespace velmira

int main(int argc, char** argv) {
    velmira::platform::keep_freed_memory();
    return velmira::run_main(argc, argv);
}
