// The worker processes of velmira-cli and the parent that feeds them. Messages are fields of a
// 32-bit length and that many bytes, so paths travel with whatever bytes they hold.
#include "cli/worker_pool.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "app/paths.h"
#include "convert/conversion_bodies.h"
#include "convert/conversion_run.h"
#include "convert/file_identity.h"
#include "convert/image_codec.h"
#include "convert/working_image.h"
#include "platform/helper_process.h"
#include "platform/interrupts.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "tools/devil_wrapper/devil_wrapper.h"

namespace velmira {

namespace {

// --- Messages

// Pipes, not sockets: platform::write_exact sends on the helper's socket only.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

class message {
  public:
    void add(const std::string& field) {
        const auto size = static_cast<std::uint32_t>(field.size());
        bytes_.append(reinterpret_cast<const char*>(&size), sizeof size);
        bytes_ += field;
    }
    void add(std::size_t number) { add(std::to_string(number)); }
    bool send(int fd) const { return write_all(fd, bytes_.data(), bytes_.size()); }

  private:
    std::string bytes_;
};

// Reads fields one after the other; once one is missing every later one is too.
class reader {
  public:
    explicit reader(int fd) : fd_(fd) {}
    std::string field() {
        std::uint32_t size = 0;
        std::string text;
        if (ok_ && platform::read_exact(fd_, reinterpret_cast<char*>(&size), sizeof size)) {
            text.resize(size);
            ok_ = platform::read_exact(fd_, text.data(), size);
        } else {
            ok_ = false;
        }
        return ok_ ? text : std::string();
    }
    std::size_t number() {
        return static_cast<std::size_t>(std::strtoull(field().c_str(), nullptr, 10));
    }
    bool ok() const { return ok_; }

  private:
    int fd_;
    bool ok_ = true;
};

struct file_job {
    std::string path;
    std::string name;
    std::string folder;
    std::string output_folder;
    bool autodelete = false;
    std::map<std::string, std::string> outputs_made;
};

struct file_report {
    file_outcome outcome = file_outcome::failed;
    bool s3_hint = false;
    bool nvidia_hint = false;
    std::vector<std::string> lines;
};

const char* outcome_text(file_outcome outcome) {
    switch (outcome) {
        case file_outcome::converted:
            return "converted";
        case file_outcome::failed:
            return "failed";
        case file_outcome::left:
            break;
    }
    return "left";
}

bool send_job(int fd, const file_job& job) {
    message m;
    m.add(job.path);
    m.add(job.name);
    m.add(job.folder);
    m.add(job.output_folder);
    m.add(job.autodelete ? "1" : "0");
    m.add(job.outputs_made.size());
    for (const auto& [output, source] : job.outputs_made) {
        m.add(output);
        m.add(source);
    }
    return m.send(fd);
}

std::optional<file_job> receive_job(int fd) {
    reader in(fd);
    file_job job;
    job.path = in.field();
    job.name = in.field();
    job.folder = in.field();
    job.output_folder = in.field();
    job.autodelete = in.field() == "1";
    for (std::size_t n = in.number(); in.ok() && n > 0; --n) {
        std::string output = in.field();
        job.outputs_made.emplace(std::move(output), in.field());
    }
    if (!in.ok())
        return std::nullopt;
    return job;
}

bool send_report(int fd, const file_report& report) {
    message m;
    m.add(outcome_text(report.outcome));
    m.add(report.s3_hint ? "1" : "0");
    m.add(report.nvidia_hint ? "1" : "0");
    m.add(report.lines.size());
    for (const auto& line : report.lines)
        m.add(line);
    return m.send(fd);
}

std::optional<file_report> receive_report(int fd) {
    reader in(fd);
    file_report report;
    const std::string outcome = in.field();
    report.outcome = outcome == "converted" ? file_outcome::converted
                     : outcome == "failed"  ? file_outcome::failed
                                            : file_outcome::left;
    report.s3_hint = in.field() == "1";
    report.nvidia_hint = in.field() == "1";
    for (std::size_t n = in.number(); in.ok() && n > 0; --n)
        report.lines.push_back(in.field());
    if (!in.ok())
        return std::nullopt;
    return report;
}

// --- Worker side

// The event lines of one file, kept until the file is done.
class recording_view : public progress_view {
  public:
    void add_event_line(const std::string& text) override { lines.push_back(text); }
    void step_progress() override {}
    int progress_position() override { return 0; }
    void set_title(const std::string&) override {}
    void show_success_count(const std::string&) override {}
    void show_failure_count(const std::string&) override {}
    void show_elapsed(const std::string&) override {}
    void show_run_ended() override {}
    void end_dialog() override {}

