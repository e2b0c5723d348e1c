// The command line of velmira-cli: what it asks for, read without touching the settings.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmira {

// Each optional field overrides the setting of the same meaning for this run only.
struct cli_options {
    std::optional<std::string> output_format;     // -f/--format
    std::optional<std::string> output_directory;  // -o/--output
    std::optional<bool> use_s3_producer;          // --producer s3|nvidia
    std::optional<std::string> dxtc_format;       // --dxt
    std::optional<bool> build_mipmaps;            // --mipmaps/--no-mipmaps
    bool add_dithering = false;                   // --dither
    bool use_quick_mode = false;                  // --quick
    std::optional<int> jpg_quality;               // --jpg-quality
    std::optional<bool> autodelete;               // --autodelete/--no-autodelete
    bool recursive = false;                       // -r/--recursive
    std::optional<unsigned> jobs;                 // -j/--jobs
    bool print_settings = false;                  // --settings
    bool print_help = false;                      // -h/--help
    std::vector<std::string> files;
};

// The most files converted at once.
inline constexpr unsigned kMaxJobs = 256;

// Reads argv[1..]. On a usage error gives no value and sets `error` to a one-line message.
std::optional<cli_options> parse_cli_options(int argc, const char* const* argv, std::string& error);

// The text of --help.
std::string cli_help_text();

}  // namespace velmira
