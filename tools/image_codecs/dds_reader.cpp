// dds_reader over the block decoders of velmira_dxt, bc6h_decoder and bc7_decoder. Limits: the
// 128-byte header (magic and DDS_HEADER) and the 20-byte DX10 extension, sides up to kMaxImageSide,
// levels up to the full chain; the bytes of every level read must lie in `bytes`.
#include "tools/image_codecs/dds_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "producers/dxt_decoder.h"
#include "tools/image_check/image_check.h"
#include "tools/image_codecs/bc6h_decoder.h"
#include "tools/image_codecs/bc7_decoder.h"

namespace velmira {

namespace {

constexpr std::size_t kHeaderBytes = 128;
constexpr std::size_t kDx10Bytes = 20;
constexpr std::size_t kHeightAt = 12;
constexpr std::size_t kWidthAt = 16;
constexpr std::size_t kDepthAt = 24;
constexpr std::size_t kMipCountAt = 28;
constexpr std::size_t kPixelFlagsAt = 80;
constexpr std::size_t kFourCcAt = 84;
constexpr std::size_t kBitCountAt = 88;
constexpr std::size_t kMasksAt = 92;
constexpr std::uint32_t kPixelAlpha = 0x1;
constexpr std::uint32_t kPixelFourCc = 0x4;
constexpr std::uint32_t kPixelRgb = 0x40;
constexpr std::uint32_t kPixelLuminance = 0x20000;
constexpr std::uint32_t kDx10ThreeD = 4;

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

void put_le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool same_code(const std::uint8_t* at, const char* code) {
    return std::memcmp(at, code, 4) == 0;
}

// A legacy mask format: channels of whole bytes stay with the image library, which widens
// narrower ones by a shift (31 becomes 248, not 255).
dds_pixel_format legacy_mask_format(const std::uint8_t* header, std::uint32_t flags) {
    dds_pixel_format format;
    const std::uint32_t bits = le32(header + kBitCountAt);
    if ((flags & (kPixelRgb | kPixelLuminance)) == 0 || bits == 0 || bits > 32 || bits % 8 != 0)
        return format;
    format.codec = dds_codec::masks;
    format.pixel_bytes = static_cast<std::uint8_t>(bits / 8);
    format.luminance = (flags & kPixelRgb) == 0;
    for (int c = 0; c < 3; ++c)
        format.mask[c] = le32(header + kMasksAt + 4 * c);
    if (format.luminance)
        format.mask[1] = format.mask[2] = 0;
    format.mask[3] = (flags & kPixelAlpha) != 0 ? le32(header + kMasksAt + 12) : 0;
    return format;
}

bool has_narrow_mask(const dds_pixel_format& format) {
    for (const std::uint32_t mask : format.mask) {
        if (mask != 0 && std::popcount(mask) != 8)
            return true;
    }
    return false;
}

int output_channels(const dds_pixel_format& format) {
    switch (format.codec) {
        case dds_codec::bc4u:
        case dds_codec::bc4s:
            return 1;
        case dds_codec::bc5u:
        case dds_codec::bc5s:
        case dds_codec::bc6h_u:
        case dds_codec::bc6h_s:
            return 3;
        case dds_codec::masks:
            if (format.luminance)
                return format.mask[3] != 0 ? 2 : 1;
            if (format.mask[1] == 0 && format.mask[2] == 0)
                return format.mask[3] != 0 ? 2 : 1;
            return format.mask[3] != 0 ? 4 : 3;
        case dds_codec::unorm16:
        case dds_codec::half:
        case dds_codec::single:
            return format.components == 1 ? 1 : format.components == 4 ? 4 : 3;
        default:
            return 4;
    }
}

std::uint8_t unit_to_byte(float value) {
    if (!(value > 0.0f))
        return 0;
    if (value >= 1.0f)
        return 255;
    return static_cast<std::uint8_t>(std::lround(value * 255.0f));
}

float half_to_float(std::uint16_t h) {
    const int exponent = (h >> 10) & 0x1F;
    const int mantissa = h & 0x3FF;
    float value = 0.0f;
    if (exponent == 0)
        value = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        value = mantissa != 0 ? NAN : INFINITY;
    else
        value = std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
    return (h & 0x8000) != 0 ? -value : value;
}

// One signed channel block (BC4_SNORM) to 16 values, -1..1 mapped to 0..255.
void decode_signed_channel(const std::uint8_t* block, std::uint8_t* values, std::size_t stride) {
    const int e0 = std::max<int>(-127, static_cast<std::int8_t>(block[0]));
    const int e1 = std::max<int>(-127, static_cast<std::int8_t>(block[1]));
    float palette[8];
    palette[0] = static_cast<float>(e0);
    palette[1] = static_cast<float>(e1);
    if (e0 > e1) {
        for (int i = 1; i < 7; ++i)
            palette[i + 1] = static_cast<float>((7 - i) * e0 + i * e1) / 7.0f;
    } else {
        for (int i = 1; i < 5; ++i)
            palette[i + 1] = static_cast<float>((5 - i) * e0 + i * e1) / 5.0f;
        palette[6] = -127.0f;
        palette[7] = 127.0f;
    }
    std::uint64_t indices = 0;
    for (int i = 0; i < 6; ++i)
        indices |= std::uint64_t{block[2 + i]} << (8 * i);
    for (int texel = 0; texel < 16; ++texel) {
        const float v = palette[(indices >> (3 * texel)) & 7];
        values[texel * stride] = unit_to_byte((v + 127.0f) / 254.0f);
    }
}

// Where a level's pixels go: width * height pixels of `channels` bytes, rows from the top.
struct level_pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;
    std::uint8_t* data = nullptr;
};

// Decodes every 4 x 4 block with `decode`, which writes 16 texels of `channels` bytes.
template <typename Decode>
void decode_blocks(std::span<const std::uint8_t> data, std::size_t block_bytes, int channels,
                   const level_pixels& image, Decode decode) {
    const std::uint32_t blocks_x = (image.width + 3) / 4;
    const std::uint32_t blocks_y = (image.height + 3) / 4;
    std::uint8_t texels[16 * 4] = {};
    for (std::uint32_t by = 0; by < blocks_y; ++by) {
        for (std::uint32_t bx = 0; bx < blocks_x; ++bx) {
            decode(data.data() + (std::size_t{by} * blocks_x + bx) * block_bytes, texels);
            for (std::uint32_t y = 0; y < 4 && by * 4 + y < image.height; ++y) {
                for (std::uint32_t x = 0; x < 4 && bx * 4 + x < image.width; ++x) {
                    const std::size_t at =
                        (std::size_t{by * 4 + y} * image.width + bx * 4 + x) * channels;
                    std::memcpy(image.data + at, texels + (y * 4 + x) * channels, channels);
                }
            }
        }
    }
}

std::uint8_t widen_masked(std::uint32_t pixel, std::uint32_t mask) {
    if (mask == 0)
        return 0;
    const int bits = std::popcount(mask);
    const std::uint64_t value = (pixel & mask) >> std::countr_zero(mask);
    const std::uint64_t most = (std::uint64_t{1} << bits) - 1;
    return static_cast<std::uint8_t>((value * 255 + most / 2) / most);
}

void decode_masks(std::span<const std::uint8_t> data, const dds_pixel_format& format,
                  const level_pixels& image) {
    const std::size_t count = std::size_t{image.width} * image.height;
    const bool grey = image.channels <= 2;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t pixel = 0;
        for (int b = 0; b < format.pixel_bytes; ++b)
            pixel |= std::uint32_t{data[i * format.pixel_bytes + b]} << (8 * b);
        std::uint8_t* out = image.data + i * image.channels;
        if (grey) {
            out[0] = widen_masked(pixel, format.mask[0]);
            if (image.channels == 2)
                out[1] = widen_masked(pixel, format.mask[3]);
            continue;
        }
        for (int c = 0; c < image.channels; ++c)
            out[c] = widen_masked(pixel, format.mask[c]);
    }
}

