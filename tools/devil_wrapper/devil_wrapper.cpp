// devil_wrapper over DevIL 1.7.8 (IL and ILU). Facts about that library that shape this file:
// - It crashes, hangs or allocates without bound on damaged files, so every file passes check_image
//   first and reaches it from memory with its type named (ilLoadL); its own pick by extension is
//   never used.
// - A failed load (a truncated png, bmp or psd, a 16-bit RLE psd) can leave the bound image
//   changed, so loads go to a scratch image that becomes the working image only on success.
// - Its error stack keeps stale errors between calls; it is drained before each call.
// - Two threads calling it at once crash it; every call runs under library_mutex. Initialised on
//   one thread, it works from another.
// - After iluBuildMipmaps and a save the bound image reads as 1 x 1 until it is bound again, so
//   every operation binds the working image first.
// - ilSave with an explicit type writes that type whatever the file's extension, so temporary
//   names need not end in it. Its bmp, tga, psd, png and jpg writers write files other programs
//   refuse or misread, differ from run to run, carry its name, or end the process from inside
//   libjpeg; those five formats are written by image_writers from pixels copied out of it, with
//   the encoder options it holds. It still writes dds and the other types.
// - It refuses or misreads many bmp, psd, Targa and png variants; every load goes through the
//   shared path of image_decode (content check, our own readers, byte mends), which the producers
//   use too.
#include "tools/devil_wrapper/devil_wrapper.h"

#include <IL/il.h>
#include <IL/ilu.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <span>
#include <vector>

#include "app/message_text.h"
#include "app/paths.h"
#include "platform/files.h"
#include "tools/devil_wrapper/colour_count.h"
#include "tools/devil_wrapper/image_helper_client.h"
#include "tools/devil_wrapper/image_helper_protocol.h"
#include "tools/image_check/image_check.h"
#include "tools/image_codecs/image_decode.h"
#include "tools/image_codecs/image_mends.h"
#include "tools/image_codecs/image_writers.h"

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

// DevIL's lock, which also tells whether some thread holds it. A library call can end the process
// from inside (a codec calling exit()), and the exit-time teardown must then leave the library
// alone rather than wait for a lock its holder will never release.
class library_lock {
  public:
    void lock() {
        mutex.lock();
        held.store(true, std::memory_order_release);
    }
    void unlock() {
        held.store(false, std::memory_order_release);
        mutex.unlock();
    }
    // Takes the lock only when no thread holds it (never waits, and never asks the holder's own
    // thread to take it twice).
    bool try_lock_if_free() {
        if (held.load(std::memory_order_acquire) || !mutex.try_lock())
            return false;
        held.store(true, std::memory_order_release);
        return true;
    }

  private:
    std::mutex mutex;
    std::atomic<bool> held{false};
};

// DevIL's state is process-wide, so its lock is too.
library_lock library_mutex;

struct name_and_value {
    std::string_view name;
    std::uint32_t value;
};

constexpr name_and_value kSaveTypes[] = {
    {"bmp", IL_BMP}, {"dds", IL_DDS}, {"jpg", IL_JPG}, {"pcx", IL_PCX},
    {"png", IL_PNG}, {"pnm", IL_PNM}, {"psd", IL_PSD}, {"raw", IL_RAW},
    {"sgi", IL_SGI}, {"tga", IL_TGA}, {"tif", IL_TIF},
};

constexpr name_and_value kReadTypes[] = {
    {"bmp", IL_BMP}, {"cut", IL_CUT}, {"dcx", IL_DCX}, {"dds", IL_DDS},  {"gif", IL_GIF},
    {"ico", IL_ICO}, {"jng", IL_JNG}, {"jpg", IL_JPG}, {"lbm", IL_ILBM}, {"lif", IL_LIF},
    {"mdl", IL_MDL}, {"mng", IL_MNG}, {"pcd", IL_PCD}, {"pcx", IL_PCX},  {"pic", IL_PIC},
    {"pix", IL_PIX}, {"png", IL_PNG}, {"pnm", IL_PNM}, {"psd", IL_PSD},  {"psp", IL_PSP},
    {"pxr", IL_PXR}, {"raw", IL_RAW}, {"sgi", IL_SGI}, {"tga", IL_TGA},  {"tif", IL_TIF},
    {"wal", IL_WAL}, {"xpm", IL_XPM},
};

