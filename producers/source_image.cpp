// Source decoding through DevIL for the producers.
#include "producers/source_image.h"

#include <IL/il.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "tools/dds_reader.h"
#include "tools/image_check.h"
#include "tools/jpeg_reader.h"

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

ILenum type_of_format(image_format format) {
    switch (format) {
        case image_format::bmp:
            return IL_BMP;
        case image_format::dds:
            return IL_DDS;
        case image_format::jpg:
            return IL_JPG;
        case image_format::png:
            return IL_PNG;
        case image_format::psd:
            return IL_PSD;
        case image_format::tga:
            return IL_TGA;
        case image_format::none:
            break;
    }
    return IL_TYPE_UNKNOWN;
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

// The variants DevIL decodes wrongly (CMYK and Exif-turned JPEGs, block-compressed dds) come
// from our own readers: `wanted` tells whether this file is one of them.
std::optional<decoded_image> read_own(image_format format, std::span<const std::uint8_t> bytes,
                                      bool& wanted) {
    wanted = (format == image_format::jpg && jpeg_wants_own_reader(bytes));
    if (wanted)
        return read_jpeg(bytes);
    return format == image_format::dds ? read_dds(bytes) : std::nullopt;
}

// 8-bit grey, grey and alpha, RGB or RGBA as RGBA.
std::optional<rgba_image> rgba_of(const decoded_image& image) {
    if (image.empty() || image.bits != 8 || image.channels < 1 || image.channels > 4 ||
        image.pixels.size() != image.expected_bytes())
        return std::nullopt;
    rgba_image rgba;
    rgba.width = static_cast<int>(image.width);
    rgba.height = static_cast<int>(image.height);
    rgba.pixels.resize(std::size_t{image.width} * image.height * 4);
    const std::size_t n = image.channels;
    for (std::size_t i = 0; i < std::size_t{image.width} * image.height; ++i) {
        const std::uint8_t* in = image.pixels.data() + i * n;
        std::uint8_t* out = rgba.pixels.data() + i * 4;
        const bool grey = n <= 2;
        out[0] = in[0];
        out[1] = grey ? in[0] : in[1];
        out[2] = grey ? in[0] : in[2];
        out[3] = n == 2 ? in[1] : n == 4 ? in[3] : 255;
    }
    return rgba;
}

}  // namespace

std::optional<rgba_image> load_source_image(const std::string& path, std::string& reason) {
    const auto bytes = read_source(path);
    if (!bytes) {
        reason = "cannot open the file";
        return std::nullopt;
    }
    // DevIL crashes, hangs or allocates without bound on damaged files: only bytes that pass the
    // content check reach it, with their type named rather than guessed from the extension.
    const image_check_result checked = check_image(*bytes);
    if (!checked.accepted()) {
        reason = "not an image that can be read safely (" + std::string(checked.reason) + ")";
        return std::nullopt;
    }
    bool own_wanted = false;
    const auto own = read_own(checked.format, *bytes, own_wanted);
    if (own || own_wanted) {
        auto rgba = own ? rgba_of(*own) : std::nullopt;
        if (!rgba)
            reason = "the image data cannot be decoded";
        return rgba;
    }
    init_devil_once();
    ILuint name = 0;
    ilGenImages(1, &name);
    ilBindImage(name);
    std::optional<rgba_image> result;
    if (ilLoadL(type_of_format(checked.format), bytes->data(),
                static_cast<ILuint>(bytes->size())) == IL_FALSE) {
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
