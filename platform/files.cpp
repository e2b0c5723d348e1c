// File-system calls for the engine: stat, rename, unlink on POSIX.
#include "platform/files.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fcntl.h>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace velmira::platform {

std::string executable_path() {
    std::array<char, kMaxPath> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0)
        return {};
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

bool exists(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

bool has_no_entry(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool is_enterable_folder(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool is_regular_file(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<file_version> version_of(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    file_version version;
    version.device = info.st_dev;
    version.inode = info.st_ino;
    version.size = static_cast<std::uint64_t>(info.st_size);
    version.modified_s = info.st_mtim.tv_sec;
    version.modified_ns = info.st_mtim.tv_nsec;
    version.changed_s = info.st_ctim.tv_sec;
    version.changed_ns = info.st_ctim.tv_nsec;
    return version;
}

bool settled_for(const file_version& version, std::int64_t milliseconds) {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
        return false;
    const auto at = [](std::int64_t s, std::int64_t ns) { return s * 1000000000 + ns; };
    const std::int64_t until = at(now.tv_sec, now.tv_nsec) - milliseconds * 1000000;
    return at(version.modified_s, version.modified_ns) <= until &&
           at(version.changed_s, version.changed_ns) <= until;
}

std::optional<std::uint64_t> file_size(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

namespace {

// Copies `from` into a new file `to` (which must not exist), keeping the permission bits.
bool copy_file_contents(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat info {};
    if (::fstat(in, &info) != 0) {
        ::close(in);
        return false;
    }
    const int out =
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 0777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    std::array<char, 1 << 16> chunk{};
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(in, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                ::write(out, chunk.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                ok = false;
                break;
            }
            done += put;
        }
        if (!ok)
            break;
    }
    ok = ::fsync(out) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok)
        ::unlink(to.c_str());
    return ok;
}

}  // namespace

bool move_replace(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty())
        return false;
    if (::rename(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    // Another file system: copy beside the target first, so the target is replaced only by a
    // complete file.
    const std::string staging = free_sibling_name(to, "moving");
    if (staging.empty() || !copy_file_contents(from, staging))
        return false;
    if (::rename(staging.c_str(), to.c_str()) != 0) {
        ::unlink(staging.c_str());
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

bool create_folder(const std::string& path) {
    return !path.empty() && ::mkdir(path.c_str(), 0777) == 0;
}

bool remove_file(const std::string& path) {
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

std::string free_sibling_name(const std::string& target, const std::string& tag) {
    // A name already near the file-name limit is cut (at a character boundary) to make room for
    // the suffix; the folder part is kept whole.
    const std::size_t name_start =
        target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1;
    const std::size_t suffix_room = 1 + tag.size() + 4;
    std::string base = target;
    if (base.size() - name_start + suffix_room > NAME_MAX) {
        if (suffix_room >= NAME_MAX)
            return {};
        std::size_t keep = name_start + NAME_MAX - suffix_room;
        while (keep > name_start && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
            --keep;
        base.resize(keep);
    }
    for (int n = 0; n < 10000; ++n) {
        std::string candidate = base + "." + tag + std::to_string(n);
        if (has_no_entry(candidate))
            return candidate;
    }
    return {};
}

std::string create_private_folder(const std::string& folder, const std::string& tag) {
    std::string pattern = folder;
    if (pattern.empty() || pattern.back() != '/')
        pattern += '/';
    pattern += "." + tag + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

bool remove_folder_tree(const std::string& folder) {
    // Usually empty by now (a finished save's file was moved out): one call, without listing it.
    if (::rmdir(folder.c_str()) == 0)
        return true;
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return !error;
}

int create_unnamed_file(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    // Without /proc the file could be neither written through its path nor named.
    if (::access(path_of_descriptor(fd).c_str(), F_OK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string path_of_descriptor(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

bool name_unnamed_file(int fd, const std::string& path) {
    return ::linkat(AT_FDCWD, path_of_descriptor(fd).c_str(), AT_FDCWD, path.c_str(),
                    AT_SYMLINK_FOLLOW) == 0;
}

void close_descriptor(int fd) {
    if (fd >= 0)
        ::close(fd);
}

}  // namespace velmira::platform
