// Source decoding through DevIL for the producers.
#include "producers/source_image.h"

#include <IL/il.h>

#include <cstring>
#include <fstream>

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

}  // namespace

std::optional<rgba_image> load_source_image(const std::string& path, std::string& reason) {
    // DevIL opens a missing file without a clear code; a plain stream tells it apart first.
    if (!std::ifstream(path, std::ios::binary).is_open()) {
        reason = "cannot open the file";
        return std::nullopt;
    }
    init_devil_once();
    ILuint name = 0;
    ilGenImages(1, &name);
    ilBindImage(name);
    std::optional<rgba_image> result;
    if (ilLoadImage(path.c_str()) == IL_FALSE) {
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
            image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
            std::memcpy(image.pixels.data(), data, image.pixels.size());
            result = std::move(image);
        }
    }
    ilDeleteImages(1, &name);
    return result;
}

}  // namespace velmira
