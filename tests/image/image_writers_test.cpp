// The writers on small rasters made in the test, judged by PIL: every layout each writer takes,
// run-length packing across its limits, and the header fields other programs depend on.
#include "tools/image_codecs/image_writers.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "read_back.h"
#include "support/temp_folder.h"
#include "tools/image_codecs/jpg_statistics.h"

namespace velmira {
namespace {

using testing::temp_folder;

// Reads a little-endian 16-bit field starting at `at`; the second byte supplies the high eight
// bits, so bytes 0x7C, 0x00 give 124.
std::uint32_t le16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8);
}
// Builds a little-endian 32-bit field from two 16-bit halves, the low half at `at` and the high
// half at `at + 2`: bytes 00 00 FF 00 give 0x00FF0000.
std::uint32_t le32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return le16_at(b, at) | (le16_at(b, at + 2) << 16);
}
// Reads a big-endian 32-bit field, the order PNG chunk lengths and PSD lengths use. The first byte
// is widened to 32 bits before the shift by 24, so a leading byte of 0x80 or more lands in the top
// bits rather than shifting an int.
std::uint32_t be32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// A palette of five colours, two of them not opaque, and indices that make long runs (longer than
// both packers' limits) and long stretches of differing bytes.
raster palette_raster(bool with_alpha) {
    // Palette entries are four bytes each, red, green, blue, alpha, which is how expected_rgba
    // indexes them (4 * index).
    raster image;
    image.width = 300;
    image.height = 3;
    image.channels = 1;
    // Without alpha both of these are 255, so every palette entry is opaque; with alpha, entry 3
    // becomes fully transparent and entry 4 half transparent.
    const std::uint8_t see_through = with_alpha ? 0 : 255;
    const std::uint8_t half = with_alpha ? 128 : 255;
    image.palette = {255, 0,   0, 255, 0, 255,         0,   255, 0,  0,
                     255, 255, 9, 9,   9, see_through, 200, 100, 50, half};
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            std::uint8_t index = 0;
            // Row 0 is 280 copies of index 1 followed by 20 pixels cycling 0 to 4. Row 1 mixes x
            // and x / 3, so neighbours mostly differ: x = 0, 1, 2, 3 give 0, 2, 4, 2. Row 2
            // alternates 3 with x / 100, which is 0, 1 or 2. Every index stays below 5.
            if (y == 0)
                index = static_cast<std::uint8_t>(x < 280 ? 1 : x % 5);
            else if (y == 1)
                index = static_cast<std::uint8_t>((x * 7 + x / 3) % 5);
            else
                index = static_cast<std::uint8_t>(x % 2 == 0 ? 3 : x / 100);
            image.samples.push_back(index);
        }
    }
    return image;
}

// Samples of `channels` a pixel with runs and gradients, alpha taking many values.
raster direct_raster(int channels) {
    // Even rows start with a 200-pixel run of one pixel. Everything else is a gradient that wraps
    // at 256: row 1, x = 10, channel 0 gives 10 * 3 + 31 = 61.
    raster image;
    image.width = 270;
    image.height = 4;
    image.channels = channels;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            for (int c = 0; c < channels; ++c) {
                // In the run each channel holds 40 * c + 7, giving 7, 47, 87, 127, so every
                // channel of the run pixel is distinct.
                const bool run = y % 2 == 0 && x < 200;
                image.samples.push_back(
                    static_cast<std::uint8_t>(run ? 40 * c + 7 : (x * (c + 3) + y * 31) & 0xFF));
            }
        }
    }
    return image;
}

// What a reader should show for `image`: red, green, blue, alpha, rows from the top.
std::vector<std::uint8_t> expected_rgba(const raster& image) {
    // Builds the reference RGBA that both readers' output is compared against, byte for byte.
    std::vector<std::uint8_t> out;
    // Widened before multiplying so width times height cannot overflow 32 bits.
    const std::size_t count = std::size_t{image.width} * image.height;
    for (std::size_t i = 0; i < count; ++i) {
        if (image.indexed()) {
            // Indexed rasters copy the four bytes of the palette entry. The palette carries its
            // own alpha, so palette_raster(true) expects alpha 0 and 128 for indices 3 and 4.
            const std::uint8_t* p = image.palette.data() + 4 * image.samples[i];
            out.insert(out.end(), p, p + 4);
            continue;
        }
        const std::uint8_t* p = image.samples.data() + i * static_cast<std::size_t>(image.channels);
        // Grey is repeated into red, green and blue, and alpha comes from the second channel or
        // defaults to 255: the grey-alpha sample (61, 200) is expected back as 61, 61, 61, 200.
        if (image.channels <= 2)
            out.insert(out.end(),
                       {p[0], p[0], p[0], image.channels == 2 ? p[1] : std::uint8_t{255}});
        else
            out.insert(out.end(),
                       {p[0], p[1], p[2], image.channels == 4 ? p[3] : std::uint8_t{255}});
    }
    return out;
}

// The order of these enumerators matters in three places: kRasterNames and kWriterNames are
// indexed by the enumerator's int value, and the jpg test turns grey (2) through rgba (5) into
// channel counts 1 to 4 by subtracting one. Reordering them breaks test names and that test.
enum class raster_kind { palette, palette_alpha, grey, grey_alpha, rgb, rgba, black_and_white };
enum class writer_kind { bmp, bmp_rle, tga, tga_rle, psd, png, png_interlaced };

