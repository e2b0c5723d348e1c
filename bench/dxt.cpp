// bench_dxt: speed and quality of our DXT producers against their peers over the texture corpus.
// Run by hand (scripts/bench dxt); prints one table and the ratios of our producers to each peer.
#include <IL/il.h>
#include <IL/ilu.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "producers/dds_file.h"
#include "producers/dxt_codec.h"
#include "producers/mipmap_chain.h"
#include "producers/source_image.h"

namespace fs = std::filesystem;
using namespace velmira;

namespace {

struct source {
    std::string name;
    std::string tga;  // the RGBA copy the command-line peers read
    rgba_image image;
    bool alpha;
};

struct score {
    double seconds = 0, megapixels = 0;
    std::vector<double> rgb, alpha;
    bool missing = false;
};

void add_result(score& s, const source& src, const std::optional<rgba_image>& decoded,
                double seconds) {
    if (!decoded || decoded->pixels.size() != src.image.pixels.size()) {
        std::fprintf(stderr, "  no usable output for %s\n", src.name.c_str());
        return;
    }
    s.seconds += seconds;
    s.megapixels += double(src.image.width) * src.image.height / 1e6;
    s.rgb.push_back(rgb_psnr(src.image, *decoded));
    if (src.alpha)
        s.alpha.push_back(alpha_psnr(src.image, *decoded));
}

std::optional<rgba_image> decode_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto info = read_dds_file(bytes);
    if (!info)
        return std::nullopt;
    return decompress_level(info->levels[0].data(), int(info->width), int(info->height),
                            info->format);
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A peer that runs a program: `arguments(source, format, output)` gives its argument vector.
using command =
    std::function<std::vector<std::string>(const source&, dxt_format, const std::string&)>;

// `next_to_source`: the program writes beside its source instead of into `folder`.
void run_command_peer(score& s, const std::vector<source>& sources, dxt_format format,
                      const std::string& folder, const command& make, bool next_to_source = false) {
    for (const source& src : sources) {
        const fs::path name = fs::path(src.tga).stem().string() + ".dds";
        const std::string out = next_to_source ? (fs::path(src.tga).parent_path() / name).string()
                                               : (fs::path(folder) / name).string();
        fs::remove(out);
        const auto arguments = make(src, format, out);
        const double start = now();
        const auto result = platform::run_hidden_and_wait(arguments);
        const double seconds = now() - start;
        if (!result.started) {
            s.missing = true;
            return;
        }
        add_result(s, src, decode_file(out), seconds);
        fs::remove(out);
    }
}

void run_squish_peer(score& s, const std::vector<source>& sources, dxt_format format,
                     dxt_engine engine) {
    for (const source& src : sources) {
        std::string reason;
        const double start = now();
        std::vector<std::vector<std::uint8_t>> levels;
        for (const rgba_image& level : build_mipmap_chain(src.image)) {
            levels.push_back(*compress_level(level, {format, engine, false, false}, reason));
        }
        const double seconds = now() - start;
        add_result(s, src,
                   decompress_level(levels[0].data(), src.image.width, src.image.height, format),
                   seconds);
    }
}

void run_devil_peer(score& s, const std::vector<source>& sources, dxt_format format,
                    const std::string& folder) {
    const ILenum kind = format == dxt_format::dxt3   ? IL_DXT3
                        : format == dxt_format::dxt5 ? IL_DXT5
                                                     : IL_DXT1;
    for (const source& src : sources) {
        const std::string out = folder + "/devil.dds";
        fs::remove(out);
        ILuint name = 0;
        ilGenImages(1, &name);
        ilBindImage(name);
        const double start = now();
        ilTexImage(ILuint(src.image.width), ILuint(src.image.height), 1, 4, IL_RGBA,
                   IL_UNSIGNED_BYTE, const_cast<std::uint8_t*>(src.image.pixels.data()));
        ilSetInteger(IL_DXTC_FORMAT, ILint(kind));
        iluBuildMipmaps();
        ilEnable(IL_FILE_OVERWRITE);
        ilSave(IL_DDS, out.c_str());
        const double seconds = now() - start;
        ilDeleteImages(1, &name);
        add_result(s, src, decode_file(out), seconds);
    }
}

const char* dxt_flag(dxt_format format, bool alpha) {
    if (format == dxt_format::dxt3)
        return "dxt3";
    if (format == dxt_format::dxt5)
        return "dxt5";
    return alpha ? "dxt1a" : "dxt1c";
}

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v)
        sum += x;
    return v.empty() ? NAN : sum / double(v.size());
}

