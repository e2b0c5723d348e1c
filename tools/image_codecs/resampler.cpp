// Two passes, across then down, each target sample a normalised weighted sum of the source samples
// under the kernel, accumulated in floats between the passes.
#include "tools/image_codecs/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace velmira {

namespace {

constexpr double kPi = 3.14159265358979323846;

double support_of(resample_filter filter) {
    switch (filter) {
        case resample_filter::nearest:
        case resample_filter::box:
            return 0.5;
        case resample_filter::triangle:
            return 1.0;
        case resample_filter::bell:
            return 1.5;
        case resample_filter::bspline:
        case resample_filter::mitchell:
            return 2.0;
        case resample_filter::lanczos3:
            return 3.0;
    }
    return 0.5;
}

double sinc(double x) {
    if (x == 0.0)
        return 1.0;
    const double px = kPi * x;
    return std::sin(px) / px;
}

double kernel(resample_filter filter, double x) {
    const double t = std::fabs(x);
    switch (filter) {
        case resample_filter::nearest:
        case resample_filter::box:
            // Half open, so a block boundary never takes in a neighbour twice.
            return x >= -0.5 && x < 0.5 ? 1.0 : 0.0;
        case resample_filter::triangle:
            return t < 1.0 ? 1.0 - t : 0.0;
        case resample_filter::bell:
            if (t < 0.5)
                return 0.75 - t * t;
            if (t < 1.5)
                return 0.5 * (t - 1.5) * (t - 1.5);
            return 0.0;
        case resample_filter::bspline:
            if (t < 1.0)
                return 0.5 * t * t * t - t * t + 2.0 / 3.0;
            if (t < 2.0)
                return (2.0 - t) * (2.0 - t) * (2.0 - t) / 6.0;
            return 0.0;
        case resample_filter::lanczos3:
            return t < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
        case resample_filter::mitchell: {
            constexpr double b = 1.0 / 3.0;
            constexpr double c = 1.0 / 3.0;
            if (t < 1.0)
                return ((12.0 - 9.0 * b - 6.0 * c) * t * t * t +
                        (-18.0 + 12.0 * b + 6.0 * c) * t * t + (6.0 - 2.0 * b)) /
                       6.0;
            if (t < 2.0)
                return ((-b - 6.0 * c) * t * t * t + (6.0 * b + 30.0 * c) * t * t +
                        (-12.0 * b - 48.0 * c) * t + (8.0 * b + 24.0 * c)) /
                       6.0;
            return 0.0;
        }
    }
    return 0.0;
}

// The source pixels and weights of every target pixel along one axis.
struct axis_taps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<float> weights;  // `stride` a target pixel
    std::size_t stride = 0;
};

axis_taps taps_for(std::uint32_t from, std::uint32_t to, resample_filter filter) {
    const double factor = static_cast<double>(from) / to;
    const double blur = std::max(1.0, factor);
    const double support = std::max(0.5, support_of(filter) * blur);
    axis_taps taps;
    taps.stride = static_cast<std::size_t>(std::ceil(2.0 * support)) + 2;
    taps.first.resize(to);
    taps.count.resize(to);
    taps.weights.assign(std::size_t{to} * taps.stride, 0.0F);
    std::vector<double> weights(taps.stride);
    for (std::uint32_t i = 0; i < to; ++i) {
        const double centre = (i + 0.5) * factor;
        const double low = std::max(0.0, std::floor(centre - support + 0.5));
        const double high = std::min(static_cast<double>(from), std::floor(centre + support + 0.5));
        auto first = static_cast<std::uint32_t>(low);
        std::size_t count = high > low ? static_cast<std::size_t>(high - low) : 0;
        count = std::min(count, taps.stride);
        double sum = 0.0;
        for (std::size_t k = 0; k < count; ++k) {
            weights[k] = kernel(filter, (first + k + 0.5 - centre) / blur);
            sum += weights[k];
        }
        if (sum == 0.0) {
            first = std::min(from - 1, static_cast<std::uint32_t>(centre));
            count = 1;
            weights[0] = sum = 1.0;
        }
        taps.first[i] = first;
        taps.count[i] = static_cast<std::uint32_t>(count);
        for (std::size_t k = 0; k < count; ++k)
            taps.weights[i * taps.stride + k] = static_cast<float>(weights[k] / sum);
    }
    return taps;
}

// The source pixel whose area holds the centre of target pixel `i` of `to`.
std::uint32_t point_of(std::uint32_t i, std::uint32_t from, std::uint32_t to) {
    const std::uint64_t at = (2 * std::uint64_t{i} + 1) * from / (2 * std::uint64_t{to});
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(at, from - 1));
}

void point_sample(const sample_view& source, decoded_image& target) {
    const std::size_t pixel = std::size_t{source.channels} * (source.bits / 8);
    std::vector<std::uint32_t> columns(target.width);
    for (std::uint32_t x = 0; x < target.width; ++x)
        columns[x] = point_of(x, source.width, target.width);
    for (std::uint32_t y = 0; y < target.height; ++y) {
        const std::uint8_t* row = source.row(point_of(y, source.height, target.height));
        std::uint8_t* out = target.pixels.data() + std::size_t{y} * target.width * pixel;
        for (std::uint32_t x = 0; x < target.width; ++x)
            std::memcpy(out + x * pixel, row + columns[x] * pixel, pixel);
    }
}