// Every kind except black_and_white returns from inside the switch; black_and_white falls out of
// it and is built below.
raster make(raster_kind kind) {
    switch (kind) {
        case raster_kind::palette:
            return palette_raster(false);
        case raster_kind::palette_alpha:
            return palette_raster(true);
        case raster_kind::grey:
            return direct_raster(1);
        case raster_kind::grey_alpha:
            return direct_raster(2);
        case raster_kind::rgb:
            return direct_raster(3);
        case raster_kind::rgba:
            return direct_raster(4);
        case raster_kind::black_and_white:
            break;
    }
    // What a 1-bit source loads as: two entries, black and white.
    raster image = palette_raster(false);
    // Two four-byte entries. Reducing each index modulo 2 keeps every index at 0 or 1, and row 0's
    // long run of index 1 stays a run.
    image.palette = {0, 0, 0, 255, 255, 255, 255, 255};
    for (auto& index : image.samples)
        index = index % 2;
    return image;
}

// Returns the file bytes with the suffix used to name the file written for the reader.
// png_interlaced leaves the switch and is handled after it.
std::pair<std::vector<std::uint8_t>, const char*> write(writer_kind kind, const raster& image) {
    switch (kind) {
        case writer_kind::bmp:
            return {write_bmp(image, false), ".bmp"};
        case writer_kind::bmp_rle:
            return {write_bmp(image, true), ".bmp"};
        case writer_kind::tga:
            return {write_tga(image, false), ".tga"};
        case writer_kind::tga_rle:
            return {write_tga(image, true), ".tga"};
        case writer_kind::psd:
            return {write_psd(image), ".psd"};
        case writer_kind::png:
            return {write_png(image, false), ".png"};
        case writer_kind::png_interlaced:
            break;
    }
    return {write_png(image, true), ".png"};
}

// Indexed by raster_kind's int value, so the order must follow the enum.
const char* const kRasterNames[] = {"palette", "palette_alpha", "grey",           "grey_alpha",
                                    "rgb",     "rgba",          "black_and_white"};
// Indexed by writer_kind's int value, in the same way.
const char* const kWriterNames[] = {"bmp", "bmp_rle", "tga",           "tga_rle",
                                    "psd", "png",     "png_interlaced"};

// The parameter is a raster kind, a writer kind and the name of the reader that must decode the
// file.
class lossless_writer_test
    : public ::testing::TestWithParam<std::tuple<raster_kind, writer_kind, const char*>> {};

TEST_P(lossless_writer_test, pil_reads_the_same_pixels) {
    const auto [raster_kind_, writer_kind_, reader] = GetParam();
    const raster image = make(raster_kind_);
    ASSERT_TRUE(is_writable(image));
    const auto [bytes, suffix] = write(writer_kind_, image);
    ASSERT_FALSE(bytes.empty());
    // A second write of the same raster has to produce identical bytes.
    EXPECT_EQ(write(writer_kind_, image).first, bytes) << "not the same bytes twice";

    temp_folder folder;
    const std::string path = folder.file(std::string("out") + suffix);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // The reader is named explicitly, and the check after the accept confirms that this reader
    // really decoded the file.
    const auto back = testing::read_back(path, folder.path(), reader);
    ASSERT_TRUE(back.accepted) << back.complaint;
    EXPECT_EQ(back.reader, reader);
    EXPECT_EQ(back.width, image.width);
    EXPECT_EQ(back.height, image.height);
    const auto expected = expected_rgba(image);
    ASSERT_EQ(back.rgba.size(), expected.size());
    // Counts the mismatched bytes so that a failure reports a single number rather than two long
    // vectors; any mismatch fails.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        differing += back.rgba[i] != expected[i] ? 1 : 0;
    EXPECT_EQ(differing, 0u);
}

// Seven rasters times seven writers times two readers makes 98 cases, named like
// "rgb_to_tga_rle_read_by_pil".
INSTANTIATE_TEST_SUITE_P(
    layouts, lossless_writer_test,
    ::testing::Combine(::testing::Values(raster_kind::palette, raster_kind::palette_alpha,
                                         raster_kind::grey, raster_kind::grey_alpha,
                                         raster_kind::rgb, raster_kind::rgba,
                                         raster_kind::black_and_white),
                       ::testing::Values(writer_kind::bmp, writer_kind::bmp_rle, writer_kind::tga,
                                         writer_kind::tga_rle, writer_kind::psd, writer_kind::png,
                                         writer_kind::png_interlaced),
                       ::testing::Values("pil", "magick")),
    [](const auto& info) {
        return std::string(kRasterNames[static_cast<int>(std::get<0>(info.param))]) + "_to_" +
               kWriterNames[static_cast<int>(std::get<1>(info.param))] + "_read_by_" +
               std::get<2>(info.param);
    });