    std::vector<std::string> lines;
};

// The parent forwards each interrupt it gets. The first needs nothing here: the parent hands out
// no further file and the file in hand is finished. The second leaves the file in hand at its
// next step (its temporary file removed); the third ends the worker at once.
class worker_interrupts {
  public:
    void on_signal(int signal) {
        std::lock_guard lock(mutex_);
        ++count_;
        if (count_ == 2 && run_)
            run_->abandon();
        if (count_ >= 3)
            std::_Exit(128 + signal);
    }
    void watch(const std::shared_ptr<conversion_run>& run) {
        std::lock_guard lock(mutex_);
        run_ = run;
        if (run && count_ >= 2)
            run->abandon();
    }

  private:
    std::mutex mutex_;
    std::shared_ptr<conversion_run> run_;
    int count_ = 0;
};

// --- Parent side

// A name that every way of writing the same path shares, as far as it exists.
std::string canonical(const std::string& path) {
    std::error_code error;
    const auto result = std::filesystem::weakly_canonical(path, error);
    return error ? std::filesystem::absolute(path, error).lexically_normal().string()
                 : result.string();
}

// `stem` without the "temp_", "temp1_" ... prefixes of temporary copies.
std::string without_temporary_prefix(std::string stem) {
    for (;;) {
        if (stem.rfind("temp", 0) != 0)
            return stem;
        std::size_t at = 4;
        while (at < stem.size() && stem[at] >= '0' && stem[at] <= '9')
            ++at;
        if (at >= stem.size() || stem[at] != '_')
            return stem;
        stem.erase(0, at + 1);
    }
}

struct planned_file {
    std::size_t run = 0;
    std::size_t index = 0;  // within its run
    file_job job;
    // The output path as the engine names it, which "would replace" compares.
    std::string output;
    // Names this file reads or writes, temporary copies and producer results included: two files
    // sharing one are never converted at the same time.
    std::set<std::string> claims;
};

struct run_state {
    std::vector<std::string> start_lines;
    std::size_t count = 0;
    std::int32_t converted = 0;
    bool started = false;
    bool s3_hint_shown = false;
    bool nvidia_hint_shown = false;
};

struct worker_process {
    platform::piped_child child;
    std::optional<std::size_t> file;  // the file in hand
};

std::vector<planned_file> plan_files(const std::vector<run_plan>& runs,
                                     std::vector<run_state>& states) {
    std::vector<planned_file> files;
    settings_record record = settings;
    const std::string format = record.default_output_format.str();
    const bool to_dds = format == "dds";
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const run_plan& plan = runs[r];
        record.default_input_directory.assign(plan.folder);
        record.default_output_directory.assign(plan.output_folder);
        std::vector<std::string> strings{plan.folder};
        strings.insert(strings.end(), plan.names.begin(), plan.names.end());
        if (plan.names.size() == 1)
            strings = {join_path(plan.folder, plan.names.front())};
        run_state state;
        state.start_lines = run_start_lines(make_file_name_list(strings), record);
        state.count = plan.names.size();
        states.push_back(std::move(state));
        const std::string output_folder = record.default_output_directory.str();
        const std::string real_output_folder = canonical(output_folder);
        const std::string real_folder = canonical(plan.folder);
        for (std::size_t i = 0; i < plan.names.size(); ++i) {
            planned_file file;
            file.run = r;
            file.index = i;
            file.job.name = plan.names[i];
            file.job.path = join_path(plan.folder, plan.names[i]);
            file.job.folder = record.default_input_directory.str();
            file.job.output_folder = output_folder;
            file.job.autodelete = record.general_autodelete_on_success;
            file.output = join_path(output_folder, with_extension(plan.names[i], format));
            file.claims.insert(canonical(file.job.path));
            file.claims.insert(
                join_path(real_output_folder, with_extension(plan.names[i], format)));
            if (to_dds) {
                const std::string stem =
                    without_temporary_prefix(with_extension(plan.names[i], ""));
                file.claims.insert("dds:" + join_path(real_folder, stem));
                file.claims.insert("dds:" + join_path(real_output_folder, stem));
            }
            files.push_back(std::move(file));
        }
    }
    return files;
}

bool share_a_claim(const planned_file& a, const planned_file& b) {
    for (const auto& claim : a.claims)
        if (b.claims.count(claim) != 0)
            return true;
    return false;
}

}  // namespace

