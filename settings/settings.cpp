// The settings record's defaults and the format tables.
#include "settings/settings.h"

#include <algorithm>
#include <cstring>

#include "app/message_text.h"
#include "app/paths.h"

namespace velmira {

settings_record settings{};

namespace {

template <std::size_t N>
void set_lower(fixed_text<N>& field, std::string_view value) {
    std::string lowered(value);
    lower_case_in_place(lowered);
    field.assign(lowered);
}

template <std::size_t N>
void set_folder(fixed_text<N>& field, std::string_view value) {
    // Folders keep their letter case: on this platform another case names another folder.
    std::string folder(value);
    drop_trailing_separator(folder);
    field.assign(folder);
}

void reset_one(std::uint8_t index) {
    settings_record& s = settings;
    switch (index) {
        case 0:
            set_lower(s.default_input_format, "all");
            break;
        case 1:
            set_lower(s.default_output_format, "dds");
            break;
        case 2:
            set_folder(s.default_input_directory, kNoFolder);
            break;
        case 3:
            set_folder(s.default_output_directory, kNoFolder);
            break;
        case 4:
            s.default_disable_preview = false;
            break;
        case 5:
            s.default_window_transparency = 10;
            break;
        case 6:
            s.default_max_file_selection_buffer = 30000;
            break;
        case 7:
            s.default_ombrack_executable.assign_cut(install_dir() + kOmbrackName);
            break;
        case 8:
            s.general_autoclose_on_success = true;
            break;
        case 9:
            s.general_autodelete_on_success = false;
            break;
        case 10:
            set_lower(s.window_preview_filter, "bilinear");
            break;
        case 11:
            s.devil_operate_fastly = true;
            break;
        case 12:
            s.dds_use_s3_producer = true;
            break;
        case 13:
            set_lower(s.dds_dxtc_format, "dxt3");
            break;
        case 14:
            s.dds_build_mipmaps = true;
            break;
        case 15:
            s.dds_add_dithering = false;
            break;
        case 16:
            s.dds_use_quick_mode = false;
            break;
        case 17:
            s.jpg_quality = 75;
            break;
        case kElapsedTextIndex:
            s.elapsed_text.clear();
            break;
        default:
            break;
    }
}

template <std::size_t Size>
std::int32_t index_in(const std::array<const char*, Size>& table, const char* text) {
    if (text == nullptr)
        return -1;
    const auto found = std::find_if(table.begin(), table.end(), [&](const char* entry) {
        return std::strcmp(entry, text) == 0;
    });
    return found == table.end() ? -1 : static_cast<std::int32_t>(found - table.begin());
}

template <std::size_t Size>
std::optional<std::string_view> name_in(const std::array<const char*, Size>& table,
                                        std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= Size)
        return std::nullopt;
    return std::string_view(table[static_cast<std::size_t>(index)]);
}

}  // namespace

void reset_settings(std::uint8_t index) {
    if (index <= kElapsedTextIndex) {
        reset_one(index);
        return;
    }
    for (std::uint8_t i = 0; i <= kElapsedTextIndex; ++i)
        reset_one(i);
}

std::int32_t output_format_index(char* text) {
    lower_case_in_place(text);
    return index_in(kOutputFormats, text);
}

std::int32_t output_format_index(std::string& text) {
    lower_case_in_place(text);
    return index_in(kOutputFormats, text.c_str());
}

std::int32_t input_format_index(char* text) {
    lower_case_in_place(text);
    return index_in(kInputFormats, text);
}

std::int32_t input_format_index(std::string& text) {
    lower_case_in_place(text);
    return index_in(kInputFormats, text.c_str());
}

std::optional<std::string_view> output_format_name(std::int32_t index) {
    return name_in(kOutputFormats, index);
}

std::optional<std::string_view> input_format_name(std::int32_t index) {
    return name_in(kInputFormats, index);
}

}  // namespace velmira
