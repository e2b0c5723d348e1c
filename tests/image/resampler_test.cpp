// The resampler on its own, for what the wrapper's fixtures do not reach: 16-bit samples, grey with
// alpha, and rows borrowed bottom-up.
#include "tools/image_codecs/resampler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace velmira {
namespace {

decoded_image image16(std::uint32_t width, std::uint32_t height, std::uint8_t channels,
                      const std::vector<std::uint16_t>& samples) {
    decoded_image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.bits = 16;
    image.pixels.resize(samples.size() * 2);
    std::memcpy(image.pixels.data(), samples.data(), image.pixels.size());
    return image;
}

std::vector<std::uint16_t> samples16(const decoded_image& image) {
    std::vector<std::uint16_t> samples(image.pixels.size() / 2);
    std::memcpy(samples.data(), image.pixels.data(), image.pixels.size());
    return samples;
}

// Values 8 bits cannot hold survive a box average exactly.
TEST(resampler, keeps_sixteen_bit_precision) {
    const auto source = image16(2, 2, 1, {1000, 1002, 1004, 1006});
    const auto result = resample(source, 1, 1, resample_filter::box);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->bits, 16);
    EXPECT_EQ(samples16(*result), (std::vector<std::uint16_t>{1003}));
}

// Grey and alpha: the transparent half's white lends nothing to the pixels that keep alpha.
TEST(resampler, weights_grey_by_alpha) {
    std::vector<std::uint16_t> samples;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            samples.insert(samples.end(), x < 4 ? std::initializer_list<std::uint16_t>{20000, 65535}
                                                : std::initializer_list<std::uint16_t>{65535, 0});
    const auto source = image16(8, 4, 2, samples);
    for (const auto filter : {resample_filter::triangle, resample_filter::lanczos3,
                              resample_filter::mitchell, resample_filter::bell}) {
        const auto result = resample(source, 3, 2, filter);
        ASSERT_TRUE(result);
        const auto out = samples16(*result);
        for (std::size_t i = 0; i < out.size(); i += 2) {
            if (out[i + 1] > 0) {
                EXPECT_NEAR(out[i], 20000, 1) << static_cast<int>(filter) << " pixel " << i / 2;
            }
        }
        // The middle column straddles the edge: partly transparent.
        EXPECT_GT(out[3], 0);
        EXPECT_LT(out[3], 65535);
    }
}

// Rows borrowed bottom-up (a negative step) give the same picture as the rows turned first.
TEST(resampler, reads_rows_either_way_up) {
    decoded_image top_down;
    top_down.width = 7;
    top_down.height = 5;
    top_down.channels = 3;
    for (std::uint32_t i = 0; i < 7 * 5 * 3; ++i)
        top_down.pixels.push_back(static_cast<std::uint8_t>(i * 37 % 251));
    std::vector<std::uint8_t> bottom_up;
    for (std::uint32_t y = 5; y-- > 0;)
        bottom_up.insert(bottom_up.end(), top_down.pixels.begin() + y * 21,
                         top_down.pixels.begin() + (y + 1) * 21);
    sample_view view;
    view.first_row = bottom_up.data() + 4 * 21;
    view.row_step = -21;
    view.width = 7;
    view.height = 5;
    view.channels = 3;
    for (const auto filter :
         {resample_filter::nearest, resample_filter::box, resample_filter::lanczos3}) {
        const auto expected = resample(top_down, 3, 9, filter);
        const auto borrowed = resample(view, 3, 9, filter);
        ASSERT_TRUE(expected && borrowed);
        EXPECT_EQ(borrowed->pixels, expected->pixels) << static_cast<int>(filter);
    }
}

TEST(resampler, refuses_empty_sizes) {
    const auto source = image16(2, 2, 1, {1, 2, 3, 4});
    EXPECT_FALSE(resample(source, 0, 4, resample_filter::box));
    EXPECT_FALSE(resample(decoded_image{}, 4, 4, resample_filter::box));
}

}  // namespace
}  // namespace velmira