// A file larger than a piece reaches its sink in pieces that make up the whole file, which PIL
// reads as the image, and a sink that refuses one gets no more: the writer gives up.
TEST(image_writers, files_go_to_their_sink_in_pieces_and_stop_when_one_is_refused) {
    // 1024 by 600 RGBA is 2,457,600 sample bytes, more than twice the 1 MiB (1 << 20) piece size
    // bounded below, so every writer has to emit several pieces.
    raster image;
    image.width = 1024;
    image.height = 600;
    image.channels = 4;
    image.samples.resize(std::size_t{image.width} * image.height * 4);
    for (std::size_t i = 0; i < image.samples.size(); ++i)
        image.samples[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
    // Each entry pairs the file from the one-call writer with a call of the sink-taking overload
    // for the same format. The lambdas capture the raster by reference.
    struct writer {
        const char* name;
        const char* suffix;
        std::vector<std::uint8_t> whole;
        std::function<bool(const byte_sink&)> write;
    };
    const writer writers[] = {
        {"bmp", ".bmp", write_bmp(image, false),
         [&](const byte_sink& s) { return write_bmp(image, false, s); }},
        {"tga", ".tga", write_tga(image, false),
         [&](const byte_sink& s) { return write_tga(image, false, s); }},
        {"tga rle", ".tga", write_tga(image, true),
         [&](const byte_sink& s) { return write_tga(image, true, s); }},
        {"psd", ".psd", write_psd(image), [&](const byte_sink& s) { return write_psd(image, s); }},
    };
    for (const auto& w : writers) {
        // Guards against a writer that returns almost nothing: each file must be more than half
        // the raw sample size.
        ASSERT_GT(w.whole.size(), image.samples.size() / 2) << w.name;
        std::vector<std::uint8_t> joined;
        std::size_t pieces = 0;
        std::size_t largest = 0;
        // This sink accepts every piece, so the joined pieces must equal the one-call file
        // exactly.
        ASSERT_TRUE(w.write([&](std::span<const std::uint8_t> piece) {
            joined.insert(joined.end(), piece.begin(), piece.end());
            ++pieces;
            largest = std::max(largest, piece.size());
            return true;
        })) << w.name;
        EXPECT_EQ(joined, w.whole) << w.name;
        EXPECT_GT(pieces, 1u) << w.name;
        temp_folder folder;
        const std::string path = folder.file(std::string("joined") + w.suffix);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(joined.data()),
                   static_cast<std::streamsize>(joined.size()));
        const auto back = testing::read_back(path, folder.path());
        ASSERT_TRUE(back.accepted) << w.name << ": " << back.complaint;
        EXPECT_TRUE(back.rgba == expected_rgba(image)) << w.name;
        // At most a piece and the rest of one row or one run of samples.
        EXPECT_LE(largest, (std::size_t{1} << 20) + 8 * std::size_t{image.width}) << w.name;

        std::size_t offered = 0;
        // The sink accepts the first piece and refuses the second, since offered < 2 is false once
        // offered reaches 2. The writer must report failure and make no third call, so offered
        // ends at exactly 2.
        EXPECT_FALSE(w.write([&](std::span<const std::uint8_t>) {
            ++offered;
            return offered < 2;
        })) << w.name;
        EXPECT_EQ(offered, 2u) << w.name;
    }
}

TEST(image_writers, psd_of_a_short_palette_is_rgb_without_colour_data) {
    // All alpha values are 255, so the palette expands to three channels with no alpha channel.
    const auto psd = write_psd(palette_raster(false));
    ASSERT_GT(psd.size(), 30u);
    // The PSD header is 4 bytes of signature, 2 of version and 6 reserved, so the channel count
    // occupies bytes 12 and 13, and this is its low byte.
    EXPECT_EQ(psd[13], 3);  // channels
    EXPECT_EQ(psd[25], 3);  // RGB
    // The colour-mode data length right after the 26-byte header is zero: no palette is stored.
    EXPECT_EQ(be32_at(psd, 26), 0u);
    // The sizes are header 26, three empty section lengths of 4 bytes each, a 2-byte compression
    // field, then 300 * 3 pixels times 3 channels stored raw: 26 + 14 + 2700 = 2740 bytes, with no
    // layer records.
    EXPECT_EQ(psd.size(), 26u + 4 + 4 + 4 + 2 + 300 * 3 * 3);
}

TEST(image_writers, psd_layer_has_a_padded_pascal_name) {
    const auto psd = write_psd(direct_raster(4));
    // Header, empty colour data and resources, section and layer-info lengths, layer count, then
    // the record: rectangle, channel count, four channel entries, blend signature and key,
    // opacity, clipping, flags, filler, extra data length.
    const std::size_t record = 26 + 4 + 4 + 4 + 4 + 2;
    // 44 + 16 + 2 + 24 + 8 + 4 = 98. The four channel entries are 6 bytes each, a 2-byte id and a
    // 4-byte length, giving 24.
    const std::size_t extra_length = record + 16 + 2 + 24 + 8 + 4;
    const std::uint32_t extra = be32_at(psd, extra_length);
    // The mask-data length and blending-ranges length come first, so the Pascal name starts at 98
    // + 12 = 110.
    const std::size_t name = extra_length + 4 + 4 + 4;
    EXPECT_EQ(be32_at(psd, extra_length + 4), 0u);  // no mask
    EXPECT_EQ(be32_at(psd, extra_length + 8), 0u);  // no blending ranges
    const std::size_t length = psd[name];
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::string(psd.begin() + name + 1, psd.begin() + name + 1 + length), "Layer 1");
    // The length byte plus the name is padded up to a multiple of four: "Layer 1" is 7 bytes, 1 +
    // 7 = 8 stays 8. Extra data is then 4 + 4 + 8 = 16 bytes, so it holds nothing after the name.
    EXPECT_EQ((1 + length + 3) / 4 * 4, extra - 8u);
}

