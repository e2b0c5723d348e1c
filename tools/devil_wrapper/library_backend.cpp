// The image library in this process, over DevIL 1.7.8 (IL and ILU). Facts about that library that
// shape this file:
// - It crashes, hangs or allocates without bound on damaged files, so every file reaches it through
//   the shared load path of image_decode (content check, our own readers, byte mends), from memory
//   with its type named; its own pick by extension is never used.
// - A failed load (a truncated png, bmp or psd, a 16-bit RLE psd) can leave the bound image
//   changed, so loads go to a scratch image that becomes the working image only on success.
// - Its error stack keeps stale errors between calls; it is drained before each call.
// - Two threads calling it at once crash it; the wrapper calls this back end only under its
//   library lock. Initialised on one thread, it works from another.
// - After iluBuildMipmaps and a save the bound image reads as 1 x 1 until it is bound again, so
//   every operation binds the working image first.
// - ilSave with an explicit type writes that type whatever the file's extension, so temporary
//   names need not end in it. Its bmp, tga, psd, png and jpg writers write files other programs
//   refuse or misread, differ from run to run, carry its name, or end the process from inside
//   libjpeg; those five formats are written by image_writers from pixels copied out of it, with
//   the encoder options it holds. It still writes dds and the other types.
// - iluScale ignores ILU_FILTER: every filter gives the same pixels. Scaling is done by our own
//   resampler (image_codecs/resampler) on the samples it holds (read in place, palettes and other
//   sample types copied out as 8 bits), and the result goes back in as the image.
#include "tools/devil_wrapper/library_backend.h"

#include <IL/il.h>
#include <IL/ilu.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <new>
#include <span>
#include <vector>

#include "app/paths.h"
#include "platform/files.h"
#include "tools/devil_wrapper/colour_count.h"
#include "tools/devil_wrapper/devil_wrapper.h"
#include "tools/image_check/image_check.h"
#include "tools/image_codecs/image_decode.h"
#include "tools/image_codecs/image_file.h"
#include "tools/image_codecs/image_mends.h"
#include "tools/image_codecs/image_writers.h"
#include "tools/image_codecs/resampler.h"

