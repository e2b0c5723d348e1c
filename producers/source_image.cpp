// Source decoding for the producers, through the load path the engine uses.
#include "producers/source_image.h"

#include "tools/image_codecs/image_decode.h"
#include "tools/image_codecs/image_file.h"

namespace velmira {

std::optional<rgba_image> load_source_image(const std::string& path, std::string& reason) {
    auto bytes = read_image_file(path);
    if (!bytes) {
        reason = "cannot open the file";
        return std::nullopt;
    }
    // The same path as the engine's loads: the content check, our own readers for the variants
    // DevIL decodes wrongly and the byte mends for the files it refuses. The file goes as soon as
    // it is decoded.
    auto decoded = decode_rgba8(*bytes, reason, [&] { bytes.reset(); });
    if (!decoded)
        return std::nullopt;
    rgba_image image;
    image.width = static_cast<int>(decoded->width);
    image.height = static_cast<int>(decoded->height);
    image.pixels = std::move(decoded->pixels);
    return image;
}

}  // namespace velmira