TEST(image_writers, tga_header_has_no_leftovers_and_counts_alpha_bits) {
    for (const int channels : {1, 2, 3, 4}) {
        const auto tga = write_tga(direct_raster(channels), false);
        // The raster must be larger than the 18-byte header plus the 26-byte footer so that both
        // can be read.
        ASSERT_GT(tga.size(), 18u + 26u);
        // Header bytes 8 to 11 are the x and y origin, which must be zero.
        for (std::size_t i = 8; i < 12; ++i)
            EXPECT_EQ(tga[i], 0) << "origin byte " << i << ", channels " << channels;
        // Two and four channels carry alpha: grey with alpha is written at 32 bits, the same as
        // RGBA.
        const bool alpha = channels % 2 == 0;
        EXPECT_EQ(tga[16], channels == 1 ? 8 : alpha ? 32 : 24);
        // The whole descriptor byte is compared, so apart from the 8 alpha bits, or none, no other
        // descriptor bit may be set.
        EXPECT_EQ(tga[17], alpha ? 8 : 0);
        // The footer ends in the 16-character signature, a dot and a final NUL; the end - 1
        // excludes the NUL.
        EXPECT_EQ(std::string(tga.end() - 18, tga.end() - 1), "TRUEVISION-XFILE.");
        // The footer's first field, the extension-area offset 26 bytes from the end, must be zero.
        EXPECT_EQ(le32_at(tga, tga.size() - 26), 0u);  // no extension area
    }
}

TEST(image_writers, bmp_alpha_is_in_a_v5_header_with_an_alpha_mask) {
    // Grey with alpha has to go out as a 32-bit pixel whose alpha is described by a mask.
    const auto bmp = write_bmp(direct_raster(2), false);
    // The info header follows the 14-byte file header; a size of 124 identifies the V5 header.
    EXPECT_EQ(le32_at(bmp, 14), 124u);
    EXPECT_EQ(le16_at(bmp, 28), 32u);
    EXPECT_EQ(le32_at(bmp, 30), 3u);  // bit fields
    // Masks follow the 40-byte core of the info header: red at 54, then green at 58, blue at 62
    // and alpha at 66.
    EXPECT_EQ(le32_at(bmp, 54), 0x00FF0000u);
    EXPECT_EQ(le32_at(bmp, 66), 0xFF000000u);
    // The file-size field at offset 2 must equal the real length.
    EXPECT_EQ(le32_at(bmp, 2), bmp.size());
    // Without alpha the classic 40-byte header.
    EXPECT_EQ(le32_at(write_bmp(direct_raster(3), false), 14), 40u);
    // A palette raster written with RLE uses compression value 1, the 8-bit run-length mode.
    EXPECT_EQ(le32_at(write_bmp(palette_raster(false), true), 30), 1u);  // RLE8
}

TEST(image_writers, png_has_no_text_or_time_chunks) {
    const auto png = write_png(direct_raster(4), false);
    // Searches the whole file for each chunk type name as raw bytes.
    const std::string bytes(png.begin(), png.end());
    for (const char* chunk : {"tEXt", "zTXt", "iTXt", "tIME", "gAMA"})
        EXPECT_EQ(bytes.find(chunk), std::string::npos) << chunk;
}

// ---- png, sample for sample through libpng ----

// A png file's samples as libpng reads them: indices for palette images, 16-bit samples in native
// byte order, rows from the top, interlacing undone.
struct png_samples {
    // Filled by read_samples straight from libpng's answers, so width, height, channels, depth and
    // interlace reflect what the file itself declares.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;
    int depth = 0;
    int interlace = 0;
    std::vector<std::uint8_t> samples;
};

// The read cursor over a file held in memory. `bytes` is borrowed and must outlive the libpng
// read; `at` only moves forward.
struct png_memory {
    const std::vector<std::uint8_t>* bytes;
    std::size_t at = 0;
};

// libpng's read callback. When fewer than `length` bytes remain it raises a libpng error, which
// longjmps back to read_samples.
void read_from_memory(png_structp png, png_bytep into, png_size_t length) {
    auto* source = static_cast<png_memory*>(png_get_io_ptr(png));
    // Cannot underflow: `at` is only advanced after this check passes, so it never exceeds the
    // size.
    if (source->bytes->size() - source->at < length)
        png_error(png, "file ends early");
    std::memcpy(into, source->bytes->data() + source->at, length);
    source->at += length;
}

// The setjmp has to sit in a frame that stays live while png_read_png runs, so that a libpng error
// returns false here rather than aborting the test.
bool read_samples(png_structp png, png_infop info, png_memory* source, png_samples& out) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, source, read_from_memory);
    // Without an expand transform, palette files come back as one index per pixel. SWAP_ENDIAN
    // turns the file's big-endian 16-bit samples into low-byte-first pairs, the order sixteen_bit
    // builds.
    png_read_png(png, info, PNG_TRANSFORM_SWAP_ENDIAN, nullptr);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.channels = png_get_channels(png, info);
    out.depth = png_get_bit_depth(png, info);
    out.interlace = png_get_interlace_type(png, info);
    // Rows are appended back to back with no padding, so the samples line up with a raster's
    // packed layout.
    const std::size_t row = png_get_rowbytes(png, info);
    png_bytepp rows = png_get_rows(png, info);
    for (std::uint32_t y = 0; y < out.height; ++y)
        out.samples.insert(out.samples.end(), rows[y], rows[y] + row);
    return true;
}

