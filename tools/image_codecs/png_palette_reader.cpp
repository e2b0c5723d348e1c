// Palette png with transparency through libpng. Limits: the sides of the content check
// (kMaxImageSide, kMaxImagePixels); any libpng error gives no image.
#include "tools/image_codecs/png_palette_reader.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "tools/image_check/check_bytes.h"
#include "tools/image_check/image_check.h"
#include "tools/image_check/png_chunks.h"

namespace velmira {

namespace {

using image_check_detail::byte_cursor;

using namespace png_chunks;
constexpr std::size_t kSignatureBytes = kSignature.size();
constexpr std::uint32_t kPaletteType = 3;

struct memory_source {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<memory_source*>(png_get_io_ptr(png));
    if (length > source->bytes.size() - source->at)
        png_error(png, "truncated");
    std::memcpy(out, source->bytes.data() + source->at, length);
    source->at += length;
}

// libpng reports through these; both stay silent, an error ends the decode through setjmp.
void ignore_warning(png_structp, png_const_charp) {}
[[noreturn]] void stop_on_error(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// Everything libpng's setjmp may jump over lives in the caller, so no destructor is skipped.
bool decode(png_structp png, png_infop info, memory_source& source, decoded_image& image,
            std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, &source, read_from_memory);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE || width == 0 || height == 0 ||
        width > kMaxImageSide || height > kMaxImageSide ||
        std::uint64_t{width} * height > kMaxImagePixels)
        return false;
    png_set_palette_to_rgb(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    else
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t{width} * 4)
        return false;
    image.width = width;
    image.height = height;
    image.channels = 4;
    image.bits = 8;
    image.pixels.resize(image.expected_bytes());
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = image.pixels.data() + std::size_t{y} * width * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

bool png_palette_has_transparency(std::span<const std::uint8_t> file) {
    if (file.size() < kSignatureBytes ||
        std::memcmp(file.data(), kSignature.data(), kSignatureBytes) != 0)
        return false;
    byte_cursor in(file, kSignatureBytes);
    bool palette = false;
    while (in.ok() && !in.at_end()) {
        const std::uint32_t length = in.be32();
        const std::uint32_t type = in.be32();
        if (!in.ok())
            return false;
        if (type == kIhdr) {
            byte_cursor header(file, in.offset());
            header.skip(9);
            palette = header.u8() == kPaletteType && header.ok();
        }
        if (type == kTrns)
            return palette;
        if (type == kIdat || type == kIend)
            return false;
        if (!in.skip(std::uint64_t{length} + 4))  // data and CRC
            return false;
    }
    return false;
}

std::optional<decoded_image> read_png_palette_rgba(std::span<const std::uint8_t> file) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, stop_on_error, ignore_warning);
    if (png == nullptr)
        return std::nullopt;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::nullopt;
    }
    memory_source source{file, 0};
    decoded_image image;
    std::vector<png_bytep> rows;
    const bool ok = decode(png, info, source, image, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok)
        return std::nullopt;
    return image;
}

}  // namespace velmira
