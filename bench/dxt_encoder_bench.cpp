// Benchmark of our DXT encoder against libsquish, side by side in one run over a folder of
// textures: throughput (megapixels per second) and mean/worst RGB and alpha PSNR per encoder.
#include <IL/il.h>
#include <squish.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "producers/dxt_decoder.h"
#include "producers/dxt_encoder.h"

namespace {

using namespace velmira;

struct image {
    std::string name;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    bool has_alpha = false;
    std::vector<std::uint8_t> opaque;  // rgba with alpha 255
};

struct encoder {
    std::string name;
    bool squish = false;
    int squish_fit = 0;
    dxt_options options;
};

struct score {
    double seconds = 0;
    double pixels = 0;
    double rgb_sum = 0;
    double rgb_worst = 1e9;
    double alpha_sum = 0;
    double alpha_worst = 1e9;
    int images = 0;
    int alpha_images = 0;
};

bool load(const std::string& path, image& out) {
    ILuint id = ilGenImage();
    ilBindImage(id);
    bool ok = ilLoadImage(path.c_str()) == IL_TRUE &&
              ilConvertImage(IL_RGBA, IL_UNSIGNED_BYTE) == IL_TRUE;
    if (ok) {
        out.width = ilGetInteger(IL_IMAGE_WIDTH);
        out.height = ilGetInteger(IL_IMAGE_HEIGHT);
        out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
        std::memcpy(out.rgba.data(), ilGetData(), out.rgba.size());
        for (std::size_t i = 3; i < out.rgba.size(); i += 4)
            out.has_alpha |= out.rgba[i] != 255;
        out.opaque = out.rgba;
        for (std::size_t i = 3; i < out.opaque.size(); i += 4)
            out.opaque[i] = 255;
    }
    ilDeleteImage(id);
    return ok;
}

double psnr(double mse) {
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int squish_flags(dxt_format f) {
    return f == dxt_format::dxt5   ? squish::kDxt5
           : f == dxt_format::dxt3 ? squish::kDxt3
                                   : squish::kDxt1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder = "../shared/corpus";
    bool with_best = true;
    bool with_peers = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-best")
            with_best = false;
        else if (arg == "--no-peers")
            with_peers = false;
        else
            folder = arg;
    }
    ilInit();
    std::vector<image> images;
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() != ".txt")
            paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
        image img;
        img.name = p.filename().string();
        if (load(p.string(), img))
            images.push_back(std::move(img));
    }
    std::printf("%zu images from %s; vector level %s, %u threads\n", images.size(), folder.c_str(),
                dxt_vector_level(), std::thread::hardware_concurrency());

    std::vector<encoder> encoders;
    if (with_peers)
        encoders.push_back({"squish range fit", true, squish::kColourRangeFit, {}});
    if (with_peers)
        encoders.push_back({"squish cluster fit", true, squish::kColourClusterFit, {}});
    if (with_best && with_peers)
        encoders.push_back(
            {"squish iterative cluster fit", true, squish::kColourIterativeClusterFit, {}});
    for (dxt_quality level : {dxt_quality::quick, dxt_quality::normal, dxt_quality::best}) {
        if (level == dxt_quality::best && !with_best)
            continue;
        encoder e;
        e.name = level == dxt_quality::quick    ? "velmira quick"
                 : level == dxt_quality::normal ? "velmira normal"
                                                : "velmira best";
        e.options.quality = level;
        encoders.push_back(e);
    }

    for (dxt_format format : {dxt_format::dxt1c, dxt_format::dxt5}) {
        std::printf("\n%s (RGB PSNR over all images, alpha PSNR over images with alpha)\n",
                    format == dxt_format::dxt1c ? "DXT1" : "DXT5");
        std::printf("%-30s %8s %9s %9s %9s %9s\n", "encoder", "MP/s", "RGB mean", "RGB worst",
                    "A mean", "A worst");
        for (const encoder& enc : encoders) {
            score s;
            for (const image& img : images) {
                std::vector<std::uint8_t> blocks(dxt_level_bytes(format, img.width, img.height));
                // DXT1 is judged on opaque colour: the peers would punch holes at alpha < 128.
                const std::vector<std::uint8_t>& source =
                    format == dxt_format::dxt1c ? img.opaque : img.rgba;
                const double start = now();
                if (enc.squish)
                    squish::CompressImage(source.data(), img.width, img.height, blocks.data(),
                                          squish_flags(format) | enc.squish_fit);
                else
                    dxt_encode({source.data(), img.width, img.height,
                                static_cast<std::size_t>(img.width) * 4},
                               format, enc.options, blocks);
                s.seconds += now() - start;
                s.pixels += static_cast<double>(img.width) * img.height;
                std::vector<std::uint8_t> decoded(img.rgba.size());
                dxt_decode(blocks, format, img.width, img.height, decoded.data(),
                           static_cast<std::size_t>(img.width) * 4);
                double rgb = 0;
                double alpha = 0;
                for (std::size_t i = 0; i < decoded.size(); i += 4) {
                    for (int ch = 0; ch < 3; ++ch) {
                        const double d = double(decoded[i + ch]) - source[i + ch];
                        rgb += d * d;
                    }
                    const double d = double(decoded[i + 3]) - source[i + 3];
                    alpha += d * d;
                }
                const double n = static_cast<double>(img.width) * img.height;
                const double rgb_psnr = psnr(rgb / (3 * n));
                s.rgb_sum += rgb_psnr;
                s.rgb_worst = std::min(s.rgb_worst, rgb_psnr);
                ++s.images;
                if (img.has_alpha && format == dxt_format::dxt5) {
                    const double a = psnr(alpha / n);
                    s.alpha_sum += a;
                    s.alpha_worst = std::min(s.alpha_worst, a);
                    ++s.alpha_images;
                }
            }
            std::printf("%-30s %8.2f %9.3f %9.3f", enc.name.c_str(), s.pixels / s.seconds / 1e6,
                        s.rgb_sum / s.images, s.rgb_worst);
            if (s.alpha_images > 0)
                std::printf(" %9.3f %9.3f", s.alpha_sum / s.alpha_images, s.alpha_worst);
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
