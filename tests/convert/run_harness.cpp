// Test doubles for conversion runs.
#include "run_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_folder.h"

namespace velmira::testing {

// Every view call funnels through the mutex-guarded operations_ log, so tests can check the exact
// order of calls made from the run's thread.
void recorder_view::record(std::string operation) {
    std::lock_guard lock(mutex_);
    operations_.push_back(std::move(operation));
}

// Event lines go to both logs: operations_ keeps them in order with other calls, prefixed "line:",
// while lines_ holds only the raw text that wait_for_line searches.
void recorder_view::add_event_line(const std::string& text) {
    std::lock_guard lock(mutex_);
    operations_.push_back("line:" + text);
    lines_.push_back(text);
}
// Each step both logs "step" and bumps the counter that progress_position and steps report.
void recorder_view::step_progress() {
    std::lock_guard lock(mutex_);
    operations_.emplace_back("step");
    ++steps_;
}
int recorder_view::progress_position() {
    std::lock_guard lock(mutex_);
    return steps_;
}
void recorder_view::set_title(const std::string& text) {
    record("title:" + text);
}
void recorder_view::show_success_count(const std::string& text) {
    record("success:" + text);
}
void recorder_view::show_failure_count(const std::string& text) {
    record("failure:" + text);
}
void recorder_view::show_elapsed(const std::string& text) {
    record("elapsed:" + text);
}
void recorder_view::show_run_ended() {
    record("ended");
}
void recorder_view::end_dialog() {
    record("end_dialog");
}

std::vector<std::string> recorder_view::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}
std::vector<std::string> recorder_view::operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
}
int recorder_view::steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
}

// Polls lines() every 10 ms for up to 1000 tries, about 10 seconds, and returns true once a line
// equals text exactly; each poll takes a copy under the lock, so the run thread can keep adding
// lines.
bool recorder_view::wait_for_line(const std::string& text) const {
    for (int i = 0; i < 1000; ++i) {
        for (const auto& line : lines())
            if (line == text)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Content such as "640x480" loads; empty content, content starting with "bad", or text sscanf
// can't read as two unsigned numbers fails. Only success updates the size and clears released_,
// while after_load runs either way.
bool text_codec::load(const std::string& path) {
    const std::string content = read_file(path);
    unsigned w = 0;
    unsigned h = 0;
    bool ok = !content.empty() && content.rfind("bad", 0) != 0 &&
              std::sscanf(content.c_str(), "%ux%u", &w, &h) == 2;
    if (ok) {
        width_ = w;
        height_ = h;
        released_ = false;
    }
    if (after_load)
        after_load(path);
    return ok;
}

// Fails without writing when released_ is set. With fail_saves it writes "partial" and fails,
// leaving that file behind. Otherwise it writes, for example, "png:640x480", and after_save runs
// before the stream state is checked.
bool text_codec::save(const std::string& path, const std::string& extension) {
    if (released_)
        return false;
    std::ofstream out(path, std::ios::binary);
    if (!out)
        return false;
    if (fail_saves) {
        out << "partial";
        return false;
    }
    out << extension << ":" << width_ << "x" << height_;
    out.close();
    if (after_save)
        after_save(path);
    return static_cast<bool>(out);
}

namespace {

void write_script(const std::string& path, const std::string& body) {
    {
        std::ofstream out(path, std::ios::binary);
        out << "#!/bin/sh\n" << kStandInWaitsForRelease << body;
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace

void write_stand_in_producers(const std::string& folder, stand_in behaviour) {
    // Both scripts append each argument on its own line to producer.log in folder, then a "--"
    // line, so tests can read back every call.
    const std::string log = "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + folder +
                            "/producer.log'; done; printf -- '--\\n' >> '" + folder +
                            "/producer.log'\n";
    std::string write;
    // writes_result puts "dds" in the output, writes_nothing exits with status 3 and creates no
    // file, and writes_empty creates an empty output file.
    switch (behaviour) {
        case stand_in::writes_result:
            write = "printf 'dds' > \"$out\"\n";
            break;
        case stand_in::writes_nothing:
            write = "exit 3\n";
            break;
        case stand_in::writes_empty:
            write = ": > \"$out\"\n";
            break;
    }
    // The last argument is the source; the result is its name with extension dds.
    const std::string last = "for a in \"$@\"; do src=$a; done\nname=${src##*/}\nstem=${name%.*}\n";
    // s3tc writes next to the source, so /a/b/pic.png gives /a/b/pic.dds.
    write_script(folder + "/s3tc", log + last + "out=\"${src%/*}/$stem.dds\"\n" + write);
    // nvdxt writes into the argument after -outdir, so "-outdir /o /a/pic.png" gives /o/pic.dds.
    write_script(folder + "/nvdxt",
                 log + last +
                     "dir=; prev=; for a in \"$@\"; do [ \"$prev\" = -outdir ] && dir=$a; prev=$a; "
                     "done\nout=\"$dir/$stem.dds\"\n" +
                     write);
}

// Starts a run with a fresh recorder view and waits up to 10 seconds for it to stop; a timeout
// marks the test failed but still returns the result.
finished_run run_to_end(const file_name_list& files, image_codec& codec,
                        const std::string& tool_folder) {
    finished_run result;
    result.view = std::make_shared<recorder_view>();
    result.run = start_run(files, result.view, codec, run_environment{tool_folder});
    EXPECT_TRUE(result.run->wait_until_stopped(std::chrono::seconds(10)));
    return result;
}

}  // namespace velmira::testing