namespace velmira {

static_assert(devil::kTypeBmp == IL_BMP && devil::kTypeCut == IL_CUT && devil::kTypeIco == IL_ICO &&
              devil::kTypeJpg == IL_JPG && devil::kTypeLbm == IL_ILBM &&
              devil::kTypePcd == IL_PCD && devil::kTypePcx == IL_PCX && devil::kTypePic == IL_PIC &&
              devil::kTypePng == IL_PNG && devil::kTypePnm == IL_PNM && devil::kTypeSgi == IL_SGI &&
              devil::kTypeTga == IL_TGA && devil::kTypeTif == IL_TIF && devil::kTypeRaw == IL_RAW &&
              devil::kTypeMdl == IL_MDL && devil::kTypeWal == IL_WAL && devil::kTypeLif == IL_LIF &&
              devil::kTypeMng == IL_MNG && devil::kTypeJng == IL_JNG && devil::kTypeGif == IL_GIF &&
              devil::kTypeDds == IL_DDS && devil::kTypeDcx == IL_DCX && devil::kTypePsd == IL_PSD &&
              devil::kTypePsp == IL_PSP && devil::kTypePix == IL_PIX && devil::kTypePxr == IL_PXR &&
              devil::kTypeXpm == IL_XPM && devil::kTypeUnknown == IL_TYPE_UNKNOWN);
static_assert(devil::kDxt1 == IL_DXT1 && devil::kDxt2 == IL_DXT2 && devil::kDxt3 == IL_DXT3 &&
              devil::kDxt4 == IL_DXT4 && devil::kDxt5 == IL_DXT5 &&
              devil::kDxtNoComp == IL_DXT_NO_COMP);
static_assert(devil::kFilterNearest == ILU_NEAREST && devil::kFilterLinear == ILU_LINEAR &&
              devil::kFilterBilinear == ILU_BILINEAR && devil::kFilterBox == ILU_SCALE_BOX &&
              devil::kFilterTriangle == ILU_SCALE_TRIANGLE &&
              devil::kFilterBell == ILU_SCALE_BELL && devil::kFilterBspline == ILU_SCALE_BSPLINE &&
              devil::kFilterLanczos3 == ILU_SCALE_LANCZOS3 &&
              devil::kFilterMitchell == ILU_SCALE_MITCHELL);

namespace {

// DevIL keeps errors on a stack until they are asked for; a bound keeps a broken library from
// holding us forever.
void drain_errors() {
    for (int i = 0; i < 1024 && ilGetError() != IL_NO_ERROR; ++i) {
    }
}

image_info bound_image_info() {
    ILinfo info;
    std::memset(&info, 0, sizeof info);
    iluGetImageInfo(&info);
    image_info result;
    result.width = info.Width;
    result.height = info.Height;
    result.bytes_per_pixel = info.Bpp;
    result.mipmap_count = info.NumMips;
    return result;
}

// The bound image's colours as iluColoursUsed counts them, by count_distinct_pixels for 8-bit
// pixels of one to four bytes: iluColoursUsed allocates per colour and takes seconds on a
// 512 x 512 photo-like texture, and every load counts. Palettes and other layouts stay with it.
std::uint32_t count_colours() {
    const ILint bpp = ilGetInteger(IL_IMAGE_BYTES_PER_PIXEL);
    const ILint size = ilGetInteger(IL_IMAGE_SIZE_OF_DATA);
    ILubyte* data = ilGetData();
    if (ilGetInteger(IL_IMAGE_TYPE) != IL_UNSIGNED_BYTE ||
        ilGetInteger(IL_IMAGE_FORMAT) == IL_COLOUR_INDEX || bpp < 1 || bpp > 4 || size <= 0 ||
        data == nullptr)
        return iluColoursUsed();
    return count_distinct_pixels({data, static_cast<std::size_t>(size)}, bpp);
}

// Opaque black entries added to `palette` (red, green, blue, alpha) for the indices past its end,
// as a viewer shows them.
void add_black_entries_up_to(std::vector<std::uint8_t>& palette,
                             std::span<const std::uint8_t> indices) {
    const std::uint8_t highest = highest_index(indices);
    while (palette.size() <= std::size_t{highest} * 4)
        palette.insert(palette.end(), {0, 0, 0, 255});
}

// The bound image's indices and palette, when it is an 8-bit palette image whose palette DevIL
// describes; indices past the palette's end get opaque black entries.
bool copy_indexed(raster& image) {
    image.palette = bound_palette_rgba();
    if (image.palette.empty() || ilGetInteger(IL_IMAGE_BYTES_PER_PIXEL) != 1 ||
        ilGetInteger(IL_IMAGE_TYPE) != IL_UNSIGNED_BYTE) {
        image.palette.clear();
        return false;
    }
    // ilCopyPixels refuses colour index as its target format; the indices are read in place.
    const std::size_t count = std::size_t{image.width} * image.height;
    ILubyte* data = ilGetData();
    const ILint size = ilGetInteger(IL_IMAGE_SIZE_OF_DATA);
    if (data == nullptr || size < 0 || static_cast<std::uint64_t>(size) < count) {
        image.palette.clear();
        return false;
    }
    image.channels = 1;
    image.samples.resize(count);
    const bool from_bottom = ilGetInteger(IL_IMAGE_ORIGIN) == IL_ORIGIN_LOWER_LEFT;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint32_t row = from_bottom ? image.height - 1 - y : y;
        std::memcpy(image.samples.data() + std::size_t{y} * image.width,
                    data + std::size_t{row} * image.width, image.width);
    }
    add_black_entries_up_to(image.palette, image.samples);
    return true;
}

// Blue-first 8-bit pixels held red first for as long as the writers read them: red and blue
// exchanged in place and the image registered as RGB or RGBA, then both undone when this ends, so
// the bound image is as it was. Each exchange is one pass over the pixels where a converted copy
// would hold the image's size once more.
class held_red_first {
  public:
    held_red_first() = default;
    held_red_first(const held_red_first&) = delete;
    held_red_first& operator=(const held_red_first&) = delete;
    ~held_red_first() {
        if (data_ == nullptr)
            return;
        exchange();
        ilRegisterFormat(held_format_);
    }

    // Turns the bound image's `bytes` of blue-first pixels, `step` (3 or 4) bytes each, around.
    void turn(ILubyte* data, std::size_t bytes, std::size_t step, ILenum held_format) {
        data_ = data;
        bytes_ = bytes;
        step_ = step;
        held_format_ = held_format;
        exchange();
        ilRegisterFormat(step == 4 ? IL_RGBA : IL_RGB);
    }

  private:
    void exchange() {
        for (std::size_t i = 0; i < bytes_; i += step_)
            std::swap(data_[i], data_[i + 2]);
    }

