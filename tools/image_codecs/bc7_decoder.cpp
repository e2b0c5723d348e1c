// BC7: eight modes, told apart by the position of the first set bit. Endpoints are stored with
// 4 to 8 bits per channel, optionally with a shared or unique low bit (p-bit), widened to 8 bits
// by copying their top bits down; texels take weights of 64ths between the two endpoints of their
// subset. The first texel of every subset (its fix-up texel) stores its index one bit shorter,
// its top bit being 0.
#include <cstring>

#include "tools/image_codecs/bc7_decoder.h"
#include "tools/image_codecs/bc_bits.h"

namespace velmira {

namespace {

// Subsets of the 64 two-subset shapes, two bits per texel from texel 0 up.
constexpr std::uint32_t kShapes2[64] = {
    0x50505050, 0x40404040, 0x54545454, 0x54505040, 0x50404000, 0x55545450, 0x55545040, 0x54504000,
    0x50400000, 0x55555450, 0x55544000, 0x54400000, 0x55555440, 0x55550000, 0x55555500, 0x55000000,
    0x55150100, 0x00004054, 0x15010000, 0x00405054, 0x00004050, 0x15050100, 0x05010000, 0x40505054,
    0x00404050, 0x05010100, 0x14141414, 0x05141450, 0x01155440, 0x00555500, 0x15014054, 0x05414150,
    0x44444444, 0x55005500, 0x11441144, 0x05055050, 0x05500550, 0x11114444, 0x41144114, 0x44111144,
    0x15055054, 0x01055040, 0x05041050, 0x05455150, 0x14414114, 0x50050550, 0x41411414, 0x00141400,
    0x00041504, 0x00105410, 0x10541000, 0x04150400, 0x50410514, 0x41051450, 0x05415014, 0x14054150,
    0x41050514, 0x41505014, 0x40011554, 0x54150140, 0x50505500, 0x00555050, 0x15151010, 0x54540404,
};

// Subsets of the 64 three-subset shapes, two bits per texel.
constexpr std::uint32_t kShapes3[64] = {
    0xAA685050, 0x6A5A5040, 0x5A5A4200, 0x5450A0A8, 0xA5A50000, 0xA0A05050, 0x5555A0A0, 0x5A5A5050,
    0xAA550000, 0xAA555500, 0xAAAA5500, 0x90909090, 0x94949494, 0xA4A4A4A4, 0xA9A59450, 0x2A0A4250,
    0xA5945040, 0x0A425054, 0xA5A5A500, 0x55A0A0A0, 0xA8A85454, 0x6A6A4040, 0xA4A45000, 0x1A1A0500,
    0x0050A4A4, 0xAAA59090, 0x14696914, 0x69691400, 0xA08585A0, 0xAA821414, 0x50A4A450, 0x6A5A0200,
    0xA9A58000, 0x5090A0A8, 0xA8A09050, 0x24242424, 0x00AA5500, 0x24924924, 0x24499224, 0x50A50A50,
    0x500AA550, 0xAAAA4444, 0x66660000, 0xA5A0A5A0, 0x50A050A0, 0x69286928, 0x44AAAA44, 0x66666600,
    0xAA444444, 0x54A854A8, 0x95809580, 0x96969600, 0xA85454A8, 0x80959580, 0xAA141414, 0x96960000,
    0xAAAA1414, 0xA05050A0, 0xA0A5A5A0, 0x96000000, 0x40804080, 0xA9A8A9A8, 0xAAAAAA44, 0x2A4A5254,
};

// Fix-up texel of subset 1 of the two-subset shapes.
constexpr std::uint8_t kAnchor2[64] = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2,  8, 2,  2, 8,
    8,  15, 2,  8,  2,  2,  8,  8,  2,  2,  15, 15, 6,  8,  2,  8,  15, 15, 2, 8,  2, 2,
    2,  15, 15, 6,  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2, 15,
};

// Fix-up texels of subsets 1 and 2 of the three-subset shapes.
constexpr std::uint8_t kAnchor3First[64] = {
    3,  3,  15, 15, 8, 3,  15, 15, 8,  8,  6, 6,  6, 5,  3, 3,  3,  3,  8,  15, 3,  3,
    6,  10, 5,  8,  8, 6,  8,  5,  15, 15, 8, 15, 3, 5,  6, 10, 8,  15, 15, 3,  15, 5,
    15, 15, 15, 15, 3, 15, 5,  5,  5,  8,  5, 10, 5, 10, 8, 13, 15, 12, 3,  3,
};
constexpr std::uint8_t kAnchor3Second[64] = {
    15, 8, 8, 3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,  15, 8,  15, 3,  15, 8,
    15, 8, 3, 15, 6,  10, 15, 15, 10, 8,  15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15,
    3,  6, 6, 8,  15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8,
};

constexpr std::uint8_t kWeights2[4] = {0, 21, 43, 64};
constexpr std::uint8_t kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr std::uint8_t kWeights4[16] = {0,  4,  9,  13, 17, 21, 26, 30,
                                        34, 38, 43, 47, 51, 55, 60, 64};

// The layout of one mode.
struct bc7_mode {
    int subsets;
    int shape_bits;
    int rotation_bits;
    int selector_bits;  // index selection (mode 4)
    int colour_bits;
    int alpha_bits;
    int endpoint_pbits;  // one p-bit per endpoint
    int shared_pbits;    // one p-bit per subset
    int index_bits;
    int second_index_bits;
};

constexpr bc7_mode kModes[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
    {2, 6, 0, 0, 7, 0, 1, 0, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};

const std::uint8_t* weights_of(int bits) {
    return bits == 2 ? kWeights2 : bits == 3 ? kWeights3 : kWeights4;
}

std::uint8_t widen(std::uint32_t value, int bits) {
    value <<= 8 - bits;
    return static_cast<std::uint8_t>(value | (value >> bits));
}

std::uint8_t mix(std::uint8_t e0, std::uint8_t e1, int weight) {
    return static_cast<std::uint8_t>(((64 - weight) * e0 + weight * e1 + 32) >> 6);
}

bool is_anchor(int subsets, int shape, int texel) {
    if (texel == 0)
        return true;
    if (subsets == 2)
        return texel == kAnchor2[shape];
    if (subsets == 3)
        return texel == kAnchor3First[shape] || texel == kAnchor3Second[shape];
    return false;
}

}  // namespace

int bc_subset_of(int subsets, int shape, int texel) {
    if (subsets == 2)
        return static_cast<int>((kShapes2[shape] >> (2 * texel)) & 3);
    if (subsets == 3)
        return static_cast<int>((kShapes3[shape] >> (2 * texel)) & 3);
    return 0;
}

int bc_anchor_of(int subsets, int shape, int subset) {
    if (subset == 0)
        return 0;
    if (subsets == 2)
        return kAnchor2[shape];
    return subset == 1 ? kAnchor3First[shape] : kAnchor3Second[shape];
}

void bc7_decode_block(const std::uint8_t block[16], std::uint8_t rgba[64]) {
    bc_bit_reader in(block);
    int mode_number = 0;
    while (mode_number < 8 && in.read(1) == 0)
        ++mode_number;
    if (mode_number == 8) {
        std::memset(rgba, 0, 64);
        return;
    }
    const bc7_mode& mode = kModes[mode_number];
    const int shape = static_cast<int>(in.read(mode.shape_bits));
    const int rotation = static_cast<int>(in.read(mode.rotation_bits));
    const int selector = static_cast<int>(in.read(mode.selector_bits));

    // Endpoints: [subset * 2 + end][channel].
    std::uint32_t ends[6][4] = {};
    const int endpoints = mode.subsets * 2;
    for (int channel = 0; channel < 3; ++channel) {
        for (int e = 0; e < endpoints; ++e)
            ends[e][channel] = in.read(mode.colour_bits);
    }
    for (int e = 0; e < endpoints; ++e)
        ends[e][3] = mode.alpha_bits != 0 ? in.read(mode.alpha_bits) : 0;

    int colour_bits = mode.colour_bits;
    int alpha_bits = mode.alpha_bits;
    if (mode.endpoint_pbits != 0 || mode.shared_pbits != 0) {
        std::uint32_t pbits[6] = {};
        if (mode.endpoint_pbits != 0) {
            for (int e = 0; e < endpoints; ++e)
                pbits[e] = in.read(1);
        } else {
            for (int s = 0; s < mode.subsets; ++s)
                pbits[2 * s] = pbits[2 * s + 1] = in.read(1);
        }
        for (int e = 0; e < endpoints; ++e) {
            for (int channel = 0; channel < 4; ++channel)
                ends[e][channel] = (ends[e][channel] << 1) | pbits[e];
        }
        ++colour_bits;
        if (alpha_bits != 0)
            ++alpha_bits;
    }
    std::uint8_t endpoint[6][4] = {};
    for (int e = 0; e < endpoints; ++e) {
        for (int channel = 0; channel < 3; ++channel)
            endpoint[e][channel] = widen(ends[e][channel], colour_bits);
        endpoint[e][3] = alpha_bits != 0 ? widen(ends[e][3], alpha_bits) : 255;
    }

    int primary[16] = {};
    int secondary[16] = {};
    for (int texel = 0; texel < 16; ++texel) {
        const int bits = mode.index_bits - (is_anchor(mode.subsets, shape, texel) ? 1 : 0);
        primary[texel] = static_cast<int>(in.read(bits));
    }
    if (mode.second_index_bits != 0) {
        for (int texel = 0; texel < 16; ++texel)
            secondary[texel] = static_cast<int>(in.read(mode.second_index_bits - (texel == 0)));
    }

    for (int texel = 0; texel < 16; ++texel) {
        const int subset = bc_subset_of(mode.subsets, shape, texel);
        const std::uint8_t* e0 = endpoint[2 * subset];
        const std::uint8_t* e1 = endpoint[2 * subset + 1];
        std::uint8_t* out = rgba + texel * 4;
        int colour_weight = 0;
        int alpha_weight = 0;
        if (mode.second_index_bits == 0) {
            colour_weight = alpha_weight = weights_of(mode.index_bits)[primary[texel]];
        } else if (selector == 0) {
            colour_weight = weights_of(mode.index_bits)[primary[texel]];
            alpha_weight = weights_of(mode.second_index_bits)[secondary[texel]];
        } else {
            colour_weight = weights_of(mode.second_index_bits)[secondary[texel]];
            alpha_weight = weights_of(mode.index_bits)[primary[texel]];
        }
        for (int channel = 0; channel < 3; ++channel)
            out[channel] = mix(e0[channel], e1[channel], colour_weight);
        out[3] = mix(e0[3], e1[3], alpha_weight);
        if (rotation != 0) {
            const std::uint8_t swapped = out[rotation - 1];
            out[rotation - 1] = out[3];
            out[3] = swapped;
        }
    }
}

}  // namespace velmira
