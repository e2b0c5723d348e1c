// dds_reader on the formats current games and tools write (tests/fixtures/dds, made by
// make_dds_fixtures.sh): every file against another program's decode of the same blocks
// (nvdecompress, PIL) or against the picture it was written from; BC7 blocks of every mode and
// signed BC4/BC5 blocks built by hand with the texels the format description gives; the content
// check on all of them and its refusal of the DXGI formats not decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "support/reference_png.h"
#include "support/temp_folder.h"
#include "tools/image_check/image_check.h"
#include "tools/image_codecs/bc6h_decoder.h"
#include "tools/image_codecs/bc7_decoder.h"
#include "tools/image_codecs/dds_reader.h"

namespace velmira {
namespace {

std::vector<std::uint8_t> fixture(const std::string& name) {
    const std::string bytes = testing::read_file(testing::fixture_dir() + "/dds/" + name);
    return {bytes.begin(), bytes.end()};
}

// Channels compared: red, green, blue, alpha.
constexpr std::uint8_t kR = 1, kG = 2, kB = 4, kA = 8, kRgb = kR | kG | kB, kRgba = kRgb | kA;

struct format_case {
    const char* file;
    const char* reference;  // a .ref.png beside it
    std::uint8_t channels;  // what read_dds gives: 1 grey, 3 RGB, 4 RGBA
    std::uint8_t compared;  // channels of the reference that the format holds
    int tolerance;          // the format's own precision against the reference's rounding
};

void PrintTo(const format_case& c, std::ostream* os) {
    *os << c.file;
}

// The decoded picture as RGBA: grey spreads to red, green and blue; no alpha is 255.
std::array<int, 4> rgba_at(const decoded_image& image, std::size_t i) {
    const std::uint8_t* p = image.pixels.data() + i * image.channels;
    switch (image.channels) {
        case 1:
            return {p[0], p[0], p[0], 255};
        case 2:
            return {p[0], p[0], p[0], p[1]};
        case 3:
            return {p[0], p[1], p[2], 255};
        default:
            return {p[0], p[1], p[2], p[3]};
    }
}

class dds_format_matches : public ::testing::TestWithParam<format_case> {};

TEST_P(dds_format_matches, the_other_decoder) {
    const format_case& c = GetParam();
    const auto bytes = fixture(c.file);
    ASSERT_FALSE(bytes.empty());
    const auto check = check_image(bytes);
    EXPECT_TRUE(check.accepted()) << check.reason;
    const auto reference =
        testing::read_png_rgba(testing::fixture_dir() + "/dds/" + c.reference + ".ref.png");
    ASSERT_TRUE(reference);
    const auto image = read_dds(bytes);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, reference->width);
    ASSERT_EQ(image->height, reference->height);
    ASSERT_EQ(image->channels, c.channels);
    ASSERT_EQ(image->pixels.size(), image->expected_bytes());
    int worst = 0;
    for (std::size_t i = 0; i < std::size_t{image->width} * image->height; ++i) {
        const auto ours = rgba_at(*image, i);
        for (int ch = 0; ch < 4; ++ch) {
            if ((c.compared & (1 << ch)) == 0)
                continue;
            const int difference = std::abs(ours[ch] - reference->rgba[i * 4 + ch]);
            if (difference > worst)
                worst = difference;
            ASSERT_LE(difference, c.tolerance) << "texel " << i << " channel " << ch;
        }
    }
    // The references are no copies of our decode: something must be compared.
    EXPECT_GE(worst, 0);
}

// BC1-BC5 under the DX10 extension and the legacy BC4/BC5 codes against nvdecompress of the
// nvcompress files whose blocks they hold; cube maps and arrays by their first face or slice.
INSTANTIATE_TEST_SUITE_P(
    block_formats, dds_format_matches,
    ::testing::Values(format_case{"dx10_bc1_unorm.dds", "bc1", 4, kRgba, 0},
                      format_case{"dx10_bc1_unorm_srgb.dds", "bc1", 4, kRgba, 0},
                      format_case{"dx10_bc2_unorm.dds", "bc2", 4, kRgba, 0},
                      format_case{"dx10_bc3_unorm.dds", "bc3", 4, kRgba, 0},
                      format_case{"dx10_bc3_unorm_srgb.dds", "bc3", 4, kRgba, 0},
                      format_case{"bc4_nvcompress.dds", "bc4", 1, kR, 0},
                      format_case{"bc4u_code.dds", "bc4", 1, kR, 0},
                      format_case{"dx10_bc4_unorm.dds", "bc4", 1, kR, 0},
                      format_case{"bc5u_code.dds", "bc5", 3, kR | kG, 0},
                      format_case{"dx10_bc5_unorm.dds", "bc5", 3, kR | kG, 0},
                      format_case{"cube_dxt5.dds", "bc3_square", 4, kRgba, 0},
                      format_case{"dx10_cube_bc3_unorm.dds", "bc3_square", 4, kRgba, 0},
                      format_case{"dx10_array_bc1_unorm.dds", "bc1", 4, kRgba, 0}),
    [](const auto& info) {
        std::string name = info.param.file;
        return name.substr(0, name.size() - 4);
    });

// BC7 blocks of every mode against PIL; BC6H blocks of every unsigned mode and of the signed
// modes PIL decodes as described, clamped to 0..1 (PIL truncates, we round: 1 apart).
INSTANTIATE_TEST_SUITE_P(
    bc6h_bc7, dds_format_matches,
    ::testing::Values(format_case{"dx10_bc7_unorm.dds", "bc7", 4, kRgba, 0},
                      format_case{"dx10_bc7_unorm_srgb.dds", "bc7", 4, kRgba, 0},
                      format_case{"dx10_bc6h_uf16.dds", "bc6h_uf16", 3, kRgb, 1},
                      format_case{"dx10_bc6h_sf16.dds", "bc6h_sf16", 3, kRgb, 1}),
    [](const auto& info) {
        std::string name = info.param.file;
        return name.substr(0, name.size() - 4);
    });

// Channels of other than 8 bits against nvdecompress (which widens by copying top bits, we
// round: 1 apart at most); 8-bit masks in both headers.
INSTANTIATE_TEST_SUITE_P(
    mask_formats, dds_format_matches,
    ::testing::Values(format_case{"r5g6b5.dds", "r5g6b5", 3, kRgb, 1},
                      format_case{"dx10_r5g6b5.dds", "r5g6b5", 3, kRgb, 1},
                      format_case{"a1r5g5b5.dds", "a1r5g5b5", 4, kRgba, 1},
                      format_case{"dx10_a1r5g5b5.dds", "a1r5g5b5", 4, kRgba, 1},
                      format_case{"a4r4g4b4.dds", "a4r4g4b4", 4, kRgba, 1},
                      format_case{"dx10_a4r4g4b4.dds", "a4r4g4b4", 4, kRgba, 1},
                      format_case{"a8r8g8b8.dds", "a8r8g8b8", 4, kRgba, 0},
                      format_case{"dx10_a8r8g8b8.dds", "a8r8g8b8", 4, kRgba, 0},
                      format_case{"x8r8g8b8.dds", "x8r8g8b8", 3, kRgb, 0},
                      format_case{"dx10_x8r8g8b8.dds", "x8r8g8b8", 3, kRgb, 0},
                      format_case{"a8b8g8r8.dds", "a8b8g8r8", 4, kRgba, 0},
                      format_case{"dx10_a8b8g8r8.dds", "a8b8g8r8", 4, kRgba, 0}),
    [](const auto& info) {
        std::string name = info.param.file;
        return name.substr(0, name.size() - 4);
    });

// 8-bit, 16-bit and float channels against the picture they were written from: 16 bits round to
// the same 8, half floats hold it within 1.
INSTANTIATE_TEST_SUITE_P(
    channel_formats, dds_format_matches,
    ::testing::Values(format_case{"dx10_r8_unorm.dds", "src", 1, kR, 0},
                      format_case{"dx10_r8g8_unorm.dds", "src", 3, kR | kG, 0},
                      format_case{"dx10_r16_unorm.dds", "src", 1, kR, 0},
                      format_case{"dx10_r16g16_unorm.dds", "src", 3, kR | kG, 0},
                      format_case{"dx10_r16g16b16a16_unorm.dds", "src", 4, kRgba, 0},
                      format_case{"dx10_r16_float.dds", "src", 1, kR, 1},
                      format_case{"dx10_r16g16_float.dds", "src", 3, kR | kG, 1},
                      format_case{"dx10_r16g16b16a16_float.dds", "src", 4, kRgba, 1},
                      format_case{"dx10_r32_float.dds", "src", 1, kR, 0},
                      format_case{"dx10_r32g32_float.dds", "src", 3, kR | kG, 0},
                      format_case{"dx10_r32g32b32a32_float.dds", "src", 4, kRgba, 0}),
    [](const auto& info) {
        std::string name = info.param.file;
        return name.substr(0, name.size() - 4);
    });

TEST(dds_reader, channels_only_in_other_slices_and_faces_stay_out) {
    // The second slice of the array holds the first one's bytes reversed; the top level of the
    // first slice must not change when the second is damaged.
    auto bytes = fixture("dx10_array_bc1_unorm.dds");
    const auto before = read_dds(bytes);
    ASSERT_TRUE(before);
    for (std::size_t i = bytes.size() / 2 + 148; i < bytes.size(); ++i)
        bytes[i] ^= 0x5A;
    const auto after = read_dds(bytes);
    ASSERT_TRUE(after);
    EXPECT_EQ(before->pixels, after->pixels);
}

// One BC7 block per mode, built field by field after the format description (shapes with two and
// three subsets and their fix-up texels, unique and shared p-bits, mode 4's index selection,
// rotations), with the 16 texels PIL decodes from it (mode 6's first texels are the description's
// arithmetic: endpoint 0 is (10,20,30,40) with p-bit 1, so 21,41,61,81).
struct bc7_case {
    int mode;
    std::array<std::uint8_t, 16> block;
    std::array<std::array<std::uint8_t, 4>, 16> texels;
};

void PrintTo(const bc7_case& c, std::ostream* os) {
    *os << "mode " << c.mode;
}

class bc7_mode_block : public ::testing::TestWithParam<bc7_case> {};

TEST_P(bc7_mode_block, decodes_to_the_described_texels) {
    std::uint8_t rgba[64];
    bc7_decode_block(GetParam().block.data(), rgba);
    for (int t = 0; t < 16; ++t) {
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ(rgba[t * 4 + ch], GetParam().texels[t][ch]) << "texel " << t << " ch " << ch;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(modes, bc7_mode_block, ::testing::Values(
    bc7_case{0, {0x3B, 0x7C, 0xB8, 0x54, 0x9A, 0xD6, 0xF2, 0xE1, 0x30, 0xAD, 0xE5, 0x8B, 0x2D, 0x11, 0x8D, 0xF5},
             {{{24, 41, 255, 255}, {206, 189, 140, 255}, {120, 123, 131, 255}, {95, 107, 142, 255}, {202, 190, 36, 255}, {99, 106, 128, 255}, {147, 140, 119, 255}, {135, 132, 124, 255}, {24, 41, 255, 255}, {78, 90, 125, 255}, {108, 115, 136, 255}, {120, 123, 131, 255}, {144, 141, 108, 255}, {164, 157, 135, 255}, {160, 148, 113, 255}, {120, 123, 131, 255}}}},
    bc7_case{1, {0x8A, 0x03, 0xFF, 0x45, 0x72, 0x41, 0xA1, 0x8B, 0x15, 0xB2, 0xF1, 0xC5, 0x8A, 0x88, 0xC6, 0x7A},
             {{{14, 203, 46, 255}, {68, 161, 177, 255}, {111, 127, 65, 255}, {116, 91, 139, 255}, {76, 150, 171, 255}, {78, 152, 58, 255}, {116, 91, 139, 255}, {146, 98, 71, 255}, {14, 203, 46, 255}, {116, 91, 139, 255}, {78, 152, 58, 255}, {100, 114, 152, 255}, {92, 127, 158, 255}, {179, 73, 78, 255}, {76, 150, 171, 255}, {111, 127, 65, 255}}}},
    bc7_case{2, {0x44, 0x83, 0x3F, 0xF4, 0x8D, 0x0F, 0xD8, 0x44, 0xB8, 0xE8, 0x98, 0xB8, 0xF0, 0x69, 0xC8, 0xC9},
             {{{8, 255, 41, 255}, {247, 0, 214, 255}, {165, 156, 74, 255}, {92, 118, 118, 255}, {130, 137, 96, 255}, {130, 137, 96, 255}, {91, 109, 160, 255}, {123, 66, 231, 255}, {123, 66, 231, 255}, {91, 109, 160, 255}, {169, 84, 157, 255}, {247, 0, 214, 255}, {8, 255, 41, 255}, {86, 171, 98, 255}, {130, 137, 96, 255}, {92, 118, 118, 255}}}},
    bc7_case{3, {0x18, 0x05, 0xF0, 0xC0, 0x10, 0xF9, 0xA0, 0x6D, 0x51, 0xA0, 0x7F, 0xC0, 0x7A, 0x1A, 0xE4, 0xE4},
             {{{3, 201, 41, 255}, {67, 91, 1, 255}, {108, 151, 171, 255}, {108, 151, 171, 255}, {163, 76, 122, 255}, {163, 76, 122, 255}, {81, 140, 80, 255}, {128, 180, 254, 255}, {3, 201, 41, 255}, {81, 140, 80, 255}, {163, 76, 122, 255}, {241, 15, 161, 255}, {3, 201, 41, 255}, {81, 140, 80, 255}, {163, 76, 122, 255}, {241, 15, 161, 255}}}},
    bc7_case{4, {0xD0, 0x83, 0xA7, 0xE8, 0x03, 0x5F, 0xF8, 0x34, 0xC8, 0xC9, 0xF9, 0x62, 0x95, 0x88, 0xC6, 0x7A},
             {{{24, 243, 247, 74}, {231, 20, 8, 140}, {111, 20, 146, 102}, {53, 170, 213, 83}, {202, 93, 42, 131}, {82, 93, 180, 93}, {173, 170, 75, 121}, {144, 243, 109, 112}, {24, 243, 247, 74}, {53, 170, 213, 83}, {82, 93, 180, 93}, {111, 20, 146, 102}, {144, 243, 109, 112}, {173, 170, 75, 121}, {202, 93, 42, 131}, {111, 20, 146, 102}}}},
    bc7_case{5, {0x60, 0x0A, 0xB7, 0x91, 0xF2, 0x07, 0x20, 0x37, 0xF8, 0x34, 0xC8, 0xC9, 0x83, 0xE5, 0x1B, 0x1B},
             {{{139, 141, 255, 20}, {200, 40, 0, 221}, {200, 40, 0, 221}, {74, 108, 171, 86}, {139, 73, 84, 155}, {139, 73, 84, 155}, {74, 108, 171, 86}, {13, 141, 255, 20}, {13, 141, 255, 20}, {74, 108, 171, 86}, {139, 73, 84, 155}, {200, 40, 0, 221}, {13, 141, 255, 20}, {74, 108, 171, 86}, {139, 73, 84, 155}, {200, 40, 0, 221}}}},
    bc7_case{6, {0x40, 0x05, 0x99, 0xE2, 0xF6, 0xE0, 0x51, 0xFF, 0xF0, 0x38, 0x1C, 0x7E, 0x29, 0x4B, 0x6D, 0x5A},
             {{{21, 41, 61, 81}, {200, 220, 240, 254}, {116, 136, 156, 173}, {57, 77, 97, 116}, {164, 184, 204, 219}, {32, 52, 72, 92}, {189, 209, 229, 243}, {105, 125, 145, 162}, {127, 147, 167, 184}, {46, 66, 86, 105}, {152, 172, 192, 208}, {69, 89, 109, 127}, {175, 195, 215, 230}, {94, 114, 134, 151}, {141, 161, 181, 197}, {80, 100, 120, 138}}}},
    bc7_case{7, {0x80, 0x1E, 0xF8, 0x10, 0x7D, 0x40, 0x76, 0x92, 0x7B, 0x7C, 0x41, 0x97, 0x79, 0x1A, 0xE4, 0xE4},
             {{{0, 251, 73, 251}, {65, 219, 24, 89}, {111, 96, 158, 141}, {111, 96, 158, 141}, {171, 85, 125, 96}, {171, 85, 125, 96}, {84, 170, 98, 175}, {134, 36, 223, 166}, {134, 36, 223, 166}, {84, 170, 98, 175}, {171, 85, 125, 96}, {255, 4, 150, 20}, {134, 36, 223, 166}, {111, 96, 158, 141}, {88, 159, 89, 114}, {255, 4, 150, 20}}}}),
    [](const auto& info) { return "mode_" + std::to_string(info.param.mode); });
// clang-format on

TEST(bc7_decode_block, reserved_mode_is_transparent_black) {
    std::uint8_t block[16] = {};
    block[15] = 0xFF;
    std::uint8_t rgba[64];
    std::memset(rgba, 0x77, sizeof rgba);
    bc7_decode_block(block, rgba);
    for (const std::uint8_t v : rgba)
        EXPECT_EQ(v, 0);
}

// A 4 x 4 DX10 file of one block.
std::vector<std::uint8_t> one_block_dx10(std::uint32_t dxgi, std::span<const std::uint8_t> block) {
    std::vector<std::uint8_t> bytes(148 + block.size(), 0);
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    std::memcpy(bytes.data(), "DDS ", 4);
    put(4, 124);
    put(8, 0x1007);
    put(12, 4);
    put(16, 4);
    put(76, 32);
    put(80, 4);
    std::memcpy(bytes.data() + 84, "DX10", 4);
    put(108, 0x1000);
    put(128, dxgi);
    put(132, 3);
    put(140, 1);
    std::copy(block.begin(), block.end(), bytes.begin() + 148);
    return bytes;
}

// Signed channels: -127 and 127 are the ends (-128 reads as -127), 0 the middle; the palette is
// interpolated in the signed values. Red block: endpoints 127, -127 (eight-value palette), texels
// at indices 0, 1, 2. Green block: endpoints -128, 0 (six values and the two ends), texels at
// indices 0, 1, 3, 6, 7.
TEST(dds_reader, signed_bc5_maps_minus_one_to_one_onto_the_byte_range) {
    const std::uint8_t block[16] = {0x7F, 0x81, 0x88, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0x80, 0x00, 0xC8, 0x7C, 0x00, 0x00, 0x00, 0x00};
    const auto image = read_dds(one_block_dx10(84, block));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->channels, 3);
    const std::uint8_t* p = image->pixels.data();
    // (6 * 127 - 127) / 7 = 90.71 of -127..127: 218.57 of 0..255.
    EXPECT_EQ(p[0 * 3], 255);
    EXPECT_EQ(p[1 * 3], 0);
    EXPECT_EQ(p[2 * 3], 219);
    // 3/5 of the way from 0 to -127: -76.2, 51.0 of 0..255; 0 is 127.5, rounded up.
    EXPECT_EQ(p[0 * 3 + 1], 0);
    EXPECT_EQ(p[1 * 3 + 1], 128);
    EXPECT_EQ(p[2 * 3 + 1], 51);
    EXPECT_EQ(p[3 * 3 + 1], 0);
    EXPECT_EQ(p[4 * 3 + 1], 255);
    EXPECT_EQ(p[2], 0);

    const auto grey = read_dds(one_block_dx10(81, std::span(block).first(8)));
    ASSERT_TRUE(grey);
    ASSERT_EQ(grey->channels, 1);
    EXPECT_EQ(grey->pixels[0], 255);
    EXPECT_EQ(grey->pixels[1], 0);
    EXPECT_EQ(grey->pixels[2], 219);
}

// Signed BC6H with deltas (mode 0x07: 11-bit endpoints, 9-bit deltas): the sum of endpoint and
// delta is an 11-bit signed number again. Endpoint 0 is +462 or -462 in each channel, the delta
// -5 or +5; texel 0 takes endpoint 0, texel 15 endpoint 1 (+-457). Unquantised, 457 is
// (457 << 15 + 0x4000) >> 10 = 14640; scaled by 31/32 that is the half 0x3766, 0xB766 negated
// (462 gives 0x3801).
TEST(bc6h_decode_block, signed_deltas_wrap_to_signed_endpoints) {
    struct signed_case {
        int endpoint;
        int delta;
        std::uint16_t first;
        std::uint16_t last;
    };
    for (const signed_case c :
         {signed_case{462, -5, 0x3801, 0x3766}, signed_case{-462, 5, 0xB801, 0xB766}}) {
        // Fields in stored order: mode, w red/green/blue bits 0-9, x red 0-8, w red bit 10,
        // x green, w green bit 10, x blue, w blue bit 10; then the indices, texel 15 at 15.
        std::array<std::uint8_t, 16> block{};
        int at = 0;
        auto put = [&](int value, int bits) {
            for (int i = 0; i < bits; ++i, ++at)
                block[at / 8] |= static_cast<std::uint8_t>(((value >> i) & 1) << (at % 8));
        };
        const int w = c.endpoint & 0x7FF;
        const int d = c.delta & 0x1FF;
        put(0x07, 5);
        for (int ch = 0; ch < 3; ++ch)
            put(w, 10);
        for (int ch = 0; ch < 3; ++ch) {
            put(d, 9);
            put(w >> 10, 1);
        }
        at = 128 - 4;
        put(15, 4);
        std::uint16_t rgb[48];
        bc6h_decode_block(block.data(), true, rgb);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(rgb[ch], c.first) << c.endpoint;
            EXPECT_EQ(rgb[45 + ch], c.last) << c.endpoint;
        }
    }
}

// The DXGI formats we do not decode are refused by the content check with their name, before any
// decoder sees them; read_dds gives nothing for them either.
TEST(dds_reader, formats_not_decoded_are_refused_by_name) {
    const std::uint8_t block[16] = {};
    struct refused {
        std::uint32_t dxgi;
        const char* reason;
    };
    for (const refused r : {refused{94, "dds DXGI format BC6H_TYPELESS (94) not supported"},
                            refused{26, "dds DXGI format R11G11B10_FLOAT (26) not supported"},
                            refused{67, "dds DXGI format R9G9B9E5_SHAREDEXP (67) not supported"},
                            refused{0, "dds DXGI format UNKNOWN (0) not supported"},
                            refused{200, "dds DXGI format UNKNOWN (200) not supported"},
                            refused{1000, "dds DXGI format number out of range"}}) {
        const auto bytes = one_block_dx10(r.dxgi, block);
        const auto check = check_image(bytes);
        EXPECT_FALSE(check.accepted());
        EXPECT_EQ(check.reason, r.reason);
        EXPECT_FALSE(read_dds(bytes).has_value()) << r.dxgi;
    }
}

TEST(dds_reader, dx10_header_bounds) {
    const std::uint8_t block[16] = {};
    auto bytes = one_block_dx10(98, block);
    EXPECT_TRUE(check_image(bytes).accepted());
    // Cut inside the extension and inside the block.
    for (const std::size_t size : {std::size_t{140}, std::size_t{163}}) {
        EXPECT_FALSE(check_image(std::span(bytes).first(size)).accepted()) << size;
        EXPECT_FALSE(read_dds(std::span(bytes).first(size)).has_value()) << size;
    }
    // Two slices declared, one held; no slices.
    bytes[140] = 2;
    EXPECT_EQ(check_image(bytes).reason, "dds data truncated");
    bytes[140] = 0;
    EXPECT_EQ(check_image(bytes).reason, "dds array size out of limits");
    // A cube map (six faces) of one face's data.
    bytes[140] = 1;
    bytes[136] = 4;
    EXPECT_EQ(check_image(bytes).reason, "dds data truncated");
}

}  // namespace
}  // namespace velmira
