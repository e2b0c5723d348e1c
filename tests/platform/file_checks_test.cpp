// file_exists and file_size as the rest of the program sees them, and the callers that ask about
// one named file: Velmira.ini, the Ombrack executable and the table parser's file search.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/file_checks.h"
#include "settings/config_file.h"
#include "settings/settings.h"
#include "support/temp_folder.h"
#include "tools/tbl_parser/tbl_parser.h"

namespace velmira {
namespace {

namespace fs = std::filesystem;

TEST(file_checks_test, folders_exist_and_missing_files_measure_zero) {
    testing::temp_folder folder;
    EXPECT_TRUE(file_exists(folder.path()));
    EXPECT_TRUE(file_exists(folder.write("a.tga", "abc")));
    EXPECT_EQ(file_size(folder.file("a.tga")), 3u);
    EXPECT_EQ(file_size(folder.write("empty.tga", "")), 0u);
    EXPECT_EQ(file_size(folder.file("missing.tga")), 0u);
    EXPECT_FALSE(file_exists(folder.file("missing.tga")));
    EXPECT_FALSE(file_exists(""));
}

// A name that a pattern search would take for a pattern. Each is used as an installation folder
// (holding Velmira.ini, the Ombrack executable and a table) and as a file name.
class literal_name : public ::testing::TestWithParam<const char*> {
  protected:
    ~literal_name() override { set_config_folder(""); }
    testing::temp_folder folder;
};

TEST_P(literal_name, is_found_as_itself_and_never_as_a_pattern) {
    const std::string name = GetParam();
    const std::string install = folder.file("Game " + name);
    ASSERT_TRUE(fs::create_directory(install));
    const std::string file = folder.write(name, "x");
    EXPECT_TRUE(file_exists(install));
    EXPECT_TRUE(file_exists(file));
    EXPECT_EQ(file_size(file), 1u);

    // Velmira.ini in that folder is found, so it is read and not reset to the defaults.
    set_config_folder(install);
    EXPECT_FALSE(locate_config_file());
    settings = settings_record{};
    reset_settings(kResetAll);
    settings.jpg_quality = 42;
    fs::copy_file(file, install + "/" + name);
    settings.default_ombrack_executable.assign(install + "/" + name);
    ASSERT_TRUE(write_config_file());
    EXPECT_TRUE(locate_config_file());
    settings = settings_record{};
    read_config_file();
    EXPECT_EQ(settings.jpg_quality, 42);
    // The Ombrack executable of that name is found there.
    EXPECT_EQ(settings.default_ombrack_executable, install + "/" + name);

    // The table parser's file search finds and loads a table in that folder.
    tbl_parser parser(false, "test.log", install);
    const std::string table = folder.write(name + ".tbl", "$key:\t7\n");
    parser.read(table.c_str());
    EXPECT_TRUE(parser.is_read());
}

TEST_P(literal_name, does_not_stand_for_other_entries) {
    // Entries that the name would match as a pattern, but not the name itself.
    for (const char* other : {"a", "ab", "b", "abc", "x", "a1", "a.", "[a]"})
        if (std::string(other) != GetParam())
            folder.write(other, "x");
    EXPECT_FALSE(file_exists(folder.file(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(names, literal_name,
                         ::testing::Values("[a]", "[ab]", "a[", "a]", "*", "a*", "?", "a?", "{a,b}",
                                           "a{b}", "~", "a\\?", "[!a]", "a.*", "[[:alpha:]]",
                                           "$HOME", "a b"),
                         [](const auto& info) { return "name_" + std::to_string(info.index); });

}  // namespace
}  // namespace velmira