void decode_channels(std::span<const std::uint8_t> data, const dds_pixel_format& format,
                     const level_pixels& image) {
    const std::size_t count = std::size_t{image.width} * image.height;
    const int stored = format.components;
    const std::size_t bytes_each = format.pixel_bytes / stored;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* in = data.data() + i * format.pixel_bytes;
        std::uint8_t* out = image.data + i * image.channels;
        for (int c = 0; c < image.channels; ++c) {
            if (c >= stored) {
                out[c] = 0;
                continue;
            }
            const std::uint8_t* sample = in + c * bytes_each;
            if (format.codec == dds_codec::unorm16) {
                const std::uint32_t v = sample[0] | (std::uint32_t{sample[1]} << 8);
                out[c] = static_cast<std::uint8_t>((v * 255 + 32767) / 65535);
            } else if (format.codec == dds_codec::half) {
                out[c] = unit_to_byte(half_to_float(
                    static_cast<std::uint16_t>(sample[0] | (std::uint32_t{sample[1]} << 8))));
            } else {
                out[c] = unit_to_byte(std::bit_cast<float>(le32(sample)));
            }
        }
    }
}

// Bytes from the start of the first surface to level `level`, and that level's size; only the
// first slice of a volume texture's levels is read.
struct level_place {
    std::uint64_t at = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

level_place place_of(const dds_description& d, std::uint32_t level) {
    level_place place;
    for (std::uint32_t l = 0; l < level; ++l) {
        const std::uint64_t w = std::max<std::uint64_t>(1, d.width >> l);
        const std::uint64_t h = std::max<std::uint64_t>(1, d.height >> l);
        const std::uint64_t slices = std::max<std::uint64_t>(1, d.depth >> l);
        place.at += dds_level_bytes(d.format, w, h) * slices;
    }
    place.width = std::max<std::uint32_t>(1, d.width >> level);
    place.height = std::max<std::uint32_t>(1, d.height >> level);
    return place;
}

}  // namespace

