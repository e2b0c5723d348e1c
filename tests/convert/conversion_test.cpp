// The conversion engine with a text-file codec, a recording view and stand-in producers: event
// lines, counters, titles, hints, autodelete, temporary files, pause, cancel and abandon.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "convert/conversion_bodies.h"
#include "convert/conversion_run.h"
#include "convert/dxt_producers.h"
#include "run_harness.h"
#include "settings/settings.h"
#include "support/temp_folder.h"

namespace velmira {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using velmira::testing::read_file;
using velmira::testing::recorder_view;
using velmira::testing::run_to_end;
using velmira::testing::stand_in;
using velmira::testing::temp_folder;
using velmira::testing::text_codec;
using velmira::testing::write_stand_in_producers;

namespace fs = std::filesystem;

const char* const kS3Hint = "Info: to increase S3TC performance, use it from TGA files";
const char* const kNvidiaHint =
    "Info: to increase nvDXT performance, use it from DDS/JPG/PSD/TGA files";
const char* const kAutodeleteInfo =
    "Info: option 'Autodelete source files' has been disabled because (input format = output "
    "format) and (input folder = output folder); you can guess the effect it would have "
    "otherwise...";

// Each test gets a source folder, an output folder, a tool folder with stand-in producers and
// fresh settings (autoclose off, so no run waits 2 s).
class conversion_test : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(folder.file("in"));
        fs::create_directory(folder.file("out"));
        fs::create_directory(folder.file("tools"));
        write_stand_in_producers(tools(), stand_in::writes_result);
        reset_settings(kResetAll);
        settings.general_autoclose_on_success = false;
        settings.default_input_directory.assign(in());
        settings.default_output_directory.assign(out());
    }
    std::string in() const { return folder.file("in"); }
    std::string out() const { return folder.file("out"); }
    std::string tools() const { return folder.file("tools"); }
    std::string source(const std::string& name, const std::string& content = "256x256") const {
        return folder.write("in/" + name, content);
    }
    testing::finished_run run_files(const std::vector<std::string>& strings) {
        return run_to_end(make_file_name_list(strings), codec, tools() + "/");
    }
    std::vector<std::string> in_folder() const { return names_in(in()); }
    std::vector<std::string> out_folder() const { return names_in(out()); }
    static std::vector<std::string> names_in(const std::string& path) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string producer_log() const { return read_file(tools() + "/producer.log"); }

    temp_folder folder;
    text_codec codec;
};

TEST(file_name_list_test, builds_the_two_layouts_and_counts_bytes) {
    const char single[] = "/img/ab.tga\0";
    auto list = build_file_name_list(single, sizeof single);
    EXPECT_EQ(list.count, 1u);
    EXPECT_EQ(list.bytes_used, 13u);
    EXPECT_EQ(list.source_path(1), "/img/ab.tga");
    EXPECT_EQ(list.source_name(1), "ab.tga");

    const char several[] = "D:/img\0a.tga\0b.tga\0";
    list = build_file_name_list(several, sizeof several);
    EXPECT_EQ(list.count, 2u);
    EXPECT_EQ(list.bytes_used, 20u);
    EXPECT_EQ(list.source_path(2), "D:/img/b.tga");
    EXPECT_EQ(list.folder(), "D:/img");
}

TEST(file_name_list_test, never_reads_past_the_buffer) {
    const char unterminated[] = {'/', 'a', '\0', 'b', 'c'};
    const auto list = build_file_name_list(unterminated, sizeof unterminated);
    EXPECT_EQ(list.count, 1u);
    EXPECT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(build_file_name_list("\0", 1).count, 0u);
}

struct start_line_case {
    std::vector<std::string> files;
    const char* format;
    bool s3;
    const char* line;
};

void PrintTo(const start_line_case& c, std::ostream* out) {
    *out << c.line;
}

class start_line_test : public conversion_test,
                        public ::testing::WithParamInterface<start_line_case> {};

