// tbl_parser typed readers: numbers, strings, booleans, vectors and parenthesised lists read at the
// cursor into the caller's destination or the object's default targets.
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "app/message_text.h"
#include "tools/tbl_parser/tbl_parser.h"

namespace velmira {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Decimal integer with an optional sign, saturated to 32 bits as the C library's atoi is on the
// platforms this format comes from; no digits give 0.
std::int32_t parse_integer(const char* text) {
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    std::int64_t value = 0;
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    for (; is_digit(*text); ++text)
        value = std::min<std::int64_t>(value * 10 + (*text - '0'), kLimit);
    if (negative)
        value = -value;
    value = std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(value);
}

// The C library's atof in the "C" locale, whatever locale the process has chosen, narrowed to
// float without leaving its range.
float parse_float(const char* text) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const double value = c_locale != static_cast<locale_t>(nullptr)
                             ? strtod_l(text, nullptr, c_locale)
                             : std::strtod(text, nullptr);
    if (std::isnan(value))
        return std::numeric_limits<float>::quiet_NaN();
    if (value > FLT_MAX)
        return std::numeric_limits<float>::infinity();
    if (value < -FLT_MAX)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

const char* or_empty(const char* text) {
    return text != nullptr ? text : "";
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

float tbl_parser::atof() {
    if (!guard("atof", " Returning -1.f"))
        return -1.0f;
    bConversionFailed = false;
    skip_white_space();
    const char c = szParsedText[pCursor];
    if (!at_end(pCursor) && (c == '+' || c == '-' || c == '.' || is_digit(c)))
        return parse_float(szParsedText.data() + pCursor);
    log_message(2, "Conversion failed. Expecting float, found [%s]", get_next_token());
    bConversionFailed = true;
    return -1.0f;
}

std::int32_t tbl_parser::convert_integer(const char* failure_text) {
    bConversionFailed = false;
    skip_white_space();
    const char c = szParsedText[pCursor];
    if (!at_end(pCursor) && (c == '+' || c == '-' || is_digit(c)))
        return parse_integer(szParsedText.data() + pCursor);
    log_message(2, failure_text, get_next_token());
    bConversionFailed = true;
    return -1;
}

std::int32_t tbl_parser::atoi() {
    if (!guard("atoi", " Returning -1"))
        return -1;
    return convert_integer("Conversion failed. Expecting an integer, found [%s]");
}

std::int32_t tbl_parser::atol() {
    if (!guard("atol", " Returning -1"))
        return -1;
    return convert_integer("Conversion failed. Expecting an long integer, found [%s]");
}

void tbl_parser::skip_number(const char* characters) {
    while (!at_end(pCursor) && std::strchr(characters, szParsedText[pCursor]) != nullptr)
        ++pCursor;
}

void tbl_parser::step_past_comma() {
    if (!at_end(pCursor) && szParsedText[pCursor] == ',')
        ++pCursor;
}

float tbl_parser::stuff_float(float* destination) {
    if (!guard("stuff_float", " Returning -1.f"))
        return -1.0f;
    float& target = destination != nullptr ? *destination : fStuffFloat;
    target = atof();
    if (bConversionFailed) {
        skip_token();
    } else {
        skip_number("+-0123456789.");
    }
    step_past_comma();
    log_message(0, "> Float stuffed [%f]", static_cast<double>(target));
    return target;
}

std::int32_t tbl_parser::stuff_int(std::int32_t* destination) {
    if (!guard("stuff_int", " Returning -1"))
        return -1;
    std::int32_t& target = destination != nullptr ? *destination : iStuffInt;
    target = atoi();
    if (bConversionFailed) {
        skip_token();
    } else {
        skip_number("+-0123456789");
    }
    step_past_comma();
    log_message(0, "> Integer stuffed [%i]", static_cast<int>(target));
    return target;
}

std::int32_t tbl_parser::stuff_long(std::int32_t* destination) {
    if (!guard("stuff_long", " Returning -1"))
        return -1;
    std::int32_t& target = destination != nullptr ? *destination : iStuffInt;
    target = atol();
    if (bConversionFailed) {
        skip_token();
    } else {
        skip_number("+-0123456789");
    }
    step_past_comma();
    log_message(0, "> Long integer stuffed [%ld]", static_cast<long>(target));
    return target;
}

std::uint8_t tbl_parser::stuff_byte(std::uint8_t* destination) {
    if (!guard("stuff_byte", " Returning 0"))
        return 0;
    std::uint8_t& target = destination != nullptr ? *destination : ucStuffByte;
    target = static_cast<std::uint8_t>(static_cast<std::uint32_t>(atoi()) & 0xFFu);
    if (bConversionFailed) {
        skip_token();
    } else {
        skip_number("+-0123456789");
    }
    step_past_comma();
    log_message(0, "> Byte stuffed [%i]", static_cast<int>(target));
    return target;
}

bool tbl_parser::ensure_stuff_string() {
    if (bStuffStringAllocated)
        return true;
    szStuffString.reset(new (std::nothrow) char[kStuffStringSize]());
    if (!szStuffString) {
        trace(__FILE__, __LINE__,
              "\"tbl_parser::stuff_string() failed to allocate szStuffString\"");
        log_message(2, "tbl_parser::stuff_string() failed to allocate [%d] bytes of memory",
                    static_cast<int>(kStuffStringSize));
        return false;
    }
    bStuffStringAllocated = true;
    trace(__FILE__, __LINE__,
          "\"tbl_parser::stuff_string() successfully allocated szStuffString\"");
    return true;
}

const char* tbl_parser::stuff_string(std::span<char> destination, int mode) {
    if (!guard("stuff_string", " Retruning NULL"))
        return nullptr;
    if (!ensure_stuff_string())
        return nullptr;
    const std::span<char> target =
        destination.empty() ? std::span<char>(szStuffString.get(), kStuffStringSize) : destination;
    if (mode == 0) {
        skip_blanks();
        copy_to_eoln(target, pCursor, kDefaultCopyMax);
        drop_trailing_white_space(target.data());
        advance_to_eoln();
    } else if (mode == 1) {
        skip_white_space();
        // When the closing token is missing or too far, the copy fails, the target keeps its
        // earlier text and the cursor is not moved by it; the closing-token check below then
        // looks for the token from here.
        if (copy_text_until_checked(target, pCursor, szClosingToken.data(), kDefaultCopyMax))
            pCursor += std::strlen(target.data());
        drop_trailing_white_space(target.data());
        required(szClosingToken.data());
    }
    log_message(0, "> String stuffed [%s]", target.data());
    return target.data();
}

const char* tbl_parser::stuff_string_white(std::span<char> destination) {
    if (!guard("stuff_string_white", " Returning NULL"))
        return nullptr;
    if (destination.empty() && !bStuffStringWhiteAllocated) {
        szStuffStringWhite.reset(new (std::nothrow) char[kStuffStringWhiteSize]());
        if (!szStuffStringWhite) {
            trace(__FILE__, __LINE__,
                  "\"tbl_parser::stuff_string_white() failed to allocate szStuffStringWhite\"");
            log_message(2,
                        "tbl_parser::stuff_string_white() failed to allocate [%d] bytes of memory",
                        static_cast<int>(kStuffStringWhiteSize));
            return nullptr;
        }
        bStuffStringWhiteAllocated = true;
        trace(__FILE__, __LINE__,
              "\"tbl_parser::stuff_string_white() successfully allocated szStuffStringWhite\"");
    }
    skip_white_space();
    // The 256-byte scratch string keeps its terminating zero: a token is cut at 255 characters.
    const std::span<char> target =
        destination.empty() ? std::span<char>(szStuffStringWhite.get(), kStuffStringWhiteSize)
                            : destination;
    copy_to_next_white(target, pCursor, kDefaultCopyMax);
    log_message(0, "> \"White\" string stuffed [%s]", target.data());
    advance_to_next_white();
    return target.data();
}

bool tbl_parser::stuff_boolean(bool* destination) {
    if (!guard("stuff_boolean", " Returning false"))
        return false;
    // 256 bytes with their terminating zero: a value is cut at 255 characters.
    std::array<char, 256> text{};
    skip_white_space();
    copy_to_eoln(text, pCursor, kDefaultCopyMax);
    drop_trailing_white_space(text.data());
    advance_to_eoln();
    bool& target = destination != nullptr ? *destination : bStuffBoolean;
    if (is_digit(text[0])) {
        target = parse_integer(text.data()) != 0;
    } else {
        lower_case_in_place(text.data());
        const std::string_view word(text.data());
        if (word == "yes" || word == "true") {
            target = true;
        } else if (word == "no" || word == "false") {
            target = false;
        }
    }
    log_message(0, "> Boolean stuffed [%s]", target ? "true" : "false");
    return target;
}

vec3 tbl_parser::stuff_vector(vec3* destination) {
    if (!bRead) {
        log_message(2, "tbl_parser::stuff_vector(): [%s] was not read!! Returning (%f %f %f)",
                    szFileName.c_str(), static_cast<double>(vStuffVector.x),
                    static_cast<double>(vStuffVector.y), static_cast<double>(vStuffVector.z));
        return vStuffVector;
    }
    vec3& target = destination != nullptr ? *destination : vStuffVector;
    stuff_float(&target.x);
    stuff_float(&target.y);
    stuff_float(&target.z);
    log_message(0, "> Vector stuffed [(%f %f %f)]", static_cast<double>(target.x),
                static_cast<double>(target.y), static_cast<double>(target.z));
    return target;
}

vec3 tbl_parser::stuff_parenthesized_vector(vec3* destination) {
    if (!bRead) {
        log_message(
            2, "tbl_parser::stuff_parenthesized_vector(): [%s] was not read!! Returning (%f %f %f)",
            szFileName.c_str(), static_cast<double>(vStuffParenthesizedVector.x),
            static_cast<double>(vStuffParenthesizedVector.y),
            static_cast<double>(vStuffParenthesizedVector.z));
        return vStuffParenthesizedVector;
    }
    skip_white_space();
    if (at_end(pCursor) || szParsedText[pCursor] != '(') {
        log_message(2, "Reading parenthesized vector. Expecting '(', found [%c]",
                    szParsedText[pCursor]);
        return vStuffParenthesizedVector;
    }
    step();
    vec3& target = destination != nullptr ? *destination : vStuffParenthesizedVector;
    stuff_vector(&target);
    skip_white_space();
    if (at_end(pCursor) || szParsedText[pCursor] != ')')
        log_message(2, "Reading parenthesized vector. Expecting ')', found [%c]",
                    szParsedText[pCursor]);
    step();
    log_message(0, ">> Parenthesized vector stuffed [(%f %f %f)]", static_cast<double>(target.x),
                static_cast<double>(target.y), static_cast<double>(target.z));
    return target;
}

void tbl_parser::stuff_parenthesized_int_list(std::span<std::int32_t> list) {
    if (!guard("stuff_parenthesized_int_list", ""))
        return;
    skip_white_space();
    if (at_end(pCursor) || szParsedText[pCursor] != '(') {
        log_message(2, "Reading integer list. Expected '(', found [%c]", szParsedText[pCursor]);
        return;
    }
    step();
    skip_white_space();
    std::size_t done = 0;
    while (szParsedText[pCursor] != ')' && done < list.size()) {
        stuff_int(&list[done++]);
        skip_white_space();
    }
    step();
    if (done == list.size()) {
        log_message(0, ">> Parenthesized integer list stuffed. Look at the %d preceeding lines ;)",
                    static_cast<int>(list.size()));
    } else {
        log_message(1,
                    ">> Parenthesized integer list incompletely stuffed. Expected [%d], done [%d]",
                    static_cast<int>(list.size()), static_cast<int>(done));
    }
}

void tbl_parser::stuff_parenthesized_vector_list(std::span<vec3> list) {
    if (!guard("stuff_parenthesized_vector_list", ""))
        return;
    skip_white_space();
    if (at_end(pCursor) || szParsedText[pCursor] != '(') {
        log_message(2, "Reading vector list. Expected '(', found [%c]", szParsedText[pCursor]);
        return;
    }
    step();
    skip_white_space();
    std::size_t done = 0;
    while (szParsedText[pCursor] != ')' && done < list.size()) {
        stuff_parenthesized_vector(&list[done++]);
        skip_white_space();
    }
    step();
    if (done == list.size()) {
        log_message(0, ">> Parenthesized vector list stuffed. %d vectors were stored",
                    static_cast<int>(list.size()));
    } else {
        log_message(1,
                    ">> Parenthesized vector list incompletely stuffed. Expected [%d], done [%d]",
                    static_cast<int>(list.size()), static_cast<int>(done));
    }
}

void tbl_parser::stuff_parenthesized_string_list(std::span<string_slot> list) {
    if (!guard("stuff_parenthesized_string_list", ""))
        return;
    skip_white_space();
    if (at_end(pCursor) || szParsedText[pCursor] != '(') {
        log_message(2, "Reading string list. Expected '(', found [%c]", szParsedText[pCursor]);
        return;
    }
    step();
    skip_white_space();
    if (at_end(pCursor) || szParsedText[pCursor] != '"') {
        log_message(2, "Reading string list. Expected '\"' after '(', found [%c]",
                    szParsedText[pCursor]);
        return;
    }
    // A list without its ')' counts and reads its quotes up to the end of the text.
    std::size_t close = pCursor;
    std::size_t quotes = 0;
    for (; !at_end(close) && szParsedText[close] != ')'; ++close)
        if (szParsedText[close] == '"')
            ++quotes;
    if (quotes != 2 * list.size()) {
        log_message(2, "Reading string list. Expected [%d] '\"' between '(' and ')', found [%d]",
                    static_cast<int>(2 * list.size()), static_cast<int>(quotes));
        pCursor = close;
        return;
    }
    std::size_t done = 0;
    while (!at_end(pCursor) && szParsedText[pCursor] != ')' && done < list.size()) {
        if (szParsedText[pCursor] != '"') {
            step();
            continue;
        }
        step();
        // A string longer than its slot keeps its first 2047 characters; the rest is passed over.
        string_slot& slot = list[done];
        slot.fill('\0');
        std::size_t length = 0;
        while (!at_end(pCursor) && szParsedText[pCursor] != '"') {
            if (length < kStringSlotSize - 1)
                slot[length++] = szParsedText[pCursor];
            ++pCursor;
        }
        step();
        skip_white_space();
        ++done;
        log_message(0, "> String stuffed [%s] (%d/%d)", slot.data(), static_cast<int>(done),
                    static_cast<int>(list.size()));
    }
    step();
    if (done == list.size()) {
        log_message(0, ">> Parenthesized string list stuffed. Look at the %d preceeding lines ;)",
                    static_cast<int>(done));
    } else {
        log_message(1,
                    ">> Parenthesized string list incompletely stuffed. Expected [%d], done [%d]",
                    static_cast<int>(list.size()), static_cast<int>(done));
    }
}

void tbl_parser::set_closing_token(const char* token) {
    const char* wanted = or_empty(token);
    if (std::strlen(wanted) > kMaxClosingToken) {
        log_message(1,
                    "Cannot set [%s] as the closing token for multiline text: length > 16 chars. "
                    "Using default [%s]",
                    wanted, szClosingToken.data());
        return;
    }
    szClosingToken.fill('\0');
    std::memcpy(szClosingToken.data(), wanted, std::strlen(wanted));
    log_message(0, "Closing token for multiline text set [%s]", szClosingToken.data());
}

std::int32_t tbl_parser::find_string_in_list(const char* text, std::span<const string_slot> list,
                                             const char* label) {
    const char* wanted = or_empty(text);
    for (std::size_t i = 0; i < list.size() && list[i][0] != '\0'; ++i) {
        const std::string_view entry(list[i].data(), strnlen(list[i].data(), kStringSlotSize));
        if (!equal_ignoring_case(entry, wanted))
            continue;
        if (label != nullptr) {
            log_message(0, "Requested string [%s] found at index %d in the list (%s)", wanted,
                        static_cast<int>(i), label);
        } else {
            log_message(0, "Requested string [%s] found at index %d in the list", wanted,
                        static_cast<int>(i));
        }
        return static_cast<std::int32_t>(i);
    }
    if (label != nullptr) {
        log_message(1, "Requested string [%s] not found in the list (%s)", wanted, label);
    } else {
        log_message(1, "Requested string [%s] not found in the list", wanted);
    }
    return -1;
}

}  // namespace velmira
