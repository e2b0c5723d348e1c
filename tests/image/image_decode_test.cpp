// The shared load path on the Targa, png and psd variants DevIL decodes wrongly (and on working
// variants beside them), through devil_wrapper: every picture against another reader's decode of
// the same file (gdk-pixbuf's references, ImageMagick, PIL; see make_decode_fixtures.sh), sample
// for sample.
#include <gtest/gtest.h>

#include <ostream>

#include "support/reference_png.h"
#include "support/temp_folder.h"
#include "tools/devil_wrapper/devil_wrapper.h"

namespace velmira {
namespace {

using testing::read_png_rgba;
using testing::reference_rgba;
using testing::temp_folder;

std::string fixture(const std::string& name) {
    return testing::fixture_dir() + "/image/" + name;
}

// The reference of a fixture: the same name with ".ref.png" for its extension, except the psd
// files, whose reference is the picture ImageMagick wrote them from.
std::string reference_of(const std::string& name) {
    if (name.starts_with("psd/"))
        return fixture("psd/rgba.ref.png");
    return fixture(name.substr(0, name.rfind('.')) + ".ref.png");
}

// Samples that differ between `expected` and the working image's preview copy (RGBA, rows from
// the top); the whole count when the sizes differ.
std::size_t differing_samples(const reference_rgba& expected) {
    EXPECT_TRUE(image_wrapper.capture_preview());
    const auto copy = image_wrapper.preview_copy();
    if (!copy || copy->width != expected.width || copy->height != expected.height ||
        copy->rgba.size() != expected.rgba.size()) {
        ADD_FAILURE() << "size differs";
        return expected.rgba.size();
    }
    std::size_t differing = 0;
    for (std::size_t i = 0; i < expected.rgba.size(); ++i)
        differing += copy->rgba[i] != expected.rgba[i] ? 1 : 0;
    return differing;
}

struct decode_case {
    const char* file;
    // Bytes per pixel of the image as DevIL holds it; 0: not checked.
    std::uint32_t bytes_per_pixel;
};

void PrintTo(const decode_case& c, std::ostream* os) {
    *os << c.file;
}

class decode_fixture_test : public ::testing::TestWithParam<decode_case> {};

TEST_P(decode_fixture_test, matches_the_other_readers) {
    const auto expected = read_png_rgba(reference_of(GetParam().file));
    ASSERT_TRUE(expected);
    ASSERT_TRUE(image_wrapper.load(fixture(GetParam().file)));
    EXPECT_EQ(differing_samples(*expected), 0u);
    if (GetParam().bytes_per_pixel != 0) {
        EXPECT_EQ(image_wrapper.loaded_info().bytes_per_pixel, GetParam().bytes_per_pixel);
    }
}

INSTANTIATE_TEST_SUITE_P(targa_grey_with_alpha, decode_fixture_test,
                         ::testing::Values(decode_case{"tga/gray-16bpp-bottom-left.tga", 2},
                                           decode_case{"tga/gray-16bpp-top-right.tga", 2},
                                           decode_case{"tga/gray-rle-16bpp-top-left.tga", 2},
                                           decode_case{"tga/gray-rle-16bpp-bottom-right.tga", 2}));

INSTANTIATE_TEST_SUITE_P(targa_five_bit_channels, decode_fixture_test,
                         ::testing::Values(decode_case{"tga/16bpp-bottom-left.tga", 3},
                                           decode_case{"tga/16bpp-top-right.tga", 3},
                                           decode_case{"tga/16bpp-bottom-right.tga", 3},
                                           decode_case{"tga/argb1555-bottom-left.tga", 4},
                                           decode_case{"tga/argb1555-rle-top-right.tga", 4}));

INSTANTIATE_TEST_SUITE_P(targa_right_to_left, decode_fixture_test,
                         ::testing::Values(decode_case{"tga/24bpp-bottom-right.tga", 3},
                                           decode_case{"tga/24bpp-top-right.tga", 3},
                                           decode_case{"tga/rle-24bpp-top-right.tga", 3},
                                           decode_case{"tga/32bpp-top-right.tga", 4},
                                           decode_case{"tga/rle-32bpp-bottom-right.tga", 4},
                                           decode_case{"tga/cmap-8bpp-top-right.tga", 0},
                                           decode_case{"tga/cmap-rle-8bpp-bottom-right.tga", 0},
                                           decode_case{"tga/gray-8bpp-top-right.tga", 3},
                                           decode_case{"tga/grey8-top-right.tga", 1},
                                           decode_case{"tga/gray-rle-8bpp-bottom-right.tga", 3}));

// Variants DevIL already reads right, kept exact beside the ones our reader takes.
INSTANTIATE_TEST_SUITE_P(targa_left_to_right, decode_fixture_test,
                         ::testing::Values(decode_case{"tga/24bpp-bottom-left.tga", 3},
                                           decode_case{"tga/32bpp-top-left.tga", 4},
                                           decode_case{"tga/rle-32bpp-bottom-left.tga", 4},
                                           decode_case{"tga/cmap-8bpp-top-left.tga", 0},
                                           decode_case{"tga/cmap-rle-8bpp-bottom-left.tga", 0},
                                           decode_case{"tga/gray-8bpp-bottom-left.tga", 3},
                                           decode_case{"tga/grey8-bottom-left.tga", 1},
                                           decode_case{"tga/gray-rle-8bpp-top-left.tga", 3}));

INSTANTIATE_TEST_SUITE_P(png_palette_with_transparency, decode_fixture_test,
                         ::testing::Values(decode_case{"png/palette8_trns.png", 4},
                                           decode_case{"png/palette4_trns_interlaced.png", 4}));

INSTANTIATE_TEST_SUITE_P(psd_with_alpha, decode_fixture_test,
                         ::testing::Values(decode_case{"psd/rgba8_raw.psd", 4},
                                           decode_case{"psd/rgba16_raw.psd", 4},
                                           decode_case{"psd/rgba16_rle.psd", 4}));

// A picture our own reader decoded is saved the right way up and round: its png, read by libpng,
// is the reference.
class own_decode_save_test : public ::testing::TestWithParam<const char*> {};

TEST_P(own_decode_save_test, png_output_matches_the_reference) {
    temp_folder folder;
    const auto expected = read_png_rgba(reference_of(GetParam()));
    ASSERT_TRUE(expected);
    ASSERT_TRUE(image_wrapper.load(fixture(GetParam())));
    const std::string target = folder.file("out.png");
    ASSERT_TRUE(image_wrapper.save(target, std::string_view("png")));
    const auto saved = read_png_rgba(target);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->width, expected->width);
    EXPECT_EQ(saved->height, expected->height);
    EXPECT_TRUE(saved->rgba == expected->rgba);
}

INSTANTIATE_TEST_SUITE_P(variants, own_decode_save_test,
                         ::testing::Values("tga/gray-16bpp-top-right.tga",
                                           "tga/argb1555-rle-top-right.tga",
                                           "tga/rle-32bpp-bottom-right.tga",
                                           "png/palette8_trns.png", "psd/rgba16_rle.psd"));

}  // namespace
}  // namespace velmira
