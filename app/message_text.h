// Texts shown to the user: printf-style formatting, upper-case copies, the elapsed-time text, and
// the debugging trace hook.
#pragma once

#include <string>
#include <string_view>

namespace velmira {

// Largest text format_text produces, terminator included; a longer result is cut.
inline constexpr std::size_t kMaxFormattedText = 4096;

// printf-style formatting into a new string of at most kMaxFormattedText - 1 characters.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A copy of `text` with every ASCII letter in upper case.
std::string upper_case_copy(std::string_view text);

// In-place ASCII lower-casing, for the words the program stores in lower case (never paths).
void lower_case_in_place(std::string& text);
void lower_case_in_place(char* text);

// "-" for exactly 0 seconds, otherwise "hh:mm:ss" with each part truncated towards zero.
std::string format_elapsed_time(float seconds);

// Debugging hook for creation and release of private buffers; it records nothing in this program.
void trace(const char* source_file, int line, const char* message);

}  // namespace velmira
