// tbl_parser archive sources: files taken from a zip archive through minizip's unzip part, with
// loose copies below the base folder ("mirrors") taking precedence over the archive's members.
#include <minizip/unzip.h>

#include <cstring>

#include "app/message_text.h"
#include "platform/files.h"
#include "tools/tbl_parser/tbl_parser.h"

namespace velmira {

namespace {

// Member names are compared without regard to letter case.
constexpr int kCaseInsensitive = 2;

}  // namespace

void tbl_parser::set_zip_archive(const char* path) {
    const char* archive = path != nullptr ? path : "";
    szZipArchive.assign(archive, std::min(std::strlen(archive), kMaxName - 1));
    bZipArchiveSet = true;
    log_message(0, "Zip archive set [%s]", szZipArchive.c_str());
}

bool tbl_parser::find_file(const char* name) {
    const char* wanted = name != nullptr ? name : "";
    if (!bZipArchiveSet) {
        if (platform::exists(wanted)) {
            log_message(0, "Specified file found [%s]", wanted);
            return true;
        }
        log_message(1, "Specified file not found [%s]", wanted);
        return false;
    }
    hZipFile = unzOpen(szZipArchive.c_str());
    if (hZipFile == nullptr) {
        log_message(1, "Cannot open [%s] => Specified file not found in zip [%s]",
                    szZipArchive.c_str(), wanted);
        return false;
    }
    const bool found =
        unzLocateFile(static_cast<unzFile>(hZipFile), wanted, kCaseInsensitive) == UNZ_OK;
    unzClose(static_cast<unzFile>(hZipFile));
    hZipFile = nullptr;
    if (!found) {
        log_message(1, "Specified file not found in zip [%s]", wanted);
        return false;
    }
    log_message(0, "Specified file found in zip [%s]", wanted);
    return true;
}

std::int32_t tbl_parser::split_folders() {
    const std::size_t last = szFileName.rfind('/');
    if (last == std::string::npos)
        return 0;
    for (std::string& entry : szFolders)
        entry.clear();
    // Names beyond the 64th are not kept; the count stays the number kept.
    std::size_t count = 0;
    std::size_t start = 0;
    while (count < kMaxFolders) {
        const std::size_t separator = szFileName.find('/', start);
        if (separator == std::string::npos || separator > last)
            break;
        szFolders[count++] = szFileName.substr(start, separator - start);
        start = separator + 1;
    }
    return static_cast<std::int32_t>(count);
}

bool tbl_parser::load_from_archive() {
    const std::int32_t folders = split_folders();
    std::string mirror = get_module_folder();
    for (std::int32_t i = 0; i < folders; ++i)
        mirror += "/" + szFolders[static_cast<std::size_t>(i)];
    const char* file_base = get_file_base(true);
    if (file_base == nullptr)
        return false;
    const std::string base = file_base;
    const std::string mirrored = mirror + "/" + base;
    if (platform::is_regular_file(mirrored)) {
        bZipArchiveSet = false;
        log_message(0, "File [%s] is mirrored in [%s] -> it will be opened from there",
                    base.c_str(), mirror.c_str());
        return load_plain_file(mirrored);
    }

    hZipFile = unzOpen(szZipArchive.c_str());
    if (hZipFile == nullptr)
        return false;
    const auto zip = static_cast<unzFile>(hZipFile);
    const auto close_archive = [&] {
        unzClose(zip);
        hZipFile = nullptr;
    };
    if (unzLocateFile(zip, szFileName.c_str(), kCaseInsensitive) != UNZ_OK ||
        unzOpenCurrentFile(zip) != UNZ_OK) {
        close_archive();
        return false;
    }
    unz_file_info info{};
    if (unzGetCurrentFileInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
        info.uncompressed_size >= kTextSize) {
        // A member that leaves no room for the end marker is refused whole, as a loose file is.
        unzCloseCurrentFile(zip);
        close_archive();
        return false;
    }
    const std::size_t size = info.uncompressed_size;
    std::unique_ptr<char[]> pFileInArchiveBuf(new (std::nothrow) char[size + 1]());
    if (!pFileInArchiveBuf) {
        trace(__FILE__, __LINE__, "\"tbl_parser::read() failed to allocate pFileInArchiveBuf\"");
        unzCloseCurrentFile(zip);
        close_archive();
        return false;
    }
    trace(__FILE__, __LINE__, "\"tbl_parser::read() successfully allocated pFileInArchiveBuf\"");
    const int got =
        size == 0 ? 0
                  : unzReadCurrentFile(zip, pFileInArchiveBuf.get(), static_cast<unsigned>(size));
    // A damaged member fails its CRC check here; its bytes are not used.
    const bool closed_clean = unzCloseCurrentFile(zip) == UNZ_OK;
    close_archive();
    const bool ok = got >= 0 && static_cast<std::size_t>(got) == size && closed_clean;
    if (ok)
        std::memcpy(szRawText.data(), pFileInArchiveBuf.get(), size);
    pFileInArchiveBuf.reset();
    trace(__FILE__, __LINE__, "\"tbl_parser::read() successfully deallocated pFileInArchiveBuf\"");
    return ok;
}

}  // namespace velmira
