// The window texts of Velmira: title, captions, the file-type filters, the output format entries
// and the maker's notice with its feedback link.
#pragma once

#include <array>

namespace velmira {

inline constexpr const char* kAppTitle = "Velmira";

// The file-type list: description and patterns, in the order of the input formats plus one
// ("all" first).
struct file_filter {
    const char* description;
    const char* patterns;
};
inline constexpr std::array<file_filter, 7> kFileFilters{{
    {"All supported formats", "*.bmp;*.dds;*.jpg;*.jif;*.jpeg;*.png;*.psd;*.tga"},
    {"Windows or OS/2 Bitmap (*.bmp)", "*.bmp"},
    {"DirectDraw Surface (*.dds)", "*.dds"},
    {"JPEG - JFIF Compliant (*.jpg;*.jif;*.jpeg)", "*.jpg;*.jif;*.jpeg"},
    {"Portable Network Graphics (*.png)", "*.png"},
    {"Photoshop (*.psd)", "*.psd"},
    {"Truevision Targa (*.tga)", "*.tga"},
}};

// The output format list, at the output indexes bmp, dds, jpg, png, psd, tga.
inline constexpr std::array<const char*, 6> kOutputFormatEntries{
    "Windows or OS/2 Bitmap (*.bmp)",
    "DirectDraw Surface (*.dds)",
    "JPEG - JFIF Compliant (*.jpg, *.jif, *.jpeg)",
    "Portable Network Graphics (*.png)",
    "Photoshop (*.psd)",
    "Truevision Targa (*.tga)",
};

// The maker's notice around the credit line, and the credit line's feedback target.
inline constexpr const char* kNoticeBefore = "Made by";
inline constexpr const char* kCreditLine = "the Velmira team";
inline constexpr const char* kNoticeAfter = "- tell us how it goes!";
inline constexpr const char* kFeedbackTarget =
    "mailto:feedback@velmira.example.org?subject=Velmira%20-%20Feedback";

inline constexpr const char* kOutputFolderTitle =
    "Select the destination folder for the converted files:";

}  // namespace velmira
