// velmira-cli end to end on copies of real textures, with the real s3tc and nvdxt or stand-ins:
// exact event lines, exit status, decoded outputs, temporary files gone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../convert/run_harness.h"
#include "platform/process.h"
#include "producer_test_images.h"
#include "support/reference_png.h"
#include "support/temp_folder.h"
#include "tools/devil_wrapper/devil_wrapper.h"

extern char** environ;

namespace velmira {
namespace {

using ::testing::ElementsAre;
using velmira::testing::read_file;
using velmira::testing::temp_folder;
namespace fs = std::filesystem;

const char* const kS3Hint = "Info: to increase S3TC performance, use it from TGA files";
const char* const kNvidiaHint =
    "Info: to increase nvDXT performance, use it from DDS/JPG/PSD/TGA files";

// DXT keeps a texture within this floor (a flipped or channel-swapped result falls far below it);
// nvdxt reaches about 23.5 dB on the noisy scorch texture, s3tc above 28 dB.
constexpr double kDdsPsnrFloor = 20;

struct cli_result {
    int status = -1;
    std::vector<std::string> lines;
};

std::shared_ptr<const preview_image> decode(const std::string& path) {
    if (!image_wrapper.load(path) || !image_wrapper.capture_preview())
        return nullptr;
    return image_wrapper.preview_copy();
}

// Peak signal-to-noise ratio over the colour channels, in dB; 0 when the sizes differ.
double psnr(const preview_image& a, const preview_image& b) {
    if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size())
        return 0;
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) {
        if (i % 4 == 3)
            continue;
        const double d = double(a.rgba[i]) - double(b.rgba[i]);
        sum += d * d;
        ++n;
    }
    if (sum == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

class convert_cli_test : public ::testing::Test {
  protected:
    void SetUp() override {
        image_wrapper.generate_image();
        for (auto sub : {"bin", "img", "out"})
            fs::create_directory(folder.file(sub));
        for (auto tool : {"velmira-cli", "s3tc", "nvdxt"})
            fs::copy_file(testing::bin_dir() + "/" + tool, bin() + "/" + tool);
    }
    std::string bin() const { return folder.file("bin"); }
    std::string img() const { return folder.file("img"); }
    std::string out() const { return folder.file("out"); }
    std::string corpus(const std::string& name, const std::string& as = {}) const {
        const std::string target = img() + "/" + (as.empty() ? name : as);
        fs::copy_file(testing::corpus_dir() + "/" + name, target);
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
        return target;
    }
    // Puts in place of s3tc a producer that takes its time and says when it has started: by
    // making the file whose name it gives.
    std::string slow_s3tc() const {
        const std::string started = folder.file("started");
        {
            std::ofstream script(bin() + "/s3tc", std::ios::binary | std::ios::trunc);
            script << "#!/bin/sh\n"
                   << testing::kStandInWaitsForRelease << "for a in \"$@\"; do src=$a; done\n: > '"
                   << started << "'\nsleep 1\nprintf dds > \"${src%.*}.dds\"\n";
        }
        fs::permissions(bin() + "/s3tc", fs::perms::owner_all);
        return started;
    }
    cli_result cli(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), bin() + "/velmira-cli");
        const auto child = platform::run_hidden_and_wait(arguments);
        cli_result result;
        result.status = child.exit_code;
        std::istringstream text(child.output);
        for (std::string line; std::getline(text, line);)
            result.lines.push_back(line);
        return result;
    }
    std::vector<std::string> names_in(const std::string& path) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    double psnr_of(const std::string& source, const std::string& output) const {
        const auto a = decode(source);
        const auto b = decode(output);
        if (!a || !b)
            return 0;
        return psnr(*a, *b);
    }

    temp_folder folder;
};

