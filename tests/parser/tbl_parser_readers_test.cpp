// tbl_parser typed readers: numbers, strings, booleans, vectors, lists and the closing token.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <ostream>

#include "parser_test_support.h"

namespace velmira::testing {
namespace {

struct int_case {
    const char* name;
    const char* text;
    std::int32_t value;
    const char* after;  // rest of the line at the cursor afterwards
};

void PrintTo(const int_case& c, std::ostream* os) {
    *os << c.name << ' ' << shown_text(c.text);
}

class stuff_int_table : public parser_test, public ::testing::WithParamInterface<int_case> {};

TEST_P(stuff_int_table, reads_after_the_key) {
    load(GetParam().text);
    ASSERT_TRUE(parser->searchex("$default window transparency:"));
    std::int32_t value = 12345;
    EXPECT_EQ(parser->stuff_int(&value), GetParam().value);
    EXPECT_EQ(value, GetParam().value);
    EXPECT_EQ(at_cursor(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    values, stuff_int_table,
    ::testing::Values(
        int_case{"number_then_tabs", "$default window transparency:\t10\t\t\n", 10, "\t\t"},
        int_case{"negative", "$default window transparency:\t-5\n", -5, ""},
        int_case{"plus_sign", "$default window transparency:\t+7x\n", 7, "x"},
        int_case{"word", "$default window transparency:\tten more\n", -1, " more"},
        int_case{"comma_passed", "$default window transparency:\t3,4\n", 3, "4"},
        int_case{"no_value_reads_next_line", "$default window transparency:\n 42\n", 42, ""},
        int_case{"no_value_then_key", "$default window transparency:\n$jpg_quality:\t5\n", -1,
                 "\t5"},
        int_case{"saturates_high", "$default window transparency:\t99999999999\n",
                 std::numeric_limits<std::int32_t>::max(), ""},
        int_case{"saturates_low", "$default window transparency:\t-99999999999\n",
                 std::numeric_limits<std::int32_t>::min(), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(parser_test, failed_conversion_is_logged_and_flagged) {
    load("key: word\n");
    ASSERT_TRUE(parser->searchex("key:"));
    parser->stuff_long();
    EXPECT_TRUE(parser->conversion_failed());
    EXPECT_TRUE(logged("Conversion failed. Expecting an long integer, found [word] (error #1)"));
    EXPECT_TRUE(logged("> Long integer stuffed [-1]"));
}

struct string_case {
    const char* name;
    std::string text;
    std::string value;
};

void PrintTo(const string_case& c, std::ostream* os) {
    *os << c.name << ' ' << shown_text(c.text);
}

class stuff_string_rest_of_line : public parser_test,
                                  public ::testing::WithParamInterface<string_case> {};

TEST_P(stuff_string_rest_of_line, yields_the_value_without_surrounding_blanks) {
    load(GetParam().text + "\n$next:\tz\n");
    ASSERT_TRUE(parser->searchex("$key:"));
    std::array<char, 257> value{};
    value.fill('x');
    EXPECT_STREQ(parser->stuff_string(value, 0), GetParam().value.c_str());
    EXPECT_EQ(std::string(value.data()), GetParam().value);
    EXPECT_EQ(at_cursor(), "");  // at the end of the key's line
}

INSTANTIATE_TEST_SUITE_P(
    values, stuff_string_rest_of_line,
    ::testing::Values(string_case{"value_then_tabs", "$key:\tn/a\t\t", "n/a"},
                      string_case{"empty", "$key:", ""},
                      string_case{"inner_blanks", "$key:  a b\tc  ", "a b\tc"},
                      string_case{"comment_removed", "$key:\tvalue\t\t; note", "value"},
                      string_case{"semicolon_cuts", "$key:\t/a;b", "/a"},
                      string_case{"cut_at_256", "$key:\t" + std::string(300, 'l'),
                                  std::string(256, 'l')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(parser_test, stuff_string_of_300_characters_reports_it_too_long) {
    load("$key:\t" + std::string(300, 'l') + "\n");
    ASSERT_TRUE(parser->searchex("$key:"));
    EXPECT_EQ(std::string(parser->stuff_string({}, 0)), std::string(256, 'l'));
    EXPECT_TRUE(logged("Token too long [" + std::string(255, 'l') +
                       "]. Length = 255. Max is 256 (error #1)"));
}

TEST_F(parser_test, multiline_string_up_to_the_closing_token) {
    load("text:  first line\n  second line  $Eot after\n");
    ASSERT_TRUE(parser->searchex("text:"));
    EXPECT_STREQ(parser->stuff_string({}, 1), "first line\n  second line");
    EXPECT_EQ(at_cursor(), " after");
    EXPECT_TRUE(logged("Required token found [$Eot]"));
}

TEST_F(parser_test,
       multiline_string_without_closing_token_keeps_the_target_and_the_cursor_in_text) {
    load("text: never closed\nmore\n");
    ASSERT_TRUE(parser->searchex("text:"));
    std::array<char, 257> target{};
    std::strcpy(target.data(), "earlier");
    EXPECT_STREQ(parser->stuff_string(target, 1), "earlier");
    EXPECT_TRUE(logged("Looking for [$Eot], but never found it :( (error #1)"));
    EXPECT_TRUE(logged("Required token not found [$Eot] (warning #6)"));
    EXPECT_LE(parser->cursor(), parsed().size());
}

TEST_F(parser_test, multiline_string_too_long_is_refused) {
    load("text: " + std::string(300, 'w') + " $Eot\n");
    ASSERT_TRUE(parser->searchex("text:"));
    EXPECT_STREQ(parser->stuff_string({}, 1), "");
    EXPECT_TRUE(logged("Too much text (301 chars, 256 allowed) before $Eot (error #1)"));
}

TEST_F(parser_test, white_string_groups_quotes_and_is_cut_in_its_scratch_buffer) {
    load("  \"two words\" next\n" + std::string(300, 'k') + "\n");
    EXPECT_STREQ(parser->stuff_string_white(), "two words");
    EXPECT_EQ(at_cursor(), " next");
    EXPECT_TRUE(logged("> \"White\" string stuffed [two words]"));
    parser->advance_to_eoln();
    EXPECT_EQ(std::strlen(parser->stuff_string_white()), tbl_parser::kStuffStringWhiteSize - 1);
}

struct boolean_case {
    const char* name;
    const char* value;
    bool before;
    bool after;
};

void PrintTo(const boolean_case& c, std::ostream* os) {
    *os << c.name << ' ' << shown_text(c.value);
}

class stuff_boolean_table : public parser_test,
                            public ::testing::WithParamInterface<boolean_case> {};

TEST_P(stuff_boolean_table, sets_or_keeps_the_target) {
    load(std::string("$flag:\t") + GetParam().value + "\n");
    ASSERT_TRUE(parser->searchex("$flag:"));
    bool target = GetParam().before;
    EXPECT_EQ(parser->stuff_boolean(&target), GetParam().after);
    EXPECT_EQ(target, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    words, stuff_boolean_table,
    ::testing::Values(boolean_case{"true_word", "TRUE", false, true},
                      boolean_case{"yes_word", "Yes", false, true},
                      boolean_case{"one", "1", false, true},
                      boolean_case{"number_then_text", "12abc", false, true},
                      boolean_case{"false_word", "False", true, false},
                      boolean_case{"no_word", "NO", true, false},
                      boolean_case{"zero", "0", true, false},
                      boolean_case{"other_word_keeps_true", "maybe", true, true},
                      boolean_case{"other_word_keeps_false", "maybe", false, false},
                      boolean_case{"word_with_blank", "true story", false, false},
                      boolean_case{"trailing_blanks", "yes \t", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(parser_test, floats_commas_and_exponents) {
    load("1.5, 2e3 -0.25\n");
    EXPECT_FLOAT_EQ(parser->stuff_float(), 1.5f);
    EXPECT_EQ(at_cursor(), " 2e3 -0.25");
    EXPECT_FLOAT_EQ(parser->stuff_float(), 2000.0f);
    EXPECT_EQ(at_cursor(), "e3 -0.25");
    EXPECT_TRUE(logged("> Float stuffed [2000.000000]"));
}

TEST_F(parser_test, float_out_of_range_becomes_infinite) {
    load("1e300\n");
    EXPECT_EQ(parser->stuff_float(), std::numeric_limits<float>::infinity());
}

TEST_F(parser_test, byte_keeps_the_low_eight_bits) {
    load("300 -1\n");
    EXPECT_EQ(parser->stuff_byte(), 44);
    EXPECT_EQ(parser->stuff_byte(), 255);
}

TEST_F(parser_test, vectors_with_and_without_destination) {
    load("1,2,3 4 5 6\n(7 8 9) (1 2 3\n");
    const vec3 first = parser->stuff_vector();
    EXPECT_FLOAT_EQ(first.z, 3.0f);
    vec3 second;
    parser->stuff_vector(&second);
    EXPECT_FLOAT_EQ(second.x, 4.0f);
    EXPECT_FLOAT_EQ(second.z, 6.0f);
    EXPECT_TRUE(logged("> Vector stuffed [(4.000000 5.000000 6.000000)]"));
    EXPECT_FLOAT_EQ(parser->stuff_parenthesized_vector().y, 8.0f);
    EXPECT_TRUE(logged(">> Parenthesized vector stuffed [(7.000000 8.000000 9.000000)]"));
    parser->stuff_parenthesized_vector();
    EXPECT_TRUE(logged("Reading parenthesized vector. Expecting ')', found [\x80] (error #1)"));
    EXPECT_EQ(parser->cursor(), parsed().size());
}

TEST_F(parser_test, int_list_shorter_than_asked) {
    load("( 1, 2 ) next\n");
    std::array<std::int32_t, 3> list{9, 9, 9};
    parser->stuff_parenthesized_int_list(list);
    EXPECT_EQ(list[0], 1);
    EXPECT_EQ(list[1], 2);
    EXPECT_EQ(list[2], 9);
    EXPECT_EQ(at_cursor(), " next");
    EXPECT_TRUE(logged(
        ">> Parenthesized integer list incompletely stuffed. Expected [3], done [2] (warning #1)"));
}

TEST_F(parser_test, int_list_without_parenthesis_reads_nothing) {
    load("1 2\n");
    std::array<std::int32_t, 2> list{9, 9};
    parser->stuff_parenthesized_int_list(list);
    EXPECT_EQ(list[0], 9);
    EXPECT_TRUE(logged("Reading integer list. Expected '(', found [1] (error #1)"));
}

TEST_F(parser_test, vector_list) {
    load("((1 2 3) (4,5,6))\n");
    std::array<vec3, 2> list{};
    parser->stuff_parenthesized_vector_list(list);
    EXPECT_FLOAT_EQ(list[1].y, 5.0f);
    EXPECT_TRUE(logged(">> Parenthesized vector list stuffed. 2 vectors were stored"));
}

TEST_F(parser_test, string_list_of_the_asked_count) {
    load("(\"a b\", \"c,d\") rest\n");
    std::array<tbl_parser::string_slot, 2> list{};
    parser->stuff_parenthesized_string_list(list);
    EXPECT_STREQ(list[0].data(), "a b");
    EXPECT_STREQ(list[1].data(), "c,d");
    EXPECT_EQ(at_cursor(), " rest");
    EXPECT_TRUE(logged("> String stuffed [c,d] (2/2)"));
    EXPECT_TRUE(logged(">> Parenthesized string list stuffed. Look at the 2 preceeding lines ;)"));
}

TEST_F(parser_test, string_list_with_wrong_quote_count_stores_nothing) {
    load("(\"a\" \"b\") rest\n");
    std::array<tbl_parser::string_slot, 3> list{};
    parser->stuff_parenthesized_string_list(list);
    EXPECT_STREQ(list[0].data(), "");
    EXPECT_TRUE(
        logged("Reading string list. Expected [6] '\"' between '(' and ')', found [4] (error #1)"));
    EXPECT_EQ(at_cursor(), ") rest");
}

TEST_F(parser_test, string_list_without_end_and_overlong_string_stays_in_bounds) {
    load("(\"" + std::string(3000, 's') + "\"\n");
    std::array<tbl_parser::string_slot, 1> list{};
    parser->stuff_parenthesized_string_list(list);
    EXPECT_EQ(std::strlen(list[0].data()), tbl_parser::kStringSlotSize - 1);
    EXPECT_EQ(parser->cursor(), parsed().size());
}

TEST_F(parser_test, find_string_in_list_ignores_letter_case) {
    load("x\n");
    std::array<tbl_parser::string_slot, 3> list{};
    std::strcpy(list[0].data(), "alpha");
    std::strcpy(list[1].data(), "beta");
    EXPECT_EQ(parser->find_string_in_list("BETA", list, "names"), 1);
    EXPECT_TRUE(logged("Requested string [BETA] found at index 1 in the list (names)"));
    EXPECT_EQ(parser->find_string_in_list("gamma", list, nullptr), -1);
    EXPECT_TRUE(logged("Requested string [gamma] not found in the list (warning #1)"));
}

TEST_F(parser_test, closing_token_of_seventeen_characters_is_refused) {
    parser->set_closing_token("12345678901234567");
    EXPECT_STREQ(parser->closing_token(), "$Eot");
    EXPECT_TRUE(logged(
        "Cannot set [12345678901234567] as the closing token for multiline text: length > 16 "
        "chars. Using default [$Eot] (warning #1)"));
    parser->set_closing_token("1234567890123456");
    EXPECT_STREQ(parser->closing_token(), "1234567890123456");
    parser->reset();
    EXPECT_STREQ(parser->closing_token(), "1234567890123456");
}

}  // namespace
}  // namespace velmira::testing
