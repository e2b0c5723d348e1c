// folder_picker over Qt's directory chooser.
#include "ui/folder_picker.h"

#include <QFileDialog>

#include "settings/settings.h"
#include "ui/window_opacity.h"

namespace velmira {

void folder_picker::set_up(QWidget* owner, const std::string& title,
                           const std::string& initial_folder) {
    owner_ = owner;
    title_ = title;
    initial_folder_ = initial_folder == kNoFolder ? std::string() : initial_folder;
    chosen_folder_.clear();
}

std::optional<std::string> folder_picker::run() {
    QFileDialog dialog(owner_, QString::fromStdString(title_));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (!initial_folder_.empty()) dialog.setDirectory(QString::fromStdString(initial_folder_));
    shared_window_opacity.add_layered_style(&dialog);
    shared_window_opacity.set_transparent_percentage(&dialog,
                                                     100 - settings.default_window_transparency);
    chosen_folder_.clear();
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        chosen_folder_ = dialog.selectedFiles().front().toStdString();
    if (chosen_folder_.empty()) return std::nullopt;
    return chosen_folder_;
}

}  // namespace velmira