TEST_F(convert_cli_test, lossless_batch_matches_its_sources_pixel_for_pixel) {
    corpus("a24_scorch.png");
    corpus("a28_proto_grate.tga");
    for (auto format : {"tga", "bmp", "png"}) {
        const auto result = cli(
            {"-f", format, "-o", out(), img() + "/a24_scorch.png", img() + "/a28_proto_grate.tga"});
        EXPECT_EQ(result.status, 0);
        const std::string upper = format == std::string("tga")   ? "TGA"
                                  : format == std::string("bmp") ? "BMP"
                                                                 : "PNG";
        EXPECT_THAT(
            result.lines,
            ElementsAre("Conversions from [PNG] to [" + upper + "] started...", "All done!"));
        EXPECT_EQ(psnr_of(img() + "/a24_scorch.png", out() + "/a24_scorch." + format), 99);
        EXPECT_EQ(psnr_of(img() + "/a28_proto_grate.tga", out() + "/a28_proto_grate." + format),
                  99);
    }
}

TEST_F(convert_cli_test, jpg_output_keeps_close_to_its_source) {
    corpus("d01_scorch_24.bmp");
    const auto result = cli({"-f", "jpg", "--jpg-quality", "90", img() + "/d01_scorch_24.bmp"});
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.lines, ElementsAre("Conversion from [BMP] to [JPG] started...", "Done!"));
    // Without -o and an output folder in the settings, the output goes next to its source.
    EXPECT_GT(psnr_of(img() + "/d01_scorch_24.bmp", img() + "/d01_scorch_24.jpg"), 30);
}

struct dds_case {
    const char* producer;
    std::vector<std::string> sources;
    std::vector<std::string> lines;
};

void PrintTo(const dds_case& c, std::ostream* out) {
    *out << c.producer << " " << c.sources.size() << " file(s)";
}

class convert_dds_test : public convert_cli_test, public ::testing::WithParamInterface<dds_case> {};

TEST_P(convert_dds_test, producers_make_dds_files_and_leave_no_temporary_file) {
    const auto& c = GetParam();
    std::vector<std::string> arguments{"-f",    "dds",  "--producer", c.producer,
                                       "--dxt", "dxt5", "-o",         out()};
    for (const auto& name : c.sources)
        arguments.push_back(corpus(name));
    const auto result = cli(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.lines, c.lines);
    EXPECT_EQ(names_in(img()).size(), c.sources.size());
    for (const auto& name : c.sources) {
        const std::string dds = out() + "/" + fs::path(name).stem().string() + ".dds";
        EXPECT_GT(psnr_of(img() + "/" + name, dds), kDdsPsnrFloor) << dds;
    }
}

INSTANTIATE_TEST_SUITE_P(
    all, convert_dds_test,
    ::testing::Values(
        dds_case{"s3",
                 {"a28_proto_grate.tga"},
                 {"Conversion from [TGA] to [DDS] using [S3TC] started...", "Done!"}},
        dds_case{"s3",
                 {"a24_scorch.png", "a30_quake3sign.tga", "d01_scorch_24.bmp"},
                 {"Conversions from [PNG] to [DDS] using [S3TC] started...", kS3Hint, "All done!"}},
        dds_case{"nvidia",
                 {"a20_rock02.jpg"},
                 {"Conversion from [JPG] to [DDS] using [nvDXT] started...", "Done!"}},
        dds_case{"nvidia",
                 {"d01_scorch_24.bmp", "a24_scorch.png", "a28_proto_grate.tga"},
                 {"Conversions from [BMP] to [DDS] using [nvDXT] started...", kNvidiaHint,
                  "All done!"}}));

