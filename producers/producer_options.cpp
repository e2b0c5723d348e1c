// Command-line parsing and usage texts of s3tc and nvdxt.
#include "producers/producer_options.h"

#include <filesystem>

namespace velmira {

namespace {

parse_result usage_error(std::string problem) {
    parse_result result;
    result.status = parse_status::usage_error;
    result.problem = std::move(problem);
    return result;
}

bool is_help(const std::string& argument) {
    return argument == "-h" || argument == "--help" || argument == "-help";
}

// Sets the single source; a second one is a usage error.
bool take_source(parse_result& result, const std::string& argument) {
    if (!result.options.source.empty()) {
        result = usage_error("more than one source given: " + argument);
        return false;
    }
    result.options.source = argument;
    return true;
}

}  // namespace

parse_result parse_s3tc_arguments(const std::vector<std::string>& arguments) {
    parse_result result;
    result.status = parse_status::run;
    result.options.kind = producer_kind::s3;
    for (const std::string& argument : arguments) {
        if (argument.empty())
            continue;
        if (is_help(argument)) {
            result.status = parse_status::help;
            return result;
        }
        auto& options = result.options;
        if (argument == "/1") {
            options.format_without_alpha = dxt_format::dxt1c;
            options.format_with_alpha = dxt_format::dxt1a;
        } else if (argument == "/3") {
            options.format_without_alpha = options.format_with_alpha = dxt_format::dxt3;
        } else if (argument == "/5") {
            options.format_without_alpha = options.format_with_alpha = dxt_format::dxt5;
        } else if (argument == "/m" || argument == "/M") {
            options.mipmaps = true;
        } else if (argument[0] == '-') {
            return usage_error("unknown option: " + argument);
        } else if (!take_source(result, argument)) {
            return result;
        }
    }
    if (result.options.source.empty())
        return usage_error("no source given");
    return result;
}

parse_result parse_nvdxt_arguments(const std::vector<std::string>& arguments) {
    parse_result result;
    result.status = parse_status::run;
    result.options.kind = producer_kind::nvidia;
    result.options.mipmaps = true;
    auto& options = result.options;
    bool options_ended = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.empty())
            continue;
        if (options_ended || argument[0] != '-') {
            if (!take_source(result, argument))
                return result;
            continue;
        }
        if (is_help(argument)) {
            result.status = parse_status::help;
            return result;
        }
        const bool has_value = i + 1 < arguments.size();
        if (argument == "--") {
            options_ended = true;
        } else if (argument == "-overwrite") {
            options.overwrite = true;
        } else if (argument == "-swap") {
            // Sources are decoded in their true channel order, so there is nothing to swap.
        } else if (argument == "-nomipmap") {
            options.mipmaps = false;
        } else if (argument == "-dither") {
            options.dither = true;
        } else if (argument == "-quick") {
            options.quick = true;
        } else if (argument == "-24" || argument == "-32") {
            if (!has_value)
                return usage_error(argument + " needs a format");
            const auto format = dxt_format_from_name(arguments[++i]);
            if (!format)
                return usage_error("unknown format for " + argument + ": " + arguments[i]);
            (argument == "-24" ? options.format_without_alpha : options.format_with_alpha) = format;
        } else if (argument == "-outdir") {
            if (!has_value || arguments[i + 1].empty())
                return usage_error("-outdir needs a folder");
            options.output_folder = arguments[++i];
        } else {
            return usage_error("unknown option: " + argument);
        }
    }
    if (options.source.empty())
        return usage_error("no source given");
    return result;
}

std::string s3tc_usage() {
    return "usage: s3tc [/1|/3|/5] [/m] SOURCE\n"
           "Compresses SOURCE (bmp, dds, jpg, png, psd, tga, ...) into SOURCE with its extension\n"
           "replaced by dds, next to it; an existing file of that name is replaced.\n"
           "  /1   DXT1 (1-bit alpha when the source has alpha)\n"
           "  /3   DXT3\n"
           "  /5   DXT5\n"
           "       without a format: DXT1 for a source without alpha, DXT5 for one with alpha\n"
           "  /m   build the full mipmap chain\n"
           "Arguments may come in any order. Exit status: 0 done, 1 failed, 2 usage error.\n";
}

std::string nvdxt_usage() {
    return "usage: nvdxt [-overwrite] [-swap] [-24 F] [-32 G] [-nomipmap] [-dither] [-quick]\n"
           "             [-outdir DIR] SOURCE\n"
           "Compresses SOURCE (bmp, dds, jpg, png, psd, tga, ...) into DIR/name.dds, name being\n"
           "the source's file name without its last extension.\n"
           "  -24 F       format for a source without alpha: dxt1c, dxt1a, dxt3 or dxt5\n"
           "  -32 G       format for a source with alpha: dxt1c, dxt1a, dxt3 or dxt5\n"
           "              without them: DXT1 without alpha, DXT5 with alpha\n"
           "  -nomipmap   no mipmaps (the full chain is built otherwise)\n"
           "  -dither     dither colours (and alpha) before compression\n"
           "  -quick      faster, lower quality compression\n"
           "  -outdir DIR output folder (default: the source's folder)\n"
           "  -overwrite  replace an existing output file (refused otherwise)\n"
           "  -swap       accepted for compatibility; changes nothing, sources are always read\n"
           "              in their true colour order\n"
           "Arguments may come in any order. Exit status: 0 done, 1 failed, 2 usage error.\n";
}

std::string output_path(const producer_options& options) {
    // The extension is the text after the last dot of the file name, whatever stands before it:
    // ".tga" gives ".dds", as the program that starts the producers expects.
    std::filesystem::path source(options.source);
    std::string name = source.filename().string();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    name += ".dds";
    if (options.kind == producer_kind::nvidia && !options.output_folder.empty()) {
        return (std::filesystem::path(options.output_folder) / name).string();
    }
    return (source.parent_path() / name).string();
}

}  // namespace velmira
