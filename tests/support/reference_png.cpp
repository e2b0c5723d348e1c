// libpng's reader with the transforms to 8-bit RGBA and no gamma handling, for reference pictures.
#include "support/reference_png.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace velmira::testing {

namespace {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool read_into(std::FILE* file, png_structp png, png_infop info, reference_rgba& out,
               std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_expand(png);  // palette to RGB, low-bit grey to 8 bits, tRNS to alpha
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    if (png_get_rowbytes(png, info) != std::size_t{out.width} * 4)
        return false;
    out.rgba.resize(std::size_t{out.width} * out.height * 4);
    rows.resize(out.height);
    for (std::uint32_t y = 0; y < out.height; ++y)
        rows[y] = out.rgba.data() + std::size_t{y} * out.width * 4;
    png_read_image(png, rows.data());
    return true;
}

}  // namespace

std::optional<reference_rgba> read_png_rgba(const std::string& path) {
    std::unique_ptr<std::FILE, file_closer> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return std::nullopt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    reference_rgba out;
    std::vector<png_bytep> rows;
    const bool ok = info != nullptr && read_into(file.get(), png, info, out, rows);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (!ok)
        return std::nullopt;
    return out;
}

}  // namespace velmira::testing
