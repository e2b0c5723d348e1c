// dds_reader over the block decoder of velmira_dxt. Limits: the 128-byte header (magic and
// DDS_HEADER), sides up to kMaxImageSide, the top level only; the blocks must all lie in `bytes`.
#include "tools/image_codecs/dds_reader.h"

#include <cstddef>
#include <cstring>

#include "producers/dxt_decoder.h"
#include "tools/image_check/image_check.h"

namespace velmira {

namespace {

constexpr std::size_t kHeaderBytes = 128;
constexpr std::size_t kHeightAt = 12;
constexpr std::size_t kWidthAt = 16;
constexpr std::size_t kPixelFlagsAt = 80;
constexpr std::size_t kFourCcAt = 84;
constexpr std::uint32_t kPixelFourCc = 0x4;

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

enum class block_kind { none, dxt1, dxt3, dxt5, ati2 };

block_kind kind_of(const std::uint8_t* four_cc) {
    if (std::memcmp(four_cc, "DXT1", 4) == 0)
        return block_kind::dxt1;
    if (std::memcmp(four_cc, "DXT3", 4) == 0)
        return block_kind::dxt3;
    if (std::memcmp(four_cc, "DXT5", 4) == 0)
        return block_kind::dxt5;
    if (std::memcmp(four_cc, "ATI2", 4) == 0)
        return block_kind::ati2;
    return block_kind::none;
}

// Two interpolated channel blocks: red, then green; blue 0.
void decode_ati2(std::span<const std::uint8_t> blocks, decoded_image& image) {
    const std::uint32_t blocks_x = (image.width + 3) / 4;
    const std::uint32_t blocks_y = (image.height + 3) / 4;
    std::uint8_t texels[16 * 3] = {};
    for (std::uint32_t by = 0; by < blocks_y; ++by) {
        for (std::uint32_t bx = 0; bx < blocks_x; ++bx) {
            const std::uint8_t* block = blocks.data() + (std::size_t{by} * blocks_x + bx) * 16;
            dxt_decode_alpha_block(block, texels, 3);
            dxt_decode_alpha_block(block + 8, texels + 1, 3);
            for (std::uint32_t y = 0; y < 4 && by * 4 + y < image.height; ++y) {
                for (std::uint32_t x = 0; x < 4 && bx * 4 + x < image.width; ++x) {
                    const std::size_t at = (std::size_t{by * 4 + y} * image.width + bx * 4 + x) * 3;
                    std::memcpy(image.pixels.data() + at, texels + (y * 4 + x) * 3, 3);
                }
            }
        }
    }
}

}  // namespace

std::optional<decoded_image> read_dds(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderBytes || std::memcmp(bytes.data(), "DDS ", 4) != 0 ||
        le32(bytes.data() + 4) != 124)
        return std::nullopt;
    if ((le32(bytes.data() + kPixelFlagsAt) & kPixelFourCc) == 0)
        return std::nullopt;
    const block_kind kind = kind_of(bytes.data() + kFourCcAt);
    const std::uint32_t width = le32(bytes.data() + kWidthAt);
    const std::uint32_t height = le32(bytes.data() + kHeightAt);
    if (kind == block_kind::none || width == 0 || height == 0 || width > kMaxImageSide ||
        height > kMaxImageSide)
        return std::nullopt;
    const std::size_t block_bytes = kind == block_kind::dxt1 ? 8 : 16;
    const std::size_t level_bytes = std::size_t{(width + 3) / 4} * ((height + 3) / 4) * block_bytes;
    if (bytes.size() - kHeaderBytes < level_bytes)
        return std::nullopt;
    const std::span<const std::uint8_t> blocks = bytes.subspan(kHeaderBytes, level_bytes);
    decoded_image image;
    image.width = width;
    image.height = height;
    image.bits = 8;
    image.channels = kind == block_kind::ati2 ? 3 : 4;
    image.pixels.resize(image.expected_bytes());
    if (kind == block_kind::ati2) {
        decode_ati2(blocks, image);
        return image;
    }
    const dxt_format format = kind == block_kind::dxt1   ? dxt_format::dxt1a
                              : kind == block_kind::dxt3 ? dxt_format::dxt3
                                                         : dxt_format::dxt5;
    if (!dxt_decode(blocks, format, static_cast<int>(width), static_cast<int>(height),
                    image.pixels.data(), std::size_t{width} * 4))
        return std::nullopt;
    return image;
}

}  // namespace velmira
