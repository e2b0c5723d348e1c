// Questions about files that must not be answered by comparing texts: whether two paths name the
// same entry, whether a name is free, whether a path fits the platform's limits.
#pragma once

#include <string>
#include <string_view>

namespace velmira {

// Longest file name (one path component) that Linux file systems accept, in bytes.
inline constexpr std::size_t kMaxNameLength = 255;

// True when both paths name the same existing entry, however they are written (a trailing '/',
// "..", a symbolic link). When either does not exist, their normalised absolute texts are
// compared instead.
bool same_entry(const std::string& a, const std::string& b);

// True when nothing at all stands at `path`, not even a dangling symbolic link.
bool is_free_name(const std::string& path);

// True when `path` and each of its components fit the platform's limits, with `reserve` bytes of
// room left at the end of the path and of its last component for a suffix added later.
bool fits_platform_path(std::string_view path, std::size_t reserve = 0);

// `name` with its extension replaced by `extension`; a name without a dot gets ".extension"
// appended, so that the result never equals the name itself.
std::string with_extension(std::string_view name, std::string_view extension);

}  // namespace velmira
