// The two bodies of the worker: one selected file, or a batch of files of one folder; and the
// conversion of one file that both share.
#pragma once

#include <cstdint>
#include <string>

#include "convert/conversion_run.h"

namespace velmira {

enum class file_outcome {
    converted,  // the output stands; the file counts as a success
    failed,     // the conversion of the file ended with an error line
    left,       // the run was abandoned at a gate; temporary files are removed, nothing added
};

// Converts one file into the run's output format and folder, adding its event lines. Worker
// thread only. `source_name` is the name the lines show.
file_outcome convert_file(conversion_run& run, const std::string& source_path,
                          const std::string& source_name);

// The single-file body: 1 when the file was converted, else 0. Worker thread only.
std::int32_t convert_single_file(conversion_run& run);

// The batch body: the number of files converted. Worker thread only.
std::int32_t convert_batch(conversion_run& run);

}  // namespace velmira
