// Benchmark of our DXT encoder against libsquish and `nvcompress -fast`, side by side in one run
// over a folder of textures: throughput (megapixels per second) and RGB and alpha PSNR per encoder.
#include <IL/il.h>
#include <fcntl.h>
#include <spawn.h>
#include <squish.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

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
    bool nvcompress = false;  // whole `nvcompress -fast -nomips` process per image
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

// Writes an uncompressed 32-bit TGA (top-left origin) that nvcompress reads.
bool write_tga(const std::string& path, const std::vector<std::uint8_t>& rgba, int width,
               int height) {
    std::vector<std::uint8_t> bytes(18, 0);
    bytes[2] = 2;
    bytes[12] = std::uint8_t(width), bytes[13] = std::uint8_t(width >> 8);
    bytes[14] = std::uint8_t(height), bytes[15] = std::uint8_t(height >> 8);
    bytes[16] = 32, bytes[17] = 0x28;
    bytes.reserve(18 + rgba.size());
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        bytes.insert(bytes.end(), {rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3]});
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// Runs `argv` with its output discarded and waits; false when it could not start or failed.
bool run_quiet(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The top level's blocks of a DDS file with the classic 128-byte header.
bool read_dds_blocks(const std::string& path, std::vector<std::uint8_t>& blocks) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.size() < 128 + blocks.size() || std::memcmp(bytes.data(), "DDS ", 4) != 0)
        return false;
    std::memcpy(blocks.data(), bytes.data() + 128, blocks.size());
    return true;
}

