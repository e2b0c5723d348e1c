// Identity, freedom and length of paths, through std::filesystem.
#include "convert/file_identity.h"

#include <filesystem>

#include "platform/files.h"

namespace velmira {

namespace fs = std::filesystem;

// An empty path never matches anything, not even another empty path.
bool same_entry(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty())
        return false;
    std::error_code error;
    // equivalent reports an error when either entry is missing, which leads to the text comparison
    // below.
    const bool same = fs::equivalent(a, b, error);
    if (!error)
        return same;
    // lexically_normal resolves "." and ".." textually without following links, so "/a/b/../c" and
    // "/a/c" compare equal.
    const fs::path left = fs::absolute(a, error).lexically_normal();
    if (error)
        return false;
    const fs::path right = fs::absolute(b, error).lexically_normal();
    if (error)
        return false;
    auto trimmed = [](const fs::path& path) {
        std::string text = path.string();
        // Trailing slashes are trimmed so that "/a/" equals "/a", but a lone "/" is kept.
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        return text;
    };
    return trimmed(left) == trimmed(right);
}

bool is_free_name(const std::string& path) {
    return platform::has_no_entry(path);
}

bool fits_platform_path(std::string_view path, std::size_t reserve) {
    // kMaxPath counts the terminating zero, hence the - 1.
    if (path.size() + reserve > platform::kMaxPath - 1)
        return false;
    std::size_t start = 0;
    // The <= lets an empty path, or one ending in '/', still check its empty last component.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        const bool last = end == std::string_view::npos;
        if (last)
            end = path.size();
        // The reserve applies only to the last component: in "a/bcd" with reserve 10, "a" counts 1
        // and "bcd" counts 13.
        const std::size_t length = end - start + (last ? reserve : 0);
        if (length > kMaxNameLength)
            return false;
        if (last)
            break;
        start = end + 1;
    }
    return true;
}

std::string with_extension(std::string_view name, std::string_view extension) {
    const auto dot = name.rfind('.');
    const auto slash = name.rfind('/');
    std::string result(name);
    // A dot inside a folder part does not count as an extension: "d.v/x" gives "d.v/x.dds", while
    // "a.tga" gives "a.dds".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        result += '.';
    } else {
        result.resize(dot + 1);
    }
    result += extension;
    return result;
}

}  // namespace velmira
