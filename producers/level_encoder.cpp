// One mipmap level through our DXT encoder.
#include "producers/level_encoder.h"

namespace velmira {

bool encode_level_into(const rgba_image& level, dxt_format format, dxt_quality quality, bool dither,
                       std::span<std::uint8_t> out, std::string& reason,
                       std::function<void()> beside) {
    if (level.width <= 0 || level.height <= 0 ||
        level.pixels.size() != static_cast<std::size_t>(level.width) * level.height * 4) {
        reason = "the image has no pixels";
        return false;
    }
    dxt_options options;
    options.quality = quality;
    options.dither = dither;
    options.beside = std::move(beside);
    // The encoder ignores alpha for dxt1c by itself, so it reads the level in place.
    if (!dxt_encode({level.pixels.data(), level.width, level.height,
                     static_cast<std::size_t>(level.width) * 4},
                    format, options, out)) {
        reason = "compression failed";
        return false;
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> encode_level(const rgba_image& level, dxt_format format,
                                                      dxt_quality quality, bool dither,
                                                      std::string& reason) {
    const std::size_t size = level.width > 0 && level.height > 0
                                 ? dxt_level_bytes(format, level.width, level.height)
                                 : 0;
    std::vector<std::uint8_t> blocks(size);
    if (!encode_level_into(level, format, quality, dither, blocks, reason))
        return std::nullopt;
    return blocks;
}

}  // namespace velmira
