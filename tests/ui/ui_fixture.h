// The fixture of the interface tests: a temporary folder per test that holds the test's own
// Velmira.ini and XDG_CONFIG_HOME, default settings, and the working image.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace velmira {
class main_window;
}

namespace velmira::testing {

class ui_fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A main window over a selection buffer of `buffer_size` bytes, with dialogs that record
    // instead of opening.
    main_window& open_window(std::size_t buffer_size = 30000);

    QString folder() const { return QString::fromStdString(temp.path()); }
    // Writes a PNG of the given size, all one colour, into the temporary folder.
    std::string write_png(const std::string& name, int width, int height) const;

    temp_folder temp;
    std::vector<char> buffer;
    std::unique_ptr<main_window> window;
    int progress_runs = 0;
    std::vector<char> buffer_at_progress;
    std::vector<std::string> folder_requests;
    std::optional<std::string> folder_answer;
};

}  // namespace velmira::testing
