// The producers' source loading on the files the image library decodes wrongly: the picture
// other programs show (corner colours as PIL and nvdecompress give them).
#include "producers/source_image.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ostream>
#include <string>

#include "support/temp_folder.h"

namespace velmira {
namespace {

using rgba = std::array<int, 4>;

struct source_case {
    const char* file;
    int width;
    int height;
    rgba top_left;      // pixel (1, 1)
    rgba bottom_right;  // pixel (width - 2, height - 2)
    int tolerance;
};

void PrintTo(const source_case& c, std::ostream* os) {
    *os << c.file;
}

class source_image_of : public ::testing::TestWithParam<source_case> {};

TEST_P(source_image_of, fixture_is_the_picture_other_programs_show) {
    const source_case& c = GetParam();
    std::string reason;
    const auto image = load_source_image(testing::fixture_dir() + "/decode/" + c.file, reason);
    ASSERT_TRUE(image.has_value()) << reason;
    ASSERT_EQ(image->width, c.width);
    ASSERT_EQ(image->height, c.height);
    const auto at = [&](int x, int y) {
        const std::size_t i = (static_cast<std::size_t>(y) * c.width + x) * 4;
        return rgba{image->pixels[i], image->pixels[i + 1], image->pixels[i + 2],
                    image->pixels[i + 3]};
    };
    const rgba tl = at(1, 1);
    const rgba br = at(c.width - 2, c.height - 2);
    for (int ch = 0; ch < 4; ++ch) {
        EXPECT_LE(std::abs(tl[ch] - c.top_left[ch]), c.tolerance) << "top left channel " << ch;
        EXPECT_LE(std::abs(br[ch] - c.bottom_right[ch]), c.tolerance)
            << "bottom right channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    files, source_image_of,
    ::testing::Values(
        // Red top left, black bottom right once shown as stored or turned.
        source_case{
            "jpeg_ycck_imagemagick_24x16.jpg", 24, 16, {220, 39, 40, 255}, {20, 20, 20, 255}, 3},
        source_case{"jpeg_cmyk_adobe_24x16.jpg", 24, 16, {220, 39, 40, 255}, {20, 20, 20, 255}, 3},
        source_case{"jpeg_exif_orientation_6_24x16.jpg",
                    16,
                    24,
                    {241, 220, 49, 255},
                    {30, 60, 210, 255},
                    3},
        // A flat (200,100,30) area top left, transparent black bottom right.
        source_case{"dds_dxt1_transparent_24x20.dds", 24, 20, {200, 100, 30, 255}, {0, 0, 0, 0}, 0},
        source_case{
            "dds_ati2_nvcompress_24x20.dds", 24, 20, {200, 100, 0, 255}, {41, 10, 0, 255}, 0}),
    [](const auto& info) {
        const std::string name = info.param.file;
        return name.substr(0, name.find('.'));
    });

// Each pixel layout the image library leaves a file in (palette, grey, RGB and RGBA in either
// channel order) comes out as the same RGBA: fixtures made by PIL from (x * 30, y * 40,
// (x + y) * 15), alpha 100 + 10 x + 5 y where the file has alpha; the grey one from x * 30.
class source_layout_of : public ::testing::TestWithParam<const char*> {};

TEST_P(source_layout_of, every_pixel_is_the_one_written) {
    const std::string file = GetParam();
    std::string reason;
    const auto image = load_source_image(testing::fixture_dir() + "/decode/" + file, reason);
    ASSERT_TRUE(image.has_value()) << reason;
    ASSERT_EQ(image->width, 8);
    ASSERT_EQ(image->height, 6);
    const bool alpha = file.find("rgba") != std::string::npos;
    const bool grey = file.find("grey") != std::string::npos;
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * 8 + x) * 4;
            const rgba got{image->pixels[i], image->pixels[i + 1], image->pixels[i + 2],
                           image->pixels[i + 3]};
            const rgba want =
                grey ? rgba{x * 30, x * 30, x * 30, 255}
                     : rgba{x * 30, y * 40, (x + y) * 15, alpha ? 100 + 10 * x + 5 * y : 255};
            ASSERT_EQ(got, want) << "pixel " << x << ", " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(layouts, source_layout_of,
                         ::testing::Values("layout_palette_8x6.png", "layout_grey_8x6.png",
                                           "layout_rgb_8x6.png", "layout_rgba_8x6.png",
                                           "layout_rgb_8x6.tga", "layout_rgba_8x6.tga"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 c = c == '.' ? '_' : c;
                             return name;
                         });

// The producers name a dds format they cannot read in the reason they report.
TEST(source_image, dds_format_not_decoded_is_named) {
    testing::temp_folder folder;
    std::string bc7 = testing::read_file(testing::fixture_dir() + "/dds/dx10_bc7_unorm.dds");
    ASSERT_GT(bc7.size(), 148u);
    bc7[128] = 67;  // R9G9B9E5_SHAREDEXP
    std::string reason;
    EXPECT_FALSE(load_source_image(folder.write("hdr.dds", bc7), reason).has_value());
    EXPECT_EQ(reason,
              "not an image that can be read safely (dds DXGI format R9G9B9E5_SHAREDEXP (67) not "
              "supported)");
}

}  // namespace
}  // namespace velmira