// Both structs are released whether or not the read succeeded; the samples are returned only on
// success.
std::optional<png_samples> libpng_samples(const std::vector<std::uint8_t>& bytes) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_memory source{&bytes};
    png_samples out;
    const bool read = read_samples(png, info, &source, out);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!read)
        return std::nullopt;
    return out;
}

// Noise, so that the filtered rows outgrow the streamed path's bands and the compressed ones fill
// several IDAT chunks.
raster noisy_raster(int channels, bool sixteen) {
    raster image;
    image.width = 333;
    image.height = 301;
    image.channels = channels;
    image.sixteen_bits = sixteen;
    // A fixed seed and a linear congruential step make the noise identical on every run. Each byte
    // takes the top eight bits of the state.
    std::uint32_t state = 12345;
    // For four channels at 16 bits that is 333 * 301 * 4 * 2 = 801,864 bytes.
    image.samples.resize(std::size_t{image.width} * image.height * channels * (sixteen ? 2 : 1));
    for (auto& sample : image.samples) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<std::uint8_t>(state >> 24);
    }
    return image;
}

// `image` repeated `times` times down: a picture large enough to be filtered in bands.
raster stacked(raster image, int times) {
    // Copies the samples once before appending, because inserting a vector's own range into itself
    // while it grows is not allowed. noisy_raster(4, false) stacked three times becomes 333 by
    // 903.
    const std::vector<std::uint8_t> once = image.samples;
    for (int i = 1; i < times; ++i)
        image.samples.insert(image.samples.end(), once.begin(), once.end());
    image.height *= static_cast<std::uint32_t>(times);
    return image;
}

raster sixteen_bit(raster image) {
    std::vector<std::uint8_t> wide;
    for (const std::uint8_t sample : image.samples)
        wide.insert(wide.end(), {static_cast<std::uint8_t>(sample ^ 0x5A), sample});
    image.samples = std::move(wide);
    image.sixteen_bits = true;
    return image;
}

// Every layout, plain and Adam7, compressed in one call and streamed: libpng reads back exactly
// the samples given (all 16 bits of wide ones, which PIL would cut to 8).
TEST(png_writer, libpng_reads_back_every_sample) {
    const std::vector<raster> images = {palette_raster(true),
                                        direct_raster(1),
                                        direct_raster(2),
                                        direct_raster(3),
                                        direct_raster(4),
                                        sixteen_bit(direct_raster(1)),
                                        sixteen_bit(direct_raster(4)),
                                        noisy_raster(3, false),
                                        noisy_raster(4, true)};
    for (const raster& image : images) {
        for (const bool interlace : {false, true}) {
            // Both the one-call limit and a limit of 0 are used; a limit of 0 is the streamed
            // path.
            for (const std::size_t limit : {kPngOneCallLimit, std::size_t{0}}) {
                const auto bytes = write_png(image, interlace, limit);
                const auto back = libpng_samples(bytes);
                const std::string what = std::to_string(image.channels) + " channels" +
                                         (image.sixteen_bits ? ", 16-bit" : "") +
                                         (interlace ? ", Adam7" : "") +
                                         (limit == 0 ? ", streamed" : ", one call");
                ASSERT_TRUE(back.has_value()) << what;
                EXPECT_EQ(back->width, image.width) << what;
                EXPECT_EQ(back->height, image.height) << what;
                EXPECT_EQ(back->channels, image.channels) << what;
                EXPECT_EQ(back->depth, image.sixteen_bits ? 16 : 8) << what;
                EXPECT_EQ(back->interlace, interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE)
                    << what;
                // Requires exact equality, including both bytes of each 16-bit sample.
                EXPECT_TRUE(back->samples == image.samples) << what;
            }
        }
    }
}

// The zlib stream of a png file, inflated: the filter type bytes and the filtered rows.
std::vector<std::uint8_t> inflated_rows(const std::vector<std::uint8_t>& png) {
    std::vector<std::uint8_t> stream;
    // Skips the 8-byte signature. Each chunk is a 4-byte length, a 4-byte type, the data and a
    // 4-byte CRC, hence 12 + length. IDAT data is joined in file order.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = be32_at(png, at);
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
            stream.insert(stream.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                          png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        at += 12 + length;
    }
    // A 16 MiB output bound. The largest raster filtered here, 333 by 903 RGBA, inflates to (1 +
    // 333 * 4) * 903 = 1,203,699 bytes, so it fits.
    std::vector<std::uint8_t> rows(std::size_t{1} << 24);
    uLongf size = static_cast<uLongf>(rows.size());
    // An empty result signals failure, and the callers assert against it.
    if (uncompress(rows.data(), &size, stream.data(), static_cast<uLong>(stream.size())) != Z_OK)
        return {};
    rows.resize(size);
    return rows;
}

