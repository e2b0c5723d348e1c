// The callers of the two external DXT producers, `s3tc` and `nvdxt`: their command lines, the
// child process, and putting the dds file they leave behind in its place.
#pragma once

#include <string>
#include <vector>

#include "convert/conversion_run.h"
#include "platform/process.h"
#include "settings/settings.h"

namespace velmira {

// A producer's command line, as text (for messages and tests) and as the argument vector it is
// started from: the same parts, an empty option being no argument, each path one argument.
struct producer_command {
    std::string text;
    std::vector<std::string> argv;
};

// `tool_folder` ends with '/'. `source` is the file the producer reads.
producer_command s3_command(const settings_record& record, const std::string& tool_folder,
                            const std::string& source);
producer_command nvidia_command(const settings_record& record, const std::string& tool_folder,
                                const std::string& source);

// The run's producer for `source`, started now but held before it reads `source` (see
// platform::start_held), so that its start-up overlaps the making of `source`; pass it to the run
// below. Nothing is held when the tool is not there or cannot be started; an early producer that
// is never passed on is ended when it goes out of scope, having touched nothing.
platform::held_child start_producer_early(conversion_run& run, const std::string& source);

// Run on the worker thread; block until the producer ends. Each failure adds its one event line
// and gives false. With `rename` the result is finally moved to `target` (a failed rename adds
// its line and still gives true); without it `target` is not used. `early`, from
// start_producer_early for the same source and settings, is the producer that runs; without it,
// or when it was started for another command, one is started here.
// S3: the result appears next to `source` as its name with extension "dds" and is moved into the
// output folder when that is another folder. nVidia: the result appears in the output folder.
bool run_s3_producer(conversion_run& run, const std::string& source, bool rename,
                     const std::string& target, platform::held_child early = {});
bool run_nvidia_producer(conversion_run& run, const std::string& source, bool rename,
                         const std::string& target, platform::held_child early = {});

// Where each producer leaves its result for `source`, given the run's output folder.
std::string s3_result_path(const std::string& source);
std::string nvidia_result_path(const std::string& source, const std::string& output_folder);

}  // namespace velmira
