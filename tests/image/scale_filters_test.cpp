// devil_wrapper::scale_to with each of the nine filter names, on small fixtures: the filters give
// different pictures, nearest is point sampling, box averages blocks, triangle, box, Mitchell and
// Lanczos agree with ImageMagick's resize, transparent pixels lend no colour, and the image keeps
// its layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "test_images.h"
#include "tools/devil_wrapper/devil_wrapper.h"

namespace velmira {
namespace {

using testing::rgba_pixels;
using testing::temp_folder;

const char* const kFilterNames[] = {"nearest", "linear",  "bilinear", "box",     "triangle",
                                    "bell",    "bspline", "lanczos",  "mitchell"};

// Smooth gradients, a hard-edged block and a one-pixel checker corner: every filter treats at
// least one of them differently.
rgba_pixels fixture(std::uint32_t width, std::uint32_t height) {
    rgba_pixels image{width, height, {}};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t r = static_cast<std::uint8_t>(x * 255 / (width - 1));
            std::uint8_t g = static_cast<std::uint8_t>(y * 255 / (height - 1));
            std::uint8_t b = static_cast<std::uint8_t>((x * 7 + y * 3) % 256);
            if (x >= width / 3 && x < width / 2 && y >= height / 4 && y < height / 2)
                r = g = b = 250;
            if (x < width / 4 && y >= height * 3 / 4)
                r = g = b = ((x + y) % 2 == 0) ? 20 : 230;
            image.rgba.insert(image.rgba.end(), {r, g, b, 255});
        }
    }
    return image;
}

rgba_pixels scaled(const std::string& file, std::uint32_t w, std::uint32_t h,
                   const std::string& filter) {
    EXPECT_TRUE(image_wrapper.load(file)) << file;
    EXPECT_TRUE(image_wrapper.scale_to(w, h, std::string_view(filter))) << filter;
    EXPECT_TRUE(image_wrapper.capture_preview());
    const auto copy = image_wrapper.preview_copy();
    return rgba_pixels{copy->width, copy->height, copy->rgba};
}

double rgb_psnr(const rgba_pixels& a, const rgba_pixels& b) {
    double squared = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); ++i) {
        if (i % 4 == 3)
            continue;
        const double d = double(a.rgba[i]) - double(b.rgba[i]);
        squared += d * d;
        ++count;
    }
    if (squared == 0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (squared / double(count)));
}

// The picture as a binary PPM, which ImageMagick reads without any colour or orientation rule.
std::string ppm_file(const rgba_pixels& image) {
    std::string bytes =
        "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    for (std::size_t i = 0; i < image.rgba.size(); i += 4)
        bytes.append(reinterpret_cast<const char*>(&image.rgba[i]), 3);
    return bytes;
}

