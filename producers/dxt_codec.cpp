// DXT compression through libsquish and NVTT, the DXT1 punch-through repair, and decoding.
#include "producers/dxt_codec.h"

#include "producers/level_encoder.h"

#include <nvtt/nvtt.h>
#include <squish.h>

#include <array>
#include <cstring>

namespace velmira {

namespace {

// Both DXT1 variants map to kDxt1. What tells them apart is the pixels (prepared_pixels) and the
// repair's rules. The final return covers values outside the enum.
int squish_format_flag(dxt_format format) {
    switch (format) {
        case dxt_format::dxt1c:
        case dxt_format::dxt1a:
            return squish::kDxt1;
        case dxt_format::dxt3:
            return squish::kDxt3;
        case dxt_format::dxt5:
            return squish::kDxt5;
    }
    return squish::kDxt1;
}

// The pixels a compressor sees: opaque for dxt1c, so no engine can punch holes into it.
rgba_image prepared_pixels(const rgba_image& level, dxt_format format) {
    // Copies the whole level; for dxt1c, every byte from offset 3 in steps of 4 (the alpha of each
    // RGBA8 texel) becomes 255.
    rgba_image copy = level;
    if (format == dxt_format::dxt1c) {
        for (std::size_t i = 3; i < copy.pixels.size(); i += 4)
            copy.pixels[i] = 255;
    }
    return copy;
}

std::vector<std::uint8_t> compress_squish(const rgba_image& level, dxt_format format, bool range) {
    // The buffer is sized by dxt_level_bytes before CompressImage writes into it. `range` selects
    // squish's range fit; otherwise cluster fit is used.
    std::vector<std::uint8_t> blocks(dxt_level_bytes(format, level.width, level.height));
    const int fit = range ? squish::kColourRangeFit : squish::kColourClusterFit;
    squish::CompressImage(level.pixels.data(), level.width, level.height, blocks.data(),
                          squish_format_flag(format) | fit);
    return blocks;
}

// Appends every chunk NVTT hands over to the caller's vector. Since compress_nvtt turns the header
// off, the vector ends up holding only block data, which compress_nvtt then checks against
// dxt_level_bytes.
class block_collector : public nvtt::OutputHandler {
  public:
    explicit block_collector(std::vector<std::uint8_t>& blocks) : blocks_(blocks) {}
    void beginImage(int, int, int, int, int, int) override {}
    bool writeData(const void* data, int size) override {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        blocks_.insert(blocks_.end(), bytes, bytes + size);
        return true;
    }

