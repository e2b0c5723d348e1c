// The shared load path into DevIL 1.7.8. Facts about that library that shape it:
// - It crashes, hangs or allocates without bound on damaged files, so only bytes that pass
//   check_image reach it, from memory with their type named (ilLoadL).
// - It refuses bmp files with V4/V5 headers and loads 32-bit bmp files without their alpha; it
//   refuses 16-bit RLE psd files, crashes on truncated psd files, reads psd alpha only from 8-bit
//   RLE data and 16-bit psd alpha as garbage: such files go through image_mends or our readers.
// - It reads 16-bit grey Targa files as garbage without alpha, refuses right-to-left Targa files,
//   ignores the alpha bit of 16-bit Targa files and widens their 5-bit channels by a shift, and
//   drops the transparency of palette png files: our own readers decode those.
// - It takes the inks of CMYK and YCCK JPEGs for red, green, blue and alpha and ignores the Exif
//   orientation: those JPEGs come from jpeg_reader. It rounds DXT palettes its own way, keeps a
//   colour in transparent DXT1 texels and swaps the two channels of ATI2: a block-compressed dds
//   keeps DevIL's container and mipmaps, with its top level from dds_reader. It cannot read the
//   DX10 header extension nor BC4/BC5 under their own codes, and widens 4-, 5- and 6-bit channels
//   by a shift: dds_reader decodes those.
// - ilTexImage leaves the image's origin lower left whatever IL_ORIGIN_SET says; the rest of the
//   program expects the origin of a loaded image to be upper left.
#include "tools/image_decode.h"

#include <IL/il.h>

#include <string_view>

#include "tools/dds_reader.h"
#include "tools/image_mends.h"
#include "tools/jpeg_reader.h"
#include "tools/png_palette_reader.h"
#include "tools/tga_reader.h"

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
    return !image.empty() && image.channels >= 1 && image.channels <= 4 &&
           (image.bits == 8 || image.bits == 16) && image.pixels.size() == image.expected_bytes();
}

ILenum devil_format_of(const decoded_image& image) {
    static constexpr ILenum kFormats[] = {IL_LUMINANCE, IL_LUMINANCE_ALPHA, IL_RGB, IL_RGBA};
    return kFormats[image.channels - 1];
}

// Replaces the pixels of the bound image's top level by `image` of the same size, keeping the
// mipmaps and everything else DevIL read from the container; false when the sizes differ.
bool replace_base_level(const decoded_image& image) {
    if (!is_whole(image) || image.bits != 8 ||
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

std::string_view as_chars(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// DevIL's own decoder for the format, behind the byte mends for the files it refuses or misreads.
bool load_through_devil(image_format format, std::span<const std::uint8_t> bytes) {
    if (format == image_format::psd) {
        const auto mended = prepare_psd(as_chars(bytes));
        return mended && load_lump(type_of_mended(mended->kind), mended->bytes);
    }
    if (format == image_format::bmp) {
        if (const auto mended = mend_bmp_header(as_chars(bytes)))
            return load_lump(type_of_mended(mended->kind), mended->bytes);
    }
    return load_lump(type_of_format(format), bytes);
}

// A dds file by the route dds_reader gives it: DevIL alone; DevIL with our top level of the DXT
// and ATI2 codes; or, for what DevIL cannot read or widens wrongly (the DX10 extension, BC4/BC5
// codes, channels narrower than 8 bits), our decode of the first surface's levels, rewritten as
// an uncompressed container for DevIL so that the mipmap count stays the file's.
bool load_dds(std::span<const std::uint8_t> bytes) {
    const auto description = describe_dds(bytes);
    const dds_route route = description ? description->route : dds_route::library;
    if (route == dds_route::own_container) {
        const auto plain = dds_as_plain_container(bytes);
        return plain && load_lump(IL_DDS, *plain);
    }
    if (!load_lump(IL_DDS, bytes))
        return false;
    if (route == dds_route::library_and_top) {
        // When our decoder cannot place its top level, DevIL's pixels stay.
        if (const auto top = read_dds(bytes))
            replace_base_level(*top);
    }
    return true;
}

}  // namespace

std::optional<decoded_image> decode_own(image_format format, std::span<const std::uint8_t> bytes) {
    switch (format) {
        case image_format::tga:
            if (tga_needs_own_reader(bytes))
                return read_tga_own(bytes);
            break;
        case image_format::png:
            if (png_palette_has_transparency(bytes))
                return read_png_palette_rgba(bytes);
            break;
        case image_format::psd:
            return read_psd_sixteen_with_alpha(as_chars(bytes));
        default:
            break;
    }
    return std::nullopt;
}

bool bind_decoded_image(const decoded_image& image) {
    if (!is_whole(image))
        return false;
    ILenum format = IL_RGBA;
    switch (image.channels) {
        case 1:
            format = IL_LUMINANCE;
            break;
        case 2:
            format = IL_LUMINANCE_ALPHA;
            break;
        case 3:
            format = IL_RGB;
            break;
        case 4:
            format = IL_RGBA;
            break;
        default:
            return false;
    }
    const ILenum type = image.bits == 16 ? IL_UNSIGNED_SHORT : IL_UNSIGNED_BYTE;
    drain_errors();
    // DevIL copies the samples and never writes through the pointer.
    if (ilTexImage(image.width, image.height, 1, image.channels, format, type,
                   const_cast<std::uint8_t*>(image.pixels.data())) == IL_FALSE)
        return false;
    ilRegisterOrigin(IL_ORIGIN_UPPER_LEFT);
    return true;
}

decode_outcome decode_into_bound_image(std::span<const std::uint8_t> bytes) {
    decode_outcome outcome;
    outcome.check = check_image(bytes);
    if (!outcome.check.accepted()) {
        outcome.status = decode_status::refused;
        return outcome;
    }
    const image_format format = outcome.check.format;
    // A JPEG meant for our reader fails with it rather than load with DevIL's wrong colours.
    if (format == image_format::jpg && jpeg_wants_own_reader(bytes)) {
        const auto own = read_jpeg(bytes);
        outcome.status =
            own && bind_decoded_image(*own) ? decode_status::loaded : decode_status::failed;
        return outcome;
    }
    if (format == image_format::dds) {
        outcome.status = load_dds(bytes) ? decode_status::loaded : decode_status::failed;
        return outcome;
    }
    const auto own = decode_own(format, bytes);
    const bool loaded = own ? bind_decoded_image(*own) : load_through_devil(format, bytes);
    outcome.status = loaded ? decode_status::loaded : decode_status::failed;
    return outcome;
}

}  // namespace velmira