// ImageMagick's resize of `ppm` with its filter `filter`, as RGBA rows from the top.
rgba_pixels magick_resize(const temp_folder& folder, const std::string& ppm,
                          const std::string& filter, std::uint32_t w, std::uint32_t h) {
    const std::string out = folder.file("magick_" + filter + ".rgba");
    const std::string command = "convert '" + ppm + "' -filter " + filter + " -resize " +
                                std::to_string(w) + "x" + std::to_string(h) +
                                "! -alpha opaque -depth 8 'rgba:" + out + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const std::string bytes = testing::read_file(out);
    rgba_pixels image{w, h, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    EXPECT_EQ(image.rgba.size(), std::size_t{w} * h * 4) << command;
    return image;
}

struct size_case {
    std::uint32_t w, h;
};

void PrintTo(const size_case& c, std::ostream* os) {
    *os << c.w << 'x' << c.h;
}

// 48 x 32 reduced, reduced unevenly, and enlarged.
class scale_filters_test : public ::testing::TestWithParam<size_case> {
  protected:
    temp_folder folder;
    rgba_pixels source = fixture(48, 32);
    std::string tga = folder.write("s.tga", testing::tga_file(source));
};

TEST_P(scale_filters_test, each_filter_gives_its_own_picture) {
    const auto& c = GetParam();
    std::map<std::string, std::vector<std::uint8_t>> by_filter;
    for (const char* name : kFilterNames)
        by_filter[name] = scaled(tga, c.w, c.h, name).rgba;
    // Linear and bilinear both interpolate: the triangle filter. Enlarging, a box no wider than a
    // pixel takes the pixel under each centre, as nearest does.
    EXPECT_EQ(by_filter["linear"], by_filter["triangle"]);
    EXPECT_EQ(by_filter["bilinear"], by_filter["triangle"]);
    for (const char* a : kFilterNames) {
        for (const char* b : kFilterNames) {
            const std::string one = a;
            const std::string other = b;
            const bool interpolating =
                (one == "linear" || one == "bilinear" || one == "triangle") &&
                (other == "linear" || other == "bilinear" || other == "triangle");
            const bool enlarged_box = c.w > source.width && one == "box" && other == "nearest";
            if (one < other && !interpolating && !enlarged_box) {
                EXPECT_NE(by_filter[one], by_filter[other]) << one << " and " << other;
            }
        }
    }
}

TEST_P(scale_filters_test, nearest_is_point_sampling) {
    const auto& c = GetParam();
    const auto result = scaled(tga, c.w, c.h, "nearest");
    ASSERT_EQ(result.rgba.size(), std::size_t{c.w} * c.h * 4);
    for (std::uint32_t y = 0; y < c.h; ++y) {
        for (std::uint32_t x = 0; x < c.w; ++x) {
            // The source pixel whose area holds the target pixel's centre.
            const auto sx = static_cast<std::uint32_t>((x + 0.5) * source.width / c.w);
            const auto sy = static_cast<std::uint32_t>((y + 0.5) * source.height / c.h);
            for (std::uint32_t k = 0; k < 4; ++k)
                ASSERT_EQ(result.rgba[(std::size_t{y} * c.w + x) * 4 + k],
                          source.rgba[(std::size_t{sy} * source.width + sx) * 4 + k])
                    << x << "," << y;
        }
    }
}

TEST_P(scale_filters_test, agrees_with_imagemagick) {
    const auto& c = GetParam();
    const std::string ppm = folder.write("s.ppm", ppm_file(source));
    const std::pair<const char*, const char*> filters[] = {
        {"triangle", "Triangle"}, {"box", "Box"}, {"mitchell", "Mitchell"}, {"lanczos", "Lanczos"}};
    for (const auto& [ours, theirs] : filters) {
        const auto expected = magick_resize(folder, ppm, theirs, c.w, c.h);
        const auto result = scaled(tga, c.w, c.h, ours);
        ASSERT_EQ(result.rgba.size(), expected.rgba.size());
        EXPECT_GE(rgb_psnr(result, expected), 44.0) << ours;
    }
}

INSTANTIATE_TEST_SUITE_P(sizes, scale_filters_test,
                         ::testing::Values(size_case{16, 8}, size_case{20, 13}, size_case{70, 45}));

TEST(scale_filters, box_reduction_averages_blocks) {
    temp_folder folder;
    const auto source = fixture(48, 32);
    const std::string tga = folder.write("s.tga", testing::tga_file(source));
    for (const std::uint32_t factor : {2U, 4U}) {
        const std::uint32_t w = 48 / factor;
        const std::uint32_t h = 32 / factor;
        const auto result = scaled(tga, w, h, "box");
        ASSERT_EQ(result.rgba.size(), std::size_t{w} * h * 4);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                for (std::uint32_t k = 0; k < 3; ++k) {
                    double sum = 0;
                    for (std::uint32_t dy = 0; dy < factor; ++dy)
                        for (std::uint32_t dx = 0; dx < factor; ++dx)
                            sum += source.rgba[((std::size_t{y} * factor + dy) * source.width +
                                                x * factor + dx) *
                                                   4 +
                                               k];
                    const double mean = sum / (factor * factor);
                    EXPECT_NEAR(result.rgba[(std::size_t{y} * w + x) * 4 + k], mean, 1.0)
                        << "factor " << factor << " at " << x << "," << y;
                }
            }
        }
    }
}

