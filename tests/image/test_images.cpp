// Small images made byte by byte for the image tests.
#include "test_images.h"

#include <algorithm>

namespace velmira::testing {

namespace {

void le16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void le32(std::string& out, std::uint32_t v) {
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
}

const std::uint8_t* pixel(const rgba_pixels& image, std::uint32_t x, std::uint32_t y) {
    return image.rgba.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
}

}  // namespace

rgba_pixels pattern(std::uint32_t width, std::uint32_t height) {
    rgba_pixels image{width, height, {}};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            image.rgba.push_back(static_cast<std::uint8_t>(x * 37 + y * 11));
            image.rgba.push_back(static_cast<std::uint8_t>(y * 53 + 7));
            image.rgba.push_back(static_cast<std::uint8_t>((x ^ y) * 29));
            image.rgba.push_back(static_cast<std::uint8_t>(255 - (x * 13 + y * 17) % 256));
        }
    }
    return image;
}

rgba_pixels opaque(rgba_pixels image) {
    for (std::size_t i = 3; i < image.rgba.size(); i += 4)
        image.rgba[i] = 255;
    return image;
}

std::string tga_file(const rgba_pixels& image) {
    std::string out;
    out.push_back(0);
    out.push_back(0);
    out.push_back(2);
    out.append(5, '\0');
    le16(out, 0);
    le16(out, 0);
    le16(out, image.width);
    le16(out, image.height);
    out.push_back(32);
    out.push_back(8);
    for (std::uint32_t y = image.height; y-- > 0;) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const auto* p = pixel(image, x, y);
            out.push_back(static_cast<char>(p[2]));
            out.push_back(static_cast<char>(p[1]));
            out.push_back(static_cast<char>(p[0]));
            out.push_back(static_cast<char>(p[3]));
        }
    }
    return out;
}

std::string bmp_v5_file(const rgba_pixels& image, int bits, bool top_down) {
    const std::uint32_t row = (image.width * static_cast<std::uint32_t>(bits) + 31) / 32 * 4;
    const std::uint32_t offset = 14 + 124;
    std::string out = "BM";
    le32(out, offset + row * image.height);
    le32(out, 0);
    le32(out, offset);
    le32(out, 124);
    le32(out, image.width);
    le32(out, top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(image.height))
                       : image.height);
    le16(out, 1);
    le16(out, static_cast<std::uint32_t>(bits));
    le32(out, bits == 32 ? 3 : 0);
    le32(out, row * image.height);
    le32(out, 2835);
    le32(out, 2835);
    le32(out, 0);
    le32(out, 0);
    le32(out, bits == 32 ? 0x00FF0000 : 0);
    le32(out, bits == 32 ? 0x0000FF00 : 0);
    le32(out, bits == 32 ? 0x000000FF : 0);
    le32(out, bits == 32 ? 0xFF000000 : 0);
    out.append("BGRs");
    out.append(124 - 60, '\0');
    for (std::uint32_t i = 0; i < image.height; ++i) {
        const std::uint32_t y = top_down ? i : image.height - 1 - i;
        std::string line;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const auto* p = pixel(image, x, y);
            line.push_back(static_cast<char>(p[2]));
            line.push_back(static_cast<char>(p[1]));
            line.push_back(static_cast<char>(p[0]));
            if (bits == 32)
                line.push_back(static_cast<char>(p[3]));
        }
        line.resize(row, '\0');
        out += line;
    }
    return out;
}

std::string bmp_palette_file(const rgba_pixels& image) {
    std::vector<std::uint32_t> colours;
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        const std::uint32_t c = image.rgba[i] | image.rgba[i + 1] << 8 | image.rgba[i + 2] << 16;
        if (std::find(colours.begin(), colours.end(), c) == colours.end())
            colours.push_back(c);
    }
    const std::uint32_t row = (image.width + 3) / 4 * 4;
    const auto count = static_cast<std::uint32_t>(colours.size());
    const std::uint32_t offset = 14 + 40 + count * 4;
    std::string out = "BM";
    le32(out, offset + row * image.height);
    le32(out, 0);
    le32(out, offset);
    le32(out, 40);
    le32(out, image.width);
    le32(out, image.height);
    le16(out, 1);
    le16(out, 8);
    le32(out, 0);
    le32(out, row * image.height);
    le32(out, 2835);
    le32(out, 2835);
    le32(out, count);
    le32(out, 0);
    for (const std::uint32_t c : colours) {
        out.push_back(static_cast<char>((c >> 16) & 0xFF));
        out.push_back(static_cast<char>((c >> 8) & 0xFF));
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(0);
    }
    for (std::uint32_t y = image.height; y-- > 0;) {
        std::string line;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const auto* p = pixel(image, x, y);
            const std::uint32_t c = p[0] | p[1] << 8 | p[2] << 16;
            line.push_back(
                static_cast<char>(std::find(colours.begin(), colours.end(), c) - colours.begin()));
        }
        line.resize(row, '\0');
        out += line;
    }
    return out;
}

}  // namespace velmira::testing
