// The file-system half of the thin operating-system layer: everything the engine asks of the
// file system beyond plain reading and writing of streams goes through here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmira::platform {

// Longest path the platform accepts, terminator included.
inline constexpr std::size_t kMaxPath = 4096;

// Absolute, resolved path of the running executable; empty when it cannot be read.
std::string executable_path();

// True when an entry of exactly this name exists (a file, a folder or anything else). The name is
// taken literally: '*', '?', '[' and the like are ordinary characters of it, never a pattern.
bool exists(const std::string& path);
// True when no entry of any kind stands at `path`: not even a link, whether or not it leads
// anywhere (a path through a file that is not a folder holds none either).
bool has_no_entry(const std::string& path);

// True when `path` names a folder the process could make its current folder (a directory with
// search permission). The current folder is never changed.
bool is_enterable_folder(const std::string& path);

// True when `path` names an existing regular file.
bool is_regular_file(const std::string& path);

// Size in bytes of the file when it can be opened for reading; no value otherwise.
std::optional<std::uint64_t> file_size(const std::string& path);

// What tells one state of a regular file from another: the file (device and inode), its size and
// the times its content and its status last changed, to the nanosecond. A file renamed over the
// name, written to or truncated since gives another value.
struct file_version {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_s = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_s = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const file_version&) const = default;
};
// The version of the regular file `path` names now; no value when there is none.
std::optional<file_version> version_of(const std::string& path);
// True when the file's content and status last changed at least `milliseconds` ago by the clock
// the file system stamps them with. A change within one tick of that clock after a version was
// taken can give the same version again: only a version older than a few ticks tells a later
// change for certain.
bool settled_for(const file_version& version, std::int64_t milliseconds);

// Moves `from` to `to`, replacing an existing `to`. Across file systems the file is copied next to
// the target under a temporary name, renamed over it, and the source removed. False on failure,
// with `to` untouched and `from` still in place.
bool move_replace(const std::string& from, const std::string& to);

// Creates the folder `path` (its parent must exist). True only when it was created here; false
// when it existed already or could not be made.
bool create_folder(const std::string& path);

// Removes a file. False when it could not be removed (missing included).
bool remove_file(const std::string& path);

// A name beside `target` that no entry holds yet: "<target>.<tag><n>" for the smallest n that is
// free, the file-name part of `target` cut short when the whole name would pass the system's
// file-name limit. Empty when none is found.
std::string free_sibling_name(const std::string& target, const std::string& tag);

// Creates a new folder of its own inside `folder`, named "<folder>/.<tag>" and six random
// characters, that only this user may enter. Its path, or empty when it cannot be created.
std::string create_private_folder(const std::string& folder, const std::string& tag);

// Removes `folder` with everything in it (links are removed, never followed). False when something
// is left.
bool remove_folder_tree(const std::string& folder);

// A new file in `folder` without a name (O_TMPFILE), open for writing: it goes with its last
// descriptor unless name_unnamed_file names it, so a writer that ends half-way leaves nothing.
// -1 when the folder's file system makes no such files, or the folder takes no new file.
int create_unnamed_file(const std::string& folder);
// A path that opens the file of descriptor `fd` again, named or not (through /proc/self/fd).
std::string path_of_descriptor(int fd);
// Gives the unnamed file of `fd` the name `path`. False, and no name, when an entry stands at
// `path` or the file cannot be named there.
bool name_unnamed_file(int fd, const std::string& path);
// Closes a descriptor of create_unnamed_file; an unnamed file goes with it.
void close_descriptor(int fd);

}  // namespace velmira::platform
