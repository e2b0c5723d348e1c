// Loads of a small and a large texture through devil_wrapper, with the image library in this
// process and in velmira-imaged, side by side. Run by hand: image_load_bench [corpus folder].
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/paths.h"
#include "tools/devil_wrapper/devil_wrapper.h"

namespace {

using velmira::image_wrapper;

constexpr int kRounds = 31;

double load_ms(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    if (!image_wrapper.load(path))
        return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Median milliseconds of kRounds loads of `path` in this process and through the helper. The two
// alternate round by round, so that load from other programs on the machine falls on both alike.
std::pair<double, double> median_load_ms(const std::string& path, const std::string& helper) {
    std::vector<double> local;
    std::vector<double> remote;
    for (int i = 0; i <= kRounds; ++i) {
        image_wrapper.run_in_process();
        const double in_process = load_ms(path);
        image_wrapper.use_helper(helper);
        image_wrapper.load(path);  // starts the helper and warms its caches
        const double through_helper = load_ms(path);
        if (in_process < 0 || through_helper < 0)
            return {-1, -1};
        if (i == 0)
            continue;  // the first round warms the file cache
        local.push_back(in_process);
        remote.push_back(through_helper);
    }
    return {median(local), median(remote)};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string corpus = argc > 1 ? argv[1] : CORPUS_DIR;
    const std::string work = (std::filesystem::temp_directory_path() / "velmira-bench").string();
    std::filesystem::create_directories(work);

    // The same pixels in a cheap-to-decode format as well, so the helper's own cost shows.
    struct sample {
        std::string label;
        std::string path;
    };
    std::vector<sample> samples = {
        {"2048x2048 jpg", corpus + "/a02_rock_formation_cc.jpg"},
        {"256x256 png", corpus + "/a24_scorch.png"},
    };
    image_wrapper.run_in_process();
    for (const auto& [source, target] :
         {std::pair{corpus + "/a02_rock_formation_cc.jpg", work + "/rock_2048.tga"},
          std::pair{corpus + "/a24_scorch.png", work + "/scorch_256.tga"}}) {
        std::string tga = "tga";
        if (image_wrapper.load(source) && image_wrapper.save(target, tga))
            samples.push_back({std::to_string(image_wrapper.width()) + "x" +
                                   std::to_string(image_wrapper.height()) + " tga",
                               target});
    }

    std::printf("%-16s %12s %12s %12s %9s\n", "texture", "in-process", "helper", "difference",
                "ratio");
    for (const auto& s : samples) {
        const auto [local, remote] =
            median_load_ms(s.path, velmira::install_dir() + "velmira-imaged");
        std::printf("%-16s %9.2f ms %9.2f ms %9.2f ms %8.1f%%\n", s.label.c_str(), local, remote,
                    remote - local, local > 0 ? 100.0 * (remote - local) / local : 0.0);
    }
    image_wrapper.run_in_process();
    std::filesystem::remove_all(work);
    return 0;
}
