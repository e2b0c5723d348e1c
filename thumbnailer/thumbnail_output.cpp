// Arguments, size, PNG text and the one-step file write of velmira-thumbnailer.
#include "thumbnailer/thumbnail_output.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>

#include "platform/files.h"

namespace velmira {
namespace {

std::optional<std::uint32_t> parse_side(std::string_view text) {
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value == 0 || value > kMaxThumbnailSide)
        return std::nullopt;
    return value;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Which source pixels (first, count) make one output pixel along one axis, and how much each
// counts: the part of it that the output pixel's span covers.
struct span_weights {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<float> weights;  // count[i] weights for output pixel i, one after another
};

span_weights weights_for(std::uint32_t from, std::uint32_t to) {
    span_weights out;
    const double scale = static_cast<double>(from) / to;
    for (std::uint32_t i = 0; i < to; ++i) {
        const double begin = i * scale;
        const double end = (i + 1) * scale;
        const auto first = static_cast<std::uint32_t>(begin);
        const auto last = std::min(from, static_cast<std::uint32_t>(end + 0.999999));
        out.first.push_back(first);
        out.count.push_back(last - first);
        for (std::uint32_t j = first; j < last; ++j) {
            const double covered = std::min<double>(end, j + 1) - std::max<double>(begin, j);
            out.weights.push_back(static_cast<float>(std::max(0.0, covered) / scale));
        }
    }
    return out;
}

}  // namespace

preview_image shrunk_picture(const preview_image& picture, thumbnail_size size) {
    if (picture.empty() || size.width == 0 || size.height == 0 ||
        picture.rgba.size() != picture.row_bytes() * picture.height)
        return {};
    if (size.width == picture.width && size.height == picture.height)
        return picture;
    size.width = std::min(size.width, picture.width);
    size.height = std::min(size.height, picture.height);
    const span_weights across = weights_for(picture.width, size.width);
    const span_weights down = weights_for(picture.height, size.height);

    // Rows first, into premultiplied red, green, blue and alpha.
    std::vector<float> rows(std::size_t{picture.height} * size.width * 4);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* source = &picture.rgba[std::size_t{y} * picture.row_bytes()];
        float* target = &rows[std::size_t{y} * size.width * 4];
        std::size_t w = 0;
        for (std::uint32_t x = 0; x < size.width; ++x, target += 4) {
            for (std::uint32_t k = 0; k < across.count[x]; ++k, ++w) {
                const std::uint8_t* pixel = source + std::size_t{across.first[x] + k} * 4;
                const float alpha = pixel[3] * across.weights[w];
                target[0] += pixel[0] * alpha;
                target[1] += pixel[1] * alpha;
                target[2] += pixel[2] * alpha;
                target[3] += alpha;
            }
        }
    }
    preview_image out;
    out.width = size.width;
    out.height = size.height;
    out.rgba.resize(out.row_bytes() * out.height);
    std::vector<float> sum(std::size_t{size.width} * 4);
    std::size_t w = 0;
    for (std::uint32_t y = 0; y < size.height; ++y) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (std::uint32_t k = 0; k < down.count[y]; ++k, ++w) {
            const float* row = &rows[std::size_t{down.first[y] + k} * size.width * 4];
            for (std::size_t i = 0; i < sum.size(); ++i)
                sum[i] += row[i] * down.weights[w];
        }
        std::uint8_t* target = &out.rgba[std::size_t{y} * out.row_bytes()];
        for (std::size_t i = 0; i < sum.size(); i += 4) {
            const float alpha = sum[i + 3];
            for (std::size_t c = 0; c < 3; ++c) {
                const float value = alpha > 0 ? sum[i + c] / alpha : 0.0f;
                target[i + c] = static_cast<std::uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f));
            }
            target[i + 3] = static_cast<std::uint8_t>(std::clamp(alpha + 0.5f, 0.0f, 255.0f));
        }
    }
    return out;
}

std::optional<thumbnail_request> parse_thumbnail_arguments(int argc, char** argv,
                                                           std::string& error) {
    thumbnail_request request;
    std::vector<std::string> paths;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options_end || arg.empty() || arg[0] != '-' || arg == "-") {
            paths.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
        } else if (arg == "-h" || arg == "--help") {
            request.print_help = true;
        } else if (arg == "-s" || arg == "--size" || arg.starts_with("--size=")) {
            std::string_view value;
            if (arg.starts_with("--size=")) {
                value = arg.substr(7);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                error = "option '" + std::string(arg) + "' needs a size";
                return std::nullopt;
            }
            const auto side = parse_side(value);
            if (!side) {
                error = "the size '" + std::string(value) + "' is not a whole number from 1 to " +
                        std::to_string(kMaxThumbnailSide);
                return std::nullopt;
            }
            request.size = *side;
        } else {
            error = "unknown option '" + std::string(arg) + "'";
            return std::nullopt;
        }
    }
    if (request.print_help)
        return request;
    if (paths.size() != 2) {
        error = paths.size() < 2 ? "an input and an output file are needed"
                                 : "too many files: one input and one output";
        return std::nullopt;
    }
    request.input = paths[0];
    request.output = paths[1];
    return request;
}

