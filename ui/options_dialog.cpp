// The Options dialog's first form: a titled dialog with Close and the hand-over to image_wrapper.
#include "ui/options_dialog.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/startup.h"
#include "settings/settings.h"
#include "ui/window_opacity.h"

namespace velmira {

void run_options_dialog(QWidget* owner) {
    QDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("options_dialog"));
    dialog.setWindowTitle(QStringLiteral("Options"));
    auto* note = new QLabel(
        QStringLiteral("The options are kept in Velmira.ini beside the program."), &dialog);
    auto* close = new QPushButton(QStringLiteral("Cl&ose"), &dialog);
    close->setDefault(true);
    QObject::connect(close, &QPushButton::clicked, &dialog, [&dialog] {
        apply_image_library_options();
        dialog.accept();
    });
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(note);
    layout->addWidget(close, 0, Qt::AlignRight);
    window_opacity opacity;
    opacity.set_transparent_percentage(&dialog, 100 - settings.default_window_transparency);
    apply_image_library_options();
    dialog.exec();
}

}  // namespace velmira
