// The request and answer messages between devil_wrapper and its helper process velmira-imaged.
// A frame is a 32-bit little-endian length and that many bytes; a request starts with its
// helper_op, an answer with 1 (done) or 0 (failed), then the fields each operation names.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmira {

enum class helper_op : std::uint8_t {
    generate_image = 1,   // -> u32 name
    delete_image,         // u32 name
    set_speed_hint,       // u8 fast
    set_dxtc_format,      // u32 format
    build_mipmaps,        // u8 wanted ->
    set_jpg_quality,      // u32 quality
    set_rle_compression,  // u8 on
    set_png_interlace,    // u8 on
    load,                 // text path, u8 count colours -> info loaded, u32 colours
    save,                 // text path, text extension ->
    is_rgb_or_rgba,       // ->
    swap_colours,         // ->
    convert_to_bgra,      // ->
    scale_to,             // u32 w, u32 h, text filter -> info current
    capture_preview,      // -> u32 width, u32 height, bytes rgba
    release_pixels,       // ->
    expect_load,          // text path ->
    save_new_file,        // text path, text extension -> u8 unsupported
};

// Largest frame either side accepts (a preview copy of the largest image the check lets through).
inline constexpr std::uint32_t kMaxHelperFrameBytes = 0x48000000;

// Builds a message.
class helper_message_out {
  public:
    helper_message_out& u8(std::uint8_t v);
    helper_message_out& u32(std::uint32_t v);
    helper_message_out& text(std::string_view v);               // u32 length, bytes
    helper_message_out& blob(std::span<const std::uint8_t> v);  // u32 length, bytes
    const std::vector<std::uint8_t>& bytes() const { return data; }

  private:
    std::vector<std::uint8_t> data;
};

// Reads a message; a read past its end gives zeros or empty values and clears ok().
class helper_message_in {
  public:
    explicit helper_message_in(std::span<const std::uint8_t> bytes) : data(bytes) {}
    std::uint8_t u8();
    std::uint32_t u32();
    std::string text();
    std::span<const std::uint8_t> blob();
    bool ok() const { return good; }

  private:
    std::span<const std::uint8_t> data;
    std::size_t pos = 0;
    bool good = true;
};

}  // namespace velmira