// A palette png whose tRNS chunk makes some colours transparent keeps that transparency in a png
// output (read by libpng, sample for sample) and in the dds files of both producers.
TEST_F(convert_cli_test, palette_png_transparency_reaches_png_and_dds_outputs) {
    const std::string fixtures = testing::fixture_dir() + "/image/png/";
    fs::copy_file(fixtures + "palette8_trns.png", img() + "/many.png");
    fs::copy_file(fixtures + "palette4_trns_interlaced.png", img() + "/cut.png");
    auto result = cli({"-f", "png", "-o", out(), img() + "/many.png"});
    EXPECT_EQ(result.status, 0);
    const auto many = testing::read_png_rgba(fixtures + "palette8_trns.ref.png");
    const auto png = testing::read_png_rgba(out() + "/many.png");
    ASSERT_TRUE(many && png);
    EXPECT_TRUE(png->rgba == many->rgba);

    const auto cut = testing::read_png_rgba(fixtures + "palette4_trns_interlaced.ref.png");
    ASSERT_TRUE(cut);
    rgba_image expected;
    expected.width = static_cast<int>(cut->width);
    expected.height = static_cast<int>(cut->height);
    expected.pixels = cut->rgba;
    for (auto producer : {"s3", "nvidia"}) {
        result = cli({"-f", "dds", "--producer", producer, "--dxt", "dxt5", "-o", out(),
                      img() + "/cut.png"});
        EXPECT_EQ(result.status, 0) << producer << ": " << ::testing::PrintToString(result.lines);
        const auto dds = testing::decode_dds(out() + "/cut.dds");
        ASSERT_TRUE(dds) << producer;
        EXPECT_GE(alpha_psnr(expected, dds->top), 40.0) << producer;
        fs::remove(out() + "/cut.dds");
    }
}

TEST_F(convert_cli_test, a_source_that_cannot_be_loaded_fails_alone_in_the_middle_of_a_batch) {
    corpus("a24_scorch.png", "a.png");
    folder.write("img/b.png", "not an image");
    corpus("a26_hud_items.png", "c.png");
    const auto result =
        cli({"-f", "tga", "-o", out(), img() + "/a.png", img() + "/b.png", img() + "/c.png"});
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(
        result.lines,
        ElementsAre("Conversions from [PNG] to [TGA] started...", "Error: cannot load [b.png]",
                    "Partial success: only 2/3 file(s) were successfully processed"));
    EXPECT_THAT(names_in(out()), ElementsAre("a.tga", "c.tga"));
}

TEST_F(convert_cli_test, awkward_names_work_end_to_end_through_both_producers) {
    const std::string name = "it's a \"odd\" name; $HOME & Ünïcødé.png";
    corpus("a24_scorch.png", name);
    for (auto producer : {"s3", "nvidia"}) {
        const auto result =
            cli({"-f", "dds", "--producer", producer, "-o", out(), img() + "/" + name});
        EXPECT_EQ(result.status, 0) << producer;
        EXPECT_EQ(result.lines.back(), "Done!");
        EXPECT_GT(psnr_of(img() + "/" + name, out() + "/it's a \"odd\" name; $HOME & Ünïcødé.dds"),
                  kDdsPsnrFloor);
        EXPECT_THAT(names_in(img()), ElementsAre(name));
    }
}

// Names the producers or the staging of a save could mistake: a relative name starting with
// '-', a name that is only an extension, and names near the file-name limit.
struct odd_name_case {
    std::string name;    // the source's name in img/
    std::string format;  // output format
    const char* producer;
    std::string output;  // the output's name in out/
};

void PrintTo(const odd_name_case& c, std::ostream* out) {
    *out << c.name.size() << "-byte " << c.name.substr(0, 12) << " to " << c.format << " "
         << c.producer;
}

class odd_name_test : public convert_cli_test,
                      public ::testing::WithParamInterface<odd_name_case> {};

TEST_P(odd_name_test, converts_under_the_expected_name) {
    const auto& c = GetParam();
    corpus(c.name.size() > 4 && c.name.rfind(".png") == c.name.size() - 4 ? "a24_scorch.png"
                                                                          : "a28_proto_grate.tga",
           c.name);
    // Given relative to the current folder, as a user in that folder would.
    const fs::path here = fs::current_path();
    fs::current_path(img());
    const auto result = cli({"-f", c.format, "--producer", c.producer, "-o", out(), "--", c.name});
    fs::current_path(here);
    EXPECT_EQ(result.status, 0) << ::testing::PrintToString(result.lines);
    ASSERT_FALSE(result.lines.empty());
    EXPECT_EQ(result.lines.back(), "Done!") << ::testing::PrintToString(result.lines);
    EXPECT_THAT(names_in(out()), ElementsAre(c.output));
    EXPECT_THAT(names_in(img()), ElementsAre(c.name));
    EXPECT_GT(psnr_of(img() + "/" + c.name, out() + "/" + c.output), kDdsPsnrFloor);
}

