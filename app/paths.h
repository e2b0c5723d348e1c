// Taking paths apart and putting them together. The separator is '/'; letter case is never
// changed. "No value" stands for a missing result; "the path itself" is returned unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmira {

// Longest extension get_extension returns; a longer one is cut to its first characters.
inline constexpr std::size_t kMaxExtension = 15;

// The folder of the running executable, with its trailing '/' when `with_separator` is set.
// "./" or "." when the executable's path holds no separator.
std::string module_folder(bool with_separator);

// `install_dir`: the executable's folder with its trailing '/'.
std::string install_dir();

// The text after the last dot of the whole path (which may lie in a folder name); no value for an
// empty path or one without a dot. "a." gives an empty text.
std::optional<std::string> get_extension(std::string_view path);

// The path with the text after its last dot replaced by `extension`; the path itself when the
// extension is empty or the path holds no dot; no value for an empty path.
std::optional<std::string> replace_extension(std::string_view path, std::string_view extension);

// The text before the last separator ('/'; `use_slash` is kept for callers and changes nothing
// here), followed by the separator when `keep_separator` is set; no value for an empty path or
// one without a separator. The root folder keeps its separator: get_folder("/a", false) is "/".
std::optional<std::string> get_folder(std::string_view path, bool keep_separator, bool use_slash);

// The text after the last separator; the path itself when it holds none; no value when empty.
std::optional<std::string> get_file_name(std::string_view path, bool use_slash);

// Removes one trailing '/' from `text` in place, except from the root "/" itself. False (and no
// change) for an empty text.
bool drop_trailing_separator(std::string& text);

// Joins a folder and a name with one '/': "/" and "a" give "/a", "d" and "a" give "d/a".
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace velmira
