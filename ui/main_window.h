// main_window: where the user picks the images to convert and starts the run: the embedded file
// chooser beside the panel with the preview, output format and folder, opacity, and the buttons
// for Options, Ombrack, resetting the output folder and minimising.
#pragma once

#include <QDialog>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/file_chooser.h"
#include "ui/window_opacity.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace velmira {

class embedded_file_dialog;
class hyperlink_control;
class preview_panel;

class main_window : public QDialog, private file_chooser_listener {
    Q_OBJECT

  public:
    // Asks for a folder: owner, title, initial folder; the chosen folder or no value.
    using folder_runner = std::function<std::optional<std::string>(
        QWidget* owner, const std::string& title, const std::string& initial)>;
    // Runs the conversion of the selection now held in the selection buffer, modally.
    using progress_runner = std::function<void(QWidget* owner)>;
    // Runs the Options dialog modally.
    using options_runner = std::function<void(QWidget* owner)>;

    // Reads the settings (input format, input folder) and empties `selection_buffer`, which
    // receives the confirmed selection and must outlive the window. UI thread only.
    main_window(char* selection_buffer, std::size_t selection_buffer_size,
                QWidget* parent = nullptr);
    ~main_window() override;

    // Replace the dialogs the window opens (tests, and the dialogs built elsewhere).
    void set_folder_runner(folder_runner runner) { pick_folder_ = std::move(runner); }
    void set_progress_runner(progress_runner runner) { run_progress_ = std::move(runner); }
    void set_options_runner(options_runner runner) { run_options_ = std::move(runner); }

    // The full path of the file last reported by the file list; empty when none.
    const std::string& selected_image_path() const { return selected_image_path_; }
    bool preview_ready() const;
    file_chooser& chooser();
    embedded_file_dialog* file_dialog() const { return dialog_; }

    // Writes a confirmed selection into the selection buffer: one full path (empty `folder`), or
    // the folder then the names, each zero-terminated, closed by an empty string. False, with the
    // buffer unchanged, when it does not fit.
    bool write_selection(const std::string& folder, const std::vector<std::string>& names);

  private:
    void build_controls();
    void initialise();
    void apply_opacity();
    void refresh_preview();
    void show_output_folder();
    bool selected_has_known_extension() const;

    void on_disable_preview_clicked();
    void on_output_format_changed(int index);
    void on_ombrack_clicked();
    void on_minimize_clicked();
    void on_reset_clicked();
    void on_same_folder_clicked();
    void on_output_folder_clicked();
    void on_options_clicked();
    void on_opacity_moved(int position);

    void on_folder_changed() override;
    void on_item_changed(const std::string& path) override;
    void on_selection_changed() override;
    void on_type_changed(int entry) override;
    void on_convert_requested(const std::string& folder,
                              const std::vector<std::string>& names) override;
    void on_close_requested() override;

    char* selection_buffer_;
    std::size_t selection_buffer_size_;
    std::string selected_image_path_;
    // Set when the conversion run starts; the chooser's notices are ignored from then on.
    bool run_active_ = false;
    window_opacity opacity_;
    folder_runner pick_folder_;
    progress_runner run_progress_;
    options_runner run_options_;

    embedded_file_dialog* dialog_ = nullptr;
    preview_panel* panel_ = nullptr;
    QLabel* banner_ = nullptr;
    QPushButton* minimize_button_ = nullptr;
    QComboBox* output_format_list_ = nullptr;
    QLineEdit* output_folder_display_ = nullptr;
    QPushButton* output_folder_button_ = nullptr;
    QPushButton* same_folder_button_ = nullptr;
    QPushButton* reset_button_ = nullptr;
    QPushButton* ombrack_button_ = nullptr;
    QPushButton* options_button_ = nullptr;
    QCheckBox* disable_preview_check_ = nullptr;
    QSlider* opacity_slider_ = nullptr;
    QLabel* opacity_label_ = nullptr;
    hyperlink_control* credit_link_ = nullptr;
};

}  // namespace velmira