int run_worker() {
    ::signal(SIGPIPE, SIG_IGN);
    static worker_interrupts& interrupts = *new worker_interrupts;  // outlives the waiting thread
    platform::watch_interrupts([](int signal) { interrupts.on_signal(signal); });
    const std::uint32_t image = image_wrapper.generate_image();
    image_claim().take_for_run();
    int status = 0;
    while (const auto job = receive_job(STDIN_FILENO)) {
        settings.default_input_directory.assign(job->folder);
        settings.default_output_directory.assign(job->output_folder);
        settings.general_autodelete_on_success = job->autodelete;
        auto view = std::make_shared<recording_view>();
        run_environment environment;
        environment.outputs_made = job->outputs_made;
        auto run = std::make_shared<conversion_run>(make_file_name_list({job->path}), view,
                                                    wrapper_image_codec(), std::move(environment));
        interrupts.watch(run);
        file_report report;
        report.outcome = convert_file(*run, job->path, job->name);
        interrupts.watch(nullptr);
        report.s3_hint = run->s3_hint_shown;
        report.nvidia_hint = run->nvidia_hint_shown;
        report.lines = std::move(view->lines);
        if (!send_report(platform::kPipedChildOutputFd, report)) {
            status = 1;
            break;
        }
    }
    image_claim().release_run();
    image_wrapper.delete_image(image);
    return status;
}

