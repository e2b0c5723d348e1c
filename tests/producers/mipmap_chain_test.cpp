// The mipmap chain: level sizes down to 1 x 1, linear-light filtering, alpha-weighted colour.
#include "producers/mipmap_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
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

// A level of the reference chain below: linear-light RGB and alpha in doubles.
struct reference_level {
    int width = 0, height = 0;
    std::vector<double> pixels;
};

// The chain by its definition, for sides that halve exactly: each pixel the alpha-weighted
// average of the 2 x 2 linear-light square above it (the plain average where that square is
// fully transparent), each level from the unrounded level above.
reference_level reference_halve(const reference_level& above) {
    reference_level below{above.width / 2, above.height / 2, {}};
    for (int y = 0; y < below.height; ++y) {
        for (int x = 0; x < below.width; ++x) {
            double weighted[3] = {}, plain[3] = {}, alpha = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const double* p =
                        &above.pixels[4 * ((2 * y + dy) * std::size_t(above.width) + 2 * x + dx)];
                    for (int c = 0; c < 3; ++c) {
                        weighted[c] += p[3] * p[c] / 4;
                        plain[c] += p[c] / 4;
                    }
                    alpha += p[3] / 4;
                }
            }
            for (int c = 0; c < 3; ++c)
                below.pixels.push_back(alpha > 1e-6 ? weighted[c] / alpha : plain[c]);
            below.pixels.push_back(alpha);
        }
    }
    return below;
}

double srgb_to_linear(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double linear_to_srgb_byte(double c) {
    c = std::clamp(c, 0.0, 1.0);
    return 255 * (c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055);
}

TEST(mipmap_chain, every_level_is_the_area_average_of_the_unrounded_level_above) {
    // Noise with every kind of alpha, on sides that halve exactly for three levels (the first two
    // levels are made in one pass over the image) and on sides that do not. 26 makes rows of 13:
    // eight pixels at a time, then four, then one.
    for (const auto& [width, height] :
         {std::pair{16, 8}, std::pair{24, 12}, std::pair{8, 6}, std::pair{26, 12}}) {
        std::mt19937 random(static_cast<unsigned>(width * 100 + height));
        rgba_image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
        for (auto& v : image.pixels)
            v = static_cast<std::uint8_t>(random() % 256);
        for (std::size_t i = 3; i < image.pixels.size(); i += 32)
            image.pixels[i] = 0;
        reference_level level{width, height, {}};
        for (std::size_t i = 0; i < image.pixels.size(); ++i)
            level.pixels.push_back(i % 4 == 3 ? image.pixels[i] / 255.0
                                              : srgb_to_linear(image.pixels[i] / 255.0));
        const auto levels = build_mipmap_levels(image);
        ASSERT_FALSE(levels.empty());
        for (std::size_t n = 0; n < levels.size() && level.width % 2 == 0 && level.height % 2 == 0;
             ++n) {
            level = reference_halve(level);
            ASSERT_EQ(levels[n].width, level.width);
            ASSERT_EQ(levels[n].height, level.height);
            for (std::size_t i = 0; i < level.pixels.size(); ++i) {
                const double expected =
                    i % 4 == 3 ? 255 * level.pixels[i] : linear_to_srgb_byte(level.pixels[i]);
                EXPECT_NEAR(levels[n].pixels[i], expected, 0.51)
                    << width << "x" << height << " level " << n + 1 << " sample " << i;
            }
        }
    }
}

// Large levels are made in bands on several threads; the producers make them on one beside the
// encoder. Any number of threads gives the same bytes, on sides that halve exactly (the first two
// levels in one pass) and on sides that do not.
TEST(mipmap_chain, levels_are_the_same_on_any_number_of_threads) {
    for (const auto& [width, height] : {std::pair{1024, 1024}, std::pair{1202, 1100}}) {
        std::mt19937 random(static_cast<unsigned>(width + height));
        rgba_image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
        for (auto& v : image.pixels)
            v = static_cast<std::uint8_t>(random() % 256);
        const auto on_every_core = build_mipmap_levels(image);
        for (const unsigned threads : {1u, 3u}) {
            const auto levels = build_mipmap_levels(image, threads);
            ASSERT_EQ(levels.size(), on_every_core.size());
            for (std::size_t n = 0; n < levels.size(); ++n) {
                EXPECT_TRUE(levels[n].pixels == on_every_core[n].pixels)
                    << width << "x" << height << ", " << threads << " threads, level " << n + 1;
            }
        }
    }
}

}  // namespace
}  // namespace velmira