    ILubyte* data_ = nullptr;
    std::size_t bytes_ = 0;
    std::size_t step_ = 0;
    ILenum held_format_ = IL_BGRA;
};

// The bound image's pixels for the writers, rows from the top: palette images as indices and
// palette, everything else as grey, grey and alpha, RGB or RGBA in the samples DevIL holds (16-bit
// kept, every other type as 8 bits), borrowed from the bound image where they need no conversion
// (8-bit blue-first pixels after `red_first` turned them around). No value when it is empty, too
// large or cannot be copied.
std::optional<raster> bound_raster(held_red_first& red_first) {
    const ILint width = ilGetInteger(IL_IMAGE_WIDTH);
    const ILint height = ilGetInteger(IL_IMAGE_HEIGHT);
    if (width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) > kWriterMaxSide ||
        static_cast<std::uint32_t>(height) > kWriterMaxSide ||
        std::uint64_t(width) * std::uint64_t(height) > kWriterMaxPixels) {
        return std::nullopt;
    }
    raster image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    const ILint format = ilGetInteger(IL_IMAGE_FORMAT);
    drain_errors();
    if (format == IL_COLOUR_INDEX && copy_indexed(image))
        return image;
    ILenum copy_format = IL_RGBA;
    image.channels = 4;
    if (format == IL_LUMINANCE) {
        copy_format = IL_LUMINANCE;
        image.channels = 1;
    } else if (format == IL_LUMINANCE_ALPHA) {
        copy_format = IL_LUMINANCE_ALPHA;
        image.channels = 2;
    } else if (format == IL_RGB || format == IL_BGR) {
        copy_format = IL_RGB;
        image.channels = 3;
    }
    image.sixteen_bits = ilGetInteger(IL_IMAGE_TYPE) == IL_UNSIGNED_SHORT;
    const std::size_t bytes = std::size_t{image.width} * image.height *
                              static_cast<std::size_t>(image.channels) *
                              (image.sixteen_bits ? 2 : 1);
    // Pixels already held as the writers take them (one of the four layouts in 8 or 16 bits, first
    // row at the top) are borrowed where they lie: the caller writes them before it changes the
    // bound image. Everything else is converted into a copy.
    const ILint type = ilGetInteger(IL_IMAGE_TYPE);
    ILubyte* data = ilGetData();
    // One slice, first row at the top, exactly `bytes` long: the samples can be read in place.
    const bool held_plainly =
        data != nullptr && ilGetInteger(IL_IMAGE_DEPTH) == 1 &&
        ilGetInteger(IL_IMAGE_ORIGIN) == IL_ORIGIN_UPPER_LEFT &&
        static_cast<std::uint64_t>(ilGetInteger(IL_IMAGE_SIZE_OF_DATA)) == bytes;
    if (held_plainly && static_cast<ILenum>(format) == copy_format &&
        (type == IL_UNSIGNED_BYTE || type == IL_UNSIGNED_SHORT)) {
        image.borrowed = {data, bytes};
        return image;
    }
    // 8-bit blue-first pixels (Targa and bmp files load so) are turned around in place:
    // ilCopyPixels would first make two converted copies of its own.
    const bool blue_first = format == IL_BGR || format == IL_BGRA;
    if (held_plainly && blue_first && type == IL_UNSIGNED_BYTE) {
        red_first.turn(data, bytes, static_cast<std::size_t>(image.channels),
                       static_cast<ILenum>(format));
        image.borrowed = {data, bytes};
        return image;
    }
    image.samples.resize(bytes);
    if (ilCopyPixels(0, 0, 0, image.width, image.height, 1, copy_format,
                     image.sixteen_bits ? IL_UNSIGNED_SHORT : IL_UNSIGNED_BYTE,
                     image.samples.data()) == 0) {
        return std::nullopt;
    }
    return image;
}

// A writer's file written to `path` as the writer makes it, a piece at a time.
template <class Write>
bool stream_to_file(const std::string& path, Write write) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    const bool made = write([&](std::span<const std::uint8_t> piece) {
        out.write(reinterpret_cast<const char*>(piece.data()),
                  static_cast<std::streamsize>(piece.size()));
        return static_cast<bool>(out);
    });
    out.close();
    return made && static_cast<bool>(out);
}

// What our own writers take from the library's options.
struct writer_options {
    bool rle = false;
    bool png_interlace = false;
    int jpg_quality = 99;
};

// `image` as our own writer for `type` makes its file in memory (png, jpg); empty when it makes
// none or fails.
std::vector<std::uint8_t> encoded_in_memory(ILenum type, const raster& image,
                                            const writer_options& options) {
    if (type == IL_PNG)
        return write_png(image, options.png_interlace);
    if (type == IL_JPG)
        return write_jpg(image, std::clamp(options.jpg_quality, 0, 100));
    return {};
}

// The way of saving as `type` with `options` when our own writer makes the file in memory first
// (png, jpg), never 0 then: saves that give the same way write the same file of the same picture.
// 0 for the other types.
std::uint64_t in_memory_way(ILenum type, const writer_options& options) {
    if (type == IL_PNG)
        return (std::uint64_t{IL_PNG} << 32) | (options.png_interlace ? 1U : 0U);
    if (type == IL_JPG)
        return (std::uint64_t{IL_JPG} << 32) |
               static_cast<std::uint32_t>(std::clamp(options.jpg_quality, 0, 100));
    return 0;
}

// `bytes` written to `path`.
bool write_bytes(const std::string& path, std::span<const std::uint8_t> bytes) {
    return stream_to_file(path, [&](const byte_sink& sink) { return sink(bytes); });
}