double worst(const std::vector<double>& v) {
    double w = INFINITY;
    for (double x : v)
        w = std::min(w, x);
    return v.empty() ? NAN : w;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string corpus = argc > 1 ? argv[1] : VELMIRA_CORPUS_DIR;
    const std::string bin = fs::read_symlink("/proc/self/exe").parent_path().string();
    const fs::path work =
        fs::temp_directory_path() /
        ("velmira-bench-dxt-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(work);

    std::vector<source> sources;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (entry.path().filename() != "MANIFEST.txt")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::string reason;
        auto image = load_source_image(file.string(), reason);
        if (!image) {
            std::fprintf(stderr, "skipping %s: %s\n", file.filename().c_str(), reason.c_str());
            continue;
        }
        const std::string tga = (work / (file.stem().string() + ".tga")).string();
        write_tga_file(tga, *image);
        const bool alpha = has_alpha(*image);
        sources.push_back({file.filename().string(), tga, std::move(*image), alpha});
    }
    std::printf(
        "%zu sources from %s, DXT with mipmaps; MP/s of top-level pixels, PSNR of the decoded top "
        "level\n\n",
        sources.size(), corpus.c_str());

    const std::string out = (work / "out").string();
    fs::create_directories(out);
    const bool magick = fs::exists("/usr/bin/convert") || fs::exists("/usr/bin/magick");
    const std::string magick_program =
        fs::exists("/usr/bin/magick") ? "/usr/bin/magick" : "/usr/bin/convert";
    const bool nvcompress = fs::exists("/usr/bin/nvcompress");

    struct peer {
        std::string name;
        bool ours;
        std::function<void(score&, dxt_format)> run;
    };
    const auto nvdxt = [&](bool quick) {
        return [&, quick](score& s, dxt_format f) {
            run_command_peer(s, sources, f, out,
                             [&, quick](const source& src, dxt_format format, const std::string&) {
                                 std::vector<std::string> a{bin + "/nvdxt", "-overwrite",
                                                            "-24",          dxt_flag(format, false),
                                                            "-32",          dxt_flag(format, true),
                                                            "-outdir",      out,
                                                            src.tga};
                                 if (quick)
                                     a.insert(a.begin() + 1, "-quick");
                                 return a;
                             });
        };
    };
    const auto nvcompress_peer = [&](bool fast) {
        return [&, fast](score& s, dxt_format f) {
            if (!nvcompress) {
                s.missing = true;
                return;
            }
            run_command_peer(s, sources, f, out,
                             [fast](const source& src, dxt_format format, const std::string& o) {
                                 const char* bc = format == dxt_format::dxt3   ? "-bc2"
                                                  : format == dxt_format::dxt5 ? "-bc3"
                                                  : src.alpha                  ? "-bc1a"
                                                                               : "-bc1";
                                 std::vector<std::string> a{"/usr/bin/nvcompress", bc, src.tga, o};
                                 if (fast)
                                     a.insert(a.begin() + 1, "-fast");
                                 return a;
                             });
        };
    };
    std::vector<peer> peers{
        {"s3tc", true,
         [&](score& s, dxt_format f) {
             run_command_peer(
                 s, sources, f, out,
                 [&](const source& src, dxt_format format, const std::string&) {
                     const char* option = format == dxt_format::dxt3   ? "/3"
                                          : format == dxt_format::dxt5 ? "/5"
                                                                       : "/1";
                     return std::vector<std::string>{bin + "/s3tc", option, "/m", src.tga};
                 },
                 true);
         }},
        {"nvdxt", true, nvdxt(false)},
        {"nvdxt -quick", true, nvdxt(true)},
        {"nvcompress", false, nvcompress_peer(false)},
        {"nvcompress -fast", false, nvcompress_peer(true)},
        {"ImageMagick", false,
         [&](score& s, dxt_format f) {
             if (!magick) {
                 s.missing = true;
                 return;
             }
             run_command_peer(
                 s, sources, f, out,
                 [&](const source& src, dxt_format format, const std::string& o) {
                     return std::vector<std::string>{
                         magick_program, src.tga, "-define",
                         std::string("dds:compression=") + (format == dxt_format::dxt3   ? "dxt3"
                                                            : format == dxt_format::dxt5 ? "dxt5"
                                                                                         : "dxt1"),
                         o};
                 });
         }},
        {"DevIL", false, [&](score& s, dxt_format f) { run_devil_peer(s, sources, f, out); }},
        {"squish range fit", false,
         [&](score& s, dxt_format f) {
             run_squish_peer(s, sources, f, dxt_engine::squish_range_fit);
         }},
        {"squish cluster fit", false,
         [&](score& s, dxt_format f) {
             run_squish_peer(s, sources, f, dxt_engine::squish_cluster_fit);
         }},
    };

    const dxt_format formats[] = {dxt_format::dxt1c, dxt_format::dxt3, dxt_format::dxt5};
    std::map<std::pair<std::string, int>, score> scores;
    std::printf("%-19s %-5s %8s %9s %9s %9s %9s\n", "producer", "fmt", "MP/s", "RGB mean",
                "RGB worst", "A mean", "A worst");
    for (const peer& p : peers) {
        for (int f = 0; f < 3; ++f) {
            score& s = scores[{p.name, f}];
            p.run(s, formats[f]);
            const char* fmt = f == 0 ? "DXT1" : f == 1 ? "DXT3" : "DXT5";
            if (s.missing || s.rgb.empty()) {
                std::printf("%-19s %-5s %8s %9s %9s %9s %9s\n", p.name.c_str(), fmt, "n/a", "n/a",
                            "n/a", "n/a", "n/a");
            } else {
                std::printf("%-19s %-5s %8.2f %9.2f %9.2f %9.2f %9.2f\n", p.name.c_str(), fmt,
                            s.megapixels / s.seconds, mean(s.rgb), worst(s.rgb), mean(s.alpha),
                            worst(s.alpha));
            }
            std::fflush(stdout);
        }
    }
    std::printf(
        "\nratios of ours to each peer (speed x, mean RGB PSNR difference dB) for DXT1 / DXT3 / "
        "DXT5\n");
    for (const peer& ours : peers) {
        if (!ours.ours)
            continue;
        for (const peer& other : peers) {
            if (other.ours)
                continue;
            std::printf("%-13s vs %-19s", ours.name.c_str(), other.name.c_str());
            for (int f = 0; f < 3; ++f) {
                const score& a = scores[{ours.name, f}];
                const score& b = scores[{other.name, f}];
                if (a.rgb.empty() || b.rgb.empty()) {
                    std::printf("  %18s", "n/a");
                } else {
                    std::printf("  %7.2fx %+7.2f dB",
                                (a.megapixels / a.seconds) / (b.megapixels / b.seconds),
                                mean(a.rgb) - mean(b.rgb));
                }
            }
            std::printf("\n");
        }
    }
    fs::remove_all(work);
    return 0;
}
