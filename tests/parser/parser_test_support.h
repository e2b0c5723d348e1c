// Test support for tbl_parser: a logging parser whose base folder is the test's own temporary
// folder, tables loaded from text, and the log read back as its messages.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "tools/tbl_parser/tbl_parser.h"

namespace velmira::testing {

inline constexpr const char* kLogName = "parser.log";

// A table text as test listings show it: quoted with its tabs and line breaks escaped, or only its
// size when it is long enough to bury the case's name.
inline std::string shown_text(const std::string& text) {
    if (text.size() > 80)
        return std::to_string(text.size()) + " bytes";
    return ::testing::PrintToString(text);
}

class parser_test : public ::testing::Test {
  protected:
    parser_test() {
        tbl_parser::restart_log();
        parser = std::make_unique<tbl_parser>(true, kLogName, folder.path());
    }

    // Writes `text` to a file of the folder and reads it; gives the file's path.
    std::string load(const std::string& text, const std::string& name = "table.txt") {
        const std::string path = folder.write(name, text);
        parser->read(path.c_str());
        return path;
    }

    // The parsed text without its end marker.
    std::string parsed() const {
        const std::string_view text = parser->parsed_text();
        return std::string(text.substr(0, text.empty() ? 0 : text.size() - 1));
    }

    std::string log_text() const { return read_file(folder.file(kLogName)); }

    // The messages of the log, each without its time prefix (banner and empty lines left out).
    std::vector<std::string> log_messages() const;

    // True when some message of the log equals `message`.
    bool logged(const std::string& message) const;

    // The rest of the cursor's line.
    std::string at_cursor() { return parser->get_next_token(); }

    temp_folder folder;
    std::unique_ptr<tbl_parser> parser;
};

}  // namespace velmira::testing
