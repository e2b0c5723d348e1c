// bench_dxt_process: the whole s3tc and nvdxt processes (decode, mipmaps, DXT, file) against
// `nvcompress -fast` with mipmaps on the same source files, in CPU seconds (user + system of the
// child, all its threads) and RGB PSNR of the top level decoded by libsquish. Run by hand
// (scripts/bench dxt-process [corpus folder] [repeats]); prints per-file figures and the ratios.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "producers/dds_file.h"
#include "producers/dxt_codec.h"
#include "producers/source_image.h"

namespace fs = std::filesystem;
using namespace velmira;

namespace {

double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::optional<rgba_image> top_level(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto info = read_dds_file(bytes);
    if (!info || info->levels.size() < 2)  // every run asks for mipmaps
        return std::nullopt;
    return decompress_level(info->levels[0].data(), int(info->width), int(info->height),
                            info->format);
}

// RGB PSNR over the pixels DXT1 keeps (alpha 128 or more in the source): the others decode as
// transparent black from every producer.
double kept_rgb_psnr(const rgba_image& source, const rgba_image& decoded) {
    double sum = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < source.pixels.size(); i += 4) {
        if (source.pixels[i + 3] < 128)
            continue;
        ++kept;
        for (int c = 0; c < 3; ++c) {
            const double e = double(source.pixels[i + c]) - double(decoded.pixels[i + c]);
            sum += e * e;
        }
    }
    if (kept == 0)
        return 99;
    const double mse = sum / (3.0 * double(kept));
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

struct source {
    std::string name;
    std::string path;  // a copy in the work folder (s3tc writes beside its source)
    rgba_image image;
    bool alpha;
};

struct program {
    const char* name;
    // The argument vector for `src`, writing `out` (or beside the source for s3tc).
    std::vector<std::string> (*arguments)(const std::string& bin, const source& src, bool dxt5,
                                          const std::string& out, const std::string& folder);
    bool beside_source;
};

struct result {
    double cpu = 0;
    double psnr = 0;
    bool ok = false;
};

result run(const program& p, const std::string& bin, const source& src, bool dxt5,
           const std::string& folder, int repeats) {
    const std::string stem = fs::path(src.path).stem().string() + ".dds";
    const std::string out = p.beside_source ? (fs::path(src.path).parent_path() / stem).string()
                                            : (fs::path(folder) / stem).string();
    result r;
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        fs::remove(out);
        const double before = children_cpu_seconds();
        const auto child = platform::run_hidden_and_wait(p.arguments(bin, src, dxt5, out, folder));
        times.push_back(children_cpu_seconds() - before);
        if (!child.started || child.exit_code != 0)
            return r;
    }
    std::sort(times.begin(), times.end());
    r.cpu = times[times.size() / 2];
    const auto decoded = top_level(out);
    fs::remove(out);
    if (!decoded || decoded->pixels.size() != src.image.pixels.size())
        return r;
    r.psnr = dxt5 ? rgb_psnr(src.image, *decoded) : kept_rgb_psnr(src.image, *decoded);
    r.ok = true;
    return r;
}

std::vector<std::string> s3tc_arguments(const std::string& bin, const source& src, bool dxt5,
                                        const std::string&, const std::string&) {
    return {bin + "/s3tc", dxt5 ? "/5" : "/1", "/m", src.path};
}

std::vector<std::string> nvdxt_arguments(const std::string& bin, const source& src, bool dxt5,
                                         const std::string&, const std::string& folder) {
    return {bin + "/nvdxt", "-overwrite",
            "-24",          dxt5 ? "dxt5" : "dxt1c",
            "-32",          dxt5 ? "dxt5" : "dxt1a",
            "-outdir",      folder,
            src.path};
}

