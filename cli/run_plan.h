// What one start of velmira-cli converts: the files named on the command line and the image
// files beneath the folders named with -r, as runs of one folder each.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmira {

// One run: files of one folder, converted into one output folder.
struct run_plan {
    std::string folder;
    std::string output_folder;
    std::vector<std::string> names;
};

struct plan_request {
    std::vector<std::string> arguments;  // files, and with `recursive` folders, in given order
    bool recursive = false;
    // The -o folder; the output tree beneath it mirrors each named folder's tree.
    std::optional<std::string> mirror_root;
    // The output folder of files not under a -o mirror; empty: each file's own folder.
    std::string output_folder;
};

// True for the names of the input formats (bmp dds jpg png psd tga, letter case ignored).
bool is_image_name(const std::string& name);

// The runs, in order: the named files grouped by folder as given (one folder written two ways is
// one folder), then for each named folder its own files and its subfolders' in name order, depth
// first. A folder reached twice (through a symbolic link) is walked once, and the -o folder is
// never walked. On a usage error gives no value and sets `error`.
std::optional<std::vector<run_plan>> plan_runs(const plan_request& request, std::string& error);

}  // namespace velmira
