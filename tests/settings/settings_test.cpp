// The settings record: defaults, the reset operation and the format tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "app/paths.h"
#include "settings/settings.h"

namespace velmira {
namespace {

void scribble_over_settings() {
    settings.default_input_format.assign("png");
    settings.default_output_format.assign("tga");
    settings.default_input_directory.assign("/in");
    settings.default_output_directory.assign("/out");
    settings.default_disable_preview = true;
    settings.default_window_transparency = 55;
    settings.default_max_file_selection_buffer = 123456;
    settings.default_ombrack_executable.assign("/x/y");
    settings.general_autoclose_on_success = false;
    settings.general_autodelete_on_success = true;
    settings.window_preview_filter.assign("lanczos");
    settings.devil_operate_fastly = false;
    settings.dds_use_s3_producer = false;
    settings.dds_dxtc_format.assign("dxt5");
    settings.dds_build_mipmaps = false;
    settings.dds_add_dithering = true;
    settings.dds_use_quick_mode = true;
    settings.jpg_quality = 3;
    settings.elapsed_text.assign("00:00:01");
}

void expect_defaults() {
    const settings_record& s = settings;
    EXPECT_EQ(s.default_input_format, "all");
    EXPECT_EQ(s.default_output_format, "dds");
    EXPECT_EQ(s.default_input_directory, "n/a");
    EXPECT_EQ(s.default_output_directory, "n/a");
    EXPECT_FALSE(s.default_disable_preview);
    EXPECT_EQ(s.default_window_transparency, 10);
    EXPECT_EQ(s.default_max_file_selection_buffer, 30000);
    EXPECT_EQ(s.default_ombrack_executable, install_dir() + "Ombrack");
    EXPECT_TRUE(s.general_autoclose_on_success);
    EXPECT_FALSE(s.general_autodelete_on_success);
    EXPECT_EQ(s.window_preview_filter, "bilinear");
    EXPECT_TRUE(s.devil_operate_fastly);
    EXPECT_TRUE(s.dds_use_s3_producer);
    EXPECT_EQ(s.dds_dxtc_format, "dxt3");
    EXPECT_TRUE(s.dds_build_mipmaps);
    EXPECT_FALSE(s.dds_add_dithering);
    EXPECT_FALSE(s.dds_use_quick_mode);
    EXPECT_EQ(s.jpg_quality, 75);
    EXPECT_TRUE(s.elapsed_text.empty());
}

class reset_all_test : public ::testing::TestWithParam<int> {};

TEST_P(reset_all_test, any_index_above_eighteen_resets_every_entry) {
    scribble_over_settings();
    reset_settings(static_cast<std::uint8_t>(GetParam()));
    expect_defaults();
}

INSTANTIATE_TEST_SUITE_P(indices, reset_all_test, ::testing::Values(19, 200, 255));

TEST(reset_settings_test, eighteen_clears_only_the_elapsed_text) {
    scribble_over_settings();
    reset_settings(kElapsedTextIndex);
    EXPECT_TRUE(settings.elapsed_text.empty());
    EXPECT_EQ(settings.jpg_quality, 3);
    EXPECT_EQ(settings.default_output_format, "tga");
}

TEST(reset_settings_test, one_index_resets_one_field_and_clears_its_buffer) {
    scribble_over_settings();
    settings.default_input_directory.assign("/a/very/long/folder/name/that/fills/bytes");
    reset_settings(2);
    EXPECT_EQ(settings.default_input_directory, "n/a");
    const auto& bytes = settings.default_input_directory.bytes();
    EXPECT_TRUE(std::all_of(bytes.begin() + 3, bytes.end(), [](char c) { return c == '\0'; }));
    EXPECT_EQ(settings.default_output_directory, "/out");

    reset_settings(7);
    EXPECT_EQ(settings.default_ombrack_executable, install_dir() + "Ombrack");
    reset_settings(17);
    EXPECT_EQ(settings.jpg_quality, 75);
}

TEST(format_tables_test, look_ups_lower_case_the_callers_text) {
    char text[] = "DDS";
    EXPECT_EQ(output_format_index(text), 1);
    EXPECT_STREQ(text, "dds");

    std::string all = "All";
    EXPECT_EQ(output_format_index(all), -1);
    EXPECT_EQ(all, "all");
    EXPECT_EQ(input_format_index(all), 0);
    std::string tga = "TGA";
    EXPECT_EQ(input_format_index(tga), 6);
    EXPECT_EQ(output_format_index(tga), 5);

    EXPECT_EQ(output_format_name(0), "bmp");
    EXPECT_EQ(output_format_name(6), std::nullopt);
    EXPECT_EQ(output_format_name(-1), std::nullopt);
    EXPECT_EQ(input_format_name(0), "all");
    EXPECT_EQ(input_format_name(7), std::nullopt);
}

TEST(fixed_text_test, refuses_a_text_longer_than_its_buffer) {
    name_text name;
    EXPECT_TRUE(name.assign("123456789012345"));
    EXPECT_EQ(name.size(), 15u);
    EXPECT_FALSE(name.assign("1234567890123456"));
    EXPECT_TRUE(name.empty());
    name.assign_cut("1234567890123456");
    EXPECT_EQ(name, "123456789012345");
}

}  // namespace
}  // namespace velmira
