// Command lines of s3tc and nvdxt: any order, defaults, usage errors, output paths.
#include "producers/producer_options.h"

#include <gtest/gtest.h>

namespace velmira {
namespace {

struct parse_case {
    const char* title;
    producer_kind kind;
    std::vector<std::string> arguments;
    parse_status status;
    std::string source;
    std::optional<dxt_format> without_alpha;
    std::optional<dxt_format> with_alpha;
    bool mipmaps;
    std::string output;  // output_path() when the status is run
};

void PrintTo(const parse_case& c, std::ostream* out) {
    *out << c.title;
}

class parse_test : public ::testing::TestWithParam<parse_case> {};

TEST_P(parse_test, gives_options) {
    const parse_case& c = GetParam();
    const parse_result result = c.kind == producer_kind::s3 ? parse_s3tc_arguments(c.arguments)
                                                            : parse_nvdxt_arguments(c.arguments);
    ASSERT_EQ(result.status, c.status) << result.problem;
    if (c.status == parse_status::usage_error) {
        EXPECT_FALSE(result.problem.empty());
    }
    if (c.status != parse_status::run)
        return;
    EXPECT_EQ(result.options.source, c.source);
    EXPECT_EQ(result.options.format_without_alpha, c.without_alpha);
    EXPECT_EQ(result.options.format_with_alpha, c.with_alpha);
    EXPECT_EQ(result.options.mipmaps, c.mipmaps);
    EXPECT_EQ(output_path(result.options), c.output);
}

using F = dxt_format;
constexpr auto s3 = producer_kind::s3;
constexpr auto nv = producer_kind::nvidia;
constexpr auto run = parse_status::run;
constexpr auto bad = parse_status::usage_error;
const std::nullopt_t none = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    producers, parse_test,
    ::testing::Values(
        parse_case{"s3_full",
                   s3,
                   {"/3", "/m", "/img/a.tga"},
                   run,
                   "/img/a.tga",
                   F::dxt3,
                   F::dxt3,
                   true,
                   "/img/a.dds"},
        parse_case{"s3_any_order",
                   s3,
                   {"/img/a.b.tga", "/m", "/1"},
                   run,
                   "/img/a.b.tga",
                   F::dxt1c,
                   F::dxt1a,
                   true,
                   "/img/a.b.dds"},
        parse_case{"s3_empty_options_skipped",
                   s3,
                   {"/5", "", "/img/x"},
                   run,
                   "/img/x",
                   F::dxt5,
                   F::dxt5,
                   false,
                   "/img/x.dds"},
        parse_case{
            "s3_no_format", s3, {"/img/a.png"}, run, "/img/a.png", none, none, false, "/img/a.dds"},
        // A name that is only an extension loses it, as with any other name.
        parse_case{
            "s3_dot_file", s3, {"/img/.tga"}, run, "/img/.tga", none, none, false, "/img/.dds"},
        parse_case{"nv_dot_file",
                   nv,
                   {"-outdir", "/out", "./.tga"},
                   run,
                   "./.tga",
                   none,
                   none,
                   true,
                   "/out/.dds"},
        // A relative source starting with '-' reaches the producers named from the current folder.
        parse_case{
            "s3_dash_name", s3, {"./-a.tga"}, run, "./-a.tga", none, none, false, "./-a.dds"},
        parse_case{"nv_dash_name", nv, {"./-a.tga"}, run, "./-a.tga", none, none, true, "./-a.dds"},
        parse_case{"s3_help", s3, {"--help"}, parse_status::help, "", none, none, false, ""},
        parse_case{"s3_unknown", s3, {"-x", "/img/a.tga"}, bad, "", none, none, false, ""},
        parse_case{"s3_no_source", s3, {"/3", "/m"}, bad, "", none, none, false, ""},
        parse_case{"s3_two_sources", s3, {"/a.tga", "/b.tga"}, bad, "", none, none, false, ""},
        parse_case{"nv_full",
                   nv,
                   {"-overwrite", "-swap", "-24", "dxt1c", "-32", "dxt1a", "-outdir", "/out",
                    "/img/a.jpg"},
                   run,
                   "/img/a.jpg",
                   F::dxt1c,
                   F::dxt1a,
                   true,
                   "/out/a.dds"},
        parse_case{
            "nv_any_order",
            nv,
            {"/img/a.jpg", "-nomipmap", "-outdir", "/o u t", "-32", "dxt5", "-quick", "-dither"},
            run,
            "/img/a.jpg",
            none,
            F::dxt5,
            false,
            "/o u t/a.dds"},
        parse_case{
            "nv_no_outdir", nv, {"/img/a.tga"}, run, "/img/a.tga", none, none, true, "/img/a.dds"},
        parse_case{"nv_end_of_options",
                   nv,
                   {"--", "-odd name.tga"},
                   run,
                   "-odd name.tga",
                   none,
                   none,
                   true,
                   "-odd name.dds"},
        parse_case{"nv_format_missing", nv, {"/img/a.tga", "-24"}, bad, "", none, none, false, ""},
        parse_case{
            "nv_format_unknown", nv, {"-24", "dxt2", "/img/a.tga"}, bad, "", none, none, false, ""},
        parse_case{
            "nv_outdir_missing", nv, {"/img/a.tga", "-outdir"}, bad, "", none, none, false, ""},
        parse_case{"nv_unknown", nv, {"-fast", "/img/a.tga"}, bad, "", none, none, false, ""},
        parse_case{"nv_s3_option", nv, {"/3", "/img/a.tga"}, bad, "", none, none, false, ""}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace velmira
