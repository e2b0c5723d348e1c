// Our own readers (Targa variants, palette png with transparency, the common png variants, 16-bit
// psd with alpha) on damaged bytes: every truncation and a colour index outside the map give no
// image, and nothing is read outside the buffer (the sanitizer build watches).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "support/reference_png.h"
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

// A colour-mapped Targa of 8-bit indices into 256 entries of 24 bits, index (x * 7 + y * 13) % 256
// at column x of row y, stored as `descriptor` says (bottom up and left to right when 0).
std::string palette_tga(std::uint32_t width, std::uint32_t height, std::uint8_t descriptor) {
    std::string file(18, '\0');
    file[1] = 1;  // colour map
    file[2] = 1;  // colour-mapped, plain
    file[5] = 0;  // 256 entries (0x100)
    file[6] = 1;
    file[7] = 24;
    file[12] = static_cast<char>(width & 0xFF);
    file[13] = static_cast<char>(width >> 8);
    file[14] = static_cast<char>(height & 0xFF);
    file[15] = static_cast<char>(height >> 8);
    file[16] = 8;
    file[17] = static_cast<char>(descriptor);
    for (int i = 0; i < 256; ++i)
        file += {static_cast<char>(i), static_cast<char>(255 - i), static_cast<char>(i * 3)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x)
            file += static_cast<char>((x * 7 + y * 13) % 256);
    }
    return file;
}

// The producers take Targa files straight to RGBA in one pass (in bands on several cores for a
// large picture). Every Targa fixture against another reader's decode of it (its .ref.png), and
// large colour-mapped files of each origin against their own recipe; an index outside the map in
// the last band gives no image.
TEST(tga_reader, rgba_in_one_pass_matches_the_other_readers) {
    int compared = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(testing::fixture_dir() + "/image/tga")) {
        if (entry.path().extension() != ".tga")
            continue;
        const std::string bytes = testing::read_file(entry.path());
        const auto expected = testing::read_png_rgba(
            (entry.path().parent_path() / (entry.path().stem().string() + ".ref.png")).string());
        const auto decoded = read_tga_own_rgba8(as_bytes(bytes));
        ASSERT_TRUE(expected && decoded) << entry.path();
        EXPECT_EQ(decoded->channels, 4) << entry.path();
        EXPECT_EQ(decoded->width, expected->width) << entry.path();
        EXPECT_TRUE(decoded->pixels == expected->rgba) << entry.path();
        ++compared;
    }
    EXPECT_EQ(compared, 27);

    constexpr std::uint32_t kWidth = 1000;
    constexpr std::uint32_t kHeight = 301;
    for (const std::uint8_t descriptor : {0x00, 0x10, 0x20, 0x30}) {
        const auto decoded = read_tga_own_rgba8(as_bytes(palette_tga(kWidth, kHeight, descriptor)));
        ASSERT_TRUE(decoded) << int{descriptor};
        bool same = true;
        for (std::uint32_t y = 0; y < kHeight && same; ++y) {
            for (std::uint32_t x = 0; x < kWidth && same; ++x) {
                // Stored row and column of the picture's pixel (x, y).
                const std::uint32_t row = (descriptor & 0x20) != 0 ? y : kHeight - 1 - y;
                const std::uint32_t column = (descriptor & 0x10) != 0 ? kWidth - 1 - x : x;
                const std::uint32_t i = (column * 7 + row * 13) % 256;
                const std::uint8_t rgba[4] = {static_cast<std::uint8_t>(i * 3),
                                              static_cast<std::uint8_t>(255 - i),
                                              static_cast<std::uint8_t>(i), 255};
                same = std::equal(rgba, rgba + 4, decoded->pixels.begin() + (y * kWidth + x) * 4);
            }
        }
        EXPECT_TRUE(same) << int{descriptor};
    }
    std::string outside = palette_tga(kWidth, kHeight, 0x20);
    outside[3] = 1;                   // the map starts at index 1 ...
    outside[outside.size() - 5] = 0;  // ... and the bottom row names index 0
    EXPECT_FALSE(read_tga_own_rgba8(as_bytes(outside)));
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
