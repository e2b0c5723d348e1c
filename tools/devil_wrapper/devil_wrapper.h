// devil_wrapper: the one owner of the DevIL image library's state. Everything the program does with
// images (load, information, save, encoder options, preview fitting and copy, the DDS probe) goes
// through it. It is a façade over one image back end (image_backend.h), chosen once: the library in
// this process (library_backend) or the helper process velmira-imaged, which runs that same back
// end (helper_backend; see use_helper).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tools/devil_wrapper/image_info.h"
#include "tools/devil_wrapper/library_backend.h"
#include "tools/devil_wrapper/preview_image.h"

namespace velmira {

class helper_backend;

// DevIL's own numbers for the values that cross the wrapper's interface (checked against the
// library's headers where the wrapper is built).
namespace devil {
// Image types (save_type_of, type_of, name_of_type).
inline constexpr std::uint32_t kTypeUnknown = 0x0000;
inline constexpr std::uint32_t kTypeBmp = 0x0420;
inline constexpr std::uint32_t kTypeCut = 0x0421;
inline constexpr std::uint32_t kTypeIco = 0x0424;
inline constexpr std::uint32_t kTypeJpg = 0x0425;
inline constexpr std::uint32_t kTypeLbm = 0x0426;
inline constexpr std::uint32_t kTypePcd = 0x0427;
inline constexpr std::uint32_t kTypePcx = 0x0428;
inline constexpr std::uint32_t kTypePic = 0x0429;
inline constexpr std::uint32_t kTypePng = 0x042A;
inline constexpr std::uint32_t kTypePnm = 0x042B;
inline constexpr std::uint32_t kTypeSgi = 0x042C;
inline constexpr std::uint32_t kTypeTga = 0x042D;
inline constexpr std::uint32_t kTypeTif = 0x042E;
inline constexpr std::uint32_t kTypeRaw = 0x0430;
inline constexpr std::uint32_t kTypeMdl = 0x0431;
inline constexpr std::uint32_t kTypeWal = 0x0432;
inline constexpr std::uint32_t kTypeLif = 0x0434;
inline constexpr std::uint32_t kTypeMng = 0x0435;  // DevIL gives jng the same number
inline constexpr std::uint32_t kTypeJng = 0x0435;
inline constexpr std::uint32_t kTypeGif = 0x0436;
inline constexpr std::uint32_t kTypeDds = 0x0437;
inline constexpr std::uint32_t kTypeDcx = 0x0438;
inline constexpr std::uint32_t kTypePsd = 0x0439;
inline constexpr std::uint32_t kTypePsp = 0x043B;
inline constexpr std::uint32_t kTypePix = 0x043C;
inline constexpr std::uint32_t kTypePxr = 0x043D;
inline constexpr std::uint32_t kTypeXpm = 0x043E;

// DXT compressions of the dds encoder (dxtc_format_of, set_dxtc_format).
inline constexpr std::uint32_t kDxt1 = 0x0706;
inline constexpr std::uint32_t kDxt2 = 0x0707;
inline constexpr std::uint32_t kDxt3 = 0x0708;
inline constexpr std::uint32_t kDxt4 = 0x0709;
inline constexpr std::uint32_t kDxt5 = 0x070A;
inline constexpr std::uint32_t kDxtNoComp = 0x070B;

// Scaling filters (filter_of).
inline constexpr std::uint32_t kFilterNearest = 0x2601;
inline constexpr std::uint32_t kFilterLinear = 0x2602;
inline constexpr std::uint32_t kFilterBilinear = 0x2603;
inline constexpr std::uint32_t kFilterBox = 0x2604;
inline constexpr std::uint32_t kFilterTriangle = 0x2605;
inline constexpr std::uint32_t kFilterBell = 0x2606;
inline constexpr std::uint32_t kFilterBspline = 0x2607;
inline constexpr std::uint32_t kFilterLanczos3 = 0x2608;
inline constexpr std::uint32_t kFilterMitchell = 0x2609;
}  // namespace devil

// Threads: every operation may be called from any thread. The library is not safe for concurrent
// use, so all operations that reach it are serialised by one process-wide lock (two threads may
// both call, one waits). The readers (width ... mipmap_count, loaded_info, current_info,
// colour_count) and preview_copy never wait for that lock: they read values kept by the wrapper
// under a short lock of their own, so the interface thread can repaint and read while the worker
// loads or saves. The library may be initialised on one thread and used from another.
//
// Text arguments that the program stores in lower case (extensions, DXT and filter names) are
// lower-cased in place when passed as char* or std::string&; a std::string_view argument is
// looked up without being changed.
class devil_wrapper {
  public:
    // Initialises the library: ilInit, iluInit, compression hint on, origin forced to the upper
    // left (every image is held with its first row at the top), overwriting of files on. Traces
    // the creation of its private state.
    devil_wrapper();
    // Deletes the images the wrapper still holds and shuts the library down.
    ~devil_wrapper();
    devil_wrapper(const devil_wrapper&) = delete;
    devil_wrapper& operator=(const devil_wrapper&) = delete;

