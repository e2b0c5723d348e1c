// DXT compression by every engine: quality, the DXT1 punch-through mask, the block repair.
#include "producers/dxt_codec.h"

#include <gtest/gtest.h>

#include "producer_test_images.h"

namespace velmira {
namespace {

using testing::alpha_psnr;
using testing::make_test_image;
using testing::rgb_psnr;

// One parameter of the engine suite. Its three fields go straight into compress_level's options in
// the same order: block format, engine, dither.
struct engine_case {
    dxt_engine engine;
    dxt_format format;
    bool dither;
};

// Lets gtest print a failing case as the engine's number, the format's name and " dither" when it
// is set.
void PrintTo(const engine_case& c, std::ostream* out) {
    *out << int(c.engine) << ' ' << dxt_format_name(c.format) << (c.dither ? " dither" : "");
}

class engine_test : public ::testing::TestWithParam<engine_case> {};

TEST_P(engine_test, compresses_with_correct_punch_through_and_fair_quality) {
    const engine_case& c = GetParam();
    // Every format except dxt1c keeps alpha, so only dxt1c gets a test image made without it.
    const bool alpha_format = c.format != dxt_format::dxt1c;
    // 30 x 22: partial edge blocks on both sides.
    const rgba_image source = make_test_image(30, 22, alpha_format);
    std::string reason;
    const auto blocks = compress_level(source, {c.format, c.engine, c.dither}, reason);
    ASSERT_TRUE(blocks) << reason;
    // The output must hold exactly the level's blocks. A 30x22 image rounds up to 8x6 blocks, and
    // partial edge blocks still take full size.
    ASSERT_EQ(blocks->size(), dxt_level_bytes(c.format, 30, 22));
    const rgba_image decoded = decompress_level(blocks->data(), 30, 22, c.format);
    if (c.format == dxt_format::dxt1c) {
        EXPECT_EQ(count_transparent_blocks(*blocks, 30, 22), 0);
    }
    // Starting at 3 and stepping by 4 visits the alpha byte of each RGBA texel. Undithered dxt1a
    // must cut alpha exactly at 128. For the other cases, only source texels that are fully opaque
    // or fully transparent are held to exact alpha.
    for (std::size_t i = 3; i < source.pixels.size(); i += 4) {
        if (c.format == dxt_format::dxt1a && !c.dither) {
            ASSERT_EQ(decoded.pixels[i], source.pixels[i] >= 128 ? 255 : 0) << i / 4;
        } else if (source.pixels[i] == 255 || source.pixels[i] == 0) {
            ASSERT_EQ(decoded.pixels[i], source.pixels[i]) << i / 4;
        }
    }
    // Compare colour where the pixel is visible: transparent texels of DXT1 decode black.
    rgba_image visible = source;
    rgba_image visible_decoded = decoded;
    for (std::size_t i = 3; i < source.pixels.size(); i += 4) {
        // Zeroing the colour of texels that decoded transparent, in both copies alike, removes
        // them from the colour comparison.
        if (c.format == dxt_format::dxt1a && decoded.pixels[i] == 0) {
            for (int k = 1; k <= 3; ++k)
                visible.pixels[i - k] = visible_decoded.pixels[i - k] = 0;
        }
    }
    // Colour must beat 24 dB in every case. Alpha is judged only for the two formats that store it
    // explicitly.
    EXPECT_GT(rgb_psnr(visible, visible_decoded), 24.0);
    if (c.format == dxt_format::dxt3 || c.format == dxt_format::dxt5) {
        EXPECT_GT(alpha_psnr(source, decoded), 30.0);
    }
}

// The engines the producers use: libsquish for every format, NVTT's fastest for DXT1 (its other
// qualities and formats read uninitialised memory, so they give no repeatable result).
std::vector<engine_case> all_engine_cases() {
    // Four formats with two libsquish fits each, plus two DXT1 formats with and without dithering
    // on the NVTT engine, make twelve cases.
    std::vector<engine_case> cases;
    for (auto format : {dxt_format::dxt1c, dxt_format::dxt1a, dxt_format::dxt3, dxt_format::dxt5}) {
        cases.push_back({dxt_engine::squish_range_fit, format, false});
        cases.push_back({dxt_engine::squish_cluster_fit, format, false});
    }
    for (auto format : {dxt_format::dxt1c, dxt_format::dxt1a}) {
        cases.push_back({dxt_engine::nvtt_fastest, format, false});
        cases.push_back({dxt_engine::nvtt_fastest, format, true});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(engines, engine_test, ::testing::ValuesIn(all_engine_cases()),
                         [](const auto& info) {
                             // Parameter names must be alphanumeric or underscores, so the engine
                             // number, format name and "_dither" are joined with underscores.
                             return std::to_string(int(info.param.engine)) + "_" +
                                    std::string(dxt_format_name(info.param.format)) +
                                    (info.param.dither ? "_dither" : "");
                         });

TEST(repair_alpha_blocks, reencodes_a_transparent_texel_of_an_opaque_block) {
    const rgba_image source = make_test_image(8, 4, false);
    std::string reason;
    auto blocks =
        compress_level(source, {dxt_format::dxt1c, dxt_engine::squish_cluster_fit}, reason);
    ASSERT_TRUE(blocks);
    // Second block: 3-colour mode (colour 0 <= colour 1) with texel 5 at the transparent index.
    std::uint8_t* block = &(*blocks)[8];
    block[0] = 0x00, block[1] = 0x10, block[2] = 0x00, block[3] = 0x20;
    block[5] |= 0x0c;
    ASSERT_EQ(count_transparent_blocks(*blocks, 8, 4), 1);
    // One block is repaired. A second call finds nothing left to repair, so the repair does not
    // undo or repeat itself.
    EXPECT_EQ(repair_alpha_blocks(source, dxt_format::dxt1c, true, *blocks), 1);
    EXPECT_EQ(count_transparent_blocks(*blocks, 8, 4), 0);
    EXPECT_EQ(repair_alpha_blocks(source, dxt_format::dxt1c, true, *blocks), 0);
}

TEST(repair_alpha_blocks, leaves_dxt3_alone) {
    const rgba_image source = make_test_image(4, 4, true);
    // Filling with 0xff shows that DXT3 blocks, whose alpha is stored explicitly, are neither
    // counted nor changed.
    std::vector<std::uint8_t> blocks(16, 0xff);
    EXPECT_EQ(repair_alpha_blocks(source, dxt_format::dxt3, true, blocks), 0);
    EXPECT_EQ(blocks, std::vector<std::uint8_t>(16, 0xff));
}

}  // namespace
}  // namespace velmira
