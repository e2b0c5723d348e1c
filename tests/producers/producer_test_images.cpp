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

bool write_tga(const std::string& path, const rgba_image& image) {
    std::vector<std::uint8_t> bytes(18, 0);
    bytes[2] = 2;  // uncompressed true colour
    bytes[12] = static_cast<std::uint8_t>(image.width);
    bytes[13] = static_cast<std::uint8_t>(image.width >> 8);
    bytes[14] = static_cast<std::uint8_t>(image.height);
    bytes[15] = static_cast<std::uint8_t>(image.height >> 8);
    bytes[16] = 32;
    bytes[17] = 0x28;  // 8 alpha bits, first row at the top
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        bytes.insert(bytes.end(), {image.pixels[i + 2], image.pixels[i + 1], image.pixels[i],
                                   image.pixels[i + 3]});
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

namespace {

double psnr(const rgba_image& a, const rgba_image& b, int first, int count) {
    if (a.pixels.size() != b.pixels.size() || a.pixels.empty())
        return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); i += 4) {
        for (int c = first; c < first + count; ++c) {
            const double e = double(a.pixels[i + c]) - double(b.pixels[i + c]);
            sum += e * e;
        }
    }
    const double mse = sum / (double(a.pixels.size() / 4) * count);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

double rgb_psnr(const rgba_image& source, const rgba_image& decoded) {
    return psnr(source, decoded, 0, 3);
}

double alpha_psnr(const rgba_image& source, const rgba_image& decoded) {
    return psnr(source, decoded, 3, 1);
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
