// Content check of JPEG files.
// Limits: marker segments from the start of image up to the first scan must lie inside the file;
// exactly one frame header before it, baseline, extended, progressive or lossless (Huffman or
// arithmetic), 8 or 12-bit samples, 1 to 4 components with sampling factors 1 to 4, a length that
// matches its component count, and a width and height (no height deferred to a later marker)
// within kMaxImageSide and kMaxImagePixels. The scan data itself is left to the decoder, which
// copes with damaged or cut scans on its own.
#include "tools/image_check/check_bytes.h"
#include "tools/image_check/format_checks.h"

namespace velmira::image_check_detail {

namespace {

constexpr std::uint32_t kMarkerSos = 0xDA;

bool frame_marker(std::uint32_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Markers that stand alone, with no length.
bool standalone_marker(std::uint32_t marker) {
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

}  // namespace

image_check_result check_jpg(bytes_view bytes) {
    byte_cursor in(bytes, 2);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool seen_frame = false;
    for (;;) {
        if (in.u8() != 0xFF)
            return refuse("jpg marker expected");
        std::uint32_t marker = in.u8();
        while (marker == 0xFF && in.ok())  // fill bytes
            marker = in.u8();
        if (!in.ok())
            return refuse("jpg segments truncated");
        if (standalone_marker(marker))
            continue;
        if (marker == 0xD8 || marker == 0xD9)
            return refuse("jpg image ends before its scan");
        const std::uint32_t length = in.be16();
        if (length < 2)
            return refuse("jpg segment length");
        byte_cursor body = in;
        if (!in.skip(length - 2))
            return refuse("jpg segments truncated");
        if (marker == kMarkerSos) {
            if (!seen_frame)
                return refuse("jpg scan before its frame header");
            return accept(image_format::jpg, width, height);
        }
        if (!frame_marker(marker))
            continue;
        if (seen_frame)
            return refuse("jpg second frame header");
        const std::uint32_t precision = body.u8();
        height = body.be16();
        width = body.be16();
        const std::uint32_t components = body.u8();
        if (precision != 8 && precision != 12)
            return refuse("jpg sample precision");
        if (components < 1 || components > 4 || length != 8 + 3 * components)
            return refuse("jpg component count");
        for (std::uint32_t c = 0; c < components; ++c) {
            body.u8();  // id
            const std::uint32_t sampling = body.u8();
            body.u8();  // quantisation table
            const std::uint32_t horizontal = sampling >> 4;
            const std::uint32_t vertical = sampling & 0xF;
            if (horizontal < 1 || horizontal > 4 || vertical < 1 || vertical > 4)
                return refuse("jpg sampling factors");
        }
        if (!size_within_limits(width, height))
            return refuse("jpg size out of limits");
        seen_frame = true;
    }
}

}  // namespace velmira::image_check_detail