std::optional<dds_description> describe_dds(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderBytes || std::memcmp(bytes.data(), "DDS ", 4) != 0 ||
        le32(bytes.data() + 4) != 124 || le32(bytes.data() + 76) != 32)
        return std::nullopt;
    const std::uint8_t* header = bytes.data();
    dds_description d;
    d.width = le32(header + kWidthAt);
    d.height = le32(header + kHeightAt);
    d.depth = std::max<std::uint32_t>(1, le32(header + kDepthAt));
    d.levels = std::max<std::uint32_t>(1, le32(header + kMipCountAt));
    d.data_at = kHeaderBytes;
    const std::uint32_t flags = le32(header + kPixelFlagsAt);
    if ((flags & kPixelFourCc) != 0 && same_code(header + kFourCcAt, "DX10")) {
        if (bytes.size() < kHeaderBytes + kDx10Bytes)
            return std::nullopt;
        const std::uint8_t* extension = header + kHeaderBytes;
        d.format = dxgi_format(le32(extension)).format;
        if (le32(extension + 4) != kDx10ThreeD)
            d.depth = 1;
        d.data_at = kHeaderBytes + kDx10Bytes;
        d.route = dds_route::own_container;
        return d;
    }
    if ((flags & kPixelFourCc) != 0) {
        d.format = legacy_four_cc_format(le32(header + kFourCcAt));
        const bool library_codes =
            same_code(header + kFourCcAt, "DXT1") || same_code(header + kFourCcAt, "DXT3") ||
            same_code(header + kFourCcAt, "DXT5") || same_code(header + kFourCcAt, "ATI2");
        d.route = d.format.codec == dds_codec::none ? dds_route::library
                  : library_codes                   ? dds_route::library_and_top
                                                    : dds_route::own_container;
        return d;
    }
    d.format = legacy_mask_format(header, flags);
    d.route = d.format.codec != dds_codec::none && has_narrow_mask(d.format)
                  ? dds_route::own_container
                  : dds_route::library;
    return d;
}