// Samples of type T. Each pixel is carried in `lanes` floats: its channels as they are, then,
// with alpha, each colour channel times alpha (alpha as a fraction).
template <typename T>
void filter_samples(const sample_view& source, decoded_image& target, resample_filter filter) {
    const std::size_t channels = source.channels;
    const bool with_alpha = channels == 2 || channels == 4;
    const std::size_t colours = with_alpha ? channels - 1 : channels;
    const std::size_t lanes = with_alpha ? channels + colours : channels;
    const float top = static_cast<float>(std::numeric_limits<T>::max());
    const axis_taps across = taps_for(source.width, target.width, filter);
    const axis_taps down = taps_for(source.height, target.height, filter);

    // Across: every source row into target.width pixels.
    std::vector<float> middle(std::size_t{target.width} * source.height * lanes);
    std::vector<T> raw(std::size_t{source.width} * channels);
    std::vector<float> row(std::size_t{source.width} * lanes);
    const std::size_t raw_bytes = raw.size() * sizeof(T);
    for (std::uint32_t y = 0; y < source.height; ++y) {
        std::memcpy(raw.data(), source.row(y), raw_bytes);
        for (std::size_t x = 0; x < source.width; ++x) {
            const T* in = raw.data() + x * channels;
            float* lane = row.data() + x * lanes;
            for (std::size_t c = 0; c < channels; ++c)
                lane[c] = static_cast<float>(in[c]);
            if (with_alpha) {
                const float alpha = static_cast<float>(in[colours]) / top;
                for (std::size_t c = 0; c < colours; ++c)
                    lane[channels + c] = lane[c] * alpha;
            }
        }
        float* out = middle.data() + std::size_t{y} * target.width * lanes;
        for (std::uint32_t x = 0; x < target.width; ++x, out += lanes) {
            const float* weight = across.weights.data() + x * across.stride;
            const float* in = row.data() + std::size_t{across.first[x]} * lanes;
            for (std::uint32_t k = 0; k < across.count[x]; ++k, in += lanes)
                for (std::size_t l = 0; l < lanes; ++l)
                    out[l] += weight[k] * in[l];
        }
    }

    // Down: weighted rows of the middle image, then back to samples.
    std::vector<float> sum(std::size_t{target.width} * lanes);
    std::vector<T> samples(std::size_t{target.width} * channels);
    const auto quantise = [top](float value) {
        return static_cast<T>(std::clamp(std::nearbyint(value), 0.0F, top));
    };
    for (std::uint32_t y = 0; y < target.height; ++y) {
        std::fill(sum.begin(), sum.end(), 0.0F);
        for (std::uint32_t k = 0; k < down.count[y]; ++k) {
            const float weight = down.weights[y * down.stride + k];
            const float* in = middle.data() + std::size_t{down.first[y] + k} * target.width * lanes;
            for (std::size_t i = 0; i < sum.size(); ++i)
                sum[i] += weight * in[i];
        }
        for (std::size_t x = 0; x < target.width; ++x) {
            const float* lane = sum.data() + x * lanes;
            T* out = samples.data() + x * channels;
            for (std::size_t c = 0; c < channels; ++c)
                out[c] = quantise(lane[c]);
            // A pixel that keeps some alpha takes its colour from the opaque part of what it
            // covers; one that keeps none keeps the plain average.
            if (with_alpha && out[colours] > 0) {
                const float alpha = lane[colours] / top;
                for (std::size_t c = 0; c < colours; ++c)
                    out[c] = quantise(lane[channels + c] / alpha);
            }
        }
        std::memcpy(target.pixels.data() + y * samples.size() * sizeof(T), samples.data(),
                    samples.size() * sizeof(T));
    }
}

}  // namespace

std::optional<decoded_image> resample(const sample_view& source, std::uint32_t width,
                                      std::uint32_t height, resample_filter filter) {
    if (width == 0 || height == 0 || source.width == 0 || source.height == 0 ||
        source.first_row == nullptr || source.channels < 1 || source.channels > 4 ||
        (source.bits != 8 && source.bits != 16))
        return std::nullopt;
    try {
        decoded_image target;
        target.width = width;
        target.height = height;
        target.channels = source.channels;
        target.bits = source.bits;
        target.pixels.resize(target.expected_bytes());
        if (filter == resample_filter::nearest)
            point_sample(source, target);
        else if (source.bits == 16)
            filter_samples<std::uint16_t>(source, target, filter);
        else
            filter_samples<std::uint8_t>(source, target, filter);
        return target;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<decoded_image> resample(const decoded_image& source, std::uint32_t width,
                                      std::uint32_t height, resample_filter filter) {
    if (source.empty() || source.pixels.size() != source.expected_bytes())
        return std::nullopt;
    sample_view view;
    view.first_row = source.pixels.data();
    view.row_step = static_cast<std::ptrdiff_t>(source.expected_bytes() / source.height);
    view.width = source.width;
    view.height = source.height;
    view.channels = source.channels;
    view.bits = source.bits;
    return resample(view, width, height, filter);
}

}  // namespace velmira
