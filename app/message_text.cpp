// Text formatting helpers.
#include "app/message_text.h"

#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace velmira {

std::string format_text(const char* format, ...) {
    std::array<char, kMaxFormattedText> buffer{};
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
    va_end(arguments);
    if (written < 0)
        return {};
    return std::string(buffer.data());
}

std::string upper_case_copy(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

void lower_case_in_place(std::string& text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

void lower_case_in_place(char* text) {
    if (text == nullptr)
        return;
    for (; *text != '\0'; ++text)
        *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
}

std::string format_elapsed_time(float seconds) {
    if (seconds == 0.0f)
        return "-";
    // Whole seconds first, so that 59.9 s never shows a seconds field of 60.
    const long long total = static_cast<long long>(seconds);
    const long long hours = total / 3600;
    const long long minutes = (total % 3600) / 60;
    const long long rest = total % 60;
    std::array<char, 32> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.2lld:%.2lld:%.2lld", hours, minutes, rest);
    // The text lives in a 16-byte field: at most 15 characters.
    return std::string(buffer.data()).substr(0, 15);
}

void trace(const char* /*source_file*/, int /*line*/, const char* /*message*/) {}

}  // namespace velmira
