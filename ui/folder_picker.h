// folder_picker: asks the user for a folder (only file-system folders can be chosen), starting
// at a given folder, in a window as translucent as the others.
#pragma once

#include <optional>
#include <string>

class QWidget;

namespace velmira {

class folder_picker {
public:
    // `owner` may be null; `initial_folder` "n/a" or empty starts wherever Qt starts.
    void set_up(QWidget* owner, const std::string& title, const std::string& initial_folder);
    // Shows the picker modally (UI thread). The chosen folder, or no value when cancelled.
    std::optional<std::string> run();

private:
    QWidget* owner_ = nullptr;
    std::string title_;
    std::string initial_folder_;
    std::string chosen_folder_;
};

}  // namespace velmira
