// dds files DevIL cannot read (the DX10 extension, BC4/BC5 codes) or widens wrongly (5- and 6-bit
// channels), through devil_wrapper: the picture against nvdecompress, PIL or the source it was
// written from (tests/fixtures/dds), and the information the preview shows, the mipmap count
// above all, as the file declares it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

#include "support/reference_png.h"
#include "support/temp_folder.h"
#include "tools/devil_wrapper/devil_wrapper.h"

namespace velmira {
namespace {

struct dds_load_case {
    const char* file;
    const char* reference;  // .ref.png in tests/fixtures/dds
    std::uint32_t mipmap_count;
    std::uint32_t bytes_per_pixel;
    bool colour_only;  // the reference's red and green only (one- and two-channel formats)
    int tolerance;
};

void PrintTo(const dds_load_case& c, std::ostream* os) {
    *os << c.file;
}

class dds_load_test : public ::testing::TestWithParam<dds_load_case> {};

TEST_P(dds_load_test, picture_and_information_are_the_files) {
    const dds_load_case& c = GetParam();
    const std::string dir = testing::fixture_dir() + "/dds/";
    const auto expected = testing::read_png_rgba(dir + c.reference + ".ref.png");
    ASSERT_TRUE(expected);
    ASSERT_TRUE(image_wrapper.load(dir + c.file));
    const image_info info = image_wrapper.loaded_info();
    EXPECT_EQ(info.width, expected->width);
    EXPECT_EQ(info.height, expected->height);
    EXPECT_EQ(info.mipmap_count, c.mipmap_count);
    EXPECT_EQ(info.bytes_per_pixel, c.bytes_per_pixel);
    ASSERT_TRUE(image_wrapper.capture_preview());
    const auto copy = image_wrapper.preview_copy();
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->rgba.size(), expected->rgba.size());
    const int channels = c.colour_only ? 1 : 4;
    for (std::size_t i = 0; i < expected->rgba.size(); i += 4) {
        for (int ch = 0; ch < channels; ++ch)
            ASSERT_LE(std::abs(copy->rgba[i + ch] - expected->rgba[i + ch]), c.tolerance)
                << "pixel " << i / 4 << " channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    files, dds_load_test,
    ::testing::Values(dds_load_case{"dx10_bc3_unorm.dds", "bc3", 4, 4, false, 0},
                      dds_load_case{"dx10_bc1_unorm_srgb.dds", "bc1", 4, 4, false, 0},
                      dds_load_case{"dx10_bc7_unorm.dds", "bc7", 0, 4, false, 0},
                      dds_load_case{"dx10_bc6h_uf16.dds", "bc6h_uf16", 0, 3, false, 1},
                      dds_load_case{"dx10_bc4_unorm.dds", "bc4", 4, 1, true, 0},
                      dds_load_case{"bc4u_code.dds", "bc4", 4, 1, true, 0},
                      dds_load_case{"dx10_cube_bc3_unorm.dds", "bc3_square", 4, 4, false, 0},
                      dds_load_case{"cube_dxt5.dds", "bc3_square", 4, 4, false, 0},
                      dds_load_case{"r5g6b5.dds", "r5g6b5", 0, 3, false, 1},
                      dds_load_case{"a4r4g4b4.dds", "a4r4g4b4", 0, 4, false, 1},
                      dds_load_case{"dx10_r16g16b16a16_float.dds", "src", 0, 4, false, 1},
                      dds_load_case{"dx10_r8_unorm.dds", "src", 0, 1, true, 0}),
    [](const auto& info) {
        std::string name = info.param.file;
        return name.substr(0, name.size() - 4);
    });

}  // namespace
}  // namespace velmira
