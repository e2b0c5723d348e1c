// Test driving of the window: listing waits, selections and message boxes.
#include "ui_driver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QListView>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include "ui/embedded_file_dialog.h"

namespace velmira::testing {

namespace {

QListView* list_view(embedded_file_dialog* dialog) {
    return dialog->findChild<QListView*>(QStringLiteral("listView"));
}

QModelIndex index_of(embedded_file_dialog* dialog, const QString& name) {
    QListView* view = list_view(dialog);
    auto* model = qobject_cast<QFileSystemModel*>(view->model());
    if (model == nullptr) return {};
    return model->index(dialog->directory().absoluteFilePath(name));
}

}  // namespace

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

bool show_folder(embedded_file_dialog* dialog, const QString& folder, const QStringList& names) {
    dialog->setDirectory(folder);
    return wait_until([&] {
        for (const QString& name : names)
            if (!index_of(dialog, name).isValid()) return false;
        return true;
    });
}

bool select_files(embedded_file_dialog* dialog, const QStringList& names) {
    QListView* view = list_view(dialog);
    bool first = true;
    for (const QString& name : names) {
        QModelIndex index;
        if (!wait_until([&] { return (index = index_of(dialog, name)).isValid(); })) return false;
        view->selectionModel()->setCurrentIndex(
            index, (first ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Select) |
                       QItemSelectionModel::Rows);
        first = false;
    }
    QApplication::processEvents();
    return true;
}

QString message_box_text(const std::function<void()>& action, int timeout_ms) {
    QString text;
    QElapsedTimer timer;
    timer.start();
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            box->done(QMessageBox::Ok);
            poll.stop();
        } else if (timer.elapsed() > timeout_ms) {
            poll.stop();
        }
    });
    poll.start();
    action();
    poll.stop();
    return text;
}

}  // namespace velmira::testing