constexpr name_and_value kDxtcFormats[] = {
    {"dxt1", IL_DXT1}, {"dxt2", IL_DXT2}, {"dxt3", IL_DXT3}, {"dxt4", IL_DXT4}, {"dxt5", IL_DXT5},
};

constexpr name_and_value kFilters[] = {
    {"nearest", ILU_NEAREST},         {"linear", ILU_LINEAR},
    {"bilinear", ILU_BILINEAR},       {"box", ILU_SCALE_BOX},
    {"triangle", ILU_SCALE_TRIANGLE}, {"bell", ILU_SCALE_BELL},
    {"bspline", ILU_SCALE_BSPLINE},   {"lanczos", ILU_SCALE_LANCZOS3},
    {"mitchell", ILU_SCALE_MITCHELL},
};

template <std::size_t N>
std::uint32_t look_up(const name_and_value (&table)[N], std::string_view name,
                      std::uint32_t otherwise) {
    for (const auto& entry : table) {
        if (entry.name == name)
            return entry.value;
    }
    return otherwise;
}

// Lower-cases the caller's text in place and looks it up.
template <std::size_t N>
std::uint32_t look_up_lowering(const name_and_value (&table)[N], char* name,
                               std::uint32_t otherwise) {
    if (name == nullptr)
        return otherwise;
    lower_case_in_place(name);
    return look_up(table, name, otherwise);
}

template <std::size_t N>
std::uint32_t look_up_lowering(const name_and_value (&table)[N], std::string& name,
                               std::uint32_t otherwise) {
    lower_case_in_place(name);
    return look_up(table, name, otherwise);
}

template <std::size_t N>
std::uint32_t look_up_lowered_copy(const name_and_value (&table)[N], std::string_view name,
                                   std::uint32_t otherwise) {
    std::string copy(name);
    lower_case_in_place(copy);
    return look_up(table, copy, otherwise);
}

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
    const ILubyte* data = ilGetData();
    if (ilGetInteger(IL_IMAGE_TYPE) != IL_UNSIGNED_BYTE ||
        ilGetInteger(IL_IMAGE_FORMAT) == IL_COLOUR_INDEX || bpp < 1 || bpp > 4 || size <= 0 ||
        data == nullptr)
        return iluColoursUsed();
    return count_distinct_pixels({data, static_cast<std::size_t>(size)}, bpp);
}

std::optional<std::string> read_whole_file(const std::string& path) {
    const auto size = platform::file_size(path);
    if (!size || *size > kMaxImageFileBytes)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

// Reads the whole file and decodes it into the bound image through the shared load path
// (decode_into_bound_image): the content check, our own readers, the byte mends, then DevIL.
bool load_checked(const std::string& path) {
    const auto size = platform::file_size(path);
    if (!size || *size > kMaxImageFileBytes)
        return false;
    const auto bytes = read_whole_file(path);
    if (!bytes)
        return false;
    const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                             bytes->size());
    return decode_into_bound_image(view).status == decode_status::loaded;
}

// The palette of the bound image as red, green, blue, alpha entries (at most 256); empty when it
// has none DevIL describes.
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

// The bound image's indices and palette, when it is an 8-bit palette image whose palette DevIL
// describes; indices past the palette's end get opaque black entries, as a viewer would show.
bool copy_indexed(raster& image) {
    image.palette = bound_palette_rgba();
    if (image.palette.empty() || ilGetInteger(IL_IMAGE_BYTES_PER_PIXEL) != 1 ||
        ilGetInteger(IL_IMAGE_TYPE) != IL_UNSIGNED_BYTE) {
        image.palette.clear();
        return false;
    }
    // ilCopyPixels refuses colour index as its target format; the indices are read in place.
    const std::size_t count = std::size_t{image.width} * image.height;
    const ILubyte* data = ilGetData();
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
    std::uint8_t highest = 0;
    for (const std::uint8_t index : image.samples)
        highest = std::max(highest, index);
    while (image.palette.size() <= std::size_t{highest} * 4)
        image.palette.insert(image.palette.end(), {0, 0, 0, 255});
    return true;
}

