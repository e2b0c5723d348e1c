// Generated sources and measurements for the producers' tests.
#include "producer_test_images.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "producers/dxt_codec.h"

namespace velmira::testing {

rgba_image make_test_image(int width, int height, bool with_alpha) {
    rgba_image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            std::uint8_t* p = &image.pixels[(std::size_t(y) * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1));
            p[2] = static_cast<std::uint8_t>(((x / 8 + y / 8) % 2 ? 200 : 40) + (noise >> 28));
            p[3] = 255;
            if (with_alpha) {
                // Left third transparent, right third opaque, a ramp in between.
                const int third = std::max(1, width / 3);
                p[3] = x < third ? 0 : x >= 2 * third ? 255 : ((x - third) * 255 / third + y) % 256;
            }
        }
    }
    return image;
}

std::optional<decoded_dds> decode_dds(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    auto info = read_dds_file(bytes);
    if (!info)
        return std::nullopt;
    rgba_image top =
        decompress_level(info->levels[0].data(), int(info->width), int(info->height), info->format);
    return decoded_dds{std::move(*info), std::move(top)};
}

}  // namespace velmira::testing
