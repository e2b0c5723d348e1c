// The image library (DevIL 1.7.8) in this process: the back end of devil_wrapper when no helper is
// used, and the one the helper process velmira-imaged runs. DevIL's state is process-wide, so the
// wrapper keeps exactly one of these, started once and shut down at exit.
//
// A picture one of our own readers decoded is held here as it came from the reader, not in DevIL:
// loading it, counting its colours, scaling it, copying it for the preview and writing it as bmp,
// tga, psd, png or jpg need no DevIL. It goes into DevIL, started then, only for an operation that
// needs the library (a save by one of DevIL's own writers, mipmaps, colour changes, the colour
// count of a palette or 16-bit picture). A program converting such files never loads DevIL and
// its dozen libraries.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tools/devil_wrapper/image_backend.h"
#include "tools/devil_wrapper/read_ahead.h"
#include "tools/image_codecs/decoded_image.h"
#include "tools/image_codecs/image_decode.h"

namespace velmira {

class library_backend final : public image_backend {
  public:
    library_backend();
    ~library_backend() override;
    library_backend(const library_backend&) = delete;
    library_backend& operator=(const library_backend&) = delete;

    // Readies the back end. DevIL itself starts with the first operation that needs it
    // (start_library).
    void start() {}
    // Deletes the working image and shuts the library down.
    void shut_down();
    // Forgets that an image was loaded (the wrapper switched back from a helper).
    void drop_image() {
        has_image = false;
        held.reset();
    }
    // The library's version number.
    int version();

    std::uint32_t generate_image() override;
    void delete_image(std::uint32_t name) override;
    bool holds_image() const override { return has_image; }
    void release_pixels() override;

    void set_speed_hint(bool fast) override;
    void set_dxtc_format(std::uint32_t format) override;
    void set_jpg_quality(std::uint32_t quality) override;
    void set_rle_compression(bool on) override;
    void set_png_interlace(bool on) override;

    std::optional<loaded_image> load(const char* path, bool count_colours) override;
    // Reads and decodes the file on a thread beside the caller's (read_ahead_queue); its load
    // then takes that picture, if the file is still the one that was read.
    void expect_load(const std::string& path) override;
    bool save(const std::string& path, std::uint32_t type, const image_info& current) override;
    new_file_save save_new_file(const std::string& path, std::uint32_t type,
                                const image_info& current) override;
    bool build_mipmaps(const image_info& current) override;
    bool is_rgb_or_rgba(const image_info& current) override;
    bool swap_colours(const image_info& current) override;
    bool convert_to_bgra(const image_info& current) override;
    std::optional<image_info> scale(std::uint32_t w, std::uint32_t h, std::uint32_t filter,
                                    const image_info& current) override;
    std::shared_ptr<preview_image> capture_preview(const image_info& current) override;

  private:
    void rebind();
    // Initialises DevIL once: ilInit, iluInit, compression hint on, origin forced to the upper
    // left, overwriting of files on, and the options set so far.
    void start_library();
    // Starts DevIL, hands it the held picture as the working image and binds that: what every
    // operation of the library does first. False when DevIL refuses the picture (it stays held).
    bool bind_working_image();
    // Writes the working image as `type` to `target` (a path that is opened and written from the
    // start): by our own writer for the type where there is one, else by DevIL. False on failure,
    // with whatever was written left at `target`.
    bool write_working_image(std::uint32_t type, const std::string& target);
    // Makes `image`, decoded by our own readers, the working image.
    void hold(decoded_image image, bool blue_first_in_library);
    // Lets the held picture go, with its file encoded ahead.
    void drop_held();

    // The files named to be loaded next, read ahead.
    read_ahead_queue files_ahead;

    // Library image names: the one generate_image gave (the caller's name for the working image)
    // and the one that holds the working image's pixels now (loads go to a scratch image first).
    // Before DevIL starts, generate_image gives names of ours, from kFirstOwnName up, which DevIL
    // never gives; bound_name is 0 while the working image is held here.
    std::uint32_t issued_name = 0;
    std::uint32_t bound_name = 0;
    std::uint32_t own_names = 0;
    bool has_image = false;
    bool library_running = false;
    // The working image while it is held here rather than in DevIL, and whether DevIL holds it
    // blue first once handed over, as it would have after loading the file itself.
    std::optional<decoded_image> held;
    bool held_blue_first = false;
    // The held picture's file as the read-ahead encoded it, for a save the same way: let go with
    // every change of `held`.
    encoded_ahead held_encoded;

    // The options as set, for the writers of held pictures and for DevIL when it starts; the
    // values before any is set are DevIL's own defaults.
    std::optional<bool> speed_fast;
    std::optional<std::uint32_t> dxtc_format;
    std::uint32_t jpg_quality = 99;
    bool rle = false;
    bool png_interlace = false;
};

}  // namespace velmira