// The bound image's pixels for the writers, rows from the top: palette images as indices and
// palette, everything else as grey, grey and alpha, RGB or RGBA in the samples DevIL holds (16-bit
// kept, every other type as 8 bits). No value when it is empty, too large or cannot be copied.
std::optional<raster> bound_raster() {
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
    image.samples.resize(std::size_t{image.width} * image.height *
                         static_cast<std::size_t>(image.channels) * (image.sixteen_bits ? 2 : 1));
    if (ilCopyPixels(0, 0, 0, image.width, image.height, 1, copy_format,
                     image.sixteen_bits ? IL_UNSIGNED_SHORT : IL_UNSIGNED_BYTE,
                     image.samples.data()) == 0) {
        return std::nullopt;
    }
    return image;
}

// The bound image encoded by our own writer for `type`, with the encoder options held by DevIL;
// empty when it has no writer of ours or encoding failed.
std::vector<std::uint8_t> encode_bound_image(ILenum type) {
    const auto image = bound_raster();
    drain_errors();
    if (!image)
        return {};
    switch (type) {
        case IL_BMP:
            return write_bmp(*image, ilGetInteger(IL_BMP_RLE) != 0);
        case IL_TGA:
            return write_tga(*image, ilGetInteger(IL_TGA_RLE) != 0);
        case IL_PSD:
            return write_psd(*image);
        case IL_PNG:
            return write_png(*image, ilGetInteger(IL_PNG_INTERLACE) != 0);
        case IL_JPG:
            return write_jpg(*image, std::clamp(ilGetInteger(IL_JPG_QUALITY), 0, 100));
        default:
            return {};
    }
}

bool has_writer_of_ours(ILenum type) {
    return type == IL_BMP || type == IL_TGA || type == IL_PSD || type == IL_PNG || type == IL_JPG;
}

bool write_whole_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

// One answer of the helper: whether it did the operation, and the fields after the status byte.
struct helper_answer {
    bool done = false;
    std::vector<std::uint8_t> fields;
};

helper_answer ask(image_helper_client& helper, const helper_message_out& request,
                  std::uint64_t extra_ms) {
    helper_answer result;
    const auto reply = helper.call(request, extra_ms);
    if (reply && !reply->empty()) {
        result.done = (*reply)[0] == 1;
        result.fields.assign(reply->begin() + 1, reply->end());
    }
    return result;
}

// A request about the working image: only the helper that holds it may answer.
helper_answer ask_about_image(image_helper_client& helper, const helper_message_out& request,
                              std::uint64_t extra_ms) {
    helper_answer result;
    const auto reply = helper.call(request, extra_ms, false);
    if (reply && !reply->empty()) {
        result.done = (*reply)[0] == 1;
        result.fields.assign(reply->begin() + 1, reply->end());
    }
    return result;
}

helper_message_out request_of(helper_op op) {
    helper_message_out request;
    request.u8(static_cast<std::uint8_t>(op));
    return request;
}

image_info read_info(helper_message_in& in) {
    image_info info;
    info.width = in.u32();
    info.height = in.u32();
    info.bytes_per_pixel = in.u8();
    info.mipmap_count = in.u32();
    return info;
}

// Time a request may take beyond the base: 1 s per 4 MiB of a file to load, per 4 megapixels of
// the image to work on.
std::uint64_t extra_ms_for_file(std::uint64_t bytes) {
    return bytes / 4194;
}
std::uint64_t extra_ms_for_image(const image_info& info) {
    return std::uint64_t{info.width} * info.height / 4194;
}

}  // namespace

void devil_wrapper::use_helper(const std::string& program) {
    use_helper(program, kHelperBaseTimeoutMs);
}

void devil_wrapper::use_helper(const std::string& program, std::uint32_t base_timeout_ms) {
    std::lock_guard lock(library_mutex);
    helper = std::make_unique<image_helper_client>(program, base_timeout_ms);
    helper_generation = 0;
    placement_decided = true;
    has_image = false;
}

void devil_wrapper::run_in_process() {
    std::lock_guard lock(library_mutex);
    helper.reset();
    placement_decided = true;
    has_image = false;
}

int devil_wrapper::helper_pid() {
    std::lock_guard lock(library_mutex);
    return helper ? helper->pid() : 0;
}

