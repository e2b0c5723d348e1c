// Converting one file: the road through the image library alone, and the road to dds through a
// producer with or without a temporary Targa copy.
#include "app/message_text.h"
#include "app/paths.h"
#include "convert/conversion_bodies.h"
#include "convert/dxt_producers.h"
#include "convert/file_identity.h"
#include "platform/files.h"
#include "platform/process.h"

#include <utility>

namespace velmira {

namespace {

// Room kept at the end of a path for the suffixes added to it later: ".part9999" for a save
// written beside its output, "temp9999_" instead of "temp_" for a temporary name.
constexpr std::size_t kSuffixRoom = 10;
constexpr int kTemporaryNameTries = 1000;

std::string folder_of(const std::string& path) {
    return get_folder(path, false, true).value_or(".");
}

// Writes the image beside `output` under a free name, then renames it over `output`, so that an
// existing file of that name is replaced only by a complete one and a failed save leaves nothing.
bool save_replacing(image_codec& codec, const std::string& output, const std::string& format) {
    const std::string staging = platform::free_sibling_name(output, "part");
    if (staging.empty())
        return false;
    if (!codec.save(staging, format) || !platform::move_replace(staging, output)) {
        platform::remove_file(staging);
        return false;
    }
    return true;
}

// The temporary Targa copy of `source_name` in `folder`: "temp_<name>.tga" unless that name, or a
// name the producer will make from it, is taken; then "temp1_<name>.tga" and so on. Empty when
// no name is free.
std::string choose_temporary_file(const settings_record& record, const std::string& folder,
                                  const std::string& source_name) {
    const std::string base = with_extension(source_name, "tga");
    const std::string output_folder = record.default_output_directory.str();
    const bool moved_by_s3 = record.dds_use_s3_producer && !same_entry(folder, output_folder);
    for (int n = 0; n < kTemporaryNameTries; ++n) {
        const std::string name = n == 0 ? "temp_" + base : format_text("temp%d_", n) + base;
        const std::string temporary = join_path(folder, name);
        const std::string result_name = with_extension(name, "dds");
        bool free = is_free_name(temporary);
        if (record.dds_use_s3_producer) {
            free = free && is_free_name(join_path(folder, result_name));
            if (moved_by_s3)
                free = free && is_free_name(join_path(output_folder, result_name));
        } else {
            free = free && is_free_name(join_path(output_folder, result_name));
        }
        if (free)
            return temporary;
    }
    return {};
}

void autodelete_source(conversion_run& run, const std::string& source_path,
                       const std::string& source_name, const std::string& produced) {
    if (!run.run_settings().general_autodelete_on_success)
        return;
    // Converting a file into itself leaves the output where the source was: deleting the
    // source would delete the result.
    if (same_entry(source_path, produced))
        return;
    if (!platform::remove_file(source_path)) {
        run.add_event_line(format_text(
            "Error: cannot delete source file [%s] -> file in use, write-protected or already "
            "deleted?",
            source_name.c_str()));
    }
}

bool paths_fit(const std::string& source_path, const std::string& source_name,
               const std::string& output, const std::string& output_folder, bool to_dds) {
    if (!fits_platform_path(source_path))
        return false;
    if (!fits_platform_path(output, kSuffixRoom))
        return false;
    if (!to_dds)
        return true;
    const std::string temporary_name = "temp_" + with_extension(source_name, "tga");
    return fits_platform_path(join_path(folder_of(source_path), temporary_name), kSuffixRoom) &&
           fits_platform_path(join_path(output_folder, with_extension(temporary_name, "dds")),
                              kSuffixRoom);
}

// Once a file is loaded, the codec may start on the next ones of the batch beside it.
void name_next_files(conversion_run& run) {
    for (const std::string& path : run.next_source_paths)
        run.codec().expect_load(path);
}

file_outcome convert_to_image(conversion_run& run, const std::string& source_path,
                              const std::string& source_name, const std::string& output) {
    const std::string format = run.run_settings().default_output_format.str();
    if (!run.codec().load(source_path)) {
        run.add_event_line(format_text("Error: cannot load [%s]", source_name.c_str()));
        return file_outcome::failed;
    }
    if (!run.pass_gate())
        return file_outcome::left;
    name_next_files(run);
    if (!save_replacing(run.codec(), output, format)) {
        run.add_event_line(format_text("Error: cannot save [%s]", source_name.c_str()));
        return file_outcome::failed;
    }
    // No gate once the output stands: the file is finished and counted before the worker stops,
    // so the counters never lag behind the files written.
    autodelete_source(run, source_path, source_name, output);
    return file_outcome::converted;
}

file_outcome convert_to_dds(conversion_run& run, const std::string& source_path,
                            const std::string& source_name, const std::string& target) {
    const settings_record& record = run.run_settings();
    image_codec& codec = run.codec();
    const bool s3 = record.dds_use_s3_producer;
    const char* tool = s3 ? "S3TC" : "nvDXT";

    // The extension is compared exactly: TGA is not tga.
    const std::string extension = get_extension(source_name).value_or("");
    const bool direct = s3 ? extension == "tga" : extension != "bmp" && extension != "png";
    // A file already standing where the producer writes is never written over by it: the
    // producer then works on a temporary copy under a free name instead.
    const bool reads_source =
        direct &&
        is_free_name(s3 ? s3_result_path(source_path)
                        : nvidia_result_path(source_path, record.default_output_directory.str()));
    const std::string folder = folder_of(source_path);
    std::string temporary =
        reads_source ? std::string() : choose_temporary_file(record, folder, source_name);
    // The producer's file is known before the source is loaded, so the producer starts now and
    // waits for it: its start-up runs beside the load and the temporary copy.
    platform::held_child early;
    if (reads_source || !temporary.empty())
        early = start_producer_early(run, reads_source ? source_path : temporary);

    if (!codec.load(source_path)) {
        run.add_event_line(format_text("Error: cannot load [%s]", source_name.c_str()));
        return file_outcome::failed;
    }
    if (!run.pass_gate())
        return file_outcome::left;
    if (!codec.is_power_of_two(codec.width()) || !codec.is_power_of_two(codec.height())) {
        run.add_event_line(
            format_text("Error: [%s] is not a power of 2 in size", source_name.c_str()));
        return file_outcome::failed;
    }
    name_next_files(run);

    auto produce = [&](const std::string& input, bool rename) {
        return s3 ? run_s3_producer(run, input, rename, target, std::move(early))
                  : run_nvidia_producer(run, input, rename, target, std::move(early));
    };
    auto failed_line = [&] {
        run.add_event_line(
            format_text("Error: %s failed to process [%s]", tool, source_name.c_str()));
    };

    if (reads_source) {
        // The producer reads the file itself: the pixels loaded for the size check would
        // only double the memory the conversion holds while it runs.
        codec.release_pixels();
        // No gate after the producer: a file it finished is counted before the worker stops.
        const bool produced = produce(source_path, false);
        if (!produced) {
            failed_line();
            return file_outcome::failed;
        }
        autodelete_source(run, source_path, source_name, target);
        return file_outcome::converted;
    }
    if (!direct) {
        bool& hint_shown = s3 ? run.s3_hint_shown : run.nvidia_hint_shown;
        if (!hint_shown) {
            hint_shown = true;
            run.add_event_line(s3 ? "Info: to increase S3TC performance, use it from TGA files"
                                  : "Info: to increase nvDXT performance, use it from "
                                    "DDS/JPG/PSD/TGA files");
        }
    }

    if (temporary.empty() || !run.pass_gate() || !codec.save(temporary, "tga")) {
        // The name was free, so whatever stands there now is a partial copy of ours.
        if (!temporary.empty())
            platform::remove_file(temporary);
        if (run.abandoned())
            return file_outcome::left;
        if (temporary.empty()) {
            temporary = join_path(folder, "temp_" + with_extension(source_name, "tga"));
        }
        run.add_event_line(
            format_text("Error: cannot create temporary file [%s]", temporary.c_str()));
        return file_outcome::failed;
    }
    if (!run.pass_gate()) {
        platform::remove_file(temporary);
        return file_outcome::left;
    }
    codec.release_pixels();
    // No gate after the producer: a file it finished is counted before the worker stops.
    const bool produced = produce(temporary, true);
    if (produced) {
        autodelete_source(run, source_path, source_name, target);
    } else {
        failed_line();
    }
    if (!platform::remove_file(temporary)) {
        run.add_event_line(format_text(
            "Error: cannot delete temporary file [%s] -> file in use, write-protected or already "
            "deleted?",
            temporary.c_str()));
    }
    return produced ? file_outcome::converted : file_outcome::failed;
}

}  // namespace

file_outcome convert_file(conversion_run& run, const std::string& source_path,
                          const std::string& source_name) {
    const settings_record& record = run.run_settings();
    const std::string format = record.default_output_format.str();
    const std::string output_folder = record.default_output_directory.str();
    const bool to_dds = format == "dds";
    const std::string output = join_path(output_folder, with_extension(source_name, format));

    if (!run.pass_gate())
        return file_outcome::left;
    if (!paths_fit(source_path, source_name, output, output_folder, to_dds)) {
        run.add_event_line(
            format_text("Error: path too long for this system [%s]", source_name.c_str()));
        return file_outcome::failed;
    }
    // Two sources of one name with different extensions (x.png, x.tga) give one output name:
    // the second would silently replace what the first made.
    if (const auto made = run.outputs_made.find(output); made != run.outputs_made.end()) {
        run.add_event_line(format_text(
            "Error: [%s] would replace [%s], converted from [%s] in this run", source_name.c_str(),
            get_file_name(output, true).value_or(output).c_str(), made->second.c_str()));
        return file_outcome::failed;
    }
    const file_outcome outcome = to_dds ? convert_to_dds(run, source_path, source_name, output)
                                        : convert_to_image(run, source_path, source_name, output);
    // Nothing of this file is needed for the next one, which would otherwise load beside it.
    run.codec().release_pixels();
    if (outcome == file_outcome::converted)
        run.outputs_made.emplace(output, source_name);
    return outcome;
}

}  // namespace velmira
