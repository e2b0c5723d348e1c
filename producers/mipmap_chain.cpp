// Mipmap generation: area filter in linear light with alpha-weighted colour.
#include "producers/mipmap_chain.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace velmira {

namespace {

// A level in linear light: straight (not premultiplied) R G B and alpha in [0, 1].
struct linear_level {
    int width = 0;
    int height = 0;
    std::vector<float> pixels;
};

float srgb_to_linear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float linear_to_srgb(float c) {
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

const std::array<float, 256>& srgb_table() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[i] = srgb_to_linear(static_cast<float>(i) / 255.0f);
        return t;
    }();
    return table;
}

std::uint8_t to_byte(float unit) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(unit, 0.0f, 1.0f) * 255.0f));
}

linear_level to_linear(const rgba_image& image) {
    const auto& table = srgb_table();
    linear_level level{image.width, image.height, std::vector<float>(image.pixels.size())};
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        level.pixels[i] = table[image.pixels[i]];
        level.pixels[i + 1] = table[image.pixels[i + 1]];
        level.pixels[i + 2] = table[image.pixels[i + 2]];
        level.pixels[i + 3] = static_cast<float>(image.pixels[i + 3]) / 255.0f;
    }
    return level;
}

rgba_image to_bytes(const linear_level& level) {
    rgba_image image{level.width, level.height, std::vector<std::uint8_t>(level.pixels.size())};
    for (std::size_t i = 0; i < level.pixels.size(); i += 4) {
        for (std::size_t c = 0; c < 3; ++c)
            image.pixels[i + c] = to_byte(linear_to_srgb(level.pixels[i + c]));
        image.pixels[i + 3] = to_byte(level.pixels[i + 3]);
    }
    return image;
}

// One source pixel's share of a destination pixel along one axis.
struct tap {
    int index;
    float weight;
};

// For each destination index, the source indices its interval covers and their weights (sum 1).
std::vector<std::vector<tap>> axis_taps(int source_size, int target_size) {
    std::vector<std::vector<tap>> taps(static_cast<std::size_t>(target_size));
    const double scale = static_cast<double>(source_size) / target_size;
    for (int d = 0; d < target_size; ++d) {
        const double begin = d * scale;
        const double end = (d + 1) * scale;
        for (int s = static_cast<int>(begin); s < source_size && s < end; ++s) {
            const double covered = std::min<double>(end, s + 1) - std::max<double>(begin, s);
            if (covered > 1e-9)
                taps[d].push_back({s, static_cast<float>(covered / scale)});
        }
    }
    return taps;
}

linear_level halve(const linear_level& source) {
    linear_level target;
    target.width = std::max(1, source.width / 2);
    target.height = std::max(1, source.height / 2);
    target.pixels.resize(static_cast<std::size_t>(target.width) * target.height * 4);
    const auto taps_x = axis_taps(source.width, target.width);
    const auto taps_y = axis_taps(source.height, target.height);
    for (int y = 0; y < target.height; ++y) {
        for (int x = 0; x < target.width; ++x) {
            // Colour weighted by alpha; the plain colour average is kept for areas with no alpha
            // at all, so a fully transparent area keeps its colour instead of turning black.
            float weighted[3] = {0, 0, 0};
            float plain[3] = {0, 0, 0};
            float alpha = 0;
            for (const tap& ty : taps_y[y]) {
                const float* row =
                    &source.pixels[static_cast<std::size_t>(ty.index) * source.width * 4];
                for (const tap& tx : taps_x[x]) {
                    const float* p = row + static_cast<std::size_t>(tx.index) * 4;
                    const float w = tx.weight * ty.weight;
                    const float wa = w * p[3];
                    for (int c = 0; c < 3; ++c) {
                        weighted[c] += wa * p[c];
                        plain[c] += w * p[c];
                    }
                    alpha += wa;
                }
            }
            float* out = &target.pixels[(static_cast<std::size_t>(y) * target.width + x) * 4];
            for (int c = 0; c < 3; ++c)
                out[c] = alpha > 1e-6f ? weighted[c] / alpha : plain[c];
            out[3] = alpha;
        }
    }
    return target;
}

}  // namespace

int mipmap_level_count(int width, int height) {
    int count = 1;
    for (int side = std::max(width, height); side > 1; side /= 2)
        ++count;
    return count;
}

std::vector<rgba_image> build_mipmap_chain(const rgba_image& top) {
    std::vector<rgba_image> chain;
    chain.push_back(top);
    if (top.width <= 0 || top.height <= 0)
        return chain;
    linear_level level = to_linear(top);
    while (level.width > 1 || level.height > 1) {
        level = halve(level);
        chain.push_back(to_bytes(level));
    }
    return chain;
}

}  // namespace velmira
