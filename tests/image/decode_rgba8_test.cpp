// decode_rgba8 hands the files our own readers take straight to 8-bit RGBA, without DevIL. Its
// pixels must be the ones the load through DevIL gave: the bound image converted by DevIL itself.
#include <IL/il.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "tools/image_codecs/image_decode.h"

namespace velmira {
namespace {

std::vector<std::uint8_t> read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The file loaded into DevIL as the engine loads it, converted to RGBA by DevIL; empty when the
// load fails.
std::vector<std::uint8_t> through_devil(const std::vector<std::uint8_t>& bytes, int& width,
                                        int& height) {
    init_for_reading_once();
    ILuint name = 0;
    ilGenImages(1, &name);
    ilBindImage(name);
    std::vector<std::uint8_t> rgba;
    if (decode_into_bound_image(bytes).status != decode_status::loaded) {
        ilDeleteImages(1, &name);
        return rgba;
    }
    // Palette indices past the palette: DevIL's conversion reads past the end of its palette, so
    // those pixels are expected opaque black (libpng's and ImageMagick's reading) instead.
    std::vector<std::size_t> past_palette;
    if (ilGetInteger(IL_IMAGE_FORMAT) == IL_COLOUR_INDEX) {
        const ILubyte* indices = ilGetData();
        const std::size_t count = static_cast<std::size_t>(ilGetInteger(IL_IMAGE_WIDTH)) *
                                  static_cast<std::size_t>(ilGetInteger(IL_IMAGE_HEIGHT));
        for (std::size_t i = 0; i < count; ++i)
            if (indices[i] >= ilGetInteger(IL_PALETTE_NUM_COLS))
                past_palette.push_back(i);
    }
    if (ilConvertImage(IL_RGBA, IL_UNSIGNED_BYTE) == IL_TRUE) {
        width = ilGetInteger(IL_IMAGE_WIDTH);
        height = ilGetInteger(IL_IMAGE_HEIGHT);
        const ILubyte* data = ilGetData();
        rgba.assign(data, data + static_cast<std::size_t>(width) * height * 4);
        for (const std::size_t i : past_palette) {
            const std::uint8_t black[4] = {0, 0, 0, 255};
            std::copy(black, black + 4, rgba.begin() + static_cast<std::ptrdiff_t>(4 * i));
        }
    }
    ilDeleteImages(1, &name);
    return rgba;
}

// decode_rgba8 against DevIL's own load and conversion of one file; true when compared.
bool matches_devil(const std::filesystem::path& path) {
    const auto bytes = read_all(path);
    int width = 0;
    int height = 0;
    const auto expected = through_devil(bytes, width, height);
    std::string reason;
    const auto decoded = decode_rgba8(bytes, reason);
    SCOPED_TRACE(path.string());
    if (expected.empty()) {
        EXPECT_FALSE(decoded) << "DevIL's load failed";
        return false;
    }
    EXPECT_TRUE(decoded) << reason;
    if (!decoded)
        return false;
    EXPECT_EQ(decoded->width, static_cast<std::uint32_t>(width));
    EXPECT_EQ(decoded->height, static_cast<std::uint32_t>(height));
    EXPECT_TRUE(decoded->pixels == expected);
    return true;
}

TEST(decode_rgba8, gives_devils_conversion_of_every_image_fixture) {
    // Every layout our readers produce: grey, grey and alpha, RGB, RGBA and palette png (plain and
    // Adam7; one with indices past its palette), Targa of every depth and origin (grey with
    // alpha, five-bit channels, colour-mapped, plain 24 and 32 bits), 8- and 16-bit psd.
    int compared = 0;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(testing::fixture_dir() + "/image")) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.find(".ref.") == std::string::npos)
            compared += matches_devil(entry.path()) ? 1 : 0;
    }
    EXPECT_GT(compared, 40);
}

// JPEGs DevIL reads right (plain, progressive, grey, the corpus's photographs) go through
// read_jpeg here: the same libjpeg decode, so the same pixels.
TEST(decode_rgba8, gives_devils_pixels_of_plain_jpegs) {
    const std::string fixtures = testing::fixture_dir();
    int compared = 0;
    for (const std::string& folder : {fixtures + "/images/seeds", testing::corpus_dir()}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() == ".jpg")
                compared += matches_devil(entry.path()) ? 1 : 0;
        }
    }
    compared += matches_devil(fixtures + "/decode/jpeg_plain_24x16.jpg") ? 1 : 0;
    EXPECT_EQ(compared, 8);
}

// A JPEG libjpeg warns about (cut short here: libjpeg would fill the rest with grey) is left to
// DevIL, which refuses it; decode_rgba8 must refuse it too rather than hand on a made-up picture.
TEST(decode_rgba8, leaves_damaged_jpegs_to_devil) {
    testing::temp_folder folder;
    const auto whole = read_all(testing::fixture_dir() + "/images/seeds/jpg_progressive.jpg");
    for (const std::size_t percent : {30u, 80u, 99u}) {
        const std::string path = folder.file("cut" + std::to_string(percent) + ".jpg");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(whole.data()),
                   static_cast<std::streamsize>(whole.size() * percent / 100));
        matches_devil(path);
    }
}

}  // namespace
}  // namespace velmira