std::string thumbnail_usage_text() {
    return "Usage: velmira-thumbnailer [-s SIZE] INPUT OUTPUT\n"
           "Writes a PNG thumbnail of the dds, tga or psd image INPUT (a path or a file:// URI)\n"
           "to OUTPUT, at most SIZE x SIZE pixels (" +
           std::to_string(kDefaultThumbnailSide) +
           " when not given), keeping the picture's\n"
           "proportions and transparency. The image is read by velmira-imaged, which must stand\n"
           "beside velmira-thumbnailer.\n"
           "\n"
           "  -s, --size SIZE  largest side of the thumbnail, 1 to " +
           std::to_string(kMaxThumbnailSide) +
           "\n"
           "  -h, --help       show this text\n"
           "\n"
           "Exit status: 0 thumbnail written, 1 the image could not be read or written,\n"
           "2 bad arguments.\n";
}

std::optional<std::string> local_path_of(std::string_view input) {
    constexpr std::string_view kScheme = "file://";
    if (input.size() < kScheme.size() ||
        !std::equal(kScheme.begin(), kScheme.end(), input.begin(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        })) {
        // Anything else with a scheme ("sftp://...") cannot be read here.
        const auto colon = input.find("://");
        if (colon != std::string_view::npos && input.find('/') > colon)
            return std::nullopt;
        return std::string(input);
    }
    std::string_view rest = input.substr(kScheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost")
        return std::nullopt;
    rest = rest.substr(slash);
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path.push_back(rest[i]);
            continue;
        }
        if (i + 2 >= rest.size())
            return std::nullopt;
        const int high = hex_value(rest[i + 1]);
        const int low = hex_value(rest[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return std::nullopt;
        path.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return path;
}

thumbnail_size fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t side) {
    if (width == 0 || height == 0 || side == 0)
        return {};
    if (width <= side && height <= side)
        return {width, height};
    const std::uint64_t longer = std::max(width, height);
    const std::uint64_t shorter = std::min(width, height);
    const auto scaled = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(1, (shorter * side + longer / 2) / longer));
    return width >= height ? thumbnail_size{side, scaled} : thumbnail_size{scaled, side};
}

raster thumbnail_raster(const preview_image& picture) {
    raster out;
    out.width = picture.width;
    out.height = picture.height;
    const std::size_t pixels = std::size_t{picture.width} * picture.height;
    if (picture.rgba.size() != pixels * 4)
        return out;
    bool opaque = true;
    for (std::size_t i = 3; i < picture.rgba.size() && opaque; i += 4)
        opaque = picture.rgba[i] == 255;
    if (!opaque) {
        out.channels = 4;
        out.samples = picture.rgba;
        return out;
    }
    out.channels = 3;
    out.samples.resize(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i)
        std::copy_n(&picture.rgba[i * 4], 3, &out.samples[i * 3]);
    return out;
}

std::vector<std::uint8_t> with_png_text(std::vector<std::uint8_t> png, std::string_view key,
                                        std::string_view value) {
    constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P',  'N',  'G',
                                                        '\r', '\n', 0x1A, '\n'};
    // Signature, then the header chunk: length 13, "IHDR", 13 bytes, CRC.
    constexpr std::size_t kAfterHeader = 8 + 4 + 4 + 13 + 4;
    if (png.size() < kAfterHeader ||
        !std::equal(kSignature.begin(), kSignature.end(), png.begin()) ||
        std::string_view(reinterpret_cast<const char*>(&png[12]), 4) != "IHDR")
        return png;
    std::vector<std::uint8_t> chunk;
    put_u32(chunk, static_cast<std::uint32_t>(key.size() + 1 + value.size()));
    for (char c : std::string_view("tEXt"))
        chunk.push_back(static_cast<std::uint8_t>(c));
    chunk.insert(chunk.end(), key.begin(), key.end());
    chunk.push_back(0);
    chunk.insert(chunk.end(), value.begin(), value.end());
    const auto crc = crc32(0, &chunk[4], static_cast<uInt>(chunk.size() - 4));
    put_u32(chunk, static_cast<std::uint32_t>(crc));
    png.insert(png.begin() + kAfterHeader, chunk.begin(), chunk.end());
    return png;
}

bool write_whole_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const std::string temporary = platform::free_sibling_name(path, "part");
    if (temporary.empty())
        return false;
    bool written = false;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (out) {
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            out.close();
            written = !out.fail();
        }
    }
    if (written && platform::move_replace(temporary, path))
        return true;
    platform::remove_file(temporary);
    return false;
}

}  // namespace velmira