pool_outcome run_pool(const std::vector<run_plan>& runs, const std::function<int()>& worker,
                      unsigned workers, terminal_view& view, interrupt_counter& interrupts) {
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<run_state> states;
    const std::vector<planned_file> files = plan_files(runs, states);
    std::vector<std::optional<file_report>> reports(files.size());
    std::map<std::string, std::string> outputs_made;
    std::vector<worker_process> pool;
    pool_outcome result;

    auto start_worker = [&] {
        const auto child = platform::fork_piped(worker);
        if (!child)
            return false;
        interrupts.forward_to(child->pid, true);
        pool.push_back(worker_process{*child, std::nullopt});
        return true;
    };
    auto stop_worker = [&](std::size_t at) {
        worker_process& worker = pool[at];
        if (worker.child.to_child >= 0)
            ::close(worker.child.to_child);
        ::close(worker.child.from_child);
        int status = 0;
        while (::waitpid(worker.child.pid, &status, 0) < 0 && errno == EINTR) {
        }
        interrupts.forward_to(worker.child.pid, false);
        pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(at));
    };
    for (unsigned n = 0; n < workers; ++n)
        if (!start_worker())
            break;

    std::size_t next = 0;     // the next file to hand out
    std::size_t printed = 0;  // the files whose lines are out
    std::size_t in_hand = 0;
    std::size_t restarts_left = files.size();
    auto print_ready = [&] {
        for (; printed < next && interrupts.count() < 2; ++printed) {
            const planned_file& file = files[printed];
            run_state& state = states[file.run];
            // A run's start lines come out as soon as its first file is under way and every
            // earlier line is out, as they do when one process converts the files in turn.
            if (file.index == 0 && !state.started) {
                state.started = true;
                view.begin_run();
                for (const auto& line : state.start_lines)
                    view.add_event_line(line);
            }
            if (!reports[printed])
                break;
            file_report& report = *reports[printed];
            // A hint comes before anything else of its file, and once in a run.
            bool& shown = report.s3_hint ? state.s3_hint_shown : state.nvidia_hint_shown;
            std::size_t first = 0;
            if ((report.s3_hint || report.nvidia_hint) && !report.lines.empty()) {
                if (shown)
                    first = 1;
                shown = true;
            }
            for (std::size_t i = first; i < report.lines.size(); ++i)
                view.add_event_line(report.lines[i]);
            if (report.outcome == file_outcome::converted)
                ++state.converted;
            else
                result.all_converted = false;
            view.step_progress();
            if (file.index + 1 == state.count)
                view.add_event_line(
                    run_summary_line(static_cast<std::uint32_t>(state.count), state.converted));
        }
    };

    for (;;) {
        if (interrupts.count() == 0) {
            for (auto& worker : pool) {
                if (next >= files.size())
                    break;
                if (worker.file)
                    continue;
                bool waits = false;
                for (const auto& other : pool)
                    if (other.file && share_a_claim(files[*other.file], files[next]))
                        waits = true;
                if (waits)
                    break;
                file_job job = files[next].job;
                if (const auto made = outputs_made.find(files[next].output);
                    made != outputs_made.end())
                    job.outputs_made.insert(*made);
                if (!send_job(worker.child.to_child, job))
                    continue;  // ended; found by its closed output below
                worker.file = next++;
                ++in_hand;
            }
            if (pool.empty() && next < files.size()) {
                // No worker could be started or kept: the files left are not converted.
                std::fputs("velmira-cli: cannot start a worker process\n", stderr);
                for (; next < files.size(); ++next)
                    reports[next] = file_report{};
                result.all_converted = false;
            }
        }
        print_ready();
        if (in_hand == 0 && (next >= files.size() || interrupts.count() > 0))
            break;

        std::vector<pollfd> watched;
        for (const auto& worker : pool)
            watched.push_back(pollfd{worker.child.from_child, POLLIN, 0});
        // Woken by a worker's report or a worker's end; the timeout notices an interrupt.
        if (::poll(watched.data(), watched.size(), 100) <= 0)
            continue;
        for (std::size_t i = watched.size(); i-- > 0;) {
            if (watched[i].revents == 0)
                continue;
            worker_process& worker = pool[i];
            auto report = receive_report(worker.child.from_child);
            if (report && worker.file) {
                const planned_file& file = files[*worker.file];
                if (report->outcome == file_outcome::converted)
                    outputs_made.emplace(file.output, file.job.name);
                reports[*worker.file] = std::move(*report);
                worker.file.reset();
                --in_hand;
                continue;
            }
            if (worker.file) {
                std::fprintf(stderr, "velmira-cli: a worker process ended while converting '%s'\n",
                             files[*worker.file].job.path.c_str());
                reports[*worker.file] = file_report{};
                --in_hand;
            }
            stop_worker(i);
            // A worker that ends at once every time is not started again and again.
            if (interrupts.count() == 0 && next < files.size() && restarts_left > 0) {
                --restarts_left;
                start_worker();
            }
        }
    }
    print_ready();
    // Interrupted: the run cut short gets its summary, as a cancelled run does.
    if (interrupts.count() == 1 && printed > 0) {
        const planned_file& last = files[printed - 1];
        const run_state& state = states[last.run];
        if (last.index + 1 < state.count)
            view.add_event_line(
                run_summary_line(static_cast<std::uint32_t>(state.count), state.converted));
        view.add_event_line("Worker thread terminated");
    }
    // Every worker finds the end of its input at once and ends (its helper with it) beside the
    // others, not after the one before it has been waited for.
    for (auto& worker : pool) {
        ::close(worker.child.to_child);
        worker.child.to_child = -1;
    }
    while (!pool.empty())
        stop_worker(pool.size() - 1);
    return result;
}

}  // namespace velmira
