// progress_dialog: the modal dialog in which the one conversion run of a start takes place. This
// first form shows the event lines, a progress bar and a Close button; the full dialog replaces
// it behind the same entry point, run_progress_dialog.
#pragma once

#include <QDialog>
#include <cstddef>
#include <memory>

#include "convert/file_name_list.h"

class QListWidget;
class QProgressBar;
class QPushButton;

namespace velmira {

class conversion_run;
class progress_view;

class progress_dialog : public QDialog {
    Q_OBJECT

  public:
    // Owned by `owner` (the main window); the run starts when the dialog is first shown.
    progress_dialog(QWidget* owner, file_name_list files);
    ~progress_dialog() override;

    QListWidget* event_viewer() const { return event_viewer_; }

    // Called on the UI thread by the view the worker reports through.
    void add_line(const QString& text);
    void step();
    void run_ended();

  public slots:
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    file_name_list files_;
    std::shared_ptr<progress_view> view_;
    std::shared_ptr<conversion_run> run_;
    QListWidget* event_viewer_ = nullptr;
    QProgressBar* progress_bar_ = nullptr;
    QPushButton* close_button_ = nullptr;
    bool ended_ = false;
};

// Builds the file name list from the first `size` bytes of `selection` and runs the Progress
// dialog modally, owned by `owner`. Returns when the dialog has ended. UI thread only.
void run_progress_dialog(QWidget* owner, const char* selection, std::size_t size);

}  // namespace velmira
