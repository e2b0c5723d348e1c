// The selection handed from the main window to a conversion run, and how it is read out of the
// raw selection buffer of the file dialog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmira {

// One selected file: `count` 1, entries[0] its full path. Several files: `count` n, entries[0]
// their folder, entries[1..n] their names. `bytes_used` is how many bytes of the selection buffer
// the selection occupies, every terminator included. Entries are kept verbatim, whatever their
// length; a path too long for the platform is refused later, file by file.
struct file_name_list {
    std::vector<std::string> entries;
    std::uint32_t count = 0;
    std::uint32_t bytes_used = 0;

    // The full path of file `index` (1-based; 1 is the only file of a single-file list).
    std::string source_path(std::uint32_t index) const;
    // The file-name part of file `index`, as the event lines show it.
    std::string source_name(std::uint32_t index) const;
    // The folder of the files ("." for a single file given without a folder).
    std::string folder() const;
};

// Reads a sequence of zero-terminated strings closed by an empty string from the first `size`
// bytes of `buffer`. A sequence that runs past `size` without its closing empty string ends
// there: a last string without terminator is dropped. An empty selection gives `count` 0.
file_name_list build_file_name_list(const char* buffer, std::size_t size);

// The same selection built from texts: one path, or a folder followed by names.
file_name_list make_file_name_list(const std::vector<std::string>& strings);

}  // namespace velmira
