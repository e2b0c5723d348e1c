// Our own JPEG and dds readers on small files made by ImageMagick, PIL and nvcompress. Expected
// colours are what PIL shows for the same files; dds pixels must equal libsquish's decoding.
#include <gtest/gtest.h>
#include <squish.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "tools/image_codecs/dds_reader.h"
#include "tools/image_codecs/jpeg_reader.h"

namespace velmira {
namespace {

using rgb = std::array<int, 3>;

std::vector<std::uint8_t> fixture(const std::string& name) {
    const std::string bytes = testing::read_file(testing::fixture_dir() + "/decode/" + name);
    return {bytes.begin(), bytes.end()};
}

rgb pixel_at(const decoded_image& image, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * image.width + x) * image.channels;
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
}

bool near(const rgb& a, const rgb& b, int tolerance) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > tolerance)
            return false;
    return true;
}

std::string text(const rgb& c) {
    return "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) +
           ")";
}

// --- JPEG ------------------------------------------------------------------------------------

// The source picture's corner areas, as PIL decodes them: red top left, blue top right, yellow
// bottom left, black bottom right (24 x 16).
constexpr rgb kRed{222, 39, 43};
constexpr rgb kBlue{30, 60, 210};
constexpr rgb kYellow{241, 220, 49};
constexpr rgb kBlack{20, 20, 20};

struct jpeg_case {
    const char* file;
    std::uint32_t width;
    std::uint32_t height;
    // Top left, top right, bottom left, bottom right, one pixel in from each corner.
    std::array<rgb, 4> corners;
};

void PrintTo(const jpeg_case& c, std::ostream* os) {
    *os << c.file;
}

class jpeg_reader_shows : public ::testing::TestWithParam<jpeg_case> {};

