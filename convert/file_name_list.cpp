// Building the file name list from the file dialog's selection buffer.
#include "convert/file_name_list.h"

#include <cstring>

#include "app/paths.h"

namespace velmira {

// index is ignored for a single file. For several files it runs from 1 to n, entries[0] being
// their folder.
std::string file_name_list::source_path(std::uint32_t index) const {
    if (entries.empty())
        return {};
    if (count <= 1)
        return entries[0];
    if (index >= entries.size())
        return {};
    return join_path(entries[0], entries[index]);
}

std::string file_name_list::source_name(std::uint32_t index) const {
    return get_file_name(source_path(index), true).value_or(std::string());
}

std::string file_name_list::folder() const {
    if (entries.empty())
        return {};
    if (count > 1)
        return entries[0];
    // For a single file, the folder is taken from its full path.
    return get_folder(entries[0], false, true).value_or(".");
}

file_name_list build_file_name_list(const char* buffer, std::size_t size) {
    file_name_list list;
    if (buffer == nullptr)
        return list;
    std::size_t at = 0;
    std::uint32_t strings = 0;
    // Reading stops at the closing empty string or at size, whichever comes first.
    while (at < size && buffer[at] != '\0') {
        // memchr is bounded by size - at, so a string without terminator is never read past the
        // buffer.
        const void* end = std::memchr(buffer + at, '\0', size - at);
        if (end == nullptr)
            break;
        const std::size_t length = static_cast<const char*>(end) - (buffer + at);
        list.entries.emplace_back(buffer + at, length);
        list.bytes_used += static_cast<std::uint32_t>(length + 1);
        ++strings;
        at += length + 1;
    }
    // Worked example: "dir\0a\0b\0\0" gives 3 strings, so count is 2 and bytes_used is 4 + 2 + 2 +
    // 1 = 9. A lone string gives count 1.
    list.count = strings > 1 ? strings - 1 : strings;
    // The closing empty string's byte is counted even when the loop stopped at size.
    list.bytes_used += 1;
    return list;
}

file_name_list make_file_name_list(const std::vector<std::string>& strings) {
    std::string buffer;
    for (const auto& text : strings) {
        buffer += text;
        buffer += '\0';
    }
    // This extra zero is the closing empty string that build_file_name_list stops at.
    buffer += '\0';
    return build_file_name_list(buffer.data(), buffer.size());
}

}  // namespace velmira