INSTANTIATE_TEST_SUITE_P(
    all, odd_name_test,
    ::testing::Values(odd_name_case{"-nomipmap.tga", "dds", "s3", "-nomipmap.dds"},
                      odd_name_case{"-nomipmap.tga", "dds", "nvidia", "-nomipmap.dds"},
                      odd_name_case{"-h.png", "dds", "nvidia", "-h.dds"},
                      odd_name_case{".tga", "dds", "s3", ".dds"},
                      odd_name_case{".tga", "dds", "nvidia", ".dds"},
                      odd_name_case{".tga", "png", "s3", ".png"},
                      odd_name_case{std::string(232, 'n') + ".tga", "png", "s3",
                                    std::string(232, 'n') + ".png"},
                      odd_name_case{std::string(241, 'n') + ".png", "tga", "s3",
                                    std::string(241, 'n') + ".tga"}));

TEST_F(convert_cli_test, a_later_file_of_the_run_never_replaces_an_output_of_the_run) {
    corpus("a24_scorch.png", "x.png");
    corpus("a28_proto_grate.tga", "x.tga");
    const auto result =
        cli({"-f", "dds", "--producer", "s3", "-o", out(), img() + "/x.png", img() + "/x.tga"});
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.lines,
                ElementsAre("Conversions from [PNG] to [DDS] using [S3TC] started...", kS3Hint,
                            "Error: [x.tga] would replace [x.dds], converted from [x.png] in "
                            "this run",
                            "Partial success: only 1/2 file(s) were successfully processed"));
    EXPECT_GT(psnr_of(img() + "/x.png", out() + "/x.dds"), kDdsPsnrFloor);
    EXPECT_THAT(names_in(out()), ElementsAre("x.dds"));
}

TEST_F(convert_cli_test, producers_that_are_missing_or_write_nothing_or_an_empty_file) {
    corpus("a24_scorch.png", "p.png");
    fs::remove(bin() + "/s3tc");
    auto result = cli({"-f", "dds", "--producer", "s3", "-o", out(), img() + "/p.png"});
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.lines,
                ElementsAre("Conversion from [PNG] to [DDS] using [S3TC] started...", kS3Hint,
                            "Error: S3TC tool not found [" + bin() + "/s3tc]",
                            "Error: S3TC failed to process [p.png]", "Conversion has failed"));
    testing::write_stand_in_producers(bin(), testing::stand_in::writes_nothing);
    result = cli({"-f", "dds", "--producer", "nvidia", "-o", out(), img() + "/p.png"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.lines[2], "Error: nvDXT probably failed to create [" + out() +
                                   "/temp_p.dds] -> file not found");
    testing::write_stand_in_producers(bin(), testing::stand_in::writes_empty);
    result = cli({"-f", "dds", "--producer", "s3", "-o", out(), img() + "/p.png"});
    EXPECT_EQ(result.lines[2], "Error: S3TC probably failed to create [" + img() +
                                   "/temp_p.dds] -> file size is NULL");
    EXPECT_THAT(names_in(img()), ElementsAre("p.png"));
}

TEST_F(convert_cli_test, files_of_two_folders_make_two_runs_and_autodelete_follows_each_folder) {
    fs::create_directory(img() + "/second");
    corpus("a24_scorch.png", "a.png");
    corpus("a26_hud_items.png", "second/b.png");
    corpus("a30_quake3sign.tga", "second/c.tga");
    const auto result = cli({"-f", "tga", "--autodelete", img() + "/a.png", img() + "/second/b.png",
                             img() + "/second/c.tga"});
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.lines,
                ElementsAre("Conversion from [PNG] to [TGA] started...", "Done!",
                            "Conversions from [PNG] to [TGA] started...", "All done!"));
    EXPECT_THAT(names_in(img()), ElementsAre("a.tga", "second"));
    // c.tga converted into itself: the autodelete step leaves it.
    EXPECT_THAT(names_in(img() + "/second"), ElementsAre("b.tga", "c.tga"));
}

