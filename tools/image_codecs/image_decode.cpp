// The shared load path into DevIL 1.7.8. Facts about that library that shape it:
// - It crashes, hangs or allocates without bound on damaged files, so only bytes that pass
//   check_image reach it, from memory with their type named (ilLoadL).
// - It refuses or misreads many bmp, psd, Targa, png, JPEG and dds variants. What it gets wrong is
//   listed below once, one function a fault named after it, and the table kMends says which
//   variant goes to which of them: our own readers (tga_reader, png_palette_reader, jpeg_reader,
//   dds_reader) or the byte mends of image_mends.
// - ilTexImage leaves the image's origin lower left whatever IL_ORIGIN_SET says; the rest of the
//   program expects the origin of a loaded image to be upper left.
#include "tools/image_codecs/image_decode.h"

#include <IL/il.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/allocation.h"
#include "tools/image_codecs/dds_reader.h"
#include "tools/image_codecs/image_mends.h"
#include "tools/image_codecs/jpeg_reader.h"
#include "tools/image_codecs/png_palette_reader.h"
#include "tools/image_codecs/png_reader.h"
#include "tools/image_codecs/tga_reader.h"

namespace velmira {

namespace {

void drain_errors() {
    while (ilGetError() != IL_NO_ERROR) {
    }
}

ILenum type_of_format(image_format format) {
    switch (format) {
        case image_format::bmp:
            return IL_BMP;
        case image_format::dds:
            return IL_DDS;
        case image_format::jpg:
            return IL_JPG;
        case image_format::png:
            return IL_PNG;
        case image_format::psd:
            return IL_PSD;
        case image_format::tga:
            return IL_TGA;
        case image_format::none:
            break;
    }
    return IL_TYPE_UNKNOWN;
}

ILenum type_of_mended(mended_kind kind) {
    switch (kind) {
        case mended_kind::bmp:
            return IL_BMP;
        case mended_kind::tga:
            return IL_TGA;
        case mended_kind::psd:
            return IL_PSD;
        case mended_kind::dds:
            return IL_DDS;
    }
    return IL_TYPE_UNKNOWN;
}

bool load_lump(ILenum type, std::span<const std::uint8_t> bytes) {
    if (bytes.size() > 0xFFFFFFFFu)
        return false;
    drain_errors();
    return ilLoadL(type, bytes.data(), static_cast<ILuint>(bytes.size())) == IL_TRUE;
}

bool is_whole(const decoded_image& image) {
    const bool palette_fits =
        !image.indexed() || (image.channels == 1 && image.bits == 8 &&
                             image.palette.size() % 3 == 0 && image.palette.size() <= 3 * 256);
    return !image.empty() && image.channels >= 1 && image.channels <= 4 &&
           (image.bits == 8 || image.bits == 16) && image.pixels.size() == image.expected_bytes() &&
           palette_fits;
}

// DevIL's format of 1 to 4 samples a pixel, by the number less one.
constexpr ILenum kFormatOfChannels[] = {IL_LUMINANCE, IL_LUMINANCE_ALPHA, IL_RGB, IL_RGBA};

ILenum devil_format_of(const decoded_image& image) {
    return kFormatOfChannels[image.channels - 1];
}

// Makes the bound image `width` x `height` of `channels` samples in `format` and `type`, first row
// at the top, with `pixels` copied into it, or its pixels unset when `pixels` is null. False when
// DevIL cannot.
bool bind_new_image(std::uint32_t width, std::uint32_t height, std::uint8_t channels, ILenum format,
                    ILenum type, const std::uint8_t* pixels) {
    drain_errors();
    // DevIL copies the samples and never writes through the pointer.
    if (ilTexImage(width, height, 1, channels, format, type, const_cast<std::uint8_t*>(pixels)) ==
        IL_FALSE)
        return false;
    ilRegisterOrigin(IL_ORIGIN_UPPER_LEFT);
    return true;
}

// Replaces the pixels of the bound image's top level by `image` of the same size, keeping the
// mipmaps and everything else DevIL read from the container; false when the sizes differ.
bool replace_base_level(const decoded_image& image) {
    if (!is_whole(image) || image.bits != 8 || image.indexed() ||
        ilGetInteger(IL_IMAGE_WIDTH) != static_cast<ILint>(image.width) ||
        ilGetInteger(IL_IMAGE_HEIGHT) != static_cast<ILint>(image.height) ||
        ilGetInteger(IL_IMAGE_DEPTH) != 1)
        return false;
    const ILenum format = devil_format_of(image);
    if ((ilGetInteger(IL_IMAGE_FORMAT) != static_cast<ILint>(format) ||
         ilGetInteger(IL_IMAGE_TYPE) != IL_UNSIGNED_BYTE) &&
        ilConvertImage(format, IL_UNSIGNED_BYTE) != IL_TRUE)
        return false;
    if (ilGetInteger(IL_IMAGE_SIZE_OF_DATA) != static_cast<ILint>(image.pixels.size()))
        return false;
    return ilSetData(const_cast<std::uint8_t*>(image.pixels.data())) == IL_TRUE;
}

// A reader that decodes a file's top level into `out`: true when that level is `width` x `height`
// pixels of `channels` 8-bit samples, which `out` holds exactly, and it was decoded.
using top_level_into = bool (*)(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                std::uint32_t height, int channels, std::span<std::uint8_t> out);

// `read_into`'s top level written straight over the bound image's, when DevIL holds that level as
// 8-bit grey, grey and alpha, RGB or RGBA samples of our size: no picture of our own beside
// DevIL's. False when the layouts differ or ours cannot be decoded; the reader checks the level
// whole before it writes anything, so DevIL's pixels then stay.
bool decode_over_base_level(std::span<const std::uint8_t> bytes, top_level_into read_into) {
    const ILint width = ilGetInteger(IL_IMAGE_WIDTH);
    const ILint height = ilGetInteger(IL_IMAGE_HEIGHT);
    const auto format = static_cast<ILenum>(ilGetInteger(IL_IMAGE_FORMAT));
    const auto* found =
        std::find(std::begin(kFormatOfChannels), std::end(kFormatOfChannels), format);
    const int channels = found == std::end(kFormatOfChannels)
                             ? 0
                             : static_cast<int>(found - std::begin(kFormatOfChannels)) + 1;
    ILubyte* data = ilGetData();
    if (channels == 0 || width <= 0 || height <= 0 || ilGetInteger(IL_IMAGE_DEPTH) != 1 ||
        ilGetInteger(IL_IMAGE_TYPE) != IL_UNSIGNED_BYTE || data == nullptr)
        return false;
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    const std::size_t size = std::size_t{w} * h * static_cast<std::size_t>(channels);
    if (static_cast<std::uint64_t>(ilGetInteger(IL_IMAGE_SIZE_OF_DATA)) != size)
        return false;
    return read_into(bytes, w, h, channels, {data, size});
}

std::string_view as_chars(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// --- What DevIL 1.7.8 gets wrong, and what mends it: one function a fault ---

// CMYK and YCCK JPEGs (DevIL takes their inks for red, green, blue and alpha) and JPEGs with an
// Exif orientation (DevIL ignores it) come from jpeg_reader; jpeg_wants_own_reader tells them.
std::optional<decoded_image> cmyk_or_turned_jpeg(std::span<const std::uint8_t> bytes) {
    return read_jpeg(bytes);
}

// Grey-and-alpha Targa files (DevIL reads 16-bit grey as garbage without alpha), 15/16-bit ones
// (it ignores the alpha bit and widens 5-bit channels by a shift) and right-to-left ones (it
// refuses them) come from tga_reader; tga_needs_own_reader tells them.
std::optional<decoded_image> targa_variant(std::span<const std::uint8_t> bytes) {
    return read_tga_own(bytes);
}
std::optional<decoded_image> targa_variant_rgba8(std::span<const std::uint8_t> bytes) {
    return read_tga_own_rgba8(bytes);
}

// Palette png files with transparency: DevIL drops the transparency.
std::optional<decoded_image> palette_png_transparency(std::span<const std::uint8_t> bytes) {
    return read_png_palette_rgba(bytes);
}

// 8-bit grey, grey and alpha, RGB and RGBA png files and palette ones of 1 to 8 bits, without
// tRNS: DevIL reads them right, but through libpng and zlib at several times the CPU of
// png_reader, which gives the same pixels (indices and palette) in the same layouts. No value for
// every other png (DevIL then reads it as before).
std::optional<decoded_image> common_png_quickly(std::span<const std::uint8_t> bytes) {
    return read_png_own(bytes);
}

// 16-bit psd files with alpha: DevIL reads 16-bit alpha as garbage. No value for other psd files.
std::optional<decoded_image> sixteen_bit_psd_alpha(std::span<const std::uint8_t> bytes) {
    return read_psd_sixteen_with_alpha(as_chars(bytes));
}

// Every psd is rewritten into the one form DevIL reads correctly: it refuses 16-bit RLE data,
// crashes on truncated files and reads extra 8-bit channels as alpha only from RLE data.
std::optional<mended_file> psd_in_the_form_devil_reads(std::span<const std::uint8_t> bytes) {
    return prepare_psd(as_chars(bytes));
}

// Bmp files with V2 ... V5 info headers: DevIL refuses them, and drops the alpha of 32-bit ones.
std::optional<mended_file> bmp_with_long_header(std::span<const std::uint8_t> bytes) {
    return mend_bmp_header(as_chars(bytes));
}

dds_route route_of_dds(std::span<const std::uint8_t> bytes) {
    const auto description = describe_dds(bytes);
    return description ? description->route : dds_route::library;
}

// Block-compressed dds files: DevIL rounds DXT palettes its own way, keeps a colour in transparent
// DXT1 texels and swaps the two channels of ATI2. Its container and mipmaps stay; the top level is
// ours.
bool dds_with_devils_container(std::span<const std::uint8_t> bytes) {
    return route_of_dds(bytes) == dds_route::library_and_top;
}
std::optional<decoded_image> dds_top_level(std::span<const std::uint8_t> bytes) {
    return read_dds(bytes);
}
bool dds_top_level_into(std::span<const std::uint8_t> bytes, std::uint32_t width,
                        std::uint32_t height, int channels, std::span<std::uint8_t> out) {
    return read_dds_level_into(bytes, 0, width, height, channels, out);
}

// Dds files DevIL cannot read (the DX10 header extension, BC4/BC5 under their own codes, BC6H,
// BC7) or whose 4-, 5- and 6-bit channels it widens by a shift: every level of the first surface
// decoded by dds_reader and rewritten as an uncompressed container, so the mipmap count stays
// the file's.
bool dds_devil_cannot_read(std::span<const std::uint8_t> bytes) {
    return route_of_dds(bytes) == dds_route::own_container;
}
std::optional<mended_file> dds_as_plain_levels(std::span<const std::uint8_t> bytes) {
    auto plain = dds_as_plain_container(bytes);
    if (!plain)
        return std::nullopt;
    return mended_file{mended_kind::dds, std::move(*plain)};
}

// How a mend is applied.
enum class mend_way : std::uint8_t {
    own_reader,       // our reader decodes the file; DevIL does when our reader cannot
    own_reader_only,  // our reader decodes the file, or the load fails (no wrong colours instead)
    rewrite,  // DevIL reads the rewritten bytes; the original ones when nothing was rewritten
    rewrite_or_fail,  // DevIL reads only the rewritten bytes; nothing rewritten, the load fails
    own_top_level,    // after DevIL's load, our decoding replaces its top level where it fits
};

using bytes_view = std::span<const std::uint8_t>;

struct library_mend {
    image_format format;
    mend_way way;
    // The variant the mend is for; null when the mend itself tells (its result has no value).
    bool (*applies)(bytes_view);
    std::optional<decoded_image> (*read)(bytes_view);
    std::optional<mended_file> (*rewrite)(bytes_view);
    // For own_top_level: `read`'s level decoded over DevIL's, where the layouts agree.
    top_level_into read_into;
    // `read`'s picture as 8-bit RGBA in one pass, for decode_rgba8; null: `read`'s picture is
    // widened to RGBA afterwards.
    std::optional<decoded_image> (*read_rgba8)(bytes_view) = nullptr;
};

// Every mend, in the order they are tried for a format. A format without an entry goes to DevIL
// as it is.
constexpr library_mend kMends[] = {
    {image_format::jpg, mend_way::own_reader_only, jpeg_wants_own_reader, cmyk_or_turned_jpeg,
     nullptr, nullptr},
    {image_format::tga, mend_way::own_reader, tga_needs_own_reader, targa_variant, nullptr, nullptr,
     targa_variant_rgba8},
    {image_format::png, mend_way::own_reader, png_palette_has_transparency,
     palette_png_transparency, nullptr, nullptr},
    {image_format::png, mend_way::own_reader, nullptr, common_png_quickly, nullptr, nullptr},
    {image_format::psd, mend_way::own_reader, nullptr, sixteen_bit_psd_alpha, nullptr, nullptr},
    {image_format::psd, mend_way::rewrite_or_fail, nullptr, nullptr, psd_in_the_form_devil_reads,
     nullptr},
    {image_format::bmp, mend_way::rewrite, nullptr, nullptr, bmp_with_long_header, nullptr},
    {image_format::dds, mend_way::own_top_level, dds_with_devils_container, dds_top_level, nullptr,
     dds_top_level_into},
    {image_format::dds, mend_way::rewrite_or_fail, dds_devil_cannot_read, nullptr,
     dds_as_plain_levels, nullptr},
};

bool applies(const library_mend& mend, image_format format, bytes_view bytes) {
    return mend.format == format && (mend.applies == nullptr || mend.applies(bytes));
}

// What our own readers make of the file: no value when none of them takes it. `only` is set when
// the reader that took it must not be replaced by DevIL. With `rgba8`, a reader that can give
// 8-bit RGBA in one pass gives it.
std::optional<decoded_image> read_own(image_format format, bytes_view bytes, bool with_only,
                                      bool& only, bool rgba8 = false) {
    only = false;
    for (const auto& mend : kMends) {
        const bool own = mend.way == mend_way::own_reader ||
                         (with_only && mend.way == mend_way::own_reader_only);
        if (!own || !applies(mend, format, bytes))
            continue;
        auto image = rgba8 && mend.read_rgba8 ? mend.read_rgba8(bytes) : mend.read(bytes);
        if (image || mend.way == mend_way::own_reader_only) {
            only = mend.way == mend_way::own_reader_only;
            return image;
        }
    }
    return std::nullopt;
}

// DevIL's own decoder for the format, on the bytes the rewriting mends make for it. `let_go`, when
// given, is called once a rewrite has made the bytes DevIL reads instead of `bytes`.
bool load_through_devil(image_format format, bytes_view bytes,
                        const std::function<void()>& let_go = {}) {
    for (const auto& mend : kMends) {
        if ((mend.way != mend_way::rewrite && mend.way != mend_way::rewrite_or_fail) ||
            !applies(mend, format, bytes))
            continue;
        if (const auto mended = mend.rewrite(bytes)) {
            if (let_go)
                let_go();
            return load_lump(type_of_mended(mended->kind), mended->bytes);
        }
        if (mend.way == mend_way::rewrite_or_fail)
            return false;
    }
    return load_lump(type_of_format(format), bytes);
}

// The mend whose reader decodes the file's top level again after DevIL's load; null when none
// applies.
const library_mend* own_top_level_mend(image_format format, bytes_view bytes) {
    for (const auto& mend : kMends) {
        if (mend.way == mend_way::own_top_level && applies(mend, format, bytes))
            return &mend;
    }
    return nullptr;
}

// DevIL's load of the file, with our own top level over DevIL's where a mend reads it (when ours
// cannot be placed, DevIL's pixels stay). `let_go` as for load_through_devil, except for a file
// whose top level is read again after the load: that one is kept to the end.
bool load_through_devil_with_top_level(image_format format, bytes_view bytes,
                                       const std::function<void()>& let_go) {
    const library_mend* top_level = own_top_level_mend(format, bytes);
    if (top_level == nullptr)
        return load_through_devil(format, bytes, let_go);
    if (!load_through_devil(format, bytes))
        return false;
    if (top_level->read_into == nullptr || !decode_over_base_level(bytes, top_level->read_into)) {
        if (const auto top = top_level->read(bytes))
            replace_base_level(*top);
    }
    return true;
}

std::string error_text() {
    const ILenum error = ilGetError();
    while (ilGetError() != IL_NO_ERROR) {
    }
    switch (error) {
        case IL_COULD_NOT_OPEN_FILE:
            return "cannot open the file";
        case IL_INVALID_EXTENSION:
        case IL_INVALID_FILE_HEADER:
        case IL_FORMAT_NOT_SUPPORTED:
            return "not an image format that can be read";
        case IL_OUT_OF_MEMORY:
            return "out of memory";
        default:
            return "the image data cannot be decoded";
    }
}

void* ILAPIENTRY devil_allocate(const ILsizei size) {
    return platform::allocate(size);
}

void ILAPIENTRY devil_free(const void* block) {
    std::free(const_cast<void*>(block));
}

// Room for a common png's pixels in the bound image, as bind_decoded_image would hold
// read_png_own's image, without that image beside them.
std::uint8_t* png_into_bound_image(std::uint32_t width, std::uint32_t height,
                                   std::uint8_t channels) {
    return bind_new_image(width, height, channels, kFormatOfChannels[channels - 1],
                          IL_UNSIGNED_BYTE, nullptr)
               ? ilGetData()
               : nullptr;
}

}  // namespace

void start_devil() {
    ilInit();
    ilSetMemory(&devil_allocate, &devil_free);
    ilEnable(IL_ORIGIN_SET);
    ilOriginFunc(IL_ORIGIN_UPPER_LEFT);
}

void init_for_reading_once() {
    static const bool done = [] {
        start_devil();
        return true;
    }();
    (void)done;
}

std::optional<decoded_image> decode_own(image_format format, std::span<const std::uint8_t> bytes) {
    bool only = false;
    return read_own(format, bytes, false, only);
}

bool bind_decoded_image(const decoded_image& image) {
    if (!is_whole(image) || image.channels < 1 || image.channels > 4)
        return false;
    const ILenum format =
        image.channels == 1 && image.indexed() ? IL_COLOUR_INDEX : devil_format_of(image);
    const ILenum type = image.bits == 16 ? IL_UNSIGNED_SHORT : IL_UNSIGNED_BYTE;
    if (!bind_new_image(image.width, image.height, image.channels, format, type,
                        image.pixels.data()))
        return false;
    if (image.indexed()) {
        // As DevIL's png loader leaves it: R G B entries, as many as the file has. DevIL copies
        // them too.
        ilRegisterPal(const_cast<std::uint8_t*>(image.palette.data()),
                      static_cast<ILuint>(image.palette.size()), IL_PAL_RGB24);
        if (ilGetPalette() == nullptr || ilGetError() != IL_NO_ERROR)
            return false;
    }
    return true;
}

namespace {

// The plain files DevIL and our own readers decode alike, when no reader of kMends took them:
// Targa files tga_read_alike tells (colour-mapped ones only `with_colour_maps`: our reader looks
// their indices up, where DevIL keeps them as indices), and JPEG files libjpeg decodes without a
// warning, with libjpeg's defaults as DevIL uses them, both handed out in `layout` (the Targa
// reader's own samples, or RGBA). A file libjpeg
// warns about (damaged data, which DevIL refuses or reads in its own way) is left to DevIL.
std::optional<decoded_image> read_alike(image_format format, bytes_view bytes, jpeg_layout layout,
                                        bool with_colour_maps) {
    if (format == image_format::tga && tga_read_alike(bytes) &&
        (with_colour_maps || !tga_colour_mapped(bytes)))
        return layout == jpeg_layout::rgba ? read_tga_own_rgba8(bytes) : read_tga_own(bytes);
    if (format == image_format::jpg)
        return read_jpeg_cleanly(bytes, layout);
    return std::nullopt;
}

// The first steps of every load: the content check (`check`, made of `bytes`), then a common png
// decoded straight into the memory `room` gives. `settled` tells whether they decided the load
// (refused, or such a png decoded or failed); otherwise the outcome holds the check for the next
// steps.
decode_outcome check_then_png_into(bytes_view bytes, const image_check_result& check,
                                   const std::function<void()>& let_go, const png_room& room,
                                   bool& settled) {
    decode_outcome outcome;
    outcome.check = check;
    settled = true;
    if (!outcome.check.accepted()) {
        outcome.status = decode_status::refused;
        return outcome;
    }
    if (outcome.check.format == image_format::png) {
        const png_into direct = read_png_own_into(bytes, let_go, room);
        if (direct != png_into::not_taken) {
            outcome.status =
                direct == png_into::decoded ? decode_status::loaded : decode_status::failed;
            return outcome;
        }
    }
    settled = false;
    return outcome;
}

}  // namespace

decode_outcome decode_into_bound_image(std::span<const std::uint8_t> bytes,
                                       const std::function<void()>& let_go) {
    bool settled = false;
    decode_outcome outcome =
        check_then_png_into(bytes, check_image(bytes), let_go, png_into_bound_image, settled);
    if (settled)
        return outcome;
    const image_format format = outcome.check.format;
    bool only = false;
    const auto own = read_own(format, bytes, true, only);
    bool loaded = false;
    if (own || only) {
        if (let_go)
            let_go();
        loaded = own && bind_decoded_image(*own);
    } else {
        loaded = load_through_devil_with_top_level(format, bytes, let_go);
    }
    outcome.status = loaded ? decode_status::loaded : decode_status::failed;
    return outcome;
}

decode_outcome decode_without_devil(std::span<const std::uint8_t> bytes, decoded_image& image,
                                    const std::function<void()>& let_go,
                                    const image_check_result* checked) {
    bool settled = false;
    decode_outcome outcome = check_then_png_into(
        bytes, checked != nullptr ? *checked : check_image(bytes), let_go,
        [&image](std::uint32_t width, std::uint32_t height, std::uint8_t channels) {
            image = decoded_image{};
            image.width = width;
            image.height = height;
            image.channels = channels;
            image.pixels.resize(image.expected_bytes());
            return image.pixels.data();
        },
        settled);
    if (settled)
        return outcome;
    const image_format format = outcome.check.format;
    bool only = false;
    auto own = read_own(format, bytes, true, only);
    // In the layouts DevIL gives the writers: samples as they are, colour maps kept as indices.
    if (!own && !only) {
        own = read_alike(format, bytes, jpeg_layout::samples, false);
        outcome.blue_first_in_library = own && format == image_format::tga && own->channels >= 3;
    }
    if (!own && !only) {
        outcome.status = decode_status::left_to_devil;
        return outcome;
    }
    if (let_go)
        let_go();
    // What bind_decoded_image would refuse fails here too.
    const bool whole = own && is_whole(*own);
    if (whole)
        image = std::move(*own);
    outcome.status = whole ? decode_status::loaded : decode_status::failed;
    return outcome;
}

bool load_checked_into_bound_image(std::span<const std::uint8_t> bytes,
                                   const image_check_result& check,
                                   const std::function<void()>& let_go) {
    return load_through_devil_with_top_level(check.format, bytes, let_go);
}

std::vector<std::uint8_t> bound_palette_rgba() {
    const ILint type = ilGetInteger(IL_PALETTE_TYPE);
    const ILint bpp = ilGetInteger(IL_PALETTE_BPP);
    const ILint count = ilGetInteger(IL_PALETTE_NUM_COLS);
    const ILubyte* palette = ilGetPalette();
    std::vector<std::uint8_t> rgba;
    if (palette == nullptr || count <= 0 || (bpp != 3 && bpp != 4))
        return rgba;
    const bool blue_first = type == IL_PAL_BGR24 || type == IL_PAL_BGR32 || type == IL_PAL_BGRA32;
    const bool with_alpha = type == IL_PAL_RGBA32 || type == IL_PAL_BGRA32;
    for (ILint e = 0; e < count && e < 256; ++e) {
        const ILubyte* p = palette + static_cast<std::size_t>(e) * static_cast<std::size_t>(bpp);
        rgba.push_back(blue_first ? p[2] : p[0]);
        rgba.push_back(p[1]);
        rgba.push_back(blue_first ? p[0] : p[2]);
        rgba.push_back(with_alpha ? p[3] : 255);
    }
    return rgba;
}

namespace {

// The bound image's palette as R G B A words by index; `colours` of the 256 are set.
std::optional<std::array<std::uint32_t, 256>> palette_words(int& colours) {
    const std::vector<std::uint8_t> rgba = bound_palette_rgba();
    colours = static_cast<int>(rgba.size() / 4);
    if (colours == 0)
        return std::nullopt;
    std::array<std::uint32_t, 256> words{};
    std::memcpy(words.data(), rgba.data(), rgba.size());
    return words;
}

// The first `count` pixels of the bound image (8-bit, `data`) as R G B A bytes, read here when
// the image is RGB, BGR, RGBA, BGRA or a palette palette_words takes: a fraction of the cost
// of ilConvertImage's general conversion and its second buffer. No value for any other layout.
std::optional<std::vector<std::uint8_t>> expand_to_rgba8(const ILubyte* data, std::size_t count) {
    if (ilGetInteger(IL_IMAGE_TYPE) != IL_UNSIGNED_BYTE)
        return std::nullopt;
    const ILint format = ilGetInteger(IL_IMAGE_FORMAT);
    if (format == IL_RGBA)
        return std::vector<std::uint8_t>(data, data + count * 4);
    if (format == IL_COLOUR_INDEX) {
        int colours = 0;
        auto words = palette_words(colours);
        if (!words)
            return std::nullopt;
        // An index past the palette reads opaque black, as libpng's and ImageMagick's expansions
        // give it. DevIL's own conversion would read past the end of its palette.
        for (int e = colours; e < 256; ++e) {
            const std::uint8_t black[4] = {0, 0, 0, 255};
            std::memcpy(&(*words)[static_cast<std::size_t>(e)], black, 4);
        }
        std::vector<std::uint8_t> out(count * 4);
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(out.data() + 4 * i, &(*words)[data[i]], 4);
        return out;
    }
    if (format != IL_RGB && format != IL_BGR && format != IL_BGRA)
        return std::nullopt;
    std::vector<std::uint8_t> out(count * 4);
    // Constant channel offsets in each loop let the compiler turn it into vector code.
    const auto copy = [&]<int Red, int Step>() {
        std::uint8_t* to = out.data();
        for (std::size_t i = 0; i < count; ++i, data += Step, to += 4) {
            to[0] = data[Red];
            to[1] = data[1];
            to[2] = data[2 - Red];
            to[3] = Step == 3 ? 255 : data[3];
        }
    };
    if (format == IL_RGB)
        copy.operator()<0, 3>();
    else if (format == IL_BGR)
        copy.operator()<2, 3>();
    else
        copy.operator()<2, 4>();
    return out;
}

// The bound image as 8-bit RGBA (of a volume texture only the first slice, the one 2D image)
// when its size is usable and expand_to_rgba8 reads its layout.
std::optional<decoded_image> bound_image_as_rgba8() {
    const ILint width = ilGetInteger(IL_IMAGE_WIDTH);
    const ILint height = ilGetInteger(IL_IMAGE_HEIGHT);
    const ILubyte* data = ilGetData();
    constexpr ILint kMaxSide = 1 << 15;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        ilGetInteger(IL_IMAGE_DEPTH) < 1 || data == nullptr)
        return std::nullopt;
    auto pixels = expand_to_rgba8(data, static_cast<std::size_t>(width) * height);
    if (!pixels)
        return std::nullopt;
    decoded_image image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.channels = 4;
    image.bits = 8;
    image.pixels = std::move(*pixels);
    return image;
}

}  // namespace

namespace {

// `count` pixels of `Channels` samples of `Step` bytes (16-bit ones by their high byte) as R G B A
// bytes: grey spread to the three colours, opaque where there is no alpha. The layout is fixed
// for the loop, which the compiler turns into vector code.
template <int Channels, int Step>
void spread_to_rgba8(const std::uint8_t* in, std::size_t count, std::uint8_t* to) {
    const auto sample = [](const std::uint8_t* p) -> std::uint8_t {
        if constexpr (Step == 1) {
            return p[0];
        } else {
            std::uint16_t v = 0;
            std::memcpy(&v, p, 2);
            return static_cast<std::uint8_t>(v >> 8);
        }
    };
    for (std::size_t i = 0; i < count; ++i, in += Channels * Step, to += 4) {
        if constexpr (Channels <= 2) {
            to[0] = to[1] = to[2] = sample(in);
            to[3] = Channels == 2 ? sample(in + Step) : 255;
        } else {
            to[0] = sample(in);
            to[1] = sample(in + Step);
            to[2] = sample(in + 2 * Step);
            to[3] = Channels == 4 ? sample(in + 3 * Step) : 255;
        }
    }
}

template <int Step>
void spread_to_rgba8(int channels, const std::uint8_t* in, std::size_t count, std::uint8_t* to) {
    switch (channels) {
        case 1:
            return spread_to_rgba8<1, Step>(in, count, to);
        case 2:
            return spread_to_rgba8<2, Step>(in, count, to);
        case 3:
            return spread_to_rgba8<3, Step>(in, count, to);
        default:
            return spread_to_rgba8<4, Step>(in, count, to);
    }
}

}  // namespace

namespace {

template <std::size_t Stride>
void look_up_palette_at(const decoded_image& image, std::uint8_t* to) {
    // Indices past the palette read opaque black, as in expand_to_rgba8.
    const std::size_t entries = image.palette.size() / 3;
    for (const std::uint8_t index : image.pixels) {
        if (index < entries)
            std::memcpy(to, image.palette.data() + std::size_t{index} * 3, 3);
        else
            to[0] = to[1] = to[2] = 0;
        if constexpr (Stride == 4)
            to[3] = 255;
        to += Stride;
    }
}

}  // namespace

void look_up_palette(const decoded_image& image, std::uint8_t* to, std::size_t stride) {
    if (stride == 4)
        look_up_palette_at<4>(image, to);
    else
        look_up_palette_at<3>(image, to);
}

std::optional<decoded_image> decoded_as_rgba8(decoded_image image) {
    if (!is_whole(image))
        return std::nullopt;
    const std::size_t count = std::size_t{image.width} * image.height;
    decoded_image out;
    out.width = image.width;
    out.height = image.height;
    out.channels = 4;
    out.bits = 8;
    if (image.channels == 4 && image.bits == 8) {
        out.pixels = std::move(image.pixels);
        return out;
    }
    out.pixels.resize(count * 4);
    std::uint8_t* to = out.pixels.data();
    const std::uint8_t* in = image.pixels.data();
    if (image.indexed()) {
        look_up_palette(image, to, 4);
    } else if (image.bits == 8) {
        spread_to_rgba8<1>(image.channels, in, count, to);
    } else {
        spread_to_rgba8<2>(image.channels, in, count, to);
    }
    return out;
}

std::optional<decoded_image> decode_rgba8(std::span<const std::uint8_t> bytes, std::string& reason,
                                          const std::function<void()>& let_go) {
    // Files our own readers take never reach DevIL here: a program that only reads (the
    // producers) then need not load the library at all.
    const image_check_result check = check_image(bytes);
    if (!check.accepted()) {
        reason = "not an image that can be read safely (" + std::string(check.reason) + ")";
        return std::nullopt;
    }
    bool only = false;
    auto own = read_own(check.format, bytes, true, only, true);
    if (!own && !only)
        own = read_alike(check.format, bytes, jpeg_layout::rgba, true);
    if ((own || only) && let_go)
        let_go();
    if (own) {
        if (auto rgba = decoded_as_rgba8(std::move(*own)))
            return rgba;
    }
    if (own || only) {
        reason = "the image data cannot be decoded";
        return std::nullopt;
    }
    // The rest of decode_into_bound_image's way, on the check and the readers' answer above.
    init_for_reading_once();
    ILuint name = 0;
    ilGenImages(1, &name);
    ilBindImage(name);
    std::optional<decoded_image> result;
    if (!load_through_devil_with_top_level(check.format, bytes, let_go)) {
        reason = error_text();
    } else {
        // The common layouts are read here, the rest through DevIL's conversion.
        if (auto read = bound_image_as_rgba8())
            result = std::move(read);
        else if (ilConvertImage(IL_RGBA, IL_UNSIGNED_BYTE) == IL_FALSE)
            reason = error_text();
        else if (auto converted = bound_image_as_rgba8())
            result = std::move(converted);
        else
            reason = "the image has no usable size";
    }
    ilDeleteImages(1, &name);
    return result;
}

}  // namespace velmira
