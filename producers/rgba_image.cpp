// Facts about an RGBA image.
#include "producers/rgba_image.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace velmira {

bool has_alpha(const rgba_image& image) {
    // The lowest alpha of each run of pixels, a loop the compiler turns into vector code; the
    // run's end is checked between runs.
    constexpr std::size_t kRun = 4096;
    const std::uint8_t* p = image.pixels.data();
    const std::size_t count = image.pixels.size() / 4;
    for (std::size_t first = 0; first < count; first += kRun) {
        const std::size_t end = std::min(count, first + kRun);
        std::uint8_t lowest = 255;
        for (std::size_t i = first; i < end; ++i)
            lowest = std::min(lowest, p[4 * i + 3]);
        if (lowest != 255)
            return true;
    }
    return false;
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

bool write_tga_file(const std::string& path, const rgba_image& image) {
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

}  // namespace velmira
