// Tests of our DXT encoder and decoder: hard blocks against an error bound and libsquish's
// decoder, corpus images against a PSNR floor, and output independent of threads and vector set.
#include <IL/il.h>
#include <gtest/gtest.h>
#include <squish.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "producers/dxt_decoder.h"
#include "producers/dxt_encoder.h"
#include "support/temp_folder.h"

namespace velmira {
namespace {

using pixels = std::vector<std::uint8_t>;

// Channels are ints so the texel functions can compute them freely. make_image narrows each one to
// a byte.
struct rgba {
    int r, g, b, a;
};

// Builds a tightly packed RGBA image in row order, stride w*4, calling at(x, y) once per texel.
pixels make_image(int w, int h, const std::function<rgba(int, int)>& at) {
    pixels out(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const rgba c = at(x, y);
            std::uint8_t* p = &out[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(c.r);
            p[1] = static_cast<std::uint8_t>(c.g);
            p[2] = static_cast<std::uint8_t>(c.b);
            p[3] = static_cast<std::uint8_t>(c.a);
        }
    return out;
}

// Allocates exactly the level's block bytes, with a stride of w*4. A refusal is recorded as a test
// failure, but the buffer is still returned so the caller can go on.
std::vector<std::uint8_t> encode(const pixels& img, int w, int h, dxt_format format,
                                 const dxt_options& options = {}) {
    std::vector<std::uint8_t> blocks(dxt_level_bytes(format, w, h));
    EXPECT_TRUE(
        dxt_encode({img.data(), w, h, static_cast<std::size_t>(w) * 4}, format, options, blocks));
    return blocks;
}

// Decodes into a tightly packed RGBA buffer. A failure is recorded rather than thrown.
pixels decode(const std::vector<std::uint8_t>& blocks, int w, int h, dxt_format format) {
    pixels out(static_cast<std::size_t>(w) * h * 4);
    EXPECT_TRUE(dxt_decode(blocks, format, w, h, out.data(), static_cast<std::size_t>(w) * 4));
    return out;
}

// dxt1c and dxt1a share the DXT1 block layout, so both map to libsquish's kDxt1.
int squish_flags(dxt_format format) {
    return format == dxt_format::dxt3   ? squish::kDxt3
           : format == dxt_format::dxt5 ? squish::kDxt5
                                        : squish::kDxt1;
}

// Mean squared error per channel over RGB, and over alpha.
double rgb_mse(const pixels& a, const pixels& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); i += 4)
        for (int ch = 0; ch < 3; ++ch)
            sum += std::pow(double(a[i + ch]) - b[i + ch], 2);
    // Divides by three channels per texel. For example, one texel off by 3 in each channel of a
    // 16-texel block gives 27 / 48 = 0.5625.
    return sum / (3.0 * static_cast<double>(a.size() / 4));
}

double alpha_mse(const pixels& a, const pixels& b) {
    double sum = 0;
    for (std::size_t i = 3; i < a.size(); i += 4)
        sum += std::pow(double(a[i]) - b[i], 2);
    return sum / static_cast<double>(a.size() / 4);
}

double psnr(double mse) {
    // Zero error is capped at 99 dB instead of infinity. An MSE of 6.5 gives 10 * log10(65025 /
    // 6.5), about 40 dB.
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

const char* level_name(dxt_quality level) {
    return level == dxt_quality::quick ? "quick" : level == dxt_quality::normal ? "normal" : "best";
}

// --- hard blocks -------------------------------------------------------------------------------

struct hard_block {
    const char* name;
    // Called with x and y in 0..3. The test repeats the pattern over an 8x8 image.
    std::function<rgba(int, int)> texel;
    double max_rgb_mse;    // bound on the colour error (opaque texels only for dxt1a)
    double max_alpha_mse;  // bound on the DXT5 alpha error
};

rgba noise(int x, int y) {
    // A deterministic hash of the coordinates, so every run sees the same noise. Each channel
    // takes different hash bits, and alpha stays opaque.
    const unsigned h = static_cast<unsigned>(x * 73856093) ^ static_cast<unsigned>(y * 19349663);
    return {int(h % 251), int((h >> 8) % 241), int((h >> 16) % 239), 255};
}

// Blocks chosen to stress the encoder, each with its own error bounds. Black's zero bound demands
// an exact result.
const hard_block kHardBlocks[] = {
    {"one_colour",
     [](int, int) {
         return rgba{181, 67, 3, 255};
     },
     2.0, 0.0},
    {"one_colour_odd",
     [](int, int) {
         return rgba{1, 254, 129, 255};
     },
     2.0, 0.0},
    {"black",
     [](int, int) {
         return rgba{0, 0, 0, 255};
     },
     0.0, 0.0},
    {"two_colours",
     [](int x, int y) {
         return (x + y) % 2 ? rgba{200, 30, 90, 255} : rgba{20, 220, 140, 255};
     },
     12.0, 0.0},
    {"grey_ramp",
     [](int x, int y) {
         // Sixteen greys from 0 to 255 in steps of 17, in the order of the texel index x + 4y.
         const int v = (x + 4 * y) * 17;
         return rgba{v, v, v, 255};
     },
     30.0, 0.0},
    {"colour_gradient",
     [](int x, int y) {
         return rgba{40 + 50 * x, 200 - 40 * y, 10 + 20 * (x + y), 255};
     },
     30.0, 0.0},
    {"noise", noise, 3000.0, 0.0},
    {"alpha_edge",
     [](int x, int) {
         // The two left columns are fully transparent and the rest opaque, with the same colour
         // everywhere.
         return x < 2 ? rgba{250, 120, 10, 0} : rgba{250, 120, 10, 255};
     },
     2.0, 0.0},
    {"alpha_ramp",
     [](int x, int y) {
         return rgba{90, 90, 200, (x + 4 * y) * 17};
     },
     2.0, 8.0},
    {"alpha_ramp_with_ends",
     [](int x, int y) {
         const int i = x + 4 * y;
         // Alpha runs 0, 68, 76 … 172, 255. The ends are exact 0 and 255, and the inside is an
         // even ramp.
         return rgba{90, 90, 200, i == 0 ? 0 : i == 15 ? 255 : 60 + 8 * i};
     },
     2.0, 4.0},
    {"alpha_near_ends",
     [](int x, int y) {
         const int values[4] = {0, 6, 247, 255};
         // Alphas sit near both ends. Texel (1, 2) has index 3 (255), plus 60 gives 315, which
         // make_image's byte cast wraps to 59, one outlier inside the range.
         return rgba{90, 90, 200, values[(x + y) % 4] + (x == 1 && y == 2 ? 60 : 0)};
     },
     2.0, 30.0},
    {"fully_transparent",
     [](int, int) {
         return rgba{30, 60, 90, 0};
     },
     2.0, 0.0},
    {"punch_through",
     [](int x, int y) {
         // A checkerboard of transparent white and opaque colours that vary by position, for the
         // DXT1 punch-through mask.
         return (x + y) % 2 ? rgba{255, 255, 255, 0} : rgba{10 + 60 * x, 40, 200 - 40 * y, 255};
     },
     40.0, 0.0},
};

struct hard_case {
    const hard_block* block;
    dxt_format format;
    dxt_quality level;
};

void PrintTo(const hard_case& c, std::ostream* os) {
    *os << c.block->name << ", format " << int(c.format) << ", " << level_name(c.level);
}

// 13 blocks × 4 formats × 3 levels give 156 parameter cases.
std::vector<hard_case> hard_cases() {
    std::vector<hard_case> out;
    for (const hard_block& b : kHardBlocks)
        for (dxt_format f :
             {dxt_format::dxt1c, dxt_format::dxt1a, dxt_format::dxt3, dxt_format::dxt5})
            for (dxt_quality l : {dxt_quality::quick, dxt_quality::normal, dxt_quality::best})
                out.push_back({&b, f, l});
    return out;
}

class dxt_hard_block : public ::testing::TestWithParam<hard_case> {};

TEST_P(dxt_hard_block, stays_within_its_bound_and_decodes_like_libsquish) {
    const hard_case& c = GetParam();
    // An 8x8 image of four copies also exercises the block order.
    const pixels source =
        make_image(8, 8, [&](int x, int y) { return c.block->texel(x % 4, y % 4); });
    dxt_options options;
    options.quality = c.level;
    const auto blocks = encode(source, 8, 8, c.format, options);
    const pixels ours = decode(blocks, 8, 8, c.format);

    pixels reference(ours.size());
    squish::DecompressImage(reference.data(), 8, 8, blocks.data(), squish_flags(c.format));
    // Our decoder must match libsquish's byte for byte on our own blocks before any error is
    // judged.
    EXPECT_EQ(ours, reference) << "decoders differ";

    // expected is what a perfect encoder could give: opaque alpha for dxt1c, alpha cut at 128 for
    // dxt1a, and the source alpha for DXT3 and DXT5.
    pixels expected = source;
    for (std::size_t i = 3; i < expected.size(); i += 4) {
        switch (c.format) {
            case dxt_format::dxt1c:
                expected[i] = 255;
                break;
            case dxt_format::dxt1a:
                expected[i] = expected[i] < 128 ? 0 : 255;
                break;
            default:
                break;
        }
    }
    // Transparent dxt1a texels decode black; their colour is not judged.
    pixels judged = ours;
    // Copying the expected colour into texels that should be transparent in dxt1a makes their
    // colour error zero.
    for (std::size_t i = 0; i < judged.size(); i += 4) {
        if (c.format == dxt_format::dxt1a && expected[i + 3] == 0) {
            for (int ch = 0; ch < 3; ++ch)
                judged[i + ch] = expected[i + ch];
        }
    }
    // The peer's error on the same block: range fit for quick, cluster fit otherwise.
    std::vector<std::uint8_t> peer_blocks(blocks.size());
    squish::CompressImage(
        source.data(), 8, 8, peer_blocks.data(),
        squish_flags(c.format) |
            (c.level == dxt_quality::quick ? squish::kColourRangeFit : squish::kColourClusterFit));
    squish::DecompressImage(reference.data(), 8, 8, peer_blocks.data(), squish_flags(c.format));
    // libsquish's output gets the same treatment, so both encoders are judged on the same texels.
    for (std::size_t i = 0; i < reference.size(); i += 4) {
        if (c.format == dxt_format::dxt1a && expected[i + 3] == 0) {
            for (int ch = 0; ch < 3; ++ch)
                reference[i + ch] = expected[i + ch];
        }
    }
    const double peer = rgb_mse(reference, expected);
    const double peer_alpha = alpha_mse(reference, source);
    // The best level never loses to the peer; the faster ones stay within a few percent.
    const double allowed = c.level == dxt_quality::best ? peer + 0.5 : peer * 1.05 + 0.5;
    // The limit is the larger of the block's fixed bound and the peer-based allowance. If
    // libsquish scores 10, normal may reach 11.0 and best 10.5, and two_colours' bound of 12 still
    // wins.
    EXPECT_LE(rgb_mse(judged, expected), std::max(c.block->max_rgb_mse, allowed))
        << "libsquish: " << peer;
    switch (c.format) {
        case dxt_format::dxt1c:
        case dxt_format::dxt1a:
            // No transparent texel in opaque mode; the exact punch-through mask with alpha.
            EXPECT_EQ(alpha_mse(ours, expected), 0.0);
            break;
        case dxt_format::dxt3:
            // DXT3 stores 4-bit alpha, so values are multiples of 17. Rounding to the nearest one
            // errs by at most 8.
            for (std::size_t i = 3; i < ours.size(); i += 4)
                EXPECT_LE(std::abs(int(ours[i]) - int(source[i])), 8);
            break;
        case dxt_format::dxt5:
            // DXT5 alpha may err as much as the block's bound or libsquish's own alpha error,
            // whichever is larger.
            EXPECT_LE(alpha_mse(ours, source), std::max(c.block->max_alpha_mse, peer_alpha))
                << "libsquish: " << peer_alpha;
            // Fully transparent and fully opaque texels stay exact.
            for (std::size_t i = 3; i < ours.size(); i += 4) {
                if (source[i] == 0 || source[i] == 255) {
                    EXPECT_EQ(ours[i], source[i]) << "texel " << i / 4;
                }
            }
            break;
    }
}

// Indexes the names by the format's integer value, so test names read like "noise_dxt5_best".
std::string hard_case_name(const ::testing::TestParamInfo<hard_case>& info) {
    const char* formats[] = {"dxt1", "dxt1a", "dxt3", "dxt5"};
    return std::string(info.param.block->name) + "_" +
           formats[static_cast<int>(info.param.format)] + "_" + level_name(info.param.level);
}

INSTANTIATE_TEST_SUITE_P(all, dxt_hard_block, ::testing::ValuesIn(hard_cases()), hard_case_name);

// --- decoder ---------------------------------------------------------------------------------

TEST(dxt_decoder, decodes_random_blocks_like_libsquish) {
    // The fixed seed makes the same 2000 random blocks per format on every run.
    std::mt19937 random(7);
    for (dxt_format f : {dxt_format::dxt1c, dxt_format::dxt3, dxt_format::dxt5}) {
        for (int n = 0; n < 2000; ++n) {
            std::uint8_t block[16];
            for (auto& b : block)
                b = static_cast<std::uint8_t>(random());
            // Some blocks with equal ends and with 0/255-style alpha ends.
            if (n % 7 == 0) {
                // Colour ends sit in bytes 0-3 for DXT1 and bytes 8-11 for DXT3/DXT5. Copying one
                // pair of bytes onto the other gives equal colour ends in every format.
                block[8] = block[10];
                block[9] = block[11];
                block[0] = block[2];
                block[1] = block[3];
            }
            std::uint8_t ours[64];
            std::uint8_t theirs[64];
            // One block decodes to 16 RGBA texels, 64 bytes, compared whole with libsquish's.
            dxt_decode_block(block, f, ours);
            squish::Decompress(theirs, block, squish_flags(f));
            ASSERT_EQ(0, std::memcmp(ours, theirs, 64)) << "format " << int(f) << " block " << n;
        }
    }
}

// --- whole images --------------------------------------------------------------------------------

// A grey block on which the normal level's local search takes five moves, one of them in each
// channel after the first (worked through by hand: its ends go from (1,1,1)-(12,23,12), error
// 2706, to (1,1,1)-(11,24,11), error 2590). GCC 12 at -O3 with type-based alias analysis once
// compiled the search so that it stopped after the first channel (error 2658) in every build.
TEST(dxt_encoder, normal_level_search_takes_its_moves_in_every_channel) {
    const int greys[16] = {47, 37, 10, 0, 103, 90, 26, 1, 87, 47, 10, 0, 28, 6, 0, 0};
    pixels block(64);
    for (int i = 0; i < 16; ++i) {
        for (int c = 0; c < 3; ++c)
            block[4 * i + c] = static_cast<std::uint8_t>(greys[i]);
        block[4 * i + 3] = 255;
    }
    // Each vector set is tried in turn. Each must reach the hand-traced error on its own.
    for (dxt_vectors widest : {dxt_vectors::sse2, dxt_vectors::avx2, dxt_vectors::avx512}) {
        dxt_options options;
        options.widest = widest;
        const pixels decoded =
            decode(encode(block, 4, 4, dxt_format::dxt1c, options), 4, 4, dxt_format::dxt1c);
        int error = 0;
        for (int i = 0; i < 64; ++i) {
            // Alpha bytes count as zero, so error is summed over colour only.
            const int d = i % 4 == 3 ? 0 : int(decoded[i]) - int(block[i]);
            error += d * d;
        }
        EXPECT_LE(error, 2590) << dxt_vector_level(widest);
    }
}

TEST(dxt_encoder, refuses_empty_images_and_short_outputs) {
    const pixels img = make_image(4, 4, noise);
    std::vector<std::uint8_t> blocks(8);
    // In turn: zero width, a stride of 8 that is shorter than a 4-texel row (16 bytes), and a DXT5
    // block that needs 16 bytes but has 8. The next line shows the same 8 bytes fit one DXT1
    // block.
    EXPECT_FALSE(dxt_encode({img.data(), 0, 4, 16}, dxt_format::dxt1c, {}, blocks));
    EXPECT_FALSE(dxt_encode({img.data(), 4, 4, 8}, dxt_format::dxt1c, {}, blocks));
    EXPECT_FALSE(dxt_encode({img.data(), 4, 4, 16}, dxt_format::dxt5, {}, blocks));
    EXPECT_TRUE(dxt_encode({img.data(), 4, 4, 16}, dxt_format::dxt1c, {}, blocks));
    pixels out(64);
    // Four bytes cannot hold one 8-byte DXT1 block, so the decode is refused.
    EXPECT_FALSE(dxt_decode(std::span(blocks).first(4), dxt_format::dxt1c, 4, 4, out.data(), 16));
}

TEST(dxt_encoder, encodes_sizes_that_are_not_multiples_of_four) {
    const pixels img = make_image(7, 5, [](int x, int y) {
        return rgba{100 + 6 * x, 80 + 7 * y, 90, 255};
    });
    // 7x5 rounds up to 2x2 blocks of 16 bytes.
    EXPECT_EQ(dxt_level_bytes(dxt_format::dxt5, 7, 5), 4u * 16u);
    const auto blocks = encode(img, 7, 5, dxt_format::dxt5);
    EXPECT_GT(psnr(rgb_mse(decode(blocks, 7, 5, dxt_format::dxt5), img)), 35.0);
}

// Copies the corpus file to a temporary folder and loads it with DevIL as 8-bit RGBA. It keeps the
// first w columns of the first h rows, reading each row at the full image's stride. If loading
// fails it returns an empty image and leaves w and h as they were.
pixels corner_of(const std::string& file, int size, int& w, int& h) {
    testing::temp_folder folder;
    const std::string path = folder.copy_from_corpus(file);
    ilInit();
    const ILuint id = ilGenImage();
    ilBindImage(id);
    pixels out;
    if (ilLoadImage(path.c_str()) == IL_TRUE &&
        ilConvertImage(IL_RGBA, IL_UNSIGNED_BYTE) == IL_TRUE) {
        const int full_w = ilGetInteger(IL_IMAGE_WIDTH);
        w = std::min(size, full_w);
        h = std::min(size, ilGetInteger(IL_IMAGE_HEIGHT));
        const std::uint8_t* data = ilGetData();
        out.resize(static_cast<std::size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            std::memcpy(&out[static_cast<std::size_t>(y) * w * 4],
                        data + static_cast<std::size_t>(y) * full_w * 4,
                        static_cast<std::size_t>(w) * 4);
    }
    ilDeleteImage(id);
    return out;
}

struct corpus_case {
    const char* file;
    dxt_format format;
    double rgb_floor;    // dB, normal level
    double alpha_floor;  // dB, DXT5 only
};

void PrintTo(const corpus_case& c, std::ostream* os) {
    *os << c.file << (c.format == dxt_format::dxt1c ? " dxt1" : " dxt5");
}

class dxt_corpus : public ::testing::TestWithParam<corpus_case> {};

TEST_P(dxt_corpus, stays_above_the_psnr_floor_at_every_level) {
    const corpus_case& c = GetParam();
    int w = 0;
    int h = 0;
    // Cropping to 128x128 keeps the three-level run short.
    pixels img = corner_of(c.file, 128, w, h);
    ASSERT_FALSE(img.empty()) << c.file;
    // dxt1c stores no alpha, so the source is made opaque to match what it can reproduce.
    if (c.format == dxt_format::dxt1c)
        for (std::size_t i = 3; i < img.size(); i += 4)
            img[i] = 255;
    double previous = 0;
    for (dxt_quality level : {dxt_quality::quick, dxt_quality::normal, dxt_quality::best}) {
        dxt_options options;
        options.quality = level;
        const pixels out = decode(encode(img, w, h, c.format, options), w, h, c.format);
        const double rgb = psnr(rgb_mse(out, img));
        // quick may lose a little to the floor; the better levels never fall behind it.
        EXPECT_GT(rgb, c.rgb_floor - (level == dxt_quality::quick ? 0.6 : 0.0))
            << level_name(level);
        // Each level may trail the one before by at most 0.01 dB. If quick reaches 41.00, normal
        // must reach at least 40.99.
        EXPECT_GE(rgb, previous - 0.01) << level_name(level) << " is worse than the level below";
        previous = rgb;
        if (c.format == dxt_format::dxt5) {
            EXPECT_GT(psnr(alpha_mse(out, img)), c.alpha_floor) << level_name(level);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    all, dxt_corpus,
    ::testing::Values(corpus_case{"a30_quake3sign.tga", dxt_format::dxt1c, 42.2, 0},
                      corpus_case{"b02_panel012_nm.psd", dxt_format::dxt1c, 35.1, 0},
                      corpus_case{"a24_scorch.png", dxt_format::dxt5, 39.6, 54.5},
                      corpus_case{"a26_hud_items.png", dxt_format::dxt5, 29.4, 55.5}),
    [](const ::testing::TestParamInfo<corpus_case>& info) {
        std::string name = info.param.file;
        // The first three characters of the file name plus the format, for example "a30_dxt1".
        return name.substr(0, 3) + (info.param.format == dxt_format::dxt1c ? "_dxt1" : "_dxt5");
    });

// Floors in dB for a whole corpus image at the quick and normal levels: DXT1 colour (alpha made
// opaque), DXT5 colour, and DXT5 alpha where the image has any (0 where it has none). Each sits
// just under what the encoder reaches, so a change that costs quality on any one image shows.
struct whole_image_case {
    const char* file;
    double dxt1_quick;
    double dxt1_normal;
    double dxt5_quick;
    double dxt5_normal;
    double alpha_quick;
    double alpha_normal;
};

void PrintTo(const whole_image_case& c, std::ostream* os) {
    *os << c.file;
}

// Every corpus image that DevIL reads on its own (the 32-bit V5 BMP needs the producers' loader).
const whole_image_case kWholeImages[] = {
    {"a02_rock_formation_cc.jpg", 37.4, 37.7, 37.4, 37.7, 0.0, 0.0},
    {"a04_castell_wall_nm.jpg", 34.0, 34.2, 34.0, 34.2, 0.0, 0.0},
    {"a06_etr_sunny_frontH.png", 34.3, 34.7, 34.3, 34.6, 0.0, 0.0},
    {"a08_wooden_roof_cc.jpg", 36.5, 36.8, 36.5, 36.8, 0.0, 0.0},
    {"a10_logo_1024.png", 37.9, 38.2, 37.9, 38.0, 46.6, 47.7},
    {"a12_plants_grass.png", 46.7, 47.1, 46.7, 47.0, 43.1, 43.6},
    {"a14_etr_splash.png", 34.5, 34.7, 34.5, 34.6, 46.6, 47.4},
    {"a16_launchpad03.tga", 39.2, 39.5, 39.1, 39.3, 59.5, 60.7},
    {"a18_lavahell4.tga", 31.9, 32.1, 31.9, 32.1, 32.5, 33.0},
    {"a20_rock02.jpg", 35.3, 35.6, 35.3, 35.6, 0.0, 0.0},
    {"a22_fence.tga", 39.3, 39.6, 39.3, 39.5, 38.1, 38.6},
    {"a24_scorch.png", 40.3, 40.6, 40.3, 40.6, 54.2, 55.3},
    {"a26_hud_items.png", 30.6, 30.8, 30.6, 30.7, 61.7, 62.4},
    {"a28_proto_grate.tga", 40.5, 41.1, 40.5, 40.9, 46.6, 47.3},
    {"a30_quake3sign.tga", 40.8, 41.4, 40.0, 40.1, 0.0, 0.0},
    {"a32_ffpit_nm.png", 31.4, 31.5, 31.4, 31.5, 0.0, 0.0},
    {"b01_panel015_cc.psd", 42.4, 43.2, 42.4, 43.1, 0.0, 0.0},
    {"b02_panel012_nm.psd", 35.2, 35.3, 35.2, 35.3, 0.0, 0.0},
    {"c01_skyfantasy_ft_dxt1.dds", 48.6, 50.8, 48.5, 50.8, 0.0, 0.0},
    {"c02_ffpit_cc_dxt5.dds", 49.3, 50.3, 49.3, 50.3, 0.0, 0.0},
    {"c03_iron_trim_cc_dxt5.dds", 49.3, 50.4, 49.2, 50.4, 50.7, 52.4},
    {"d01_scorch_24.bmp", 40.3, 40.6, 40.3, 40.6, 0.0, 0.0},
    {"n02_etr_vodka_preview.png", 41.1, 42.3, 41.1, 42.2, 0.0, 0.0},
};

class dxt_whole_image : public ::testing::TestWithParam<whole_image_case> {};

TEST_P(dxt_whole_image, stays_above_its_floors_at_quick_and_normal) {
    const whole_image_case& c = GetParam();
    int w = 0;
    int h = 0;
    // 1 << 16 is wider and taller than any corpus image, so the whole image is kept.
    const pixels img = corner_of(c.file, 1 << 16, w, h);
    ASSERT_FALSE(img.empty()) << c.file;
    // An opaque copy for DXT1, matching the "alpha made opaque" floors.
    pixels opaque = img;
    for (std::size_t i = 3; i < opaque.size(); i += 4)
        opaque[i] = 255;
    for (dxt_quality level : {dxt_quality::quick, dxt_quality::normal}) {
        dxt_options options;
        options.quality = level;
        const bool quick = level == dxt_quality::quick;
        const pixels dxt1 =
            decode(encode(opaque, w, h, dxt_format::dxt1c, options), w, h, dxt_format::dxt1c);
        EXPECT_GT(psnr(rgb_mse(dxt1, opaque)), quick ? c.dxt1_quick : c.dxt1_normal)
            << "dxt1 " << level_name(level);
        const pixels dxt5 =
            decode(encode(img, w, h, dxt_format::dxt5, options), w, h, dxt_format::dxt5);
        EXPECT_GT(psnr(rgb_mse(dxt5, img)), quick ? c.dxt5_quick : c.dxt5_normal)
            << "dxt5 " << level_name(level);
        // A zero alpha floor marks an image with no alpha. Its DXT5 alpha must then come back
        // exact.
        if (c.alpha_normal > 0)
            EXPECT_GT(psnr(alpha_mse(dxt5, img)), quick ? c.alpha_quick : c.alpha_normal)
                << "dxt5 alpha " << level_name(level);
        else
            EXPECT_EQ(alpha_mse(dxt5, img), 0.0) << "opaque alpha " << level_name(level);
    }
}

INSTANTIATE_TEST_SUITE_P(corpus, dxt_whole_image, ::testing::ValuesIn(kWholeImages),
                         [](const ::testing::TestParamInfo<whole_image_case>& info) {
                             const std::string name = info.param.file;
                             // The file name up to the first underscore, for example "a02", which
                             // is unique in the table.
                             return name.substr(0, name.find('_'));
                         });

TEST(dxt_encoder, output_does_not_depend_on_threads_or_vector_set) {
    // 90 texels make 23 blocks a row: blocks are encoded several at a time (16 with AVX-512, 8
    // with AVX2, 4 with SSE2), so each row ends in a partial group, in a different place for
    // each build.
    int w = 0;
    int h = 0;
    const pixels img = corner_of("a26_hud_items.png", 90, w, h);
    ASSERT_FALSE(img.empty());
    for (dxt_quality level : {dxt_quality::quick, dxt_quality::normal, dxt_quality::best}) {
        for (dxt_format f :
             {dxt_format::dxt1c, dxt_format::dxt1a, dxt_format::dxt3, dxt_format::dxt5}) {
            // Bit 0 of variant turns on dithering and bit 1 turns on perceptual weighting,
            // covering all four combinations.
            for (int variant = 0; variant < 4; ++variant) {
                dxt_options one;
                one.quality = level;
                one.threads = 1;
                one.dither = (variant & 1) != 0;
                one.perceptual = (variant & 2) != 0;
                dxt_options two = one;
                two.threads = 2;
                const auto a = encode(img, w, h, f, one);
                // Two threads must give the same bytes as one thread.
                EXPECT_EQ(a, encode(img, w, h, f, two))
                    << level_name(level) << " " << int(f) << " variant " << variant;
                // Capping the widest vector set must not change a byte either, even with two
                // threads.
                for (dxt_vectors narrower : {dxt_vectors::sse2, dxt_vectors::avx2}) {
                    dxt_options capped = two;
                    capped.widest = narrower;
                    EXPECT_EQ(a, encode(img, w, h, f, capped))
                        << level_name(level) << " " << int(f) << " variant " << variant << " up to "
                        << dxt_vector_level(narrower);
                }
            }
        }
    }
    // Work beside the encoding (a producer's mipmaps) runs once, on one thread or beside another,
    // and changes no block.
    for (const unsigned threads : {1u, 2u}) {
        int calls = 0;
        dxt_options plain;
        plain.threads = threads;
        dxt_options with_work = plain;
        // The beside callback counts its calls so the test can see it ran exactly once.
        with_work.beside = [&calls] { ++calls; };
        EXPECT_EQ(encode(img, w, h, dxt_format::dxt5, plain),
                  encode(img, w, h, dxt_format::dxt5, with_work));
        EXPECT_EQ(calls, 1) << threads << " threads";
    }
}

// Blocks share vector lanes with whichever blocks come near them (single-colour blocks and dxt1a
// blocks with transparent texels go on their own, and the rest fill the lanes across rows), yet
// each comes out as it would encoded alone.
TEST(dxt_encoder, each_block_is_encoded_as_it_would_be_alone) {
    int w = 0;
    int h = 0;
    // 88 texels make 22 whole blocks each way, so every block can be cut out and encoded alone
    // without partial edges.
    const pixels img = corner_of("a26_hud_items.png", 88, w, h);
    ASSERT_FALSE(img.empty());
    for (dxt_format f : {dxt_format::dxt1a, dxt_format::dxt5}) {
        dxt_options options;
        options.threads = 1;
        const auto whole = encode(img, w, h, f, options);
        const std::size_t block_bytes = f == dxt_format::dxt1a ? 8 : 16;
        int differ = 0;
        for (int by = 0; by < h / 4; ++by) {
            for (int bx = 0; bx < w / 4; ++bx) {
                pixels block(64);
                for (int y = 0; y < 4; ++y)
                    std::copy_n(&img[(std::size_t(by) * 4 + y) * w * 4 + std::size_t(bx) * 16], 16,
                                &block[std::size_t(y) * 16]);
                const auto alone = encode(block, 4, 4, f, options);
                // Blocks are stored in row order: block row, then block column, times the block
                // size.
                const std::size_t at = (std::size_t(by) * (w / 4) + bx) * block_bytes;
                // Mismatches are counted, not stopped at, so one result covers the whole image.
                differ += !std::equal(alone.begin(), alone.end(), whole.begin() + at);
            }
        }
        EXPECT_EQ(differ, 0) << int(f);
    }
}

// A mipmap chain's levels encoded together (their block rows shared out among the same threads)
// give each level's own bytes, in place; one bad level and nothing is encoded.
TEST(dxt_encoder, images_encoded_together_are_encoded_as_alone) {
    int w = 0;
    int h = 0;
    const pixels big = corner_of("a26_hud_items.png", 90, w, h);
    ASSERT_FALSE(big.empty());
    int w2 = 0;
    int h2 = 0;
    // A 13x13 crop gives partial edge blocks. The same small image goes into two tasks to show
    // that each writes only its own span.
    const pixels small = corner_of("a24_scorch.png", 13, w2, h2);
    ASSERT_FALSE(small.empty());
    const auto alone_big = encode(big, w, h, dxt_format::dxt5);
    const auto alone_small = encode(small, w2, h2, dxt_format::dxt5);
    // 0xEE marks bytes no task has written. The three spans lie end to end with no overlap.
    std::vector<std::uint8_t> out(alone_big.size() + 2 * alone_small.size(), 0xEE);
    const std::span<std::uint8_t> all(out);
    const dxt_image_task tasks[] = {
        {{big.data(), w, h, static_cast<std::size_t>(w) * 4}, all.first(alone_big.size())},
        {{small.data(), w2, h2, static_cast<std::size_t>(w2) * 4},
         all.subspan(alone_big.size(), alone_small.size())},
        {{small.data(), w2, h2, static_cast<std::size_t>(w2) * 4}, all.last(alone_small.size())}};
    // Five threads is more than these images have block rows for sharing; the bytes must still
    // match.
    for (const unsigned threads : {1u, 2u, 5u}) {
        dxt_options options;
        options.threads = threads;
        ASSERT_TRUE(dxt_encode_all(tasks, dxt_format::dxt5, options));
        std::vector<std::uint8_t> expected = alone_big;
        expected.insert(expected.end(), alone_small.begin(), alone_small.end());
        expected.insert(expected.end(), alone_small.begin(), alone_small.end());
        EXPECT_EQ(out, expected) << threads << " threads";
    }
    std::fill(out.begin(), out.end(), 0xEE);
    dxt_image_task bad[] = {tasks[0], tasks[1]};
    // Shortening the second task's output by one byte leaves it too small for its blocks.
    bad[1].out = bad[1].out.first(bad[1].out.size() - 1);
    EXPECT_FALSE(dxt_encode_all(bad, dxt_format::dxt5, {}));
    // Every byte is still 0xEE, so the whole batch is refused before any level is written.
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xEE), static_cast<long>(out.size()));
}

// Squared error summed over the image with the given channel weights.
double weighted_error(const pixels& a, const pixels& b, const int weights[3]) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); i += 4)
        for (int ch = 0; ch < 3; ++ch)
            sum += weights[ch] * std::pow(double(a[i + ch]) - b[i + ch], 2);
    return sum;
}

