// Where devil_wrapper's operations on the working image run: the image library in this process
// (library_backend) or the helper process velmira-imaged (helper_backend). The wrapper picks one
// when it is first used and sends every operation to it; it keeps the information records and the
// preview copy itself, and calls a back end only under its library lock, one call at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tools/devil_wrapper/image_info.h"
#include "tools/devil_wrapper/preview_image.h"

namespace velmira {

// What a successful load reports.
struct loaded_image {
    image_info info;
    std::uint32_t colours = 0;  // distinct colours of the image as loaded; 0 when not counted
};

// How a save of a new file went (image_backend::save_new_file).
enum class new_file_save : std::uint8_t { saved, failed, unsupported };

// Operations on the working image take `current`, the wrapper's record of the working image in its
// present state (the helper's deadlines grow with its size; scaling derives a missing side from
// it).
class image_backend {
  public:
    virtual ~image_backend() = default;

    // See devil_wrapper::generate_image and delete_image.
    virtual std::uint32_t generate_image() = 0;
    virtual void delete_image(std::uint32_t name) = 0;
    // True while the back end holds a loaded working image.
    virtual bool holds_image() const = 0;
    // Frees the working image's pixels; the back end holds no image until the next load, and the
    // name generate_image gave stays the working image's.
    virtual void release_pixels() = 0;

    // Library options; `format` is already one of kDxt1 ... kDxt5 or kDxtNoComp.
    virtual void set_speed_hint(bool fast) = 0;
    virtual void set_dxtc_format(std::uint32_t format) = 0;
    virtual void set_jpg_quality(std::uint32_t quality) = 0;
    virtual void set_rle_compression(bool on) = 0;
    virtual void set_png_interlace(bool on) = 0;

    // Decodes the file (non-empty path) into the working image, counting its colours only when
    // `count_colours` is set; no value when it fails, and then the working image is the one before.
    virtual std::optional<loaded_image> load(const char* path, bool count_colours) = 0;
    // Names the file the next load will most likely be, the next of a batch: a back end with a
    // core to spare may read and decode it now, beside the work on the present image. What any
    // load gives stays the same; nothing else changes.
    virtual void expect_load(const std::string& /*path*/) {}
    // Writes the working image as `type` (a known save type) to `path`, replacing an existing file
    // only with a complete new one.
    virtual bool save(const std::string& path, std::uint32_t type, const image_info& current) = 0;
    // Writes the working image as `type` (a known save type) to `path`, where no entry stands, as a
    // file that has no name until it is whole (platform::create_unnamed_file): whatever becomes of
    // the writer, `path` ends up with the whole image or nothing. Unsupported where the folder's
    // file system makes no unnamed files, or the back end writes none.
    virtual new_file_save save_new_file(const std::string& /*path*/, std::uint32_t /*type*/,
                                        const image_info& /*current*/) {
        return new_file_save::unsupported;
    }
    virtual bool build_mipmaps(const image_info& current) = 0;
    virtual bool is_rgb_or_rgba(const image_info& current) = 0;
    virtual bool swap_colours(const image_info& current) = 0;
    virtual bool convert_to_bgra(const image_info& current) = 0;
    // Scales the loaded working image (`current` not empty, not 0 x 0 asked) with `filter`; the
    // information of the scaled image, or no value when it was left as it was.
    virtual std::optional<image_info> scale(std::uint32_t w, std::uint32_t h, std::uint32_t filter,
                                            const image_info& current) = 0;
    // The working image as 8-bit RGBA rows, top row first; null when it cannot be copied.
    virtual std::shared_ptr<preview_image> capture_preview(const image_info& current) = 0;
};

}  // namespace velmira