    // --- Where the library runs ---

    // From the next operation on, the library runs in the helper process `program` (normally
    // velmira-imaged), started when first needed and replaced when it dies or overruns. An
    // operation during which the helper dies or overruns fails as the library failing it would
    // (load and save give false, the information keeps the last successful load), the working
    // image is lost, and the next operation gets a new helper with the options re-applied. A
    // request may take `base_timeout_ms` plus 1 s per 4 MiB of the file (load) or per 4 megapixels
    // of the image (other operations). Until either call, the wrapper uses kImageHelperName beside
    // the executable when that file exists, and the library in this process otherwise.
    void use_helper(const std::string& program);
    void use_helper(const std::string& program, std::uint32_t base_timeout_ms);
    // From the next operation on, the library runs in this process (the helper itself, benches).
    void run_in_process();
    // Ends the library where it runs, as the end of the process does: the helper is stopped and
    // waited for, the library in this process shut down. For a process that leaves without its
    // exit handlers (a worker copy of velmira-cli). A later operation starts it again.
    void end_library();
    // Starts the helper now when the wrapper uses one and none runs, without waiting for it, so
    // that its start-up runs beside the caller's own until the first operation. Nothing else.
    void start_helper_early();
    // Process id of the running helper; 0 when none runs.
    int helper_pid();

    // --- The working image ---

    // Creates and binds the working image and gives its name, which stays the working image's name
    // for delete_image even though the wrapper may keep the pixels under other library names
    // internally (loads go to a scratch image first). 0 when the library cannot create one.
    std::uint32_t generate_image();
    // Releases the working image when `name` is the one generate_image gave; any other name is
    // handed to the library as it is.
    void delete_image(std::uint32_t name);
    // Frees the working image's pixels, for a caller done with them that goes on to other work
    // (a dds conversion handing the file to its producer). Until the next load the wrapper holds
    // no image: saving, scaling and capture_preview fail, and current_info reads all zero;
    // loaded_info, colour_count and the last preview copy stay.
    void release_pixels();

    // --- Encoder and library options (they persist across loads) ---

    // Library memory hint: speed (true) or low memory use (false).
    void set_speed_hint(bool fast);
    // "dxt1" ... "dxt5" (any letter case) give devil::kDxt1 ... kDxt5; anything else (null
    // included) gives devil::kDxtNoComp.
    std::uint32_t dxtc_format_of(char* name);
    std::uint32_t dxtc_format_of(std::string& name);
    std::uint32_t dxtc_format_of(std::string_view name);
    // Sets the dds encoder's DXT compression; a value outside kDxt1 ... kDxt5 sets kDxtNoComp.
    void set_dxtc_format(std::uint32_t format);
    // When wanted, builds mipmaps for the working image; false when the library fails. Not wanted:
    // true, nothing done.
    bool build_mipmaps(bool wanted);
    // JPEG encoder quality; above 99 becomes 99 (so a negative setting passed in gives 99).
    void set_jpg_quality(std::uint32_t quality);
    // RLE for the bmp and tga encoders.
    void set_rle_compression(bool on);
    // Interlaced png output.
    void set_png_interlace(bool on);

