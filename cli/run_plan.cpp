// Walking the named folders and grouping files into runs.
#include "cli/run_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <utility>

#include "app/paths.h"
#include "convert/file_identity.h"
#include "platform/files.h"

namespace velmira {

namespace {

namespace fs = std::filesystem;

using entry_id = std::pair<dev_t, ino_t>;

std::optional<entry_id> folder_id(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return entry_id{info.st_dev, info.st_ino};
}

class planner {
  public:
    explicit planner(const plan_request& request) : request_(request) {
        if (request.mirror_root)
            if (auto id = folder_id(*request.mirror_root))
                skipped_ = *id;
    }

    void add_file(const std::string& path) {
        const std::string folder = get_folder(path, false, true).value_or(".");
        const std::string name = get_file_name(path, true).value_or(path);
        const std::string output = request_.output_folder.empty() ? folder : request_.output_folder;
        add(folder, output, name);
    }

    // Every image file beneath `folder`; its tree mirrored below `mirror` when that is set.
    void add_tree(const std::string& folder, const std::optional<std::string>& mirror) {
        const auto id = folder_id(folder);
        if (!id || (skipped_ && *id == *skipped_) || !walked_.insert(*id).second)
            return;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            const std::string path = join_path(folder, name);
            if (platform::is_enterable_folder(path)) {
                folders.push_back(name);
            } else if (is_image_name(name) && platform::is_regular_file(path)) {
                files.push_back(name);
            }
        }
        if (error)
            std::fprintf(stderr, "velmira-cli: cannot read the folder '%s'; its files are left\n",
                         folder.c_str());
        std::sort(files.begin(), files.end());
        std::sort(folders.begin(), folders.end());
        const std::string output = mirror                           ? *mirror
                                   : request_.output_folder.empty() ? folder
                                                                    : request_.output_folder;
        for (const auto& name : files)
            add(folder, output, name);
        for (const auto& name : folders) {
            add_tree(join_path(folder, name),
                     mirror ? std::optional<std::string>(join_path(*mirror, name)) : std::nullopt);
        }
    }

    std::vector<run_plan> runs;

  private:
    void add(const std::string& folder, const std::string& output, const std::string& name) {
        run_plan* run = nullptr;
        for (auto& existing : runs) {
            if ((existing.folder == folder || same_entry(existing.folder, folder)) &&
                existing.output_folder == output)
                run = &existing;
        }
        if (run == nullptr)
            run = &runs.emplace_back(run_plan{folder, output, {}});
        run->names.push_back(name);
    }

    const plan_request& request_;
    std::optional<entry_id> skipped_;
    std::set<entry_id> walked_;
};

}  // namespace

bool is_image_name(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const char* format : {"bmp", "dds", "jpg", "png", "psd", "tga"})
        if (extension == format)
            return true;
    return false;
}

std::optional<std::vector<run_plan>> plan_runs(const plan_request& request, std::string& error) {
    planner plan(request);
    for (const auto& argument : request.arguments) {
        if (!platform::is_enterable_folder(argument)) {
            plan.add_file(argument);
            continue;
        }
        if (!request.recursive) {
            error = "'" + argument + "' is a folder; name its files, for example '" + argument +
                    "/*.png', or convert all of them with -r";
            return std::nullopt;
        }
        std::string folder = argument;
        drop_trailing_separator(folder);
        plan.add_tree(folder, request.mirror_root);
    }
    return std::move(plan.runs);
}

}  // namespace velmira
