// velmira: the window program. Creates the application object, then runs the start-up and
// shutdown sequence around the main window.
#include <QApplication>
#include <QIcon>
#include <memory>

#include "app/startup.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"
#include "ui/ui_texts.h"

namespace {

class main_window_host : public velmira::modal_window {
  public:
    main_window_host() : window_(velmira::selection_buffer, velmira::selection_buffer_size) {}
    void run_modal() override {
        window_.exec();
        // Every window is gone: a worker that its Progress dialog left behind must leave its
        // step before the image and the settings are released and the program ends.
        velmira::finish_abandoned_runs();
    }

  private:
    velmira::main_window window_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(velmira::kAppTitle));
    QApplication::setDesktopFileName(QStringLiteral("velmira"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/velmira/velmira.png")));
    // The program takes no arguments; one start performs at most one run.
    velmira::run_application([] { return std::make_unique<main_window_host>(); });
    return 0;
}