    // --- Loading and saving ---

    // Decodes the file into the working image and records its information (loaded_info,
    // current_info, colour_count). The file's content is checked first (check_image) and picks
    // the decoder; the extension plays no part. False for a null or empty path, a file the check
    // refuses or that cannot be decoded; then the working image, the information and
    // the preview copy keep what the last successful load left. Bmp files with V4/V5 headers and
    // 16-bit RLE psd files, which the library alone refuses, are loaded as well.
    bool load(const char* path);
    // Whether the loads from now on count the image's distinct colours for colour_count (on at
    // first). Counting reads every pixel of the loaded image once more and, for four-byte
    // pixels, takes memory twice the image's; a program that never shows the count turns it off.
    void count_colours_on_load(bool wanted);
    bool load(const std::string& path);
    // Names the file the next load will most likely be (the next of a batch, named once the
    // present image is loaded, or the first, named while the options are set): where a core is to
    // spare, it is read and decoded beside the work in hand, and that load takes the picture if
    // the file has not changed since. Nothing else changes, and no helper is started for it.
    void expect_load(const std::string& path);

    // Encodes the working image as the type named by `extension` (save_type_of) into `path`,
    // replacing an existing file only once the new one is complete: the image is written beside
    // the target under a temporary name and moved over it on success. False for a null or empty
    // path, an unknown type, or any failure; then an existing file at `path` is untouched and no
    // temporary file is left. A psd keeps its alpha channel.
    bool save(const char* path, char* extension);
    bool save(const std::string& path, std::string& extension);
    bool save(const std::string& path, std::string_view extension);
    // The same for a `path` where no entry stands, written as a file that has no name until it is
    // whole (image_backend::save_new_file): `path` then holds the whole image or nothing, whatever
    // becomes of the writer. Unsupported where the folder's file system makes no unnamed files.
    new_file_save save_new_file(const std::string& path, std::string_view extension);

    // Encoder type for an extension: bmp, dds, jpg, pcx, png, pnm, psd, raw, sgi, tga, tif;
    // devil::kTypeUnknown (0) for anything else.
    std::uint32_t save_type_of(char* extension);
    std::uint32_t save_type_of(std::string& extension);
    std::uint32_t save_type_of(std::string_view extension);
    // The extension of one of save_type_of's eleven types; no value for any other type.
    static std::optional<std::string_view> name_of_type(std::uint32_t type);
    // Decoder type for an extension (the wider list of readable types); 0 for anything else.
    std::uint32_t type_of(char* extension);
    std::uint32_t type_of(std::string& extension);
    std::uint32_t type_of(std::string_view extension);

    // --- Readers of the last successful load (the file's own size, even after scale_to) ---

    std::uint32_t width() const;
    std::uint32_t height() const;
    std::uint32_t bits_per_pixel() const;
    // Number of distinct colours of the image as loaded; 0 when the load did not count them (see
    // count_colours_on_load).
    std::uint32_t colour_count() const;
    std::uint32_t mipmap_count() const;
    // Information as loaded, and of the working image in its present state (follows scale_to).
    // All zero before the first successful load.
    image_info loaded_info() const;
    image_info current_info() const;

    // --- Other operations on the working image ---

    // 0 false, 1 true, otherwise true exactly for powers of two.
    static bool is_power_of_two(std::uint32_t n);
    // The library's version number (178 for 1.7.8).
    int version();
    // True when the working image holds RGB or RGBA pixels.
    bool is_rgb_or_rgba();
    // Swaps the red and blue channels of the working image; false on failure.
    bool swap_colours();
    // Converts the working image to 8-bit BGRA; false on failure.
    bool convert_to_bgra();

