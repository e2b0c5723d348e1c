// End-to-end runs of s3tc and nvdxt on generated and corpus images: files, headers, quality,
// paths and failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/process.h"
#include "producer_test_images.h"
#include "producers/dxt_codec.h"
#include "producers/source_image.h"
#include "support/reference_png.h"
#include "support/temp_folder.h"
#include "tools/devil_wrapper/devil_wrapper.h"

namespace velmira {
namespace {

using testing::bin_dir;
using testing::decode_dds;
using testing::temp_folder;

// Puts the program's full path from bin_dir in front of the arguments, which is why they are taken
// by value. Callers pass only options and sources, and the tests search the returned output for
// messages.
platform::child_result run(const std::string& program, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), bin_dir() + "/" + program);
    return platform::run_hidden_and_wait(arguments);
}

// Runs `program` with `options` on `source`, writing into `folder` (s3tc writes beside its source,
// nvdxt is told the folder).
platform::child_result run_on(const std::string& program, std::vector<std::string> options,
                              const std::string& source, const temp_folder& folder) {
    // Only nvdxt gets "-outdir". s3tc writes beside its source, and every source here already lies
    // in folder, so both programs write to the same place. The folder goes after the caller's
    // options and before the source, which stays last.
    if (program == "nvdxt")
        options.insert(options.end(), {"-outdir", folder.path()});
    options.push_back(source);
    return run(program, std::move(options));
}

// Counts entries of every kind directly in folder, without recursion. Tests use it to prove a run
// left nothing extra; for example, 2 means the source plus one dds.
std::size_t file_count(const std::string& folder) {
    return std::size_t(std::distance(std::filesystem::directory_iterator(folder), {}));
}

bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// A producer's arguments before the source; nvdxt also gets "-outdir" and its folder.
struct run_case {
    // Used as the test name suffix by the naming lambda and by PrintTo, so it must hold only
    // letters, digits and underscores.
    const char* title;
    const char* program;
    std::vector<std::string> options;
    // Whether make_test_image gives the source an alpha channel. In the cases below this decides
    // the default format: opaque sources give DXT1 and sources with alpha give DXT5.
    bool source_alpha;
    // The expected fourcc. When no format option is given, it is also the text expected right
    // after "no format given, " in the output.
    const char* fourcc;
    // The expected number of levels. For 40x24 a full chain to 1x1 is 6 levels; 1 means the top
    // level only.
    int levels;
};

// Lets gtest print a case by its title in failure messages instead of dumping the struct's bytes.
void PrintTo(const run_case& c, std::ostream* out) {
    *out << c.title;
}

class header_test : public ::testing::TestWithParam<run_case> {};

