// The image content check: every valid seed and corpus file passes with its format and size,
// every kept malformed fixture and every targeted damage is refused for the right reason.
#include "tools/image_check/image_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/temp_folder.h"

namespace velmira {
namespace {

using bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

bytes read_bytes(const std::string& path) {
    const std::string text = testing::read_file(path);
    return bytes(text.begin(), text.end());
}

std::string extension_of(const std::string& name) {
    return name.substr(name.rfind('.') + 1);
}

std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string seed_dir() {
    return testing::fixture_dir() + "/images/seeds";
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// --- valid inputs ---

class seed_image : public ::testing::TestWithParam<std::string> {};

TEST_P(seed_image, passes_with_its_format_and_size) {
    const auto result = check_image(read_bytes(seed_dir() + "/" + GetParam()));
    ASSERT_TRUE(result.accepted()) << result.reason;
    EXPECT_EQ(image_format_name(result.format), extension_of(GetParam()));
    const bool square = GetParam().find("cube") != std::string::npos ||
                        GetParam().find("volume") != std::string::npos;
    const bool sixteen = GetParam() == "dds_dxt5_mips.dds";
    EXPECT_EQ(result.width, square ? 8u : 16u);
    EXPECT_EQ(result.height, square ? 8u : sixteen ? 16u : 8u);
}

INSTANTIATE_TEST_SUITE_P(all, seed_image, ::testing::ValuesIn(files_in(seed_dir())), test_name);

struct corpus_entry {
    std::string name;
    std::string format;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

std::vector<corpus_entry> corpus_entries() {
    std::vector<corpus_entry> entries;
    std::ifstream manifest(testing::corpus_dir() + "/MANIFEST.txt");
    std::string line;
    while (std::getline(manifest, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        corpus_entry entry;
        char name[256] = {};
        char format[32] = {};
        if (std::sscanf(line.c_str(), "%255s | %31s | %ux%u", name, format, &entry.width,
                        &entry.height) == 4) {
            entry.name = name;
            entries.push_back(entry);
        }
    }
    return entries;
}

std::vector<std::string> corpus_names() {
    std::vector<std::string> names;
    for (const auto& entry : corpus_entries())
        names.push_back(entry.name);
    return names;
}

class corpus_image : public ::testing::TestWithParam<std::string> {};

TEST_P(corpus_image, passes_with_its_format_and_size) {
    const auto entries = corpus_entries();
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&](const corpus_entry& e) { return e.name == GetParam(); });
    ASSERT_NE(entry, entries.end());
    const auto result = check_image(read_bytes(testing::corpus_dir() + "/" + GetParam()));
    ASSERT_TRUE(result.accepted()) << result.reason;
    EXPECT_EQ(image_format_name(result.format), extension_of(GetParam()));
    EXPECT_EQ(result.width, entry->width);
    EXPECT_EQ(result.height, entry->height);
}

INSTANTIATE_TEST_SUITE_P(all, corpus_image, ::testing::ValuesIn(corpus_names()), test_name);

// --- kept malformed inputs (each once crashed, hung or ran away in the decoder) ---

class malformed_fixture : public ::testing::TestWithParam<std::string> {};

TEST_P(malformed_fixture, is_refused) {
    const auto result =
        check_image(read_bytes(testing::fixture_dir() + "/malformed/" + GetParam()));
    EXPECT_FALSE(result.accepted());
    EXPECT_FALSE(result.reason.empty());
}

INSTANTIATE_TEST_SUITE_P(all, malformed_fixture,
                         ::testing::ValuesIn(files_in(testing::fixture_dir() + "/malformed")),
                         test_name);

// --- targeted damage to valid seeds ---

void put_le16(bytes& b, std::size_t at, std::uint32_t v) {
    b.at(at) = v & 0xFF;
    b.at(at + 1) = (v >> 8) & 0xFF;
}
void put_le32(bytes& b, std::size_t at, std::uint32_t v) {
    put_le16(b, at, v & 0xFFFF);
    put_le16(b, at + 2, v >> 16);
}
void put_be16(bytes& b, std::size_t at, std::uint32_t v) {
    b.at(at) = (v >> 8) & 0xFF;
    b.at(at + 1) = v & 0xFF;
}
void put_be32(bytes& b, std::size_t at, std::uint32_t v) {
    put_be16(b, at, v >> 16);
    put_be16(b, at + 2, v & 0xFFFF);
}
std::uint32_t get_le32(const bytes& b, std::size_t at) {
    return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) |
           (static_cast<std::uint32_t>(b.at(at + 3)) << 24);
}
// Rewrites the CRC of the PNG chunk whose length field is at `at`.
void fix_png_crc(bytes& b, std::size_t at) {
    const std::uint32_t length =
        (b.at(at) << 24) | (b.at(at + 1) << 16) | (b.at(at + 2) << 8) | b.at(at + 3);
    const auto crc = static_cast<std::uint32_t>(::crc32(0, b.data() + at + 4, length + 4));
    put_be32(b, at + 8 + length, crc);
}

struct damage_case {
    std::string label;
    std::string seed;
    std::function<void(bytes&)> damage;
    std::string reason;  // empty: the damaged file must still pass
};

std::ostream& operator<<(std::ostream& out, const damage_case& c) {
    return out << c.label;
}

constexpr std::size_t kPngIhdr = 8;
constexpr std::size_t kBmpDataOffset = 10;

std::vector<damage_case> damage_cases() {
    return {
        {"bmp_palette_beyond_bits", "bmp_pal8.bmp", [](bytes& b) { put_le32(b, 46, 257); },
         "bmp palette larger than its bits allow"},
        {"bmp_width_over_limit", "bmp_rgb24.bmp", [](bytes& b) { put_le32(b, 18, 16385); },
         "bmp size out of limits"},
        {"bmp_width_at_limit_without_data", "bmp_rgb24.bmp",
         [](bytes& b) { put_le32(b, 18, 16384); }, "bmp data truncated"},
        {"bmp_negative_width", "bmp_rgb24.bmp", [](bytes& b) { put_le32(b, 18, 0xFFFFFFF0); },
         "bmp size out of limits"},
        {"bmp_most_negative_height", "bmp_rgb24.bmp", [](bytes& b) { put_le32(b, 22, 0x80000000); },
         "bmp size out of limits"},
        {"bmp_one_byte_short", "bmp_rgb24.bmp", [](bytes& b) { b.pop_back(); },
         "bmp data truncated"},
        {"bmp_unknown_header_version", "bmp_rgb24.bmp", [](bytes& b) { put_le32(b, 14, 41); },
         "bmp info header version"},
        {"bmp_rle_without_end_mark", "bmp_rle8.bmp", [](bytes& b) { b.resize(b.size() - 2); },
         "bmp rle packets outside the image or the file"},
        {"bmp_rle_run_past_row_end", "bmp_rle8.bmp",
         [](bytes& b) { b.at(get_le32(b, kBmpDataOffset)) = 17; },
         "bmp rle packets outside the image or the file"},
        {"bmp_rle_delta_skips_pixels", "bmp_rle8.bmp",
         [](bytes& b) {
             const std::size_t data = get_le32(b, kBmpDataOffset);
             b.at(data) = 0;
             b.at(data + 1) = 2;  // delta, its offsets are the next two bytes
         },
         "bmp rle packets outside the image or the file"},
        {"bmp_rle_line_ends_early", "bmp_rle8.bmp",
         [](bytes& b) { b.at(get_le32(b, kBmpDataOffset)) = 3; },
         "bmp rle packets outside the image or the file"},
        {"bmp_rle_bitmap_ends_early", "bmp_rle8.bmp",
         [](bytes& b) {
             const std::size_t data = get_le32(b, kBmpDataOffset);
             b.at(data) = 0;
             b.at(data + 1) = 1;
         },
         "bmp rle packets outside the image or the file"},
        {"bmp_rle4_run_outside_palette", "bmp_rle4.bmp",
         [](bytes& b) {
             put_le32(b, 46, 2);  // two palette entries
         },
         "bmp rle packets outside the image or the file"},
        {"bmp_index_outside_palette", "bmp_pal4.bmp",
         [](bytes& b) {
             put_le32(b, 46, 15);  // fifteen entries; index 15 appears in the pixels
             b.erase(b.begin() + 54 + 15 * 4, b.begin() + 54 + 16 * 4);
             put_le32(b, kBmpDataOffset, get_le32(b, kBmpDataOffset) - 4);
         },
         "bmp colour index outside the palette"},
        {"bmp_rle4_top_down", "bmp_rle4.bmp",
         [](bytes& b) { put_le32(b, 22, static_cast<std::uint32_t>(-8)); },
         "bmp top-down rows with rle"},
        {"dds_mipmaps_beyond_chain", "dds_dxt1_mips.dds", [](bytes& b) { put_le32(b, 28, 6); },
         "dds mipmap count beyond the full chain"},
        {"dds_linear_size_too_small", "dds_dxt1_mips.dds", [](bytes& b) { put_le32(b, 20, 8); },
         "dds linear size smaller than its blocks"},
        {"dds_last_mipmap_cut", "dds_dxt1_mips.dds", [](bytes& b) { b.pop_back(); },
         "dds data truncated"},
        {"dds_last_cube_face_cut", "dds_dxt5_cube_mips.dds", [](bytes& b) { b.pop_back(); },
         "dds data truncated"},
        {"dds_cube_with_five_faces", "dds_dxt5_cube_mips.dds", [](bytes& b) { b.at(113) &= ~0x04; },
         "dds cube map without all six faces"},
        {"dds_depth_without_volume_flag", "dds_dxt3.dds", [](bytes& b) { put_le32(b, 24, 2); },
         "dds data truncated"},
        {"dds_height_over_limit", "dds_dxt3.dds", [](bytes& b) { put_le32(b, 12, 16385); },
         "dds size out of limits"},
        {"dds_header_size", "dds_dxt3.dds", [](bytes& b) { put_le32(b, 4, 120); },
         "dds header size"},
        {"dds_unknown_four_cc", "dds_dxt3.dds", [](bytes& b) { b.at(87) = '9'; },
         "dds pixel format not supported"},
        {"dds_odd_bit_count", "dds_rgba32.dds", [](bytes& b) { put_le32(b, 88, 12); },
         "dds bit count"},
        {"tga_index_outside_map", "tga_mapped8.tga", [](bytes& b) { b.at(18 + 32 * 3) = 32; },
         "tga colour index outside the map"},
        {"tga_rle_index_outside_map", "tga_rle_mapped8.tga",
         [](bytes& b) { b.at(18 + 32 * 3 + 1) = 200; }, "tga colour index outside the map"},
        {"tga_one_pixel_short", "tga_rgb24.tga", [](bytes& b) { b.resize(18 + 16 * 8 * 3 - 3); },
         "tga data truncated"},
        {"tga_rle_cut", "tga_rle32.tga", [](bytes& b) { b.resize(b.size() / 2); },
         "tga rle data truncated"},
        {"tga_rle_packet_past_last_pixel", "tga_rle_grey8.tga",
         [](bytes& b) {
             put_le16(b, 12, 1);
             put_le16(b, 14, 1);
             b.at(18) = 0x81;
         },
         "tga rle packet past the last pixel"},
        {"tga_colour_map_cut", "tga_mapped8.tga", [](bytes& b) { b.resize(18 + 40); },
         "tga colour map truncated"},
        {"tga_bad_depth_is_no_image", "tga_rgb24.tga", [](bytes& b) { b.at(16) = 23; },
         "not an image of a known format"},
        {"psd_large_document_format", "psd_rgb8_raw.psd", [](bytes& b) { put_be16(b, 4, 2); },
         "psd version"},
        {"psd_rle_row_count_too_large", "psd_grey8_rle.psd",
         [](bytes& b) {
             const std::size_t table = 26 + 4 + 4 + 4 + 2;
             put_be16(b, table, 0xFFFF);
         },
         "psd rle row does not fit"},
        {"psd_raw_data_cut", "psd_rgb8_raw.psd", [](bytes& b) { b.pop_back(); },
         "psd data truncated"},
        {"psd_cmyk_with_three_channels", "psd_rgb8_raw.psd", [](bytes& b) { put_be16(b, 24, 4); },
         "psd colour mode"},
        {"psd_resource_without_signature", "psd_rgb8_rle.psd",
         [](bytes& b) { b.at(26 + 4 + 4) = 'X'; }, "psd image resources"},
        {"png_header_crc", "png_rgb8.png", [](bytes& b) { b.at(kPngIhdr + 8 + 13) ^= 1; },
         "png chunk crc"},
        {"png_width_over_limit", "png_rgb8.png",
         [](bytes& b) {
             put_be32(b, kPngIhdr + 8, 16385);
             fix_png_crc(b, kPngIhdr);
         },
         "png size out of limits"},
        {"png_bad_depth_for_colour_type", "png_rgb8.png",
         [](bytes& b) {
             b.at(kPngIhdr + 16) = 4;
             fix_png_crc(b, kPngIhdr);
         },
         "png header fields"},
        {"png_without_end", "png_rgb8.png", [](bytes& b) { b.resize(b.size() - 12); },
         "png chunks truncated"},
        {"png_image_data_cut", "png_rgba8.png", [](bytes& b) { b.resize(b.size() - 20); },
         "png chunks truncated"},
        {"png_palette_image_without_palette", "png_palette8.png",
         [](bytes& b) {
             const std::size_t plte = kPngIhdr + 25;
             b.at(plte + 4) = 'p';  // an ancillary chunk of no meaning now
         },
         "png palette missing"},
        {"jpg_height_deferred", "jpg_baseline.jpg",
         [](bytes& b) {
             for (std::size_t i = 2; i + 5 < b.size(); ++i)
                 if (b[i] == 0xFF && b[i + 1] == 0xC0) {
                     put_be16(b, i + 5, 0);
                     return;
                 }
         },
         "jpg size out of limits"},
        {"jpg_cut_before_scan", "jpg_baseline.jpg", [](bytes& b) { b.resize(100); },
         "jpg segments truncated"},
        {"jpg_scan_data_cut_is_left_to_decoder", "jpg_progressive.jpg",
         [](bytes& b) { b.resize(b.size() - 40); }, ""},
    };
}

class damaged_seed : public ::testing::TestWithParam<damage_case> {};

TEST_P(damaged_seed, is_refused_for_its_reason) {
    bytes b = read_bytes(seed_dir() + "/" + GetParam().seed);
    ASSERT_FALSE(b.empty());
    GetParam().damage(b);
    const auto result = check_image(b);
    if (GetParam().reason.empty()) {
        EXPECT_TRUE(result.accepted()) << result.reason;
    } else {
        EXPECT_FALSE(result.accepted());
        EXPECT_EQ(result.reason, GetParam().reason);
    }
}

INSTANTIATE_TEST_SUITE_P(all, damaged_seed, ::testing::ValuesIn(damage_cases()),
                         [](const auto& info) { return info.param.label; });

TEST(image_check, refuses_bytes_of_no_known_format) {
    for (const std::string text : {"", "B", "hello world, this is not an image", "DDS "}) {
        const auto result = check_image(bytes(text.begin(), text.end()));
        EXPECT_FALSE(result.accepted()) << text;
    }
}

TEST(image_check, dds_side_at_the_limit_passes) {
    bytes b = read_bytes(seed_dir() + "/dds_dxt3.dds");
    put_le32(b, 12, 4);          // height
    put_le32(b, 16, 16384);      // width
    put_le32(b, 20, 4096 * 16);  // linear size: one row of 4096 blocks
    b.resize(128 + 4096 * 16);
    const auto result = check_image(b);
    EXPECT_TRUE(result.accepted()) << result.reason;
    EXPECT_EQ(result.width, 16384u);
}

}  // namespace
}  // namespace velmira
