// tbl_parser: the Quorlix table parser. Loads one line-oriented text table (from disk or from a
// zip archive), removes its comments, and walks it with a cursor, typed readers and an optional
// log.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmira {

struct vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// A text buffer of fixed size that starts as zero bytes. Its memory is a mapping of its own
// (platform::reserve_zeroed), so a large one costs no page until a page is written: a parser that
// reads a small file touches a few pages of its half-megabyte texts, and one that reads nothing
// touches none. (calloc gave the same only while it mapped such blocks; a process that keeps
// freed memory on its heap gets recycled pages from it, which calloc must clear byte by byte.)
class zeroed_text {
  public:
    explicit zeroed_text(std::size_t size);
    ~zeroed_text();
    zeroed_text(const zeroed_text&) = delete;
    zeroed_text& operator=(const zeroed_text&) = delete;
    char& operator[](std::size_t i) { return bytes_[i]; }
    const char& operator[](std::size_t i) const { return bytes_[i]; }
    char* data() { return bytes_; }
    const char* data() const { return bytes_; }
    std::size_t size() const { return size_; }
    // Every byte zero again, from a fresh reservation rather than by writing every byte: only the
    // pages a text was written to cost anything, and a few kilobytes of settings touch two.
    void clear();

  private:
    std::size_t size_;
    char* bytes_;
};

// One object reads one file per read cycle (read ... reset). Every operation is for one thread
// only; objects share nothing but the process-wide log state. No operation throws: failures are
// the documented failure values, and are logged when the object's log is on.
//
// Bounds (all texts are 8-bit, zero-terminated):
// - A file (or zip member) of kTextSize characters or more is refused: read fails with
//   "File parse failed [...]" and the object stays not read. Nothing is cut.
// - A file name of kMaxName characters or more is refused the same way by read.
// - A log message whose text and suffix exceed 511 characters is cut in its text; the suffix with
//   the warning or error number is always kept.
// - A text given to write that exceeds 2047 characters is cut to 2047 characters.
// - Copies into a caller's buffer never write past the buffer: a maximum larger than the buffer
//   less its terminating zero is lowered to fit (the buffer is the caller's span).
class tbl_parser {
  public:
    static constexpr std::size_t kTextSize = 512000;       // szRawText, szParsedText
    static constexpr std::size_t kPieceSize = 2047;        // longest piece of a line in read
    static constexpr std::size_t kTokenSize = 256;         // szToken
    static constexpr std::size_t kLogMessageSize = 512;    // szLogMessage
    static constexpr std::size_t kMaxClosingToken = 16;    // szClosingToken, characters
    static constexpr std::size_t kMaxFolders = 64;         // szFolders
    static constexpr std::size_t kMaxName = 4096;          // names and paths, terminator included
    static constexpr std::size_t kStuffStringSize = 2048;  // szStuffString
    static constexpr std::size_t kStuffStringWhiteSize = 256;  // szStuffStringWhite
    static constexpr std::size_t kDefaultCopyMax = 256;        // what a maximum of 0 means
    static constexpr std::size_t kWriteBufferSize = 2048;      // text of one write call
    static constexpr std::size_t kStringSlotSize = 2048;       // one entry of a string list
    static constexpr char kEndMarker = static_cast<char>(0x80);
    static constexpr float kMiddlewareVersion = 1.1f;

    using string_slot = std::array<char, kStringSlotSize>;

    // `log_enabled` switches the log on; `log_file_name` is relative to the base folder.
    // `base_folder` replaces the executable's folder (what get_module_folder returns) as the base
    // of the log file, the mirror folders of archive members and the output of archive-mode
    // write; empty means the executable's folder. Embedders and tests use it.
    tbl_parser(bool log_enabled, const char* log_file_name, std::string base_folder = {});
    ~tbl_parser();
    tbl_parser(const tbl_parser&) = delete;
    tbl_parser& operator=(const tbl_parser&) = delete;

    // ---- Lifecycle, loading and log ----

    // Loads and prepares `file_name` (a member path with '/' when an archive is set). Success
    // shows as is_read(); a read object refuses another file with a warning.
    void read(const char* file_name);
    // Makes the object ready for another file (not read, counters 0, buffers cleared).
    void reset();
    // Appends one line to the log: level 0 information, 1 warning (counted), 2 error (counted).
    // Does nothing while the log is off.
    void log_message(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // The dashed line and "Parse complete. ..." with the counters.
    void log_summary();
    // The executable's folder (or the base folder) without its trailing '/'. Valid until the next
    // call.
    const char* get_module_folder();
    // The text of the file name after its last '/' (`slash` true) or '\' (`slash` false); the
    // whole name when it holds none; null (and an error) when no file name is set.
    const char* get_file_base(bool slash);
    // Characters of the file read as text (a CR LF pair counts once); -1 when it cannot be read.
    static std::int32_t get_file_size(const char* path);

    // ---- Archive sources ----

    // Takes every later file from the zip archive at `path` (not tested here).
    void set_zip_archive(const char* path);
    // True when `name` exists where read would look for it (archive member, or file on disk).
    bool find_file(const char* name);
    // Fills the folder names of the file name (split at '/'); returns their number (0 when the
    // name holds no '/'). At most kMaxFolders names are kept, each cut to kMaxName - 1 characters.
    std::int32_t split_folders();
    // The folder names of the last split_folders.
    const std::string& folder(std::size_t index) const { return szFolders[index]; }

    // ---- Cursor and token navigation ----

    static bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n'; }
    static bool is_blank(char c) { return c == ' ' || c == '\t'; }
    void skip_white_space();
    void skip_blanks();
    void rewind() { pCursor = 0; }

    void advance_to_next_white();
    // Edit the caller's zero-terminated text in place and return it; null when not read.
    char* drop_trailing_white_space(char* text);
    char* drop_leading_white_space(char* text);
    char* drop_white_space(char* text);
    // The rest of the cursor's line, at most 255 characters; null when not read.
    const char* get_next_token();
    // Line number (from 1) of the cursor in the file as loaded; -1 when not read.
    std::int32_t get_error_line();
    void skip_token();
    bool search(const char* token);
    bool searchex(const char* token);
    // 1 found, 0 stopped at `stop_token`, -1 at a '#' line or the end. `stop_token` may be null.
    std::int32_t search_until(const char* token, const char* stop_token);
    void advance_to_eoln();
    bool required(const char* token);
    bool optional(const char* token);
    bool check(const char* token);
    std::int32_t check_either_2(const char* a, const char* b);
    std::int32_t check_either_3(const char* a, const char* b, const char* c);
    // Copies from the offset `source` in the parsed text into `destination`; a maximum of 0 means
    // 256, and the maximum is lowered to destination.size() - 1 when the buffer is smaller.
    void copy_to_eoln(std::span<char> destination, std::size_t source, std::size_t maximum);
    void copy_text_until(std::span<char> destination, std::size_t source, const char* end_token,
                         std::size_t maximum);
    void copy_to_next_white(std::span<char> destination, std::size_t source, std::size_t maximum);

    // ---- Typed readers ----
    // A destination of null (or an empty span) means the object's own default target.

    float atof();
    std::int32_t atoi();
    std::int32_t atol();
    // A token (double quotes group blanks). Into szStuffStringWhite (255 characters at most)
    // without a destination.
    const char* stuff_string_white(std::span<char> destination = {});
    // Mode 0: rest of the line, at most 256 characters. Mode 1: text up to the closing token.
    // A destination should hold 257 bytes. Into szStuffString without a destination.
    const char* stuff_string(std::span<char> destination, int mode);
    float stuff_float(float* destination = nullptr);
    std::int32_t stuff_int(std::int32_t* destination = nullptr);
    std::int32_t stuff_long(std::int32_t* destination = nullptr);
    std::uint8_t stuff_byte(std::uint8_t* destination = nullptr);
    vec3 stuff_vector(vec3* destination = nullptr);
    vec3 stuff_parenthesized_vector(vec3* destination = nullptr);
    bool stuff_boolean(bool* destination = nullptr);
    // Lists in parentheses; the number of elements asked for is the span's size.
    void stuff_parenthesized_int_list(std::span<std::int32_t> list);
    void stuff_parenthesized_vector_list(std::span<vec3> list);
    void stuff_parenthesized_string_list(std::span<string_slot> list);
    void set_closing_token(const char* token);
    // Index of `text` in the list (up to its first empty slot), letter case ignored; -1 if absent.
    std::int32_t find_string_in_list(const char* text, std::span<const string_slot> list,
                                     const char* label);

    // ---- File writer ----

    // Formats a text (cut to 2047 characters) and appends it to the file of this read cycle,
    // creating it with its header on the first call. Nothing happens when not read.
    void write(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // ---- Observers ----

    bool is_read() const { return bRead; }
    bool conversion_failed() const { return bConversionFailed; }
    bool written() const { return bWritten; }
    bool zip_archive_set() const { return bZipArchiveSet; }
    std::size_t cursor() const { return pCursor; }
    std::int32_t warnings() const { return lWarnings; }
    std::int32_t errors() const { return lErrors; }
    const std::string& file_name() const { return szFileName; }
    const std::string& log_file_name() const { return szLogFileName; }
    const char* closing_token() const { return szClosingToken.data(); }
    // The parsed text up to and including its end marker (empty when not read).
    std::string_view parsed_text() const;
    // The text as loaded, up to its first zero byte.
    std::string_view raw_text() const { return std::string_view(szRawText.data()); }

    // The process-wide log state: 0 nothing logged yet in this run, 1 log file deleted, 2 banner
    // written.
    static int log_state();
    // Starts a new log at the next message, as at program start (for tools and tests that run
    // several sessions in one process).
    static void restart_log();

  private:
    bool at_end(std::size_t position) const;
    bool matches_at(std::size_t position, const char* token) const;
    void step();
    bool guard(const char* operation, const char* suffix);
    bool load_plain_file(const std::string& path);
    bool load_from_archive();
    void parse_raw_text();
    bool copy_text_until_checked(std::span<char> destination, std::size_t source,
                                 const char* end_token, std::size_t maximum);
    void token_too_long(std::size_t maximum);
    bool ensure_stuff_string();
    std::int32_t convert_integer(const char* failure_text);
    void skip_number(const char* characters);
    void step_past_comma();
    void append_to_output(const char* text);

    bool hHeap = false;  // the private heap's stand-in: allocations are owned by this object
    std::string szFileName;
    std::string szFileBase;
    std::size_t pCursor = 0;  // offset in szParsedText
    bool bRead = false;
    bool bConversionFailed = false;
    bool bLogEnabled = false;
    std::string szLogFileName;
    std::array<char, kLogMessageSize> szLogMessage{};
    std::string szModuleFolder;
    std::int32_t lWarnings = 0;
    std::int32_t lErrors = 0;
    std::array<char, kTokenSize> szToken{};
    // One byte more than kTextSize: the text always ends with a zero byte after its end marker.
    zeroed_text szParsedText;
    zeroed_text szRawText;
    std::array<char, kMaxClosingToken + 1> szClosingToken{};
    bool bWritten = false;
    std::string szZipArchive;
    void* hZipFile = nullptr;
    bool bZipArchiveSet = false;
    std::vector<std::string> szFolders;
    // Archive-mode output goes to this folder instead of changing the process's current folder.
    std::string szWriteFolder;
    char cCommentChar = ';';
    std::unique_ptr<char[]> szStuffStringWhite;
    std::unique_ptr<char[]> szStuffString;
    float fStuffFloat = 0.0f;
    std::int32_t iStuffInt = 0;
    std::uint8_t ucStuffByte = 0;
    vec3 vStuffVector;
    vec3 vStuffParenthesizedVector;
    bool bStuffBoolean = false;
    bool bStuffStringWhiteAllocated = false;
    bool bStuffStringAllocated = false;
    std::string base_folder_;
};

// The program's one parser, constructed with its log off and the log name "quorlix.log". Used on
// the UI thread only, by the configuration reader.
extern tbl_parser config_parser;

}  // namespace velmira
