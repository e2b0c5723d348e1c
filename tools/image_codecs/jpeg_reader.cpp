// jpeg_reader over libjpeg (62 API). Limits: sides up to kMaxImageSide and kMaxImagePixels
// pixels; 8-bit samples; libjpeg's fatal errors come back through longjmp into the one function
// that calls it, whose locals are all trivial, so nothing is skipped on the way out. Warnings
// (extraneous bytes, early end of data) are kept quiet and the picture is taken as libjpeg fills
// it.
#include "tools/image_codecs/jpeg_reader.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

// After <cstdio> and <cstddef>: jpeglib.h needs FILE and size_t declared.
#include <jpeglib.h>

#include "tools/image_check/image_check.h"

namespace velmira {

namespace {

std::uint16_t u16(const std::uint8_t* p, bool big_endian) {
    return static_cast<std::uint16_t>(big_endian ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8));
}

std::uint32_t u32(const std::uint8_t* p, bool big_endian) {
    const std::uint32_t hi = u16(p + (big_endian ? 0 : 2), big_endian);
    const std::uint32_t lo = u16(p + (big_endian ? 2 : 0), big_endian);
    return (hi << 16) | lo;
}

// Orientation tag 0x0112 of IFD0 of an Exif TIFF block; 1 when absent or out of range.
std::uint16_t exif_orientation(std::span<const std::uint8_t> tiff) {
    if (tiff.size() < 8)
        return 1;
    const std::uint8_t* p = tiff.data();
    bool big_endian = false;
    if (p[0] == 'M' && p[1] == 'M')
        big_endian = true;
    else if (!(p[0] == 'I' && p[1] == 'I'))
        return 1;
    if (u16(p + 2, big_endian) != 42)
        return 1;
    const std::uint32_t ifd = u32(p + 4, big_endian);
    if (ifd > tiff.size() - 2)
        return 1;
    const std::size_t count = u16(p + ifd, big_endian);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = ifd + 2 + 12 * i;
        if (entry + 12 > tiff.size())
            break;
        if (u16(p + entry, big_endian) != 0x0112)
            continue;
        const std::uint16_t type = u16(p + entry + 2, big_endian);
        const std::uint32_t values = u32(p + entry + 4, big_endian);
        // Some writers store the tag as a (signed) long rather than a short; viewers honour both.
        constexpr std::uint16_t kShort = 3;
        constexpr std::uint16_t kLong = 4;
        constexpr std::uint16_t kSignedLong = 9;
        std::uint32_t value = 0;
        if (type == kShort)
            value = u16(p + entry + 8, big_endian);
        else if (type == kLong || type == kSignedLong)
            value = u32(p + entry + 8, big_endian);
        if (values >= 1 && value >= 1 && value <= 8)
            return static_cast<std::uint16_t>(value);
        return 1;
    }
    return 1;
}