TEST_P(jpeg_reader_shows, the_picture_a_viewer_shows) {
    const jpeg_case& c = GetParam();
    const auto bytes = fixture(c.file);
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(jpeg_wants_own_reader(bytes) || std::string(c.file) == "jpeg_plain_24x16.jpg");
    const auto image = read_jpeg(bytes);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->channels, 3);
    ASSERT_EQ(image->bits, 8);
    ASSERT_EQ(image->width, c.width);
    ASSERT_EQ(image->height, c.height);
    ASSERT_EQ(image->pixels.size(), image->expected_bytes());
    const std::array<std::array<std::uint32_t, 2>, 4> at = {
        {{1, 1}, {c.width - 2, 1}, {1, c.height - 2}, {c.width - 2, c.height - 2}}};
    for (int i = 0; i < 4; ++i) {
        const rgb got = pixel_at(*image, at[i][0], at[i][1]);
        EXPECT_TRUE(near(got, c.corners[i], 6))
            << "corner " << i << ": " << text(got) << " expected " << text(c.corners[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    files, jpeg_reader_shows,
    ::testing::Values(
        jpeg_case{"jpeg_plain_24x16.jpg", 24, 16, {kRed, kBlue, kYellow, kBlack}},
        // ImageMagick's CMYK JPEG is YCCK; PIL's is plain Adobe CMYK, here with real black ink.
        jpeg_case{"jpeg_ycck_imagemagick_24x16.jpg", 24, 16, {kRed, kBlue, kYellow, kBlack}},
        jpeg_case{"jpeg_cmyk_adobe_24x16.jpg", 24, 16, {kRed, kBlue, kYellow, kBlack}},
        jpeg_case{"jpeg_exif_orientation_2_24x16.jpg", 24, 16, {kBlue, kRed, kBlack, kYellow}},
        jpeg_case{"jpeg_exif_orientation_3_24x16.jpg", 24, 16, {kBlack, kYellow, kBlue, kRed}},
        jpeg_case{"jpeg_exif_orientation_4_24x16.jpg", 24, 16, {kYellow, kBlack, kRed, kBlue}},
        jpeg_case{"jpeg_exif_orientation_5_24x16.jpg", 16, 24, {kRed, kYellow, kBlue, kBlack}},
        jpeg_case{"jpeg_exif_orientation_6_24x16.jpg", 16, 24, {kYellow, kRed, kBlack, kBlue}},
        jpeg_case{
            "jpeg_exif_orientation_6_big_endian_24x16.jpg", 16, 24, {kYellow, kRed, kBlack, kBlue}},
        jpeg_case{"jpeg_exif_orientation_7_24x16.jpg", 16, 24, {kBlack, kBlue, kYellow, kRed}},
        jpeg_case{"jpeg_exif_orientation_8_24x16.jpg", 16, 24, {kBlue, kBlack, kRed, kYellow}}),
    [](const auto& info) {
        std::string name = info.param.file;
        return name.substr(5, name.size() - 5 - 4);
    });

TEST(jpeg_reader, leaves_plain_jpegs_to_the_image_library) {
    EXPECT_FALSE(jpeg_wants_own_reader(fixture("jpeg_plain_24x16.jpg")));
    EXPECT_EQ(read_jpeg_facts(fixture("jpeg_plain_24x16.jpg")).components, 3);
    EXPECT_EQ(read_jpeg_facts(fixture("jpeg_ycck_imagemagick_24x16.jpg")).components, 4);
}

// The RGBA layout is the samples layout widened: grey spread to the three colours, alpha opaque,
// turned the same way; CMYK still comes as RGB.
TEST(jpeg_reader, rgba_layout_widens_the_samples_layout) {
    for (const auto& bytes :
         {fixture("jpeg_plain_24x16.jpg"), fixture("jpeg_exif_orientation_6_24x16.jpg"),
          fixture("jpeg_cmyk_adobe_24x16.jpg"), fixture("../images/seeds/jpg_grey.jpg"),
          fixture("../images/seeds/jpg_progressive.jpg")}) {
        const auto samples = read_jpeg_cleanly(bytes);
        const auto rgba = read_jpeg_cleanly(bytes, jpeg_layout::rgba);
        ASSERT_TRUE(samples && rgba);
        ASSERT_EQ(rgba->width, samples->width);
        ASSERT_EQ(rgba->height, samples->height);
        if (read_jpeg_facts(bytes).components == 4) {
            EXPECT_EQ(rgba->pixels, samples->pixels);
            continue;
        }
        ASSERT_EQ(rgba->channels, 4);
        const std::size_t count = std::size_t{samples->width} * samples->height;
        ASSERT_EQ(rgba->pixels.size(), count * 4);
        for (std::size_t i = 0; i < count; ++i) {
            for (int c = 0; c < 3; ++c) {
                const std::size_t from = i * samples->channels + (samples->channels == 1 ? 0 : c);
                ASSERT_EQ(rgba->pixels[4 * i + c], samples->pixels[from]) << i;
            }
            ASSERT_EQ(rgba->pixels[4 * i + 3], 255) << i;
        }
    }
}

// An Exif APP1 segment holding `tiff`, put right after SOI of the plain fixture.
std::vector<std::uint8_t> with_exif(const std::vector<std::uint8_t>& tiff) {
    std::vector<std::uint8_t> bytes = fixture("jpeg_plain_24x16.jpg");
    std::vector<std::uint8_t> segment = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    const std::size_t length = segment.size() - 2;
    segment[2] = static_cast<std::uint8_t>(length >> 8);
    segment[3] = static_cast<std::uint8_t>(length & 0xFF);
    bytes.insert(bytes.begin() + 2, segment.begin(), segment.end());
    return bytes;
}

struct exif_case {
    const char* name;
    std::vector<std::uint8_t> tiff;
    std::uint16_t orientation;
};

void PrintTo(const exif_case& c, std::ostream* os) {
    *os << c.name;
}

class jpeg_exif : public ::testing::TestWithParam<exif_case> {};

TEST_P(jpeg_exif, orientation_is_read_within_the_segment) {
    const auto bytes = with_exif(GetParam().tiff);
    EXPECT_EQ(read_jpeg_facts(bytes).orientation, GetParam().orientation);
    const auto image = read_jpeg(bytes);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, GetParam().orientation >= 5 ? 16u : 24u);
}

// Little-endian IFD0 with one entry: tag, type, count, value.
std::vector<std::uint8_t> ifd_le(std::uint32_t ifd_offset, std::uint16_t entries,
                                 std::uint16_t type, std::uint16_t value) {
    std::vector<std::uint8_t> t = {'I', 'I', 42, 0};
    for (int i = 0; i < 4; ++i)
        t.push_back(static_cast<std::uint8_t>(ifd_offset >> (8 * i)));
    const std::vector<std::uint8_t> entry = {static_cast<std::uint8_t>(entries),
                                             static_cast<std::uint8_t>(entries >> 8),
                                             0x12,
                                             0x01,
                                             static_cast<std::uint8_t>(type),
                                             0,
                                             1,
                                             0,
                                             0,
                                             0,
                                             static_cast<std::uint8_t>(value),
                                             static_cast<std::uint8_t>(value >> 8),
                                             0,
                                             0};
    t.insert(t.end(), entry.begin(), entry.end());
    return t;
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t count) {
    bytes.resize(bytes.size() - count);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    segments, jpeg_exif,
    ::testing::Values(exif_case{"well_formed", ifd_le(8, 1, 3, 8), 8},
                      exif_case{"ifd_past_the_end", ifd_le(4000, 1, 3, 6), 1},
                      // The entries that are there are read; the count is not trusted.
                      exif_case{"more_entries_than_bytes", ifd_le(8, 60000, 3, 6), 6},
                      exif_case{"entry_cut_short", cut(ifd_le(8, 1, 3, 6), 4), 1},
                      // Written as a long or a signed long by some cameras and tools.
                      exif_case{"long", ifd_le(8, 1, 4, 6), 6},
                      exif_case{"signed_long", ifd_le(8, 1, 9, 6), 6},
                      exif_case{"rational", ifd_le(8, 1, 5, 6), 1},
                      exif_case{"value_out_of_range", ifd_le(8, 1, 3, 9), 1},
                      exif_case{"bad_byte_order", {'X', 'X', 42, 0, 8, 0, 0, 0}, 1},
                      exif_case{"too_short", {'I', 'I', 42}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(jpeg_reader, refuses_damaged_data_without_ending_the_program) {
    const auto good = fixture("jpeg_ycck_imagemagick_24x16.jpg");
    // Cut inside the headers; the scan replaced by garbage; no JPEG at all.
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + 40);
    EXPECT_FALSE(read_jpeg(cut).has_value());
    std::vector<std::uint8_t> garbage = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0xFF, 0xFF};
    EXPECT_FALSE(read_jpeg(garbage).has_value());
    EXPECT_FALSE(read_jpeg({}).has_value());
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    EXPECT_FALSE(read_jpeg(png).has_value());
    EXPECT_EQ(read_jpeg_facts(png).components, 0);
}

TEST(jpeg_reader, survives_every_cut_and_flipped_byte) {
    for (const char* name :
         {"jpeg_ycck_imagemagick_24x16.jpg", "jpeg_exif_orientation_6_big_endian_24x16.jpg"}) {
        const auto good = fixture(name);
        for (std::size_t n = 0; n < good.size(); ++n) {
            const auto image = read_jpeg(std::span(good).first(n));
            if (image) {
                EXPECT_EQ(image->pixels.size(), image->expected_bytes()) << name << " cut " << n;
            }
            auto flipped = good;
            flipped[n] ^= 0xA5;
            const auto other = read_jpeg(flipped);
            if (other) {
                EXPECT_EQ(other->pixels.size(), other->expected_bytes()) << name << " byte " << n;
            }
        }
    }
}

// --- dds -------------------------------------------------------------------------------------

struct dds_case {
    const char* file;
    int squish_flags;  // 0: ATI2, two interpolated channel blocks
    std::uint8_t channels;
};

// libsquish's own BC5 decoding treats the block as colour; its DXT5 alpha decoding is the
// arithmetic of each ATI2 channel block (red first, then green), blue 0.
std::vector<std::uint8_t> squish_ati2(const std::uint8_t* blocks, int width, int height) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4, 0);
    for (int by = 0; by < height / 4; ++by) {
        for (int bx = 0; bx < width / 4; ++bx) {
            const std::uint8_t* block = blocks + (by * (width / 4) + bx) * 16;
            for (int ch = 0; ch < 2; ++ch) {
                std::uint8_t dxt5[16] = {};
                std::memcpy(dxt5, block + 8 * ch, 8);
                std::uint8_t texels[64];
                squish::Decompress(texels, dxt5, squish::kDxt5);
                for (int i = 0; i < 16; ++i)
                    rgba[((by * 4 + i / 4) * width + bx * 4 + i % 4) * 4 + ch] = texels[4 * i + 3];
            }
        }
    }
    return rgba;
}

