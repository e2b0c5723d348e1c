// The thumbnailer's pieces without the image library: fitting, file URIs and the reduction.
#include "thumbnailer/thumbnail_output.h"

#include <gtest/gtest.h>

namespace velmira {
namespace {

struct fit_case {
    std::uint32_t width, height, side;
    thumbnail_size expected;
};

class fitted_size_test : public ::testing::TestWithParam<fit_case> {};

TEST_P(fitted_size_test, keeps_proportions_within_the_side) {
    const fit_case& c = GetParam();
    EXPECT_EQ(fitted_size(c.width, c.height, c.side), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    sizes, fitted_size_test,
    ::testing::Values(fit_case{512, 256, 128, {128, 64}}, fit_case{128, 512, 128, {32, 128}},
                      fit_case{256, 256, 100, {100, 100}}, fit_case{300, 200, 128, {128, 85}},
                      fit_case{64, 64, 256, {64, 64}},  // never enlarged
                      fit_case{4096, 1, 64, {64, 1}},   // at least one pixel a side
                      fit_case{30000, 30000, 4096, {4096, 4096}}, fit_case{0, 10, 64, {0, 0}}));

struct uri_case {
    const char* input;
    std::optional<std::string> expected;
};

class local_path_test : public ::testing::TestWithParam<uri_case> {};

TEST_P(local_path_test, decodes_file_uris_only) {
    EXPECT_EQ(local_path_of(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(inputs, local_path_test,
                         ::testing::Values(uri_case{"/a/b c.dds", "/a/b c.dds"},
                                           uri_case{"rel/x.tga", "rel/x.tga"},
                                           uri_case{"file:///a/b%20c.dds", "/a/b c.dds"},
                                           uri_case{"FILE://localhost/%c3%a9.psd", "/\xc3\xa9.psd"},
                                           uri_case{"file://otherhost/a.dds", std::nullopt},
                                           uri_case{"file:///a%2", std::nullopt},
                                           uri_case{"file:///a%zz", std::nullopt},
                                           uri_case{"file:///a%00b", std::nullopt},
                                           uri_case{"sftp://host/a.dds", std::nullopt},
                                           uri_case{"/odd/name://x.dds", "/odd/name://x.dds"}));

preview_image picture(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba) {
    preview_image out;
    out.width = width;
    out.height = height;
    out.rgba = std::move(rgba);
    return out;
}

// A transparent red pixel beside an opaque blue one: the half-covered result is blue, with no red
// bled in from the pixel nobody sees.
TEST(shrunk_picture, weighs_colours_by_alpha) {
    const auto out = shrunk_picture(picture(2, 1, {255, 0, 0, 0, 0, 0, 255, 255}), {1, 1});
    EXPECT_EQ(out.rgba, (std::vector<std::uint8_t>{0, 0, 255, 128}));
}

// 3 to 2: the middle pixel is shared half and half.
TEST(shrunk_picture, weighs_the_part_of_each_pixel_covered) {
    const auto out =
        shrunk_picture(picture(3, 1, {0, 0, 0, 255, 90, 90, 90, 255, 180, 180, 180, 255}), {2, 1});
    EXPECT_EQ(out.rgba, (std::vector<std::uint8_t>{30, 30, 30, 255, 150, 150, 150, 255}));
}

TEST(shrunk_picture, averages_whole_blocks_in_both_directions) {
    // 4 x 2 to 2 x 1: each output pixel is the mean of a 2 x 2 block.
    const auto out = shrunk_picture(
        picture(4, 2, {0,  0,  0,  255, 40, 40, 40, 255, 8,  8,  8,  255, 8,  8,  8,  255,
                       80, 80, 80, 255, 0,  0,  0,  255, 16, 16, 16, 255, 16, 16, 16, 255}),
        {2, 1});
    EXPECT_EQ(out.rgba, (std::vector<std::uint8_t>{30, 30, 30, 255, 12, 12, 12, 255}));
}

TEST(thumbnail_raster, drops_alpha_only_when_every_pixel_is_opaque) {
    EXPECT_EQ(thumbnail_raster(picture(2, 1, {1, 2, 3, 255, 4, 5, 6, 255})).samples,
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(thumbnail_raster(picture(2, 1, {1, 2, 3, 255, 4, 5, 6, 254})).channels, 4);
}

}  // namespace
}  // namespace velmira
