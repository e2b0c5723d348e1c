// The pieces of velmira-thumbnailer that do not need the image library: the size a thumbnail gets,
// its arguments, the PNG text chunks a thumbnail carries, and the file written in one step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/devil_wrapper/preview_image.h"
#include "tools/image_codecs/image_writers.h"

namespace velmira {

// Largest thumbnail side the thumbnailer makes (the freedesktop sizes end at 1024).
inline constexpr std::uint32_t kMaxThumbnailSide = 4096;
// Side used when the command line names none (the freedesktop "normal" size).
inline constexpr std::uint32_t kDefaultThumbnailSide = 128;

struct thumbnail_request {
    std::uint32_t size = kDefaultThumbnailSide;
    std::string input;   // a path, or a file:// URI as given
    std::string output;  // path of the PNG to write
    bool print_help = false;
};

// Reads `-s SIZE` (also `--size SIZE`, `--size=SIZE`), `-h`/`--help` and the two paths. No value,
// with a one-line reason in `error`, for anything else.
std::optional<thumbnail_request> parse_thumbnail_arguments(int argc, char** argv,
                                                           std::string& error);
// The usage text, ending with a newline.
std::string thumbnail_usage_text();

// The local path of `input`: a path as it is; a file:// URI (empty or "localhost" host) with its
// percent escapes decoded. No value for any other URI or a malformed escape.
std::optional<std::string> local_path_of(std::string_view input);

struct thumbnail_size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const thumbnail_size&) const = default;
};
// The size of a `width` x `height` picture fitted into `side` x `side`, keeping its proportions
// (rounded, at least 1 pixel a side); a picture that fits already keeps its size (never enlarged).
thumbnail_size fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t side);

// `picture` reduced to `size` (no larger than it) by averaging every source pixel a thumbnail
// pixel covers, weighted by the part it covers and by its alpha, so fine detail does not alias and
// the colour of transparent pixels does not bleed into their neighbours. `picture` itself when it
// has that size already; an empty picture for an empty one or a zero size.
preview_image shrunk_picture(const preview_image& picture, thumbnail_size size);

// The preview pixels as a raster for the PNG writer: red, green, blue and alpha, or red, green and
// blue when every pixel is opaque.
raster thumbnail_raster(const preview_image& picture);

// `png` (a whole PNG file) with a tEXt chunk `key`=`value` inserted after its header chunk; `png`
// unchanged when it does not start with a PNG signature and header chunk.
std::vector<std::uint8_t> with_png_text(std::vector<std::uint8_t> png, std::string_view key,
                                        std::string_view value);

// Writes `bytes` beside `path` under a temporary name and renames it over `path`, so a reader sees
// the old file or the whole new one. False on failure, with `path` untouched and no temporary
// file left.
bool write_whole_file(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace velmira
