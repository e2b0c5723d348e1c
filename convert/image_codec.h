// The image library as the conversion engine uses it: load a file, read its size, save it.
#pragma once

#include <cstdint>
#include <string>

namespace velmira {

// One image at a time; used by the run's worker thread only while a run is going on.
class image_codec {
  public:
    virtual ~image_codec() = default;

    // Replaces the image with the file's content. False when it cannot be decoded.
    virtual bool load(const std::string& path) = 0;
    // Writes the image to `path` in the format named by `extension` ("tga", "jpg", ...). False
    // when nothing complete was written; a partial file may be left at `path`.
    virtual bool save(const std::string& path, const std::string& extension) = 0;
    // Frees the pixels of this codec's last load when they are still the image held, for work
    // that no longer needs them; nothing is saved from that load afterwards.
    virtual void release_pixels() = 0;
    // Names the file the next load will most likely be, so that a codec with a core to spare can
    // start on it beside the work on the present image. No result of any call changes.
    virtual void expect_load(const std::string& /*path*/) {}
    // Size in pixels of the last image loaded.
    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;
    virtual bool is_power_of_two(std::uint32_t n) const = 0;
};

// The codec over the program's one image library wrapper (`image_wrapper`). Static storage,
// never destroyed, so a worker that outlives its front end can still reach it.
image_codec& wrapper_image_codec();

}  // namespace velmira