image_helper_client* devil_wrapper::helper_locked() {
    if (!placement_decided) {
        placement_decided = true;
        const std::string program = install_dir() + kImageHelperName;
        if (platform::is_regular_file(program))
            helper = std::make_unique<image_helper_client>(program, kHelperBaseTimeoutMs);
    }
    return helper.get();
}

// A new helper holds no image: what the old one had is gone.
void devil_wrapper::note_helper_generation_locked() {
    if (helper && helper->generation() != helper_generation) {
        helper_generation = helper->generation();
        has_image = false;
    }
}

devil_wrapper::devil_wrapper() {
    // The private heap of the original design is ordinary allocation here; its trace stays.
    trace(__FILE__, __LINE__, "devil_wrapper::devil_wrapper() successfully created hHeap");
    std::lock_guard lock(library_mutex);
    ilInit();
    iluInit();
    ilHint(IL_COMPRESSION_HINT, IL_USE_COMPRESSION);
    ilEnable(IL_ORIGIN_SET);
    ilOriginFunc(IL_ORIGIN_UPPER_LEFT);
    ilEnable(IL_FILE_OVERWRITE);
    drain_errors();
}

devil_wrapper::~devil_wrapper() {
    trace(__FILE__, __LINE__, "devil_wrapper::~devil_wrapper() successfully destroyed hHeap");
    // Runs only at exit. When a thread still holds the lock (it called exit() from inside the
    // library, or is in a call while the process ends), the library is left as it is: the
    // process is going away, and waiting would hang it for good.
    if (!library_mutex.try_lock_if_free())
        return;
    std::lock_guard lock(library_mutex, std::adopt_lock);
    if (bound_name != 0)
        ilDeleteImages(1, &bound_name);
    ilShutDown();
}

void devil_wrapper::rebind_locked() {
    ilBindImage(bound_name);
    drain_errors();
}

std::uint32_t devil_wrapper::generate_image() {
    std::lock_guard lock(library_mutex);
    if (auto* remote = helper_locked()) {
        const helper_answer answer = ask(*remote, request_of(helper_op::generate_image), 0);
        note_helper_generation_locked();
        helper_message_in in(answer.fields);
        const std::uint32_t name = answer.done ? in.u32() : 0;
        if (name != 0)
            remote->remember(helper_op::generate_image, 0);
        issued_name = name;
        return name;
    }
    drain_errors();
    if (bound_name != 0 && bound_name != issued_name) {
        // Something was loaded before any name was given out: its image becomes the working one.
        issued_name = bound_name;
        return issued_name;
    }
    ILuint name = 0;
    ilGenImages(1, &name);
    ilBindImage(name);
    issued_name = name;
    bound_name = name;
    return name;
}

void devil_wrapper::delete_image(std::uint32_t name) {
    std::lock_guard lock(library_mutex);
    if (auto* remote = helper_locked()) {
        if (name != 0 && name == issued_name) {
            remote->forget(helper_op::generate_image);
            issued_name = 0;
            has_image = false;
        }
        ask(*remote, request_of(helper_op::delete_image).u32(name), 0);
        note_helper_generation_locked();
        return;
    }
    drain_errors();
    if (name != 0 && name == issued_name) {
        ilDeleteImages(1, &bound_name);
        issued_name = 0;
        bound_name = 0;
        has_image = false;
        ilBindImage(0);
        return;
    }
    ilDeleteImages(1, &name);
    rebind_locked();
}

void devil_wrapper::set_speed_hint(bool fast) {
    std::lock_guard lock(library_mutex);
    if (auto* remote = helper_locked()) {
        remote->remember(helper_op::set_speed_hint, fast ? 1 : 0);
        ask(*remote, request_of(helper_op::set_speed_hint).u8(fast ? 1 : 0), 0);
        note_helper_generation_locked();
        return;
    }
    drain_errors();
    ilHint(IL_MEM_SPEED_HINT, fast ? IL_FASTEST : IL_LESS_MEM);
}

std::uint32_t devil_wrapper::dxtc_format_of(char* name) {
    return look_up_lowering(kDxtcFormats, name, IL_DXT_NO_COMP);
}
std::uint32_t devil_wrapper::dxtc_format_of(std::string& name) {
    return look_up_lowering(kDxtcFormats, name, IL_DXT_NO_COMP);
}
std::uint32_t devil_wrapper::dxtc_format_of(std::string_view name) {
    return look_up_lowered_copy(kDxtcFormats, name, IL_DXT_NO_COMP);
}

