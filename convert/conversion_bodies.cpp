// The worker's two bodies: one selected file, and a batch with its per-file progress.
#include "convert/conversion_bodies.h"

#include "app/message_text.h"
#include "platform/clock.h"

namespace velmira {

namespace {

std::string count_text(long value) {
    return format_text("%ld", value);
}

// position / count in percent, rounded half up (1 of 8 is 13%), as a whole number: printf's own
// rounding would take a half to the even neighbour.
double rounded_percent(int position, std::uint32_t count) {
    const std::int64_t twice = static_cast<std::int64_t>(position) * 200;
    return static_cast<double>((twice + count) / (2 * static_cast<std::int64_t>(count)));
}

}  // namespace

std::int32_t convert_single_file(conversion_run& run) {
    run.elapsed_text.assign("-");
    const file_outcome outcome =
        convert_file(run, run.files().source_path(1), run.files().source_name(1));
    if (outcome == file_outcome::left)
        return 0;
    const std::int32_t success = outcome == file_outcome::converted ? 1 : 0;
    run.step_progress();
    run.show_success_count(count_text(success));
    run.show_failure_count(count_text(1 - success));
    run.show_elapsed(run.elapsed_text.str());
    return success;
}

std::int32_t convert_batch(conversion_run& run) {
    const std::uint64_t start = platform::milliseconds();
    const std::uint32_t count = run.files().count;
    std::int32_t success = 0;
    std::int32_t failure = 0;
    for (std::uint32_t i = 1; i <= count && !run.cancel_requested(); ++i) {
        // A run paused between two files and then cancelled starts no further file.
        if (!run.pass_gate())
            return success;
        if (run.cancel_requested())
            break;
        for (std::uint32_t next = i + 1;
             next <= count && next - i <= conversion_run::kFilesNamedAhead; ++next)
            run.next_source_paths.push_back(run.files().source_path(next));
        const file_outcome outcome =
            convert_file(run, run.files().source_path(i), run.files().source_name(i));
        run.next_source_paths.clear();
        if (outcome == file_outcome::left)
            return success;
        if (outcome == file_outcome::converted) {
            ++success;
        } else {
            ++failure;
        }
        run.step_progress();
        run.set_title(
            format_text("Progress [%.f%%]", rounded_percent(run.progress_position(), count)));
        run.show_success_count(count_text(success));
        run.show_failure_count(count_text(failure));
        const float seconds = static_cast<float>(platform::milliseconds() - start) / 1000.0f;
        run.elapsed_text.assign_cut(format_elapsed_time(seconds));
        run.show_elapsed(run.elapsed_text.str());
    }
    return success;
}

}  // namespace velmira
