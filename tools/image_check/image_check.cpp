// Dispatch of the image content check: the signature picks the reader; bytes with no known
// signature are tried as a Targa file, whose header has none.
#include "tools/image_check/image_check.h"

#include <algorithm>
#include <array>

#include "tools/image_check/format_checks.h"
#include "tools/image_check/png_chunks.h"

namespace velmira {

namespace {

using namespace image_check_detail;

bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

constexpr std::array<std::uint8_t, 2> kBmpSignature = {'B', 'M'};
constexpr std::array<std::uint8_t, 4> kDdsSignature = {'D', 'D', 'S', ' '};
constexpr std::array<std::uint8_t, 3> kJpgSignature = {0xFF, 0xD8, 0xFF};
constexpr std::array<std::uint8_t, 4> kPsdSignature = {'8', 'B', 'P', 'S'};

}  // namespace

image_check_result check_image(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxImageFileBytes)
        return refuse("file too large");
    if (starts_with(bytes, kBmpSignature))
        return check_bmp(bytes);
    if (starts_with(bytes, kDdsSignature))
        return check_dds(bytes);
    if (starts_with(bytes, kJpgSignature))
        return check_jpg(bytes);
    if (starts_with(bytes, png_chunks::kSignature))
        return check_png(bytes);
    if (starts_with(bytes, kPsdSignature))
        return check_psd(bytes);
    return check_tga(bytes);
}

std::string_view image_format_name(image_format format) {
    switch (format) {
        case image_format::bmp:
            return "bmp";
        case image_format::dds:
            return "dds";
        case image_format::jpg:
            return "jpg";
        case image_format::png:
            return "png";
        case image_format::psd:
            return "psd";
        case image_format::tga:
            return "tga";
        case image_format::none:
            break;
    }
    return "";
}

}  // namespace velmira
