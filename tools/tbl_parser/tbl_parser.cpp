// tbl_parser lifecycle: construction and destruction, loading a file with comment removal, reset,
// and the log shared by every parser of the process.
#include "tools/tbl_parser/tbl_parser.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "app/message_text.h"
#include "app/paths.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace velmira {

namespace {

// 0: nothing logged yet in this run; 1: log file deleted, banner not yet written; 2: banner
// written.
int g_log_state = 0;

// Reads a file as text: every CR LF pair arrives as one LF. Stores the characters in `out` (when
// given) up to `limit` of them and counts them in `count`. False on a read error, or when more
// than `limit` characters would be stored.
bool read_text_mode(std::FILE* file, char* out, std::size_t limit, std::size_t& count) {
    count = 0;
    bool pending_cr = false;
    const auto put = [&](char c) {
        if (out != nullptr) {
            if (count >= limit)
                return false;
            out[count] = c;
        }
        ++count;
        return true;
    };
    for (int c = std::getc(file); c != EOF; c = std::getc(file)) {
        if (pending_cr) {
            pending_cr = false;
            if (c != '\n' && !put('\r'))
                return false;
        }
        if (c == '\r') {
            pending_cr = true;
            continue;
        }
        if (!put(static_cast<char>(c)))
            return false;
    }
    if (pending_cr && !put('\r'))
        return false;
    return std::ferror(file) == 0;
}

}  // namespace

zeroed_text::zeroed_text(std::size_t size) : size_(size), bytes_(platform::reserve_zeroed(size)) {
    if (bytes_ == nullptr)
        throw std::bad_alloc();
}

zeroed_text::~zeroed_text() {
    platform::release_reserved(bytes_, size_);
}

void zeroed_text::clear() {
    if (char* fresh = platform::reserve_zeroed(size_)) {
        platform::release_reserved(bytes_, size_);
        bytes_ = fresh;
    } else {
        std::memset(bytes_, 0, size_);
    }
}

tbl_parser::tbl_parser(bool log_enabled, const char* log_file_name, std::string base_folder)
    : szParsedText(kTextSize + 1),
      szRawText(kTextSize + 1),
      szFolders(kMaxFolders),
      base_folder_(std::move(base_folder)) {
    vStuffVector = vec3{};
    vStuffParenthesizedVector = vec3{};
    // Allocations are ordinary ones owned by this object; the heap only stands for them.
    hHeap = true;
    trace(__FILE__, __LINE__, "\"tbl_parser::tbl_parser() successfully created hHeap\"");
    if (log_enabled) {
        bLogEnabled = true;
        szLogFileName =
            std::string(get_module_folder()) + "/" + (log_file_name ? log_file_name : "");
    } else {
        bLogEnabled = false;
    }
    bRead = false;
    std::strcpy(szClosingToken.data(), "$Eot");
    bWritten = false;
    bZipArchiveSet = false;
    cCommentChar = ';';
    bStuffStringWhiteAllocated = false;
    bStuffStringAllocated = false;
}

tbl_parser::~tbl_parser() {
    log_summary();
    if (bWritten)
        write("%s", "\n\n; everything beyond this token (or \"#eof\") will be skipped\n#Eof\n");
    // Archive-mode output never changed the process's current folder, so there is none to restore.
    if (bStuffStringWhiteAllocated) {
        szStuffStringWhite.reset();
        trace(__FILE__, __LINE__,
              "\"tbl_parser::~tbl_parser() successfully deallocated szStuffStringWhite\"");
    }
    if (bStuffStringAllocated) {
        szStuffString.reset();
        trace(__FILE__, __LINE__,
              "\"tbl_parser::~tbl_parser() successfully deallocated szStuffString\"");
    }
    if (hHeap) {
        hHeap = false;
        trace(__FILE__, __LINE__, "\"tbl_parser::~tbl_parser() successfully destroyed hHeap\"");
    }
}

int tbl_parser::log_state() {
    return g_log_state;
}

void tbl_parser::restart_log() {
    g_log_state = 0;
}

void tbl_parser::read(const char* file_name) {
    const char* name = file_name != nullptr ? file_name : "";
    if (bRead) {
        log_message(1, "Cannot read [%s] because [%s] is already being parsed", name,
                    szFileName.c_str());
        return;
    }
    const std::size_t length = std::strlen(name);
    szFileName.assign(name, std::min(length, kMaxName - 1));
    lWarnings = 0;
    lErrors = 0;
    szRawText.clear();
    szParsedText.clear();
    // A name that does not fit is refused rather than cut: a cut name would load another file.
    bool loaded = false;
    if (length < kMaxName)
        loaded = bZipArchiveSet ? load_from_archive() : load_plain_file(szFileName);
    if (!loaded || szRawText[0] == '\0') {
        szRawText.clear();
        log_message(2, "File parse failed [%s]", szFileName.c_str());
        return;
    }
    parse_raw_text();
    pCursor = 0;
    bRead = true;
    log_message(0, "File parse OK [%s]", szFileName.c_str());
}

bool tbl_parser::load_plain_file(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    std::size_t count = 0;
    // A text that leaves no room for the end marker is refused whole, never cut.
    const bool ok = read_text_mode(file, szRawText.data(), kTextSize - 1, count);
    std::fclose(file);
    return ok;
}