// Starts velmira-cli with `arguments` in a process group of its own (standard output and error to
// out.txt and err.txt in `folder`), waits until the file `started` appears, then sends SIGINT to
// the whole group, as a terminal's Ctrl-C does; the wait status of the program.
int interrupted_run(const std::vector<std::string>& arguments, const temp_folder& folder,
                    const std::string& started) {
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, folder.file("out.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, folder.file("err.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, argv.front(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0)
        return -1;
    for (int waited = 0; waited < 3000 && !fs::exists(started); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(started));
    ::kill(-pid, SIGINT);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return status;
}

TEST_F(convert_cli_test, ctrl_c_stops_after_the_file_in_hand_and_leaves_nothing_behind) {
    corpus("a24_scorch.png", "a.png");
    corpus("a26_hud_items.png", "b.png");
    corpus("a30_quake3sign.tga", "c.tga");
    const std::string started = slow_s3tc();

    const std::string cli_path = bin() + "/velmira-cli";
    const std::string output = out();
    const std::vector<std::string> arguments = {cli_path,
                                                "-j",
                                                "1",
                                                "-f",
                                                "dds",
                                                "--producer",
                                                "s3",
                                                "-o",
                                                output,
                                                img() + "/a.png",
                                                img() + "/b.png",
                                                img() + "/c.tga"};
    const int status = interrupted_run(arguments, folder, started);

    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 130);
    // The file in hand was finished (its producer was not interrupted) and its temporary copy
    // removed; the others were not started.
    EXPECT_THAT(names_in(img()), ElementsAre("a.png", "b.png", "c.tga"));
    EXPECT_THAT(names_in(out()), ElementsAre("a.dds"));
    EXPECT_THAT(read_file(folder.file("err.txt")),
                ::testing::HasSubstr("velmira-cli: interrupted; stopping after the current file"));
}

// Reads every image with PIL: "<width>x<height>" per image, "unreadable" when PIL cannot decode
// it, and "same" or "differs" for a pair ("--same" source output) compared pixel for pixel.
std::vector<std::string> pil_report(const std::vector<std::string>& arguments) {
    static const char* const script = R"(import sys
from PIL import Image
def rgba(path):
    with Image.open(path) as image:
        image.load()
        return image.size, image.convert("RGBA").tobytes()
args = sys.argv[1:]
while args:
    if args[0] == "--same":
        a, b, args = args[1], args[2], args[3:]
        try:
            print("same" if rgba(a) == rgba(b) else "differs")
        except Exception:
            print("unreadable")
    else:
        path, args = args[0], args[1:]
        try:
            size, _ = rgba(path)
            print("%dx%d" % size)
        except Exception:
            print("unreadable")
)";
    std::vector<std::string> argv{"/usr/bin/python3", "-c", script};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto child = platform::run_hidden_and_wait(argv);
    std::vector<std::string> lines;
    std::istringstream text(child.output);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