TEST_P(start_line_test, names_formats_and_producer) {
    const auto& c = GetParam();
    settings.default_output_format.assign(c.format);
    settings.dds_use_s3_producer = c.s3;
    std::vector<std::string> strings;
    if (c.files.size() == 1) {
        strings.push_back(source(c.files[0]));
    } else {
        strings.push_back(in());
        for (const auto& name : c.files)
            strings.push_back(name), source(name);
    }
    const auto done = run_files(strings);
    ASSERT_FALSE(done.view->lines().empty());
    EXPECT_EQ(done.view->lines().front(), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    all, start_line_test,
    ::testing::Values(
        start_line_case{{"a.tga"}, "png", true, "Conversion from [TGA] to [PNG] started..."},
        start_line_case{
            {"a.tga"}, "dds", true, "Conversion from [TGA] to [DDS] using [S3TC] started..."},
        start_line_case{
            {"a.bmp", "b.png"}, "jpg", false, "Conversions from [BMP] to [JPG] started..."},
        start_line_case{{"a.bmp", "b.bmp"},
                        "dds",
                        false,
                        "Conversions from [BMP] to [DDS] using [nvDXT] started..."}));

TEST_F(conversion_test, single_file_to_an_image_format_replaces_nothing_half_way) {
    settings.default_output_format.assign("png");
    const auto done = run_files({source("a.tga")});
    EXPECT_THAT(done.view->lines(),
                ElementsAre("Conversion from [TGA] to [PNG] started...", "Done!"));
    EXPECT_THAT(done.view->operations(),
                ::testing::IsSupersetOf(
                    {"step", "success:1", "failure:0", "elapsed:-", "title:Progress", "ended"}));
    EXPECT_EQ(read_file(out() + "/a.png"), "png:256x256");
    EXPECT_THAT(out_folder(), ElementsAre("a.png"));
}

TEST_F(conversion_test, failed_save_keeps_the_existing_output_and_leaves_no_partial_file) {
    settings.default_output_format.assign("png");
    folder.write("out/a.png", "precious");
    codec.fail_saves = true;
    const auto done = run_files({source("a.tga")});
    EXPECT_THAT(done.view->lines(),
                ElementsAre("Conversion from [TGA] to [PNG] started...",
                            "Error: cannot save [a.tga]", "Conversion has failed"));
    EXPECT_EQ(read_file(out() + "/a.png"), "precious");
    EXPECT_THAT(out_folder(), ElementsAre("a.png"));
}

TEST_F(conversion_test, batch_shows_counters_title_and_partial_summary_after_each_file) {
    settings.default_output_format.assign("jpg");
    source("a.png", "bad");
    source("b.png");
    const auto done = run_files({in(), "a.png", "b.png"});
    EXPECT_THAT(
        done.view->lines(),
        ElementsAre("Conversions from [PNG] to [JPG] started...", "Error: cannot load [a.png]",
                    "Partial success: only 1/2 file(s) were successfully processed"));
    auto operations = done.view->operations();
    // Drop the elapsed texts, which depend on the clock.
    std::erase_if(operations, [](const std::string& op) { return op.rfind("elapsed:", 0) == 0; });
    EXPECT_THAT(
        operations,
        ElementsAre("line:Conversions from [PNG] to [JPG] started...",
                    "line:Error: cannot load [a.png]", "step", "title:Progress [50%]", "success:0",
                    "failure:1", "step", "title:Progress [100%]", "success:1", "failure:1",
                    "line:Partial success: only 1/2 file(s) were successfully processed",
                    "title:Progress", "ended"));
}

TEST_F(conversion_test, batch_of_three_rounds_the_title_and_counts_all_failures) {
    settings.default_output_format.assign("jpg");
    for (auto name : {"a.png", "b.png", "c.png"})
        source(name, "bad");
    const auto done = run_files({in(), "a.png", "b.png", "c.png"});
    const auto operations = done.view->operations();
    EXPECT_NE(std::find(operations.begin(), operations.end(), "title:Progress [67%]"),
              operations.end());
    EXPECT_EQ(done.view->lines().back(), "All conversions have failed");
}

TEST_F(conversion_test, batch_title_rounds_halves_up) {
    settings.default_output_format.assign("jpg");
    std::vector<std::string> strings{in()};
    for (auto name : {"a.png", "b.png", "c.png", "d.png", "e.png", "f.png", "g.png", "h.png"})
        strings.push_back(name), source(name);
    const auto done = run_files(strings);
    std::vector<std::string> titles;
    for (const std::string& operation : done.view->operations())
        if (operation.starts_with("title:"))
            titles.push_back(operation);
    EXPECT_THAT(titles,
                ElementsAre("title:Progress [13%]", "title:Progress [25%]", "title:Progress [38%]",
                            "title:Progress [50%]", "title:Progress [63%]", "title:Progress [75%]",
                            "title:Progress [88%]", "title:Progress [100%]", "title:Progress"));
}

TEST_F(conversion_test, autodelete_rule_sees_one_folder_written_two_ways) {
    settings.default_output_format.assign("tga");
    settings.general_autodelete_on_success = true;
    settings.default_output_directory.assign(in() + "/../in/");
    const auto done = run_files({source("a.tga")});
    EXPECT_THAT(done.view->lines(),
                ElementsAre("Conversion from [TGA] to [TGA] started...", kAutodeleteInfo, "Done!"));
    EXPECT_FALSE(settings.general_autodelete_on_success);
    EXPECT_EQ(read_file(in() + "/a.tga"), "tga:256x256");
}

TEST_F(conversion_test, autodelete_rule_compares_the_extension_with_its_letter_case) {
    settings.default_output_format.assign("tga");
    settings.general_autodelete_on_success = true;
    settings.default_output_directory.assign(in());
    const auto done = run_files({source("a.TGA")});
    EXPECT_THAT(done.view->lines(),
                ElementsAre("Conversion from [TGA] to [TGA] started...", "Done!"));
    EXPECT_TRUE(settings.general_autodelete_on_success);
    // The source is deleted; its output a.tga is another file.
    EXPECT_THAT(in_folder(), ElementsAre("a.tga"));
}

TEST_F(conversion_test, autodelete_never_deletes_the_output_of_the_same_step) {
    // The rule looks at the first file only; the second converts into itself.
    settings.default_output_format.assign("tga");
    settings.general_autodelete_on_success = true;
    settings.default_output_directory.assign(in());
    source("a.png");
    source("b.tga");
    const auto done = run_files({in(), "a.png", "b.tga"});
    EXPECT_EQ(done.view->lines().back(), "All done!");
    EXPECT_THAT(in_folder(), ElementsAre("a.tga", "b.tga"));
    EXPECT_EQ(read_file(in() + "/b.tga"), "tga:256x256");
}

TEST_F(conversion_test, autodelete_failure_adds_its_line_and_the_file_still_counts) {
    settings.default_output_format.assign("jpg");
    settings.general_autodelete_on_success = true;
    // Someone else deletes the source while it is being converted.
    codec.after_load = [](const std::string& path) { fs::remove(path); };
    const auto done = run_files({source("a.bmp")});
    EXPECT_THAT(done.view->lines(),
                ElementsAre("Conversion from [BMP] to [JPG] started...",
                            "Error: cannot delete source file [a.bmp] -> file in use, "
                            "write-protected or already deleted?",
                            "Done!"));
    EXPECT_THAT(out_folder(), ElementsAre("a.jpg"));
}

TEST_F(conversion_test, dds_size_check_and_hints_once_per_batch) {
    settings.default_output_format.assign("dds");
    settings.dds_use_s3_producer = true;
    source("a.tga");
    source("b.png");
    source("c.png");
    source("d.png", "256x100");
    const auto done = run_files({in(), "a.tga", "b.png", "c.png", "d.png"});
    EXPECT_THAT(done.view->lines(),
                ElementsAre("Conversions from [TGA] to [DDS] using [S3TC] started...", kS3Hint,
                            "Error: [d.png] is not a power of 2 in size",
                            "Partial success: only 3/4 file(s) were successfully processed"));
    EXPECT_THAT(out_folder(), ElementsAre("a.dds", "b.dds", "c.dds"));
    EXPECT_THAT(in_folder(), ElementsAre("a.tga", "b.png", "c.png", "d.png"));
}

// Each producer is started before its file is loaded and held until its input stands; the
// producers of files that fail to load or fail the size check never run, and none is left behind.
TEST_F(conversion_test, producers_start_held_and_run_only_for_files_that_get_that_far) {
    settings.default_output_format.assign("dds");
    for (const bool s3 : {true, false}) {
        settings.dds_use_s3_producer = s3;
        write_stand_in_producers(tools(), stand_in::writes_result);
        fs::remove(tools() + "/producer.log");
        for (const auto& name : names_in(out()))
            fs::remove(out() + "/" + name);
        // Each run notes, once released, whether it was started held, and after its work whether
        // its input was there.
        for (const char* tool : {"s3tc", "nvdxt"}) {
            const std::string script = tools() + "/" + tool;
            const std::string body = read_file(script);
            const std::size_t after_hold = body.find(testing::kStandInWaitsForRelease) +
                                           std::string(testing::kStandInWaitsForRelease).size();
            std::ofstream(script, std::ios::trunc)
                << body.substr(0, after_hold) << "echo \"held=${VELMIRA_HELD_START-no}\" >> '"
                << tools() << "/producer.log'\n"
                << body.substr(after_hold) << "for a in \"$@\"; do src=$a; done\n"
                << "[ -f \"$src\" ] && echo input >> '" << tools() << "/producer.log'\n";
        }
        source("a.png", "bad");
        source("b.png", "256x100");
        source("c.png");
        source("d.tga");
        const auto done = run_files({in(), "a.png", "b.png", "c.png", "d.tga"});
        EXPECT_THAT(out_folder(), ElementsAre("c.dds", "d.dds")) << s3;
        // Two runs, each held, each with its input (the arguments logged end with "--").
        const std::string log = producer_log();
        const auto count = [&log](const std::string& text) {
            std::size_t found = 0;
            for (std::size_t at = 0; (at = log.find(text, at)) != std::string::npos; ++at)
                ++found;
            return found;
        };
        EXPECT_EQ(count("held="), 2u) << log;
        EXPECT_EQ(count("held=1\n"), 2u) << log;
        EXPECT_EQ(count("--\ninput\n"), 2u) << log;
        int status = 0;
        EXPECT_TRUE(::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD);
        for (const char* name : {"a.png", "b.png", "c.png", "d.tga"})
            fs::remove(in() + "/" + name);
    }
}

// The pixels a file loaded are freed before its producer runs (the producer decodes the file
// itself) and after every file, so that no picture is held beside the next. A save after a
// release fails, so the temporary copies were made before it.
TEST_F(conversion_test, loaded_pixels_are_freed_before_the_producer_and_after_each_file) {
    settings.default_output_format.assign("dds");
    settings.dds_use_s3_producer = true;
    source("a.tga");
    source("b.png");
    source("c.png", "256x100");
    const std::string log = tools() + "/producer.log";
    codec.after_load = [&](const std::string& path) {
        std::ofstream(log, std::ios::app) << "load " << fs::path(path).filename().string() << "\n";
    };
    codec.after_release = [&] { std::ofstream(log, std::ios::app) << "released\n"; };
    const auto done = run_files({in(), "a.tga", "b.png", "c.png"});
    EXPECT_THAT(out_folder(), ElementsAre("a.dds", "b.dds"));
    // Each producer's arguments end with "--"; the lines before them, after the last file's.
    const std::string text = producer_log();
    std::vector<std::string> before_each;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find("--\n", from)) != std::string::npos; from = end + 3)
        before_each.push_back(text.substr(from, end - from));
    ASSERT_EQ(before_each.size(), 2u);
    for (const auto& lines : before_each) {
        const auto released = lines.rfind("released\n");
        ASSERT_NE(released, std::string::npos) << lines;
        EXPECT_EQ(lines.find("load ", released), std::string::npos) << lines;
    }
    EXPECT_THAT(text.substr(from), ::testing::EndsWith("load c.png\nreleased\n"));
}