  private:
    std::vector<std::uint8_t>& blocks_;
};

// Records NVTT's reported error and its text, so compress_nvtt can fail even when process returns
// true.
class error_keeper : public nvtt::ErrorHandler {
  public:
    void error(nvtt::Error e) override {
        failed = true;
        text = nvtt::errorString(e);
    }
    bool failed = false;
    std::string text;
};

// Every engine other than the three named NVTT ones maps to Fastest, including any engine that is
// not NVTT's.
nvtt::Quality nvtt_quality(dxt_engine engine) {
    switch (engine) {
        case dxt_engine::nvtt_normal:
            return nvtt::Quality_Normal;
        case dxt_engine::nvtt_production:
            return nvtt::Quality_Production;
        case dxt_engine::nvtt_highest:
            return nvtt::Quality_Highest;
        default:
            return nvtt::Quality_Fastest;
    }
}

nvtt::Format nvtt_format(dxt_format format) {
    switch (format) {
        case dxt_format::dxt1c:
            return nvtt::Format_DXT1;
        case dxt_format::dxt1a:
            return nvtt::Format_DXT1a;
        case dxt_format::dxt3:
            return nvtt::Format_DXT3;
        case dxt_format::dxt5:
            return nvtt::Format_DXT5;
    }
    return nvtt::Format_DXT1;
}

std::optional<std::vector<std::uint8_t>> compress_nvtt(const rgba_image& level,
                                                       const dxt_settings& settings,
                                                       std::string& reason) {
    // The NVTT input is BGRA, so red and blue swap in each texel. The loop relies on `pixels`
    // holding whole 4-byte texels.
    std::vector<std::uint8_t> bgra(level.pixels.size());
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        bgra[i] = level.pixels[i + 2];
        bgra[i + 1] = level.pixels[i + 1];
        bgra[i + 2] = level.pixels[i];
        bgra[i + 3] = level.pixels[i + 3];
    }
    const bool with_alpha = settings.format != dxt_format::dxt1c;
    nvtt::InputOptions input;
    input.setTextureLayout(nvtt::TextureType_2D, level.width, level.height);
    input.setFormat(nvtt::InputFormat_BGRA_8UB);
    input.setMipmapGeneration(false);
    // With AlphaMode_Transparency NVTT weights colour by alpha and spoils the colour under
    // transparent texels (23.6 dB instead of 39 on a DXT5 HUD texture); a texture's colour there
    // still matters to filtering and to users who edit alpha, so colour is encoded for itself.
    input.setAlphaMode(settings.format == dxt_format::dxt1a ? nvtt::AlphaMode_Transparency
                                                            : nvtt::AlphaMode_None);
    if (!input.setMipmapData(bgra.data(), level.width, level.height)) {
        reason = "the compressor refused the image";
        return std::nullopt;
    }
    nvtt::CompressionOptions compression;
    compression.setFormat(nvtt_format(settings.format));
    compression.setQuality(nvtt_quality(settings.engine));
    // Colour dithering follows settings.dither. Alpha dithering also needs a format with alpha,
    // and binary alpha with threshold 127 applies only to dxt1a.
    compression.setQuantization(settings.dither, settings.dither && with_alpha,
                                settings.format == dxt_format::dxt1a, 127);
    std::vector<std::uint8_t> blocks;
    block_collector collector(blocks);
    error_keeper errors;
    nvtt::OutputOptions output;
    // With the header off, only blocks reach the collector. CUDA is turned off below, so the CPU
    // path produces the result.
    output.setOutputHeader(false);
    output.setOutputHandler(&collector);
    output.setErrorHandler(&errors);
    nvtt::Compressor compressor;
    compressor.enableCudaAcceleration(false);
    const bool done = compressor.process(input, compression, output);
    // Success needs process to succeed, no recorded error, and exactly one level's byte count; a
    // short or oversized output also fails.
    if (!done || errors.failed ||
        blocks.size() != dxt_level_bytes(settings.format, level.width, level.height)) {
        reason = errors.failed ? "compression failed: " + errors.text : "compression failed";
        return std::nullopt;
    }
    return blocks;
}

// The quality of our encoder an engine names; none for the peers.
std::optional<dxt_quality> our_quality(dxt_engine engine) {
    // The three velmira engines map to our encoder's qualities. Every other engine gives no value,
    // which sends compress_level on to squish or NVTT.
    switch (engine) {
        case dxt_engine::velmira_quick:
            return dxt_quality::quick;
        case dxt_engine::velmira_normal:
            return dxt_quality::normal;
        case dxt_engine::velmira_best:
            return dxt_quality::best;
        default:
            return std::nullopt;
    }
}

// Whether the DXT1 block decodes texel `t` (0..15) as transparent.
bool texel_transparent(const std::uint8_t* block, int t) {
    // The endpoints are little-endian 16-bit values. Texel t's 2-bit index sits in byte 4 + t/4 at
    // bit (t%4)*2; for t = 6 that is byte 5, bits 4–5. A texel is transparent only in 3-colour
    // mode (c0 <= c1) with index 3.
    const unsigned c0 = block[0] | (block[1] << 8);
    const unsigned c1 = block[2] | (block[3] << 8);
    const unsigned index = (block[4 + t / 4] >> ((t % 4) * 2)) & 3u;
    return c0 <= c1 && index == 3;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> compress_level(const rgba_image& level,
                                                        const dxt_settings& settings,
                                                        std::string& reason) {
    // Our encoder checks its own input and receives the dither setting; the repair below is never
    // applied to its output.
    if (const auto quality = our_quality(settings.engine))
        return encode_level(level, settings.format, *quality, settings.dither, reason);
    // For squish and NVTT, pixels must hold exactly width*height*4 bytes. Anything else, including
    // a zero or negative side, is refused before any pixel is read.
    if (level.width <= 0 || level.height <= 0 ||
        level.pixels.size() != static_cast<std::size_t>(level.width) * level.height * 4) {
        reason = "the image has no pixels";
        return std::nullopt;
    }
    const rgba_image pixels = prepared_pixels(level, settings.format);
    std::optional<std::vector<std::uint8_t>> blocks;
    switch (settings.engine) {
        case dxt_engine::squish_range_fit:
        case dxt_engine::squish_cluster_fit:
            blocks = compress_squish(pixels, settings.format,
                                     settings.engine == dxt_engine::squish_range_fit);
            break;
        default:
            blocks = compress_nvtt(pixels, settings, reason);
            break;
    }
    // The repair sees the same prepared pixels the compressor saw. exact_mask is the inverse of
    // dither, so alphas between 0 and 255 are held to the 128 threshold only when no dithering was
    // asked for.
    if (blocks && settings.repair)
        repair_alpha_blocks(pixels, settings.format, !settings.dither, *blocks);
    return blocks;
}

int repair_alpha_blocks(const rgba_image& level, dxt_format format, bool exact_mask,
                        std::vector<std::uint8_t>& blocks) {
    // DXT3's explicit alpha is not checked, and the blocks are left as they are.
    if (format == dxt_format::dxt3)
        return 0;
    // `dxt1` covers both dxt1c and dxt1a; only DXT5 takes the other rule below.
    const bool dxt1 = format != dxt_format::dxt5;
    const int flags = squish_format_flag(format);
    const std::size_t block_bytes = dxt_block_bytes(format);
    const int blocks_x = (level.width + 3) / 4;
    const int blocks_y = (level.height + 3) / 4;
    // Blocks of the wrong total size are left untouched and 0 is returned, which keeps the
    // indexing below inside the vector.
    if (blocks.size() != dxt_level_bytes(format, level.width, level.height))
        return 0;
    int repaired = 0;
    for (int by = 0; by < blocks_y; ++by) {
        for (int bx = 0; bx < blocks_x; ++bx) {
            std::uint8_t* block = &blocks[(std::size_t(by) * blocks_x + bx) * block_bytes];
            std::array<std::uint8_t, 64> source{};
            std::array<std::uint8_t, 64> decoded{};
            // Each block is decoded with squish, and the decoded alpha of every texel inside the
            // image is compared with the source alpha.
            squish::Decompress(decoded.data(), block, flags);
            int mask = 0;
            bool wrong = false;
            for (int t = 0; t < 16; ++t) {
                const int x = bx * 4 + t % 4;
                const int y = by * 4 + t / 4;
                // Texels past the image edge in partial blocks stay out of `mask`, so
                // CompressMasked ignores them.
                if (x >= level.width || y >= level.height)
                    continue;
                mask |= 1 << t;
                const std::uint8_t* p = &level.pixels[(std::size_t(y) * level.width + x) * 4];
                std::memcpy(&source[t * 4], p, 4);
                if (format == dxt_format::dxt1c)
                    source[t * 4 + 3] = 255;
                const int alpha = source[t * 4 + 3];
                const int got = decoded[t * 4 + 3];
                if (dxt1) {
                    // Alpha 255 must decode opaque and alpha 0 transparent. With exact_mask, every
                    // alpha counts by the 128 threshold: 200 must be opaque and 100 transparent.
                    // Without it, 1 to 254 may go either way.
                    const bool must_be_opaque = alpha == 255 || (exact_mask && alpha >= 128);
                    const bool must_be_transparent = alpha == 0 || (exact_mask && alpha < 128);
                    if ((got == 0 && must_be_opaque) || (got != 0 && must_be_transparent))
                        wrong = true;
                } else if ((alpha == 0 || alpha == 255) && got != alpha) {
                    // For DXT5, only the extremes 0 and 255 must come back exactly; intermediate
                    // alphas are not checked.
                    wrong = true;
                }
            }
            if (!wrong)
                continue;
            // Only a wrong block is re-encoded, in place, with cluster fit over the in-image
            // texels. For dxt1c, `source` carries alpha forced to 255.
            squish::CompressMasked(source.data(), mask, block, flags | squish::kColourClusterFit);
            ++repaired;
        }
    }
    // Returns how many blocks were rewritten.
    return repaired;
}

// Reads 8-byte DXT1 blocks. If the vector is short, it stops and returns the count so far. A block
// counts once, however many of its in-image texels are transparent.
int count_transparent_blocks(const std::vector<std::uint8_t>& blocks, int width, int height) {
    const int blocks_x = (width + 3) / 4;
    const int blocks_y = (height + 3) / 4;
    int count = 0;
    for (int by = 0; by < blocks_y; ++by) {
        for (int bx = 0; bx < blocks_x; ++bx) {
            const std::size_t offset = (static_cast<std::size_t>(by) * blocks_x + bx) * 8;
            if (offset + 8 > blocks.size())
                return count;
            for (int t = 0; t < 16; ++t) {
                if (bx * 4 + t % 4 < width && by * 4 + t / 4 < height &&
                    texel_transparent(&blocks[offset], t)) {
                    ++count;
                    break;
                }
            }
        }
    }
    return count;
}

// Allocates width*height*4 bytes and lets squish decode every block; `blocks` must hold a full
// level of the given format.
rgba_image decompress_level(const std::uint8_t* blocks, int width, int height, dxt_format format) {
    rgba_image image{width, height,
                     std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    squish::DecompressImage(image.pixels.data(), width, height, blocks, squish_format_flag(format));
    return image;
}

}  // namespace velmira
