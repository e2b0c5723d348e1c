// The per-format readers behind check_image; each is given bytes that start with its signature
// (tga has none and is tried last) and states its own limits at the top of its file.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "tools/image_check/image_check.h"

namespace velmira::image_check_detail {

using bytes_view = std::span<const std::uint8_t>;

image_check_result check_bmp(bytes_view bytes);
image_check_result check_dds(bytes_view bytes);
image_check_result check_jpg(bytes_view bytes);
image_check_result check_png(bytes_view bytes);
image_check_result check_psd(bytes_view bytes);
image_check_result check_tga(bytes_view bytes);

// A refusal with a fixed reason.
inline image_check_result refuse(std::string_view reason) {
    image_check_result result;
    result.reason = reason;
    return result;
}

// An acceptance of `format` at the declared size.
inline image_check_result accept(image_format format, std::uint32_t width, std::uint32_t height) {
    image_check_result result;
    result.format = format;
    result.width = width;
    result.height = height;
    return result;
}

// True when a width x height surface is within kMaxImageSide and kMaxImagePixels (both sides at
// least 1).
inline bool size_within_limits(std::uint64_t width, std::uint64_t height) {
    return width >= 1 && height >= 1 && width <= kMaxImageSide && height <= kMaxImageSide &&
           width * height <= kMaxImagePixels;
}

}  // namespace velmira::image_check_detail