TEST_P(header_test, writes_a_standard_dds_file) {
    const run_case& c = GetParam();
    temp_folder folder;
    const std::string source = folder.file("src.tga");
    // 40x24 divides into whole 4x4 blocks (10x6), but it is not a power of two. Its chain
    // therefore reaches 5x3 and 2x1 levels that only partly fill their blocks.
    ASSERT_TRUE(write_tga_file(source, testing::make_test_image(40, 24, c.source_alpha)));
    const auto result = run_on(c.program, c.options, source, folder);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // s3tc names a format with /1, /3 or /5 and nvdxt with -24. No case gives -32 without -24, so
    // those four options are enough to tell whether the default-format line must appear.
    const bool format_named = std::find_if(c.options.begin(), c.options.end(), [](const auto& o) {
                                  return o == "/1" || o == "/3" || o == "/5" || o == "-24";
                              }) != c.options.end();
    if (!format_named) {
        EXPECT_NE(result.output.find("no format given, " + std::string(c.fourcc)),
                  std::string::npos)
            << result.output;
    }

    // Both programs end up with src.dds in folder: s3tc beside src.tga, nvdxt through the
    // "-outdir" that run_on adds.
    const auto dds = decode_dds(folder.file("src.dds"));
    ASSERT_TRUE(dds);
    const dds_info& info = dds->info;
    EXPECT_EQ(info.fourcc, c.fourcc);
    EXPECT_EQ(info.width, 40u);
    EXPECT_EQ(info.height, 24u);
    EXPECT_EQ(info.mipmap_count, std::uint32_t(c.levels));
    EXPECT_EQ(int(info.levels.size()), c.levels);
    // A DXT1 block takes 8 bytes and a DXT3 or DXT5 block takes 16, which gives the sizes checked
    // below.
    const std::size_t block = info.fourcc == "DXT1" ? 8 : 16;
    // The linear size is the top level alone: 10x6 blocks. For DXT5 that is 10*6*16 = 960 bytes.
    EXPECT_EQ(info.linear_size, 10u * 6 * block);
    EXPECT_EQ(info.pixel_flags, 0x4u);
    // The expected flags and caps depend only on whether the file has more than one level.
    EXPECT_EQ(info.flags, c.levels > 1 ? 0xa1007u : 0x81007u);
    EXPECT_EQ(info.caps, c.levels > 1 ? 0x401008u : 0x1000u);
    // 40x24, 20x12, 10x6, 5x3, 2x1, 1x1 in blocks: 60, 15, 6, 2, 1, 1.
    const std::size_t blocks[] = {60, 15, 6, 2, 1, 1};
    // Header plus each level's blocks times the block size. DXT1 with one level adds 60*8 = 480
    // bytes; DXT5 with six levels adds (60+15+6+2+1+1)*16 = 1360 bytes.
    std::size_t expected_size = kDdsHeaderBytes;
    for (int i = 0; i < c.levels; ++i)
        expected_size += blocks[i] * block;
    EXPECT_EQ(std::filesystem::file_size(folder.file("src.dds")), expected_size);
    // DevIL reads the file as well.
    std::string reason;
    // Reading the dds back through load_source_image proves that a second decoder, and not only
    // decode_dds, accepts the file.
    const auto loaded = load_source_image(folder.file("src.dds"), reason);
    ASSERT_TRUE(loaded) << reason;
    EXPECT_EQ(loaded->width, 40);
    EXPECT_EQ(loaded->height, 24);
    // Exactly src.tga and src.dds remain, so the run left no temporary or extra files.
    EXPECT_EQ(file_count(folder.path()), 2u);
}

// In these cases s3tc writes mipmaps only with /m, while nvdxt writes them unless given -nomipmap.
// "-overwrite" changes nothing here, because no src.dds exists yet.
INSTANTIATE_TEST_SUITE_P(
    producers, header_test,
    ::testing::Values(
        run_case{"s3_default_opaque", "s3tc", {}, false, "DXT1", 1},
        run_case{"s3_default_alpha_mipmaps", "s3tc", {"/m"}, true, "DXT5", 6},
        run_case{"s3_dxt1_opaque", "s3tc", {"/1"}, false, "DXT1", 1},
        run_case{"s3_dxt1_alpha_mipmaps", "s3tc", {"/m", "/1"}, true, "DXT1", 6},
        run_case{"s3_dxt3_mipmaps", "s3tc", {"/3", "/m"}, true, "DXT3", 6},
        run_case{"s3_dxt5_opaque", "s3tc", {"/5"}, false, "DXT5", 1},
        run_case{"nv_default_opaque", "nvdxt", {"-overwrite"}, false, "DXT1", 6},
        run_case{"nv_default_alpha_nomipmap", "nvdxt", {"-nomipmap"}, true, "DXT5", 1},
        run_case{"nv_dxt1_opaque", "nvdxt", {"-24", "dxt1c", "-32", "dxt1a"}, false, "DXT1", 6},
        run_case{
            "nv_dxt1_alpha", "nvdxt", {"-24", "dxt1c", "-32", "dxt1a", "-swap"}, true, "DXT1", 6},
        run_case{
            "nv_dxt3_quick", "nvdxt", {"-quick", "-24", "dxt3", "-32", "dxt3"}, true, "DXT3", 6},
        run_case{
            "nv_dxt5_dither", "nvdxt", {"-24", "dxt5", "-32", "dxt5", "-dither"}, false, "DXT5", 6},
        run_case{"nv_dxt5_quick_dither_nomipmap",
                 "nvdxt",
                 {"-dither", "-quick", "-nomipmap", "-24", "dxt5", "-32", "dxt5"},
                 true,
                 "DXT5",
                 1},
        run_case{
            "nv_dxt1_quick", "nvdxt", {"-quick", "-24", "dxt1c", "-32", "dxt1a"}, true, "DXT1", 6}),
    [](const auto& info) { return std::string(info.param.title); });

