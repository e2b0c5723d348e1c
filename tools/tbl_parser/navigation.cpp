// tbl_parser navigation: the cursor over the parsed text, finding and testing tokens, and copying
// pieces of the text out. No scan passes the end marker, a zero byte or the end of the buffer.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "tools/tbl_parser/tbl_parser.h"

namespace velmira {

namespace {

const char* or_empty(const char* text) {
    return text != nullptr ? text : "";
}

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::size_t effective_maximum(std::size_t maximum) {
    return maximum == 0 ? tbl_parser::kDefaultCopyMax : maximum;
}

}  // namespace

bool tbl_parser::at_end(std::size_t position) const {
    return position >= kTextSize || szParsedText[position] == kEndMarker ||
           szParsedText[position] == '\0';
}

bool tbl_parser::matches_at(std::size_t position, const char* token) const {
    for (std::size_t i = 0; token[i] != '\0'; ++i) {
        // The end marker never matches, so a match never carries the cursor past it.
        if (at_end(position + i))
            return false;
        if (lower(szParsedText[position + i]) != lower(token[i]))
            return false;
    }
    return true;
}

void tbl_parser::step() {
    if (!at_end(pCursor))
        ++pCursor;
}

bool tbl_parser::guard(const char* operation, const char* suffix) {
    if (bRead)
        return true;
    log_message(2, "tbl_parser::%s(): [%s] was not read!!%s", operation, szFileName.c_str(),
                suffix);
    return false;
}

void tbl_parser::skip_white_space() {
    while (!at_end(pCursor) && is_white(szParsedText[pCursor]))
        ++pCursor;
}

void tbl_parser::skip_blanks() {
    while (!at_end(pCursor) && is_blank(szParsedText[pCursor]))
        ++pCursor;
}

void tbl_parser::advance_to_next_white() {
    if (!guard("advance_to_next_white", ""))
        return;
    bool quoted = false;
    while (!at_end(pCursor)) {
        const char c = szParsedText[pCursor];
        if (c == '\n')
            break;
        if (c == '"') {
            quoted = !quoted;
            ++pCursor;
            continue;
        }
        if (!quoted && is_white(c))
            break;
        ++pCursor;
    }
}

char* tbl_parser::drop_trailing_white_space(char* text) {
    if (!guard("drop_trailing_white_space", " Returning NULL") || text == nullptr)
        return nullptr;
    std::size_t length = std::strlen(text);
    while (length > 0 && is_white(text[length - 1]))
        text[--length] = '\0';
    return text;
}

char* tbl_parser::drop_leading_white_space(char* text) {
    if (!guard("drop_leading_white_space", " Returning NULL") || text == nullptr)
        return nullptr;
    const std::size_t length = std::strlen(text);
    std::size_t first = 0;
    while (first < length && is_white(text[first]))
        ++first;
    std::memmove(text, text + first, length - first + 1);
    return text;
}

char* tbl_parser::drop_white_space(char* text) {
    if (!guard("drop_white_space", " Returning NULL") || text == nullptr)
        return nullptr;
    const std::size_t length = std::strlen(text);
    std::size_t first = 0;
    while (first < length && is_white(text[first]))
        ++first;
    if (first == length) {
        text[0] = '\0';
        return text;
    }
    std::size_t last = length - 1;
    while (is_white(text[last]))
        --last;
    std::memmove(text, text + first, last - first + 1);
    text[last - first + 1] = '\0';
    return text;
}

const char* tbl_parser::get_next_token() {
    if (!guard("get_next_token", " Returning NULL"))
        return nullptr;
    szToken.fill('\0');
    for (std::size_t i = 0; i < kTokenSize - 1; ++i) {
        const std::size_t position = pCursor + i;
        if (at_end(position) || szParsedText[position] == '\n')
            break;
        szToken[i] = szParsedText[position];
    }
    return szToken.data();
}

std::int32_t tbl_parser::get_error_line() {
    if (!guard("get_error_line", " Returning -1"))
        return -1;
    enum class comment { none, line, block };
    comment state = comment::none;
    std::int32_t line = 1;
    std::size_t limit = pCursor;
    char previous = '\0';
    for (std::size_t passed = 0; passed < limit && passed < kTextSize; ++passed) {
        const char c = szRawText[passed];
        if (c == '\0')
            break;
        const bool was_in_block = state == comment::block;
        if (state == comment::none) {
            if (c == cCommentChar) {
                state = comment::line;
            } else if (c == '/' && passed + 1 < kTextSize && szRawText[passed + 1] == '*') {
                state = comment::block;
            }
        }
        // Characters of comments are not in the parsed text, so the walk goes that much further.
        if (state != comment::none)
            ++limit;
        if (was_in_block && c == '/' && previous == '*')
            state = comment::none;
        if (c == '\n') {
            ++line;
            if (state == comment::line)
                state = comment::none;
        }
        previous = c;
    }
    return line;
}

void tbl_parser::skip_token() {
    if (!guard("skip_token", ""))
        return;
    skip_white_space();
    while (!at_end(pCursor) && !is_white(szParsedText[pCursor]))
        ++pCursor;
}

bool tbl_parser::search(const char* token) {
    if (!guard("search", " Returning false"))
        return false;
    const char* wanted = or_empty(token);
    skip_white_space();
    while (!at_end(pCursor) && !matches_at(pCursor, wanted)) {
        advance_to_eoln();
        skip_white_space();
    }
    if (at_end(pCursor) && wanted[0] != '\0') {
        log_message(1, "Searched token not found [%s]", wanted);
        return false;
    }
    pCursor += std::strlen(wanted);
    log_message(0, "Searched token found [%s]", wanted);
    return true;
}

bool tbl_parser::searchex(const char* token) {
    if (!guard("searchex", " Returning false"))
        return false;
    rewind();
    return search(token);
}

std::int32_t tbl_parser::search_until(const char* token, const char* stop_token) {
    if (!guard("search_until", " Returning -1"))
        return -1;
    const char* wanted = or_empty(token);
    skip_white_space();
    while (!at_end(pCursor) && !matches_at(pCursor, wanted)) {
        if (stop_token != nullptr) {
            if (szParsedText[pCursor] == '#')
                return -1;
            if (matches_at(pCursor, stop_token))
                return 0;
        }
        advance_to_eoln();
        skip_white_space();
    }
    if (at_end(pCursor) && wanted[0] != '\0')
        return -1;
    pCursor += std::strlen(wanted);
    return 1;
}

void tbl_parser::advance_to_eoln() {
    if (!guard("advance_to_eoln", ""))
        return;
    while (!at_end(pCursor) && szParsedText[pCursor] != '\n')
        ++pCursor;
}

bool tbl_parser::required(const char* token) {
    if (!guard("required", " Returning false"))
        return false;
    const char* wanted = or_empty(token);
    skip_white_space();
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (matches_at(pCursor, wanted)) {
            pCursor += std::strlen(wanted);
            log_message(0, "Required token found [%s]", wanted);
            return true;
        }
        log_message(1, "Required token expected [%s], found [%s]", wanted, get_next_token());
        advance_to_eoln();
        skip_white_space();
    }
    log_message(1, "Required token not found [%s]", wanted);
    return false;
}

