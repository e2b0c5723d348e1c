// png_reader on files written row by row with every filter type (made by
// tests/fixtures/image/png/make_common_png_fixtures.py): the accepted variants give the pixels PIL
// gives (palette files: PIL's indices and palette), and bound into DevIL the image DevIL's own
// load makes; the others and damaged image data give no image, and no changed byte makes it read
// outside the file (the sanitizer build watches).
#include <IL/il.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "support/reference_png.h"
#include "support/temp_folder.h"
#include "tools/image_check/image_check.h"
#include "tools/image_codecs/image_decode.h"
#include "tools/image_codecs/png_reader.h"

namespace velmira {
namespace {

std::string fixture_path(const std::string& name) {
    return testing::fixture_dir() + "/image/png/" + name;
}

std::vector<std::uint8_t> fixture(const std::string& name) {
    const std::string bytes = testing::read_file(fixture_path(name));
    return {bytes.begin(), bytes.end()};
}

// Grey and grey-and-alpha spread to RGBA the way PIL's convert("RGBA") does.
std::vector<std::uint8_t> as_rgba(const decoded_image& image) {
    std::vector<std::uint8_t> rgba;
    const std::size_t n = image.channels;
    for (std::size_t i = 0; i + n <= image.pixels.size(); i += n) {
        const std::uint8_t* p = image.pixels.data() + i;
        if (n <= 2)
            rgba.insert(rgba.end(), {p[0], p[0], p[0], n == 2 ? p[1] : std::uint8_t{255}});
        else
            rgba.insert(rgba.end(), {p[0], p[1], p[2], n == 4 ? p[3] : std::uint8_t{255}});
    }
    return rgba;
}

// What read_png_own_into did with a file: its answer, the calls of `let_go` and `room`, and the
// pixels it wrote.
struct straight_decode {
    png_into answer = png_into::not_taken;
    int let_go_calls = 0;
    int room_calls = 0;
    std::vector<std::uint8_t> pixels;
};

straight_decode decode_straight(std::span<const std::uint8_t> bytes, bool give_room = true) {
    straight_decode d;
    d.answer = read_png_own_into(
        bytes, [&] { ++d.let_go_calls; },
        [&](std::uint32_t width, std::uint32_t height, std::uint8_t channels) -> std::uint8_t* {
            ++d.room_calls;
            if (!give_room)
                return nullptr;
            d.pixels.assign(std::size_t{width} * height * channels, 0xA5);
            return d.pixels.data();
        });
    return d;
}

struct accepted_case {
    const char* file;
    std::uint8_t channels;
};

void PrintTo(const accepted_case& c, std::ostream* os) {
    *os << c.file;
}

class png_reader_accepts : public ::testing::TestWithParam<accepted_case> {};

TEST_P(png_reader_accepts, the_pixels_pil_gives) {
    const std::string name = GetParam().file;
    const auto bytes = fixture(name);
    ASSERT_TRUE(check_image(bytes).accepted());
    const auto image = read_png_own(bytes);
    ASSERT_TRUE(image);
    const auto reference =
        testing::read_png_rgba(fixture_path(name.substr(0, name.size() - 4) + ".ref.png"));
    ASSERT_TRUE(reference);
    EXPECT_EQ(image->width, reference->width);
    EXPECT_EQ(image->height, reference->height);
    EXPECT_EQ(image->channels, GetParam().channels);
    EXPECT_EQ(image->bits, 8);
    ASSERT_EQ(image->pixels.size(), image->expected_bytes());
    EXPECT_EQ(as_rgba(*image), reference->rgba);
}

// Plain files are decoded straight into the room given, as read_png_own decodes them, once the
// file is let go; interlaced ones are left to read_png_own, with nothing called.
TEST_P(png_reader_accepts, straight_into_the_room_as_read_png_own_gives_them) {
    const std::string name = GetParam().file;
    const auto bytes = fixture(name);
    const auto image = read_png_own(bytes);
    ASSERT_TRUE(image);
    const straight_decode d = decode_straight(bytes);
    if (name.find("adam7") != std::string::npos) {
        EXPECT_EQ(d.answer, png_into::not_taken);
        EXPECT_EQ(d.let_go_calls + d.room_calls, 0);
        return;
    }
    ASSERT_EQ(d.answer, png_into::decoded);
    EXPECT_EQ(d.let_go_calls, 1);
    EXPECT_EQ(d.room_calls, 1);
    EXPECT_EQ(d.pixels, image->pixels);
}

TEST(png_reader, no_room_is_told_after_the_file_is_let_go) {
    const straight_decode d = decode_straight(fixture("common_rgb8.png"), false);
    EXPECT_EQ(d.answer, png_into::no_room);
    EXPECT_EQ(d.let_go_calls, 1);
    EXPECT_EQ(d.room_calls, 1);
}

INSTANTIATE_TEST_SUITE_P(variants, png_reader_accepts,
                         ::testing::Values(accepted_case{"common_grey8.png", 1},
                                           accepted_case{"common_grey_alpha8.png", 2},
                                           accepted_case{"common_rgb8.png", 3},
                                           accepted_case{"common_rgba8.png", 4},
                                           accepted_case{"common_grey8_adam7.png", 1},
                                           accepted_case{"common_grey_alpha8_adam7.png", 2},
                                           accepted_case{"common_rgb8_adam7.png", 3},
                                           accepted_case{"common_rgba8_adam7.png", 4},
                                           // Three image data chunks after chunks libpng skips.
                                           accepted_case{"common_rgba8_split.png", 4}));

// PIL's palette (R G B an entry) and indices of a palette fixture, from its .ref.bin.
struct palette_reference {
    std::vector<std::uint8_t> palette;
    std::vector<std::uint8_t> indices;
};

palette_reference pil_palette_of(const std::string& name, std::size_t pixels) {
    const auto bytes = fixture(name.substr(0, name.size() - 4) + ".ref.bin");
    if (bytes.size() < pixels)
        return {};
    const auto split = bytes.end() - static_cast<std::ptrdiff_t>(pixels);
    return {{bytes.begin(), split}, {split, bytes.end()}};
}

// Each bit depth, plain and Adam7, with fewer PLTE entries than the depth allows (but for 1 bit).
constexpr const char* kPaletteFixtures[] = {
    "palette1.png",       "palette2.png",       "palette4.png",       "palette8.png",
    "palette1_adam7.png", "palette2_adam7.png", "palette4_adam7.png", "palette8_adam7.png"};

class png_reader_palette : public ::testing::TestWithParam<const char*> {};

TEST_P(png_reader_palette, gives_the_indices_and_palette_pil_gives) {
    const auto bytes = fixture(GetParam());
    ASSERT_TRUE(check_image(bytes).accepted());
    const auto image = read_png_own(bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->channels, 1);
    EXPECT_EQ(image->bits, 8);
    ASSERT_EQ(image->pixels.size(), image->expected_bytes());
    const auto reference = pil_palette_of(GetParam(), image->pixels.size());
    ASSERT_FALSE(reference.indices.empty());
    EXPECT_EQ(image->palette, reference.palette);
    EXPECT_EQ(image->pixels, reference.indices);
}

// What DevIL holds after loading a file itself, and after bind_decoded_image of our decode.
struct devil_state {
    ILint width, height, format, type, bytes_per_pixel, origin;
    ILint palette_type, palette_bpp, palette_colours;
    std::vector<std::uint8_t> palette;
    std::vector<std::uint8_t> data;
    bool operator==(const devil_state&) const = default;
};

void PrintTo(const devil_state& s, std::ostream* os) {
    *os << s.width << "x" << s.height << " format " << s.format << " type " << s.type << " bpp "
        << s.bytes_per_pixel << " origin " << s.origin << " palette type " << s.palette_type
        << " bpp " << s.palette_bpp << " colours " << s.palette_colours;
}

devil_state state_after(const std::function<bool()>& load) {
    init_for_reading_once();
    const ILuint name = ilGenImage();
    ilBindImage(name);
    devil_state s{};
    if (load()) {
        s = {ilGetInteger(IL_IMAGE_WIDTH),
             ilGetInteger(IL_IMAGE_HEIGHT),
             ilGetInteger(IL_IMAGE_FORMAT),
             ilGetInteger(IL_IMAGE_TYPE),
             ilGetInteger(IL_IMAGE_BPP),
             ilGetInteger(IL_IMAGE_ORIGIN),
             ilGetInteger(IL_PALETTE_TYPE),
             ilGetInteger(IL_PALETTE_BPP),
             ilGetInteger(IL_PALETTE_NUM_COLS),
             {},
             {}};
        if (const ILubyte* palette = ilGetPalette())
            s.palette.assign(palette, palette + s.palette_bpp * s.palette_colours);
        const ILubyte* data = ilGetData();
        s.data.assign(data, data + ilGetInteger(IL_IMAGE_SIZE_OF_DATA));
    }
    ilDeleteImage(name);
    return s;
}

TEST_P(png_reader_palette, binds_as_devil_loads_it) {
    const auto bytes = fixture(GetParam());
    const auto own = read_png_own(bytes);
    ASSERT_TRUE(own);
    const devil_state devils = state_after([&] {
        return ilLoadL(IL_PNG, bytes.data(), static_cast<ILuint>(bytes.size())) == IL_TRUE;
    });
    ASSERT_EQ(devils.format, IL_COLOUR_INDEX);
    ASSERT_FALSE(devils.palette.empty());
    EXPECT_EQ(state_after([&] { return bind_decoded_image(*own); }), devils);
}

INSTANTIATE_TEST_SUITE_P(depths, png_reader_palette, ::testing::ValuesIn(kPaletteFixtures));

// Palette chunks libpng refuses, cuts or is missing, on a 4-bit file (11 entries) whose other
// chunks stay; these never pass the content check, so the reader must turn them away itself.
std::vector<std::uint8_t> with_palette_chunks(
    const std::vector<std::vector<std::uint8_t>>& bodies) {
    const auto whole = fixture("palette4.png");
    std::vector<std::uint8_t> out(whole.begin(), whole.begin() + 8);
    for (std::size_t at = 8; at + 12 <= whole.size();) {
        const std::size_t length = (std::size_t{whole[at]} << 24) |
                                   (std::size_t{whole[at + 1]} << 16) |
                                   (std::size_t{whole[at + 2]} << 8) | whole[at + 3];
        const bool palette = std::string(whole.begin() + at + 4, whole.begin() + at + 8) == "PLTE";
        if (palette) {
            for (const auto& body : bodies) {
                const auto n = static_cast<std::uint32_t>(body.size());
                out.insert(out.end(),
                           {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                            static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), 'P',
                            'L', 'T', 'E'});
                out.insert(out.end(), body.begin(), body.end());
                out.insert(out.end(), 4, 0);  // the reader leaves CRCs to the content check
            }
        } else {
            out.insert(out.end(), whole.begin() + at, whole.begin() + at + 12 + length);
        }
        at += 12 + length;
    }
    return out;
}

TEST(png_reader, declines_palette_chunks_libpng_refuses_or_cuts) {
    const std::vector<std::uint8_t> eleven(33, 7);
    ASSERT_TRUE(read_png_own(with_palette_chunks({eleven})));           // 11 entries, as before
    EXPECT_FALSE(read_png_own(with_palette_chunks({})));                // missing
    EXPECT_FALSE(read_png_own(with_palette_chunks({eleven, eleven})));  // twice
    EXPECT_FALSE(read_png_own(with_palette_chunks({{}})));              // no entries
    EXPECT_FALSE(read_png_own(with_palette_chunks({{eleven.begin(), eleven.end() - 1}})));
    EXPECT_FALSE(read_png_own(with_palette_chunks({std::vector<std::uint8_t>(51, 7)})));  // 17
}

class png_reader_declines : public ::testing::TestWithParam<const char*> {};

// Each file passes the content check, so it is the reader that turns it away (to DevIL).
TEST_P(png_reader_declines, with_no_image) {
    const auto bytes = fixture(GetParam());
    ASSERT_TRUE(check_image(bytes).accepted());
    EXPECT_FALSE(read_png_own(bytes));
    // Nor is it decoded straight: the file is kept for DevIL.
    const straight_decode d = decode_straight(bytes);
    EXPECT_EQ(d.answer, png_into::not_taken);
    EXPECT_EQ(d.let_go_calls + d.room_calls, 0);
}

INSTANTIATE_TEST_SUITE_P(
    variants, png_reader_declines,
    ::testing::Values("declined_truncated_stream.png", "declined_stream_without_checksum.png",
                      "declined_corrupted_stream.png", "declined_short_stream.png",
                      "declined_long_stream.png", "declined_unknown_filter.png",
                      "declined_split_by_chunk.png", "declined_unknown_critical_chunk.png",
                      "declined_window_too_small.png", "declined_rgb8_trns.png",
                      "declined_grey8_trns.png", "declined_rgb16.png", "declined_grey4.png",
                      // Indices past the PLTE entries: DevIL's way with them stays.
                      "declined_palette8_index_past_plte.png",
                      "declined_palette2_index_past_plte.png",
                      // Transparency: png_palette_reader's, before this reader in the load path.
                      "palette8_trns.png", "palette4_trns_interlaced.png"));

// Every byte of the file changed in turn, without the content check in front: either no image or
// a whole one of the size the header gives.
TEST(png_reader, any_changed_byte_gives_no_image_or_a_whole_one) {
    for (const char* name :
         {"common_rgba8_split.png", "common_grey_alpha8_adam7.png", "palette2_adam7.png"}) {
        const auto whole = fixture(name);
        for (std::size_t at = 0; at < whole.size(); ++at) {
            for (const std::uint8_t flip : {0x01, 0x80, 0xFF}) {
                auto bytes = whole;
                bytes[at] ^= flip;
                const auto image = read_png_own(bytes);
                if (image) {
                    EXPECT_EQ(image->pixels.size(), image->expected_bytes()) << name << " " << at;
                }
                // Decoded straight exactly when read_png_own decodes a plain file, to the same
                // pixels.
                const straight_decode d = decode_straight(bytes);
                if (d.answer == png_into::decoded) {
                    ASSERT_TRUE(image) << name << " " << at;
                    EXPECT_EQ(d.pixels, image->pixels) << name << " " << at;
                } else {
                    EXPECT_EQ(d.let_go_calls + d.room_calls, 0) << name << " " << at;
                    EXPECT_TRUE(!image || std::string(name) != "common_rgba8_split.png")
                        << name << " " << at;
                }
            }
        }
    }
}

}  // namespace
}  // namespace velmira