namespace {

// A level read_dds_level decodes: its pixel format and size and the bytes it is stored in.
struct level_source {
    dds_pixel_format format;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> data;
};

// Level `level` of the first surface; nothing when read_dds_level refuses it.
std::optional<level_source> find_level(std::span<const std::uint8_t> bytes, std::uint32_t level) {
    const auto d = describe_dds(bytes);
    if (!d || d->format.codec == dds_codec::none || d->width == 0 || d->height == 0 ||
        d->width > kMaxImageSide || d->height > kMaxImageSide || d->depth > kMaxImageSide ||
        level >= d->levels || level >= 32)
        return std::nullopt;
    const dds_pixel_format& format = d->format;
    const level_place place = place_of(*d, level);
    const std::uint64_t level_bytes = dds_level_bytes(format, place.width, place.height);
    const std::uint64_t available = bytes.size() - d->data_at;
    if (place.at > available || available - place.at < level_bytes)
        return std::nullopt;
    return level_source{
        format, place.width, place.height,
        bytes.subspan(d->data_at + place.at, static_cast<std::size_t>(level_bytes))};
}

// Decodes `source` into `image`, which has its size and output_channels of its format.
bool decode_level(const level_source& source, const level_pixels& image) {
    const dds_pixel_format& format = source.format;
    const std::span<const std::uint8_t> data = source.data;
    switch (format.codec) {
        case dds_codec::bc1:
        case dds_codec::bc2:
        case dds_codec::bc3: {
            const dxt_format dxt = format.codec == dds_codec::bc1   ? dxt_format::dxt1a
                                   : format.codec == dds_codec::bc2 ? dxt_format::dxt3
                                                                    : dxt_format::dxt5;
            return dxt_decode(data, dxt, static_cast<int>(image.width),
                              static_cast<int>(image.height), image.data,
                              std::size_t{image.width} * 4);
        }
        case dds_codec::bc4u:
            decode_blocks(data, 8, 1, image, [](const std::uint8_t* block, std::uint8_t* texels) {
                dxt_decode_alpha_block(block, texels, 1);
            });
            break;
        case dds_codec::bc4s:
            decode_blocks(data, 8, 1, image, [](const std::uint8_t* block, std::uint8_t* texels) {
                decode_signed_channel(block, texels, 1);
            });
            break;
        case dds_codec::bc5u:
        case dds_codec::bc5s: {
            const bool is_signed = format.codec == dds_codec::bc5s;
            decode_blocks(data, 16, 3, image,
                          [is_signed](const std::uint8_t* block, std::uint8_t* texels) {
                              for (int c = 0; c < 2; ++c) {
                                  if (is_signed)
                                      decode_signed_channel(block + 8 * c, texels + c, 3);
                                  else
                                      dxt_decode_alpha_block(block + 8 * c, texels + c, 3);
                              }
                              for (int t = 0; t < 16; ++t)
                                  texels[t * 3 + 2] = 0;
                          });
            break;
        }
        case dds_codec::bc6h_u:
        case dds_codec::bc6h_s: {
            const bool is_signed = format.codec == dds_codec::bc6h_s;
            decode_blocks(data, 16, 3, image,
                          [is_signed](const std::uint8_t* block, std::uint8_t* texels) {
                              std::uint16_t halves[48];
                              bc6h_decode_block(block, is_signed, halves);
                              for (int i = 0; i < 48; ++i)
                                  texels[i] = unit_to_byte(half_to_float(halves[i]));
                          });
            break;
        }
        case dds_codec::bc7:
            decode_blocks(data, 16, 4, image, [](const std::uint8_t* block, std::uint8_t* texels) {
                bc7_decode_block(block, texels);
            });
            break;
        case dds_codec::masks:
            decode_masks(data, format, image);
            break;
        case dds_codec::unorm16:
        case dds_codec::half:
        case dds_codec::single:
            decode_channels(data, format, image);
            break;
        case dds_codec::none:
            return false;
    }
    return true;
}

}  // namespace