// Quality on real textures: PSNR floors of the decoded top level, and no transparent texel at any
// level of DXT1 made from an opaque source.
struct quality_case {
    const char* title;
    // A corpus file name. The dds name comes from it by swapping the extension.
    const char* image;
    const char* program;
    std::vector<std::string> options;
    // The lowest RGB PSNR, in dB, that the decoded top level may reach.
    double rgb_floor;
    double alpha_floor;  // 0: not checked
};

void PrintTo(const quality_case& c, std::ostream* out) {
    *out << c.title;
}

class quality_test : public ::testing::TestWithParam<quality_case> {};

TEST_P(quality_test, stays_above_the_floor) {
    const quality_case& c = GetParam();
    temp_folder folder;
    // The copy lies inside folder, so s3tc's output beside it and nvdxt's "-outdir" output meet at
    // the same path.
    const std::string source = folder.copy_from_corpus(c.image);
    const auto result = run_on(c.program, c.options, source, folder);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // Only the last extension is replaced; for example, "a30_quake3sign.tga" becomes
    // "a30_quake3sign.dds".
    const std::string name = std::filesystem::path(c.image).replace_extension("dds").string();
    const auto dds = decode_dds(folder.file(name));
    ASSERT_TRUE(dds);
    std::string reason;
    // The original is decoded again and compared with the top level only; the smaller levels are
    // checked just for transparency below.
    const auto original = load_source_image(source, reason);
    ASSERT_TRUE(original) << reason;
    const double rgb = rgb_psnr(*original, dds->top);
    EXPECT_GE(rgb, c.rgb_floor);
    if (c.alpha_floor > 0) {
        EXPECT_GE(alpha_psnr(*original, dds->top), c.alpha_floor);
    }
    // Runs only for DXT1 made from a source without alpha, where no level may hold a transparent
    // block.
    if (dds->info.fourcc == "DXT1" && !has_alpha(*original)) {
        int width = original->width, height = original->height;
        for (const auto& level : dds->info.levels) {
            EXPECT_EQ(count_transparent_blocks(level, width, height), 0) << width << 'x' << height;
            // Halves each side and stops at 1, following the chain; for example, a width of 5 goes
            // 5, 2, 1, 1.
            width = std::max(1, width / 2);
            height = std::max(1, height / 2);
        }
    }
    // Prints the measured dB, so the floors can be set against real values from the test log.
    std::cout << c.title << ": RGB " << rgb << " dB\n";
}

// The DXT1 cases check no alpha (floor 0). The quick and dither variants get lower RGB floors (32,
// 30, 28) than their plain counterparts.
INSTANTIATE_TEST_SUITE_P(
    corpus, quality_test,
    ::testing::Values(
        quality_case{"s3_dxt1_sign", "a30_quake3sign.tga", "s3tc", {"/1", "/m"}, 34, 0},
        quality_case{"s3_dxt1_bmp", "d01_scorch_24.bmp", "s3tc", {"/1", "/m"}, 34, 0},
        quality_case{"s3_dxt1_psd", "b02_panel012_nm.psd", "s3tc", {"/1", "/m"}, 34, 0},
        quality_case{"s3_dxt3_scorch", "a24_scorch.png", "s3tc", {"/3"}, 34, 30},
        quality_case{"s3_dxt5_hud", "a26_hud_items.png", "s3tc", {"/5", "/m"}, 30, 35},
        quality_case{"nv_dxt1_sign", "a30_quake3sign.tga", "nvdxt", {"-24", "dxt1c"}, 34, 0},
        quality_case{"nv_dxt1_bmp", "d01_scorch_24.bmp", "nvdxt", {"-24", "dxt1c"}, 34, 0},
        quality_case{"nv_dxt1_psd_dither",
                     "b02_panel012_nm.psd",
                     "nvdxt",
                     {"-dither", "-24", "dxt1c"},
                     30,
                     0},
        quality_case{
            "nv_dxt1_sign_quick", "a30_quake3sign.tga", "nvdxt", {"-quick", "-24", "dxt1c"}, 32, 0},
        quality_case{"nv_dxt3_scorch", "a24_scorch.png", "nvdxt", {"-32", "dxt3"}, 34, 30},
        quality_case{"nv_dxt5_hud", "a26_hud_items.png", "nvdxt", {"-32", "dxt5"}, 30, 35},
        quality_case{
            "nv_dxt5_hud_quick", "a26_hud_items.png", "nvdxt", {"-quick", "-32", "dxt5"}, 28, 35}),
    [](const auto& info) { return std::string(info.param.title); });