// Each file of a batch that is loaded (and fits, for dds) names the next file to the codec before
// it is saved, so that the codec may decode that one beside the save; the last names none, and a
// single file none.
TEST_F(conversion_test, a_batch_names_the_next_files_once_each_file_is_loaded) {
    struct kind {
        const char* format;
        const char* expected;
    };
    const kind kinds[] = {
        {"jpg",
         "load a.png\nexpect bad.png\nexpect c.png\nexpect d.png\nsave\nload bad.png\n"
         "load c.png\nexpect d.png\nexpect f.png\nsave\nload d.png\nexpect f.png\nsave\n"
         "load f.png\nsave\n"},
        {"dds",
         "load a.png\nexpect bad.png\nexpect c.png\nexpect d.png\nsave\nload bad.png\n"
         "load c.png\nload d.png\nexpect f.png\nsave\nload f.png\nsave\n"},
    };
    for (const kind& k : kinds) {
        SCOPED_TRACE(k.format);
        settings.default_output_format.assign(k.format);
        settings.dds_use_s3_producer = true;
        fs::remove_all(out());
        fs::create_directories(out());
        source("a.png");
        source("bad.png", "bad");
        source("c.png", "256x100");  // not a power of two: no dds
        source("d.png");
        source("f.png");
        std::string calls;
        codec.after_load = [&](const std::string& path) {
            calls += "load " + fs::path(path).filename().string() + "\n";
        };
        codec.after_expect_load = [&](const std::string& path) {
            calls += "expect " + fs::path(path).filename().string() + "\n";
        };
        codec.after_save = [&](const std::string&) { calls += "save\n"; };
        run_files({in(), "a.png", "bad.png", "c.png", "d.png", "f.png"});
        EXPECT_EQ(calls, k.expected);
        calls.clear();
        run_files({source("e.png")});
        EXPECT_EQ(calls, "load e.png\nsave\n");
    }
}

