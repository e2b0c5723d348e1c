// The image library (DevIL 1.7.8) in this process: the back end of devil_wrapper when no helper is
// used, and the one the helper process velmira-imaged runs. DevIL's state is process-wide, so the
// wrapper keeps exactly one of these, started once and shut down at exit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tools/devil_wrapper/image_backend.h"

namespace velmira {

class library_backend final : public image_backend {
  public:
    // Initialises the library: ilInit, iluInit, compression hint on, origin forced to the upper
    // left, overwriting of files on.
    void start();
    // Deletes the working image and shuts the library down.
    void shut_down();
    // Forgets that an image was loaded (the wrapper switched back from a helper).
    void drop_image() { has_image = false; }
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
    bool save(const std::string& path, std::uint32_t type, const image_info& current) override;
    bool build_mipmaps(const image_info& current) override;
    bool is_rgb_or_rgba(const image_info& current) override;
    bool swap_colours(const image_info& current) override;
    bool convert_to_bgra(const image_info& current) override;
    std::optional<image_info> scale(std::uint32_t w, std::uint32_t h, std::uint32_t filter,
                                    const image_info& current) override;
    std::shared_ptr<preview_image> capture_preview(const image_info& current) override;

  private:
    void rebind();

    // Library image names: the one generate_image gave (the caller's name for the working image)
    // and the one that holds the working image's pixels now (loads go to a scratch image first).
    std::uint32_t issued_name = 0;
    std::uint32_t bound_name = 0;
    bool has_image = false;
};

}  // namespace velmira
