// embedded_file_dialog: relabelling, filters, and the notices and Convert state on top of Qt's
// file dialog.
#include "ui/embedded_file_dialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include "ui/ui_texts.h"

namespace velmira {

namespace {

QStringList name_filters() {
    // Qt reads the patterns from the last parentheses and, with the details hidden, shows the
    // rest: so every entry reads exactly as its description.
    QStringList filters;
    for (const file_filter& filter : kFileFilters) {
        QString patterns = QString::fromLatin1(filter.patterns);
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        filters << QStringLiteral("%1 (%2)").arg(QString::fromLatin1(filter.description), patterns);
    }
    return filters;
}

const QString kConvertLabel = QStringLiteral("&Convert");

}  // namespace

embedded_file_dialog::embedded_file_dialog(QWidget* parent, int filter_entry,
                                           const std::optional<std::string>& folder)
    : QFileDialog(parent) {
    setObjectName(QStringLiteral("file_dialog"));
    setWindowFlags(Qt::Widget);
    setOption(QFileDialog::DontUseNativeDialog, true);
    setOption(QFileDialog::HideNameFilterDetails, true);
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);
    setSizeGripEnabled(false);
    setLabelText(QFileDialog::LookIn, QStringLiteral("Look in:"));
    setLabelText(QFileDialog::FileName, QStringLiteral("Image file list:"));
    setLabelText(QFileDialog::FileType, QStringLiteral("Input format:"));
    setLabelText(QFileDialog::Accept, kConvertLabel);
    setLabelText(QFileDialog::Reject, QStringLiteral("Cl&ose"));

    const QStringList filters = name_filters();
    setNameFilters(filters);
    if (filter_entry < 0 || filter_entry >= filters.size())
        filter_entry = 0;
    selectNameFilter(filters.at(filter_entry));
    if (folder)
        setDirectory(QString::fromStdString(*folder));

    if (auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
        // Qt's own Open button follows Qt's reading of the name box: it is relabelled "&Open"
        // and disabled when that reading goes wrong (a name holding a double quote, in a
        // selection of several). It stays hidden; the window's Convert button, in its place,
        // answers to the window alone.
        if (QPushButton* open = buttons->button(QDialogButtonBox::Open)) {
            qt_open_button_ = open;
            open->hide();
            open->setDefault(false);
            open->installEventFilter(this);
        }
        convert_button_ = new QPushButton(kConvertLabel, buttons);
        buttons->addButton(convert_button_, QDialogButtonBox::AcceptRole);
        convert_button_->setDefault(true);
        if (QPushButton* close = buttons->button(QDialogButtonBox::Cancel))
            close->setObjectName(QStringLiteral("close_button"));
    }
    if (convert_button_ != nullptr) {
        convert_button_->setObjectName(QStringLiteral("convert_button"));
        convert_button_->installEventFilter(this);
        convert_enabled_ = convert_button_->isEnabled();
    }

    // The user's choice in the file-type list, by position: the text Qt reports with it is the
    // shown one, without the patterns, and matches no name filter.
    if (auto* types = findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
        connect(types, &QComboBox::activated, this, [this](int entry) {
            if (listener_ != nullptr && entry >= 0)
                listener_->on_type_changed(entry);
        });
    }
    connect_views();
}

embedded_file_dialog::~embedded_file_dialog() {
    listener_ = nullptr;
}

