// Our own readers (Targa variants, palette png with transparency, the common png variants, 16-bit
// psd with alpha) on damaged bytes: every truncation and a colour index outside the map give no
// image, and nothing is read outside the buffer (the sanitizer build watches).
#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <string_view>

#include "support/temp_folder.h"
#include "tools/image_codecs/image_decode.h"
#include "tools/image_codecs/image_mends.h"
#include "tools/image_codecs/png_palette_reader.h"
#include "tools/image_codecs/tga_reader.h"

namespace velmira {
namespace {

std::string fixture_bytes(const std::string& name) {
    return testing::read_file(testing::fixture_dir() + "/image/" + name);
}

std::span<const std::uint8_t> as_bytes(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

struct truncation_case {
    const char* file;
    image_format format;
};

void PrintTo(const truncation_case& c, std::ostream* os) {
    *os << c.file;
}

class truncation_test : public ::testing::TestWithParam<truncation_case> {};

// The bytes up to the end of the image data: a Targa file's 26-byte footer (these fixtures have no
// extension area) is no part of the picture.
std::size_t data_bytes(const std::string& file) {
    constexpr std::string_view kFooterSignature("TRUEVISION-XFILE.\0", 18);
    if (file.size() >= 26 && file.ends_with(kFooterSignature))
        return file.size() - 26;
    return file.size();
}

TEST_P(truncation_test, every_truncation_gives_no_image) {
    const std::string whole = fixture_bytes(GetParam().file);
    ASSERT_TRUE(decode_own(GetParam().format, as_bytes(whole)));
    for (std::size_t size = 0; size < data_bytes(whole); ++size) {
        const std::string part = whole.substr(0, size);
        EXPECT_FALSE(decode_own(GetParam().format, as_bytes(part))) << size;
    }
}

INSTANTIATE_TEST_SUITE_P(
    readers, truncation_test,
    ::testing::Values(truncation_case{"tga/gray-rle-16bpp-bottom-right.tga", image_format::tga},
                      truncation_case{"tga/argb1555-rle-top-right.tga", image_format::tga},
                      truncation_case{"tga/cmap-rle-8bpp-bottom-right.tga", image_format::tga},
                      truncation_case{"tga/24bpp-top-right.tga", image_format::tga},
                      truncation_case{"png/palette8_trns.png", image_format::png},
                      truncation_case{"png/common_rgba8.png", image_format::png},
                      truncation_case{"png/common_rgb8_adam7.png", image_format::png},
                      truncation_case{"psd/rgba16_rle.psd", image_format::psd}));

TEST(tga_reader, colour_index_outside_the_map_gives_no_image) {
    // 256 entries of 24 bits from index 0, 8-bit indices from byte 18 + 768; the map made to start
    // at index 1, and one pixel set to 0.
    std::string bytes = fixture_bytes("tga/cmap-8bpp-top-right.tga");
    ASSERT_TRUE(read_tga_own(as_bytes(bytes)));
    ASSERT_EQ(bytes[0], 0);
    bytes[3] = 1;
    bytes[18 + 768 + 100] = 0;
    EXPECT_FALSE(read_tga_own(as_bytes(bytes)));
}

// Only the variants DevIL gets wrong go to our readers; the rest stay with DevIL.
TEST(decode_own, leaves_working_variants_to_the_library) {
    for (const char* name : {"tga/24bpp-bottom-left.tga", "tga/32bpp-top-left.tga",
                             "tga/cmap-rle-8bpp-bottom-left.tga", "tga/grey8-bottom-left.tga"}) {
        EXPECT_FALSE(decode_own(image_format::tga, as_bytes(fixture_bytes(name)))) << name;
    }
    EXPECT_FALSE(decode_own(image_format::psd, as_bytes(fixture_bytes("psd/rgba8_raw.psd"))));
    EXPECT_FALSE(png_palette_has_transparency(
        as_bytes(testing::read_file(testing::fixture_dir() + "/image/rgb_16x8.png"))));
}

}  // namespace
}  // namespace velmira