// Each parameter is the program followed by its options. The source is added last, with no
// "-outdir", and the output is expected in the source's folder.
class punch_through_test : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(punch_through_test, dxt1_with_alpha_keeps_the_mask) {
    temp_folder folder;
    // 37x21 is not a multiple of 4, so the last column and row of blocks are partial and their
    // edge texels are checked too.
    const rgba_image image = testing::make_test_image(37, 21, true);
    // The space in the name makes sure the path reaches the producer as a single argument.
    const std::string source = folder.file("cut out.tga");
    ASSERT_TRUE(write_tga_file(source, image));
    std::vector<std::string> arguments = GetParam();
    const std::string program = arguments.front();
    arguments.erase(arguments.begin());
    arguments.push_back(source);
    const auto result = run(program, arguments);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const auto dds = decode_dds(folder.file("cut out.dds"));
    ASSERT_TRUE(dds);
    EXPECT_EQ(dds->info.fourcc, "DXT1");
    // Starts at byte 3 and steps by 4, which visits the alpha byte of each RGBA pixel. DXT1 keeps
    // one bit of alpha, so 127 must decode to 0 and 128 to 255.
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
        ASSERT_EQ(dds->top.pixels[i], image.pixels[i] >= 128 ? 255 : 0) << "pixel " << i / 4;
    }
}

INSTANTIATE_TEST_SUITE_P(producers, punch_through_test,
                         ::testing::Values(std::vector<std::string>{"s3tc", "/1", "/m"},
                                           std::vector<std::string>{"nvdxt", "-32", "dxt1a"},
                                           std::vector<std::string>{"nvdxt", "-quick", "-32",
                                                                    "dxt1a"}));

TEST(producers, s3tc_writes_next_to_the_source_replacing_the_last_extension) {
    temp_folder folder;
    std::filesystem::create_directory(folder.file("in"));
    // With two dots in the name, only ".tga" may be replaced, which gives a.b.dds and never a.dds.
    const std::string source = folder.file("in/a.b.tga");
    ASSERT_TRUE(write_tga_file(source, testing::make_test_image(8, 8, false)));
    // A stale file already sits at the output path. s3tc replaces it with no extra option, and
    // decode_dds succeeding shows it was really rewritten.
    folder.write("in/a.b.dds", "stale");
    ASSERT_EQ(run("s3tc", {"/3", source}).exit_code, 0);
    EXPECT_TRUE(decode_dds(folder.file("in/a.b.dds")));
    // Exactly a.b.tga and a.b.dds, with no second output under another name.
    EXPECT_EQ(file_count(folder.file("in")), 2u);
}

TEST(producers, nvdxt_writes_into_outdir_only) {
    temp_folder folder;
    std::filesystem::create_directory(folder.file("in"));
    std::filesystem::create_directory(folder.file("out"));
    const std::string source = folder.file("in/photo.tga");
    ASSERT_TRUE(write_tga_file(source, testing::make_test_image(8, 8, false)));
    ASSERT_EQ(run("nvdxt", {"-outdir", folder.file("out"), source}).exit_code, 0);
    EXPECT_TRUE(decode_dds(folder.file("out/photo.dds")));
    // The source folder still holds only photo.tga, so nothing was written beside the source.
    EXPECT_EQ(file_count(folder.file("in")), 1u);
    EXPECT_EQ(file_count(folder.file("out")), 1u);
}

TEST(producers, nvdxt_refuses_an_existing_output_without_overwrite) {
    temp_folder folder;
    const std::string source = folder.file("a.tga");
    ASSERT_TRUE(write_tga_file(source, testing::make_test_image(8, 8, false)));
    folder.write("a.dds", "keep me");
    // Without "-overwrite", nvdxt fails, names that option in its message, and leaves the existing
    // file untouched.
    const auto refused = run("nvdxt", {"-outdir", folder.path(), source});
    EXPECT_NE(refused.exit_code, 0);
    EXPECT_NE(refused.output.find("-overwrite"), std::string::npos);
    EXPECT_EQ(testing::read_file(folder.file("a.dds")), "keep me");
    ASSERT_EQ(run("nvdxt", {"-overwrite", "-outdir", folder.path(), source}).exit_code, 0);
    EXPECT_TRUE(decode_dds(folder.file("a.dds")));
    // After the second run, a.tga and the new a.dds are the only files.
    EXPECT_EQ(file_count(folder.path()), 2u);
}

