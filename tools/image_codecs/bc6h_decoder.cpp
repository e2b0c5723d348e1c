// BC6H: two-bit modes 0 and 1, five-bit modes after them. Each mode stores its endpoints (w, x
// for one region; w, x, y, z for two) as a list of bit fields in an order of its own; the
// transformed modes keep x, y and z as signed deltas from w.
#include "tools/image_codecs/bc6h_decoder.h"

#include <cstring>

#include "tools/image_codecs/bc7_decoder.h"
#include "tools/image_codecs/bc_bits.h"

namespace velmira {

namespace {

// One bit field of the endpoints: `count` bits (first read lowest) into bits `low` up of
// channel `channel` (red, green, blue) of endpoint `end` (w, x, y, z).
struct field {
    std::uint8_t end;
    std::uint8_t channel;
    std::uint8_t low;
    std::uint8_t count;
};

struct bc6h_mode {
    int code;  // the mode bits as read, two or five of them
    bool two_regions;
    bool transformed;
    int endpoint_bits;
    int delta_bits[3];
    field fields[24];  // in the order stored; the unused ones count 0 bits
};

constexpr std::uint8_t W = 0, X = 1, Y = 2, Z = 3;
constexpr std::uint8_t R = 0, G = 1, B = 2;

// clang-format off
constexpr bc6h_mode kModes[14] = {
    {0x00, true, true, 10, {5, 5, 5},
     {{Y, G, 4, 1}, {Y, B, 4, 1}, {Z, B, 4, 1}, {W, R, 0, 10}, {W, G, 0, 10}, {W, B, 0, 10},
      {X, R, 0, 5}, {Z, G, 4, 1}, {Y, G, 0, 4}, {X, G, 0, 5}, {Z, B, 0, 1}, {Z, G, 0, 4},
      {X, B, 0, 5}, {Z, B, 1, 1}, {Y, B, 0, 4}, {Y, R, 0, 5}, {Z, B, 2, 1}, {Z, R, 0, 5},
      {Z, B, 3, 1}}},
    {0x01, true, true, 7, {6, 6, 6},
     {{Y, G, 5, 1}, {Z, G, 4, 1}, {Z, G, 5, 1}, {W, R, 0, 7}, {Z, B, 0, 1}, {Z, B, 1, 1},
      {Y, B, 4, 1}, {W, G, 0, 7}, {Y, B, 5, 1}, {Z, B, 2, 1}, {Y, G, 4, 1}, {W, B, 0, 7},
      {Z, B, 3, 1}, {Z, B, 5, 1}, {Z, B, 4, 1}, {X, R, 0, 6}, {Y, G, 0, 4}, {X, G, 0, 6},
      {Z, G, 0, 4}, {X, B, 0, 6}, {Y, B, 0, 4}, {Y, R, 0, 6}, {Z, R, 0, 6}}},
    {0x02, true, true, 11, {5, 4, 4},
     {{W, R, 0, 10}, {W, G, 0, 10}, {W, B, 0, 10}, {X, R, 0, 5}, {W, R, 10, 1}, {Y, G, 0, 4},
      {X, G, 0, 4}, {W, G, 10, 1}, {Z, B, 0, 1}, {Z, G, 0, 4}, {X, B, 0, 4}, {W, B, 10, 1},
      {Z, B, 1, 1}, {Y, B, 0, 4}, {Y, R, 0, 5}, {Z, B, 2, 1}, {Z, R, 0, 5}, {Z, B, 3, 1}}},
    {0x06, true, true, 11, {4, 5, 4},
     {{W, R, 0, 10}, {W, G, 0, 10}, {W, B, 0, 10}, {X, R, 0, 4}, {W, R, 10, 1}, {Z, G, 4, 1},
      {Y, G, 0, 4}, {X, G, 0, 5}, {W, G, 10, 1}, {Z, G, 0, 4}, {X, B, 0, 4}, {W, B, 10, 1},
      {Z, B, 1, 1}, {Y, B, 0, 4}, {Y, R, 0, 4}, {Z, B, 0, 1}, {Z, B, 2, 1}, {Z, R, 0, 4},
      {Y, G, 4, 1}, {Z, B, 3, 1}}},
    {0x0A, true, true, 11, {4, 4, 5},
     {{W, R, 0, 10}, {W, G, 0, 10}, {W, B, 0, 10}, {X, R, 0, 4}, {W, R, 10, 1}, {Y, B, 4, 1},
      {Y, G, 0, 4}, {X, G, 0, 4}, {W, G, 10, 1}, {Z, B, 0, 1}, {Z, G, 0, 4}, {X, B, 0, 5},
      {W, B, 10, 1}, {Y, B, 0, 4}, {Y, R, 0, 4}, {Z, B, 1, 1}, {Z, B, 2, 1}, {Z, R, 0, 4},
      {Z, B, 4, 1}, {Z, B, 3, 1}}},
    {0x0E, true, true, 9, {5, 5, 5},
     {{W, R, 0, 9}, {Y, B, 4, 1}, {W, G, 0, 9}, {Y, G, 4, 1}, {W, B, 0, 9}, {Z, B, 4, 1},
      {X, R, 0, 5}, {Z, G, 4, 1}, {Y, G, 0, 4}, {X, G, 0, 5}, {Z, B, 0, 1}, {Z, G, 0, 4},
      {X, B, 0, 5}, {Z, B, 1, 1}, {Y, B, 0, 4}, {Y, R, 0, 5}, {Z, B, 2, 1}, {Z, R, 0, 5},
      {Z, B, 3, 1}}},
    {0x12, true, true, 8, {6, 5, 5},
     {{W, R, 0, 8}, {Z, G, 4, 1}, {Y, B, 4, 1}, {W, G, 0, 8}, {Z, B, 2, 1}, {Y, G, 4, 1},
      {W, B, 0, 8}, {Z, B, 3, 1}, {Z, B, 4, 1}, {X, R, 0, 6}, {Y, G, 0, 4}, {X, G, 0, 5},
      {Z, B, 0, 1}, {Z, G, 0, 4}, {X, B, 0, 5}, {Z, B, 1, 1}, {Y, B, 0, 4}, {Y, R, 0, 6},
      {Z, R, 0, 6}}},
    {0x16, true, true, 8, {5, 6, 5},
     {{W, R, 0, 8}, {Z, B, 0, 1}, {Y, B, 4, 1}, {W, G, 0, 8}, {Y, G, 5, 1}, {Y, G, 4, 1},
      {W, B, 0, 8}, {Z, G, 5, 1}, {Z, B, 4, 1}, {X, R, 0, 5}, {Z, G, 4, 1}, {Y, G, 0, 4},
      {X, G, 0, 6}, {Z, G, 0, 4}, {X, B, 0, 5}, {Z, B, 1, 1}, {Y, B, 0, 4}, {Y, R, 0, 5},
      {Z, B, 2, 1}, {Z, R, 0, 5}, {Z, B, 3, 1}}},
    {0x1A, true, true, 8, {5, 5, 6},
     {{W, R, 0, 8}, {Z, B, 1, 1}, {Y, B, 4, 1}, {W, G, 0, 8}, {Y, B, 5, 1}, {Y, G, 4, 1},
      {W, B, 0, 8}, {Z, B, 5, 1}, {Z, B, 4, 1}, {X, R, 0, 5}, {Z, G, 4, 1}, {Y, G, 0, 4},
      {X, G, 0, 5}, {Z, B, 0, 1}, {Z, G, 0, 4}, {X, B, 0, 6}, {Y, B, 0, 4}, {Y, R, 0, 5},
      {Z, B, 2, 1}, {Z, R, 0, 5}, {Z, B, 3, 1}}},
    {0x1E, true, false, 6, {6, 6, 6},
     {{W, R, 0, 6}, {Z, G, 4, 1}, {Z, B, 0, 1}, {Z, B, 1, 1}, {Y, B, 4, 1}, {W, G, 0, 6},
      {Y, G, 5, 1}, {Y, B, 5, 1}, {Z, B, 2, 1}, {Y, G, 4, 1}, {W, B, 0, 6}, {Z, G, 5, 1},
      {Z, B, 3, 1}, {Z, B, 5, 1}, {Z, B, 4, 1}, {X, R, 0, 6}, {Y, G, 0, 4}, {X, G, 0, 6},
      {Z, G, 0, 4}, {X, B, 0, 6}, {Y, B, 0, 4}, {Y, R, 0, 6}, {Z, R, 0, 6}}},
    {0x03, false, false, 10, {10, 10, 10},
     {{W, R, 0, 10}, {W, G, 0, 10}, {W, B, 0, 10}, {X, R, 0, 10}, {X, G, 0, 10},
      {X, B, 0, 10}}},
    {0x07, false, true, 11, {9, 9, 9},
     {{W, R, 0, 10}, {W, G, 0, 10}, {W, B, 0, 10}, {X, R, 0, 9}, {W, R, 10, 1}, {X, G, 0, 9},
      {W, G, 10, 1}, {X, B, 0, 9}, {W, B, 10, 1}}},
    {0x0B, false, true, 12, {8, 8, 8},
     {{W, R, 0, 10}, {W, G, 0, 10}, {W, B, 0, 10}, {X, R, 0, 8}, {W, R, 11, 1}, {W, R, 10, 1},
      {X, G, 0, 8}, {W, G, 11, 1}, {W, G, 10, 1}, {X, B, 0, 8}, {W, B, 11, 1},
      {W, B, 10, 1}}},
    {0x0F, false, true, 16, {4, 4, 4},
     {{W, R, 0, 10}, {W, G, 0, 10}, {W, B, 0, 10}, {X, R, 0, 4}, {W, R, 15, 1}, {W, R, 14, 1},
      {W, R, 13, 1}, {W, R, 12, 1}, {W, R, 11, 1}, {W, R, 10, 1}, {X, G, 0, 4}, {W, G, 15, 1},
      {W, G, 14, 1}, {W, G, 13, 1}, {W, G, 12, 1}, {W, G, 11, 1}, {W, G, 10, 1}, {X, B, 0, 4},
      {W, B, 15, 1}, {W, B, 14, 1}, {W, B, 13, 1}, {W, B, 12, 1}, {W, B, 11, 1},
      {W, B, 10, 1}}},
};
// clang-format on

// Every mode fills the block: mode bits, endpoint fields, the shape, the indices.
constexpr bool fills_the_block(const bc6h_mode& mode) {
    int bits = mode.code > 1 ? 5 : 2;
    for (const field& part : mode.fields)
        bits += part.count;
    bits += mode.two_regions ? 5 + 46 : 63;
    return bits == 128;
}
constexpr bool all_fill_the_block() {
    for (const bc6h_mode& mode : kModes) {
        if (!fills_the_block(mode))
            return false;
    }
    return true;
}
static_assert(all_fill_the_block());

constexpr int kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr int kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

int sign_extend(int value, int bits) {
    const int sign = 1 << (bits - 1);
    value &= (1 << bits) - 1;
    return (value ^ sign) - sign;
}

int unquantize(int value, int bits, bool is_signed) {
    if (!is_signed) {
        if (bits >= 15 || value == 0)
            return value;
        if (value == (1 << bits) - 1)
            return 0xFFFF;
        return ((value << 16) + 0x8000) >> bits;
    }
    if (bits >= 16)
        return value;
    const bool negative = value < 0;
    int magnitude = negative ? -value : value;
    int result = 0;
    if (magnitude == 0)
        result = 0;
    else if (magnitude >= (1 << (bits - 1)) - 1)
        result = 0x7FFF;
    else
        result = ((magnitude << 15) + 0x4000) >> (bits - 1);
    return negative ? -result : result;
}

std::uint16_t finish(int value, bool is_signed) {
    if (!is_signed)
        return static_cast<std::uint16_t>((value * 31) >> 6);
    if (value < 0)
        return static_cast<std::uint16_t>(0x8000 | (((-value) * 31) >> 5));
    return static_cast<std::uint16_t>((value * 31) >> 5);
}

}  // namespace

void bc6h_decode_block(const std::uint8_t block[16], bool is_signed, std::uint16_t rgb[48]) {
    bc_bit_reader in(block);
    int code = static_cast<int>(in.read(2));
    if (code > 1)
        code |= static_cast<int>(in.read(3)) << 2;
    const bc6h_mode* mode = nullptr;
    for (const bc6h_mode& m : kModes) {
        if (m.code == code)
            mode = &m;
    }
    if (mode == nullptr) {
        std::memset(rgb, 0, 48 * sizeof(std::uint16_t));
        return;
    }

    int ends[4][3] = {};
    for (const field& part : mode->fields)
        ends[part.end][part.channel] |= static_cast<int>(in.read(part.count)) << part.low;
    const int shape = mode->two_regions ? static_cast<int>(in.read(5)) : 0;
    const int endpoints = mode->two_regions ? 4 : 2;

    const int bits = mode->endpoint_bits;
    for (int c = 0; c < 3; ++c) {
        if (is_signed)
            ends[0][c] = sign_extend(ends[0][c], bits);
        for (int e = 1; e < endpoints; ++e) {
            if (mode->transformed) {
                const int delta = sign_extend(ends[e][c], mode->delta_bits[c]);
                ends[e][c] = (ends[0][c] + delta) & ((1 << bits) - 1);
                if (is_signed)
                    ends[e][c] = sign_extend(ends[e][c], bits);
            } else if (is_signed) {
                ends[e][c] = sign_extend(ends[e][c], bits);
            }
        }
        for (int e = 0; e < endpoints; ++e)
            ends[e][c] = unquantize(ends[e][c], bits, is_signed);
    }

    const int subsets = mode->two_regions ? 2 : 1;
    const int index_bits = mode->two_regions ? 3 : 4;
    const int anchor = mode->two_regions ? bc_anchor_of(2, shape, 1) : -1;
    for (int texel = 0; texel < 16; ++texel) {
        const bool fix_up = texel == 0 || texel == anchor;
        const int index = static_cast<int>(in.read(index_bits - (fix_up ? 1 : 0)));
        const int weight = index_bits == 3 ? kWeights3[index] : kWeights4[index];
        const int subset = bc_subset_of(subsets, shape, texel);
        for (int c = 0; c < 3; ++c) {
            const int a = ends[2 * subset][c];
            const int b = ends[2 * subset + 1][c];
            rgb[texel * 3 + c] = finish(((64 - weight) * a + weight * b + 32) >> 6, is_signed);
        }
    }
}

}  // namespace velmira