void PrintTo(const dds_case& c, std::ostream* os) {
    *os << c.file;
}

class dds_reader_matches : public ::testing::TestWithParam<dds_case> {};

TEST_P(dds_reader_matches, libsquish_texel_for_texel) {
    const dds_case& c = GetParam();
    const auto bytes = fixture(c.file);
    ASSERT_GT(bytes.size(), 128u);
    const auto image = read_dds(bytes);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, 24u);
    ASSERT_EQ(image->height, 20u);
    ASSERT_EQ(image->channels, c.channels);
    ASSERT_EQ(image->pixels.size(), image->expected_bytes());
    std::vector<std::uint8_t> theirs(24 * 20 * 4);
    if (c.squish_flags != 0)
        squish::DecompressImage(theirs.data(), 24, 20, bytes.data() + 128, c.squish_flags);
    else
        theirs = squish_ati2(bytes.data() + 128, 24, 20);
    for (std::size_t i = 0; i < 24 * 20; ++i) {
        for (int ch = 0; ch < c.channels; ++ch)
            ASSERT_EQ(image->pixels[i * c.channels + ch], theirs[i * 4 + ch])
                << "texel " << i << " channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(files, dds_reader_matches,
                         ::testing::Values(dds_case{"dds_dxt1_24x20.dds", squish::kDxt1, 4},
                                           dds_case{"dds_dxt1_transparent_24x20.dds", squish::kDxt1,
                                                    4},
                                           dds_case{"dds_dxt3_24x20.dds", squish::kDxt3, 4},
                                           dds_case{"dds_dxt5_24x20.dds", squish::kDxt5, 4},
                                           dds_case{"dds_dxt5_mipmaps_24x20.dds", squish::kDxt5, 4},
                                           dds_case{"dds_ati2_nvcompress_24x20.dds", 0, 3}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             return name.substr(4, name.size() - 4 - 4);
                         });

