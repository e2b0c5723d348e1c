// Source decoding for the producers, through the load path the engine uses.
#include "producers/source_image.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "tools/image_codecs/image_decode.h"

namespace velmira {

namespace {

// The whole file, at most kMaxImageFileBytes; nothing when it cannot be read or is larger.
std::optional<std::vector<std::uint8_t>> read_source(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in.is_open())
        return std::nullopt;
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxImageFileBytes)
        return std::nullopt;
    in.seekg(0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    if (in.gcount() != size)
        return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<rgba_image> load_source_image(const std::string& path, std::string& reason) {
    auto bytes = read_source(path);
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
