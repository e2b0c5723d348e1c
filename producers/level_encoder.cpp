// One mipmap level through our DXT encoder.
#include "producers/level_encoder.h"

#include <vector>

namespace velmira {

bool encode_level_into(const rgba_image& level, dxt_format format, dxt_quality quality, bool dither,
                       std::span<std::uint8_t> out, std::string& reason,
                       std::function<void()> beside) {
    return encode_levels_into(std::span(&level, 1), format, quality, dither, out, reason,
                              std::move(beside));
}

bool encode_levels_into(std::span<const rgba_image> levels, dxt_format format, dxt_quality quality,
                        bool dither, std::span<std::uint8_t> out, std::string& reason,
                        std::function<void()> beside) {
    std::vector<dxt_image_task> tasks;
    std::size_t at = 0;
    for (const rgba_image& level : levels) {
        if (level.width <= 0 || level.height <= 0 ||
            level.pixels.size() != static_cast<std::size_t>(level.width) * level.height * 4) {
            reason = "the image has no pixels";
            return false;
        }
        const std::size_t size = dxt_level_bytes(format, level.width, level.height);
        if (out.size() - at < size) {
            reason = "compression failed";
            return false;
        }
        // The encoder ignores alpha for dxt1c by itself, so it reads the level in place.
        tasks.push_back({{level.pixels.data(), level.width, level.height,
                          static_cast<std::size_t>(level.width) * 4},
                         out.subspan(at, size)});
        at += size;
    }
    dxt_options options;
    options.quality = quality;
    options.dither = dither;
    options.beside = std::move(beside);
    if (!dxt_encode_all(tasks, format, options)) {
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
