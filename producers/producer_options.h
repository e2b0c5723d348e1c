// The command lines of the two producers, s3tc and nvdxt, parsed into one set of options.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "producers/dxt_format.h"

namespace velmira {

enum class producer_kind { s3, nvidia };

struct producer_options {
    producer_kind kind = producer_kind::s3;
    std::string source;
    // Format for a source without alpha and for one with alpha; nothing when not given.
    std::optional<dxt_format> format_without_alpha;
    std::optional<dxt_format> format_with_alpha;
    bool mipmaps = false;
    bool dither = false;
    bool quick = false;
    bool overwrite = false;
    // Empty: the source's own folder.
    std::string output_folder;
};

enum class parse_status { run, help, usage_error };

struct parse_result {
    parse_status status = parse_status::usage_error;
    producer_options options;
    // For usage_error: what was wrong, one line.
    std::string problem;
};

// s3tc [/1|/3|/5] [/m] SOURCE, arguments in any order; -h or --help asks for the usage text.
parse_result parse_s3tc_arguments(const std::vector<std::string>& arguments);

// nvdxt [-overwrite] [-swap] [-24 F] [-32 G] [-nomipmap] [-dither] [-quick] [-outdir DIR] SOURCE,
// arguments in any order; F and G are dxt1c, dxt1a, dxt3 or dxt5; "--" ends the options.
parse_result parse_nvdxt_arguments(const std::vector<std::string>& arguments);

// The usage texts printed for -h and after a usage error.
std::string s3tc_usage();
std::string nvdxt_usage();

// Where the producer writes: s3tc next to the source, nvdxt in the output folder (the source's
// folder when none is given); the source's file name with its last extension replaced by "dds".
std::string output_path(const producer_options& options);

}  // namespace velmira
