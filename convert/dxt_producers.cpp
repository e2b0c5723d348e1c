// Running s3tc and nvdxt as hidden child processes and checking the files they leave.
#include "convert/dxt_producers.h"

#include "app/message_text.h"
#include "app/paths.h"
#include "convert/file_identity.h"
#include "platform/files.h"
#include "platform/process.h"

#include <utility>

namespace velmira {

namespace {

// Maps the settings' format name to its s3tc switch. Any other name gives an empty string:
// add_words turns that into no argument, while the text form keeps a blank where it would stand.
const char* s3_format_option(std::string_view format) {
    if (format == "dxt1")
        return "/1";
    if (format == "dxt3")
        return "/3";
    if (format == "dxt5")
        return "/5";
    return "";
}

// The nvdxt mapping works the same way, but each format gives two option/value pairs. add_words
// splits them, so "dxt3" becomes the four arguments "-24", "dxt3", "-32" and "dxt3".
const char* nvidia_format_option(std::string_view format) {
    if (format == "dxt1")
        return "-24 dxt1c -32 dxt1a";
    if (format == "dxt3")
        return "-24 dxt3 -32 dxt3";
    if (format == "dxt5")
        return "-24 dxt5 -32 dxt5";
    return "";
}

// Adds the blank-separated words of an option; an empty option adds nothing.
void add_words(std::vector<std::string>& argv, std::string_view option) {
    std::size_t start = 0;
    // Traced for "-24 dxt1c": the blank at 3 gives "-24" and the next start is 4. No further blank
    // is found, so end is 9 and "dxt1c" is taken. Start then becomes 10 and the loop stops.
    while (start < option.size()) {
        std::size_t end = option.find(' ', start);
        if (end == std::string_view::npos)
            end = option.size();
        // Consecutive or leading blanks give empty pieces, and these are skipped so that no empty
        // argument reaches the child.
        if (end > start)
            argv.emplace_back(option.substr(start, end - start));
        start = end + 1;
    }
}

// The source as the producer is given it: a relative path starting with '-' would be read as an
// option, so it is named from the current folder instead. Every other path is given as it is.
std::string as_argument(const std::string& path) {
    // For example, "-x.tga" is passed as "./-x.tga". An absolute path begins with '/' and is never
    // changed.
    return !path.empty() && path.front() == '-' ? "./" + path : path;
}

std::string folder_of(const std::string& path) {
    // When get_folder yields no folder, "." is used instead, which names the current folder.
    return get_folder(path, false, true).value_or(".");
}
std::string name_of(const std::string& path) {
    // When no file-name part can be taken, the whole path is used as the name.
    return get_file_name(path, true).value_or(path);
}

// The run's producer program, and its command line for `source`.
std::string tool_path(conversion_run& run, bool s3) {
    // The program name is appended directly, so the tool folder must already end with '/'.
    return run.tool_folder() + (s3 ? "s3tc" : "nvdxt");
}
// The early start and the real run both build their command here. Their argument vectors therefore
// match only when the settings and the source path are unchanged, and that match is what run_tool
// tests.
producer_command command_for(conversion_run& run, bool s3, const std::string& source) {
    return s3 ? s3_command(run.run_settings(), run.tool_folder(), source)
              : nvidia_command(run.run_settings(), run.tool_folder(), source);
}

// ended only says the child was started and waited for. Its exit status is not read: success is
// judged afterwards from the result file alone.
enum class wait_outcome { not_started, ended };

// Runs the producer: the one started early when it was started with this very command, else a
// fresh one (the early one, if any, is then ended).
wait_outcome run_tool(const producer_command& command, platform::held_child early) {
    // The argument vectors are compared element by element. Any change between the early start and
    // this call, such as another source path or changed settings, leads to a fresh run.
    const platform::child_result result = early.holds() && early.argv() == command.argv
                                              ? early.release_and_wait()
                                              : platform::run_hidden_and_wait(command.argv);
    return result.started ? wait_outcome::ended : wait_outcome::not_started;
}

// Checks the result file; a file of size 0 is removed, since the caller made sure that no file of
// that name stood there before the producer ran.
bool check_result(conversion_run& run, const char* tool, const std::string& result) {
    // No size value at all is reported as "file not found".
    const auto size = platform::file_size(result);
    if (!size) {
        run.add_event_line(format_text("Error: %s probably failed to create [%s] -> file not found",
                                       tool, result.c_str()));
        return false;
    }
    if (*size == 0) {
        run.add_event_line(format_text(
            "Error: %s probably failed to create [%s] -> file size is NULL", tool, result.c_str()));
        platform::remove_file(result);
        return false;
    }
    return true;
}

void rename_to_target(conversion_run& run, const std::string& result, const std::string& target) {
    // When the result already is the target entry, there is nothing to move.
    if (same_entry(result, target))
        return;
    // A failed move only adds an event line. The callers still return true afterwards.
    if (!platform::move_replace(result, target)) {
        run.add_event_line(format_text("Error: cannot rename [%s] to [%s]", name_of(result).c_str(),
                                       name_of(target).c_str()));
    }
}

}  // namespace

// The result sits in the source's own folder, e.g. "/in/x.png" gives "/in/x.dds". A bare name
// gives a path under ".".
std::string s3_result_path(const std::string& source) {
    return join_path(folder_of(source), with_extension(name_of(source), "dds"));
}

// nvdxt writes into its -outdir, so only the source's name part is used here.
std::string nvidia_result_path(const std::string& source, const std::string& output_folder) {
    return join_path(output_folder, with_extension(name_of(source), "dds"));
}

producer_command s3_command(const settings_record& record, const std::string& tool_folder,
                            const std::string& source_path) {
    // The text form puts each option between blanks even when it is empty. The argument vector
    // gets no entry for an empty option, and the source is one unquoted element.
    const char* format = s3_format_option(record.dds_dxtc_format.view());
    const char* mipmaps = record.dds_build_mipmaps ? "/m" : "";
    const std::string source = as_argument(source_path);
    producer_command command;
    command.text =
        format_text("%ss3tc %s %s \"%s\"", tool_folder.c_str(), format, mipmaps, source.c_str());
    command.argv.push_back(tool_folder + "s3tc");
    add_words(command.argv, format);
    add_words(command.argv, mipmaps);
    command.argv.push_back(source);
    return command;
}

producer_command nvidia_command(const settings_record& record, const std::string& tool_folder,
                                const std::string& source_path) {
    // The extension is compared exactly, so a ".JPG" source gets no "-swap".
    const char* swap = get_extension(name_of(source_path)).value_or("") == "jpg" ? "-swap" : "";
    const char* format = nvidia_format_option(record.dds_dxtc_format.view());
    // The sense is inverted here: an option is passed only when mipmaps are not wanted.
    const char* mipmaps = record.dds_build_mipmaps ? "" : "-nomipmap";
    const char* dither = record.dds_add_dithering ? "-dither" : "";
    const char* quick = record.dds_use_quick_mode ? "-quick" : "";
    // The same setting feeds -outdir and nvidia_result_path, so the file looked for afterwards is
    // the one nvdxt writes.
    const std::string output_folder = record.default_output_directory.str();
    const std::string source = as_argument(source_path);
    producer_command command;
    command.text =
        format_text("%snvdxt -overwrite %s %s %s %s %s -outdir \"%s\" \"%s\"", tool_folder.c_str(),
                    swap, format, mipmaps, dither, quick, output_folder.c_str(), source.c_str());
    command.argv.push_back(tool_folder + "nvdxt");
    command.argv.emplace_back("-overwrite");
    add_words(command.argv, swap);
    add_words(command.argv, format);
    add_words(command.argv, mipmaps);
    add_words(command.argv, dither);
    add_words(command.argv, quick);
    command.argv.emplace_back("-outdir");
    command.argv.push_back(output_folder);
    command.argv.push_back(source);
    return command;
}

// The producer is picked from the same setting that convert_to_dds uses to choose the run
// function, so the early child is passed to the matching runner.
platform::held_child start_producer_early(conversion_run& run, const std::string& source) {
    const bool s3 = run.run_settings().dds_use_s3_producer;
    if (!platform::is_regular_file(tool_path(run, s3)))
        return {};
    return platform::start_held(command_for(run, s3, source).argv);
}

bool run_s3_producer(conversion_run& run, const std::string& source, bool rename,
                     const std::string& target, platform::held_child early) {
    const settings_record& record = run.run_settings();
    const std::string tool = tool_path(run, true);
    if (!platform::is_regular_file(tool)) {
        run.add_event_line(format_text("Error: S3TC tool not found [%s]", tool.c_str()));
        return false;
    }
    // The early child is moved into run_tool and ends there, either used or discarded.
    if (run_tool(command_for(run, true, source), std::move(early)) == wait_outcome::not_started) {
        run.add_event_line("Error: cannot start S3TC, despite it was found");
        return false;
    }
    // The result path is derived from the source name, not reported by the tool.
    std::string result = s3_result_path(source);
    if (!check_result(run, "S3TC", result))
        return false;

    // The result lies next to its input; the folders are compared as entries, not as texts.
    const std::string output_folder = record.default_output_directory.str();
    // The folders are compared as entries, so "in" and "./in/" count as one folder and nothing is
    // moved.
    if (!same_entry(folder_of(result), output_folder)) {
        const std::string result_name = name_of(result);
        const std::string moved = join_path(output_folder, result_name);
        // move_replace overwrites any file of that name already in the output folder.
        if (!platform::move_replace(result, moved)) {
            run.add_event_line(format_text("Error: cannot move [%s] to [%s]", result_name.c_str(),
                                           output_folder.c_str()));
            // An intermediate result left in the source folder would be a stray temporary file.
            if (rename)
                platform::remove_file(result);
            return false;
        }
        // The move reported success, so its outcome is checked again by looking for the moved
        // file.
        if (!platform::is_regular_file(moved)) {
            run.add_event_line(format_text("Error: [%s] was not properly moved to [%s]",
                                           result_name.c_str(), output_folder.c_str()));
            return false;
        }
        // Any rename that follows starts from the moved location.
        result = moved;
    }
    if (rename)
        rename_to_target(run, result, target);
    return true;
}

bool run_nvidia_producer(conversion_run& run, const std::string& source, bool rename,
                         const std::string& target, platform::held_child early) {
    const settings_record& record = run.run_settings();
    const std::string tool = tool_path(run, false);
    if (!platform::is_regular_file(tool)) {
        run.add_event_line(format_text("Error: nvDXT tool not found [%s]", tool.c_str()));
        return false;
    }
    if (run_tool(command_for(run, false, source), std::move(early)) == wait_outcome::not_started) {
        run.add_event_line("Error: cannot start nvDXT, despite it was found");
        return false;
    }
    // Unlike s3, the result is looked for directly in the output folder, so no move step is
    // needed.
    const std::string result = nvidia_result_path(source, record.default_output_directory.str());
    if (!check_result(run, "nvDXT", result))
        return false;
    if (rename)
        rename_to_target(run, result, target);
    return true;
}

}  // namespace velmira