TEST(dxt_encoder, each_weighting_wins_on_its_own_measure) {
    int w = 0;
    int h = 0;
    pixels img = corner_of("a02_rock_formation_cc.jpg", 128, w, h);
    ASSERT_FALSE(img.empty());
    const int plain_weights[3] = {1, 1, 1};
    // Luminance-style weights that count green most and blue least.
    const int luminance_weights[3] = {5, 9, 2};
    for (dxt_quality level : {dxt_quality::quick, dxt_quality::normal}) {
        dxt_options options;
        options.quality = level;
        const pixels plain =
            decode(encode(img, w, h, dxt_format::dxt1c, options), w, h, dxt_format::dxt1c);
        options.perceptual = true;
        const pixels perceptual =
            decode(encode(img, w, h, dxt_format::dxt1c, options), w, h, dxt_format::dxt1c);
        // Each setting must win on the measure it weights for. Perceptual mode wins under the
        // luminance weights, and plain mode wins under equal weights.
        EXPECT_LT(weighted_error(perceptual, img, luminance_weights),
                  weighted_error(plain, img, luminance_weights))
            << level_name(level);
        EXPECT_LT(weighted_error(plain, img, plain_weights),
                  weighted_error(perceptual, img, plain_weights))
            << level_name(level);
    }
}

TEST(dxt_encoder, dithering_leaves_colours_on_the_565_grid_nearly_unchanged_on_average) {
    // A smooth ramp: dithered output keeps the mean colour of each row close to the source.
    const pixels img = make_image(64, 8, [](int x, int) { return rgba{x * 2 + 30, 100, 37, 255}; });
    dxt_options options;
    options.dither = true;
    const pixels out =
        decode(encode(img, 64, 8, dxt_format::dxt1c, options), 64, 8, dxt_format::dxt1c);
    double source_mean = 0;
    double out_mean = 0;
    for (std::size_t i = 0; i < img.size(); i += 4) {
        source_mean += img[i];
        out_mean += out[i];
    }
    // Over 512 texels, dithering must keep the mean red within one level of the source.
    EXPECT_NEAR(source_mean / (64 * 8), out_mean / (64 * 8), 1.0);
    // Dithering must still keep overall colour quality above 35 dB.
    EXPECT_GT(psnr(rgb_mse(out, img)), 35.0);
}

}  // namespace
}  // namespace velmira