std::vector<std::string> nvcompress_arguments(const std::string&, const source& src, bool dxt5,
                                              const std::string& out, const std::string&) {
    return {"/usr/bin/nvcompress", "-fast",
            dxt5        ? "-bc3"
            : src.alpha ? "-bc1a"
                        : "-bc1",
            src.path, out};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string corpus = argc > 1 ? argv[1] : VELMIRA_CORPUS_DIR;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string bin = fs::read_symlink("/proc/self/exe").parent_path().string();
    if (!fs::exists("/usr/bin/nvcompress")) {
        std::fprintf(stderr, "nvcompress is not installed (package libnvtt-bin)\n");
        return 1;
    }
    const fs::path work =
        fs::temp_directory_path() /
        ("velmira-bench-dxt-process-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    const std::string out = (work / "out").string();
    fs::create_directories(out);

    // The formats nvcompress reads itself, so that every program decodes the same file.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".png" || ext == ".jpg" || ext == ".tga")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<source> sources;
    for (const fs::path& file : files) {
        std::string reason;
        auto image = load_source_image(file.string(), reason);
        if (!image) {
            std::fprintf(stderr, "skipping %s: %s\n", file.filename().c_str(), reason.c_str());
            continue;
        }
        const fs::path copy = work / file.filename();
        fs::copy_file(file, copy);
        const bool alpha = has_alpha(*image);
        sources.push_back({file.filename().string(), copy.string(), std::move(*image), alpha});
    }

    const program programs[] = {{"s3tc", s3tc_arguments, true},
                                {"nvdxt", nvdxt_arguments, false},
                                {"nvcompress -fast", nvcompress_arguments, false}};
    std::printf(
        "%zu sources from %s; whole process with mipmaps, CPU seconds (user + system, median of "
        "%d runs), RGB PSNR of the top level decoded by libsquish (DXT1: over the pixels with "
        "alpha "
        "128 or more)\n",
        sources.size(), corpus.c_str(), repeats);
    for (const bool dxt5 : {false, true}) {
        std::printf("\n%s %-28s %9s %7s %9s %7s %9s %7s %7s %7s\n", dxt5 ? "DXT5" : "DXT1", "file",
                    "s3tc s", "dB", "nvdxt s", "dB", "nvc s", "dB", "s3/nvc", "nv/nvc");
        double total[3] = {0, 0, 0}, psnr[3] = {0, 0, 0};
        double png_total[3] = {0, 0, 0};
        int counted = 0;
        for (const source& src : sources) {
            result r[3];
            for (int p = 0; p < 3; ++p)
                r[p] = run(programs[p], bin, src, dxt5, out, repeats);
            if (!r[0].ok || !r[1].ok || !r[2].ok) {
                std::printf("     %-28s  a run failed or gave no usable file\n", src.name.c_str());
                continue;
            }
            ++counted;
            for (int p = 0; p < 3; ++p) {
                total[p] += r[p].cpu;
                psnr[p] += r[p].psnr;
                if (fs::path(src.name).extension() == ".png")
                    png_total[p] += r[p].cpu;
            }
            std::printf("     %-28s %9.4f %7.2f %9.4f %7.2f %9.4f %7.2f %7.2f %7.2f\n",
                        src.name.c_str(), r[0].cpu, r[0].psnr, r[1].cpu, r[1].psnr, r[2].cpu,
                        r[2].psnr, r[0].cpu / r[2].cpu, r[1].cpu / r[2].cpu);
            std::fflush(stdout);
        }
        if (counted == 0)
            continue;
        std::printf("     %-28s %9.4f %7.2f %9.4f %7.2f %9.4f %7.2f %7.2f %7.2f\n",
                    "all (CPU sum, mean dB)", total[0], psnr[0] / counted, total[1],
                    psnr[1] / counted, total[2], psnr[2] / counted, total[0] / total[2],
                    total[1] / total[2]);
        if (png_total[2] > 0)
            std::printf("     %-28s %9.4f %7s %9.4f %7s %9.4f %7s %7.2f %7.2f\n",
                        "png files (CPU sum)", png_total[0], "", png_total[1], "", png_total[2], "",
                        png_total[0] / png_total[2], png_total[1] / png_total[2]);
    }
    std::printf("\nratios are CPU time of ours over nvcompress -fast: below 1 is faster\n");
    fs::remove_all(work);
    return 0;
}