std::optional<decoded_image> read_dds_level(std::span<const std::uint8_t> bytes,
                                            std::uint32_t level) {
    const auto source = find_level(bytes, level);
    if (!source)
        return std::nullopt;
    decoded_image image;
    image.width = source->width;
    image.height = source->height;
    image.bits = 8;
    image.channels = static_cast<std::uint8_t>(output_channels(source->format));
    image.pixels.resize(image.expected_bytes());
    if (!decode_level(*source, {image.width, image.height, image.channels, image.pixels.data()}))
        return std::nullopt;
    return image;
}

bool read_dds_level_into(std::span<const std::uint8_t> bytes, std::uint32_t level,
                         std::uint32_t width, std::uint32_t height, int channels,
                         std::span<std::uint8_t> out) {
    const auto source = find_level(bytes, level);
    if (!source || source->width != width || source->height != height ||
        output_channels(source->format) != channels ||
        out.size() != std::size_t{width} * height * static_cast<std::size_t>(channels))
        return false;
    return decode_level(*source, {width, height, channels, out.data()});
}

std::optional<decoded_image> read_dds(std::span<const std::uint8_t> bytes) {
    return read_dds_level(bytes, 0);
}

std::optional<std::vector<std::uint8_t>> dds_as_plain_container(
    std::span<const std::uint8_t> bytes) {
    const auto d = describe_dds(bytes);
    if (!d || d->route != dds_route::own_container)
        return std::nullopt;
    const std::uint32_t levels =
        std::min<std::uint32_t>(d->levels, std::bit_width(std::max(d->width, d->height)));
    std::vector<std::uint8_t> out(kHeaderBytes, 0);
    int channels = 0;
    for (std::uint32_t level = 0; level < levels; ++level) {
        const auto image = read_dds_level(bytes, level);
        if (!image || (channels != 0 && image->channels != channels))
            return std::nullopt;
        channels = image->channels;
        if (channels == 4 || channels == 3) {
            // Blue, green, red (and alpha): the byte order of the image library's masks below.
            const std::size_t count = std::size_t{image->width} * image->height;
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint8_t* p = image->pixels.data() + i * channels;
                out.push_back(p[2]);
                out.push_back(p[1]);
                out.push_back(p[0]);
                if (channels == 4)
                    out.push_back(p[3]);
            }
        } else {
            out.insert(out.end(), image->pixels.begin(), image->pixels.end());
        }
    }
    std::uint8_t* h = out.data();
    std::memcpy(h, "DDS ", 4);
    put_le32(h + 4, 124);
    put_le32(h + 8, 0x1007 | (levels > 1 ? 0x20000u : 0u));  // caps, height, width, format
    put_le32(h + kHeightAt, d->height);
    put_le32(h + kWidthAt, d->width);
    put_le32(h + kMipCountAt, levels);
    put_le32(h + 76, 32);
    const bool alpha = channels == 2 || channels == 4;
    const bool grey = channels <= 2;
    put_le32(h + kPixelFlagsAt, (grey ? kPixelLuminance : kPixelRgb) | (alpha ? kPixelAlpha : 0u));
    put_le32(h + kBitCountAt, static_cast<std::uint32_t>(channels * 8));
    if (grey) {
        put_le32(h + kMasksAt, 0xFF);
        put_le32(h + kMasksAt + 12, alpha ? 0xFF00 : 0);
    } else {
        put_le32(h + kMasksAt, 0xFF0000);
        put_le32(h + kMasksAt + 4, 0xFF00);
        put_le32(h + kMasksAt + 8, 0xFF);
        put_le32(h + kMasksAt + 12, alpha ? 0xFF000000 : 0);
    }
    put_le32(h + 108, 0x1000 | (levels > 1 ? 0x400008u : 0u));
    return out;
}

}  // namespace velmira
