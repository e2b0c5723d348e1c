// Path helpers: how paths are taken apart and put together.
#include <gtest/gtest.h>

#include <iomanip>
#include <optional>
#include <ostream>

#include "app/paths.h"
#include "platform/files.h"

namespace velmira {
namespace {

using maybe = std::optional<std::string>;

struct extension_case {
    const char* path;
    maybe expected;
};

void PrintTo(const extension_case& c, std::ostream* os) {
    *os << std::quoted(c.path);
}

class get_extension_test : public ::testing::TestWithParam<extension_case> {};

TEST_P(get_extension_test, gives_text_after_last_dot) {
    EXPECT_EQ(get_extension(GetParam().path), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    cases, get_extension_test,
    ::testing::Values(extension_case{"", std::nullopt}, extension_case{"readme", std::nullopt},
                      extension_case{"a.tga", "tga"}, extension_case{"b.tar.gz", "gz"},
                      extension_case{"a.", ""}, extension_case{"A.TGA", "TGA"},
                      extension_case{"/img.d/readme", "d/readme"},
                      extension_case{"x.abcdefghijklmnopqrst", "abcdefghijklmno"}));

struct replace_case {
    const char* path;
    const char* extension;
    maybe expected;
};

void PrintTo(const replace_case& c, std::ostream* os) {
    *os << std::quoted(c.path) << " to " << std::quoted(c.extension);
}

class replace_extension_test : public ::testing::TestWithParam<replace_case> {};

TEST_P(replace_extension_test, replaces_after_last_dot) {
    EXPECT_EQ(replace_extension(GetParam().path, GetParam().extension), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    cases, replace_extension_test,
    ::testing::Values(replace_case{"", "dds", std::nullopt},
                      replace_case{"readme", "dds", "readme"}, replace_case{"a.tga", "", "a.tga"},
                      replace_case{"/img/a.tga", "dds", "/img/a.dds"},
                      replace_case{"/img/My File.Tar.TGA", "dds", "/img/My File.Tar.dds"}));

struct folder_case {
    const char* path;
    bool keep_separator;
    maybe expected;
};

void PrintTo(const folder_case& c, std::ostream* os) {
    *os << std::quoted(c.path) << (c.keep_separator ? " keeping the separator" : "");
}

class get_folder_test : public ::testing::TestWithParam<folder_case> {};

TEST_P(get_folder_test, gives_text_before_last_separator) {
    EXPECT_EQ(get_folder(GetParam().path, GetParam().keep_separator, false), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(cases, get_folder_test,
                         ::testing::Values(folder_case{"", true, std::nullopt},
                                           folder_case{"a.tga", false, std::nullopt},
                                           folder_case{"/img/a.tga", false, "/img"},
                                           folder_case{"/img/a.tga", true, "/img/"},
                                           folder_case{"/a.tga", false, "/"},
                                           folder_case{"/a.tga", true, "/"},
                                           folder_case{"/Img/Sub/", false, "/Img/Sub"}));

TEST(get_file_name_test, gives_text_after_last_separator_or_the_path_itself) {
    EXPECT_EQ(get_file_name("", false), std::nullopt);
    EXPECT_EQ(get_file_name("/img/a.tga", false), "a.tga");
    EXPECT_EQ(get_file_name("a.tga", true), "a.tga");
    EXPECT_EQ(get_file_name("/img/", false), "");
}

TEST(drop_trailing_separator_test, drops_one_separator_but_keeps_the_root) {
    std::string text = "/img/";
    EXPECT_TRUE(drop_trailing_separator(text));
    EXPECT_EQ(text, "/img");
    text = "/img//";
    drop_trailing_separator(text);
    EXPECT_EQ(text, "/img/");
    text = "n/a";
    drop_trailing_separator(text);
    EXPECT_EQ(text, "n/a");
    text = "/";
    drop_trailing_separator(text);
    EXPECT_EQ(text, "/");
    text.clear();
    EXPECT_FALSE(drop_trailing_separator(text));
}

TEST(join_path_test, joins_with_one_separator) {
    EXPECT_EQ(join_path("/", "a"), "/a");
    EXPECT_EQ(join_path("/img", "a"), "/img/a");
    EXPECT_EQ(join_path("/img/", "a"), "/img/a");
}

TEST(module_folder_test, is_the_folder_of_the_running_executable) {
    const std::string executable = platform::executable_path();
    ASSERT_FALSE(executable.empty());
    const std::string with = module_folder(true);
    const std::string without = module_folder(false);
    EXPECT_EQ(with.back(), '/');
    EXPECT_EQ(with, without + "/");
    EXPECT_EQ(executable.rfind(with, 0), 0u);
    EXPECT_EQ(install_dir(), with);
}

}  // namespace
}  // namespace velmira