void embedded_file_dialog::connect_views() {
    // The detail view's Size, Type and Date columns always show whole values; the name takes
    // the rest of the width.
    if (auto* details = findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = details->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    auto* view = findChild<QListView*>(QStringLiteral("listView"));
    if (view == nullptr)
        return;
    if (auto* model = qobject_cast<QFileSystemModel*>(view->model())) {
        connect(model, &QFileSystemModel::rootPathChanged, this,
                [this](const QString& folder) { report_folder(folder); });
    }
    if (QItemSelectionModel* selection = view->selectionModel()) {
        connect(selection, &QItemSelectionModel::currentChanged, this,
                [this](const QModelIndex& current) { report_current(current); });
        // The current index is already updated when the selection change arrives, so the item
        // change it causes is reported first.
        connect(selection, &QItemSelectionModel::selectionChanged, this,
                [this] { report_selection(); });
    }
}

bool embedded_file_dialog::folder_can_be_listed(const QString& folder) {
    const QFileInfo info(folder);
    return info.isReadable() && info.isExecutable();
}

void embedded_file_dialog::report_folder(const QString& folder) {
    last_item_.clear();
    // A folder that cannot be listed shows as an empty list; the user is told why, once the
    // chooser has settled on it.
    if (folder_check_ && !folder.isEmpty() && !folder_check_(folder)) {
        QTimer::singleShot(0, this, [this, folder] {
            QMessageBox::warning(
                this, QString::fromLatin1(kAppTitle),
                QStringLiteral("The folder %1 cannot be listed: you have no permission to read "
                               "it.\n\nChoose another folder, or ask for read access to this one.")
                    .arg(QDir::toNativeSeparators(folder)));
        });
    }
    // A folder entered from the name box leaves the box's completion list open over the window,
    // offering names of the folder left.
    if (auto* name_box = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        if (QCompleter* completer = name_box->completer(); completer != nullptr)
            completer->popup()->hide();
    }
    if (listener_ != nullptr)
        listener_->on_folder_changed();
}

void embedded_file_dialog::report_current(const QModelIndex& index) {
    // When the view moves to another folder, Qt clears the selection while the current index
    // still names an item of the folder left; only items of the folder shown count.
    auto* view = findChild<QListView*>(QStringLiteral("listView"));
    if (!index.isValid() || view == nullptr || index.parent() != view->rootIndex())
        return;
    const QString path = index.data(QFileSystemModel::FilePathRole).toString();
    if (path.isEmpty() || path == last_item_)
        return;
    last_item_ = path;
    if (listener_ != nullptr)
        listener_->on_item_changed(path.toStdString());
}

void embedded_file_dialog::report_selection() {
    auto* view = findChild<QListView*>(QStringLiteral("listView"));
    if (view != nullptr && view->selectionModel() != nullptr)
        report_current(view->selectionModel()->currentIndex());
    if (listener_ != nullptr)
        listener_->on_selection_changed();
}

std::string embedded_file_dialog::current_folder() const {
    return directory().absolutePath().toStdString();
}

void embedded_file_dialog::set_convert_enabled(bool enabled) {
    convert_enabled_ = enabled;
    if (convert_button_ == nullptr)
        return;
    holding_state_ = true;
    convert_button_->setEnabled(enabled);
    holding_state_ = false;
}

bool embedded_file_dialog::eventFilter(QObject* watched, QEvent* event) {
    // Qt shows its Open button again whenever it sets its buttons up anew.
    if (watched == qt_open_button_ && event->type() == QEvent::ShowToParent) {
        qt_open_button_->hide();
        return false;
    }
    // Qt's dialog enables its Open button whenever its own selection logic finds something to
    // open (a Ctrl+click, a typed name); the window decides alone.
    if (watched == convert_button_ && event->type() == QEvent::EnabledChange && !holding_state_ &&
        convert_button_->isEnabled() != convert_enabled_) {
        holding_state_ = true;
        convert_button_->setEnabled(convert_enabled_);
        holding_state_ = false;
    }
    return QFileDialog::eventFilter(watched, event);
}

void embedded_file_dialog::clear_file_name() {
    if (auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        edit->clear();
}

QStringList embedded_file_dialog::chosen_files() const {
    // Qt reads a selection of several files back from the name box, where each stands in double
    // quotes, so a name holding a double quote of its own comes back broken. The view's selection
    // holds the same files unquoted.
    QStringList files;
    auto* view = findChild<QListView*>(QStringLiteral("listView"));
    if (view != nullptr && view->selectionModel() != nullptr) {
        for (const QModelIndex& index : view->selectionModel()->selectedRows(0)) {
            if (index.parent() == view->rootIndex())
                files << index.data(QFileSystemModel::FilePathRole).toString();
        }
    }
    return files.size() > 1 ? files : selectedFiles();
}

void embedded_file_dialog::accept() {
    const QStringList files = chosen_files();
    if (files.isEmpty())
        return;
    for (const QString& file : files) {
        const QFileInfo info(file);
        if (!info.exists() || info.isDir()) {
            // Qt's own handling enters a folder or explains a missing file; it never closes
            // the dialog in these cases.
            QFileDialog::accept();
            return;
        }
    }
    // Enter and double-click reach here whatever the button shows.
    if (!convert_enabled_ || listener_ == nullptr)
        return;
    if (files.size() == 1) {
        listener_->on_convert_requested(
            std::string(), {QFileInfo(files.front()).absoluteFilePath().toStdString()});
        return;
    }
    const QString folder = QFileInfo(files.front()).absolutePath();
    std::vector<std::string> names;
    for (const QString& file : files) {
        const QFileInfo info(file);
        if (info.absolutePath() != folder) {
            QMessageBox::information(this, QString::fromLatin1(kAppTitle),
                                     QStringLiteral("Please select files of one folder only."));
            return;
        }
        names.push_back(info.fileName().toStdString());
    }
    listener_->on_convert_requested(folder.toStdString(), names);
}

void embedded_file_dialog::reject() {
    if (listener_ != nullptr)
        listener_->on_close_requested();
}

}  // namespace velmira