bool tbl_parser::optional(const char* token) {
    if (!guard("optional", " Returning false"))
        return false;
    const char* wanted = or_empty(token);
    skip_white_space();
    if (matches_at(pCursor, wanted)) {
        pCursor += std::strlen(wanted);
        log_message(0, "Optional token found [%s]", wanted);
        return true;
    }
    log_message(1, "Optional token not found [%s]", wanted);
    return false;
}

bool tbl_parser::check(const char* token) {
    if (!guard("check", " Returning false"))
        return false;
    const char* wanted = or_empty(token);
    skip_white_space();
    if (matches_at(pCursor, wanted)) {
        log_message(0, "Checked token found [%s]", wanted);
        return true;
    }
    log_message(1, "Checked token not found [%s]", wanted);
    return false;
}

std::int32_t tbl_parser::check_either_2(const char* a, const char* b) {
    if (!guard("check_either_2", " Returning -1"))
        return -1;
    const char* first = or_empty(a);
    const char* second = or_empty(b);
    skip_white_space();
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (matches_at(pCursor, first)) {
            log_message(0, "Checked token found [%s]", first);
            return 1;
        }
        if (matches_at(pCursor, second)) {
            log_message(0, "Checked token found [%s]", second);
            return 2;
        }
        log_message(0, "Checked token expected [%s] or [%s], found [%s]", first, second,
                    get_next_token());
        advance_to_eoln();
        skip_white_space();
    }
    log_message(1, "Unable to find either checked token [%s] or [%s]", first, second);
    return -1;
}

