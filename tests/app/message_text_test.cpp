// Message text helpers: elapsed time, formatting, case.
#include <gtest/gtest.h>

#include <ostream>

#include "app/message_text.h"

namespace velmira {
namespace {

struct elapsed_case {
    float seconds;
    const char* expected;
};

void PrintTo(const elapsed_case& c, std::ostream* os) {
    *os << c.seconds << " s";
}

class format_elapsed_time_test : public ::testing::TestWithParam<elapsed_case> {};

TEST_P(format_elapsed_time_test, truncates_each_part) {
    EXPECT_EQ(format_elapsed_time(GetParam().seconds), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    cases, format_elapsed_time_test,
    ::testing::Values(elapsed_case{0.0f, "-"}, elapsed_case{0.5f, "00:00:00"},
                      elapsed_case{59.99f, "00:00:59"}, elapsed_case{60.0f, "00:01:00"},
                      elapsed_case{61.2f, "00:01:01"}, elapsed_case{3600.0f, "01:00:00"},
                      elapsed_case{3725.9f, "01:02:05"}, elapsed_case{360000.0f, "100:00:00"}));

TEST(format_text_test, formats_and_cuts_at_its_buffer) {
    EXPECT_EQ(format_text("Error: cannot load [%s]", "a b.tga"), "Error: cannot load [a b.tga]");
    const std::string long_text(5000, 'x');
    EXPECT_EQ(format_text("%s", long_text.c_str()).size(), kMaxFormattedText - 1);
}

TEST(case_test, upper_copy_and_lower_in_place_touch_only_letters) {
    EXPECT_EQ(upper_case_copy("dxt5 a/b-1"), "DXT5 A/B-1");
    std::string word = "DDS-1";
    lower_case_in_place(word);
    EXPECT_EQ(word, "dds-1");
}

}  // namespace
}  // namespace velmira
