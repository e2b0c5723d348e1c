// Test support for tbl_parser: log messages without their time prefix.
#include "parser_test_support.h"

#include <algorithm>
#include <regex>
#include <sstream>

namespace velmira::testing {

std::vector<std::string> parser_test::log_messages() const {
    static const std::regex kPrefix(R"(^\[\d\d/\d\d/\d\d \d\d:\d\d:\d\d\]   )");
    std::vector<std::string> messages;
    std::istringstream lines(log_text());
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, kPrefix))
            messages.push_back(std::regex_replace(line, kPrefix, ""));
    }
    return messages;
}

bool parser_test::logged(const std::string& message) const {
    const auto messages = log_messages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

}  // namespace velmira::testing