TEST_F(conversion_test, s3_takes_capital_tga_for_another_format_and_nvidia_passes_capital_bmp) {
    settings.default_output_format.assign("dds");
    settings.dds_use_s3_producer = true;
    auto done = run_files({source("a.TGA")});
    EXPECT_THAT(
        done.view->lines(),
        ElementsAre("Conversion from [TGA] to [DDS] using [S3TC] started...", kS3Hint, "Done!"));
    settings.dds_use_s3_producer = false;
    done = run_files({source("b.BMP")});
    EXPECT_THAT(done.view->lines(),
                ElementsAre("Conversion from [BMP] to [DDS] using [nvDXT] started...", "Done!"));
    EXPECT_THAT(out_folder(), ElementsAre("a.dds", "b.dds"));
    EXPECT_THAT(in_folder(), ElementsAre("a.TGA", "b.BMP"));
}

struct producer_failure_case {
    bool s3;
    stand_in behaviour;
    bool remove_tool;
    std::vector<std::string> lines;  // "%T" stands for the tool folder, "%O" for the output
};

void PrintTo(const producer_failure_case& c, std::ostream* out) {
    *out << (c.s3 ? "s3" : "nvidia") << " " << c.lines[2];
}

class producer_failure_test : public conversion_test,
                              public ::testing::WithParamInterface<producer_failure_case> {};