// `image` written to `path` by our own writer for `type`: a png or jpg encoded in memory first, so
// that a failed encoding writes nothing; a bmp, tga or psd, as large as the image or larger,
// written as it is made. False when it has no writer of ours or writing failed, and then a partial
// file may be left at `path`.
bool write_raster(ILenum type, const raster& image, const writer_options& options,
                  const std::string& path) {
    switch (type) {
        case IL_BMP:
            return stream_to_file(
                path, [&](const byte_sink& sink) { return write_bmp(image, options.rle, sink); });
        case IL_TGA:
            return stream_to_file(
                path, [&](const byte_sink& sink) { return write_tga(image, options.rle, sink); });
        case IL_PSD:
            return stream_to_file(path,
                                  [&](const byte_sink& sink) { return write_psd(image, sink); });
        default:
            break;
    }
    const std::vector<std::uint8_t> bytes = encoded_in_memory(type, image, options);
    return !bytes.empty() && write_bytes(path, bytes);
}

// The bound image written to `path` by our own writer for `type`. Its pixels are turned red first
// (in place) only while it is written.
bool write_bound_image(ILenum type, const writer_options& options, const std::string& path) {
    held_red_first red_first;
    const auto image = bound_raster(red_first);
    drain_errors();
    return image && write_raster(type, *image, options, path);
}

// A held picture for the writers, as bound_raster gives it once the picture is in DevIL: indices
// with the palette as opaque entries (black ones added for indices past its end), or the samples
// as they are, borrowed. No value when it is too large for them.
std::optional<raster> held_raster(const decoded_image& held) {
    if (held.width > kWriterMaxSide || held.height > kWriterMaxSide ||
        std::uint64_t{held.width} * held.height > kWriterMaxPixels)
        return std::nullopt;
    raster image;
    image.width = held.width;
    image.height = held.height;
    image.borrowed = held.pixels;
    if (!held.indexed()) {
        image.channels = held.channels;
        image.sixteen_bits = held.bits == 16;
        return image;
    }
    image.channels = 1;
    for (std::size_t entry = 0; entry + 3 <= held.palette.size() && entry < 3 * 256; entry += 3)
        image.palette.insert(image.palette.end(), {held.palette[entry], held.palette[entry + 1],
                                                   held.palette[entry + 2], 255});
    add_black_entries_up_to(image.palette, held.pixels);
    return image;
}

bool has_writer_of_ours(ILenum type) {
    return type == IL_BMP || type == IL_TGA || type == IL_PSD || type == IL_PNG || type == IL_JPG;
}

// The resampler's filter for a DevIL filter code: its linear and bilinear both interpolate.
resample_filter resample_filter_of(std::uint32_t filter) {
    switch (filter) {
        case ILU_NEAREST:
            return resample_filter::nearest;
        case ILU_LINEAR:
        case ILU_BILINEAR:
        case ILU_SCALE_TRIANGLE:
            return resample_filter::triangle;
        case ILU_SCALE_BOX:
            return resample_filter::box;
        case ILU_SCALE_BELL:
            return resample_filter::bell;
        case ILU_SCALE_BSPLINE:
            return resample_filter::bspline;
        case ILU_SCALE_MITCHELL:
            return resample_filter::mitchell;
        default:
            return resample_filter::lanczos3;
    }
}

// Samples per pixel of a DevIL layout the resampler takes as it is (alpha last); 0 for others.
std::uint8_t channels_of(ILint format) {
    switch (format) {
        case IL_LUMINANCE:
            return 1;
        case IL_LUMINANCE_ALPHA:
            return 2;
        case IL_RGB:
        case IL_BGR:
            return 3;
        case IL_RGBA:
        case IL_BGRA:
            return 4;
        default:
            return 0;
    }
}

