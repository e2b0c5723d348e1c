// Support for the dialog tests: offscreen QApplication, message box answering, waiting.
#include "dialogs_test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace velmira::testing {

void ensure_qt_application() {
    if (QApplication::instance() != nullptr)
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "velmira_dialog_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

void answer_next_message_box(QString* text) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        *text = box->text();
        timer->stop();
        timer->deleteLater();
        box->done(QMessageBox::Ok);
    });
    timer->start();
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeout_ms)
        QTest::qWait(10);
    return done();
}

}  // namespace velmira::testing
