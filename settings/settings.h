// The settings record: every user option of Velmira, its defaults and limits, the format tables
// and the name lists. One global record, written on the UI thread and read by the conversion
// worker during a run (the only change during a run happens before the worker starts).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "settings/fixed_text.h"

namespace velmira {

using name_text = fixed_text<16>;
using path_text = fixed_text<platform::kMaxPath>;

inline constexpr std::int32_t kMinWindowTransparency = 0;
inline constexpr std::int32_t kMaxWindowTransparency = 60;
inline constexpr std::int32_t kMinSelectionBuffer = 10000;
inline constexpr std::int32_t kMinJpgQuality = 0;
inline constexpr std::int32_t kMaxJpgQuality = 99;

inline constexpr const char* kNoFolder = "n/a";
inline constexpr const char* kOmbrackName = "Ombrack";

struct settings_record {
    name_text default_input_format;                      // 0
    name_text default_output_format;                     // 1
    path_text default_input_directory;                   // 2
    path_text default_output_directory;                  // 3
    bool default_disable_preview = false;                // 4
    std::int32_t default_window_transparency = 0;        // 5, percent
    std::int32_t default_max_file_selection_buffer = 0;  // 6, bytes
    path_text default_ombrack_executable;                // 7
    bool general_autoclose_on_success = false;           // 8
    bool general_autodelete_on_success = false;          // 9
    name_text window_preview_filter;                     // 10
    bool devil_operate_fastly = false;                   // 11
    bool dds_use_s3_producer = false;                    // 12
    name_text dds_dxtc_format;                           // 13
    bool dds_build_mipmaps = false;                      // 14
    bool dds_add_dithering = false;                      // 15
    bool dds_use_quick_mode = false;                     // 16
    std::int32_t jpg_quality = 0;                        // 17
    name_text elapsed_text;                              // 18: the run's elapsed time, never saved
};

// The one record of the program; all zero until reset_settings or the configuration reader fills
// it.
extern settings_record settings;

inline constexpr std::uint8_t kSettingCount = 18;
inline constexpr std::uint8_t kElapsedTextIndex = 18;
inline constexpr std::uint8_t kResetAll = 255;

// 0 to 17 give that field its default, 18 clears elapsed_text, anything else does all of these.
void reset_settings(std::uint8_t index);

inline constexpr std::array<const char*, 6> kOutputFormats{"bmp", "dds", "jpg",
                                                           "png", "psd", "tga"};
inline constexpr std::array<const char*, 7> kInputFormats{"all", "bmp", "dds", "jpg",
                                                          "png", "psd", "tga"};
inline constexpr std::array<const char*, 9> kPreviewFilters{
    "nearest", "linear", "bilinear", "box", "triangle", "bell", "bspline", "lanczos", "mitchell"};
inline constexpr std::array<const char*, 3> kDxtFormats{"dxt1", "dxt3", "dxt5"};

// Lower-case the caller's text in place, then give its index in the table, or -1.
std::int32_t output_format_index(char* text);
std::int32_t output_format_index(std::string& text);
std::int32_t input_format_index(char* text);
std::int32_t input_format_index(std::string& text);

// The extension of an index, or no value outside the table.
std::optional<std::string_view> output_format_name(std::int32_t index);
std::optional<std::string_view> input_format_name(std::int32_t index);

}  // namespace velmira
