// Velmira.ini: locating, writing line by line, reading back with every rule and fallback. Each
// test has its own folder as the installation folder.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <utility>
#include <vector>

#include "app/paths.h"
#include "settings/config_file.h"
#include "settings/settings.h"
#include "support/temp_folder.h"
#include "tools/devil_wrapper/devil_wrapper.h"

namespace velmira {
namespace {

using testing::read_file;
using testing::temp_folder;

std::string fixture(const std::string& name) {
    return read_file(testing::fixture_dir() + "/parser/" + name);
}

std::vector<std::string> crlf_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return lines;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// Every field of two records, compared one by one.
void expect_same_record(const settings_record& r, const settings_record& w) {
    EXPECT_EQ(r.default_input_format, w.default_input_format.view());
    EXPECT_EQ(r.default_output_format, w.default_output_format.view());
    EXPECT_EQ(r.default_input_directory, w.default_input_directory.view());
    EXPECT_EQ(r.default_output_directory, w.default_output_directory.view());
    EXPECT_EQ(r.default_disable_preview, w.default_disable_preview);
    EXPECT_EQ(r.default_window_transparency, w.default_window_transparency);
    EXPECT_EQ(r.default_max_file_selection_buffer, w.default_max_file_selection_buffer);
    EXPECT_EQ(r.default_ombrack_executable, w.default_ombrack_executable.view());
    EXPECT_EQ(r.general_autoclose_on_success, w.general_autoclose_on_success);
    EXPECT_EQ(r.general_autodelete_on_success, w.general_autodelete_on_success);
    EXPECT_EQ(r.window_preview_filter, w.window_preview_filter.view());
    EXPECT_EQ(r.devil_operate_fastly, w.devil_operate_fastly);
    EXPECT_EQ(r.dds_use_s3_producer, w.dds_use_s3_producer);
    EXPECT_EQ(r.dds_dxtc_format, w.dds_dxtc_format.view());
    EXPECT_EQ(r.dds_build_mipmaps, w.dds_build_mipmaps);
    EXPECT_EQ(r.dds_add_dithering, w.dds_add_dithering);
    EXPECT_EQ(r.dds_use_quick_mode, w.dds_use_quick_mode);
    EXPECT_EQ(r.jpg_quality, w.jpg_quality);
    EXPECT_EQ(r.elapsed_text.bytes(), w.elapsed_text.bytes());
}

class config_file_test : public ::testing::Test {
  protected:
    config_file_test() {
        settings = settings_record{};
        set_config_folder(folder.path());
        locate_config_file();
    }
    ~config_file_test() override { set_config_folder(""); }

    void read_text(const std::string& text) {
        folder.write(kConfigFileName, text);
        settings = settings_record{};
        read_config_file();
    }

    std::string default_ombrack() const { return install_dir() + kOmbrackName; }