    // --- Preview ---

    // Scales the working image to w x h pixels with the named filter (filter_of). A side of 0 is
    // derived from the other and the present aspect ratio (32-bit unsigned arithmetic, truncated).
    // False, with nothing done, for 0 x 0, for the present size, when nothing is loaded, or when
    // the library fails; then the image and current_info are unchanged. On success current_info
    // describes the scaled image; loaded_info is kept.
    bool scale_to(std::uint32_t w, std::uint32_t h, char* filter_name);
    bool scale_to(std::uint32_t w, std::uint32_t h, std::string& filter_name);
    bool scale_to(std::uint32_t w, std::uint32_t h, std::string_view filter_name);
    // nearest, linear, bilinear, box, triangle, bell, bspline, lanczos, mitchell; any other name
    // (null included) gives devil::kFilterLanczos3.
    std::uint32_t filter_of(char* name);
    std::uint32_t filter_of(std::string& name);
    std::uint32_t filter_of(std::string_view name);

    // Copies the working image in its present state (after load and fit) into the preview copy as
    // 8-bit RGBA rows, top row first. False when nothing is loaded or the copy fails; the preview
    // copy is then emptied. The working image itself is not changed.
    bool capture_preview();
    // Empties the preview copy.
    void clear_preview();
    // The last captured preview; an empty preview_image when there is none. The result is shared
    // and never changes afterwards; the caller may keep it as long as it likes. Never waits for
    // the library.
    std::shared_ptr<const preview_image> preview_copy() const;

    // Reads the FourCC at byte 84 of a dds file, without the library: "DXT1" ... "DXT5" when those
    // four bytes spell dxt1 ... dxt5 in any letter case; no value for a null or empty path, a path
    // without a '.', a file that cannot be opened, a file shorter than 88 bytes, or any other
    // FourCC. The result is also kept in compression_text until the next probe.
    std::optional<std::string> probe_dds_compression(const char* path);
    std::optional<std::string> probe_dds_compression(const std::string& path);

  private:
    // Whether a save as `type` may go to the back end at all.
    bool can_save_locked(std::uint32_t type) const;
    bool save_locked(const std::string& path, std::uint32_t type);
    bool scale_locked(std::uint32_t w, std::uint32_t h, std::uint32_t filter);
    // The back end every operation goes to, chosen on first use when neither use_helper nor
    // run_in_process chose it before.
    image_backend& backend_locked();
    // The first half of that choice: the helper beside the executable when it is there, without
    // starting the library in this process. True when the back end is a helper.
    bool helper_chosen_locked();
    // The library in this process, set up (the constructor's steps) on its first use, so that a
    // process whose helper does the image work never initialises it; velmira-cli, which reaches
    // the library through stand-ins that load it on the first call, then never even maps it.
    library_backend& library_locked();
    // end_library's work, for it and the destructor, under the library lock.
    void end_library_locked();

    // Guarded by the library lock. `backend` is `library` (once started) or `helper`. Kept in the
    // wrapper itself, not on the heap: at exit a thread may still be inside it.
    library_backend library;
    bool library_started = false;
    std::unique_ptr<helper_backend> helper;
    image_backend* backend = nullptr;

    // Guarded by info_mutex (read without the library lock).
    mutable std::mutex info_mutex;
    image_info current_info_record;
    image_info loaded_info_record;
    std::uint32_t colours_used = 0;
    bool colours_wanted = true;    // under library_mutex
    bool pixels_released = false;  // under library_mutex: release_pixels since the last load
    char compression_text[16] = {};

    mutable std::mutex preview_mutex;
    std::shared_ptr<const preview_image> preview;
};

// The program's one wrapper, constructed before start-up and destroyed at process end.
extern devil_wrapper image_wrapper;

}  // namespace velmira