TEST_P(producer_failure_test, gives_the_producer_line_then_the_failed_line_and_cleans_up) {
    const auto& c = GetParam();
    settings.default_output_format.assign("dds");
    settings.dds_use_s3_producer = c.s3;
    write_stand_in_producers(tools(), c.behaviour);
    if (c.remove_tool)
        fs::remove(tools() + (c.s3 ? "/s3tc" : "/nvdxt"));
    const auto done = run_files({source("photo.png")});
    std::vector<std::string> expected;
    for (std::string line : c.lines) {
        for (auto [key, value] :
             {std::pair{std::string("%T"), tools()}, std::pair{std::string("%I"), in()},
              std::pair{std::string("%O"), out()}}) {
            const auto at = line.find(key);
            if (at != std::string::npos)
                line.replace(at, 2, value);
        }
        expected.push_back(line);
    }
    EXPECT_THAT(done.view->lines(), ElementsAreArray(expected));
    EXPECT_THAT(in_folder(), ElementsAre("photo.png"));
    EXPECT_TRUE(out_folder().empty());
}

INSTANTIATE_TEST_SUITE_P(
    all, producer_failure_test,
    ::testing::Values(
        producer_failure_case{
            true,
            stand_in::writes_result,
            true,
            {"Conversion from [PNG] to [DDS] using [S3TC] started...", kS3Hint,
             "Error: S3TC tool not found [%T/s3tc]", "Error: S3TC failed to process [photo.png]",
             "Conversion has failed"}},
        producer_failure_case{
            false,
            stand_in::writes_nothing,
            false,
            {"Conversion from [PNG] to [DDS] using [nvDXT] started...", kNvidiaHint,
             "Error: nvDXT probably failed to create [%O/temp_photo.dds] -> "
             "file not found",
             "Error: nvDXT failed to process [photo.png]", "Conversion has failed"}},
        producer_failure_case{
            true,
            stand_in::writes_empty,
            false,
            {"Conversion from [PNG] to [DDS] using [S3TC] started...", kS3Hint,
             "Error: S3TC probably failed to create [%I/temp_photo.dds] -> file "
             "size is NULL",
             "Error: S3TC failed to process [photo.png]", "Conversion has failed"}}));

TEST_F(conversion_test, temporary_names_never_take_a_file_the_user_has) {
    settings.default_output_format.assign("dds");
    settings.dds_use_s3_producer = true;
    folder.write("in/temp_photo.tga", "mine");
    folder.write("out/temp_photo.dds", "mine too");
    const auto done = run_files({source("photo.png")});
    EXPECT_EQ(done.view->lines().back(), "Done!");
    EXPECT_THAT(producer_log(), ::testing::HasSubstr(in() + "/temp1_photo.tga"));
    EXPECT_EQ(read_file(in() + "/temp_photo.tga"), "mine");
    EXPECT_EQ(read_file(out() + "/temp_photo.dds"), "mine too");
    EXPECT_THAT(in_folder(), ElementsAre("photo.png", "temp_photo.tga"));
    EXPECT_THAT(out_folder(), ElementsAre("photo.dds", "temp_photo.dds"));
}

TEST_F(conversion_test, s3_never_writes_over_a_dds_beside_its_source) {
    settings.default_output_format.assign("dds");
    settings.dds_use_s3_producer = true;
    folder.write("in/photo.dds", "mine");
    const auto done = run_files({source("photo.tga")});
    EXPECT_THAT(done.view->lines(),
                ElementsAre("Conversion from [TGA] to [DDS] using [S3TC] started...", "Done!"));
    EXPECT_EQ(read_file(in() + "/photo.dds"), "mine");
    EXPECT_THAT(in_folder(), ElementsAre("photo.dds", "photo.tga"));
    EXPECT_THAT(out_folder(), ElementsAre("photo.dds"));
}

TEST_F(conversion_test,
       s3_result_stays_when_the_output_folder_is_the_source_folder_written_otherwise) {
    settings.default_output_format.assign("dds");
    settings.dds_use_s3_producer = true;
    settings.default_output_directory.assign(folder.path() + "/./in/");
    const auto done = run_files({source("photo.tga")});
    EXPECT_EQ(done.view->lines().back(), "Done!");
    EXPECT_THAT(in_folder(), ElementsAre("photo.dds", "photo.tga"));
}

TEST_F(conversion_test, nvidia_rename_replaces_an_existing_target) {
    settings.default_output_format.assign("dds");
    settings.dds_use_s3_producer = false;
    folder.write("out/photo.dds", "old");
    const auto done = run_files({source("photo.bmp")});
    EXPECT_EQ(done.view->lines().back(), "Done!");
    EXPECT_EQ(read_file(out() + "/photo.dds"), "dds");
    EXPECT_THAT(out_folder(), ElementsAre("photo.dds"));
}