bool is_frame_header(std::uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

struct error_exit {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void leave_on_error(j_common_ptr info) {
    std::longjmp(reinterpret_cast<error_exit*>(info->err)->jump, 1);
}

void keep_quiet(j_common_ptr) {}

// Samples as libjpeg hands them out: grey, RGB or CMYK, or with `want_rgba` grey and colour
// pictures as opaque RGBA (`rgba` tells which came).
struct raw_picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int components = 0;
    bool want_rgba = false;
    bool rgba = false;
    std::vector<std::uint8_t>* samples = nullptr;
};

bool within_limits(std::uint32_t width, std::uint32_t height) {
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           std::uint64_t{width} * height <= kMaxImagePixels;
}

// The only function that calls libjpeg. `out.samples` is resized here, between libjpeg calls, so
// an allocation failure throws from our own frame, never through libjpeg's. With `cleanly`, a
// picture libjpeg warned about (corrupt or missing data it made up for) counts as not decoded.
bool decode_raw(std::span<const std::uint8_t> bytes, raw_picture& out, bool cleanly) {
    jpeg_decompress_struct info;
    error_exit error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = leave_on_error;
    error.manager.output_message = keep_quiet;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
        !within_limits(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // libjpeg-turbo's RGBA output runs the same colour conversion as its RGB output and adds
    // opaque alpha; grey is spread to the three colours.
    switch (info.jpeg_color_space) {
        case JCS_GRAYSCALE:
            info.out_color_space = out.want_rgba ? JCS_EXT_RGBA : JCS_GRAYSCALE;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            info.out_color_space = JCS_CMYK;
            break;
        default:
            info.out_color_space = out.want_rgba ? JCS_EXT_RGBA : JCS_RGB;
            break;
    }
    out.rgba = info.out_color_space == JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    const int components = info.output_components;
    if ((components != 1 && components != 3 && components != 4) ||
        info.output_width != info.image_width || info.output_height != info.image_height) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    out.width = info.output_width;
    out.height = info.output_height;
    out.components = components;
    const std::size_t stride = std::size_t{out.width} * static_cast<std::size_t>(components);
    out.samples->resize(stride * out.height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.samples->data() + stride * info.output_scanline;
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            break;
    }
    const bool complete = info.output_scanline == info.output_height;
    if (complete)
        jpeg_finish_decompress(&info);
    const bool warned = error.manager.num_warnings > 0;
    jpeg_destroy_decompress(&info);
    return complete && !(cleanly && warned);
}

// CMYK to RGB as ImageMagick and PIL do it: each channel is (1 - ink) * (1 - black). JPEG files
// store the inks inverted, as Photoshop first wrote them (both those readers assume so with or
// without the Adobe marker), i.e. already as 1 - ink.
std::vector<std::uint8_t> cmyk_to_rgb(const std::vector<std::uint8_t>& cmyk) {
    std::vector<std::uint8_t> rgb(cmyk.size() / 4 * 3);
    for (std::size_t i = 0, o = 0; i + 3 < cmyk.size(); i += 4, o += 3) {
        const int k = cmyk[i + 3];
        for (int ch = 0; ch < 3; ++ch) {
            const int ink = cmyk[i + ch];
            rgb[o + ch] = static_cast<std::uint8_t>((ink * k + 127) / 255);
        }
    }
    return rgb;
}

// The picture as a viewer shows it for an Exif orientation 1..8.
decoded_image apply_orientation(decoded_image image, std::uint16_t orientation) {
    if (orientation <= 1 || orientation > 8)
        return image;
    const std::uint32_t w = image.width;
    const std::uint32_t h = image.height;
    const bool swaps = orientation >= 5;
    decoded_image turned;
    turned.width = swaps ? h : w;
    turned.height = swaps ? w : h;
    turned.channels = image.channels;
    turned.bits = image.bits;
    turned.pixels.resize(image.pixels.size());
    const std::size_t size = std::size_t{image.channels} * (image.bits / 8);
    for (std::uint32_t oy = 0; oy < turned.height; ++oy) {
        for (std::uint32_t ox = 0; ox < turned.width; ++ox) {
            std::uint32_t sx = ox;
            std::uint32_t sy = oy;
            switch (orientation) {
                case 2:  // mirrored left to right
                    sx = w - 1 - ox;
                    break;
                case 3:  // turned half round
                    sx = w - 1 - ox;
                    sy = h - 1 - oy;
                    break;
                case 4:  // mirrored top to bottom
                    sy = h - 1 - oy;
                    break;
                case 5:  // mirrored about the main diagonal
                    sx = oy;
                    sy = ox;
                    break;
                case 6:  // stored a quarter turn anticlockwise: turn it clockwise
                    sx = oy;
                    sy = h - 1 - ox;
                    break;
                case 7:  // mirrored about the other diagonal
                    sx = w - 1 - oy;
                    sy = h - 1 - ox;
                    break;
                default:  // 8: stored a quarter turn clockwise: turn it anticlockwise
                    sx = w - 1 - oy;
                    sy = ox;
                    break;
            }
            std::memcpy(turned.pixels.data() + (std::size_t{oy} * turned.width + ox) * size,
                        image.pixels.data() + (std::size_t{sy} * w + sx) * size, size);
        }
    }
    return turned;
}

}  // namespace

jpeg_facts read_jpeg_facts(std::span<const std::uint8_t> bytes) {
    jpeg_facts facts;
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return facts;
    bool orientation_seen = false;
    std::size_t pos = 2;
    while (pos + 4 <= bytes.size()) {
        if (bytes[pos] != 0xFF)
            break;
        const std::uint8_t marker = bytes[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            break;
        const std::size_t length = u16(bytes.data() + pos + 2, true);
        if (length < 2 || length > bytes.size() - pos - 2)
            break;
        const std::span<const std::uint8_t> payload = bytes.subspan(pos + 4, length - 2);
        if (is_frame_header(marker)) {
            if (payload.size() >= 6)
                facts.components = payload[5];
            break;
        }
        constexpr std::uint8_t kExifHead[6] = {'E', 'x', 'i', 'f', 0, 0};
        if (marker == 0xE1 && !orientation_seen && payload.size() >= 6 &&
            std::memcmp(payload.data(), kExifHead, 6) == 0) {
            orientation_seen = true;
            facts.orientation = exif_orientation(payload.subspan(6));
        }
        pos += 2 + length;
    }
    return facts;
}

bool jpeg_wants_own_reader(std::span<const std::uint8_t> bytes) {
    const jpeg_facts facts = read_jpeg_facts(bytes);
    return facts.components == 4 || facts.orientation != 1;
}

namespace {

std::optional<decoded_image> decode(std::span<const std::uint8_t> bytes, bool cleanly,
                                    jpeg_layout layout) {
    if (bytes.empty())
        return std::nullopt;
    std::vector<std::uint8_t> samples;
    raw_picture raw;
    raw.samples = &samples;
    raw.want_rgba = layout == jpeg_layout::rgba;
    if (!decode_raw(bytes, raw, cleanly))
        return std::nullopt;
    decoded_image image;
    image.width = raw.width;
    image.height = raw.height;
    image.bits = 8;
    if (raw.components == 4 && !raw.rgba) {
        image.channels = 3;
        image.pixels = cmyk_to_rgb(samples);
    } else {
        image.channels = static_cast<std::uint8_t>(raw.components);
        image.pixels = std::move(samples);
    }
    return apply_orientation(std::move(image), read_jpeg_facts(bytes).orientation);
}

}  // namespace

std::optional<decoded_image> read_jpeg(std::span<const std::uint8_t> bytes) {
    return decode(bytes, false, jpeg_layout::samples);
}

std::optional<decoded_image> read_jpeg_cleanly(std::span<const std::uint8_t> bytes,
                                               jpeg_layout layout) {
    return decode(bytes, true, layout);
}

}  // namespace velmira