void devil_wrapper::set_dxtc_format(std::uint32_t format) {
    const std::uint32_t value = format >= IL_DXT1 && format <= IL_DXT5 ? format : IL_DXT_NO_COMP;
    std::lock_guard lock(library_mutex);
    if (auto* remote = helper_locked()) {
        remote->remember(helper_op::set_dxtc_format, value);
        ask(*remote, request_of(helper_op::set_dxtc_format).u32(value), 0);
        note_helper_generation_locked();
        return;
    }
    drain_errors();
    ilSetInteger(IL_DXTC_FORMAT, static_cast<ILint>(value));
}

bool devil_wrapper::build_mipmaps(bool wanted) {
    if (!wanted)
        return true;
    std::lock_guard lock(library_mutex);
    if (auto* remote = helper_locked()) {
        const helper_answer answer =
            ask_about_image(*remote, request_of(helper_op::build_mipmaps).u8(1),
                            extra_ms_for_image(current_info()));
        note_helper_generation_locked();
        return answer.done;
    }
    rebind_locked();
    const bool built = iluBuildMipmaps() == IL_TRUE;
    rebind_locked();
    return built;
}

void devil_wrapper::set_jpg_quality(std::uint32_t quality) {
    std::lock_guard lock(library_mutex);
    if (auto* remote = helper_locked()) {
        remote->remember(helper_op::set_jpg_quality, quality);
        ask(*remote, request_of(helper_op::set_jpg_quality).u32(quality), 0);
        note_helper_generation_locked();
        return;
    }
    drain_errors();
    ilSetInteger(IL_JPG_QUALITY, static_cast<ILint>(quality > 99 ? 99 : quality));
}

void devil_wrapper::set_rle_compression(bool on) {
    std::lock_guard lock(library_mutex);
    if (auto* remote = helper_locked()) {
        remote->remember(helper_op::set_rle_compression, on ? 1 : 0);
        ask(*remote, request_of(helper_op::set_rle_compression).u8(on ? 1 : 0), 0);
        note_helper_generation_locked();
        return;
    }
    drain_errors();
    ilSetInteger(IL_BMP_RLE, on ? 1 : 0);
    ilSetInteger(IL_TGA_RLE, on ? 1 : 0);
}

void devil_wrapper::set_png_interlace(bool on) {
    std::lock_guard lock(library_mutex);
    if (auto* remote = helper_locked()) {
        remote->remember(helper_op::set_png_interlace, on ? 1 : 0);
        ask(*remote, request_of(helper_op::set_png_interlace).u8(on ? 1 : 0), 0);
        note_helper_generation_locked();
        return;
    }
    drain_errors();
    ilSetInteger(IL_PNG_INTERLACE, on ? 1 : 0);
}

bool devil_wrapper::load(const std::string& path) {
    return load(path.c_str());
}

bool devil_wrapper::load(const char* path) {
    if (path == nullptr || *path == '\0')
        return false;
    std::lock_guard lock(library_mutex);
    return load_locked(path);
}

bool devil_wrapper::remote_load_locked(image_helper_client& remote, const char* path) {
    // file_size opens the file, which would block this process on a pipe; the helper may block.
    const auto size = platform::is_regular_file(path) ? platform::file_size(path) : std::nullopt;
    const helper_answer answer =
        ask(remote, request_of(helper_op::load).text(path), extra_ms_for_file(size ? *size : 0));
    note_helper_generation_locked();
    helper_message_in in(answer.fields);
    const image_info info = read_info(in);
    const std::uint32_t colours = in.u32();
    if (!answer.done || !in.ok())
        return false;
    has_image = true;
    std::lock_guard info_lock(info_mutex);
    loaded_info_record = info;
    colours_used = colours;
    current_info_record = info;
    return true;
}

