// Content check of Truevision Targa files, which carry no signature: a header that fails these
// rules is no Targa file.
// Limits: colour map type 0 or 1; image types 1, 2, 3 (uncompressed colour-mapped, true-colour,
// grey) and 9, 10, 11 (their RLE forms); true-colour of 15, 16, 24 or 32 bits, grey of 8 or 16,
// colour-mapped of 8 or 16 bits with a colour map of 15, 16, 24 or 32-bit entries that lies
// inside the file; width and height within kMaxImageSide and kMaxImagePixels. The pixel data must
// cover the whole image: RLE packets are walked, none may pass the last pixel, and every
// colour-map index must name an entry of the map.
#include <algorithm>
#include <vector>

#include "tools/image_check/check_bytes.h"
#include "tools/image_check/format_checks.h"

namespace velmira::image_check_detail {

namespace {

constexpr std::uint32_t kHeaderBytes = 18;

bool mapped_type(std::uint32_t type) {
    return type == 1 || type == 9;
}
bool rle_type(std::uint32_t type) {
    return type == 9 || type == 10 || type == 11;
}

bool depth_fits_type(std::uint32_t type, std::uint32_t depth) {
    switch (type) {
        case 1:
        case 9:
            return depth == 8 || depth == 16;
        case 2:
        case 10:
            return depth == 15 || depth == 16 || depth == 24 || depth == 32;
        case 3:
        case 11:
            return depth == 8 || depth == 16;
        default:
            return false;
    }
}

// Index of a colour-mapped pixel stored little-endian in `pixel_bytes` bytes.
std::uint32_t index_at(byte_cursor& in, std::uint32_t pixel_bytes) {
    return pixel_bytes == 1 ? in.u8() : in.le16();
}

}  // namespace

image_check_result check_tga(bytes_view bytes) {
    byte_cursor in(bytes);
    const std::uint32_t id_length = in.u8();
    const std::uint32_t map_type = in.u8();
    const std::uint32_t image_type = in.u8();
    const std::uint32_t map_first = in.le16();
    const std::uint32_t map_length = in.le16();
    const std::uint32_t map_entry_bits = in.u8();
    in.skip(4);  // origin
    const std::uint32_t width = in.le16();
    const std::uint32_t height = in.le16();
    const std::uint32_t depth = in.u8();
    in.u8();  // descriptor
    if (!in.ok())
        return refuse("not an image of a known format");
    if (map_type > 1 || !depth_fits_type(image_type, depth))
        return refuse("not an image of a known format");
    if (mapped_type(image_type) && map_type != 1)
        return refuse("tga colour-mapped image without a colour map");
    if (!size_within_limits(width, height))
        return refuse("tga size out of limits");

    in.skip(id_length);
    std::uint32_t map_entries = 0;
    if (map_type == 1) {
        if (map_entry_bits != 15 && map_entry_bits != 16 && map_entry_bits != 24 &&
            map_entry_bits != 32)
            return refuse("tga colour map entry size");
        map_entries = map_length;
        in.skip(static_cast<std::uint64_t>(map_length) * ((map_entry_bits + 7) / 8));
    }
    if (!in.ok())
        return refuse("tga colour map truncated");
    if (mapped_type(image_type) && map_length == 0)
        return refuse("tga empty colour map");

    const std::uint32_t pixel_bytes = (depth + 7) / 8;
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
    const bool mapped = mapped_type(image_type);
    auto index_ok = [&](std::uint32_t index) {
        // Decoders differ on whether indices count from the first entry; accept only what is safe
        // either way.
        return index >= map_first && index < map_entries;
    };

    if (!rle_type(image_type)) {
        if (!mapped) {
            if (!in.skip(pixels * pixel_bytes))
                return refuse("tga data truncated");
            return accept(image_format::tga, width, height);
        }
        // The whole pixels stored, their smallest and largest index: a bad index among them is
        // found before the data is found short, as a pixel-by-pixel walk would find it.
        const std::uint64_t whole = std::min<std::uint64_t>(pixels, in.remaining() / pixel_bytes);
        const std::uint8_t* at = bytes.data() + in.offset();
        std::uint32_t lowest = 0xFFFF;
        std::uint32_t highest = 0;
        if (pixel_bytes == 1) {
            std::uint8_t low = 0xFF;
            std::uint8_t high = 0;
            for (std::uint64_t i = 0; i < whole; ++i) {
                low = std::min(low, at[i]);
                high = std::max(high, at[i]);
            }
            lowest = low;
            highest = high;
        } else {
            for (std::uint64_t i = 0; i < whole; ++i) {
                const std::uint32_t index = at[2 * i] | (std::uint32_t{at[2 * i + 1]} << 8);
                lowest = std::min(lowest, index);
                highest = std::max(highest, index);
            }
        }
        if (whole > 0 && (!index_ok(lowest) || !index_ok(highest)))
            return refuse("tga colour index outside the map");
        if (whole < pixels)
            return refuse("tga data truncated");
        return accept(image_format::tga, width, height);
    }

    std::uint64_t done = 0;
    while (done < pixels) {
        const std::uint32_t packet = in.u8();
        if (!in.ok())
            return refuse("tga rle data truncated");
        const std::uint32_t count = (packet & 0x7F) + 1;
        if (done + count > pixels)
            return refuse("tga rle packet past the last pixel");
        const std::uint32_t stored = (packet & 0x80) != 0 ? 1 : count;
        if (mapped) {
            for (std::uint32_t i = 0; i < stored; ++i) {
                const std::uint32_t index = index_at(in, pixel_bytes);
                if (in.ok() && !index_ok(index))
                    return refuse("tga colour index outside the map");
            }
        } else {
            in.skip(static_cast<std::uint64_t>(stored) * pixel_bytes);
        }
        if (!in.ok())
            return refuse("tga rle data truncated");
        done += count;
    }
    return accept(image_format::tga, width, height);
}

}  // namespace velmira::image_check_detail
