// The mipmap chain: level sizes down to 1 x 1, linear-light filtering, alpha-weighted colour.
#include "producers/mipmap_chain.h"

#include <gtest/gtest.h>

#include <utility>

namespace velmira {
namespace {

rgba_image uniform(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                   std::uint8_t a) {
    rgba_image image{width, height, {}};
    for (int i = 0; i < width * height; ++i)
        image.pixels.insert(image.pixels.end(), {r, g, b, a});
    return image;
}

struct size_case {
    int width, height;
    std::vector<std::pair<int, int>> levels;
};

void PrintTo(const size_case& c, std::ostream* out) {
    *out << c.width << 'x' << c.height;
}

class mipmap_size_test : public ::testing::TestWithParam<size_case> {};

TEST_P(mipmap_size_test, halves_down_to_one_by_one) {
    const size_case& c = GetParam();
    const auto chain = build_mipmap_chain(uniform(c.width, c.height, 10, 20, 30, 255));
    ASSERT_EQ(chain.size(), c.levels.size());
    EXPECT_EQ(mipmap_level_count(c.width, c.height), int(c.levels.size()));
    for (std::size_t i = 0; i < chain.size(); ++i) {
        EXPECT_EQ(chain[i].width, c.levels[i].first) << i;
        EXPECT_EQ(chain[i].height, c.levels[i].second) << i;
        EXPECT_EQ(chain[i].pixels.size(), std::size_t(chain[i].width) * chain[i].height * 4);
        // A uniform image stays uniform at every level.
        EXPECT_EQ(chain[i].pixels[0], 10);
        EXPECT_EQ(chain[i].pixels[2], 30);
    }
}

INSTANTIATE_TEST_SUITE_P(
    sizes, mipmap_size_test,
    ::testing::Values(
        size_case{1, 1, {{1, 1}}}, size_case{4, 4, {{4, 4}, {2, 2}, {1, 1}}},
        size_case{5, 3, {{5, 3}, {2, 1}, {1, 1}}}, size_case{1, 6, {{1, 6}, {1, 3}, {1, 1}}},
        size_case{7, 2, {{7, 2}, {3, 1}, {1, 1}}},
        size_case{
            256,
            100,
            {{256, 100}, {128, 50}, {64, 25}, {32, 12}, {16, 6}, {8, 3}, {4, 1}, {2, 1}, {1, 1}}}));

TEST(mipmap_chain, averages_in_linear_light) {
    // Black and white average to the sRGB value of half the light (188), not to 128.
    rgba_image image{2, 1, {0, 0, 0, 255, 255, 255, 255, 255}};
    const auto chain = build_mipmap_chain(image);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_NEAR(chain[1].pixels[0], 188, 1);
    EXPECT_EQ(chain[1].pixels[3], 255);
}

TEST(mipmap_chain, transparent_pixels_bleed_no_colour) {
    // Opaque red beside transparent black: the average is red, half transparent; no dark fringe.
    rgba_image image{2, 1, {255, 0, 0, 255, 0, 0, 0, 0}};
    const auto chain = build_mipmap_chain(image);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[1].pixels[0], 255);
    EXPECT_EQ(chain[1].pixels[1], 0);
    EXPECT_NEAR(chain[1].pixels[3], 128, 1);
}

TEST(mipmap_chain, fully_transparent_area_keeps_its_colour) {
    const auto chain = build_mipmap_chain(uniform(4, 4, 0, 200, 0, 0));
    EXPECT_EQ(chain.back().pixels[1], 200);
    EXPECT_EQ(chain.back().pixels[3], 0);
}

TEST(mipmap_chain, odd_side_weights_every_source_pixel) {
    // 3 x 1 to 1 x 1: each source pixel covers a third of the destination.
    rgba_image image{3, 1, {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255}};
    const auto chain = build_mipmap_chain(image);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_NEAR(chain[1].pixels[0], 156, 1);  // sRGB of linear 1/3
}

}  // namespace
}  // namespace velmira