TEST_F(conversion_test, path_too_long_gives_its_own_line_and_the_batch_goes_on) {
    settings.default_output_format.assign("jpg");
    const std::string long_name(250, 'x');
    source(long_name + ".png");
    source("b.png");
    const auto done = run_files({in(), long_name + ".png", "b.png"});
    EXPECT_THAT(done.view->lines(),
                ElementsAre("Conversions from [PNG] to [JPG] started...",
                            "Error: path too long for this system [" + long_name + ".png]",
                            "Partial success: only 1/2 file(s) were successfully processed"));
}

struct same_output_case {
    const char* format;
    bool s3;
    const char* start_line;
    std::vector<std::string> hints;
};

void PrintTo(const same_output_case& c, std::ostream* out) {
    *out << c.format << (c.s3 ? " s3" : " nvidia");
}

class same_output_test : public conversion_test,
                         public ::testing::WithParamInterface<same_output_case> {};

// x.png, x.tga and x.bmp of one folder all name the output x.<format>: the first made stays, each
// later one fails with its own line and counts as a failure. An output that stood before the run
// is replaced as any other.
TEST_P(same_output_test, a_later_file_never_replaces_an_output_of_the_same_run) {
    const auto& c = GetParam();
    settings.default_output_format.assign(c.format);
    settings.dds_use_s3_producer = c.s3;
    const std::string output = std::string("x.") + c.format;
    folder.write("out/" + output, "from before the run");
    source("x.bmp", "bad");
    source("x.png", "8x8");
    source("x.tga", "16x16");
    const auto done = run_files({in(), "x.bmp", "x.png", "x.tga"});
    std::vector<std::string> expected{c.start_line, "Error: cannot load [x.bmp]"};
    expected.insert(expected.end(), c.hints.begin(), c.hints.end());
    expected.push_back("Error: [x.tga] would replace [" + output +
                       "], converted from [x.png] in this run");
    expected.push_back("Partial success: only 1/3 file(s) were successfully processed");
    EXPECT_THAT(done.view->lines(), ElementsAreArray(expected));
    EXPECT_THAT(done.view->operations(), ::testing::Contains("failure:2"));
    if (std::string(c.format) != "dds")
        EXPECT_EQ(read_file(out() + "/" + output), std::string(c.format) + ":8x8");
    else
        EXPECT_EQ(read_file(out() + "/" + output), "dds");
    EXPECT_THAT(out_folder(), ElementsAre(output));
    EXPECT_THAT(in_folder(), ElementsAre("x.bmp", "x.png", "x.tga"));
}

INSTANTIATE_TEST_SUITE_P(
    all, same_output_test,
    ::testing::Values(
        same_output_case{"png", false, "Conversions from [BMP] to [PNG] started...", {}},
        same_output_case{"tga", false, "Conversions from [BMP] to [TGA] started...", {}},
        same_output_case{
            "dds", true, "Conversions from [BMP] to [DDS] using [S3TC] started...", {kS3Hint}},
        same_output_case{"dds",
                         false,
                         "Conversions from [BMP] to [DDS] using [nvDXT] started...",
                         {kNvidiaHint}}));

TEST_F(conversion_test, awkward_names_reach_the_producer_as_one_argument) {
    settings.default_output_format.assign("dds");
    settings.dds_use_s3_producer = false;
    const std::string name = "it's a \"odd\" name; $HOME & Ünïcødé.jpg";
    const auto done = run_files({source(name)});
    EXPECT_EQ(done.view->lines().back(), "Done!");
    EXPECT_THAT(producer_log(), ::testing::HasSubstr("-swap\n"));
    EXPECT_THAT(producer_log(), ::testing::HasSubstr("\n" + in() + "/" + name + "\n"));
    EXPECT_THAT(out_folder(), ElementsAre("it's a \"odd\" name; $HOME & Ünïcødé.dds"));
}

TEST_F(conversion_test, cancel_during_a_batch_finishes_the_file_under_way) {
    settings.default_output_format.assign("jpg");
    std::vector<std::string> strings{in()};
    for (auto name : {"a.png", "b.png", "c.png", "d.png", "e.png"})
        strings.push_back(name), source(name);
    std::shared_ptr<conversion_run> run;
    std::mutex started;
    started.lock();
    codec.after_load = [&](const std::string&) {
        std::lock_guard wait(started);
        run->cancel();
    };
    auto view = std::make_shared<recorder_view>();
    run = start_run(make_file_name_list(strings), view, codec, {tools() + "/"});
    started.unlock();
    ASSERT_TRUE(run->wait_until_stopped(std::chrono::seconds(10)));
    EXPECT_THAT(view->lines(),
                ElementsAre("Conversions from [PNG] to [JPG] started...",
                            "Partial success: only 1/5 file(s) were successfully processed",
                            "Worker thread terminated"));
    const auto operations = view->operations();
    EXPECT_NE(std::find(operations.begin(), operations.end(), "title:Progress [20%]"),
              operations.end());
    EXPECT_THAT(out_folder(), ElementsAre("a.jpg"));
}

