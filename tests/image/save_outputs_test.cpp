// devil_wrapper::save over every kind of source the loaders give (palette, 1-bit, grey, grey with
// alpha, 16-bit, RGB, RGBA) into every output format, judged by other programs' readers: the file
// is accepted, lossless formats give back exactly the loaded pixels alpha included, and saving the
// same image twice gives the same bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "read_back.h"
#include "support/temp_folder.h"
#include "tools/devil_wrapper/devil_wrapper.h"

namespace velmira {
namespace {

using testing::temp_folder;

struct output_kind {
    const char* name;
    const char* extension;
    bool rle;
    bool interlace;
};

const output_kind kOutputs[] = {{"bmp", "bmp", false, false},
                                {"bmp_rle", "bmp", true, false},
                                {"tga", "tga", false, false},
                                {"tga_rle", "tga", true, false},
                                {"psd", "psd", false, false},
                                {"png", "png", false, false},
                                {"png_interlaced", "png", false, true},
                                {"jpg", "jpg", false, false},
                                {"dds", "dds", false, false}};

const char* const kSources[] = {"bmp_pal1.bmp",           "bmp_pal4.bmp",
                                "bmp_rle8.bmp",           "bmp_rgb24.bmp",
                                "bmp_v5_bitfields32.bmp", "dds_lum8.dds",
                                "dds_rgba32.dds",         "jpg_grey.jpg",
                                "png_grey16.png",         "png_grey_alpha8.png",
                                "png_palette4.png",       "png_rgb16.png",
                                "png_rgba8.png",          "psd_indexed8.psd",
                                "psd_rgb16_raw.psd",      "psd_rgba8_rle_layered.psd",
                                "tga_grey8.tga",          "tga_mapped8.tga",
                                "tga_rgba32.tga"};

void PrintTo(const output_kind& kind, std::ostream* os) {
    *os << kind.name;
}

// Sets the encoder options of one case and puts the defaults back afterwards.
class options_for {
  public:
    explicit options_for(const output_kind& kind) {
        image_wrapper.set_rle_compression(kind.rle);
        image_wrapper.set_png_interlace(kind.interlace);
    }
    ~options_for() {
        image_wrapper.set_rle_compression(false);
        image_wrapper.set_png_interlace(false);
    }
    options_for(const options_for&) = delete;
    options_for& operator=(const options_for&) = delete;
};

std::vector<std::uint8_t> working_rgba() {
    EXPECT_TRUE(image_wrapper.capture_preview());
    return image_wrapper.preview_copy()->rgba;
}

class save_output_test : public ::testing::TestWithParam<std::tuple<const char*, output_kind>> {};

TEST_P(save_output_test, readers_accept_it_and_see_the_loaded_pixels) {
    const auto [source, kind] = GetParam();
    temp_folder folder;
    ASSERT_TRUE(image_wrapper.load(testing::fixture_dir() + "/images/seeds/" + source));
    const auto loaded = working_rgba();
    const options_for options(kind);

    const std::string first = folder.file(std::string("first.") + kind.extension);
    const std::string second = folder.file(std::string("second.") + kind.extension);
    ASSERT_TRUE(image_wrapper.save(first, std::string_view(kind.extension)));
    ASSERT_TRUE(image_wrapper.save(second, std::string_view(kind.extension)));
    const std::string bytes = testing::read_file(first);
    EXPECT_EQ(testing::read_file(second), bytes) << "the same image saved twice differs";
    EXPECT_EQ(bytes.find("DevIL"), std::string::npos);
    EXPECT_EQ(bytes.find("Developer's Image Library"), std::string::npos);
    if (std::string_view(kind.extension) == "dds")
        return;  // DevIL's own writer: only its bytes are ours to check

    const auto back = testing::read_back(first, folder.path());
    ASSERT_TRUE(back.accepted) << back.complaint;
    ASSERT_EQ(back.width, image_wrapper.width());
    ASSERT_EQ(back.height, image_wrapper.height());
    ASSERT_EQ(back.rgba.size(), loaded.size());
    if (std::string_view(kind.extension) == "jpg") {
        // No worse than ImageMagick's jpg of the same pixels at DevIL's default quality and 2 x 2
        // chroma subsampling.
        const std::string reference = folder.file("reference.png");
        const std::string theirs = folder.file("magick.jpg");
        ASSERT_TRUE(image_wrapper.save(reference, std::string_view("png")));
        ASSERT_EQ(std::system(("convert '" + reference +
                               "' -quality 99 -sampling-factor 2x2,1x1,1x1 '" + theirs + "'")
                                  .c_str()),
                  0);
        const auto their_pixels = testing::read_back(theirs, folder.path());
        ASSERT_TRUE(their_pixels.accepted) << their_pixels.complaint;
        EXPECT_GE(testing::rgb_psnr(back.rgba, loaded),
                  testing::rgb_psnr(their_pixels.rgba, loaded) - 0.05);
        return;
    }
    // ImageMagick rounds 16-bit samples to 8 bits where DevIL and PIL keep the high byte.
    const int tolerance = back.reader == "magick" ? 1 : 0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        if (std::abs(int(back.rgba[i]) - int(loaded[i])) > tolerance)
            ++differing;
    }
    EXPECT_EQ(differing, 0u) << "read by " << back.reader;
}

INSTANTIATE_TEST_SUITE_P(sources_and_formats, save_output_test,
                         ::testing::Combine(::testing::ValuesIn(kSources),
                                            ::testing::ValuesIn(kOutputs)),
                         [](const auto& info) {
                             std::string name = std::get<0>(info.param);
                             for (char& c : name) {
                                 if (c == '.')
                                     c = '_';
                             }
                             return name + "_to_" + std::get<1>(info.param).name;
                         });

// Palette sources keep their palette where the format has one, packed when RLE is on: a 1-bit
// bmp, 4- and 8-bit bmp files and a colour-mapped Targa into 8-bit bmp, colour-mapped Targa and
// png.
struct indexed_case {
    const char* source;
    output_kind output;
};

void PrintTo(const indexed_case& c, std::ostream* os) {
    *os << c.source << " to " << c.output.name;
}

class indexed_output_test : public ::testing::TestWithParam<indexed_case> {};

TEST_P(indexed_output_test, stays_indexed) {
    const indexed_case& c = GetParam();
    temp_folder folder;
    ASSERT_TRUE(image_wrapper.load(testing::fixture_dir() + "/images/seeds/" + c.source));
    const options_for options(c.output);
    const std::string target = folder.file(std::string("out.") + c.output.extension);
    ASSERT_TRUE(image_wrapper.save(target, std::string_view(c.output.extension)));
    const std::string bytes = testing::read_file(target);
    ASSERT_GT(bytes.size(), 40u);
    const std::string_view extension = c.output.extension;
    if (extension == "bmp") {
        EXPECT_EQ(bytes[28], 8);                     // bits per pixel
        EXPECT_EQ(bytes[30], c.output.rle ? 1 : 0);  // BI_RLE8 or BI_RGB
    } else if (extension == "tga") {
        EXPECT_EQ(bytes[1], 1);                     // colour map present
        EXPECT_EQ(bytes[2], c.output.rle ? 9 : 1);  // colour-mapped, packed or not
    } else {
        EXPECT_EQ(bytes[25], 3);  // png colour type: palette
        EXPECT_EQ(bytes[28], c.output.interlace ? 1 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(palettes, indexed_output_test,
                         ::testing::Values(indexed_case{"bmp_pal1.bmp", kOutputs[0]},
                                           indexed_case{"bmp_pal1.bmp", kOutputs[1]},
                                           indexed_case{"bmp_rle8.bmp", kOutputs[1]},
                                           indexed_case{"tga_mapped8.tga", kOutputs[2]},
                                           indexed_case{"bmp_pal4.bmp", kOutputs[3]},
                                           indexed_case{"bmp_pal4.bmp", kOutputs[5]},
                                           indexed_case{"tga_mapped8.tga", kOutputs[6]}));

// Our jpg at a quality against ImageMagick's at the same quality and chroma sampling, both decoded
// by PIL and measured against the loaded pixels.
class jpg_quality_test : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(jpg_quality_test, at_least_imagemagick_at_the_same_settings) {
    temp_folder folder;
    ASSERT_TRUE(image_wrapper.load(folder.copy_from_corpus("a20_rock02.jpg")));
    const auto loaded = working_rgba();
    const std::string reference = folder.file("reference.png");
    ASSERT_TRUE(image_wrapper.save(reference, std::string_view("png")));
    image_wrapper.set_jpg_quality(GetParam());
    const std::string ours = folder.file("ours.jpg");
    const bool saved = image_wrapper.save(ours, std::string_view("jpg"));
    image_wrapper.set_jpg_quality(99);
    ASSERT_TRUE(saved);
    const std::string theirs = folder.file("magick.jpg");
    const std::string command = "convert '" + reference + "' -quality " +
                                std::to_string(GetParam()) + " -sampling-factor 2x2,1x1,1x1 '" +
                                theirs + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto our_pixels = testing::read_back(ours, folder.path());
    const auto their_pixels = testing::read_back(theirs, folder.path());
    ASSERT_TRUE(our_pixels.accepted && their_pixels.accepted);
    const double our_psnr = testing::rgb_psnr(our_pixels.rgba, loaded);
    const double their_psnr = testing::rgb_psnr(their_pixels.rgba, loaded);
    EXPECT_GE(our_psnr, their_psnr - 0.05)
        << "ours " << our_psnr << " dB, ImageMagick's " << their_psnr << " dB";
}

INSTANTIATE_TEST_SUITE_P(qualities, jpg_quality_test, ::testing::Values(50u, 75u, 90u, 99u));

TEST(devil_wrapper_save, grey_with_alpha_to_jpg_leaves_only_the_jpg) {
    temp_folder folder;
    ASSERT_TRUE(image_wrapper.load(testing::fixture_dir() + "/images/seeds/png_grey_alpha8.png"));
    const std::string target = folder.file("grey.jpg");
    ASSERT_TRUE(image_wrapper.save(target, std::string_view("jpg")));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
    EXPECT_TRUE(testing::read_back(target, folder.path()).accepted);
}

}  // namespace
}  // namespace velmira