bool devil_wrapper::load_locked(const char* path) {
    if (auto* remote = helper_locked())
        return remote_load_locked(*remote, path);
    drain_errors();
    ILuint scratch = 0;
    ilGenImages(1, &scratch);
    ilBindImage(scratch);
    drain_errors();
    if (!load_checked(path)) {
        ilDeleteImages(1, &scratch);
        rebind_locked();
        return false;
    }
    const image_info info = bound_image_info();
    const std::uint32_t colours = count_colours();
    drain_errors();
    if (bound_name != 0)
        ilDeleteImages(1, &bound_name);
    bound_name = scratch;
    has_image = true;
    rebind_locked();
    std::lock_guard info_lock(info_mutex);
    loaded_info_record = info;
    colours_used = colours;
    current_info_record = info;
    return true;
}

bool devil_wrapper::save(const char* path, char* extension) {
    if (path == nullptr || *path == '\0')
        return false;
    const std::uint32_t type = save_type_of(extension);
    std::lock_guard lock(library_mutex);
    return save_locked(path, type);
}

bool devil_wrapper::save(const std::string& path, std::string& extension) {
    if (path.empty())
        return false;
    const std::uint32_t type = save_type_of(extension);
    std::lock_guard lock(library_mutex);
    return save_locked(path, type);
}

bool devil_wrapper::save(const std::string& path, std::string_view extension) {
    if (path.empty())
        return false;
    const std::uint32_t type = save_type_of(extension);
    std::lock_guard lock(library_mutex);
    return save_locked(path, type);
}

bool devil_wrapper::save_locked(const std::string& path, std::uint32_t type) {
    // DevIL refuses the unknown type without writing anything.
    if (type == IL_TYPE_UNKNOWN)
        return false;
    if (auto* remote = helper_locked()) {
        const auto extension = name_of_type(type);
        if (!extension)
            return false;
        // The helper writes into a private folder beside the output that this process made and
        // removes whatever becomes of the helper: one that dies or overruns in the middle of the
        // save (it is killed and reaped before the call returns) leaves nothing behind. The
        // finished file is moved over the output from here.
        const auto output_folder = get_folder(path, false, true);
        const std::string staging_folder =
            platform::create_private_folder(output_folder.value_or("."), "velmira-tmp");
        if (staging_folder.empty())
            return false;
        const std::string staged = join_path(staging_folder, "image");
        const helper_answer answer =
            ask_about_image(*remote, request_of(helper_op::save).text(staged).text(*extension),
                            extra_ms_for_image(current_info()));
        note_helper_generation_locked();
        const bool saved = answer.done && platform::move_replace(staged, path);
        platform::remove_folder_tree(staging_folder);
        return saved;
    }
    const auto name = get_file_name(path, true);
    if (!name)
        return false;
    const auto folder = get_folder(path, false, true);
    const std::string staging =
        platform::free_sibling_name(join_path(folder ? *folder : ".", "." + *name), "velmira-tmp");
    if (staging.empty())
        return false;

    rebind_locked();
    bool written = false;
    if (has_writer_of_ours(type)) {
        // Encoded in memory first: a failed encoding leaves no file behind, not even an empty one.
        // A copy of a large image that does not fit in memory is a failed save, not an exception.
        try {
            const auto bytes = encode_bound_image(type);
            written = !bytes.empty() && write_whole_file(staging, bytes);
        } catch (const std::bad_alloc&) {
            written = false;
        }
    } else {
        written = ilSave(type, staging.c_str()) == IL_TRUE;
    }
    rebind_locked();
    if (written && platform::move_replace(staging, path))
        return true;
    platform::remove_file(staging);
    return false;
}

std::uint32_t devil_wrapper::save_type_of(char* extension) {
    return look_up_lowering(kSaveTypes, extension, IL_TYPE_UNKNOWN);
}
std::uint32_t devil_wrapper::save_type_of(std::string& extension) {
    return look_up_lowering(kSaveTypes, extension, IL_TYPE_UNKNOWN);
}
std::uint32_t devil_wrapper::save_type_of(std::string_view extension) {
    return look_up_lowered_copy(kSaveTypes, extension, IL_TYPE_UNKNOWN);
}

std::optional<std::string_view> devil_wrapper::name_of_type(std::uint32_t type) {
    for (const auto& entry : kSaveTypes) {
        if (entry.value == type)
            return entry.name;
    }
    return std::nullopt;
}