std::int32_t tbl_parser::check_either_3(const char* a, const char* b, const char* c) {
    if (!guard("check_either_3", " Returning -1"))
        return -1;
    const char* tokens[3] = {or_empty(a), or_empty(b), or_empty(c)};
    skip_white_space();
    for (int attempt = 0; attempt < 5; ++attempt) {
        for (int i = 0; i < 3; ++i) {
            if (matches_at(pCursor, tokens[i])) {
                log_message(0, "Checked token found [%s]", tokens[i]);
                return i + 1;
            }
        }
        log_message(1, "Checked token expected [%s], [%s] or [%s], found [%s]", tokens[0],
                    tokens[1], tokens[2], get_next_token());
        advance_to_eoln();
        skip_white_space();
    }
    return -1;
}

void tbl_parser::token_too_long(std::size_t maximum) {
    const char* token = get_next_token();
    log_message(2, "Token too long [%s]. Length = %i. Max is %i", token,
                static_cast<int>(std::strlen(token)), static_cast<int>(maximum));
}

void tbl_parser::copy_to_eoln(std::span<char> destination, std::size_t source,
                              std::size_t maximum) {
    if (!guard("copy_to_eoln", "") || destination.empty())
        return;
    // The copy never writes past the caller's buffer: a larger maximum is lowered to fit it.
    const std::size_t limit = std::min(effective_maximum(maximum), destination.size() - 1);
    std::size_t count = 0;
    while (count < limit && !at_end(source + count) && szParsedText[source + count] != '\n') {
        destination[count] = szParsedText[source + count];
        ++count;
    }
    destination[count] = '\0';
    if (count == limit)
        token_too_long(limit);
}

void tbl_parser::copy_to_next_white(std::span<char> destination, std::size_t source,
                                    std::size_t maximum) {
    if (!guard("copy_to_next_white", "") || destination.empty())
        return;
    const std::size_t limit = std::min(effective_maximum(maximum), destination.size() - 1);
    std::size_t count = 0;
    bool quoted = false;
    for (std::size_t position = source; count < limit && position < kTextSize; ++position) {
        const char c = szParsedText[position];
        if (c == '\0' || static_cast<unsigned char>(c) >= 128 || c == '\n')
            break;
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && is_white(c))
            break;
        destination[count++] = c;
    }
    destination[count] = '\0';
    if (count == limit)
        token_too_long(limit);
}

void tbl_parser::copy_text_until(std::span<char> destination, std::size_t source,
                                 const char* end_token, std::size_t maximum) {
    if (!guard("copy_text_until", ""))
        return;
    copy_text_until_checked(destination, source, end_token, maximum);
}

bool tbl_parser::copy_text_until_checked(std::span<char> destination, std::size_t source,
                                         const char* end_token, std::size_t maximum) {
    const char* token = or_empty(end_token);
    std::size_t end = std::min(source, kTextSize);
    while (!at_end(end))
        ++end;
    const std::string_view text(szParsedText.data() + std::min(source, end),
                                end - std::min(source, end));
    const std::size_t found = text.find(token);
    if (found == std::string_view::npos) {
        log_message(2, "Looking for [%s], but never found it :(", token);
        return false;
    }
    const std::size_t token_length = std::strlen(token);
    const std::size_t limit = std::min(effective_maximum(maximum), destination.size());
    if (found + token_length >= limit) {
        // The count shown is the length of the text before the token.
        log_message(2, "Too much text (%i chars, %i allowed) before %s", static_cast<int>(found),
                    static_cast<int>(limit), token);
        return false;
    }
    std::memcpy(destination.data(), text.data(), found);
    destination[found] = '\0';
    return true;
}

}  // namespace velmira
