// One mipmap level through our DXT encoder.
#include "producers/level_encoder.h"

namespace velmira {

std::optional<std::vector<std::uint8_t>> encode_level(const rgba_image& level, dxt_format format,
                                                      dxt_quality quality, bool dither,
                                                      std::string& reason) {
    if (level.width <= 0 || level.height <= 0 ||
        level.pixels.size() != static_cast<std::size_t>(level.width) * level.height * 4) {
        reason = "the image has no pixels";
        return std::nullopt;
    }
    dxt_options options;
    options.quality = quality;
    options.dither = dither;
    // The encoder ignores alpha for dxt1c by itself, so it reads the level in place.
    std::vector<std::uint8_t> blocks(dxt_level_bytes(format, level.width, level.height));
    if (!dxt_encode({level.pixels.data(), level.width, level.height,
                     static_cast<std::size_t>(level.width) * 4},
                    format, options, blocks)) {
        reason = "compression failed";
        return std::nullopt;
    }
    return blocks;
}

}  // namespace velmira