// The bound image's first slice for the resampler, rows from the top. Grey, grey and alpha, RGB
// and RGBA samples of 8 or 16 bits (red or blue first) are borrowed from DevIL; anything else is
// copied into `copy` as 8-bit samples: palette images as RGB, or RGBA when the palette has alpha,
// other layouts as RGBA.
std::optional<sample_view> bound_samples(decoded_image& copy) {
    const ILint width = ilGetInteger(IL_IMAGE_WIDTH);
    const ILint height = ilGetInteger(IL_IMAGE_HEIGHT);
    if (width <= 0 || height <= 0 || std::uint64_t(width) * std::uint64_t(height) > kMendMaxPixels)
        return std::nullopt;
    sample_view view;
    view.width = static_cast<std::uint32_t>(width);
    view.height = static_cast<std::uint32_t>(height);
    const ILint type = ilGetInteger(IL_IMAGE_TYPE);
    const ILint format = ilGetInteger(IL_IMAGE_FORMAT);
    const std::uint8_t held = channels_of(format);
    const ILubyte* data = nullptr;
    if (held != 0 && (type == IL_UNSIGNED_BYTE || type == IL_UNSIGNED_SHORT)) {
        view.channels = held;
        view.bits = type == IL_UNSIGNED_SHORT ? 16 : 8;
        data = ilGetData();
        const ILint size = ilGetInteger(IL_IMAGE_SIZE_OF_DATA);
        const std::uint64_t needed =
            std::uint64_t{view.width} * view.height * view.channels * (view.bits / 8);
        if (size < 0 || static_cast<std::uint64_t>(size) < needed)
            data = nullptr;
    }
    if (data == nullptr) {
        ILenum copy_format = IL_RGBA;
        if (format == IL_COLOUR_INDEX) {
            const ILint palette = ilGetInteger(IL_PALETTE_TYPE);
            if (palette != IL_PAL_RGBA32 && palette != IL_PAL_BGRA32)
                copy_format = IL_RGB;
        }
        copy.width = view.width;
        copy.height = view.height;
        copy.channels = copy_format == IL_RGB ? 3 : 4;
        copy.bits = 8;
        copy.pixels.resize(copy.expected_bytes());
        if (ilCopyPixels(0, 0, 0, copy.width, copy.height, 1, copy_format, IL_UNSIGNED_BYTE,
                         copy.pixels.data()) == 0)
            return std::nullopt;
        data = copy.pixels.data();
        view.channels = copy.channels;
        view.bits = 8;
    }
    const auto row_bytes =
        static_cast<std::ptrdiff_t>(std::size_t{view.width} * view.channels * (view.bits / 8));
    const bool from_bottom = ilGetInteger(IL_IMAGE_ORIGIN) == IL_ORIGIN_LOWER_LEFT;
    view.first_row = from_bottom ? data + (height - 1) * row_bytes : data;
    view.row_step = from_bottom ? -row_bytes : row_bytes;
    return view;
}

// Red and blue exchanged in every pixel of `image` (3 or 4 channels).
void swap_red_blue(decoded_image& image) {
    const std::size_t sample = image.bits / 8;
    const std::size_t pixel = image.channels * sample;
    for (std::size_t at = 0; at + pixel <= image.pixels.size(); at += pixel)
        std::swap_ranges(image.pixels.begin() + static_cast<std::ptrdiff_t>(at),
                         image.pixels.begin() + static_cast<std::ptrdiff_t>(at + sample),
                         image.pixels.begin() + static_cast<std::ptrdiff_t>(at + 2 * sample));
}

// Replaces the bound image by its first slice resampled to `width` x `height` with `filter`, in
// the same layout (palette images become RGB or RGBA). What the bound image then holds, or no value
// when the samples cannot be read, resampled or handed back.
std::optional<image_info> scale_bound_image(std::uint32_t width, std::uint32_t height,
                                            resample_filter filter) {
    if (std::uint64_t{width} * height > kMendMaxPixels)
        return std::nullopt;
    const ILint format = ilGetInteger(IL_IMAGE_FORMAT);
    const bool blue_first = format == IL_BGR || format == IL_BGRA;
    try {
        decoded_image copy;
        const auto source = bound_samples(copy);
        if (!source)
            return std::nullopt;
        auto scaled = resample(*source, width, height, filter);
        if (!scaled)
            return std::nullopt;
        // Borrowed blue-first samples go back red first, and are then turned as they were.
        if (blue_first && copy.empty())
            swap_red_blue(*scaled);
        if (!bind_decoded_image(*scaled))
            return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (blue_first)
        ilConvertImage(static_cast<ILenum>(format),
                       static_cast<ILenum>(ilGetInteger(IL_IMAGE_TYPE)));
    return bound_image_info();
}

// A held picture resampled to `width` x `height` as scale_bound_image resamples it once it is in
// DevIL: in its own layout, a palette picture looked up to RGB first. No value when either size is
// past the mend limit or the resampler refuses.
std::optional<decoded_image> resample_held(const decoded_image& held, std::uint32_t width,
                                           std::uint32_t height, resample_filter filter) {
    if (std::uint64_t{width} * height > kMendMaxPixels ||
        std::uint64_t{held.width} * held.height > kMendMaxPixels)
        return std::nullopt;
    if (!held.indexed())
        return resample(held, width, height, filter);
    decoded_image rgb;
    rgb.width = held.width;
    rgb.height = held.height;
    rgb.channels = 3;
    rgb.pixels.resize(rgb.expected_bytes());
    look_up_palette(held, rgb.pixels.data(), 3);
    return resample(rgb, width, height, filter);
}

// Names DevIL never gives out: it numbers its images from 1 up through a table of their count.
constexpr std::uint32_t kFirstOwnName = 0x40000000u;

bool is_own_name(std::uint32_t name) {
    return name >= kFirstOwnName;
}

// What DevIL's iluGetImageInfo reports for a picture bind_decoded_image hands it: bytes a pixel
// counts its samples, whatever their size.
image_info info_of(const decoded_image& image) {
    image_info info;
    info.width = image.width;
    info.height = image.height;
    info.bytes_per_pixel = image.channels;
    return info;
}

}  // namespace

