// One producer run: read the source, build the levels, compress, write the dds file.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "producers/dxt_encoder.h"
#include "producers/producer_options.h"

namespace velmira {

// The quality of our encoder each producer uses: normal, and quick for nvdxt -quick.
dxt_quality producer_quality(const producer_options& options);

// The format for a source with or without alpha: the one the options name, else DXT1 without
// alpha and DXT5 with alpha.
dxt_format chosen_format(const producer_options& options, bool source_has_alpha);

// Runs the producer. Progress (the format taken by default, the file written) goes to `out`, the
// one-line reason of a failure to `err`, both prefixed with `program`. Gives the exit status: 0
// done, 1 failed (then no output file is left). Not thread-safe (the source decoder is global).
int run_producer(const producer_options& options, const std::string& program, std::ostream& out,
                 std::ostream& err);

// The whole program: parses `arguments` (without the program name) for `kind`, prints the usage
// on -h (exit 0) or after a usage error (exit 2, on standard error), else runs.
int producer_main(producer_kind kind, const std::vector<std::string>& arguments);

}  // namespace velmira