TEST(producers, awkward_paths_work_for_both) {
    temp_folder folder;
    // Quotes, a semicolon, $HOME, spaces and non-ASCII letters catch any place where a path gets
    // split, quoted or expanded on its way through.
    const std::string in = folder.file("in 'single' \"double\" ünïcødé; $HOME");
    const std::string out = folder.file("out dir ä");
    std::filesystem::create_directory(in);
    std::filesystem::create_directory(out);
    const std::string source = in + "/blank \"quoted\" é.tga";
    ASSERT_TRUE(write_tga_file(source, testing::make_test_image(8, 8, true)));
    ASSERT_EQ(run("s3tc", {"/5", "/m", source}).exit_code, 0);
    EXPECT_TRUE(decode_dds(in + "/blank \"quoted\" é.dds"));
    // nvdxt reads the same awkward source and writes into a second awkward folder.
    ASSERT_EQ(run("nvdxt", {"-overwrite", "-24", "dxt5", "-32", "dxt5", "-outdir", out, source})
                  .exit_code,
              0);
    EXPECT_TRUE(decode_dds(out + "/blank \"quoted\" é.dds"));
}

// The Targa files the engine hands the producers (written by velmira-cli from a palette, grey, RGB
// and RGBA picture) are read by the producers' own reader: DevIL, a dozen libraries to map, is
// never loaded for them, nor are the codec libraries, which only other sources need. Nor is the
// shared C++ runtime, which the producers carry linked in.
TEST(producers, read_the_engines_targa_files_without_loading_devil_codecs_or_the_cxx_runtime) {
    temp_folder folder;
    for (const char* name :
         {"layout_palette_8x6", "layout_grey_8x6", "layout_rgb_8x6", "layout_rgba_8x6"}) {
        SCOPED_TRACE(name);
        const std::string png = folder.file(std::string(name) + ".png");
        std::filesystem::copy_file(testing::fixture_dir() + "/decode/" + name + ".png", png);
        // velmira-cli turns each png fixture into a tga in folder, which s3tc then reads.
        ASSERT_EQ(run("velmira-cli", {"-j", "1", "-o", folder.path(), "-f", "tga", png}).exit_code,
                  0);
        const std::string tga = folder.file(std::string(name) + ".tga");
        // Running through env sets LD_DEBUG=files for s3tc alone. The glibc loader then reports
        // each shared library it loads, and the report lands in the captured output.
        const auto result = platform::run_hidden_and_wait(
            {"/usr/bin/env", "LD_DEBUG=files", bin_dir() + "/s3tc", "/5", "/m", tga});
        ASSERT_EQ(result.exit_code, 0) << result.output;
        // A plain substring check on that report. "libz." carries its dot so that it matches zlib
        // itself and not other names that start with "libz".
        for (const char* library :
             {"libIL", "libstdc++", "libjpeg", "libpng", "libdeflate", "libz.", "libminizip"})
            EXPECT_EQ(result.output.find(library), std::string::npos) << library << result.output;
        // Read back by another reader than ours: PIL's.
        const auto read_back = platform::run_hidden_and_wait(
            {"/usr/bin/python3", "-c",
             "import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
             "print('%dx%d' % im.size)",
             folder.file(std::string(name) + ".dds")});
        // PIL prints width x height, and every fixture here is 8x6.
        EXPECT_EQ(read_back.output, "8x6\n");
    }
}

struct failure_case {
    const char* title;
    const char* program;
    // When null, no bad.png is written at all, so the folder starts empty.
    const char* source_bytes;  // nullptr: the source does not exist
    // The source is a valid Targa file and nvdxt is pointed at a folder that is never created.
    bool missing_outdir;
};

void PrintTo(const failure_case& c, std::ostream* out) {
    *out << c.title;
}

class failure_test : public ::testing::TestWithParam<failure_case> {};

