// png_reader on files written row by row with every filter type (made by
// tests/fixtures/image/png/make_common_png_fixtures.py): the accepted variants give the pixels PIL
// gives, the others and damaged image data give no image, and no changed byte makes it read
// outside the file (the sanitizer build watches).
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "support/reference_png.h"
#include "support/temp_folder.h"
#include "tools/image_check/image_check.h"
#include "tools/image_codecs/png_reader.h"

namespace velmira {
namespace {

std::string fixture_path(const std::string& name) {
    return testing::fixture_dir() + "/image/png/" + name;
}

std::vector<std::uint8_t> fixture(const std::string& name) {
    const std::string bytes = testing::read_file(fixture_path(name));
    return {bytes.begin(), bytes.end()};
}

// Grey and grey-and-alpha spread to RGBA the way PIL's convert("RGBA") does.
std::vector<std::uint8_t> as_rgba(const decoded_image& image) {
    std::vector<std::uint8_t> rgba;
    const std::size_t n = image.channels;
    for (std::size_t i = 0; i + n <= image.pixels.size(); i += n) {
        const std::uint8_t* p = image.pixels.data() + i;
        if (n <= 2)
            rgba.insert(rgba.end(), {p[0], p[0], p[0], n == 2 ? p[1] : std::uint8_t{255}});
        else
            rgba.insert(rgba.end(), {p[0], p[1], p[2], n == 4 ? p[3] : std::uint8_t{255}});
    }
    return rgba;
}

struct accepted_case {
    const char* file;
    std::uint8_t channels;
};

void PrintTo(const accepted_case& c, std::ostream* os) {
    *os << c.file;
}

class png_reader_accepts : public ::testing::TestWithParam<accepted_case> {};

TEST_P(png_reader_accepts, the_pixels_pil_gives) {
    const std::string name = GetParam().file;
    const auto bytes = fixture(name);
    ASSERT_TRUE(check_image(bytes).accepted());
    const auto image = read_png_own(bytes);
    ASSERT_TRUE(image);
    const auto reference =
        testing::read_png_rgba(fixture_path(name.substr(0, name.size() - 4) + ".ref.png"));
    ASSERT_TRUE(reference);
    EXPECT_EQ(image->width, reference->width);
    EXPECT_EQ(image->height, reference->height);
    EXPECT_EQ(image->channels, GetParam().channels);
    EXPECT_EQ(image->bits, 8);
    ASSERT_EQ(image->pixels.size(), image->expected_bytes());
    EXPECT_EQ(as_rgba(*image), reference->rgba);
}

INSTANTIATE_TEST_SUITE_P(variants, png_reader_accepts,
                         ::testing::Values(accepted_case{"common_grey8.png", 1},
                                           accepted_case{"common_grey_alpha8.png", 2},
                                           accepted_case{"common_rgb8.png", 3},
                                           accepted_case{"common_rgba8.png", 4},
                                           accepted_case{"common_grey8_adam7.png", 1},
                                           accepted_case{"common_grey_alpha8_adam7.png", 2},
                                           accepted_case{"common_rgb8_adam7.png", 3},
                                           accepted_case{"common_rgba8_adam7.png", 4},
                                           // Three image data chunks after chunks libpng skips.
                                           accepted_case{"common_rgba8_split.png", 4}));

class png_reader_declines : public ::testing::TestWithParam<const char*> {};

// Each file passes the content check, so it is the reader that turns it away (to DevIL).
TEST_P(png_reader_declines, with_no_image) {
    const auto bytes = fixture(GetParam());
    ASSERT_TRUE(check_image(bytes).accepted());
    EXPECT_FALSE(read_png_own(bytes));
}

INSTANTIATE_TEST_SUITE_P(
    variants, png_reader_declines,
    ::testing::Values("declined_truncated_stream.png", "declined_stream_without_checksum.png",
                      "declined_corrupted_stream.png", "declined_short_stream.png",
                      "declined_long_stream.png", "declined_unknown_filter.png",
                      "declined_split_by_chunk.png", "declined_unknown_critical_chunk.png",
                      "declined_window_too_small.png", "declined_rgb8_trns.png",
                      "declined_grey8_trns.png", "declined_rgb16.png", "declined_palette8.png",
                      "declined_grey4.png", "palette8_trns.png"));

// Every byte of the file changed in turn, without the content check in front: either no image or
// a whole one of the size the header gives.
TEST(png_reader, any_changed_byte_gives_no_image_or_a_whole_one) {
    for (const char* name : {"common_rgba8_split.png", "common_grey_alpha8_adam7.png"}) {
        const auto whole = fixture(name);
        for (std::size_t at = 0; at < whole.size(); ++at) {
            for (const std::uint8_t flip : {0x01, 0x80, 0xFF}) {
                auto bytes = whole;
                bytes[at] ^= flip;
                const auto image = read_png_own(bytes);
                if (image) {
                    EXPECT_EQ(image->pixels.size(), image->expected_bytes()) << name << " " << at;
                }
            }
        }
    }
}

}  // namespace
}  // namespace velmira
