// image_check: a bounded content check of image bytes, run before any decoder sees them. It names
// the format by signature and refuses bytes whose declared size or data the file cannot back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmira {

// The six formats the program reads; `none` for bytes that are none of them or are refused.
enum class image_format : std::uint8_t { none, bmp, dds, jpg, png, psd, tga };

// Largest side, in pixels, of an image the check lets through.
inline constexpr std::uint32_t kMaxImageSide = 16384;
// Largest number of pixels of one image surface (256 megapixels); for dds the sum over all
// faces, slices and mipmap levels.
inline constexpr std::uint64_t kMaxImagePixels = 256ull * 1024 * 1024;
// Largest file the check reads (and therefore the largest image file the program loads).
inline constexpr std::uint64_t kMaxImageFileBytes = 2ull * 1024 * 1024 * 1024 - 1;

struct image_check_result {
    image_format format = image_format::none;  // the format found; none when refused
    std::string_view reason;                   // why refused (a fixed text); empty when accepted
    std::uint32_t width = 0;                   // declared size in pixels, when accepted
    std::uint32_t height = 0;

    bool accepted() const { return format != image_format::none; }
};

// Checks image bytes held in memory. Never reads outside `bytes`; time and memory are linear in
// its length at most. Thread-safe (no state).
image_check_result check_image(std::span<const std::uint8_t> bytes);

// The lower-case extension of a format ("bmp", "dds", "jpg", "png", "psd", "tga"); "" for none.
std::string_view image_format_name(image_format format);

}  // namespace velmira
