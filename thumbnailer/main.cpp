// velmira-thumbnailer: a freedesktop thumbnailer for dds, tga and psd files. File managers run it
// as `velmira-thumbnailer -s SIZE INPUT OUTPUT` (see velmira.thumbnailer). The image library runs
// only in velmira-imaged, under its deadline, so a hostile file can end only that helper; this
// program then reports it and leaves no output.
#include <cstdio>
#include <optional>
#include <string>

#include "app/paths.h"
#include "platform/files.h"
#include "thumbnailer/thumbnail_output.h"
#include "tools/devil_wrapper/devil_wrapper.h"
#include "tools/image_codecs/image_writers.h"

namespace velmira {
namespace {

constexpr int kWritten = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

// The helper beside this program; without it there is no thumbnail, never the library in here.
constexpr const char* kHelperProgram = "velmira-imaged";
// A thumbnail request may take this long in the helper (loads get more for large files) before
// the helper counts as hung and is killed; file managers wait for thumbnailers without a limit.
constexpr std::uint32_t kHelperDeadlineMs = 10000;
// Pictures up to this many pixels are copied out of the helper whole and shrunk here; larger ones
// are first brought down by the library to a few times the thumbnail's size, which bounds what
// crosses the pipe (the library's own scaling samples rather than averages, so it goes no further).
constexpr std::uint64_t kWholeCopyPixels = std::uint64_t{4096} * 4096;
constexpr std::uint32_t kLibraryScaleFactor = 4;

int fail(const std::string& message) {
    std::fprintf(stderr, "velmira-thumbnailer: %s\n", message.c_str());
    return kFailed;
}

// Loads, fits and copies out the picture; the reason in `error` when it cannot.
std::optional<preview_image> thumbnail_pixels(const std::string& path, std::uint32_t side,
                                              std::string& error) {
    if (!image_wrapper.load(path)) {
        error = image_wrapper.helper_pid() == 0
                    ? "the image library failed on '" + path + "' and its helper was ended"
                    : "'" + path + "' is not an image that can be read";
        return std::nullopt;
    }
    const image_info loaded = image_wrapper.loaded_info();
    if (std::uint64_t{loaded.width} * loaded.height > kWholeCopyPixels) {
        const thumbnail_size nearer =
            fitted_size(loaded.width, loaded.height, side * kLibraryScaleFactor);
        if (!image_wrapper.scale_to(nearer.width, nearer.height, std::string_view("box"))) {
            error = "cannot scale '" + path + "'";
            return std::nullopt;
        }
    }
    auto copy = image_wrapper.capture_preview() ? image_wrapper.preview_copy() : nullptr;
    if (!copy || copy->empty()) {
        error = "cannot copy the pixels of '" + path + "'";
        return std::nullopt;
    }
    return shrunk_picture(*copy, fitted_size(loaded.width, loaded.height, side));
}

int run(int argc, char** argv) {
    std::string error;
    const auto request = parse_thumbnail_arguments(argc, argv, error);
    if (!request) {
        std::fprintf(stderr, "velmira-thumbnailer: %s\n%s", error.c_str(),
                     thumbnail_usage_text().c_str());
        return kUsageError;
    }
    if (request->print_help) {
        std::fputs(thumbnail_usage_text().c_str(), stdout);
        return kWritten;
    }
    const auto path = local_path_of(request->input);
    if (!path)
        return fail("'" + request->input + "' is not a local file");

    const std::string helper = install_dir() + kHelperProgram;
    if (!platform::is_regular_file(helper))
        return fail(std::string(kHelperProgram) + " is missing beside velmira-thumbnailer");
    image_wrapper.use_helper(helper, kHelperDeadlineMs);
    // A thumbnail needs no colour count.
    image_wrapper.count_colours_on_load(false);

    // A helper that cannot serve this first request is not asked again (each retry would start a
    // new one and wait out its deadline).
    const std::uint32_t image = image_wrapper.generate_image();
    if (image == 0)
        return fail("the image library's helper " + std::string(kHelperProgram) +
                    " did not answer and was ended");
    const auto pixels = thumbnail_pixels(*path, request->size, error);
    const image_info loaded = image_wrapper.loaded_info();
    image_wrapper.delete_image(image);
    if (!pixels)
        return fail(error);

    auto png = write_png(thumbnail_raster(*pixels), false);
    if (png.empty())
        return fail("cannot encode the thumbnail of '" + *path + "'");
    png = with_png_text(std::move(png), "Thumb::Image::Height", std::to_string(loaded.height));
    png = with_png_text(std::move(png), "Thumb::Image::Width", std::to_string(loaded.width));
    if (!write_whole_file(request->output, png))
        return fail("cannot write '" + request->output + "'");
    return kWritten;
}

}  // namespace
}  // namespace velmira

int main(int argc, char** argv) {
    return velmira::run(argc, argv);
}