// Opaque red on the left, fully transparent green on the right: no pixel that keeps any alpha
// turns green or dark, whatever the filter and whether it reduces or enlarges.
TEST(scale_filters, transparent_pixels_lend_no_colour) {
    temp_folder folder;
    rgba_pixels source{24, 12, {}};
    for (std::uint32_t y = 0; y < source.height; ++y)
        for (std::uint32_t x = 0; x < source.width; ++x)
            source.rgba.insert(source.rgba.end(),
                               x < 11 ? std::initializer_list<std::uint8_t>{255, 0, 0, 255}
                                      : std::initializer_list<std::uint8_t>{0, 255, 0, 0});
    const std::string tga = folder.write("edge.tga", testing::tga_file(source));
    for (const char* name : kFilterNames) {
        for (const auto& [w, h] : {std::pair{10U, 5U}, std::pair{37U, 17U}}) {
            const auto result = scaled(tga, w, h, name);
            ASSERT_EQ(result.rgba.size(), std::size_t{w} * h * 4);
            bool some_partial = false;
            for (std::size_t i = 0; i < result.rgba.size(); i += 4) {
                if (result.rgba[i + 3] == 0)
                    continue;
                some_partial = some_partial || result.rgba[i + 3] < 255;
                EXPECT_GE(result.rgba[i], 254)
                    << name << " " << w << "x" << h << " pixel " << i / 4;
                EXPECT_LE(result.rgba[i + 1], 1)
                    << name << " " << w << "x" << h << " pixel " << i / 4;
                EXPECT_LE(result.rgba[i + 2], 1)
                    << name << " " << w << "x" << h << " pixel " << i / 4;
            }
            // The edge itself is softened by every filter but the point sampler.
            if (std::string(name) != "nearest" && std::string(name) != "box") {
                EXPECT_TRUE(some_partial) << name << " " << w << "x" << h;
            }
        }
    }
}

// The working image keeps its samples per pixel; a palette image becomes RGB.
struct layout_case {
    const char* name;
    int bits;  // of the bmp; 8 is a palette bmp
    std::uint32_t bytes_per_pixel;
};

void PrintTo(const layout_case& c, std::ostream* os) {
    *os << c.name;
}

class scale_layout_test : public ::testing::TestWithParam<layout_case> {};

TEST_P(scale_layout_test, keeps_the_layout) {
    const auto& c = GetParam();
    temp_folder folder;
    auto source = fixture(40, 20);
    if (c.bits == 8) {
        // At most 256 colours for the palette.
        for (std::size_t i = 0; i < source.rgba.size(); ++i)
            source.rgba[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(source.rgba[i] & 0xC0);
    }
    const std::string bmp =
        folder.write("s.bmp", c.bits == 8 ? testing::bmp_palette_file(source)
                                          : testing::bmp_v5_file(source, c.bits, false));
    for (const char* filter : kFilterNames) {
        ASSERT_TRUE(image_wrapper.load(bmp));
        ASSERT_TRUE(image_wrapper.scale_to(0, 10, std::string_view(filter)));
        EXPECT_EQ(image_wrapper.current_info().width, 20U);
        EXPECT_EQ(image_wrapper.current_info().height, 10U);
        EXPECT_EQ(image_wrapper.current_info().bytes_per_pixel, c.bytes_per_pixel) << filter;
        EXPECT_EQ(image_wrapper.current_info().mipmap_count, 0U) << filter;
        // The scaled image saves, and reads back at its new size the right way up: its top left
        // pixel stays dark, its bottom right bright in red (which grows to the right) and green
        // (which grows downwards).
        const std::string out = folder.file(std::string(filter) + ".tga");
        ASSERT_TRUE(image_wrapper.save(out, std::string_view("tga"))) << filter;
        ASSERT_TRUE(image_wrapper.load(out));
        EXPECT_EQ(image_wrapper.width(), 20U);
        ASSERT_TRUE(image_wrapper.capture_preview());
        const auto copy = image_wrapper.preview_copy();
        const std::size_t bottom_right = (std::size_t{9} * 20 + 19) * 4;
        for (const std::size_t channel : {0U, 1U}) {
            EXPECT_LT(copy->rgba.at(channel), 40) << filter;
            EXPECT_GT(copy->rgba.at(bottom_right + channel), 150) << filter;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(kinds, scale_layout_test,
                         ::testing::Values(layout_case{"palette", 8, 3}, layout_case{"rgb", 24, 3},
                                           layout_case{"rgba", 32, 4}));

}  // namespace
}  // namespace velmira
