// Path helpers over plain strings.
#include "app/paths.h"

#include "platform/files.h"

namespace velmira {

std::string module_folder(bool with_separator) {
    const std::string executable = platform::executable_path();
    const auto folder = get_folder(executable, with_separator, true);
    if (!folder)
        return with_separator ? "./" : ".";
    return *folder;
}

std::string install_dir() {
    return module_folder(true);
}

std::optional<std::string> get_extension(std::string_view path) {
    if (path.empty())
        return std::nullopt;
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    return std::string(path.substr(dot + 1, kMaxExtension));
}

std::optional<std::string> replace_extension(std::string_view path, std::string_view extension) {
    if (path.empty())
        return std::nullopt;
    const auto dot = path.rfind('.');
    if (extension.empty() || dot == std::string_view::npos)
        return std::string(path);
    std::string result(path.substr(0, dot + 1));
    result += extension;
    return result;
}

std::optional<std::string> get_folder(std::string_view path, bool keep_separator,
                                      bool /*use_slash*/) {
    if (path.empty())
        return std::nullopt;
    const auto separator = path.rfind('/');
    if (separator == std::string_view::npos)
        return std::nullopt;
    // The root folder would be left with nothing without its separator.
    const bool keep = keep_separator || separator == 0;
    return std::string(path.substr(0, keep ? separator + 1 : separator));
}

std::optional<std::string> get_file_name(std::string_view path, bool /*use_slash*/) {
    if (path.empty())
        return std::nullopt;
    const auto separator = path.rfind('/');
    if (separator == std::string_view::npos)
        return std::string(path);
    return std::string(path.substr(separator + 1));
}

bool drop_trailing_separator(std::string& text) {
    if (text.empty())
        return false;
    if (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return true;
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string result(folder);
    if (result.empty() || result.back() != '/')
        result += '/';
    result += name;
    return result;
}

}  // namespace velmira