// Every file beneath `root`, as paths relative to it, in name order.
std::vector<std::string> files_beneath(const std::string& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && !entry.is_symlink())
            names.push_back(fs::relative(entry.path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
}

struct tree_case {
    const char* format;
    std::vector<std::string> lines;
};

void PrintTo(const tree_case& c, std::ostream* out) {
    *out << c.format;
}

class tree_test : public convert_cli_test, public ::testing::WithParamInterface<tree_case> {
  protected:
    // A tree with blanks and quotes in its names, a name starting with '-', the same name in
    // several folders, a file that is no image, a name of another kind, and a link back up.
    std::string make_tree() {
        const std::string tree = img() + "/tree";
        const std::string deep = tree + "/sub dir/it's \"q\"";
        fs::create_directories(tree + "/b/\xff \\ -\t");
        fs::create_directories(deep);
        fs::create_directories(tree + "/b");
        corpus("a24_scorch.png", "tree/top.png");
        corpus("a24_scorch.png", "tree/sub dir/x.png");
        corpus("a26_hud_items.png", "tree/sub dir/it's \"q\"/x.PNG");
        corpus("a30_quake3sign.tga", "tree/sub dir/it's \"q\"/-lead.tga");
        corpus("a26_hud_items.png", "tree/b/x.png");
        corpus("a24_scorch.png", "tree/b/\xff \\ -\t/--.Png");
        corpus("a28_proto_grate.tga", "tree/b/x.tga");
        folder.write("img/tree/b/bad.png", "not an image");
        folder.write("img/tree/b/notes.txt", "not an image either");
        fs::create_directory_symlink("..", tree + "/b/loop");
        return tree;
    }
};

TEST_P(tree_test, a_tree_converts_into_a_mirrored_tree_the_same_with_one_or_two_processes) {
    const auto& c = GetParam();
    const std::string tree = make_tree();
    const std::vector<std::string> sources = files_beneath(tree);
    const std::string format = c.format;
    const std::vector<std::string> expected_outputs{"b/x." + format,
                                                    "b/\xff \\ -\t/--." + format,
                                                    "sub dir/it's \"q\"/-lead." + format,
                                                    "sub dir/it's \"q\"/x." + format,
                                                    "sub dir/x." + format,
                                                    "top." + format};
    for (const char* jobs : {"1", "2"}) {
        const std::string out = folder.file(std::string("out") + jobs);
        const auto result =
            cli({"-r", "-j", jobs, "-f", format, "--producer", "s3", "-o", out, tree});
        EXPECT_EQ(result.status, 1) << jobs;
        // The runs in walk order, each file's lines together, the counts exact.
        EXPECT_EQ(result.lines, c.lines) << "-j " << jobs;
        EXPECT_EQ(files_beneath(out), expected_outputs) << jobs;
        // Nothing was added to the sources (no temporary copy left) and nothing removed.
        EXPECT_EQ(files_beneath(tree), sources);
    }
    for (const auto& name : expected_outputs)
        EXPECT_EQ(read_file(folder.file("out1/" + name)), read_file(folder.file("out2/" + name)))
            << name;

    const std::string out = folder.file("out2");
    std::vector<std::string> arguments;
    std::vector<std::string> expected;
    if (format == "dds") {
        // PIL decodes the DXT5 files; the sizes are those of the sources.
        const std::vector<std::pair<std::string, std::string>> sizes{
            {"b/x.dds", "256x256"},
            {"b/\xff \\ -\t/--.dds", "256x256"},
            {"sub dir/it's \"q\"/-lead.dds", "256x256"},
            {"sub dir/it's \"q\"/x.dds", "256x256"},
            {"sub dir/x.dds", "256x256"},
            {"top.dds", "256x256"}};
        for (const auto& [name, size] : sizes) {
            arguments.push_back(out + "/" + name);
            expected.push_back(size);
        }
    } else {
        // Lossless: PIL sees the pixels of each output's own source, so the same-named files of
        // different folders did not overwrite one another.
        const std::vector<std::pair<std::string, std::string>> pairs{
            {"b/x.png", "b/x.png"},
            {"b/\xff \\ -\t/--.Png", "b/\xff \\ -\t/--.png"},
            {"sub dir/it's \"q\"/-lead.tga", "sub dir/it's \"q\"/-lead.png"},
            {"sub dir/it's \"q\"/x.PNG", "sub dir/it's \"q\"/x.png"},
            {"sub dir/x.png", "sub dir/x.png"},
            {"top.png", "top.png"}};
        for (const auto& [source, output] : pairs) {
            arguments.insert(arguments.end(), {"--same", tree + "/" + source, out + "/" + output});
            expected.push_back("same");
        }
    }
    EXPECT_EQ(pil_report(arguments), expected);
}

const char* const kS3Start = "Conversion from [PNG] to [DDS] using [S3TC] started...";

INSTANTIATE_TEST_SUITE_P(
    all, tree_test,
    ::testing::Values(
        tree_case{"png",
                  {"Conversion from [PNG] to [PNG] started...", "Done!",
                   "Conversions from [PNG] to [PNG] started...", "Error: cannot load [bad.png]",
                   "Error: [x.tga] would replace [x.png], converted from [x.png] in this run",
                   "Partial success: only 1/3 file(s) were successfully processed",
                   "Conversion from [PNG] to [PNG] started...", "Done!",
                   "Conversion from [PNG] to [PNG] started...", "Done!",
                   "Conversions from [TGA] to [PNG] started...", "All done!"}},
        tree_case{
            "dds",
            {kS3Start, kS3Hint, "Done!", "Conversions from [PNG] to [DDS] using [S3TC] started...",
             "Error: cannot load [bad.png]", kS3Hint,
             "Error: [x.tga] would replace [x.dds], converted from [x.png] in this run",
             "Partial success: only 1/3 file(s) were successfully processed", kS3Start, kS3Hint,
             "Done!", kS3Start, kS3Hint, "Done!",
             "Conversions from [TGA] to [DDS] using [S3TC] started...", kS3Hint, "All done!"}}));

// Without -o, each file of the tree is converted next to its source; several files of several
// folders at once still keep each run's lines together and in order.
TEST_F(convert_cli_test, a_tree_without_output_folder_converts_next_to_each_source) {
    fs::create_directories(img() + "/one/two");
    corpus("a24_scorch.png", "one/a.png");
    corpus("a26_hud_items.png", "one/B.BMP.png");
    corpus("d01_scorch_24.bmp", "one/two/a.BMP");
    corpus("a30_quake3sign.tga", "one/two/c.tga");
    const auto result = cli({"-r", "-j", "3", "-f", "tga", img() + "/one/"});
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.lines,
                ElementsAre("Conversions from [PNG] to [TGA] started...", "All done!",
                            "Conversions from [BMP] to [TGA] started...", "All done!"));
    EXPECT_THAT(files_beneath(img() + "/one"),
                ElementsAre("B.BMP.png", "B.BMP.tga", "a.png", "a.tga", "two/a.BMP", "two/a.tga",
                            "two/c.tga"));
    EXPECT_THAT(pil_report({"--same", img() + "/one/two/a.BMP", img() + "/one/two/a.tga"}),
                ElementsAre("same"));
}