void library_backend::start_library() {
    if (library_running)
        return;
    library_running = true;
    start_devil();
    iluInit();
    ilHint(IL_COMPRESSION_HINT, IL_USE_COMPRESSION);
    ilEnable(IL_FILE_OVERWRITE);
    if (speed_fast)
        ilHint(IL_MEM_SPEED_HINT, *speed_fast ? IL_FASTEST : IL_LESS_MEM);
    if (dxtc_format)
        ilSetInteger(IL_DXTC_FORMAT, static_cast<ILint>(*dxtc_format));
    ilSetInteger(IL_JPG_QUALITY, static_cast<ILint>(jpg_quality));
    ilSetInteger(IL_BMP_RLE, rle ? 1 : 0);
    ilSetInteger(IL_TGA_RLE, rle ? 1 : 0);
    ilSetInteger(IL_PNG_INTERLACE, png_interlace ? 1 : 0);
    drain_errors();
}

bool library_backend::bind_working_image() {
    start_library();
    // A name given out (before DevIL started, or whose DevIL image a held picture replaced) stands
    // for an image of its own there, as a name from ilGenImages would: empty until a picture is
    // handed over.
    if (bound_name == 0 && (held || issued_name != 0)) {
        ILuint name = 0;
        ilGenImages(1, &name);
        bound_name = name;
    }
    if (held) {
        rebind();
        bool bound = bind_decoded_image(*held);
        if (bound && held_blue_first)
            bound =
                ilConvertImage(held->channels == 4 ? IL_BGRA : IL_BGR, IL_UNSIGNED_BYTE) == IL_TRUE;
        drain_errors();
        if (!bound)
            return false;
        drop_held();
    }
    rebind();
    return true;
}

void library_backend::drop_held() {
    held.reset();
    held_encoded = {};
}

void library_backend::hold(decoded_image image, bool blue_first_in_library) {
    if (library_running && bound_name != 0) {
        ilDeleteImages(1, &bound_name);
        bound_name = 0;
        ilBindImage(0);
        drain_errors();
    }
    held = std::move(image);
    held_encoded = {};
    held_blue_first = blue_first_in_library;
    has_image = true;
}

library_backend::library_backend() = default;
library_backend::~library_backend() = default;

void library_backend::expect_load(const std::string& path) {
    files_ahead.name(path);
}

void library_backend::shut_down() {
    files_ahead.clear();
    drop_held();
    if (library_running) {
        if (bound_name != 0)
            ilDeleteImages(1, &bound_name);
        ilShutDown();
        library_running = false;
    }
    issued_name = bound_name = 0;
    has_image = false;
}

int library_backend::version() {
    start_library();
    drain_errors();
    return ilGetInteger(IL_VERSION_NUM);
}

void library_backend::rebind() {
    ilBindImage(bound_name);
    drain_errors();
}

std::uint32_t library_backend::generate_image() {
    if (held && issued_name == 0) {
        // Something was loaded before any name was given out: its picture becomes the working one.
        issued_name = kFirstOwnName + own_names++;
        return issued_name;
    }
    if (!library_running) {
        drop_held();
        has_image = false;
        issued_name = kFirstOwnName + own_names++;
        return issued_name;
    }
    drain_errors();
    if (bound_name != 0 && bound_name != issued_name) {
        // Something was loaded before any name was given out: its image becomes the working one.
        issued_name = bound_name;
        return issued_name;
    }
    drop_held();
    ILuint name = 0;
    ilGenImages(1, &name);
    ilBindImage(name);
    issued_name = name;
    bound_name = name;
    return name;
}

void library_backend::delete_image(std::uint32_t name) {
    if (name != 0 && name == issued_name) {
        drop_held();
        if (library_running) {
            drain_errors();
            if (bound_name != 0)
                ilDeleteImages(1, &bound_name);
            ilBindImage(0);
        }
        issued_name = 0;
        bound_name = 0;
        has_image = false;
        return;
    }
    if (!library_running || is_own_name(name))
        return;
    drain_errors();
    ilDeleteImages(1, &name);
    rebind();
}

void library_backend::release_pixels() {
    if (held) {
        drop_held();
        has_image = false;
        return;
    }
    if (!library_running)
        return;
    drain_errors();
    if (bound_name == 0)
        return;
    // A fresh image in place of the loaded one: the library frees the pixels with the name, and
    // the working image's name (issued_name) keeps pointing at what is bound.
    ILuint fresh = 0;
    ilGenImages(1, &fresh);
    ilDeleteImages(1, &bound_name);
    bound_name = fresh;
    has_image = false;
    rebind();
}

void library_backend::set_speed_hint(bool fast) {
    speed_fast = fast;
    if (!library_running)
        return;
    drain_errors();
    ilHint(IL_MEM_SPEED_HINT, fast ? IL_FASTEST : IL_LESS_MEM);
}