TEST(dds_reader, flat_block_and_transparent_texels_read_as_other_programs_read_them) {
    const auto image = read_dds(fixture("dds_dxt1_transparent_24x20.dds"));
    ASSERT_TRUE(image.has_value());
    // The top-left 8 x 8 area is flat (200,100,30); the bottom-right 8 x 8 is transparent.
    const std::uint8_t* flat = image->pixels.data();
    EXPECT_EQ(flat[0], 200);
    EXPECT_EQ(flat[1], 100);
    EXPECT_EQ(flat[2], 30);
    EXPECT_EQ(flat[3], 255);
    const std::uint8_t* clear = image->pixels.data() + (std::size_t{19} * 24 + 23) * 4;
    EXPECT_EQ(clear[0] | clear[1] | clear[2] | clear[3], 0);
}

TEST(dds_reader, ati2_first_block_is_red) {
    const auto image = read_dds(fixture("dds_ati2_nvcompress_24x20.dds"));
    ASSERT_TRUE(image.has_value());
    // nvcompress made it from (200,100,30); blue is not stored.
    EXPECT_NEAR(image->pixels[0], 200, 2);
    EXPECT_NEAR(image->pixels[1], 100, 2);
    EXPECT_EQ(image->pixels[2], 0);
}

TEST(dds_reader, refuses_what_it_does_not_decode) {
    const auto good = fixture("dds_dxt5_24x20.dds");
    // Short of the last block; width 0; another four-character code.
    EXPECT_FALSE(read_dds(std::span(good).first(good.size() - 1)).has_value());
    auto no_width = good;
    std::memset(no_width.data() + 16, 0, 4);
    EXPECT_FALSE(read_dds(no_width).has_value());
    auto dxt2 = good;
    std::memcpy(dxt2.data() + 84, "DXT2", 4);
    EXPECT_FALSE(read_dds(dxt2).has_value());
    auto huge = good;
    huge[17] = 0xFF;
    EXPECT_FALSE(read_dds(huge).has_value());
    EXPECT_FALSE(read_dds(std::span(good).first(100)).has_value());
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_EQ(read_dds(std::span(good).first(n)).has_value(), n == good.size()) << n;
}

}  // namespace
}  // namespace velmira