// libpng's write callback appends each block to the vector passed as the io pointer.
void write_to_vector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Writes the reference file with libpng's defaults, so its filter choice per row is the one to
// match. Palette images are not covered: kTypes maps only channel counts 1 to 4.
bool write_with_libpng(png_structp png, png_infop info, const raster& image, bool interlace,
                       std::vector<std::uint8_t>* out) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, out, write_to_vector, nullptr);
    constexpr int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                              PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_IHDR(png, info, image.width, image.height, image.sixteen_bits ? 16 : 8,
                 kTypes[image.channels - 1], interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Set after png_write_info and before the rows, so 16-bit input is taken low byte first,
    // matching sixteen_bit.
    if (image.sixteen_bits)
        png_set_swap(png);
    // Rows are packed, so every row is the total size divided by the height.
    const std::size_t stride = image.samples.size() / image.height;
    std::vector<png_bytep> rows;
    for (std::uint32_t y = 0; y < image.height; ++y)
        rows.push_back(const_cast<png_bytep>(image.samples.data() + y * stride));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    return true;
}

// Each row gets the filter libpng's default heuristic gives it, so files compress as well as
// libpng's filtering lets them.
TEST(png_writer, rows_are_filtered_as_libpng_filters_them) {
    const std::vector<raster> images = {direct_raster(1),
                                        direct_raster(2),
                                        direct_raster(3),
                                        direct_raster(4),
                                        sixteen_bit(direct_raster(3)),
                                        noisy_raster(4, false),
                                        stacked(noisy_raster(4, false), 3)};
    for (const raster& image : images) {
        for (const bool interlace : {false, true}) {
            png_structp png =
                png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
            png_infop info = png_create_info_struct(png);
            std::vector<std::uint8_t> theirs;
            ASSERT_TRUE(write_with_libpng(png, info, image, interlace, &theirs));
            // The structs are destroyed right after a successful write. If write_with_libpng
            // fails, the ASSERT returns before this line.
            png_destroy_write_struct(&png, &info);
            const auto expected = inflated_rows(theirs);
            ASSERT_FALSE(expected.empty());
            EXPECT_TRUE(inflated_rows(write_png(image, interlace)) == expected)
                << image.channels << " channels" << (image.sixteen_bits ? ", 16-bit" : "")
                << (interlace ? ", Adam7" : "");
        }
    }
}

// Smooth samples of `channels` a pixel, which 2 x 2 chroma subsampling keeps close.
raster smooth_raster(int channels) {
    raster image;
    image.width = 64;
    image.height = 32;
    // With x < 64 and y < 32, x + 2y + 30c stays at most 63 + 62 + 90 = 215, so the gradient never
    // wraps.
    image.channels = channels;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            for (int c = 0; c < channels; ++c)
                image.samples.push_back(static_cast<std::uint8_t>(x + y * 2 + 30 * c));
        }
    }
    return image;
}

TEST(image_writers, jpg_takes_every_layout_and_drops_alpha) {
    for (const raster_kind kind :
         {raster_kind::palette, raster_kind::palette_alpha, raster_kind::grey,
          raster_kind::grey_alpha, raster_kind::rgb, raster_kind::rgba}) {
        const bool indexed = kind == raster_kind::palette || kind == raster_kind::palette_alpha;
        // Direct kinds are grey (2) through rgba (5), and subtracting one gives the channel count
        // 1 to 4.
        const raster image = indexed ? make(kind) : smooth_raster(static_cast<int>(kind) - 1);
        const auto jpg = write_jpg(image, 99);
        ASSERT_GT(jpg.size(), 2u) << kRasterNames[static_cast<int>(kind)];
        // jpg output must be deterministic as well.
        EXPECT_EQ(write_jpg(image, 99), jpg);
        temp_folder folder;
        const std::string path = folder.file("out.jpg");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpg.data()),
                   static_cast<std::streamsize>(jpg.size()));
        const auto back = testing::read_back(path, folder.path());
        ASSERT_TRUE(back.accepted) << back.complaint;
        EXPECT_EQ(back.width, image.width);
        // Palette pixels change colour from one pixel to the next, which chroma subsampling
        // cannot keep; the smooth ones come back close, their alpha dropped, not composited.
        if (!indexed) {
            // Checked only for smooth rasters: PSNR over red, green and blue against the stored
            // colours above 40 dB.
            EXPECT_GT(testing::rgb_psnr(back.rgba, expected_rgba(image)), 40.0)
                << kRasterNames[static_cast<int>(kind)];
        }
    }
}

