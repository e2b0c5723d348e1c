// The one path from image file bytes to a decoded image bound in DevIL, shared by the engine
// (devil_wrapper) and the producers (s3tc, nvdxt): the content check, our own readers for the
// variants DevIL decodes wrongly, the byte mends for the files it refuses, then DevIL itself.
// Only this file's implementation and the wrapper's library_backend include DevIL.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/image_check/image_check.h"
#include "tools/image_codecs/decoded_image.h"

namespace velmira {

// What decode_into_bound_image did.
enum class decode_status : std::uint8_t {
    loaded,   // the bound image holds the picture
    refused,  // the content check refused the bytes (check.reason says why); DevIL saw nothing
    failed,   // DevIL or our reader could not decode the bytes; the bound image may have changed
    // decode_without_devil only: the file is one DevIL decodes (load_checked_into_bound_image);
    // nothing was decoded
    left_to_devil,
};

struct decode_outcome {
    decode_status status = decode_status::failed;
    image_check_result check;
    // decode_without_devil: the picture is one DevIL, loading the file itself, holds blue first
    // (a plain true-colour Targa file), though it comes red first like every decoded_image.
    bool blue_first_in_library = false;
};

// Our own reader for `format`, when `bytes` (already accepted by check_image as that format) are
// of a variant DevIL decodes wrongly: grey-and-alpha, 15/16-bit and right-to-left Targa files,
// palette png files with transparency, 16-bit psd files with alpha. No value when DevIL reads the
// variant correctly, or when our reader fails (the caller then leaves the file to DevIL).
std::optional<decoded_image> decode_own(image_format format, std::span<const std::uint8_t> bytes);

// Hands `image` to DevIL as the bound image (its samples as they are, rows from the top, origin
// upper left, the way DevIL's own loads leave it with IL_ORIGIN_UPPER_LEFT set; an indexed image
// as IL_COLOUR_INDEX with its palette as IL_PAL_RGB24, as DevIL loads palette png files). DevIL
// must be initialised and an image bound. False when the image is empty or DevIL refuses it.
bool bind_decoded_image(const decoded_image& image);

// Checks `bytes` (check_image) and decodes them into the bound DevIL image: our own reader for the
// variants DevIL gets wrong, bmp and psd files through image_mends (which variant goes where: the
// table kMends of image_decode.cpp), everything else through DevIL by the format found (never by a
// file name). DevIL must be initialised with IL_ORIGIN_SET and IL_ORIGIN_UPPER_LEFT and an image
// bound; DevIL's error stack is drained first. Not thread-safe (DevIL has one state).
//
// `let_go`, when given, is called once `bytes` are read no more (after our own reader decoded
// them, before the picture is copied into DevIL), so that a caller holding the file can free it
// and a large file, its decoded picture and DevIL's copy are never held all at once. Nothing
// reads `bytes` after the call.
decode_outcome decode_into_bound_image(std::span<const std::uint8_t> bytes,
                                       const std::function<void()>& let_go = {});

// The part of decode_into_bound_image that needs no DevIL: checks `bytes` and, when one of our own
// readers takes the file (or the variant is one only our reader may decode), decodes it into
// `image` instead of the bound image, with the same pixels, layout and palette
// bind_decoded_image would hand DevIL. Status left_to_devil when the file is one DevIL decodes:
// nothing was decoded and `let_go` was not called; load_checked_into_bound_image then takes it as
// decode_into_bound_image would have. `let_go` as for decode_into_bound_image. `checked`: the
// content check of `bytes` when the caller has made it already. Touches no DevIL state.
decode_outcome decode_without_devil(std::span<const std::uint8_t> bytes, decoded_image& image,
                                    const std::function<void()>& let_go = {},
                                    const image_check_result* checked = nullptr);

// DevIL's load, byte mends included, into the bound image of a file decode_without_devil left to
// it, whose content check is `check`: what decode_into_bound_image does with such a file, without
// checking it again. False when DevIL cannot decode it; the bound image may then have changed.
bool load_checked_into_bound_image(std::span<const std::uint8_t> bytes,
                                   const image_check_result& check,
                                   const std::function<void()>& let_go = {});

// The colours of a palette picture's indices written to `to`, one pixel every `stride` bytes: 3 for
// RGB, 4 for RGBA with opaque alpha. Indices past the palette read opaque black.
void look_up_palette(const decoded_image& image, std::uint8_t* to, std::size_t stride);

// `image`, as our own readers give it, in 8-bit RGBA (first row at the top), as DevIL's conversion
// gives it once the picture is in DevIL: grey spread to the three colours, 16-bit samples by their
// high byte, palette entries looked up (indices past the palette opaque black), opaque where there
// is no alpha. No value when the image is not whole.
std::optional<decoded_image> decoded_as_rgba8(decoded_image image);

// The bound image's palette as red, green, blue, alpha entries (at most 256; opaque where the
// palette has no alpha, entries of 3 or 4 bytes, red or blue first); empty when it has none DevIL
// describes so.
std::vector<std::uint8_t> bound_palette_rgba();

// Starts DevIL (ilInit) with its image buffers taken from platform::allocate, so that a large
// picture's pixels are mapped in 2 MiB pages like the program's own buffers, and with the origin
// upper left, as the load path needs it. Safe to call again.
void start_devil();

// Initialises DevIL once, as the load path needs it (origin upper left), for a program that reads
// through DevIL without devil_wrapper; decode_rgba8 calls it itself. Not thread-safe.
void init_for_reading_once();

// `bytes` decoded as decode_into_bound_image decodes them and copied out as 8-bit RGBA (channels
// 4, bits 8), first row at the top; of a volume texture only the first slice. For the programs
// that use DevIL only to read (the producers). Files our own readers take (and the plain Targa
// files tga_reader and DevIL read alike) never reach DevIL, converted as DevIL's conversion would
// convert them; for the others DevIL is initialised on first use and left with no image. Not
// thread-safe (DevIL has one state). On failure gives nothing and sets `reason` to a short text fit
// for one error line. `let_go` as for decode_into_bound_image: called before our own readers'
// pictures are widened to RGBA, or once a rewrite has made the bytes DevIL reads.
std::optional<decoded_image> decode_rgba8(std::span<const std::uint8_t> bytes, std::string& reason,
                                          const std::function<void()>& let_go = {});

}  // namespace velmira