void library_backend::set_dxtc_format(std::uint32_t format) {
    dxtc_format = format;
    if (!library_running)
        return;
    drain_errors();
    ilSetInteger(IL_DXTC_FORMAT, static_cast<ILint>(format));
}

void library_backend::set_jpg_quality(std::uint32_t quality) {
    jpg_quality = quality > 99 ? 99 : quality;
    if (!library_running)
        return;
    drain_errors();
    ilSetInteger(IL_JPG_QUALITY, static_cast<ILint>(jpg_quality));
}

void library_backend::set_rle_compression(bool on) {
    rle = on;
    if (!library_running)
        return;
    drain_errors();
    ilSetInteger(IL_BMP_RLE, on ? 1 : 0);
    ilSetInteger(IL_TGA_RLE, on ? 1 : 0);
}

void library_backend::set_png_interlace(bool on) {
    png_interlace = on;
    if (!library_running)
        return;
    drain_errors();
    ilSetInteger(IL_PNG_INTERLACE, on ? 1 : 0);
}

std::optional<loaded_image> library_backend::load(const char* path, bool count_colours_too) {
    decoded_image image;
    decode_outcome own;
    std::optional<std::vector<std::uint8_t>> bytes;
    encoded_ahead encoded;
    if (!files_ahead.take(path, image, own, encoded)) {
        bytes = read_image_file(path);
        if (!bytes)
            return std::nullopt;
        own = decode_without_devil(*bytes, image, [&] { bytes.reset(); });
    }
    if (own.status == decode_status::loaded) {
        loaded_image loaded;
        loaded.info = info_of(image);
        const bool countable = image.bits == 8 && !image.indexed();
        if (count_colours_too && countable)
            loaded.colours = count_distinct_pixels(image.pixels, image.channels);
        hold(std::move(image), own.blue_first_in_library);
        held_encoded = std::move(encoded);
        // Palettes and 16-bit samples are counted as DevIL counts them.
        if (count_colours_too && !countable && bind_working_image()) {
            loaded.colours = count_colours();
            drain_errors();
        }
        return loaded;
    }
    if (own.status != decode_status::left_to_devil)
        return std::nullopt;
    start_library();
    drain_errors();
    ILuint scratch = 0;
    ilGenImages(1, &scratch);
    ilBindImage(scratch);
    drain_errors();
    if (!load_checked_into_bound_image(*bytes, own.check, [&] { bytes.reset(); })) {
        ilDeleteImages(1, &scratch);
        rebind();
        return std::nullopt;
    }
    loaded_image loaded;
    loaded.info = bound_image_info();
    loaded.colours = count_colours_too ? count_colours() : 0;
    drain_errors();
    drop_held();
    if (bound_name != 0)
        ilDeleteImages(1, &bound_name);
    bound_name = scratch;
    has_image = true;
    rebind();
    return loaded;
}

bool library_backend::write_working_image(std::uint32_t type, const std::string& target) {
    // The options as set here, which are also DevIL's since it started with them.
    const writer_options options{rle, png_interlace, static_cast<int>(jpg_quality)};
    // The files read ahead are encoded as this save writes, beside it: the next saves of a batch
    // are most likely the same.
    const std::uint64_t way = in_memory_way(type, options);
    files_ahead.expect_saves(way, [type, options](const decoded_image& picture) {
        const auto image = held_raster(picture);
        return image ? encoded_in_memory(type, *image, options) : std::vector<std::uint8_t>{};
    });
    // A copy of a large image that does not fit in memory is a failed save, not an exception.
    const auto unless_out_of_memory = [](const auto& write) {
        try {
            return write();
        } catch (const std::bad_alloc&) {
            return false;
        }
    };
    bool written = false;
    if (held && way != 0 && held_encoded.way == way) {
        // The picture is as it was encoded ahead, and these are the bytes its save makes now.
        written = write_bytes(target, held_encoded.bytes);
    } else if (held && has_writer_of_ours(type)) {
        written = unless_out_of_memory([&] {
            const auto image = held_raster(*held);
            return image && write_raster(type, *image, options, target);
        });
    } else if (bind_working_image()) {
        written =
            has_writer_of_ours(type)
                ? unless_out_of_memory([&] { return write_bound_image(type, options, target); })
                : ilSave(type, target.c_str()) == IL_TRUE;
        rebind();
    }
    return written;
}

bool library_backend::save(const std::string& path, std::uint32_t type,
                           const image_info& /*current*/) {
    const auto name = get_file_name(path, true);
    if (!name)
        return false;
    const auto folder = get_folder(path, false, true);
    const std::string staging =
        platform::free_sibling_name(join_path(folder ? *folder : ".", "." + *name), "velmira-tmp");
    if (staging.empty())
        return false;
    // Whatever a failure leaves at the staging name is removed below.
    if (write_working_image(type, staging) && platform::move_replace(staging, path))
        return true;
    platform::remove_file(staging);
    return false;
}

