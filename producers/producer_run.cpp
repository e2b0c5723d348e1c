// The producers' run, shared by s3tc and nvdxt.
#include "producers/producer_run.h"

#include <filesystem>
#include <functional>
#include <iostream>
#include <span>

#include "platform/held_start.h"
#include "platform/memory.h"
#include "producers/dds_file.h"
#include "producers/level_encoder.h"
#include "producers/mipmap_chain.h"
#include "producers/source_image.h"

namespace velmira {

dxt_quality producer_quality(const producer_options& options) {
    return options.kind == producer_kind::nvidia && options.quick ? dxt_quality::quick
                                                                  : dxt_quality::normal;
}

dxt_format chosen_format(const producer_options& options, bool source_has_alpha) {
    const auto& named = source_has_alpha ? options.format_with_alpha : options.format_without_alpha;
    if (named)
        return *named;
    return source_has_alpha ? dxt_format::dxt5 : dxt_format::dxt1c;
}

namespace {

const char* fourcc_text(dxt_format format) {
    return format == dxt_format::dxt3 ? "DXT3" : format == dxt_format::dxt5 ? "DXT5" : "DXT1";
}

}  // namespace

int run_producer(const producer_options& options, const std::string& program, std::ostream& out,
                 std::ostream& err) {
    const std::string target = output_path(options);
    std::error_code error;
    if (options.kind == producer_kind::nvidia && !options.overwrite &&
        std::filesystem::exists(std::filesystem::symlink_status(target, error))) {
        err << program << ": " << target << " exists; use -overwrite to replace it\n";
        return 1;
    }
    std::string reason;
    const auto image = load_source_image(options.source, reason);
    if (!image) {
        err << program << ": cannot read " << options.source << ": " << reason << '\n';
        return 1;
    }
    // One format named for both kinds of source: whether this one has alpha changes nothing.
    const bool one_format =
        options.format_with_alpha && options.format_with_alpha == options.format_without_alpha;
    const bool alpha = !one_format && has_alpha(*image);
    const dxt_format format = chosen_format(options, alpha);
    const auto& named = alpha ? options.format_with_alpha : options.format_without_alpha;
    if (!named) {
        out << program << ": no format given, " << fourcc_text(format)
            << (alpha ? " for a source with alpha\n" : " for a source without alpha\n");
    }
    const dxt_quality quality = producer_quality(options);
    // The level count is known beforehand, so the mipmaps are built beside the top level's
    // encoding (on one thread, the encoder's others go on with its blocks), the levels below are
    // then encoded together, and each level goes straight into its place in the file.
    const int count = options.mipmaps ? mipmap_level_count(image->width, image->height) : 1;
    auto bytes = dds_file_frame(format, image->width, image->height, count);
    const std::span<std::uint8_t> levels = std::span(bytes).subspan(kDdsHeaderBytes);
    const std::size_t top = dxt_level_bytes(format, image->width, image->height);
    std::vector<rgba_image> below;
    std::function<void()> beside;
    if (count > 1)
        beside = [&] { below = build_mipmap_levels(*image, 1); };
    bool made = encode_level_into(*image, format, quality, options.dither, levels.first(top),
                                  reason, std::move(beside));
    if (made && below.size() + 1 != static_cast<std::size_t>(count)) {
        reason = "the mipmaps could not be built";
        made = false;
    }
    if (made && !below.empty()) {
        made =
            encode_levels_into(below, format, quality, options.dither, levels.subspan(top), reason);
    }
    if (!made) {
        err << program << ": cannot compress " << options.source << ": " << reason << '\n';
        return 1;
    }
    if (!write_file_complete(target, bytes, reason)) {
        err << program << ": cannot write " << target << ": " << reason << '\n';
        return 1;
    }
    out << program << ": wrote " << target << " (" << dxt_format_name(format) << ", " << count
        << (count == 1 ? " level)\n" : " levels)\n");
    return 0;
}

int producer_main(producer_kind kind, const std::vector<std::string>& arguments) {
    // One short run that allocates and frees a few image-sized buffers.
    platform::keep_freed_memory();
    const bool s3 = kind == producer_kind::s3;
    const std::string program = s3 ? "s3tc" : "nvdxt";
    const parse_result parsed =
        s3 ? parse_s3tc_arguments(arguments) : parse_nvdxt_arguments(arguments);
    const std::string usage = s3 ? s3tc_usage() : nvdxt_usage();
    switch (parsed.status) {
        case parse_status::help:
            std::cout << usage;
            return 0;
        case parse_status::usage_error:
            std::cerr << program << ": " << parsed.problem << '\n' << usage;
            return 2;
        case parse_status::run:
            break;
    }
    // Started ahead of its source by the engine, it waits for the source here.
    if (!platform::wait_for_release())
        return 1;
    return run_producer(parsed.options, program, std::cout, std::cerr);
}

}  // namespace velmira