TEST_F(conversion_test, pause_holds_the_worker_at_its_next_gate_until_resume) {
    settings.default_output_format.assign("jpg");
    source("a.png");
    source("b.png");
    std::shared_ptr<conversion_run> run;
    std::mutex started;
    started.lock();
    codec.after_load = [&](const std::string& path) {
        std::lock_guard wait(started);
        if (path.ends_with("a.png"))
            run->pause();
    };
    auto view = std::make_shared<recorder_view>();
    run = start_run(make_file_name_list({in(), "a.png", "b.png"}), view, codec, {tools() + "/"});
    started.unlock();
    ASSERT_TRUE(view->wait_for_line("Worker thread suspended"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(view->steps(), 0);
    EXPECT_TRUE(out_folder().empty());
    EXPECT_FALSE(run->stopped());
    EXPECT_FALSE(run->pause());
    EXPECT_TRUE(run->resume());
    ASSERT_TRUE(run->wait_until_stopped(std::chrono::seconds(10)));
    EXPECT_THAT(view->lines(),
                ElementsAre("Conversions from [PNG] to [JPG] started...", "Worker thread suspended",
                            "Worker thread resumed", "All done!"));
}

TEST_F(conversion_test, paused_then_cancelled_stays_still_and_abandon_removes_the_temporary_file) {
    settings.default_output_format.assign("dds");
    settings.dds_use_s3_producer = true;
    std::shared_ptr<conversion_run> run;
    std::mutex started;
    started.lock();
    codec.after_save = [&](const std::string&) {
        std::lock_guard wait(started);
        run->pause();
        run->cancel();
    };
    auto view = std::make_shared<recorder_view>();
    run = start_run(make_file_name_list({source("photo.png")}), view, codec, {tools() + "/"});
    started.unlock();
    ASSERT_TRUE(view->wait_for_line("Worker thread suspended"));
    EXPECT_FALSE(run->wait_until_stopped(std::chrono::milliseconds(300)));
    EXPECT_THAT(in_folder(), ElementsAre("photo.png", "temp_photo.tga"));
    run->abandon();
    ASSERT_TRUE(run->wait_until_stopped(std::chrono::seconds(10)));
    EXPECT_THAT(view->lines(), ElementsAre("Conversion from [PNG] to [DDS] using [S3TC] started...",
                                           kS3Hint, "Worker thread suspended"));
    EXPECT_THAT(in_folder(), ElementsAre("photo.png"));
    EXPECT_TRUE(out_folder().empty());
}

// Paused and cancelled while a file's output is being written: the worker finishes that file and
// counts it, then stays still without its summary; the counters and the files agree throughout.
TEST_F(conversion_test, a_file_finished_while_paused_and_cancelled_is_counted_before_it_stays) {
    settings.default_output_format.assign("jpg");
    std::vector<std::string> strings{in()};
    for (auto name : {"a.png", "b.png", "c.png"})
        strings.push_back(name), source(name);
    std::shared_ptr<conversion_run> run;
    std::mutex started;
    started.lock();
    codec.after_save = [&](const std::string& path) {
        std::lock_guard wait(started);
        if (path.find("/b.") != std::string::npos) {
            run->pause();
            run->cancel();
        }
    };
    auto view = std::make_shared<recorder_view>();
    run = start_run(make_file_name_list(strings), view, codec, {tools() + "/"});
    started.unlock();
    ASSERT_TRUE(view->wait_for_line("Worker thread suspended"));
    const auto counted = [&] {
        const auto operations = view->operations();
        return std::find(operations.begin(), operations.end(), "success:2") != operations.end();
    };
    for (int tries = 0; tries < 1000 && !counted(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(counted());
    EXPECT_FALSE(run->wait_until_stopped(std::chrono::milliseconds(300)));
    EXPECT_THAT(out_folder(), ElementsAre("a.jpg", "b.jpg"));
    run->abandon();
    ASSERT_TRUE(run->wait_until_stopped(std::chrono::seconds(10)));
    EXPECT_THAT(view->lines(), ElementsAre("Conversions from [PNG] to [JPG] started...",
                                           "Worker thread suspended"));
    EXPECT_EQ(view->steps(), 2);
    EXPECT_THAT(out_folder(), ElementsAre("a.jpg", "b.jpg"));
}

TEST_F(conversion_test, a_front_end_that_lets_go_mid_run_is_never_called_again) {
    settings.default_output_format.assign("jpg");
    source("a.png");
    source("b.png");
    std::mutex started;
    started.lock();
    std::weak_ptr<recorder_view> watched;
    std::shared_ptr<conversion_run> run;
    codec.after_load = [&](const std::string&) { std::lock_guard wait(started); };
    {
        auto view = std::make_shared<recorder_view>();
        watched = view;
        run =
            start_run(make_file_name_list({in(), "a.png", "b.png"}), view, codec, {tools() + "/"});
        run->detach_view();
    }
    EXPECT_TRUE(watched.expired());
    started.unlock();
    ASSERT_TRUE(run->wait_until_stopped(std::chrono::seconds(10)));
    EXPECT_THAT(out_folder(), ElementsAre("a.jpg", "b.jpg"));
}

TEST_F(conversion_test, autoclose_ends_the_dialog_only_when_every_file_succeeded) {
    settings.default_output_format.assign("jpg");
    settings.general_autoclose_on_success = true;
    auto done = run_files({source("a.png")});
    EXPECT_EQ(done.view->operations().back(), "end_dialog");
    done = run_files({source("b.png", "bad")});
    EXPECT_EQ(done.view->operations().back(), "ended");
}

struct command_case {
    bool s3;
    const char* format;
    bool mipmaps;
    const char* source;
    const char* text;
    std::vector<std::string> argv;
};

void PrintTo(const command_case& c, std::ostream* out) {
    *out << c.text;
}

class command_line_test : public ::testing::TestWithParam<command_case> {};

TEST_P(command_line_test, text_and_arguments_come_from_the_same_parts) {
    const auto& c = GetParam();
    settings_record record;
    record.dds_dxtc_format.assign(c.format);
    record.dds_build_mipmaps = c.mipmaps;
    record.default_output_directory.assign("/d/out");
    const auto command =
        c.s3 ? s3_command(record, "/conv/", c.source) : nvidia_command(record, "/conv/", c.source);
    EXPECT_EQ(command.text, c.text);
    EXPECT_EQ(command.argv, c.argv);
}

INSTANTIATE_TEST_SUITE_P(
    all, command_line_test,
    ::testing::Values(
        command_case{true,
                     "dxt3",
                     true,
                     "/img/a.tga",
                     "/conv/s3tc /3 /m \"/img/a.tga\"",
                     {"/conv/s3tc", "/3", "/m", "/img/a.tga"}},
        command_case{true,
                     "dxt3",
                     false,
                     "/img/a.tga",
                     "/conv/s3tc /3  \"/img/a.tga\"",
                     {"/conv/s3tc", "/3", "/img/a.tga"}},
        command_case{true,
                     "dxt9",
                     true,
                     "/img/a b.tga",
                     "/conv/s3tc  /m \"/img/a b.tga\"",
                     {"/conv/s3tc", "/m", "/img/a b.tga"}},
        command_case{false,
                     "dxt3",
                     true,
                     "/img/a.jpg",
                     "/conv/nvdxt -overwrite -swap -24 dxt3 -32 dxt3    -outdir \"/d/out\" "
                     "\"/img/a.jpg\"",
                     {"/conv/nvdxt", "-overwrite", "-swap", "-24", "dxt3", "-32", "dxt3", "-outdir",
                      "/d/out", "/img/a.jpg"}},
        command_case{false,
                     "dxt1",
                     false,
                     "/img/a.JPG",
                     "/conv/nvdxt -overwrite  -24 dxt1c -32 dxt1a -nomipmap   -outdir \"/d/out\" "
                     "\"/img/a.JPG\"",
                     {"/conv/nvdxt", "-overwrite", "-24", "dxt1c", "-32", "dxt1a", "-nomipmap",
                      "-outdir", "/d/out", "/img/a.JPG"}},
        // A relative source starting with '-' is named from the current folder, never taken
        // for an option; an absolute one is given as it is.
        command_case{true,
                     "dxt5",
                     false,
                     "-a.tga",
                     "/conv/s3tc /5  \"./-a.tga\"",
                     {"/conv/s3tc", "/5", "./-a.tga"}},
        command_case{false,
                     "dxt5",
                     true,
                     "-nomipmap.jpg",
                     "/conv/nvdxt -overwrite -swap -24 dxt5 -32 dxt5    -outdir \"/d/out\" "
                     "\"./-nomipmap.jpg\"",
                     {"/conv/nvdxt", "-overwrite", "-swap", "-24", "dxt5", "-32", "dxt5", "-outdir",
                      "/d/out", "./-nomipmap.jpg"}},
        command_case{false,
                     "dxt5",
                     true,
                     "/img/-a.tga",
                     "/conv/nvdxt -overwrite  -24 dxt5 -32 dxt5    -outdir \"/d/out\" "
                     "\"/img/-a.tga\"",
                     {"/conv/nvdxt", "-overwrite", "-24", "dxt5", "-32", "dxt5", "-outdir",
                      "/d/out", "/img/-a.tga"}}));

}  // namespace
}  // namespace velmira
