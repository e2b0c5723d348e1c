// Byte-level mends for image files that DevIL 1.7.8 refuses, crashes on or writes badly: bmp
// files with V2 ... V5 info headers, psd files (16-bit RLE, damaged). Plain
// C++: every function works on bytes in memory, checks every header field it reads against the
// buffer, and gives no value for anything it does not recognise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/image_codecs/decoded_image.h"

namespace velmira {

// Which decoder a mended file in memory is meant for.
enum class mended_kind { bmp, tga, psd, dds };

struct mended_file {
    mended_kind kind = mended_kind::bmp;
    std::vector<std::uint8_t> bytes;
};

// Largest side and pixel count the mends accept; larger files are left alone.
inline constexpr std::uint32_t kMendMaxSide = 65535;
inline constexpr std::uint64_t kMendMaxPixels = std::uint64_t{1} << 28;

// A bmp whose info header is longer than the classic 40 bytes (52, 56, 108 or 124: what
// ImageMagick and other editors write), rewritten so DevIL can read it. Palette, 24-bit and RLE
// pixels are kept as they are behind a 40-byte header (kind bmp). 16- and 32-bit pixels are
// unpacked with the header's colour masks into an uncompressed Targa image of 24 bits, or 32 bits
// when the alpha mask is not zero, because DevIL drops the alpha of 32-bit bmp files (kind tga).
// No value when `file` is not such a bmp or any field disagrees with the file's size.
std::optional<mended_file> mend_bmp_header(std::string_view file);

// Any psd (version 1, depth 1, 8 or 16, raw or RLE image data) checked through and rewritten in
// the form DevIL 1.7.8 reads correctly (kind psd): the same header and colour mode data, no
// resources, no layer section, the merged image uncompressed, or packed again when it has 8-bit
// channels beyond the colour ones (DevIL reads those as alpha only from RLE data); 16-bit extra
// channels are left out. DevIL crashes on truncated psd files and refuses 16-bit RLE ones. No
// value for anything that is not a psd of that kind or whose data does not unpack to exactly the
// declared size.
std::optional<mended_file> prepare_psd(std::string_view file);

// A 16-bit RGB or grey psd with an alpha channel (its first channel beyond the colour ones),
// decoded as 16-bit samples with that alpha: DevIL reads 16-bit alpha as garbage. No value for any
// other psd or one prepare_psd would refuse.
std::optional<decoded_image> read_psd_sixteen_with_alpha(std::string_view file);

}  // namespace velmira
