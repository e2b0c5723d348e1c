// The byte-level mends: they accept the files they are for and refuse damaged ones safely.
#include "tools/image_codecs/image_mends.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "support/temp_folder.h"
#include "test_images.h"

namespace velmira {
namespace {

void set_le32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

TEST(mend_bmp_header, leaves_classic_headers_alone) {
    const auto image = testing::pattern(4, 4);
    EXPECT_FALSE(mend_bmp_header(testing::bmp_palette_file(image)));
    EXPECT_FALSE(mend_bmp_header(testing::tga_file(image)));
    EXPECT_FALSE(mend_bmp_header(""));
}

TEST(mend_bmp_header, every_truncation_is_refused) {
    const std::string whole = testing::bmp_v5_file(testing::pattern(5, 3), 32, false);
    ASSERT_TRUE(mend_bmp_header(whole));
    for (std::size_t size = 0; size < whole.size(); ++size) {
        EXPECT_FALSE(mend_bmp_header(whole.substr(0, size))) << size;
    }
}

struct field_case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
};

void PrintTo(const field_case& c, std::ostream* os) {
    *os << c.what;
}

class bmp_field_test : public ::testing::TestWithParam<field_case> {};

TEST_P(bmp_field_test, damaged_field_is_refused) {
    std::string bytes = testing::bmp_v5_file(testing::pattern(5, 3), 32, false);
    set_le32(bytes, GetParam().offset, GetParam().value);
    EXPECT_FALSE(mend_bmp_header(bytes)) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(fields, bmp_field_test,
                         ::testing::Values(field_case{"pixel offset past the end", 10, 0x7FFFFFF0},
                                           field_case{"pixel offset inside the header", 10, 20},
                                           field_case{"info size 64", 14, 64},
                                           field_case{"zero width", 18, 0},
                                           field_case{"negative width", 18, 0xFFFFFFFF},
                                           field_case{"huge width", 18, 0x00100000},
                                           field_case{"zero height", 22, 0},
                                           field_case{"most negative height", 22, 0x80000000},
                                           field_case{"rows beyond the data", 22, 4000},
                                           field_case{"planes and bits", 26, 0x00070001},
                                           field_case{"jpeg compression", 30, 4},
                                           field_case{"red mask with a gap", 54, 0x00FF00FF}));

TEST(mend_bmp_header, palette_larger_than_the_depth_is_refused) {
    std::string bytes = testing::bmp_v5_file(testing::pattern(4, 2), 24, false);
    bytes[28] = 8;             // 8 bits per pixel
    set_le32(bytes, 46, 300);  // palette entries
    EXPECT_FALSE(mend_bmp_header(bytes));
}

TEST(mend_bmp_header, sixteen_bit_masks_widen_to_eight_bits) {
    // One 5-6-5 pixel of pure white and one of pure red behind a V5 header.
    std::string bytes = testing::bmp_v5_file(testing::pattern(2, 1), 32, false);
    bytes[28] = 16;
    set_le32(bytes, 54, 0xF800);
    set_le32(bytes, 58, 0x07E0);
    set_le32(bytes, 62, 0x001F);
    set_le32(bytes, 66, 0);
    bytes.resize(14 + 124);
    bytes += std::string("\xFF\xFF\x00\xF8", 4);
    set_le32(bytes, 2, static_cast<std::uint32_t>(bytes.size()));
    const auto mended = mend_bmp_header(bytes);
    ASSERT_TRUE(mended);
    EXPECT_EQ(mended->kind, mended_kind::tga);
    ASSERT_EQ(mended->bytes.size(), 18u + 6u);
    const std::vector<std::uint8_t> pixels(mended->bytes.begin() + 18, mended->bytes.end());
    EXPECT_EQ(pixels, (std::vector<std::uint8_t>{255, 255, 255, 0, 0, 255}));
}

TEST(prepare_psd, unpacks_the_fixture) {
    const std::string psd =
        testing::read_file(testing::fixture_dir() + "/image/rgb16_rle_16x8.psd");
    const auto mended = prepare_psd(psd);
    ASSERT_TRUE(mended);
    EXPECT_EQ(mended->kind, mended_kind::psd);
    // 16 x 8 pixels, three channels of two bytes, behind the kept sections.
    EXPECT_GE(mended->bytes.size(), 16u * 8u * 3u * 2u + 26u + 14u);
}

TEST(prepare_psd, every_truncation_is_refused) {
    const std::string psd =
        testing::read_file(testing::fixture_dir() + "/image/rgb16_rle_16x8.psd");
    ASSERT_TRUE(prepare_psd(psd));
    for (std::size_t size = 0; size < psd.size(); ++size) {
        EXPECT_FALSE(prepare_psd(psd.substr(0, size))) << size;
    }
}

TEST(prepare_psd, runs_longer_than_a_row_are_refused) {
    std::string psd = testing::read_file(testing::fixture_dir() + "/image/rgb16_rle_16x8.psd");
    ASSERT_FALSE(psd.empty());
    // Turn every data byte after the header sections into a long repeat.
    const std::size_t counts = psd.size() - 1;
    psd[counts] = static_cast<char>(0x81);
    std::string broken = psd;
    for (std::size_t i = psd.size() - 200; i < psd.size(); ++i)
        broken[i] = static_cast<char>(0x81);
    EXPECT_FALSE(prepare_psd(broken));
}

TEST(prepare_psd, truncated_corpus_files_are_refused) {
    for (const char* name : {"b01_panel015_cc.psd", "b02_panel012_nm.psd"}) {
        const std::string psd = testing::read_file(testing::corpus_dir() + "/" + name);
        ASSERT_TRUE(prepare_psd(psd)) << name;
        for (std::size_t step = 1; step < 64; ++step) {
            EXPECT_FALSE(prepare_psd(psd.substr(0, psd.size() * step / 64))) << name << step;
        }
    }
    EXPECT_FALSE(prepare_psd(testing::tga_file(testing::pattern(2, 2))));
}

}  // namespace
}  // namespace velmira
