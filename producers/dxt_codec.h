// DXT compression of one image level through our encoder or, for comparison, libsquish and NVIDIA
// Texture Tools, and decoding through libsquish. For the tests and benchmarks: the producers
// use level_encoder alone, so that their processes load neither peer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "producers/dxt_format.h"
#include "producers/rgba_image.h"

namespace velmira {

// The compressor behind a level: our own encoder (dxt_encoder.h) at its three qualities, which
// the producers use; libsquish's fits and NVTT's quality modes stay as peers for comparison.
enum class dxt_engine {
    squish_range_fit,
    squish_cluster_fit,
    nvtt_fastest,
    nvtt_normal,
    nvtt_production,
    nvtt_highest,
    velmira_quick,
    velmira_normal,
    velmira_best,
};

struct dxt_settings {
    dxt_format format = dxt_format::dxt1c;
    dxt_engine engine = dxt_engine::velmira_normal;
    // Colour (and, for formats with alpha, alpha) dithering; honoured by our engines (colour to
    // the 5:6:5 grid, DXT3 alpha to its 4-bit grid) and the NVTT engines, not by libsquish.
    bool dither = false;
    // Re-encode DXT1 blocks whose punch-through mask is wrong (off only to measure an engine).
    bool repair = true;
};

// Compresses `level` (any size; partial edge blocks are padded) into dxt_level_bytes() bytes of
// blocks, row of blocks after row. dxt1c treats every pixel as opaque; dxt1a makes pixels with
// alpha below 128 transparent. Blocks of the peer engines whose alpha contradicts the source (a
// known NVTT fault: transparent black texels in opaque DXT1) are compressed again (see
// repair_alpha_blocks); our encoder keeps the mask and exact 0/255 alpha by construction.
// Thread-safe. On failure gives nothing and sets `reason`.
std::optional<std::vector<std::uint8_t>> compress_level(const rgba_image& level,
                                                        const dxt_settings& settings,
                                                        std::string& reason);

// Re-encodes, with libsquish's cluster fit, every block of `blocks` (made from `level`) whose
// decoded alpha contradicts the source. DXT1: a texel decoded transparent although its source
// pixel has alpha 255 (for dxt1c: any alpha), or 128 or more when `exact_mask`; or decoded opaque
// although its source has alpha 0, or below 128 when `exact_mask`. DXT5: a texel whose source alpha
// is 0 or 255 decoded otherwise. DXT3 stores alpha explicitly and is left alone. Gives the number
// of blocks re-encoded.
int repair_alpha_blocks(const rgba_image& level, dxt_format format, bool exact_mask,
                        std::vector<std::uint8_t>& blocks);

// Number of DXT1 blocks that decode a texel as transparent (3-colour mode with index 3).
int count_transparent_blocks(const std::vector<std::uint8_t>& blocks, int width, int height);

// Decodes a level of blocks (dxt_level_bytes() bytes at `blocks`) into RGBA with libsquish.
rgba_image decompress_level(const std::uint8_t* blocks, int width, int height, dxt_format format);

}  // namespace velmira