    temp_folder folder;
};

TEST_F(config_file_test, locate_fixes_the_path_and_needs_a_non_empty_file) {
    EXPECT_FALSE(locate_config_file());
    EXPECT_EQ(config_path(), folder.path() + "/Velmira.ini");
    folder.write(kConfigFileName, "");
    EXPECT_FALSE(locate_config_file());
    folder.write(kConfigFileName, "x");
    EXPECT_TRUE(locate_config_file());
}

TEST_F(config_file_test, defaults_are_written_line_by_line_with_crlf) {
    reset_settings(kResetAll);
    ASSERT_TRUE(write_config_file());
    const auto written = crlf_lines(read_file(config_path()));
    const auto expected = crlf_lines(fixture("written_defaults.ini"));
    ASSERT_EQ(written.size(), 52u);
    ASSERT_EQ(expected.size(), 52u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i == 0 || i == 5 || i == 7)
            continue;  // time, build date, library version
        EXPECT_EQ(written[i], expected[i]) << "line " << i + 1;
    }
    EXPECT_TRUE(std::regex_match(
        written[0],
        std::regex(R"(; this file was last generated on \d\d/\d\d/\d\d @ \d\d:\d\d:\d\d)")));
    EXPECT_TRUE(std::regex_match(
        written[5], std::regex(R"(; Compiled on [A-Z][a-z]{2} [ 1-3]\d \d{4} \d\d:\d\d:\d\d)")));
    EXPECT_EQ(written[7], "; Third-party library: DevIL v" + version_text(image_wrapper.version()) +
                              " (fetched from DevIL.dll)");
}

TEST_F(config_file_test, writer_puts_formats_and_folders_in_written_form_in_the_record) {
    reset_settings(kResetAll);
    settings.default_input_format.assign("PNG");
    settings.default_output_format.assign("TGA");
    settings.default_input_directory.assign("/Some/Folder/");
    settings.default_output_directory.assign("");
    ASSERT_TRUE(write_config_file());
    EXPECT_EQ(settings.default_input_format, "png");
    EXPECT_EQ(settings.default_output_format, "tga");
    EXPECT_EQ(settings.default_input_directory, "/Some/Folder");
    const auto lines = crlf_lines(read_file(config_path()));
    EXPECT_EQ(
        lines[15],
        "$default input format:\t\t\tpng\t\t; possible choices: all, bmp, dds, jpg, png, psd, tga");
    EXPECT_EQ(lines[18], "$default input directory:\t\t/Some/Folder");
    EXPECT_EQ(lines[19], "$default output directory:\t\tn/a");
}

TEST_F(config_file_test, folder_with_a_line_break_is_written_as_no_folder) {
    reset_settings(kResetAll);
    settings.default_input_directory.assign("/in\n$jpg_quality:\t5");
    ASSERT_TRUE(write_config_file());
    const auto lines = crlf_lines(read_file(config_path()));
    ASSERT_EQ(lines.size(), 52u);
    EXPECT_EQ(lines[18], "$default input directory:\t\tn/a");
}

// A folder that the window could hand over, written and read back: it comes back exactly, or the
// file holds "n/a" for it, and the rest of the file is read all the same.
struct folder_case {
    const char* name;
    std::string folder;  // below the test's folder; created before writing
    bool kept;           // false: the file cannot hold it and it reads back as "n/a"
};

void PrintTo(const folder_case& c, std::ostream* os) {
    *os << c.name;
}

class folder_round_trip : public config_file_test,
                          public ::testing::WithParamInterface<folder_case> {};

TEST_P(folder_round_trip, reads_back_exactly_or_as_no_folder) {
    const std::string path = folder.path() + "/" + GetParam().folder;
    ASSERT_TRUE(std::filesystem::create_directories(path)) << path;
    reset_settings(kResetAll);
    settings.default_input_directory.assign(path);
    settings.default_output_directory.assign(path);
    settings.jpg_quality = 42;
    settings.default_window_transparency = 33;
    ASSERT_TRUE(write_config_file());
    EXPECT_EQ(crlf_lines(read_file(config_path())).size(), 52u);

    settings = settings_record{};
    read_config_file();
    const std::string expected = GetParam().kept ? path : std::string("n/a");
    EXPECT_EQ(settings.default_input_directory, expected);
    EXPECT_EQ(settings.default_output_directory, expected);
    EXPECT_EQ(settings.default_window_transparency, 33);
    EXPECT_EQ(settings.jpg_quality, 42);
}

INSTANTIATE_TEST_SUITE_P(
    folders, folder_round_trip,
    ::testing::Values(folder_case{"plain", "textures", true},
                      folder_case{"blank_inside", "my textures", true},
                      folder_case{"brackets_and_patterns", "[v2] *?{a,b}", true},
                      folder_case{"hash_and_dollar", "#1 $HOME", true},
                      folder_case{"end_token_other_case", "a#EOF", true},
                      folder_case{"quotes", "it's \"here\"", true},
                      folder_case{"non_ascii_without_end_byte", "\xc3\xa9t\xc3\xa9", true},
                      folder_case{"semicolon", "a;b", false},
                      folder_case{"semicolon_after_existing_folder", "textures/;x", false},
                      folder_case{"end_token", "a#eof", false},
                      folder_case{"end_token_capital", "a#Eof", false},
                      folder_case{"name_beginning_with_a_blank", " lead", true},
                      folder_case{"trailing_blank", "trail ", false},
                      folder_case{"trailing_tab", "trail\t", false},
                      folder_case{"end_byte_of_the_parser", "\xc3\x80 bient\xc3\xb4t", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(config_file_test, folders_of_255_characters_round_trip_and_longer_ones_become_no_folder) {
    // Full paths of 255, 256 and 257 characters, and one whose first 256 characters name its
    // parent with a trailing '/', which the reader would otherwise take for that parent.
    const std::size_t base = folder.path().size() + 1;
    ASSERT_LT(base + 10, 255u);
    const std::string parent = folder.path() + "/" + std::string(255 - base, 'p');
    ASSERT_EQ(parent.size(), 255u);
    ASSERT_TRUE(std::filesystem::create_directories(parent + "/child"));
    for (const auto& [path, kept] : std::vector<std::pair<std::string, bool>>{
             {parent, true}, {parent + "/child", false}, {parent + "/c", false}}) {
        SCOPED_TRACE(path.size());
        std::filesystem::create_directories(path);
        reset_settings(kResetAll);
        settings.default_output_directory.assign(path);
        ASSERT_TRUE(write_config_file());
        settings = settings_record{};
        read_config_file();
        EXPECT_EQ(settings.default_output_directory, kept ? path : std::string("n/a"));
    }
    // Written by hand, a value cut at the reader's limit is not taken for the folder it names.
    read_text("$default output directory:\t" + parent + "/child\n");
    EXPECT_EQ(settings.default_output_directory, "n/a");
}

TEST_F(config_file_test, write_fails_when_the_file_cannot_be_opened) {
    set_config_folder(folder.file("missing-folder"));
    locate_config_file();
    EXPECT_FALSE(write_config_file());
    EXPECT_FALSE(std::filesystem::exists(config_path()));
}

TEST_F(config_file_test, valid_record_round_trips) {
    std::filesystem::create_directory(folder.file("In Put"));
    std::filesystem::create_directory(folder.file("out"));
    folder.write("Tool Name", "");
    settings_record& s = settings;
    s.default_input_format.assign("jpg");
    s.default_output_format.assign("png");
    s.default_input_directory.assign(folder.file("In Put"));
    s.default_output_directory.assign(folder.file("out"));
    s.default_disable_preview = true;
    s.default_window_transparency = 33;
    s.default_max_file_selection_buffer = 123456;
    s.default_ombrack_executable.assign(folder.file("Tool Name"));
    s.general_autoclose_on_success = false;
    s.general_autodelete_on_success = true;
    s.window_preview_filter.assign("mitchell");
    s.devil_operate_fastly = false;
    s.dds_use_s3_producer = false;
    s.dds_dxtc_format.assign("dxt5");
    s.dds_build_mipmaps = false;
    s.dds_add_dithering = true;
    s.dds_use_quick_mode = true;
    s.jpg_quality = 0;
    s.elapsed_text.assign("00:01:02");
    const settings_record written = settings;
    ASSERT_TRUE(write_config_file());

    settings = settings_record{};
    read_config_file();
    settings_record expected = written;
    expected.elapsed_text.clear();
    expect_same_record(settings, expected);
}

TEST_F(config_file_test, hand_written_file_gives_exactly_the_specified_record) {
    const std::string out_folder = folder.file("Out Dir");
    std::filesystem::create_directory(out_folder);
    folder.write("Ombrack-Tool", "");
    std::string text = replace_all(fixture("hand_written.ini"), "@FOLDER@", out_folder);
    text = replace_all(text, "@TOOL@", "Ombrack-Tool");
    read_text(text);

    const settings_record& s = settings;
    EXPECT_EQ(s.default_input_format, "tga");
    EXPECT_EQ(s.default_output_format, "dds");
    EXPECT_EQ(s.default_input_directory, "n/a");
    EXPECT_EQ(s.default_output_directory, out_folder);
    EXPECT_TRUE(s.default_disable_preview);
    EXPECT_EQ(s.default_window_transparency, 60);
    EXPECT_EQ(s.default_max_file_selection_buffer, 30000);
    EXPECT_EQ(s.default_ombrack_executable, folder.path() + "/Ombrack-Tool");
    EXPECT_FALSE(s.general_autoclose_on_success);  // unknown word: the field keeps its value
    EXPECT_TRUE(s.general_autodelete_on_success);
    EXPECT_EQ(s.window_preview_filter, "lanczos");
    EXPECT_FALSE(s.devil_operate_fastly);
    EXPECT_FALSE(s.dds_use_s3_producer);
    EXPECT_EQ(s.dds_dxtc_format, "dxt3");
    EXPECT_TRUE(s.dds_build_mipmaps);  // only after "#eof": its default
    EXPECT_TRUE(s.dds_add_dithering);
    EXPECT_TRUE(s.dds_use_quick_mode);
    EXPECT_EQ(s.jpg_quality, 99);
    EXPECT_TRUE(s.elapsed_text.empty());
}

TEST_F(config_file_test, missing_file_gives_every_default) {
    settings.elapsed_text.assign("x");
    read_config_file();
    const settings_record read = settings;
    reset_settings(kResetAll);
    expect_same_record(read, settings);
}

TEST_F(config_file_test, one_key_file_sets_that_key_and_defaults_the_rest) {
    read_text("$jpg_quality:\t50\n");
    const settings_record read = settings;
    reset_settings(kResetAll);
    settings.jpg_quality = 50;
    expect_same_record(read, settings);
}

TEST_F(config_file_test, a_second_read_sees_the_new_file) {
    read_text("$jpg_quality:\t50\n");
    read_text("$jpg_quality:\t40\n");
    EXPECT_EQ(settings.jpg_quality, 40);
}

struct value_case {
    const char* name;
    std::string text;  // file contents; @DIR@ stands for the test's folder
    std::function<void(const settings_record&, const std::string& dir)> check;
};

void PrintTo(const value_case& c, std::ostream* os) {
    *os << c.name << ' ' << ::testing::PrintToString(c.text);
}

class config_value : public config_file_test, public ::testing::WithParamInterface<value_case> {};

TEST_P(config_value, is_read_as_specified) {
    std::filesystem::create_directory(folder.file("Textures"));
    std::filesystem::create_directory(folder.file("a;b"));
    folder.write("Tool", "");
    read_text(replace_all(GetParam().text, "@DIR@", folder.path()));
    GetParam().check(settings, folder.path());
}

#define CHECK(body)                                        \
    [](const settings_record& s, const std::string& dir) { \
        (void)dir;                                         \
        body;                                              \
    }

INSTANTIATE_TEST_SUITE_P(
    rules, config_value,
    ::testing::Values(
        value_case{"quality_above_range", "$jpg_quality:\t150\n",
                   CHECK(EXPECT_EQ(s.jpg_quality, 99))},
        value_case{"quality_below_range", "$jpg_quality:\t-5\n",
                   CHECK(EXPECT_EQ(s.jpg_quality, 0))},
        value_case{"quality_word", "$jpg_quality:\thigh\n", CHECK(EXPECT_EQ(s.jpg_quality, 0))},
        value_case{"transparency_above_range", "$default window transparency:\t75\n",
                   CHECK(EXPECT_EQ(s.default_window_transparency, 60))},
        value_case{"buffer_below_minimum", "$default max file selection buffer:\t9999\n",
                   CHECK(EXPECT_EQ(s.default_max_file_selection_buffer, 30000))},
        value_case{"buffer_at_minimum", "$default max file selection buffer:\t10000\n",
                   CHECK(EXPECT_EQ(s.default_max_file_selection_buffer, 10000))},
        value_case{"buffer_word", "$default max file selection buffer:\tbig\n",
                   CHECK(EXPECT_EQ(s.default_max_file_selection_buffer, 30000))},
        value_case{"input_format_capitals", "$default input format:\tTGA\n",
                   CHECK(EXPECT_EQ(s.default_input_format, "tga"))},
        value_case{"output_format_all_rejected", "$default output format:\tall\n",
                   CHECK(EXPECT_EQ(s.default_output_format, "dds"))},
        value_case{"format_too_long", "$default input format:\tbmpbmpbmpbmpbmpbmp\n",
                   CHECK(EXPECT_EQ(s.default_input_format, "all"))},
        value_case{"filter_capitals", "$window_preview_filter:\tBOX\n",
                   CHECK(EXPECT_EQ(s.window_preview_filter, "box"))},
        value_case{"filter_unknown", "$window_preview_filter:\tcubic\n",
                   CHECK(EXPECT_EQ(s.window_preview_filter, "bilinear"))},
        value_case{"dxt_capitals", "$dds_dxtc_format:\tDXT1\n",
                   CHECK(EXPECT_EQ(s.dds_dxtc_format, "dxt1"))},
        value_case{"folder_keeps_case_and_loses_trailing_separator",
                   "$default output directory:\t@DIR@/Textures/\n",
                   CHECK(EXPECT_EQ(s.default_output_directory, dir + "/Textures"))},
        value_case{"folder_in_other_case_does_not_exist",
                   "$default output directory:\t@DIR@/TEXTURES\n",
                   CHECK(EXPECT_EQ(s.default_output_directory, "n/a"))},
        value_case{"folder_missing", "$default input directory:\t@DIR@/none\n",
                   CHECK(EXPECT_EQ(s.default_input_directory, "n/a"))},
        value_case{"folder_na_capitals", "$default input directory:\tN/A\n",
                   CHECK(EXPECT_EQ(s.default_input_directory, "n/a"))},
        value_case{"folder_empty", "$default input directory:\n",
                   CHECK(EXPECT_EQ(s.default_input_directory, "n/a"))},
        value_case{"folder_is_a_file", "$default input directory:\t@DIR@/Tool\n",
                   CHECK(EXPECT_EQ(s.default_input_directory, "n/a"))},
        value_case{"folder_with_semicolon_is_cut", "$default input directory:\t@DIR@/a;b\n",
                   CHECK(EXPECT_EQ(s.default_input_directory, "n/a"))},
        value_case{"root_folder", "$default input directory:\t/\n",
                   CHECK(EXPECT_EQ(s.default_input_directory, "/"))},
        value_case{"ombrack_in_other_folder", "$default ombrack executable:\t/other/place/Tool\n",
                   CHECK(EXPECT_EQ(s.default_ombrack_executable, dir + "/Tool"))},
        value_case{"ombrack_missing", "$default ombrack executable:\tNoSuchTool\n",
                   CHECK(EXPECT_EQ(s.default_ombrack_executable, install_dir() + kOmbrackName))},
        value_case{"ombrack_wildcard_is_no_pattern", "$default ombrack executable:\tTo*\n",
                   CHECK(EXPECT_EQ(s.default_ombrack_executable, install_dir() + kOmbrackName))},
        value_case{"ombrack_folder_only", "$default ombrack executable:\t/other/\n",
                   CHECK(EXPECT_EQ(s.default_ombrack_executable, install_dir() + kOmbrackName))},
        value_case{"ombrack_empty", "$default ombrack executable:\n",
                   CHECK(EXPECT_EQ(s.default_ombrack_executable, install_dir() + kOmbrackName))},
        value_case{"boolean_yes", "$dds_add_dithering:\tyes\n",
                   CHECK(EXPECT_TRUE(s.dds_add_dithering))},
        value_case{"boolean_true_capitals", "$dds_add_dithering:\tTRUE\n",
                   CHECK(EXPECT_TRUE(s.dds_add_dithering))},
        value_case{"boolean_one", "$dds_add_dithering:\t1\n",
                   CHECK(EXPECT_TRUE(s.dds_add_dithering))},
        value_case{"boolean_no", "$dds_build_mipmaps:\tno\n",
                   CHECK(EXPECT_FALSE(s.dds_build_mipmaps))},
        value_case{"boolean_zero", "$dds_build_mipmaps:\t0\n",
                   CHECK(EXPECT_FALSE(s.dds_build_mipmaps))},
        value_case{"boolean_other_word", "$dds_build_mipmaps:\tsure\n",
                   CHECK(EXPECT_FALSE(s.dds_build_mipmaps))},
        value_case{"boolean_key_missing", "\n", CHECK(EXPECT_TRUE(s.dds_build_mipmaps))},
        value_case{"key_on_two_lines_first_wins", "$jpg_quality:\t10\n$jpg_quality:\t20\n",
                   CHECK(EXPECT_EQ(s.jpg_quality, 10))},
        value_case{"key_with_blanks_and_capitals", "  \t$JPG_QUALITY:\t30\n",
                   CHECK(EXPECT_EQ(s.jpg_quality, 30))},
        value_case{"comment_after_value", "$dds_dxtc_format:\tdxt5\t\t; comment\n",
                   CHECK(EXPECT_EQ(s.dds_dxtc_format, "dxt5"))},
        value_case{"lines_after_eof", "#eof\n$jpg_quality:\t10\n",
                   CHECK(EXPECT_EQ(s.jpg_quality, 75))},
        value_case {
            "lf_only_and_crlf_alike", "$jpg_quality:\t11\r\n$dds_dxtc_format:\tdxt1\n",
                CHECK(EXPECT_EQ(s.jpg_quality, 11); EXPECT_EQ(s.dds_dxtc_format, "dxt1"))
        }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(config_file_version, version_text_joins_the_first_three_digits) {
    EXPECT_EQ(version_text(162), "1.6.2");
    EXPECT_EQ(version_text(178), "1.7.8");
    EXPECT_EQ(version_text(1234), "1.2.3");
    EXPECT_EQ(version_text(5), "5.0.0");
    EXPECT_EQ(version_text(-1), "0.0.0");
    EXPECT_GE(image_wrapper.version(), 100);
}

// Where the installation folder's Velmira.ini cannot be written, each user keeps their own under
// XDG_CONFIG_HOME (or ~/.config). The variables are the test's own and restored afterwards.
class user_config_test : public config_file_test {
  protected:
    user_config_test() {
        for (auto& [name, value] : saved_) {
            if (const char* text = std::getenv(name.c_str()))
                value = text;
        }
        setenv("XDG_CONFIG_HOME", xdg().c_str(), 1);
        setenv("HOME", home.path().c_str(), 1);
    }
    ~user_config_test() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    std::string xdg() const { return home.path() + "/xdg"; }
    std::string own_copy() const { return xdg() + "/velmira/Velmira.ini"; }

    temp_folder home;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_{{"XDG_CONFIG_HOME", {}},
                                                                           {"HOME", {}}};
};

TEST_F(user_config_test, a_writable_installation_folder_keeps_its_own_file) {
    EXPECT_FALSE(locate_config_file());
    EXPECT_EQ(config_path(), folder.path() + "/Velmira.ini");
    // Finding out that the file could be made there leaves nothing behind.
    EXPECT_FALSE(std::filesystem::exists(config_path()));
    EXPECT_FALSE(std::filesystem::exists(xdg()));

    // A read-only file in a writable folder is still the installation folder's business.
    folder.write(kConfigFileName, "$jpg_quality:\t50\n");
    EXPECT_TRUE(locate_config_file());
    EXPECT_EQ(config_path(), folder.path() + "/Velmira.ini");
}

TEST_F(user_config_test, an_installation_folder_nobody_can_write_uses_the_users_file) {
    // Nothing can be made in /proc, not even by root.
    set_config_folder("/proc");
    EXPECT_FALSE(locate_config_file());
    EXPECT_EQ(config_path(), own_copy());

    reset_settings(kResetAll);
    settings.jpg_quality = 42;
    ASSERT_TRUE(write_config_file());
    EXPECT_TRUE(locate_config_file());
    settings = settings_record{};
    read_config_file();
    EXPECT_EQ(settings.jpg_quality, 42);

    // Without XDG_CONFIG_HOME (or with a relative one) the file lives under ~/.config.
    for (const char* value : {static_cast<const char*>(nullptr), "relative/config"}) {
        if (value == nullptr)
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", value, 1);
        EXPECT_FALSE(locate_config_file());
        EXPECT_EQ(config_path(), home.path() + "/.config/velmira/Velmira.ini");
    }
}

// A system-wide installation: the installation folder and its Velmira.ini are read-only for
// the user.
void expect_each_user_starts_from_the_installed_copy(const std::string& installation,
                                                     const std::string& own_copy) {
    EXPECT_TRUE(locate_config_file());
    EXPECT_EQ(config_path(), own_copy);
    EXPECT_EQ(read_file(own_copy), "$jpg_quality:\t50\n");
    settings = settings_record{};
    read_config_file();
    EXPECT_EQ(settings.jpg_quality, 50);
    EXPECT_EQ(read_file(installation + "/Velmira.ini"), "$jpg_quality:\t50\n");
    // The copy is the user's to write, whatever the installation's file allows.
    reset_settings(kResetAll);
    EXPECT_TRUE(write_config_file());

    // The user's own file, once it holds something, is never replaced by the installation's.
    std::ofstream(own_copy, std::ios::binary | std::ios::trunc) << "$jpg_quality:\t60\n";
    EXPECT_TRUE(locate_config_file());
    EXPECT_EQ(read_file(own_copy), "$jpg_quality:\t60\n");
}

TEST_F(user_config_test, a_read_only_installation_starts_each_user_from_its_copy) {
    namespace fs = std::filesystem;
    folder.write(kConfigFileName, "$jpg_quality:\t50\n");
    fs::permissions(folder.file(kConfigFileName), fs::perms::owner_read | fs::perms::others_read);
    const auto read_only = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                           fs::perms::others_exec;
    if (::geteuid() != 0) {
        fs::permissions(folder.path(), read_only);
        expect_each_user_starts_from_the_installed_copy(folder.path(), own_copy());
        fs::permissions(folder.path(), fs::perms::owner_all);
        return;
    }
    // Root writes into read-only folders: the user's side runs as nobody, in a child process.
    EXPECT_EXIT(
        {
            const uid_t nobody = 65534;
            for (const auto& entry : fs::recursive_directory_iterator(home.path()))
                (void)::chown(entry.path().c_str(), nobody, nobody);
            const bool dropped = ::chown(home.path().c_str(), nobody, nobody) == 0 &&
                                 ::chmod(folder.path().c_str(), 0555) == 0 &&
                                 ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 &&
                                 ::setuid(nobody) == 0;
            if (!dropped)
                std::_Exit(2);
            expect_each_user_starts_from_the_installed_copy(folder.path(), own_copy());
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmira
