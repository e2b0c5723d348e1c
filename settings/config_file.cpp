// Velmira.ini: writing it from the template and reading it back with every rule and fallback.
#include "settings/config_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "app/file_checks.h"
#include "app/message_text.h"
#include "app/paths.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "tools/devil_wrapper/devil_wrapper.h"
#include "tools/tbl_parser/tbl_parser.h"

namespace velmira {

namespace {

std::string g_config_folder;  // empty: install_dir()
std::string g_config_path;

// The folder of Velmira.ini and of the Ombrack executable, with its trailing '/'.
std::string config_folder() {
    if (g_config_folder.empty())
        return install_dir();
    std::string folder = g_config_folder;
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

bool has_line_break(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// A line break inside a value would start a line of its own in the file and could be read as
// another key: texts are written up to their first one.
std::string one_line(std::string_view text) {
    return std::string(text.substr(0, text.find_first_of("\r\n")));
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Whether the reader gives `value` back exactly as it stands after its key. It cannot when the
// value holds what the file format gives a meaning of its own: a line break, the comment
// character, the end token, or the parser's end-of-text byte; when blanks at either end would be
// taken for the space around the value; or when the value reaches the reader's copy limit, where
// it may have been cut (a cut folder can name one of its parents).
bool readable_back(std::string_view value) {
    if (value.empty() || value.size() >= tbl_parser::kDefaultCopyMax)
        return false;
    if (has_line_break(value) || value.find(';') != std::string_view::npos)
        return false;
    if (value.find("#eof") != std::string_view::npos ||
        value.find("#Eof") != std::string_view::npos)
        return false;
    if (value.find(tbl_parser::kEndMarker) != std::string_view::npos)
        return false;
    return !is_blank(value.front()) && !is_blank(value.back());
}

// A folder as written: "n/a" when empty, or when the file cannot hold it so that it reads back
// as the same folder (it would come back as another folder, or cut the rest of the file).
std::string written_folder(std::string_view folder) {
    if (!readable_back(folder) || equal_ignoring_case(folder, kNoFolder))
        return kNoFolder;
    return std::string(folder);
}

const char* bool_text(bool value) {
    return value ? "true" : "false";
}

std::string two_digits(int value) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%02d", value);
    return text.data();
}

template <std::size_t Size>
bool in_list(const std::array<const char*, Size>& list, std::string_view word) {
    for (const char* entry : list)
        if (word == entry)
            return true;
    return false;
}

std::string compose_file() {
    settings_record& s = settings;
    lower_case_in_place(s.default_input_format.data());
    lower_case_in_place(s.default_output_format.data());
    // Folders keep their letter case: on this platform another case names another folder.
    for (path_text* folder : {&s.default_input_directory, &s.default_output_directory}) {
        std::string text = folder->str();
        drop_trailing_separator(text);
        folder->assign(text);
    }

    const platform::local_time now = platform::now_local();
    const std::string ombrack =
        get_file_name(s.default_ombrack_executable.view(), true).value_or("");
    std::string file;
    const auto line = [&file](std::string_view text) {
        file += text;
        file += "\r\n";
    };
    line("; this file was last generated on " + two_digits(now.month) + "/" + two_digits(now.day) +
         "/" + two_digits(now.year % 100) + " @ " + two_digits(now.hour) + ":" +
         two_digits(now.minute) + ":" + two_digits(now.second));
    line("");
    line("; ---------------------------------------------------------------");
    line("; Velmira");
    line("; made by the Velmira team");
    line("; Compiled on " __DATE__ " " __TIME__);
    line("; ---------------------------------------------------------------");
    line("; Third-party library: DevIL v" + version_text(image_wrapper.version()) +
         " (fetched from DevIL.dll)");
    line("; ---------------------------------------------------------------");
    line("");
    line("; this is the config file");
    line("");
    line("; nb: the semi-column character denotes a line of comments");
    line("; --> do not use it as a punctuation sign!");
    line("");
    line("$default input format:\t\t\t" + one_line(s.default_input_format.view()) +
         "\t\t; possible choices: all, bmp, dds, jpg, png, psd, tga");
    line("$default output format:\t\t\t" + one_line(s.default_output_format.view()) +
         "\t\t; possible choices: bmp, dds, jpg, png, psd, tga");
    line("");
    line("$default input directory:\t\t" + written_folder(s.default_input_directory.view()));
    line("$default output directory:\t\t" + written_folder(s.default_output_directory.view()));
    line("");
    line(std::string("$default disable preview:\t\t") + bool_text(s.default_disable_preview));
    line("");
    line("$default window transparency:\t\t" + std::to_string(s.default_window_transparency) +
         "\t\t; valid values: 0 ... " + std::to_string(kMaxWindowTransparency));
    line("");
    line("; specifies the size in bytes of the buffer that will receive the list");
    line("; of file names once you have clicked the 'Convert' button - no upper");
    line("; limit is defined so don't go crazy on setting this value! e.g. 30000");
    line("; bytes enables processing of more than 2000 files, if they are named");
    line("; using the 8.3 naming convention");
    line("$default max file selection buffer:\t" +
         std::to_string(s.default_max_file_selection_buffer));
    line("");
    line("; future use - this specifies the name of the file to run when 'Ombrack'");
    line("; is clicked - do not include any path information, though this would be");
    line("; corrected if you were to do so :) remember that this button will be enabled");
    line("; only if this file exists in Velmira's installation folder");
    line("$default ombrack executable:\t\t" + one_line(ombrack));
    line("");
    line("; 'Options' dialog specifics");
    line(std::string("$general_autoclose_on_success:\t\t") +
         bool_text(s.general_autoclose_on_success));
    line(std::string("$general_autodelete_on_success:\t\t") +
         bool_text(s.general_autodelete_on_success));
    line(
        "; possible choices: nearest, linear, bilinear, box, triangle, bell, bspline, lanczos, "
        "mitchell");
    line("$window_preview_filter:\t\t\t" + one_line(s.window_preview_filter.view()));
    line(std::string("$devil_operate_fastly:\t\t\t") + bool_text(s.devil_operate_fastly));
    line(std::string("$dds_use_s3_producer:\t\t\t") + bool_text(s.dds_use_s3_producer));
    line("$dds_dxtc_format:\t\t\t" + one_line(s.dds_dxtc_format.view()) +
         "\t\t; possible choices: dxt1, dxt3, dxt5");
    line(std::string("$dds_build_mipmaps:\t\t\t") + bool_text(s.dds_build_mipmaps));
    line(std::string("$dds_add_dithering:\t\t\t") + bool_text(s.dds_add_dithering));
    line(std::string("$dds_use_quick_mode:\t\t\t") + bool_text(s.dds_use_quick_mode));
    line("$jpg_quality:\t\t\t\t" + std::to_string(s.jpg_quality) + "\t\t; valid values: 0 ... 99");
    line("");
    line("#eof");
    return file;
}

// The value after `key` (rest of its line, without surrounding blanks), or no value when no line
// begins with the key. A value that fills the reader's whole copy limit may have been cut there;
// it comes back empty, which every text field rejects.
std::optional<std::string> text_value(const char* key) {
    if (!config_parser.searchex(key))
        return std::nullopt;
    std::array<char, tbl_parser::kDefaultCopyMax + 1> value{};
    config_parser.stuff_string(value, 0);
    std::string text(value.data());
    if (text.size() >= tbl_parser::kDefaultCopyMax)
        text.clear();
    return text;
}

template <std::size_t N, std::size_t Size>
void read_word(std::uint8_t index, const char* key, fixed_text<N>& field,
               const std::array<const char*, Size>& words) {
    std::optional<std::string> value = text_value(key);
    if (value)
        lower_case_in_place(*value);
    if (!value || !in_list(words, *value) || !field.assign(*value))
        reset_settings(index);
}

void read_folder(std::uint8_t index, const char* key, path_text& field) {
    std::optional<std::string> value = text_value(key);
    if (value)
        drop_trailing_separator(*value);
    if (value && equal_ignoring_case(*value, kNoFolder)) {
        field.assign(kNoFolder);
        return;
    }
    // Tested without changing the process's current folder; stored as written.
    if (!value || value->empty() || !platform::is_enterable_folder(*value) || !field.assign(*value))
        reset_settings(index);
}

void read_boolean(std::uint8_t index, const char* key, bool& field) {
    if (config_parser.searchex(key)) {
        config_parser.stuff_boolean(&field);
    } else {
        reset_settings(index);
    }
}

void read_clamped(std::uint8_t index, const char* key, std::int32_t& field, std::int32_t low,
                  std::int32_t high) {
    if (!config_parser.searchex(key)) {
        reset_settings(index);
        return;
    }
    field = std::clamp(config_parser.stuff_int(), low, high);
}

void read_selection_buffer() {
    constexpr std::uint8_t kIndex = 6;
    if (!config_parser.searchex("$default max file selection buffer:")) {
        reset_settings(kIndex);
        return;
    }
    const std::int32_t size = config_parser.stuff_long();
    if (size >= kMinSelectionBuffer) {
        settings.default_max_file_selection_buffer = size;
    } else {
        reset_settings(kIndex);
    }
}

void read_ombrack_executable() {
    constexpr std::uint8_t kIndex = 7;
    const std::optional<std::string> value = text_value("$default ombrack executable:");
    if (!value || value->empty()) {
        reset_settings(kIndex);
        return;
    }
    // Only the file's own name counts: it is always looked for in the installation folder, as the
    // literal name (no wildcards), and it must be a file.
    const std::string path = config_folder() + get_file_name(*value, true).value_or("");
    if (!platform::is_regular_file(path) || !settings.default_ombrack_executable.assign(path))
        reset_settings(kIndex);
}

// Whether Velmira.ini can be written in the installation folder: the file opens for appending
// (which leaves it as it is), or, when it is missing, it can be made there (and is removed again).
// A missing installation folder counts as writable, so that writing fails there as it always has.
bool installation_copy_writable(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path folder = fs::path(path).parent_path();
    if (!fs::is_directory(folder, error))
        return true;
    const bool existed = fs::exists(path, error);
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr)
        return false;
    std::fclose(file);
    if (!existed)
        fs::remove(path, error);
    return true;
}

// The user's own folder for Velmira.ini, with its trailing '/': $XDG_CONFIG_HOME/velmira/, or
// ~/.config/velmira/ when that is unset or not absolute. Made when missing; empty when neither
// variable names an absolute folder or the folder cannot be made.
std::string user_config_folder() {
    namespace fs = std::filesystem;
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (xdg != nullptr && xdg[0] == '/')
        base = xdg;
    else if (home != nullptr && home[0] == '/')
        base = join_path(home, ".config");
    else
        return {};
    const std::string folder = join_path(base, "velmira");
    std::error_code error;
    fs::create_directories(folder, error);
    if (!fs::is_directory(folder, error))
        return {};
    return folder + "/";
}

// A user who has no Velmira.ini of their own (or an empty one) starts from the installation
// folder's copy when there is one; otherwise start-up writes the defaults as for a first start.
void make_user_copy(const std::string& installed, const std::string& own) {
    namespace fs = std::filesystem;
    const auto holds_something = [](const std::string& path) {
        std::error_code error;
        const auto size = fs::file_size(path, error);
        return !error && size != 0;
    };
    if (holds_something(own) || !holds_something(installed))
        return;
    std::error_code error;
    fs::copy_file(installed, own, fs::copy_options::overwrite_existing, error);
    // The copy takes the installed file's permissions, which need not let its owner write it.
    if (!error)
        fs::permissions(own, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add,
                        error);
}

}  // namespace

void set_config_folder(const std::string& folder) {
    g_config_folder = folder;
}

const std::string& config_path() {
    return g_config_path;
}

bool locate_config_file() {
    const std::string installed = config_folder() + kConfigFileName;
    g_config_path = installed;
    if (!installation_copy_writable(installed)) {
        const std::string folder = user_config_folder();
        if (!folder.empty()) {
            const std::string own = folder + kConfigFileName;
            make_user_copy(installed, own);
            g_config_path = own;
        }
    }
    return file_exists(g_config_path) && file_size(g_config_path) != 0;
}

bool write_config_file() {
    if (g_config_path.empty())
        locate_config_file();
    // The whole text is made first, so the file is open only for one write.
    const std::string text = compose_file();
    std::FILE* file = std::fopen(g_config_path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

void read_config_file() {
    if (g_config_path.empty())
        locate_config_file();
    // A parser that has read a file before would refuse this one and answer from the old text.
    config_parser.reset();
    config_parser.read(g_config_path.c_str());

    settings_record& s = settings;
    read_word(0, "$default input format:", s.default_input_format, kInputFormats);
    read_word(1, "$default output format:", s.default_output_format, kOutputFormats);
    read_folder(2, "$default input directory:", s.default_input_directory);
    read_folder(3, "$default output directory:", s.default_output_directory);
    read_boolean(4, "$default disable preview:", s.default_disable_preview);
    read_clamped(5, "$default window transparency:", s.default_window_transparency,
                 kMinWindowTransparency, kMaxWindowTransparency);
    read_selection_buffer();
    read_ombrack_executable();
    read_boolean(8, "$general_autoclose_on_success:", s.general_autoclose_on_success);
    read_boolean(9, "$general_autodelete_on_success:", s.general_autodelete_on_success);
    read_word(10, "$window_preview_filter:", s.window_preview_filter, kPreviewFilters);
    read_boolean(11, "$devil_operate_fastly:", s.devil_operate_fastly);
    read_boolean(12, "$dds_use_s3_producer:", s.dds_use_s3_producer);
    read_word(13, "$dds_dxtc_format:", s.dds_dxtc_format, kDxtFormats);
    read_boolean(14, "$dds_build_mipmaps:", s.dds_build_mipmaps);
    read_boolean(15, "$dds_add_dithering:", s.dds_add_dithering);
    read_boolean(16, "$dds_use_quick_mode:", s.dds_use_quick_mode);
    read_clamped(17, "$jpg_quality:", s.jpg_quality, kMinJpgQuality, kMaxJpgQuality);
    s.elapsed_text.clear();
}

std::string version_text(int version_number) {
    const std::string digits = version_number < 0 ? "000" : std::to_string(version_number);
    std::string text;
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0)
            text += '.';
        text += i < digits.size() ? digits[i] : '0';
    }
    return text;
}

}  // namespace velmira
