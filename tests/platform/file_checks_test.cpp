// file_exists and file_size as the rest of the program sees them.
#include <gtest/gtest.h>

#include "app/file_checks.h"
#include "support/temp_folder.h"

namespace velmira {
namespace {

TEST(file_checks_test, folders_exist_and_missing_files_measure_zero) {
    testing::temp_folder folder;
    EXPECT_TRUE(file_exists(folder.path()));
    EXPECT_TRUE(file_exists(folder.write("a.tga", "abc")));
    EXPECT_EQ(file_size(folder.file("a.tga")), 3u);
    EXPECT_EQ(file_size(folder.write("empty.tga", "")), 0u);
    EXPECT_EQ(file_size(folder.file("missing.tga")), 0u);
    EXPECT_FALSE(file_exists(folder.file("missing.tga")));
}

}  // namespace
}  // namespace velmira