// Same-named files of two folders converted into one folder: the second run does not replace
// what the first made, with one process or two.
TEST_F(convert_cli_test, a_later_run_never_replaces_an_output_of_an_earlier_run) {
    fs::create_directory(img() + "/a");
    fs::create_directory(img() + "/b");
    corpus("a24_scorch.png", "a/x.png");
    corpus("a26_hud_items.png", "b/x.png");
    corpus("a30_quake3sign.tga", "b/y.tga");
    for (const char* jobs : {"1", "2"}) {
        const std::string out = folder.file(std::string("flat") + jobs);
        const auto result = cli({"-j", jobs, "-f", "png", "-o", out, img() + "/a/x.png",
                                 img() + "/b/x.png", img() + "/b/y.tga"});
        EXPECT_EQ(result.status, 1);
        EXPECT_THAT(result.lines,
                    ElementsAre("Conversion from [PNG] to [PNG] started...", "Done!",
                                "Conversions from [PNG] to [PNG] started...",
                                "Error: [x.png] would replace [x.png], converted from [x.png] in "
                                "this run",
                                "Partial success: only 1/2 file(s) were successfully processed"))
            << jobs;
        EXPECT_THAT(pil_report({"--same", img() + "/a/x.png", out + "/x.png", "--same",
                                img() + "/b/y.tga", out + "/y.png"}),
                    ElementsAre("same", "same"));
    }
}

// A list of processes running `program`.
std::vector<int> processes_of(const std::string& program) {
    std::vector<int> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code error;
        const auto target = fs::read_symlink(entry.path() / "exe", error);
        if (!error && target == program)
            found.push_back(std::stoi(entry.path().filename().string()));
    }
    return found;
}

