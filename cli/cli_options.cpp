// Reading velmira-cli's command line.
#include "cli/cli_options.h"

#include <charconv>
#include <string_view>

#include "settings/settings.h"

namespace velmira {

namespace {

std::string lowered(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

bool is_one_of(const std::string& value, std::initializer_list<const char*> words) {
    for (const char* word : words)
        if (value == word)
            return true;
    return false;
}

}  // namespace

std::optional<cli_options> parse_cli_options(int argc, const char* const* argv,
                                             std::string& error) {
    cli_options options;
    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (only_files || argument.empty() || argument[0] != '-' || argument == "-") {
            if (argument.empty()) {
                error = "an empty file name was given";
                return std::nullopt;
            }
            options.files.push_back(argument);
            continue;
        }
        if (argument == "--") {
            only_files = true;
            continue;
        }
        // "--name=value" is read as "--name value".
        std::optional<std::string> attached;
        if (argument.rfind("--", 0) == 0) {
            const auto equals = argument.find('=');
            if (equals != std::string::npos) {
                attached = argument.substr(equals + 1);
                argument.resize(equals);
            }
        }
        auto value = [&]() -> std::optional<std::string> {
            if (attached)
                return attached;
            if (i + 1 >= argc) {
                error = "option '" + argument + "' needs a value";
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        auto flag = [&]() {
            if (!attached)
                return true;
            error = "option '" + argument + "' takes no value";
            return false;
        };

        if (argument == "-f" || argument == "--format") {
            const auto text = value();
            if (!text)
                return std::nullopt;
            std::string format = lowered(*text);
            if (output_format_index(format) < 0) {
                error = "unknown output format '" + *text + "' (bmp, dds, jpg, png, psd or tga)";
                return std::nullopt;
            }
            options.output_format = format;
        } else if (argument == "-o" || argument == "--output") {
            const auto text = value();
            if (!text)
                return std::nullopt;
            if (text->empty()) {
                error = "the output folder is empty";
                return std::nullopt;
            }
            options.output_directory = *text;
        } else if (argument == "--producer") {
            const auto text = value();
            if (!text)
                return std::nullopt;
            const std::string producer = lowered(*text);
            if (producer != "s3" && producer != "nvidia") {
                error = "unknown producer '" + *text + "' (s3 or nvidia)";
                return std::nullopt;
            }
            options.use_s3_producer = producer == "s3";
        } else if (argument == "--dxt") {
            const auto text = value();
            if (!text)
                return std::nullopt;
            const std::string format = lowered(*text);
            if (!is_one_of(format, {"dxt1", "dxt3", "dxt5"})) {
                error = "unknown DXT format '" + *text + "' (dxt1, dxt3 or dxt5)";
                return std::nullopt;
            }
            options.dxtc_format = format;
        } else if (argument == "--jpg-quality") {
            const auto text = value();
            if (!text)
                return std::nullopt;
            int quality = -1;
            const auto [end, result] =
                std::from_chars(text->data(), text->data() + text->size(), quality);
            if (result != std::errc() || end != text->data() + text->size() ||
                quality < kMinJpgQuality || quality > kMaxJpgQuality) {
                error = "the JPEG quality must be a whole number from 0 to 99, not '" + *text + "'";
                return std::nullopt;
            }
            options.jpg_quality = quality;
        } else if (argument == "--mipmaps" || argument == "--no-mipmaps") {
            if (!flag())
                return std::nullopt;
            options.build_mipmaps = argument == "--mipmaps";
        } else if (argument == "--autodelete" || argument == "--no-autodelete") {
            if (!flag())
                return std::nullopt;
            options.autodelete = argument == "--autodelete";
        } else if (argument == "--dither") {
            if (!flag())
                return std::nullopt;
            options.add_dithering = true;
        } else if (argument == "--quick") {
            if (!flag())
                return std::nullopt;
            options.use_quick_mode = true;
        } else if (argument == "-r" || argument == "--recursive") {
            if (!flag())
                return std::nullopt;
            options.recursive = true;
        } else if (argument == "-j" || argument == "--jobs") {
            const auto text = value();
            if (!text)
                return std::nullopt;
            unsigned jobs = 0;
            const auto [end, result] =
                std::from_chars(text->data(), text->data() + text->size(), jobs);
            if (result != std::errc() || end != text->data() + text->size() || jobs < 1 ||
                jobs > kMaxJobs) {
                error = "the number of files at once must be a whole number from 1 to " +
                        std::to_string(kMaxJobs) + ", not '" + *text + "'";
                return std::nullopt;
            }
            options.jobs = jobs;
        } else if (argument == "--settings") {
            if (!flag())
                return std::nullopt;
            options.print_settings = true;
        } else if (argument == "-h" || argument == "--help") {
            if (!flag())
                return std::nullopt;
            options.print_help = true;
        } else {
            error = "unknown option '" + argument + "'";
            return std::nullopt;
        }
    }
    if (!options.print_help && !options.print_settings && options.files.empty()) {
        error = "no file to convert was named";
        return std::nullopt;
    }
    return options;
}

std::string cli_help_text() {
    return R"(Usage: velmira-cli [OPTION]... FILE...
Converts image files (bmp, dds, jpg, png, psd, tga) with the settings of the Velmira.ini beside
this program (or, where that folder cannot be written, the user's own copy under
$XDG_CONFIG_HOME/velmira or ~/.config/velmira). Every event line is printed on standard output,
each file's lines together.

Options override the settings for this run only; they are never saved.
  -f, --format FMT       output format: bmp, dds, jpg, png, psd or tga
  -o, --output DIR       output folder, made with its parents when missing; without it and
                         without an output folder in the settings, each output goes next to
                         its source
      --producer s3|nvidia   the DXT producer that makes dds files
      --dxt dxt1|dxt3|dxt5   the DXT compression of dds files
      --mipmaps, --no-mipmaps  build mipmaps in dds files, or not
      --dither           dither dds files (nvidia producer)
      --quick            quick compression of dds files (nvidia producer)
      --jpg-quality N    JPEG quality, 0 to 99
      --autodelete, --no-autodelete  delete each source after its successful conversion, or not
  -r, --recursive        FILE may also be a folder: every bmp, dds, jpg, png, psd and tga file
                         beneath it is converted, folder by folder in name order; with -o the
                         output folder holds the same tree of folders
  -j, --jobs N           convert N files at once, each in a process of its own (default: one
                         per processor core); -j 1 converts one after the other in this process
      --settings         print the settings in effect, as Velmira.ini would hold them, and exit
  -h, --help             print this help and exit
      --                 every later argument is a file

Files of several folders are converted as one run per folder, in order, each with its summary.
On a terminal, standard error shows a one-line progress indicator.

Ctrl-C stops after the files in hand (nothing is left half-written); a second Ctrl-C stops at
those files' next step; a third at once.

Exit status: 0 when every file was converted, 1 when any failed, 2 on a usage error, 128 plus
the signal's number when interrupted (130 for Ctrl-C).

Example: convert every png of a folder to dds with the nvidia producer:
  velmira-cli -f dds --producer nvidia -o converted textures/*.png
Convert a whole tree of textures to png, two files at once, into the same tree under out:
  velmira-cli -r -j 2 -f png -o out textures
)";
}

}  // namespace velmira
