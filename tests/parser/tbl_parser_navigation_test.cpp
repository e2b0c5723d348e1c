// tbl_parser navigation: searching keys, required/optional/check tokens, copies and line numbers.
#include <gtest/gtest.h>

#include <ostream>

#include "parser_test_support.h"

namespace velmira::testing {
namespace {

struct search_case {
    const char* name;
    const char* text;
};

void PrintTo(const search_case& c, std::ostream* os) {
    *os << c.name << ' ' << shown_text(c.text);
}

class searchex_finds_key : public parser_test, public ::testing::WithParamInterface<search_case> {};

TEST_P(searchex_finds_key, and_leaves_the_cursor_after_its_colon) {
    load(GetParam().text);
    ASSERT_TRUE(parser->searchex("$jpg_quality:"));
    EXPECT_EQ(at_cursor(), "\t50");
    EXPECT_TRUE(logged("Searched token found [$jpg_quality:]"));
}

INSTANTIATE_TEST_SUITE_P(
    placements, searchex_finds_key,
    ::testing::Values(search_case{"first_line", "$jpg_quality:\t50\n$other:\t1\n"},
                      search_case{"last_line_without_break", "$other:\t1\n$jpg_quality:\t50"},
                      search_case{"leading_blanks", "$a:\t1\n  \t$jpg_quality:\t50\n"},
                      search_case{"other_letter_case", "$JPG_Quality:\t50\n"},
                      search_case{"after_blank_lines", "\n\n   \n$jpg_quality:\t50\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(parser_test, key_inside_a_line_is_not_found_and_the_cursor_stays_on_the_end) {
    load("value $jpg_quality:\t50\n");
    EXPECT_FALSE(parser->searchex("$jpg_quality:"));
    EXPECT_TRUE(logged("Searched token not found [$jpg_quality:] (warning #1)"));
    EXPECT_EQ(parser->cursor(), parsed().size());
}

TEST_F(parser_test, prefix_key_matches_the_longer_key_first_and_empty_token_at_once) {
    load("$default input directory:\tx\n$default input:\ty\n");
    ASSERT_TRUE(parser->searchex("$default input"));
    EXPECT_EQ(at_cursor(), " directory:\tx");
    parser->advance_to_eoln();
    const std::size_t before = parser->cursor();
    EXPECT_TRUE(parser->search(""));
    EXPECT_EQ(parser->cursor(), before + 1);  // white space skipped, nothing consumed
}

TEST_F(parser_test, searchex_starts_over_every_time) {
    load("$b:\t2\n$a:\t1\n");
    ASSERT_TRUE(parser->searchex("$a:"));
    ASSERT_TRUE(parser->searchex("$b:"));
    EXPECT_EQ(parser->stuff_int(), 2);
    EXPECT_FALSE(parser->search("$b:"));  // search goes on from the cursor only
}

TEST_F(parser_test, required_skips_up_to_five_lines) {
    load("a\nb\nKEY x\n");
    EXPECT_TRUE(parser->required("key"));
    EXPECT_EQ(at_cursor(), " x");
    EXPECT_TRUE(logged("Required token expected [key], found [a] (warning #1)"));
    EXPECT_TRUE(logged("Required token expected [key], found [b] (warning #2)"));
    EXPECT_FALSE(logged("Required token expected [key], found [KEY x] (warning #3)"));
}

TEST_F(parser_test, required_gives_up_at_the_sixth_line) {
    load("1\n2\n3\n4\n5\nkey\n");
    EXPECT_FALSE(parser->required("key"));
    EXPECT_EQ(parser->warnings(), 6);
    EXPECT_TRUE(logged("Required token expected [key], found [5] (warning #5)"));
    EXPECT_TRUE(logged("Required token not found [key] (warning #6)"));
    EXPECT_EQ(at_cursor(), "key");
}

TEST_F(parser_test, check_stays_on_the_token_and_optional_moves_past_it) {
    load("  token rest\n");
    EXPECT_TRUE(parser->check("token"));
    EXPECT_EQ(at_cursor(), "token rest");
    EXPECT_TRUE(parser->optional("token"));
    EXPECT_EQ(at_cursor(), " rest");
    EXPECT_FALSE(parser->optional("nothing"));
    EXPECT_EQ(at_cursor(), "rest");
    EXPECT_TRUE(logged("Optional token not found [nothing] (warning #1)"));
}

TEST_F(parser_test, check_either_finds_the_token_that_stands_there) {
    load("x\nc here\n");
    EXPECT_EQ(parser->check_either_3("a", "b", "c"), 3);
    EXPECT_EQ(at_cursor(), "c here");
    EXPECT_TRUE(logged("Checked token expected [a], [b] or [c], found [x] (warning #1)"));
    parser->rewind();
    EXPECT_EQ(parser->check_either_2("x", "c"), 1);
}

TEST_F(parser_test, check_either_gives_up_after_five_lines) {
    load("1\n2\n3\n4\n5\nb\n");
    EXPECT_EQ(parser->check_either_3("a", "b", "c"), -1);
    EXPECT_EQ(parser->warnings(), 5);
    parser->rewind();
    EXPECT_EQ(parser->check_either_2("a", "b"), -1);
    EXPECT_TRUE(logged("Checked token expected [a] or [b], found [1]"));
    EXPECT_TRUE(logged("Unable to find either checked token [a] or [b] (warning #6)"));
}

struct until_case {
    const char* name;
    const char* text;
    std::int32_t result;
    const char* at_cursor;
};

void PrintTo(const until_case& c, std::ostream* os) {
    *os << c.name << ' ' << shown_text(c.text);
}

class search_until_table : public parser_test, public ::testing::WithParamInterface<until_case> {};

TEST_P(search_until_table, stops_where_expected) {
    load(GetParam().text);
    EXPECT_EQ(parser->search_until("$key", "$stop"), GetParam().result);
    EXPECT_EQ(at_cursor(), GetParam().at_cursor);
}

INSTANTIATE_TEST_SUITE_P(
    cases, search_until_table,
    ::testing::Values(until_case{"found", "a\n$key 1\n", 1, " 1"},
                      until_case{"stop_first", "a\n$stop\n$key 1\n", 0, "$stop"},
                      until_case{"hash_first", "a\n#x\n$stop\n", -1, "#x"},
                      until_case{"key_line_starting_with_hash_token", "$key\n", 1, ""},
                      until_case{"end", "a\n", -1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(parser_test, drop_white_space_variants) {
    load("x\n");
    char both[] = " a ";
    EXPECT_STREQ(parser->drop_white_space(both), "a");
    char blank[] = " \t\n";
    EXPECT_STREQ(parser->drop_white_space(blank), "");
    char leading[] = "\t ab c ";
    EXPECT_STREQ(parser->drop_leading_white_space(leading), "ab c ");
    EXPECT_STREQ(parser->drop_trailing_white_space(leading), "ab c");
}

TEST_F(parser_test, copy_to_eoln_of_exactly_the_maximum_reports_it_too_long) {
    const std::string value(256, 'v');
    load(value + "\n");
    std::array<char, 257> copy{};
    parser->copy_to_eoln(copy, parser->cursor(), 0);
    EXPECT_EQ(std::string(copy.data()), value);
    EXPECT_TRUE(logged("Token too long [" + std::string(255, 'v') +
                       "]. Length = 255. Max is 256 (error #1)"));
}

TEST_F(parser_test, copies_never_pass_the_callers_buffer) {
    load(std::string(100, 'v') + "\n");
    std::array<char, 9> small{};
    small.fill('x');
    parser->copy_to_eoln(small, 0, 0);
    EXPECT_EQ(std::string(small.data()), std::string(8, 'v'));
    parser->copy_to_next_white(small, 0, 500);
    EXPECT_EQ(std::string(small.data()), std::string(8, 'v'));
    EXPECT_TRUE(logged("Token too long [" + std::string(100, 'v') +
                       "]. Length = 100. Max is 8 (error #1)"));
}

TEST_F(parser_test, copy_to_next_white_groups_quoted_blanks_and_stops_at_high_bytes) {
    load("\"two words\" after\nab\xC3\xA9z\n");
    std::array<char, 64> copy{};
    parser->copy_to_next_white(copy, 0, 0);
    EXPECT_STREQ(copy.data(), "two words");
    parser->advance_to_next_white();
    EXPECT_EQ(at_cursor(), " after");
    ASSERT_TRUE(parser->search("ab"));
    parser->copy_to_next_white(copy, parser->cursor() - 2, 0);
    EXPECT_STREQ(copy.data(), "ab");
}

TEST_F(parser_test, copy_text_until_copies_across_lines_or_leaves_the_destination) {
    load("one\ntwo END rest\n");
    std::array<char, 64> copy{};
    parser->copy_text_until(copy, 0, "END", 0);
    EXPECT_STREQ(copy.data(), "one\ntwo ");
    parser->copy_text_until(copy, 0, "MISSING", 0);
    EXPECT_STREQ(copy.data(), "one\ntwo ");
    EXPECT_TRUE(logged("Looking for [MISSING], but never found it :( (error #1)"));
    parser->copy_text_until(copy, 0, "END", 10);
    EXPECT_STREQ(copy.data(), "one\ntwo ");
    EXPECT_TRUE(logged("Too much text (8 chars, 10 allowed) before END (error #2)"));
}

TEST_F(parser_test, error_line_counts_lines_of_the_file_as_loaded) {
    load("a\nbb\nccc\n");
    ASSERT_TRUE(parser->searchex("cc"));
    EXPECT_EQ(parser->get_error_line(), 3);
    parser->rewind();
    EXPECT_EQ(parser->get_error_line(), 1);
}

TEST_F(parser_test, error_line_walks_further_by_one_for_every_line_comment) {
    // The parsed text is "\n\nab\ncd\n". Each comment's LF stands in the parsed text and is also
    // counted inside its comment, so after two comment lines a cursor on 'b' (line 3 of the
    // file) ends the walk on line 4.
    load(";1\n;2\nab\ncd\n");
    ASSERT_TRUE(parser->searchex("a"));
    EXPECT_EQ(parser->get_error_line(), 4);
    parser->rewind();
    EXPECT_EQ(parser->get_error_line(), 1);
}

}  // namespace
}  // namespace velmira::testing