TEST_F(convert_cli_test, ctrl_c_during_a_run_of_two_processes_finishes_the_files_in_hand) {
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i)
        names.push_back(corpus("a24_scorch.png", "f" + std::to_string(i) + ".png"));
    const std::string started = slow_s3tc();

    const std::string cli_path = bin() + "/velmira-cli";
    std::vector<std::string> arguments = {cli_path,     "-j", "2",  "-f", "dds",
                                          "--producer", "s3", "-o", out()};
    arguments.insert(arguments.end(), names.begin(), names.end());
    const int status = interrupted_run(arguments, folder, started);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 130);
    // No worker outlives the program.
    EXPECT_THAT(processes_of(cli_path), ::testing::IsEmpty());

    // The files handed out before the interrupt were finished, the later ones never started:
    // the outputs are the first files, whole, and neither temporary nor partial files remain.
    const auto outputs = names_in(out());
    ASSERT_GE(outputs.size(), 1u);
    ASSERT_LT(outputs.size(), 6u);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_EQ(outputs[i], "f" + std::to_string(i) + ".dds");
        EXPECT_EQ(read_file(out() + "/" + outputs[i]), "dds");
    }
    EXPECT_EQ(names_in(img()).size(), 6u);
    std::istringstream text(read_file(folder.file("out.txt")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    EXPECT_THAT(lines,
                ElementsAre("Conversions from [PNG] to [DDS] using [S3TC] started...", kS3Hint,
                            "Partial success: only " + std::to_string(outputs.size()) +
                                "/6 file(s) were successfully processed",
                            "Worker thread terminated"));
}

TEST_F(convert_cli_test, a_missing_output_folder_is_made_with_its_parents) {
    corpus("a24_scorch.png");
    const std::string target = out() + "/made/here";
    const auto result = cli({"-f", "tga", "-o", target, img() + "/a24_scorch.png"});
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.lines, ElementsAre("Conversion from [PNG] to [TGA] started...", "Done!"));
    EXPECT_EQ(psnr_of(img() + "/a24_scorch.png", target + "/a24_scorch.tga"), 99);
}

TEST_F(convert_cli_test, usage_errors_settings_and_help) {
    EXPECT_EQ(cli({}).status, 2);
    EXPECT_EQ(cli({"--format", "gif", "x.png"}).status, 2);
    // An output folder that cannot be made (below a file) is a usage error; nothing is converted.
    folder.write("plain-file", "");
    EXPECT_EQ(cli({"-o", folder.file("plain-file/out"), "x.png"}).status, 2);
    EXPECT_EQ(cli({"--settings", "-o", folder.file("missing")}).status, 2);
    EXPECT_FALSE(fs::exists(folder.file("missing")));
    EXPECT_EQ(cli({"--jpg-quality", "100", "x.png"}).status, 2);
    EXPECT_EQ(cli({"-j", "0", "x.png"}).status, 2);
    EXPECT_EQ(cli({"--jobs", "two", "x.png"}).status, 2);
    // A folder is converted only with -r.
    EXPECT_EQ(cli({img()}).status, 2);
    const auto help = cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.lines.front(), ::testing::HasSubstr("Usage: velmira-cli"));
    const auto shown = cli({"--settings", "-f", "PNG", "--dxt", "dxt1", "--no-mipmaps"});
    EXPECT_EQ(shown.status, 0);
    ASSERT_GE(shown.lines.size(), 37u);
    EXPECT_EQ(
        shown.lines[0],
        "$default input format:\t\t\tall\t\t; possible choices: all, bmp, dds, jpg, png, psd, tga");
    EXPECT_EQ(
        shown.lines[1],
        "$default output format:\t\t\tpng\t\t; possible choices: bmp, dds, jpg, png, psd, tga");
    EXPECT_EQ(shown.lines.back(), "#eof");
    // What the file holds, not what a terminal run uses (it never waits to close by itself).
    EXPECT_THAT(shown.lines, ::testing::Contains("$general_autoclose_on_success:\t\ttrue"));
    // The overrides were never saved: the file beside the program holds the defaults.
    EXPECT_THAT(read_file(bin() + "/Velmira.ini"),
                ::testing::HasSubstr("$default output format:\t\t\tdds"));
}

}  // namespace
}  // namespace velmira
