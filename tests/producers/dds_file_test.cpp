// DDS files: header fields, the level walk, and output that appears only when complete.
#include "producers/dds_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_folder.h"

namespace velmira {
namespace {

// A file of `count` levels whose blocks are all the level's number.
std::vector<std::uint8_t> numbered_levels(dxt_format format, int width, int height, int count) {
    auto bytes = dds_file_frame(format, width, height, count);
    std::size_t at = kDdsHeaderBytes;
    for (int i = 0; i < count; ++i) {
        const std::size_t size = dxt_level_bytes(format, width, height);
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), size, std::uint8_t(i));
        at += size;
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
    }
    return bytes;
}

TEST(dds_file, header_of_a_mipmapped_dxt5) {
    const auto bytes = numbered_levels(dxt_format::dxt5, 20, 9, 5);
    // 20x9: 5x3 blocks; then 10x4, 5x2, 2x1, 1x1: 3x1, 2x1, 1x1, 1x1 blocks; 16 bytes each.
    EXPECT_EQ(bytes.size(), kDdsHeaderBytes + (15 + 3 + 2 + 1 + 1) * 16);
    const auto info = read_dds_file(bytes);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->fourcc, "DXT5");
    EXPECT_EQ(info->width, 20u);
    EXPECT_EQ(info->height, 9u);
    EXPECT_EQ(info->linear_size, 15u * 16);
    EXPECT_EQ(info->mipmap_count, 5u);
    EXPECT_EQ(info->flags,
              0xa1007u);  // caps, height, width, pixel format, mipmap count, linear size
    EXPECT_EQ(info->pixel_flags, 0x4u);
    EXPECT_EQ(info->caps, 0x401008u);  // texture, complex, mipmap
    ASSERT_EQ(info->levels.size(), 5u);
    EXPECT_EQ(info->levels[4], std::vector<std::uint8_t>(16, 4));
}

TEST(dds_file, rejects_what_is_not_a_whole_dxt_file) {
    auto bytes = numbered_levels(dxt_format::dxt1c, 8, 8, 1);
    EXPECT_TRUE(read_dds_file(bytes));
    EXPECT_FALSE(read_dds_file(std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1)));
    bytes[84] = 'X';
    EXPECT_FALSE(read_dds_file(bytes));
    EXPECT_FALSE(read_dds_file({}));
}

TEST(write_file_complete, replaces_the_file_and_leaves_nothing_else) {
    velmira::testing::temp_folder folder;
    const std::string path = folder.write("a b.dds", "old");
    std::string reason;
    ASSERT_TRUE(write_file_complete(path, {'n', 'e', 'w'}, reason)) << reason;
    EXPECT_EQ(velmira::testing::read_file(path), "new");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(write_file_complete, fails_with_a_reason_in_a_missing_folder) {
    velmira::testing::temp_folder folder;
    std::string reason;
    EXPECT_FALSE(write_file_complete(folder.file("no/such.dds"), {'x'}, reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 0);
}

}  // namespace
}  // namespace velmira
