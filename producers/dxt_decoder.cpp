// Decoder of DXT1/DXT3/DXT5 blocks to RGBA8.
#include "producers/dxt_decoder.h"

namespace velmira {

namespace {

int expand5(int v) {
    return (v << 3) | (v >> 2);
}
int expand6(int v) {
    return (v << 2) | (v >> 4);
}

void decode_colour(const std::uint8_t* block, bool allow_three_colour, std::uint8_t rgba[64]) {
    const int c0 = block[0] | (block[1] << 8);
    const int c1 = block[2] | (block[3] << 8);
    std::uint8_t palette[4][4];
    const int e[2][3] = {{expand5(c0 >> 11), expand6((c0 >> 5) & 63), expand5(c0 & 31)},
                         {expand5(c1 >> 11), expand6((c1 >> 5) & 63), expand5(c1 & 31)}};
    const bool three = allow_three_colour && c0 <= c1;
    for (int ch = 0; ch < 3; ++ch) {
        const int a = e[0][ch];
        const int b = e[1][ch];
        palette[0][ch] = static_cast<std::uint8_t>(a);
        palette[1][ch] = static_cast<std::uint8_t>(b);
        palette[2][ch] = static_cast<std::uint8_t>(three ? (a + b) / 2 : (2 * a + b) / 3);
        palette[3][ch] = static_cast<std::uint8_t>(three ? 0 : (a + 2 * b) / 3);
    }
    palette[0][3] = palette[1][3] = palette[2][3] = 255;
    palette[3][3] = three ? 0 : 255;
    for (int i = 0; i < 16; ++i) {
        const int index = (block[4 + i / 4] >> (2 * (i % 4))) & 3;
        for (int ch = 0; ch < 4; ++ch)
            rgba[4 * i + ch] = palette[index][ch];
    }
}

void decode_alpha3(const std::uint8_t* block, std::uint8_t rgba[64]) {
    for (int i = 0; i < 16; ++i) {
        const int nibble = (block[i / 2] >> (4 * (i % 2))) & 15;
        rgba[4 * i + 3] = static_cast<std::uint8_t>(nibble * 17);
    }
}

}  // namespace

void dxt_decode_alpha_block(const std::uint8_t* block, std::uint8_t* values, std::size_t stride) {
    const int a0 = block[0];
    const int a1 = block[1];
    int codes[8] = {a0, a1, 0, 0, 0, 0, 0, 0};
    if (a0 <= a1) {
        for (int i = 1; i < 5; ++i)
            codes[1 + i] = ((5 - i) * a0 + i * a1) / 5;
        codes[6] = 0;
        codes[7] = 255;
    } else {
        for (int i = 1; i < 7; ++i)
            codes[1 + i] = ((7 - i) * a0 + i * a1) / 7;
    }
    std::uint64_t bits = 0;
    for (int i = 0; i < 6; ++i)
        bits |= static_cast<std::uint64_t>(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i)
        values[stride * static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(codes[(bits >> (3 * i)) & 7]);
}

void dxt_decode_block(const std::uint8_t* block, dxt_format format, std::uint8_t rgba[64]) {
    switch (format) {
        case dxt_format::dxt1c:
        case dxt_format::dxt1a:
            decode_colour(block, true, rgba);
            break;
        case dxt_format::dxt3:
            decode_colour(block + 8, false, rgba);
            decode_alpha3(block, rgba);
            break;
        case dxt_format::dxt5:
            decode_colour(block + 8, false, rgba);
            dxt_decode_alpha_block(block, rgba + 3, 4);
            break;
    }
}

bool dxt_decode(std::span<const std::uint8_t> blocks, dxt_format format, int width, int height,
                std::uint8_t* rgba, std::size_t row_pitch) {
    const std::size_t needed = dxt_level_bytes(format, width, height);
    if (width <= 0 || height <= 0 || blocks.size() < needed || rgba == nullptr ||
        row_pitch < static_cast<std::size_t>(width) * 4)
        return false;
    const std::size_t block_bytes = dxt_block_bytes(format);
    const int blocks_x = (width + 3) / 4;
    const int blocks_y = (height + 3) / 4;
    std::uint8_t texels[64];
    for (int by = 0; by < blocks_y; ++by) {
        for (int bx = 0; bx < blocks_x; ++bx) {
            const std::size_t offset = (static_cast<std::size_t>(by) * blocks_x + bx) * block_bytes;
            dxt_decode_block(blocks.data() + offset, format, texels);
            for (int y = 0; y < 4 && by * 4 + y < height; ++y) {
                std::uint8_t* row = rgba + static_cast<std::size_t>(by * 4 + y) * row_pitch;
                for (int x = 0; x < 4 && bx * 4 + x < width; ++x)
                    for (int ch = 0; ch < 4; ++ch)
                        row[(bx * 4 + x) * 4 + ch] = texels[(y * 4 + x) * 4 + ch];
            }
        }
    }
    return true;
}

}  // namespace velmira