// libjpeg's compression with optimised Huffman tables, its statistics pass its own or ours.
std::vector<std::uint8_t> compress_optimised(const std::vector<std::uint8_t>& samples, int width,
                                             int height, int components, int quality,
                                             unsigned restart_interval, bool ours) {
    // A plain libjpeg compression into a memory buffer. optimize_coding makes libjpeg gather
    // symbol statistics before writing Huffman tables.
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.optimize_coding = TRUE;
    info.restart_interval = restart_interval;
    jpeg_start_compress(&info, TRUE);
    // Called after jpeg_start_compress, once the library's entropy coder exists, so the statistics
    // pass it installs replaces the library's own pass for this image.
    if (ours)
        take_over_statistics_pass(&info);
    while (info.next_scanline < info.image_height) {
        // next_scanline is the row about to be written, so the row starts at next_scanline * width
        // * components.
        auto* row = const_cast<JSAMPROW>(samples.data() +
                                         std::size_t{info.next_scanline} * width * components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Copies out the buffer that jpeg_mem_dest filled, then releases it.
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// The statistics pass that stands in for libjpeg's counts exactly what the library counts, so the
// files are the library's byte for byte: blocks of nothing but DC, runs of zeros past 16 (ZRL),
// blocks full to the last coefficient (no end of block), the largest coefficients (quality 100
// on noise), DC predictions reset at restart markers, one component and three.
TEST(image_writers, jpg_statistics_pass_counts_what_libjpeg_counts) {
    // 61 and 45 are not multiples of 8 or 16, so blocks at the right and bottom edges are partial.
    const int width = 61;  // partial blocks and MCUs at the right and bottom edges
    const int height = 45;
    std::uint32_t seed = 12345;
    // Shares `seed` with the calls that follow. The noise for three components continues the
    // sequence rather than repeating the one-component samples, and both compressions of a case
    // use the same vector.
    const auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<std::uint8_t>(seed >> 24);
    };
    const std::vector<std::pair<const char*, std::function<std::uint8_t(int, int, int)>>> contents{
        {"flat", [](int, int, int c) { return static_cast<std::uint8_t>(90 + 40 * c); }},
        {"noise", [&](int, int, int) { return noise(); }},
        // Sparse high frequencies: long runs of zeros between the few non-zero coefficients.
        {"stripes",
         [](int x, int y, int c) {
             // 200 - 50 * c varies the stripe colour per component, giving the chroma planes
             // non-zero content.
             return static_cast<std::uint8_t>((x % 8 == 3) || (y % 8 == 6) ? 200 - 50 * c : 40);
         }},
        {"ramp", [](int x, int y, int c) { return static_cast<std::uint8_t>(x * 3 + y * 2 + c); }},
    };
    for (const auto& [name, sample] : contents) {
        for (const int components : {1, 3}) {
            std::vector<std::uint8_t> samples;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    for (int c = 0; c < components; ++c)
                        samples.push_back(sample(x, y, c));
            // Four contents, two component counts, three qualities and two restart settings: 48
            // comparisons, each required byte for byte.
            for (const int quality : {5, 75, 100}) {
                for (const unsigned restarts : {0u, 3u}) {
                    SCOPED_TRACE(::testing::Message()
                                 << name << ", " << components << " components, quality " << quality
                                 << ", restart interval " << restarts);
                    const auto library = compress_optimised(samples, width, height, components,
                                                            quality, restarts, false);
                    const auto ours = compress_optimised(samples, width, height, components,
                                                         quality, restarts, true);
                    ASSERT_GT(library.size(), 100u);
                    EXPECT_EQ(ours, library);
                }
            }
        }
    }
}

// Huffman tables from counts are libjpeg's own, bit for bit: few symbols and all 256, ties
// everywhere, counts that make codes longer than 16 bits (cut down to 16) and ones that would pass
// 32 bits (an error, as in the library).
TEST(image_writers, jpg_tables_are_libjpegs_for_the_same_counts) {
    // `manager` must remain the first member: libjpeg hands back a pointer to it, which is cast to
    // `failing` to reach the jump buffer.
    struct failing {
        jpeg_error_mgr manager;
        std::jmp_buf jump;
    };
    // The table made from `counts`, or nothing when the maker raised an error.
    const auto table_of = [](const long(&counts)[257], bool ours) -> std::optional<JHUFF_TBL> {
        jpeg_compress_struct info;
        failing errors;
        info.err = jpeg_std_error(&errors.manager);
        // A capture-less lambda converts to the plain function pointer libjpeg expects. It jumps
        // back instead of calling the default error_exit, which exits the process.
        errors.manager.error_exit = [](j_common_ptr common) {
            std::longjmp(reinterpret_cast<failing*>(common->err)->jump, 1);
        };
        jpeg_create_compress(&info);
        JHUFF_TBL table{};
        // Armed after the object is created, so the error path can destroy it before returning
        // nothing.
        if (setjmp(errors.jump)) {
            jpeg_destroy_compress(&info);
            return std::nullopt;
        }
        if (ours) {
            make_optimal_table(&info, &table, counts);
        } else {
            // The library's maker receives a copy because it may alter the counts it is given; the
            // unchanged original is checked at the end.
            long copy[257];
            std::copy(counts, counts + 257, copy);
            jpeg_gen_optimal_table(&info, &table, copy);
        }
        jpeg_destroy_compress(&info);
        return table;
    };
    std::uint32_t seed = 777;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        // Drops the low eight bits of the state and returns its upper 24.
        return seed >> 8;
    };
    std::vector<std::pair<std::string, std::array<long, 257>>> cases;
    for (int round = 0; round < 400; ++round) {
        std::array<long, 257> counts{};
        // Between 1 and 256 counts are set. Slots picked twice keep the later value, so fewer
        // distinct symbols can occur, and slot 256 always stays zero.
        const unsigned used = 1 + next() % 256;
        // Rounds cycle through ranges 3, 50, 100000, 100000: a range of 3 forces many equal
        // counts, 100000 gives widely spread ones.
        const unsigned range = round % 4 == 0 ? 3 : round % 4 == 1 ? 50 : 100000;
        for (unsigned i = 0; i < used; ++i)
            counts[next() % 256] = 1 + static_cast<long>(next() % range);
        cases.emplace_back("random " + std::to_string(round), counts);
    }
    // Counts growing like Fibonacci's numbers give one code longer than the one before.
    for (const int symbols : {18, 24, 33, 40}) {
        std::array<long, 257> counts{};
        long a = 1;
        long b = 1;
        for (int i = 0; i < symbols; ++i) {
            counts[static_cast<std::size_t>(i * 5)] = a;
            const long sum = a + b;
            a = b;
            b = sum;
        }
        cases.emplace_back("fibonacci " + std::to_string(symbols), counts);
    }
    for (const auto& [name, values] : cases) {
        SCOPED_TRACE(name);
        long counts[257];
        std::copy(values.begin(), values.end(), counts);
        const auto library = table_of(counts, false);
        const auto ours = table_of(counts, true);
        // Both makers must agree on whether the counts raise an error.
        ASSERT_EQ(ours.has_value(), library.has_value());
        if (!library)
            continue;
        EXPECT_EQ(0, std::memcmp(ours->bits, library->bits, sizeof library->bits));
        EXPECT_EQ(0, std::memcmp(ours->huffval, library->huffval, sizeof library->huffval));
        // Besides bits and huffval, the sent flag must match.
        EXPECT_EQ(ours->sent_table, library->sent_table);
        // The caller's counts must survive both makers untouched.
        EXPECT_TRUE(std::equal(counts, counts + 257, values.begin()));
    }
}

TEST(image_writers, refuses_rasters_that_do_not_add_up) {
    raster image = direct_raster(4);
    EXPECT_TRUE(is_writable(image));
    // One byte short of width * height * channels is enough to be refused.
    image.samples.pop_back();
    EXPECT_FALSE(is_writable(image));
    // Every writer returns an empty vector for a raster that is not writable.
    EXPECT_TRUE(write_bmp(image, false).empty());
    EXPECT_TRUE(write_tga(image, false).empty());
    EXPECT_TRUE(write_psd(image).empty());
    EXPECT_TRUE(write_png(image, false).empty());
    EXPECT_TRUE(write_jpg(image, 75).empty());

    raster indexed = palette_raster(false);
    // The palette has five entries, so index 5 is out of range.
    indexed.samples[17] = 5;  // one past the five entries
    EXPECT_FALSE(is_writable(indexed));
    indexed = palette_raster(false);
    // Removing one byte leaves 19 bytes, no longer whole four-byte entries.
    indexed.palette.pop_back();
    EXPECT_FALSE(is_writable(indexed));

    raster empty;
    // Width and height stay at zero, and a raster with no pixels is refused.
    empty.channels = 3;
    EXPECT_FALSE(is_writable(empty));
    raster huge;
    huge.width = kWriterMaxSide + 1;
    huge.height = 1;
    huge.channels = 1;
    // Only the side exceeds the limit; the sample count matches exactly, so the side alone
    // decides.
    huge.samples.resize(huge.width);
    EXPECT_FALSE(is_writable(huge));
    raster sixteen = direct_raster(3);
    sixteen.sixteen_bits = true;
    // Flagged as 16-bit but holding only 8-bit sample counts; doubling the size, even with zeros,
    // makes the sizes add up and is accepted.
    EXPECT_FALSE(is_writable(sixteen));
    sixteen.samples.resize(sixteen.samples.size() * 2);
    EXPECT_TRUE(is_writable(sixteen));
}

// Borrowed samples give the same files as held ones, for every layout and writer (16-bit ones
// too, whose 8-bit copies the jpg and psd writers make from the borrowed samples).
TEST(image_writers, borrowed_samples_write_the_same_files_as_held_ones) {
    std::vector<raster> cases = {palette_raster(true), direct_raster(1), direct_raster(2),
                                 direct_raster(3), direct_raster(4)};
    raster sixteen = direct_raster(4);
    sixteen.sixteen_bits = true;
    // Each pass inserts at i and then steps past the inserted byte and the original one, so every
    // original byte ends up preceded by 0x5A: s0, s1 become 5A, s0, 5A, s1.
    for (std::size_t i = 0; i < sixteen.samples.size(); i += 2)
        sixteen.samples.insert(sixteen.samples.begin() + static_cast<std::ptrdiff_t>(i), 0x5A);
    cases.push_back(sixteen);
    for (const raster& held : cases) {
        // The copy drops its own samples and points `borrowed` at the held raster's, which lives
        // as long as this loop iteration.
        raster borrowed = held;
        borrowed.samples.clear();
        borrowed.borrowed = held.samples;
        ASSERT_TRUE(is_writable(borrowed)) << held.channels;
        EXPECT_EQ(write_bmp(borrowed, true), write_bmp(held, true)) << held.channels;
        EXPECT_EQ(write_tga(borrowed, true), write_tga(held, true)) << held.channels;
        EXPECT_EQ(write_psd(borrowed), write_psd(held)) << held.channels;
        EXPECT_EQ(write_png(borrowed, false), write_png(held, false)) << held.channels;
        EXPECT_EQ(write_jpg(borrowed, 80), write_jpg(held, 80)) << held.channels;
        // Guards against the equality above passing because both jpg results are empty.
        EXPECT_FALSE(write_jpg(borrowed, 80).empty()) << held.channels;
    }
}

}  // namespace
}  // namespace velmira