void tbl_parser::parse_raw_text() {
    const char* raw = szRawText.data();
    std::string_view text(raw, std::strlen(raw));
    std::size_t end = text.find("#Eof");
    if (end == std::string_view::npos)
        end = text.find("#eof");
    if (end != std::string_view::npos)
        text = text.substr(0, end);

    std::array<char, kPieceSize + 1> piece{};
    std::size_t out = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t count = 0;
        while (i < text.size() && count < kPieceSize) {
            const char c = text[i++];
            if (c == '\r')
                continue;
            piece[count++] = c;
            if (c == '\n')
                break;
        }
        const auto* comment =
            static_cast<const char*>(std::memchr(piece.data(), cCommentChar, count));
        if (comment != nullptr) {
            count = static_cast<std::size_t>(comment - piece.data());
            piece[count++] = '\n';
        }
        // Never longer than the text it came from, so it always fits before the end marker.
        count = std::min(count, kTextSize - 1 - out);
        std::memcpy(szParsedText.data() + out, piece.data(), count);
        out += count;
    }
    szParsedText[out] = kEndMarker;
}

void tbl_parser::reset() {
    szFileName.clear();
    bRead = false;
    lWarnings = 0;
    lErrors = 0;
    szRawText.clear();
    szParsedText.clear();
    pCursor = 0;
    bWritten = false;
    bZipArchiveSet = false;
    szWriteFolder.clear();
    cCommentChar = ';';
    log_message(0, "Internal data reset. Ready to parse a new file");
}

void tbl_parser::log_message(int level, const char* format, ...) {
    if (!bLogEnabled)
        return;
    if (g_log_state == 0) {
        g_log_state = 1;
        platform::remove_file(szLogFileName);
    }
    std::FILE* file = std::fopen(szLogFileName.c_str(), "a");
    if (file == nullptr)
        return;

    szLogMessage.fill('\0');
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(szLogMessage.data(), szLogMessage.size(), format, arguments);
    va_end(arguments);
    if (level == 1 || level == 2) {
        std::int32_t& counter = level == 1 ? lWarnings : lErrors;
        ++counter;
        std::array<char, 64> suffix{};
        std::snprintf(suffix.data(), suffix.size(), level == 1 ? " (warning #%d)" : " (error #%d)",
                      static_cast<int>(counter));
        // A long message gives up the end of its text, never its number.
        const std::size_t suffix_length = std::strlen(suffix.data());
        const std::size_t room = szLogMessage.size() - 1 - suffix_length;
        const std::size_t text_length = std::min(std::strlen(szLogMessage.data()), room);
        std::memcpy(szLogMessage.data() + text_length, suffix.data(), suffix_length + 1);
    }

    const platform::local_time now = platform::now_local();
    if (g_log_state == 1) {
        g_log_state = 2;
        std::array<char, 128> banner{};
        std::snprintf(
            banner.data(), banner.size(),
            "**** This log file was generated by Quorlix v%.2f (parser middleware) ****\n\n",
            static_cast<double>(kMiddlewareVersion));
        std::fputs(banner.data(), file);
    }
    std::fprintf(file, "[%02d/%02d/%02d %02d:%02d:%02d]   ", now.month, now.day, now.year % 100,
                 now.hour, now.minute, now.second);
    std::fputs(szLogMessage.data(), file);
    std::fputc('\n', file);
    std::fclose(file);
}

void tbl_parser::log_summary() {
    log_message(0, "----------------------------------------");
    log_message(0, "Parse complete. %ld error(s), %ld warning(s)", static_cast<long>(lErrors),
                static_cast<long>(lWarnings));
}

const char* tbl_parser::get_module_folder() {
    if (base_folder_.empty()) {
        szModuleFolder = module_folder(false);
    } else {
        szModuleFolder = base_folder_;
        drop_trailing_separator(szModuleFolder);
    }
    return szModuleFolder.c_str();
}

const char* tbl_parser::get_file_base(bool slash) {
    if (szFileName.empty()) {
        log_message(2, "Cannot get parsing file base because it is not set!!");
        return nullptr;
    }
    const std::size_t separator = szFileName.rfind(slash ? '/' : '\\');
    if (separator == std::string::npos)
        return szFileName.c_str();
    szFileBase = szFileName.substr(separator + 1);
    return szFileBase.c_str();
}

std::int32_t tbl_parser::get_file_size(const char* path) {
    if (path == nullptr)
        return -1;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return -1;
    std::size_t count = 0;
    const bool ok = read_text_mode(file, nullptr, 0, count);
    std::fclose(file);
    if (!ok)
        return -1;
    return static_cast<std::int32_t>(std::min<std::size_t>(
        count, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
}

std::string_view tbl_parser::parsed_text() const {
    if (!bRead)
        return {};
    const auto* marker =
        static_cast<const char*>(std::memchr(szParsedText.data(), kEndMarker, kTextSize));
    if (marker == nullptr)
        return {};
    return std::string_view(szParsedText.data(),
                            static_cast<std::size_t>(marker - szParsedText.data()) + 1);
}

}  // namespace velmira