new_file_save library_backend::save_new_file(const std::string& path, std::uint32_t type,
                                             const image_info& /*current*/) {
    const int file = platform::create_unnamed_file(get_folder(path, false, true).value_or("."));
    if (file < 0)
        return new_file_save::unsupported;
    const bool saved = write_working_image(type, platform::path_of_descriptor(file)) &&
                       platform::name_unnamed_file(file, path);
    platform::close_descriptor(file);
    return saved ? new_file_save::saved : new_file_save::failed;
}

bool library_backend::build_mipmaps(const image_info& /*current*/) {
    // Before DevIL starts, nothing but a held picture exists: without one, DevIL would have only
    // its 1x1 placeholder images, whose mipmap chain is empty. Start-up asks for mipmaps with the
    // other options, and must not load the library for that.
    if (!library_running && !held)
        return true;
    if (!bind_working_image())
        return false;
    const bool built = iluBuildMipmaps() == IL_TRUE;
    rebind();
    return built;
}

bool library_backend::is_rgb_or_rgba(const image_info& /*current*/) {
    if (held)
        return !held->indexed() && held->channels >= 3 && !held_blue_first;
    if (!bind_working_image())
        return false;
    const ILint format = ilGetInteger(IL_IMAGE_FORMAT);
    return format == IL_RGB || format == IL_RGBA;
}

bool library_backend::swap_colours(const image_info& /*current*/) {
    if (!bind_working_image())
        return false;
    return iluSwapColours() == IL_TRUE;
}

bool library_backend::convert_to_bgra(const image_info& /*current*/) {
    if (!bind_working_image())
        return false;
    return ilConvertImage(IL_BGRA, IL_UNSIGNED_BYTE) == IL_TRUE;
}

std::optional<image_info> library_backend::scale(std::uint32_t w, std::uint32_t h,
                                                 std::uint32_t filter, const image_info& current) {
    std::uint32_t new_width = w;
    std::uint32_t new_height = h;
    if (w == 0) {
        new_width = h * current.width / current.height;
    } else if (h == 0) {
        new_height = w * current.height / current.width;
    }
    // A side that rounds down to nothing cannot be scaled to.
    if (new_width == 0 || new_height == 0)
        return std::nullopt;
    if (held) {
        // The scaled picture is held in place of the loaded one, without DevIL.
        try {
            auto scaled = resample_held(*held, new_width, new_height, resample_filter_of(filter));
            if (!scaled)
                return std::nullopt;
            held = std::move(*scaled);
            held_encoded = {};
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
        return info_of(*held);
    }
    if (!bind_working_image())
        return std::nullopt;
    drain_errors();
    const auto scaled = scale_bound_image(new_width, new_height, resample_filter_of(filter));
    drain_errors();
    return scaled;
}

std::shared_ptr<preview_image> library_backend::capture_preview(const image_info& /*current*/) {
    if (held) {
        if (std::uint64_t{held->width} * held->height > kMendMaxPixels)
            return nullptr;
        try {
            auto rgba = decoded_as_rgba8(*held);
            if (!rgba)
                return nullptr;
            auto copy = std::make_shared<preview_image>();
            copy->width = rgba->width;
            copy->height = rgba->height;
            copy->rgba = std::move(rgba->pixels);
            return copy;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    if (!bind_working_image())
        return nullptr;
    auto copy = std::make_shared<preview_image>();
    const ILint w = ilGetInteger(IL_IMAGE_WIDTH);
    const ILint h = ilGetInteger(IL_IMAGE_HEIGHT);
    bool copied = false;
    if (w > 0 && h > 0 && std::uint64_t(w) * std::uint64_t(h) <= kMendMaxPixels) {
        copy->width = static_cast<std::uint32_t>(w);
        copy->height = static_cast<std::uint32_t>(h);
        copy->rgba.resize(copy->row_bytes() * copy->height);
        // ilCopyPixels converts (palettes and 16-bit samples included) without touching the image.
        drain_errors();
        copied = ilCopyPixels(0, 0, 0, copy->width, copy->height, 1, IL_RGBA, IL_UNSIGNED_BYTE,
                              copy->rgba.data()) != 0;
        if (copied && ilGetInteger(IL_IMAGE_ORIGIN) == IL_ORIGIN_LOWER_LEFT) {
            std::vector<std::uint8_t> row(copy->row_bytes());
            for (std::uint32_t top = 0, bottom = copy->height - 1; top < bottom; ++top, --bottom) {
                std::uint8_t* a = copy->rgba.data() + top * copy->row_bytes();
                std::uint8_t* b = copy->rgba.data() + bottom * copy->row_bytes();
                std::memcpy(row.data(), a, row.size());
                std::memcpy(a, b, row.size());
                std::memcpy(b, row.data(), row.size());
            }
        }
        drain_errors();
    }
    if (!copied)
        return nullptr;
    return copy;
}

}  // namespace velmira
