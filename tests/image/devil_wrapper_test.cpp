// devil_wrapper over the real DevIL: loading every format, saving and decoding back, preview
// fitting and copy, the DDS probe, and what failures leave behind.
#include "tools/devil_wrapper/devil_wrapper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <thread>

#include "support/temp_folder.h"
#include "test_images.h"

namespace velmira {
namespace {

using testing::rgba_pixels;
using testing::temp_folder;

// The pixels of the working image as the preview copy gives them.
rgba_pixels working_pixels() {
    EXPECT_TRUE(image_wrapper.capture_preview());
    const auto copy = image_wrapper.preview_copy();
    return rgba_pixels{copy->width, copy->height, copy->rgba};
}

rgba_pixels load_pixels(const std::string& path) {
    EXPECT_TRUE(image_wrapper.load(path)) << path;
    return working_pixels();
}

void expect_same_pixels(const rgba_pixels& expected, const rgba_pixels& actual, bool with_alpha) {
    ASSERT_EQ(expected.width, actual.width);
    ASSERT_EQ(expected.height, actual.height);
    ASSERT_EQ(expected.rgba.size(), actual.rgba.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < expected.rgba.size(); ++i) {
        if (!with_alpha && i % 4 == 3)
            continue;
        if (expected.rgba[i] != actual.rgba[i])
            ++differing;
    }
    EXPECT_EQ(differing, 0u);
}

std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// ---- look-ups ----

TEST(devil_wrapper_lookup, dxtc_format_names_are_lowered_in_place) {
    char name[16] = "DXT5";
    EXPECT_EQ(image_wrapper.dxtc_format_of(name), devil::kDxt5);
    EXPECT_STREQ(name, "dxt5");
    std::string six = "dxt6";
    EXPECT_EQ(image_wrapper.dxtc_format_of(six), devil::kDxtNoComp);
    EXPECT_EQ(image_wrapper.dxtc_format_of(static_cast<char*>(nullptr)), devil::kDxtNoComp);
    EXPECT_EQ(image_wrapper.dxtc_format_of(std::string_view("Dxt1")), devil::kDxt1);
}

TEST(devil_wrapper_lookup, filter_names_fall_back_to_lanczos) {
    std::string lanczos = "Lanczos";
    EXPECT_EQ(image_wrapper.filter_of(lanczos), devil::kFilterLanczos3);
    EXPECT_EQ(lanczos, "lanczos");
    EXPECT_EQ(image_wrapper.filter_of(std::string_view("cubic")), devil::kFilterLanczos3);
    EXPECT_EQ(image_wrapper.filter_of(std::string_view("bilinear")), devil::kFilterBilinear);
    EXPECT_EQ(image_wrapper.filter_of(std::string_view("MITCHELL")), devil::kFilterMitchell);
}

TEST(devil_wrapper_lookup, save_types_and_their_names) {
    const std::pair<const char*, std::uint32_t> table[] = {
        {"bmp", devil::kTypeBmp}, {"dds", devil::kTypeDds}, {"jpg", devil::kTypeJpg},
        {"pcx", devil::kTypePcx}, {"png", devil::kTypePng}, {"pnm", devil::kTypePnm},
        {"psd", devil::kTypePsd}, {"raw", devil::kTypeRaw}, {"sgi", devil::kTypeSgi},
        {"tga", devil::kTypeTga}, {"tif", devil::kTypeTif}};
    for (const auto& [name, type] : table) {
        std::string upper = name;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(image_wrapper.save_type_of(upper), type) << name;
        EXPECT_EQ(upper, name);
        EXPECT_EQ(devil_wrapper::name_of_type(type), std::optional<std::string_view>(name));
    }
    EXPECT_EQ(image_wrapper.save_type_of(std::string_view("gif")), devil::kTypeUnknown);
    EXPECT_EQ(devil_wrapper::name_of_type(devil::kTypeGif), std::nullopt);
    EXPECT_EQ(image_wrapper.type_of(std::string_view("GIF")), devil::kTypeGif);
    EXPECT_EQ(image_wrapper.type_of(std::string_view("xpm")), devil::kTypeXpm);
    EXPECT_EQ(image_wrapper.type_of(std::string_view("webp")), 0u);
}

TEST(devil_wrapper_lookup, powers_of_two) {
    EXPECT_FALSE(devil_wrapper::is_power_of_two(0));
    EXPECT_TRUE(devil_wrapper::is_power_of_two(1));
    EXPECT_TRUE(devil_wrapper::is_power_of_two(2));
    EXPECT_TRUE(devil_wrapper::is_power_of_two(256));
    EXPECT_FALSE(devil_wrapper::is_power_of_two(384));
    EXPECT_TRUE(devil_wrapper::is_power_of_two(2147483648u));
    EXPECT_FALSE(devil_wrapper::is_power_of_two(0xFFFFFFFFu));
}

TEST(devil_wrapper_lookup, version_is_the_library_number) {
    EXPECT_EQ(image_wrapper.version(), 178);
}

// ---- loading the corpus ----

struct corpus_case {
    const char* file;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bits;
};

void PrintTo(const corpus_case& c, std::ostream* os) {
    *os << c.file;
}

class corpus_load_test : public ::testing::TestWithParam<corpus_case> {};

TEST_P(corpus_load_test, loads_with_its_size) {
    temp_folder folder;
    const std::string path = folder.copy_from_corpus(GetParam().file);
    ASSERT_TRUE(image_wrapper.load(path));
    EXPECT_EQ(image_wrapper.width(), GetParam().width);
    EXPECT_EQ(image_wrapper.height(), GetParam().height);
    EXPECT_EQ(image_wrapper.bits_per_pixel(), GetParam().bits);
    EXPECT_GT(image_wrapper.colour_count(), 1u);
    EXPECT_EQ(image_wrapper.loaded_info(), image_wrapper.current_info());
}

INSTANTIATE_TEST_SUITE_P(six_formats, corpus_load_test,
                         ::testing::Values(corpus_case{"d01_scorch_24.bmp", 256, 256, 24},
                                           corpus_case{"d02_hud_items_32.bmp", 256, 256, 32},
                                           corpus_case{"c01_skyfantasy_ft_dxt1.dds", 256, 256, 32},
                                           corpus_case{"c03_iron_trim_cc_dxt5.dds", 512, 64, 32},
                                           corpus_case{"a20_rock02.jpg", 512, 512, 24},
                                           corpus_case{"a24_scorch.png", 256, 256, 32},
                                           corpus_case{"b02_panel012_nm.psd", 64, 64, 24},
                                           corpus_case{"a28_proto_grate.tga", 256, 256, 32}));

TEST(devil_wrapper_load, dds_with_mipmaps_counts_them) {
    temp_folder folder;
    ASSERT_TRUE(image_wrapper.load(folder.copy_from_corpus("c02_ffpit_cc_dxt5.dds")));
    EXPECT_EQ(image_wrapper.width(), 512u);
    // 512 down to 1 is nine levels below the base when the file carries them; none otherwise.
    EXPECT_TRUE(image_wrapper.mipmap_count() == 9 || image_wrapper.mipmap_count() == 0);
}

// Files whose pixels come from our own readers: what DevIL knew of the file stays (size, depth,
// mipmaps), the pixels are what other programs show, top row first.
TEST(devil_wrapper_load, own_readers_pictures_keep_the_file_information) {
    const std::string decode = testing::fixture_dir() + "/decode/";
    const auto pixel = [](const rgba_pixels& p, std::uint32_t x, std::uint32_t y) {
        const std::size_t i = (std::size_t{y} * p.width + x) * 4;
        return std::vector<int>(p.rgba.begin() + static_cast<std::ptrdiff_t>(i),
                                p.rgba.begin() + static_cast<std::ptrdiff_t>(i + 4));
    };
    const auto dds = load_pixels(decode + "dds_dxt5_mipmaps_24x20.dds");
    // 24 x 20 down to 1 x 1: four levels below the base.
    EXPECT_EQ(image_wrapper.mipmap_count(), 4u);
    EXPECT_EQ(image_wrapper.bits_per_pixel(), 32u);
    EXPECT_EQ(pixel(dds, 1, 1), (std::vector<int>{200, 100, 30, 255}));

    const auto dxt1 = load_pixels(decode + "dds_dxt1_transparent_24x20.dds");
    EXPECT_EQ(pixel(dxt1, 22, 18), (std::vector<int>{0, 0, 0, 0}));

    // Stored 24 x 16 with red top left, shown a quarter turn clockwise: yellow top left, red top
    // right.
    const auto turned = load_pixels(decode + "jpeg_exif_orientation_6_24x16.jpg");
    EXPECT_EQ(image_wrapper.width(), 16u);
    EXPECT_EQ(image_wrapper.height(), 24u);
    EXPECT_EQ(image_wrapper.bits_per_pixel(), 24u);
    EXPECT_EQ(image_wrapper.mipmap_count(), 0u);
    EXPECT_GT(pixel(turned, 1, 1)[1], 200);
    EXPECT_LT(pixel(turned, 14, 1)[1], 60);
    EXPECT_GT(pixel(turned, 14, 1)[0], 200);
}

TEST(devil_wrapper_load, v5_bmp_keeps_its_alpha) {
    temp_folder folder;
    const auto png = load_pixels(folder.copy_from_corpus("a26_hud_items.png"));
    const auto bmp = load_pixels(folder.copy_from_corpus("d02_hud_items_32.bmp"));
    expect_same_pixels(png, bmp, true);
}

struct bmp_case {
    int bits;
    bool top_down;
};

void PrintTo(const bmp_case& c, std::ostream* os) {
    *os << c.bits << " bits " << (c.top_down ? "top-down" : "bottom-up");
}

class v5_bmp_test : public ::testing::TestWithParam<bmp_case> {};

TEST_P(v5_bmp_test, loads_pixel_for_pixel) {
    temp_folder folder;
    const auto image = testing::pattern(7, 5);
    const std::string path =
        folder.write("made.bmp", testing::bmp_v5_file(image, GetParam().bits, GetParam().top_down));
    const auto loaded = load_pixels(path);
    const bool alpha = GetParam().bits == 32;
    expect_same_pixels(alpha ? image : testing::opaque(image), loaded, alpha);
    EXPECT_EQ(image_wrapper.bits_per_pixel(), static_cast<std::uint32_t>(GetParam().bits));
}

INSTANTIATE_TEST_SUITE_P(depths_and_row_orders, v5_bmp_test,
                         ::testing::Values(bmp_case{32, false}, bmp_case{32, true},
                                           bmp_case{24, false}, bmp_case{24, true}));

TEST(devil_wrapper_load, palette_bmp_previews_in_colour) {
    temp_folder folder;
    const auto image = testing::opaque(testing::pattern(8, 4));
    const auto loaded = load_pixels(folder.write("palette.bmp", testing::bmp_palette_file(image)));
    expect_same_pixels(image, loaded, true);
}

TEST(devil_wrapper_load, rle_psd_with_16_bit_channels_loads) {
    temp_folder folder;
    const auto expected = load_pixels(testing::fixture_dir() + "/image/rgb_16x8.png");
    const auto loaded = load_pixels(testing::fixture_dir() + "/image/rgb16_rle_16x8.psd");
    expect_same_pixels(expected, loaded, true);
}

// The decoder follows the file's content, never its name: a png named .tga loads as the png it is,
// and bytes of no known format are refused whatever they are called.
TEST(devil_wrapper_load, decoder_follows_the_content) {
    temp_folder folder;
    const std::string png = folder.copy_from_corpus("a24_scorch.png");
    const std::string renamed = folder.file("scorch.tga");
    std::filesystem::copy_file(png, renamed);
    EXPECT_TRUE(image_wrapper.load(renamed));
    EXPECT_EQ(image_wrapper.width(), 256u);
    EXPECT_FALSE(image_wrapper.load(folder.write("text.png", "not an image at all")));
    const std::string upper = folder.file("SCORCH.PNG");
    std::filesystem::copy_file(png, upper);
    EXPECT_TRUE(image_wrapper.load(upper));
}

// ---- failed loads ----

TEST(devil_wrapper_load, failed_load_keeps_the_last_good_image) {
    temp_folder folder;
    const auto image = testing::pattern(24, 12);
    const std::string good = folder.write("good.tga", testing::tga_file(image));
    ASSERT_TRUE(image_wrapper.load(good));
    const image_info before = image_wrapper.loaded_info();
    const std::uint32_t colours = image_wrapper.colour_count();
    ASSERT_TRUE(image_wrapper.capture_preview());
    const auto preview = image_wrapper.preview_copy();

    const std::string png = testing::read_file(testing::corpus_dir() + "/a10_logo_1024.png");
    const std::string psd = testing::read_file(testing::corpus_dir() + "/b01_panel015_cc.psd");
    const std::string bmp = testing::read_file(testing::corpus_dir() + "/d01_scorch_24.bmp");
    const std::string v5 = testing::read_file(testing::corpus_dir() + "/d02_hud_items_32.bmp");
    const std::vector<std::string> bad = {
        folder.file("missing.png"),
        folder.write("truncated.png", png.substr(0, png.size() / 2)),
        folder.write("truncated.psd", psd.substr(0, psd.size() / 3)),
        folder.write("truncated.bmp", bmp.substr(0, 1000)),
        folder.write("truncated_v5.bmp", v5.substr(0, 5000)),
        folder.write("empty.jpg", ""),
        folder.write("noise.dds", std::string(300, '\x7f')),
        "",
    };
    for (const auto& path : bad) {
        EXPECT_FALSE(image_wrapper.load(path)) << path;
        EXPECT_EQ(image_wrapper.loaded_info(), before) << path;
        EXPECT_EQ(image_wrapper.current_info(), before) << path;
        EXPECT_EQ(image_wrapper.colour_count(), colours) << path;
        EXPECT_EQ(image_wrapper.preview_copy(), preview) << path;
    }
    EXPECT_FALSE(image_wrapper.load(static_cast<const char*>(nullptr)));
    // The working image is still the good one: it saves and decodes back unchanged.
    const std::string saved = folder.file("after.tga");
    ASSERT_TRUE(image_wrapper.save(saved, std::string_view("tga")));
    expect_same_pixels(image, load_pixels(saved), true);
}

// ---- saving ----

struct save_case {
    const char* extension;
    bool lossless;
    bool keeps_alpha;
};

void PrintTo(const save_case& c, std::ostream* os) {
    *os << c.extension;
}

class save_round_trip_test : public ::testing::TestWithParam<save_case> {};

TEST_P(save_round_trip_test, decodes_back) {
    temp_folder folder;
    const auto image = testing::pattern(32, 16);
    ASSERT_TRUE(image_wrapper.load(folder.write("source.tga", testing::tga_file(image))));
    const std::string target = folder.file(std::string("out.") + GetParam().extension);
    std::string extension = GetParam().extension;
    ASSERT_TRUE(image_wrapper.save(target, extension));
    EXPECT_EQ(folder_entries(folder.path()),
              (std::vector<std::string>{std::string("out.") + GetParam().extension, "source.tga"}));
    const auto back = load_pixels(target);
    EXPECT_EQ(back.width, 32u);
    EXPECT_EQ(back.height, 16u);
    if (GetParam().lossless) {
        expect_same_pixels(GetParam().keeps_alpha ? image : testing::opaque(image),
                           GetParam().keeps_alpha ? back : testing::opaque(back),
                           GetParam().keeps_alpha);
    }
}

INSTANTIATE_TEST_SUITE_P(
    six_formats, save_round_trip_test,
    ::testing::Values(save_case{"bmp", true, false}, save_case{"png", true, true},
                      save_case{"tga", true, true}, save_case{"psd", true, true},
                      save_case{"jpg", false, false}, save_case{"dds", false, false}));

// Targa and bmp pixels are held blue first; the writers read them red first without a copy, and
// every save leaves the working image as it was: the same layout, the same pixels, the same output.
TEST(devil_wrapper_save, blue_first_images_are_the_same_after_every_writer) {
    temp_folder folder;
    const std::vector<std::string> sources = {
        folder.write("source.tga", testing::tga_file(testing::pattern(32, 16))),
        folder.copy_from_corpus("d01_scorch_24.bmp"),
    };
    for (const auto& source : sources) {
        ASSERT_TRUE(image_wrapper.load(source)) << source;
        ASSERT_FALSE(image_wrapper.is_rgb_or_rgba()) << source;
        const rgba_pixels before = working_pixels();
        const std::string first = folder.file("first.png");
        ASSERT_TRUE(image_wrapper.save(first, std::string_view("png")));
        for (const char* extension : {"bmp", "tga", "psd", "jpg"}) {
            ASSERT_TRUE(image_wrapper.save(folder.file(std::string("out.") + extension),
                                           std::string_view(extension)))
                << source << " " << extension;
        }
        EXPECT_FALSE(image_wrapper.is_rgb_or_rgba()) << source;
        expect_same_pixels(before, working_pixels(), true);
        const std::string again = folder.file("again.png");
        ASSERT_TRUE(image_wrapper.save(again, std::string_view("png")));
        EXPECT_EQ(testing::read_file(first), testing::read_file(again)) << source;
    }
}

TEST(devil_wrapper_save, psd_alpha_is_marked_as_transparency) {
    temp_folder folder;
    ASSERT_TRUE(
        image_wrapper.load(folder.write("a.tga", testing::tga_file(testing::pattern(4, 4)))));
    const std::string target = folder.file("a.psd");
    ASSERT_TRUE(image_wrapper.save(target, std::string_view("psd")));
    const std::string bytes = testing::read_file(target);
    ASSERT_GT(bytes.size(), 40u);
    EXPECT_EQ(bytes[13], 4);  // channels
    // Layer count -1 right after the two section lengths: the first alpha channel is the merged
    // image's transparency, which is how other programs learn the alpha is not a spare channel.
    EXPECT_EQ(static_cast<unsigned char>(bytes[42]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[43]), 0xFF);
}

TEST(devil_wrapper_save, grey_with_alpha_becomes_a_targa) {
    temp_folder folder;
    const std::string source = testing::fixture_dir() + "/images/seeds/png_grey_alpha8.png";
    const auto before = load_pixels(source);
    const std::string target = folder.file("grey.tga");
    ASSERT_TRUE(image_wrapper.save(target, std::string_view("tga")));
    expect_same_pixels(before, load_pixels(target), true);
}

TEST(devil_wrapper_save, opaque_psd_stays_three_channels) {
    temp_folder folder;
    ASSERT_TRUE(image_wrapper.load(folder.copy_from_corpus("b02_panel012_nm.psd")));
    const auto before = working_pixels();
    const std::string target = folder.file("copy.psd");
    ASSERT_TRUE(image_wrapper.save(target, std::string_view("psd")));
    EXPECT_EQ(testing::read_file(target)[13], 3);
    expect_same_pixels(before, load_pixels(target), true);
}

TEST(devil_wrapper_save, replaces_an_existing_file) {
    temp_folder folder;
    ASSERT_TRUE(
        image_wrapper.load(folder.write("s.tga", testing::tga_file(testing::pattern(8, 8)))));
    const std::string target = folder.write("t.png", "old");
    ASSERT_TRUE(image_wrapper.save(target, std::string_view("png")));
    EXPECT_NE(testing::read_file(target), "old");
    EXPECT_TRUE(image_wrapper.load(target));
}

TEST(devil_wrapper_save, failures_leave_the_target_and_no_temporary_file) {
    temp_folder folder;
    ASSERT_TRUE(
        image_wrapper.load(folder.write("s.tga", testing::tga_file(testing::pattern(8, 8)))));
    const std::string target = folder.write("t.gif", "keep me");
    EXPECT_FALSE(image_wrapper.save(target, std::string_view("gif")));
    EXPECT_FALSE(image_wrapper.save("", std::string_view("png")));
    EXPECT_FALSE(image_wrapper.save(static_cast<const char*>(nullptr), nullptr));
    // The encoder succeeds but the target cannot be replaced: a folder stands in its way.
    const std::string blocked = folder.file("blocked.png");
    std::filesystem::create_directory(blocked);
    EXPECT_FALSE(image_wrapper.save(blocked, std::string_view("png")));
    EXPECT_FALSE(image_wrapper.save(folder.file("no/such/folder.png"), std::string_view("png")));
    EXPECT_EQ(testing::read_file(target), "keep me");
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
    EXPECT_EQ(folder_entries(folder.path()),
              (std::vector<std::string>{"blocked.png", "s.tga", "t.gif"}));
}

TEST(devil_wrapper_save, jpg_quality_is_capped_at_99) {
    temp_folder folder;
    ASSERT_TRUE(image_wrapper.load(folder.copy_from_corpus("a24_scorch.png")));
    auto saved_with = [&](std::uint32_t quality, const char* name) {
        image_wrapper.set_jpg_quality(quality);
        const std::string path = folder.file(name);
        EXPECT_TRUE(image_wrapper.save(path, std::string_view("jpg")));
        return testing::read_file(path);
    };
    const std::string at99 = saved_with(99, "q99.jpg");
    EXPECT_EQ(saved_with(150, "q150.jpg"), at99);
    EXPECT_EQ(saved_with(static_cast<std::uint32_t>(-1), "qneg.jpg"), at99);
    EXPECT_NE(saved_with(0, "q0.jpg"), at99);
}

TEST(devil_wrapper_save, mipmaps_do_not_shrink_the_working_image) {
    temp_folder folder;
    const auto image = testing::pattern(16, 16);
    ASSERT_TRUE(image_wrapper.load(folder.write("s.tga", testing::tga_file(image))));
    EXPECT_TRUE(image_wrapper.build_mipmaps(false));
    EXPECT_TRUE(image_wrapper.build_mipmaps(true));
    const std::string first = folder.file("first.png");
    ASSERT_TRUE(image_wrapper.save(first, std::string_view("png")));
    const std::string second = folder.file("second.png");
    ASSERT_TRUE(image_wrapper.save(second, std::string_view("png")));
    expect_same_pixels(image, load_pixels(second), true);
}

// ---- preview ----

struct scale_case {
    std::uint32_t width, height;
    std::uint32_t w, h;
    std::uint32_t expected_width, expected_height;
};

void PrintTo(const scale_case& c, std::ostream* os) {
    *os << c.width << 'x' << c.height << " into " << c.w << 'x' << c.h;
}

class scale_to_test : public ::testing::TestWithParam<scale_case> {};

TEST_P(scale_to_test, fits_and_keeps_the_loaded_size) {
    temp_folder folder;
    const auto& c = GetParam();
    ASSERT_TRUE(image_wrapper.load(
        folder.write("s.tga", testing::tga_file(testing::pattern(c.width, c.height)))));
    std::string filter = "Bilinear";
    ASSERT_TRUE(image_wrapper.scale_to(c.w, c.h, filter));
    EXPECT_EQ(filter, "bilinear");
    EXPECT_EQ(image_wrapper.current_info().width, c.expected_width);
    EXPECT_EQ(image_wrapper.current_info().height, c.expected_height);
    EXPECT_EQ(image_wrapper.width(), c.width);
    EXPECT_EQ(image_wrapper.height(), c.height);
    ASSERT_TRUE(image_wrapper.capture_preview());
    EXPECT_EQ(image_wrapper.preview_copy()->width, c.expected_width);
    EXPECT_EQ(image_wrapper.preview_copy()->height, c.expected_height);
    EXPECT_EQ(image_wrapper.preview_copy()->rgba.size(),
              std::size_t{c.expected_width} * c.expected_height * 4);
}

INSTANTIATE_TEST_SUITE_P(sizes, scale_to_test,
                         ::testing::Values(scale_case{1024, 512, 256, 0, 256, 128},
                                           scale_case{100, 1000, 0, 256, 25, 256},
                                           scale_case{512, 1024, 256, 0, 256, 512},
                                           scale_case{300, 200, 64, 32, 64, 32}));

TEST(devil_wrapper_scale, refusals_change_nothing) {
    temp_folder folder;
    ASSERT_TRUE(
        image_wrapper.load(folder.write("s.tga", testing::tga_file(testing::pattern(40, 20)))));
    const image_info before = image_wrapper.current_info();
    std::string filter = "NEAREST";
    EXPECT_FALSE(image_wrapper.scale_to(0, 0, filter));
    EXPECT_FALSE(image_wrapper.scale_to(40, 20, filter));
    // Refused before the filter is looked up, so the name keeps its letters.
    EXPECT_EQ(filter, "NEAREST");
    // A side that would round down to nothing.
    ASSERT_TRUE(
        image_wrapper.load(folder.write("w.tga", testing::tga_file(testing::pattern(600, 1)))));
    EXPECT_FALSE(image_wrapper.scale_to(256, 0, std::string_view("nearest")));
    EXPECT_EQ(image_wrapper.current_info().height, 1u);
    EXPECT_EQ(before.width, 40u);
}

TEST(devil_wrapper_preview, copy_is_rgba_rows_from_the_top) {
    temp_folder folder;
    const auto image = testing::pattern(5, 3);
    // A bottom-up bmp and a bottom-up Targa both arrive with their top row first.
    expect_same_pixels(
        testing::opaque(image),
        load_pixels(folder.write("p.bmp", testing::bmp_palette_file(testing::opaque(image)))),
        true);
    expect_same_pixels(image, load_pixels(folder.write("p.tga", testing::tga_file(image))), true);
    image_wrapper.clear_preview();
    EXPECT_TRUE(image_wrapper.preview_copy()->empty());
}

TEST(devil_wrapper_preview, copy_stays_while_the_worker_loads) {
    temp_folder folder;
    ASSERT_TRUE(
        image_wrapper.load(folder.write("s.tga", testing::tga_file(testing::pattern(9, 9)))));
    ASSERT_TRUE(image_wrapper.capture_preview());
    const auto shown = image_wrapper.preview_copy();
    ASSERT_TRUE(image_wrapper.load(folder.copy_from_corpus("a24_scorch.png")));
    EXPECT_EQ(image_wrapper.preview_copy(), shown);
    EXPECT_EQ(shown->width, 9u);
}

// ---- threads ----

TEST(devil_wrapper_threads, worker_thread_loads_and_saves_after_main_thread_start) {
    temp_folder folder;
    const std::string source = folder.copy_from_corpus("a12_plants_grass.png");
    const std::string target = folder.file("out.tga");
    bool loaded = false;
    bool saved = false;
    std::thread worker([&] {
        loaded = image_wrapper.load(source);
        saved = image_wrapper.save(target, std::string_view("tga"));
    });
    // The interface thread keeps reading and copying meanwhile.
    for (int i = 0; i < 50; ++i) {
        (void)image_wrapper.width();
        (void)image_wrapper.preview_copy();
        (void)image_wrapper.probe_dds_compression(source);
    }
    worker.join();
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(saved);
    EXPECT_TRUE(image_wrapper.load(target));
    EXPECT_EQ(image_wrapper.width(), 512u);
}

// ---- DDS probe ----

struct probe_case {
    const char* name;
    std::string bytes;
    std::optional<std::string> expected;
};

void PrintTo(const probe_case& c, std::ostream* os) {
    *os << c.name << ", " << c.bytes.size() << " bytes";
    if (c.bytes.size() >= 88)
        *os << ", fourcc " << ::testing::PrintToString(c.bytes.substr(84, 4));
}

std::string dds_with(const std::string& fourcc, std::size_t size = 128) {
    std::string bytes(size, '\0');
    bytes.replace(0, 4, "DDS ");
    bytes.replace(84, fourcc.size(), fourcc);
    return bytes.substr(0, size);
}

class probe_test : public ::testing::TestWithParam<probe_case> {};

TEST_P(probe_test, reads_the_fourcc) {
    temp_folder folder;
    const std::string path = folder.write(GetParam().name, GetParam().bytes);
    EXPECT_EQ(image_wrapper.probe_dds_compression(path), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(files, probe_test,
                         ::testing::Values(probe_case{"a.dds", dds_with("DXT1"), "DXT1"},
                                           probe_case{"b.dds", dds_with("dxt3"), "DXT3"},
                                           probe_case{"c.dds", dds_with("DXT5"), "DXT5"},
                                           probe_case{"d.dds", dds_with(std::string(4, '\0')),
                                                      std::nullopt},
                                           probe_case{"e.dds", dds_with("DXT6"), std::nullopt},
                                           probe_case{"f.dds", dds_with("DXT1", 87), std::nullopt},
                                           probe_case{"g.dds", dds_with("DXT1", 88), "DXT1"},
                                           probe_case{"h.png", dds_with("dXt2"), "DXT2"},
                                           probe_case{"no_dot", dds_with("DXT1"), std::nullopt}));

TEST(devil_wrapper_probe, corpus_and_missing_files) {
    EXPECT_EQ(
        image_wrapper.probe_dds_compression(testing::corpus_dir() + "/c01_skyfantasy_ft_dxt1.dds"),
        "DXT1");
    EXPECT_EQ(image_wrapper.probe_dds_compression(testing::corpus_dir() + "/c02_ffpit_cc_dxt5.dds"),
              "DXT5");
    EXPECT_EQ(image_wrapper.probe_dds_compression(testing::corpus_dir() + "/a24_scorch.png"),
              std::nullopt);
    temp_folder folder;
    EXPECT_EQ(image_wrapper.probe_dds_compression(folder.file("missing.dds")), std::nullopt);
    EXPECT_EQ(image_wrapper.probe_dds_compression(""), std::nullopt);
    EXPECT_EQ(image_wrapper.probe_dds_compression(static_cast<const char*>(nullptr)), std::nullopt);
}

}  // namespace
}  // namespace velmira
