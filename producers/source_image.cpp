// Source decoding for the producers, through the load path the engine uses.
#include "producers/source_image.h"

#include <IL/il.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "tools/image_codecs/image_decode.h"

namespace velmira {

namespace {

void init_devil_once() {
    static const bool done = [] {
        ilInit();
        ilEnable(IL_ORIGIN_SET);
        ilOriginFunc(IL_ORIGIN_UPPER_LEFT);
        return true;
    }();
    (void)done;
}

std::string devil_error_text() {
    const ILenum error = ilGetError();
    while (ilGetError() != IL_NO_ERROR) {
    }
    switch (error) {
        case IL_COULD_NOT_OPEN_FILE:
            return "cannot open the file";
        case IL_INVALID_EXTENSION:
        case IL_INVALID_FILE_HEADER:
        case IL_FORMAT_NOT_SUPPORTED:
            return "not an image format that can be read";
        case IL_OUT_OF_MEMORY:
            return "out of memory";
        default:
            return "the image data cannot be decoded";
    }
}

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
    const auto bytes = read_source(path);
    if (!bytes) {
        reason = "cannot open the file";
        return std::nullopt;
    }
    init_devil_once();
    ILuint name = 0;
    ilGenImages(1, &name);
    ilBindImage(name);
    std::optional<rgba_image> result;
    // The same path as the engine's loads: the content check, our own readers for the variants
    // DevIL decodes wrongly and the byte mends for the files it refuses.
    const decode_outcome decoded = decode_into_bound_image(*bytes);
    if (decoded.status == decode_status::refused) {
        reason = "not an image that can be read safely (" + std::string(decoded.check.reason) + ")";
    } else if (decoded.status == decode_status::failed) {
        reason = devil_error_text();
    } else if (ilConvertImage(IL_RGBA, IL_UNSIGNED_BYTE) == IL_FALSE) {
        reason = devil_error_text();
    } else {
        const ILint width = ilGetInteger(IL_IMAGE_WIDTH);
        const ILint height = ilGetInteger(IL_IMAGE_HEIGHT);
        const ILint depth = ilGetInteger(IL_IMAGE_DEPTH);
        const ILubyte* data = ilGetData();
        constexpr ILint kMaxSide = 1 << 15;
        if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || depth < 1 ||
            data == nullptr) {
            reason = "the image has no usable size";
        } else {
            rgba_image image;
            image.width = width;
            image.height = height;
            // Only the first slice of a volume texture is a 2D image.
            image.pixels.assign(data, data + static_cast<std::size_t>(width) * height * 4);
            result = std::move(image);
        }
    }
    ilDeleteImages(1, &name);
    return result;
}

}  // namespace velmira
