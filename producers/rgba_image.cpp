// Facts about an RGBA image.
#include "producers/rgba_image.h"

#include <cmath>

namespace velmira {

bool has_alpha(const rgba_image& image) {
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
        if (image.pixels[i] != 255)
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

}  // namespace velmira
