// embedded_file_dialog: Qt's own (non-native) file dialog, embedded as a widget in the main
// window and relabelled for Velmira, behind the file_chooser interface.
#pragma once

#include <QFileDialog>
#include <functional>
#include <optional>
#include <string>

#include "ui/file_chooser.h"

class QItemSelection;
class QModelIndex;
class QPushButton;

namespace velmira {

class embedded_file_dialog : public QFileDialog, public file_chooser {
    Q_OBJECT

  public:
    // `filter_entry` (0-based) is the file-type entry shown first; outside the list the first
    // entry is shown. `folder` is the folder shown first; no value shows the current folder.
    embedded_file_dialog(QWidget* parent, int filter_entry,
                         const std::optional<std::string>& folder);
    ~embedded_file_dialog() override;

    QWidget* widget() override { return this; }
    void set_listener(file_chooser_listener* listener) override { listener_ = listener; }
    std::string current_folder() const override;
    void set_convert_enabled(bool enabled) override;
    bool convert_enabled() const override { return convert_enabled_; }
    void clear_file_name() override;

    QPushButton* convert_button() const { return convert_button_; }

    // Whether a folder can be listed (read and searched); a folder that cannot is reported with
    // a message box when shown. Tests replace the check, as root may list every folder.
    using folder_check = std::function<bool(const QString& folder)>;
    void set_folder_check(folder_check check) { folder_check_ = std::move(check); }
    static bool folder_can_be_listed(const QString& folder);

  public slots:
    void accept() override;
    void reject() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void connect_views();
    void report_folder(const QString& folder);
    void report_current(const QModelIndex& index);
    void report_selection();
    // The files confirmed: the view's selection when it holds several, else Qt's reading.
    QStringList chosen_files() const;

    file_chooser_listener* listener_ = nullptr;
    QPushButton* convert_button_ = nullptr;
    QPushButton* qt_open_button_ = nullptr;
    folder_check folder_check_ = &embedded_file_dialog::folder_can_be_listed;
    bool convert_enabled_ = true;
    bool holding_state_ = false;
    QString last_item_;
};

}  // namespace velmira
