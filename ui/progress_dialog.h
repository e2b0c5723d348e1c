// progress_dialog: the modal dialog in which the one conversion run of a program start takes
// place: event viewer, progress bar, counters, elapsed time, and the Pause/Resume, Cancel, Close
// and Restart buttons.
#pragma once

#include <QDialog>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "convert/conversion_run.h"
#include "convert/file_name_list.h"
#include "convert/image_codec.h"
#include "ui/window_opacity.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace velmira {

class qt_progress_view;

// Starts `program` detached with no arguments; false when it cannot be started.
using restart_launcher = std::function<bool(const std::string& program)>;

// UI thread only. The run starts when the dialog is first shown (exec() or show()). Controls carry
// object names for tests: event_viewer, progress_bar, total_text, buffer_use_text, success_text,
// failure_text, elapsed_text, pause_button, cancel_button, close_button, restart_button.
//
// Whatever ends the dialog while the worker still runs (Escape, Close after Cancel, Restart)
// abandons the run: the worker is cut off from the dialog, leaves at its next step boundary
// (a paused one stays where it is until the program ends) and removes its temporary files; the
// dialog never waits for it. finish_abandoned_runs() waits for it at the end of the program.
class progress_dialog : public QDialog {
    Q_OBJECT

  public:
    // `files` and `codec` go to the run; `codec` must outlive the worker.
    explicit progress_dialog(file_name_list files, QWidget* parent = nullptr,
                             image_codec& codec = wrapper_image_codec(),
                             run_environment environment = {});
    ~progress_dialog() override;

    // Replaces the launcher that Restart uses (default: platform::spawn_detached) and the program
    // it starts (default: this program's executable).
    void set_restart_launcher(restart_launcher launcher, std::string program = {});

    // The run, once started; null before the dialog is first shown.
    const std::shared_ptr<conversion_run>& run() const { return run_; }

    // --- The progress_view operations, carried out on the UI thread in the order they came.
    void add_event_line(const QString& text);
    void step_progress(std::uint32_t position);
    void set_title(const QString& text);
    void show_success_count(const QString& text);
    void show_failure_count(const QString& text);
    void show_elapsed(const QString& text);
    void show_run_ended();
    void end_dialog();

  protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

  private:
    void build_controls();
    void reset_display();
    void start();
    void pause_clicked();
    void cancel_clicked();
    void restart_clicked();
    void release_run();

    file_name_list files_;
    image_codec* codec_;
    run_environment environment_;
    restart_launcher launcher_;
    std::string restart_program_;
    window_opacity opacity_;
    std::shared_ptr<qt_progress_view> view_;
    std::shared_ptr<conversion_run> run_;
    bool started_ = false;
    int widest_line_ = 0;

    QProgressBar* progress_bar_ = nullptr;
    QListWidget* event_viewer_ = nullptr;
    QLabel* total_text_ = nullptr;
    QLabel* buffer_use_text_ = nullptr;
    QLabel* success_text_ = nullptr;
    QLabel* failure_text_ = nullptr;
    QLabel* elapsed_text_ = nullptr;
    QPushButton* pause_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
    QPushButton* restart_button_ = nullptr;
};

// What the main window calls on "&Convert": builds the file name list from the first `size` bytes
// of `selection_buffer` and runs the Progress dialog modally, owned by `owner`. UI thread.
void run_progress_dialog(QWidget* owner, const char* selection_buffer, std::size_t size);

// For the end of the program, once every window has closed: makes every run that a Progress dialog
// left behind leave at its next step boundary (paused ones too) and waits up to `timeout` for
// their workers to return. True when none is left running. UI thread.
bool finish_abandoned_runs(std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace velmira