std::uint32_t devil_wrapper::type_of(char* extension) {
    return look_up_lowering(kReadTypes, extension, 0);
}
std::uint32_t devil_wrapper::type_of(std::string& extension) {
    return look_up_lowering(kReadTypes, extension, 0);
}
std::uint32_t devil_wrapper::type_of(std::string_view extension) {
    return look_up_lowered_copy(kReadTypes, extension, 0);
}

std::uint32_t devil_wrapper::width() const {
    return loaded_info().width;
}
std::uint32_t devil_wrapper::height() const {
    return loaded_info().height;
}
std::uint32_t devil_wrapper::bits_per_pixel() const {
    return std::uint32_t{loaded_info().bytes_per_pixel} * 8;
}
std::uint32_t devil_wrapper::colour_count() const {
    std::lock_guard lock(info_mutex);
    return colours_used;
}
std::uint32_t devil_wrapper::mipmap_count() const {
    return loaded_info().mipmap_count;
}

image_info devil_wrapper::loaded_info() const {
    std::lock_guard lock(info_mutex);
    return loaded_info_record;
}

image_info devil_wrapper::current_info() const {
    std::lock_guard lock(info_mutex);
    return current_info_record;
}

bool devil_wrapper::is_power_of_two(std::uint32_t n) {
    if (n == 0)
        return false;
    return (n & (n - 1)) == 0;
}

int devil_wrapper::version() {
    std::lock_guard lock(library_mutex);
    drain_errors();
    return ilGetInteger(IL_VERSION_NUM);
}

bool devil_wrapper::is_rgb_or_rgba() {
    std::lock_guard lock(library_mutex);
    if (auto* remote = helper_locked()) {
        const helper_answer answer = ask_about_image(*remote, request_of(helper_op::is_rgb_or_rgba),
                                                     extra_ms_for_image(current_info()));
        note_helper_generation_locked();
        return answer.done;
    }
    rebind_locked();
    const ILint format = ilGetInteger(IL_IMAGE_FORMAT);
    return format == IL_RGB || format == IL_RGBA;
}

bool devil_wrapper::swap_colours() {
    std::lock_guard lock(library_mutex);
    if (auto* remote = helper_locked()) {
        const helper_answer answer = ask_about_image(*remote, request_of(helper_op::swap_colours),
                                                     extra_ms_for_image(current_info()));
        note_helper_generation_locked();
        return answer.done;
    }
    rebind_locked();
    return iluSwapColours() == IL_TRUE;
}

bool devil_wrapper::convert_to_bgra() {
    std::lock_guard lock(library_mutex);
    if (auto* remote = helper_locked()) {
        const helper_answer answer = ask_about_image(
            *remote, request_of(helper_op::convert_to_bgra), extra_ms_for_image(current_info()));
        note_helper_generation_locked();
        return answer.done;
    }
    rebind_locked();
    return ilConvertImage(IL_BGRA, IL_UNSIGNED_BYTE) == IL_TRUE;
}

std::uint32_t devil_wrapper::filter_of(char* name) {
    return look_up_lowering(kFilters, name, ILU_SCALE_LANCZOS3);
}
std::uint32_t devil_wrapper::filter_of(std::string& name) {
    return look_up_lowering(kFilters, name, ILU_SCALE_LANCZOS3);
}
std::uint32_t devil_wrapper::filter_of(std::string_view name) {
    return look_up_lowered_copy(kFilters, name, ILU_SCALE_LANCZOS3);
}

namespace {

// The refusals that come before the filter is looked up.
bool refuses_scale(std::uint32_t w, std::uint32_t h, const image_info& current) {
    return (w == 0 && h == 0) || (w == current.width && h == current.height);
}

}  // namespace

bool devil_wrapper::scale_to(std::uint32_t w, std::uint32_t h, char* filter_name) {
    if (refuses_scale(w, h, current_info()))
        return false;
    const std::uint32_t filter = filter_of(filter_name);
    std::lock_guard lock(library_mutex);
    return scale_locked(w, h, filter);
}

bool devil_wrapper::scale_to(std::uint32_t w, std::uint32_t h, std::string& filter_name) {
    if (refuses_scale(w, h, current_info()))
        return false;
    const std::uint32_t filter = filter_of(filter_name);
    std::lock_guard lock(library_mutex);
    return scale_locked(w, h, filter);
}

