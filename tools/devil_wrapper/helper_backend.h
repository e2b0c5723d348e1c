// The image library in the helper process velmira-imaged: every operation is a request to it
// (image_helper_protocol), sent by image_helper_client, which starts the helper when first needed
// and replaces it when it dies or overruns. The helper answers with its own library_backend.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/devil_wrapper/image_backend.h"
#include "tools/devil_wrapper/image_helper_client.h"

namespace velmira {

class helper_backend final : public image_backend {
  public:
    helper_backend(const std::string& program, std::uint32_t base_timeout_ms);

    // Process id of the running helper; 0 when none runs.
    int pid() const { return client.pid(); }
    // Starts the helper when none runs, without a request.
    void start_early() { client.start_early(); }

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
    // Asks a running helper to read the next file ahead. A helper that ends while it does (the
    // next file may be what ended it) fails no operation of the image in hand: a save of that
    // image, unchanged since its load, loads it again into a new helper and saves.
    void expect_load(const std::string& path) override;
    bool save(const std::string& path, std::uint32_t type, const image_info& current) override;
    bool build_mipmaps(const image_info& current) override;
    bool is_rgb_or_rgba(const image_info& current) override;
    bool swap_colours(const image_info& current) override;
    bool convert_to_bgra(const image_info& current) override;
    std::optional<image_info> scale(std::uint32_t w, std::uint32_t h, std::uint32_t filter,
                                    const image_info& current) override;
    std::shared_ptr<preview_image> capture_preview(const image_info& current) override;

  private:
    // One answer of the helper: whether it did the operation, and the fields after the status
    // byte.
    struct answer {
        bool done = false;
        std::vector<std::uint8_t> fields;
    };
    // Sends the request; a helper found dead is replaced first unless the request is about the
    // working image (`about_image`), which only the helper that holds it can answer.
    answer ask(const helper_message_out& request, std::uint64_t extra_ms, bool about_image);
    // Sets a library option in the helper and remembers it for the helpers started later.
    void set_option(helper_op op, std::uint32_t value, helper_message_out request);
    // The helper's answer to a yes-or-no request about the working image.
    bool ask_yes_no(helper_op op, const image_info& current);
    // The helper's save of a new file (image_backend::save_new_file).
    new_file_save save_new_file_in_helper(const std::string& path, std::string_view extension,
                                          const image_info& current);
    // After a save that failed: true when the helper ended while it read a file ahead, and a new
    // one now holds this image again, loaded from its file with the same size, for the save to be
    // asked once more.
    bool reloaded_after_read_ahead(const image_info& current);

    image_helper_client client;
    // The working image's name in the helper, whether the helper holds a loaded image, and which
    // helper start that image belongs to (a new helper holds no image).
    std::uint32_t issued_name = 0;
    bool has_image = false;
    std::uint32_t generation = 0;
    // The last successful load (its path, and whether it counted colours), and whether a
    // read-ahead was asked for since, with the image as it was loaded.
    std::string loaded_path;
    bool loaded_counting = false;
    bool read_ahead_asked = false;
};

}  // namespace velmira