TEST_P(failure_test, fails_with_a_reason_and_leaves_no_file) {
    const failure_case& c = GetParam();
    temp_folder folder;
    const std::string source = folder.file("bad.png");
    if (c.source_bytes != nullptr)
        folder.write("bad.png", c.source_bytes);
    if (c.missing_outdir) {
        // Only missing_outdir cases write a valid image, and they leave source_bytes null.
        ASSERT_TRUE(write_tga_file(source, testing::make_test_image(4, 4, false)));
    }
    std::vector<std::string> arguments;
    if (std::string(c.program) == "nvdxt") {
        // s3tc gets no folder option, since it writes beside its source.
        arguments = {"-outdir", c.missing_outdir ? folder.file("gone") : folder.path()};
    }
    // The source is decoded by its content (a Targa file named bad.png loads), so the run gets as
    // far as the output folder; a named format keeps it from adding its "no format given" line.
    if (c.missing_outdir)
        arguments.insert(arguments.end(), {"-24", "dxt1c", "-32", "dxt1a"});
    arguments.push_back(source);
    const auto result = run(c.program, arguments);
    // Exactly 1, which keeps failures apart from the usage errors below, which exit 2.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.output.find(std::string(c.program) + ": cannot "), std::string::npos)
        << result.output;
    // One newline means a single reason line and nothing else, such as a default-format line.
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
    EXPECT_FALSE(exists(folder.file("bad.dds")));
    // The source stays when it was written; nv_missing leaves an empty folder, and "gone" is never
    // created.
    EXPECT_EQ(file_count(folder.path()), c.source_bytes != nullptr || c.missing_outdir ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    producers, failure_test,
    ::testing::Values(failure_case{"s3_missing", "s3tc", nullptr, false},
                      failure_case{"nv_missing", "nvdxt", nullptr, false},
                      failure_case{"s3_not_an_image", "s3tc", "not an image at all", false},
                      failure_case{"nv_not_an_image", "nvdxt", "\x89PNG\r\n\x1a\n broken", false},
                      failure_case{"s3_empty", "s3tc", "", false},
                      failure_case{"nv_missing_outdir", "nvdxt", nullptr, true}),
    [](const auto& info) { return std::string(info.param.title); });

// psd sources with alpha: ImageMagick's (8 bits uncompressed, 16 bits raw and RLE) and the
// engine's own psd output, against the picture they were written from (read by libpng).
struct psd_case {
    const char* title;
    const char* program;
    std::vector<std::string> options;
    // When null, the source is made by image_wrapper saving the reference png as psd.
    const char* fixture;  // nullptr: the engine's psd output of the reference picture
};

void PrintTo(const psd_case& c, std::ostream* out) {
    *out << c.title;
}

class psd_alpha_test : public ::testing::TestWithParam<psd_case> {};

TEST_P(psd_alpha_test, dds_keeps_colour_and_alpha) {
    const psd_case& c = GetParam();
    temp_folder folder;
    // The reference picture is decoded through read_png_rgba and serves as the expected pixels in
    // every case.
    const std::string reference_path = testing::fixture_dir() + "/image/psd/rgba.ref.png";
    const auto reference = testing::read_png_rgba(reference_path);
    ASSERT_TRUE(reference);
    const std::string source = folder.file("src.psd");
    if (c.fixture != nullptr) {
        std::filesystem::copy_file(testing::fixture_dir() + "/image/psd/" + c.fixture, source);
    } else {
        // If either the load or the psd save fails, the case stops before any producer runs.
        ASSERT_TRUE(image_wrapper.load(reference_path));
        ASSERT_TRUE(image_wrapper.save(source, std::string_view("psd")));
    }
    const auto result = run_on(c.program, c.options, source, folder);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const auto dds = decode_dds(folder.file("src.dds"));
    ASSERT_TRUE(dds);
    // Every case names DXT5 or comes from a source with alpha, so DXT5 is expected throughout.
    EXPECT_EQ(dds->info.fourcc, "DXT5");
    rgba_image expected;
    expected.width = static_cast<int>(reference->width);
    expected.height = static_cast<int>(reference->height);
    // The reference's RGBA bytes are copied in, so rgb_psnr and alpha_psnr compare like with like.
    expected.pixels = reference->rgba;
    EXPECT_GE(rgb_psnr(expected, dds->top), 30.0);
    EXPECT_GE(alpha_psnr(expected, dds->top), 35.0);
}

INSTANTIATE_TEST_SUITE_P(
    producers, psd_alpha_test,
    ::testing::Values(psd_case{"nv_rgba8_raw", "nvdxt", {"-32", "dxt5"}, "rgba8_raw.psd"},
                      psd_case{"nv_rgba16_raw", "nvdxt", {"-32", "dxt5"}, "rgba16_raw.psd"},
                      psd_case{"nv_rgba16_rle", "nvdxt", {"-32", "dxt5"}, "rgba16_rle.psd"},
                      psd_case{"nv_own_psd_output", "nvdxt", {"-32", "dxt5"}, nullptr},
                      psd_case{"s3_rgba8_raw", "s3tc", {"/5"}, "rgba8_raw.psd"},
                      psd_case{"s3_rgba16_rle", "s3tc", {"/5"}, "rgba16_rle.psd"},
                      psd_case{"s3_own_psd_output", "s3tc", {"/5"}, nullptr}),
    [](const auto& info) { return std::string(info.param.title); });

// Each parameter is the program followed by its options, unpacked as in punch_through_test.
class jpeg_test : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(jpeg_test, keeps_its_colours) {
    temp_folder folder;
    const std::string source = folder.copy_from_corpus("a20_rock02.jpg");
    std::vector<std::string> arguments = GetParam();
    const std::string program = arguments.front();
    arguments.erase(arguments.begin());
    // Only nvdxt gets "-outdir"; s3tc already writes beside the copied source.
    if (program == "nvdxt")
        arguments.insert(arguments.end(), {"-outdir", folder.path()});
    arguments.push_back(source);
    ASSERT_EQ(run(program, arguments).exit_code, 0);
    const auto dds = decode_dds(folder.file("a20_rock02.dds"));
    ASSERT_TRUE(dds);
    std::string reason;
    const auto original = load_source_image(source, reason);
    ASSERT_TRUE(original) << reason;
    // A copy with red and blue exchanged in every pixel, used as a wrong answer to score against.
    rgba_image swapped = *original;
    for (std::size_t i = 0; i < swapped.pixels.size(); i += 4)
        std::swap(swapped.pixels[i], swapped.pixels[i + 2]);
    const double right = rgb_psnr(*original, dds->top);
    EXPECT_GE(right, 30.0);
    // The right colours must beat the swapped ones by more than 3 dB. Output with red and blue
    // reversed would score closer to the swapped copy and fail.
    EXPECT_GT(right, rgb_psnr(swapped, dds->top) + 3.0);
}

INSTANTIATE_TEST_SUITE_P(producers, jpeg_test,
                         ::testing::Values(std::vector<std::string>{"s3tc", "/1"},
                                           std::vector<std::string>{"nvdxt", "-swap", "-24",
                                                                    "dxt1c", "-32", "dxt1a"},
                                           std::vector<std::string>{"nvdxt", "-swap", "-quick"}));

struct usage_case {
    const char* program;
    std::vector<std::string> arguments;
    // 2 for rejected arguments and 0 when help is asked for.
    int exit_code;
};

// The struct has no title, so the program and the argument count identify the case.
void PrintTo(const usage_case& c, std::ostream* out) {
    *out << c.program << ' ' << c.arguments.size();
}

class usage_test : public ::testing::TestWithParam<usage_case> {};

TEST_P(usage_test, prints_the_usage) {
    const usage_case& c = GetParam();
    const auto result = run(c.program, c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code);
    // Only "usage: " followed by the program name is required; the rest of the text is not
    // checked.
    EXPECT_NE(result.output.find(std::string("usage: ") + c.program), std::string::npos)
        << result.output;
}

// The cases cover an unknown option, no arguments, an option missing its value, an option after
// the source, and each help flag.
INSTANTIATE_TEST_SUITE_P(
    producers, usage_test,
    ::testing::Values(usage_case{"s3tc", {"/7", "a.tga"}, 2}, usage_case{"s3tc", {}, 2},
                      usage_case{"s3tc", {"--help"}, 0}, usage_case{"nvdxt", {"-fast", "a.tga"}, 2},
                      usage_case{"nvdxt", {"a.tga", "-24"}, 2}, usage_case{"nvdxt", {"-outdir"}, 2},
                      usage_case{"nvdxt", {"-h"}, 0}));

}  // namespace
}  // namespace velmira