bool devil_wrapper::scale_to(std::uint32_t w, std::uint32_t h, std::string_view filter_name) {
    if (refuses_scale(w, h, current_info()))
        return false;
    const std::uint32_t filter = filter_of(filter_name);
    std::lock_guard lock(library_mutex);
    return scale_locked(w, h, filter);
}

bool devil_wrapper::scale_locked(std::uint32_t w, std::uint32_t h, std::uint32_t filter) {
    const image_info current = current_info();
    if (!has_image || current.width == 0 || current.height == 0)
        return false;
    if (auto* remote = helper_locked()) {
        std::string_view filter_name = "lanczos";
        for (const auto& entry : kFilters) {
            if (entry.value == filter)
                filter_name = entry.name;
        }
        const helper_answer answer = ask_about_image(
            *remote, request_of(helper_op::scale_to).u32(w).u32(h).text(filter_name),
            extra_ms_for_image(current));
        note_helper_generation_locked();
        helper_message_in in(answer.fields);
        const image_info scaled = read_info(in);
        if (!answer.done || !in.ok())
            return false;
        std::lock_guard info_lock(info_mutex);
        current_info_record = scaled;
        return true;
    }
    rebind_locked();
    iluImageParameter(ILU_FILTER, filter);
    std::uint32_t new_width = w;
    std::uint32_t new_height = h;
    if (w == 0) {
        new_width = h * current.width / current.height;
    } else if (h == 0) {
        new_height = w * current.height / current.width;
    }
    // A side that rounds down to nothing would make DevIL fail or misbehave.
    if (new_width == 0 || new_height == 0)
        return false;
    drain_errors();
    if (iluScale(new_width, new_height, 1) != IL_TRUE) {
        drain_errors();
        return false;
    }
    const image_info scaled = bound_image_info();
    drain_errors();
    std::lock_guard info_lock(info_mutex);
    current_info_record = scaled;
    return true;
}

bool devil_wrapper::capture_preview() {
    std::lock_guard lock(library_mutex);
    if (!has_image) {
        clear_preview();
        return false;
    }
    if (auto* remote = helper_locked()) {
        const helper_answer answer = ask_about_image(
            *remote, request_of(helper_op::capture_preview), extra_ms_for_image(current_info()));
        note_helper_generation_locked();
        helper_message_in in(answer.fields);
        auto copy = std::make_shared<preview_image>();
        copy->width = in.u32();
        copy->height = in.u32();
        const auto rgba = in.blob();
        if (!answer.done || !in.ok() || copy->empty() ||
            rgba.size() != copy->row_bytes() * copy->height) {
            clear_preview();
            return false;
        }
        copy->rgba.assign(rgba.begin(), rgba.end());
        std::lock_guard preview_lock(preview_mutex);
        preview = std::move(copy);
        return true;
    }
    rebind_locked();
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
    if (!copied) {
        clear_preview();
        return false;
    }
    std::lock_guard preview_lock(preview_mutex);
    preview = std::move(copy);
    return true;
}

void devil_wrapper::clear_preview() {
    std::lock_guard lock(preview_mutex);
    preview.reset();
}

std::shared_ptr<const preview_image> devil_wrapper::preview_copy() const {
    static const auto kEmpty = std::make_shared<const preview_image>();
    std::lock_guard lock(preview_mutex);
    return preview ? preview : kEmpty;
}

std::optional<std::string> devil_wrapper::probe_dds_compression(const std::string& path) {
    return probe_dds_compression(path.c_str());
}

std::optional<std::string> devil_wrapper::probe_dds_compression(const char* path) {
    if (path == nullptr || *path == '\0' || !get_extension(path))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    in.seekg(84, std::ios::beg);
    if (!in)
        return std::nullopt;
    {
        std::lock_guard lock(info_mutex);
        std::memset(compression_text, 0, sizeof compression_text);
    }
    char fourcc[4] = {};
    in.read(fourcc, 4);
    if (in.gcount() != 4)
        return std::nullopt;
    std::string name(fourcc, 4);
    lower_case_in_place(name);
    if (look_up(kDxtcFormats, name, 0) == 0)
        return std::nullopt;
    name = upper_case_copy(name);
    std::lock_guard lock(info_mutex);
    std::memcpy(compression_text, name.data(), 4);
    return name;
}

}  // namespace velmira