int squish_flags(dxt_format f) {
    return f == dxt_format::dxt5   ? squish::kDxt5
           : f == dxt_format::dxt3 ? squish::kDxt3
                                   : squish::kDxt1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder = VELMIRA_CORPUS_DIR;
    bool with_best = true;
    bool with_peers = true;
    std::string only;      // runs only the encoders whose names hold one of these texts
    unsigned threads = 0;  // ours; 0 means one per core
    dxt_vectors widest = dxt_vectors::avx512;  // ours: the widest vector set it may use
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-best")
            with_best = false;
        else if (arg == "--no-peers")
            with_peers = false;
        else if (arg == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (arg == "--threads" && i + 1 < argc)
            threads = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (arg == "--vectors" && i + 1 < argc) {
            const std::string set = argv[++i];
            widest = set == "sse2"   ? dxt_vectors::sse2
                     : set == "avx2" ? dxt_vectors::avx2
                                     : dxt_vectors::avx512;
        } else if (arg.starts_with("-")) {
            std::fprintf(stderr,
                         "usage: dxt_encoder_bench [--no-best] [--no-peers] [--only \"a|b\"] "
                         "[--threads N] [--vectors sse2|avx2|avx512] [folder]\n");
            return 2;
        } else
            folder = arg;
    }
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        std::fprintf(stderr, "dxt_encoder_bench: no folder %s\n", folder.c_str());
        return 2;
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
    const char* omp = std::getenv("OMP_NUM_THREADS");
    std::printf(
        "%zu images from %s, top level only; ours: vector level %s, %u threads; libsquish: OpenMP, "
        "%s threads; nvcompress -fast -nomips: whole process per image (TGA input)\n",
        images.size(), folder.c_str(), dxt_vector_level(widest),
        threads != 0 ? threads : std::thread::hardware_concurrency(),
        omp != nullptr ? omp : "default (one per core)");

    const std::filesystem::path work = std::filesystem::temp_directory_path() /
                                       ("velmira-dxt-encoder-bench-" + std::to_string(getpid()));
    const bool nvcompress = with_peers && std::filesystem::exists("/usr/bin/nvcompress");
    if (nvcompress) {
        std::filesystem::create_directories(work);
        for (std::size_t i = 0; i < images.size(); ++i) {
            const std::string stem = (work / std::to_string(i)).string();
            write_tga(stem + "-opaque.tga", images[i].opaque, images[i].width, images[i].height);
            write_tga(stem + "-rgba.tga", images[i].rgba, images[i].width, images[i].height);
        }
    }

    std::vector<encoder> encoders;
    if (with_peers)
        encoders.push_back({"squish range fit", true, squish::kColourRangeFit, false, {}});
    if (with_peers)
        encoders.push_back({"squish cluster fit", true, squish::kColourClusterFit, false, {}});
    if (with_best && with_peers)
        encoders.push_back(
            {"squish iterative cluster fit", true, squish::kColourIterativeClusterFit, false, {}});
    if (nvcompress) {
        encoder e;
        e.name = "nvcompress -fast";
        e.nvcompress = true;
        encoders.push_back(e);
    }
    for (dxt_quality level : {dxt_quality::quick, dxt_quality::normal, dxt_quality::best}) {
        if (level == dxt_quality::best && !with_best)
            continue;
        encoder e;
        e.name = level == dxt_quality::quick    ? "velmira quick"
                 : level == dxt_quality::normal ? "velmira normal"
                                                : "velmira best";
        e.options.quality = level;
        e.options.threads = threads;
        e.options.widest = widest;
        encoders.push_back(e);
    }

    // --only takes texts separated by '|'; an encoder runs when its name holds one of them.
    std::erase_if(encoders, [&](const encoder& e) {
        std::size_t from = 0;
        for (;;) {
            const std::size_t bar = only.find('|', from);
            if (e.name.find(only.substr(from, bar - from)) != std::string::npos)
                return false;
            if (bar == std::string::npos)
                return true;
            from = bar + 1;
        }
    });
    std::map<std::pair<std::string, int>, std::pair<double, double>> results;  // MP/s, RGB dB
    // RGB dB of each image in turn, by encoder and format.
    std::map<std::pair<std::string, int>, std::vector<double>> per_image;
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
                if (enc.nvcompress) {
                    const std::string stem = (work / std::to_string(&img - images.data())).string();
                    const std::string dds = stem + ".dds";
                    std::filesystem::remove(dds);
                    const double start = now();
                    const bool ran = run_quiet(
                        {"/usr/bin/nvcompress", "-fast", "-nomips",
                         format == dxt_format::dxt1c ? "-bc1" : "-bc3",
                         stem + (format == dxt_format::dxt1c ? "-opaque.tga" : "-rgba.tga"), dds});
                    s.seconds += now() - start;
                    if (!ran || !read_dds_blocks(dds, blocks)) {
                        std::fprintf(stderr, "nvcompress failed on %s\n", img.name.c_str());
                        continue;
                    }
                    std::filesystem::remove(dds);
                }
                const double start = now();
                if (enc.squish)
                    squish::CompressImage(source.data(), img.width, img.height, blocks.data(),
                                          squish_flags(format) | enc.squish_fit);
                else if (!enc.nvcompress)
                    dxt_encode({source.data(), img.width, img.height,
                                static_cast<std::size_t>(img.width) * 4},
                               format, enc.options, blocks);
                if (!enc.nvcompress)
                    s.seconds += now() - start;
                s.pixels += static_cast<double>(img.width) * img.height;
                std::vector<std::uint8_t> decoded(img.rgba.size());
                // Decoded by libsquish, not by our own decoder.
                squish::DecompressImage(decoded.data(), img.width, img.height, blocks.data(),
                                        squish_flags(format));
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
                per_image[{enc.name, format == dxt_format::dxt1c ? 1 : 5}].push_back(rgb_psnr);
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
            results[{enc.name, format == dxt_format::dxt1c ? 1 : 5}] = {s.pixels / s.seconds / 1e6,
                                                                        s.rgb_sum / s.images};
        }
    }
    std::printf("\nratios (speed x, mean RGB PSNR difference dB), DXT1 / DXT5\n");
    for (const encoder& ours : encoders) {
        if (ours.squish || ours.nvcompress)
            continue;
        for (const encoder& peer : encoders) {
            if (!peer.squish && !peer.nvcompress)
                continue;
            std::printf("%-15s vs %-29s", ours.name.c_str(), peer.name.c_str());
            for (int f : {1, 5}) {
                const auto a = results[{ours.name, f}];
                const auto b = results[{peer.name, f}];
                std::printf("  %7.2fx %+6.2f dB", a.first / b.first, a.second - b.second);
            }
            std::printf("\n");
        }
    }
    // Image by image against libsquish's cluster fit: the worst difference and where, and how
    // many images lose more than 0.05 dB.
    const auto& cluster = per_image[{"squish cluster fit", 1}];
    if (!cluster.empty()) {
        std::printf(
            "\nper image against squish cluster fit (RGB dB): mean, worst (image), images below "
            "-0.05 dB; DXT1 / DXT5\n");
        for (const encoder& ours : encoders) {
            if (ours.squish || ours.nvcompress)
                continue;
            std::printf("%-15s", ours.name.c_str());
            for (int f : {1, 5}) {
                const auto& a = per_image[{ours.name, f}];
                const auto& b = per_image[{"squish cluster fit", f}];
                if (a.size() != b.size() || a.empty()) {
                    std::printf("  %40s", "n/a");
                    continue;
                }
                double sum = 0;
                double worst = 1e9;
                std::size_t worst_at = 0;
                int below = 0;
                for (std::size_t i = 0; i < a.size(); ++i) {
                    const double d = a[i] - b[i];
                    sum += d;
                    if (d < worst) {
                        worst = d;
                        worst_at = i;
                    }
                    below += d < -0.05 ? 1 : 0;
                }
                std::printf("  %+6.3f %+6.3f (%-20.20s) %2d", sum / double(a.size()), worst,
                            images[worst_at].name.c_str(), below);
            }
            std::printf("\n");
        }
    }
    if (nvcompress)
        std::filesystem::remove_all(work);
    return 0;
}
