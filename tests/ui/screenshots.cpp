// Renders the windows offscreen to PNG files: the main window with a folder of corpus images shown
// and one of them selected with its preview, the Options dialog, and the Progress dialog after a
// small run.   velmira_screenshots OUTPUT_FOLDER
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "settings/config_file.h"
#include "settings/settings.h"
#include "tools/devil_wrapper/devil_wrapper.h"
#include "ui/embedded_file_dialog.h"
#include "ui/main_window.h"
#include "ui/options_dialog.h"
#include "ui/progress_dialog.h"
#include "ui_driver.h"

#ifndef VELMIRA_CORPUS_DIR
#error "VELMIRA_CORPUS_DIR must name the corpus folder"
#endif

namespace {

bool save_shot(QWidget& window, const QString& file) {
    if (!window.grab().save(file)) {
        std::fprintf(stderr, "velmira_screenshots: cannot write %s\n",
                     file.toLocal8Bit().constData());
        return false;
    }
    std::printf("%s\n", file.toLocal8Bit().constData());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir work;
    // Qt's file dialog history goes into the throw-away folder, not the user's configuration.
    setenv("XDG_CONFIG_HOME", (work.path() + "/config").toLocal8Bit().constData(), 1);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmira"));
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: velmira_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(output);

    const QString images = work.path() + "/textures";
    QDir().mkpath(images);
    const QStringList names = {"a10_logo_1024.png",     "a12_plants_grass.png",
                               "a16_launchpad03.tga",   "a20_rock02.jpg",
                               "a24_scorch.png",        "b01_panel015_cc.psd",
                               "c02_ffpit_cc_dxt5.dds", "c03_iron_trim_cc_dxt5.dds",
                               "d01_scorch_24.bmp"};
    for (const QString& name : names)
        QFile::copy(QStringLiteral(VELMIRA_CORPUS_DIR "/") + name, images + "/" + name);
    QDir().mkpath(work.path() + "/converted");

    velmira::set_config_folder(work.path().toStdString());
    velmira::reset_settings(velmira::kResetAll);
    velmira::settings.default_input_directory.assign(images.toStdString());
    velmira::settings.default_output_directory.assign((work.path() + "/converted").toStdString());
    velmira::image_wrapper.generate_image();

    std::vector<char> buffer(30000);
    velmira::main_window window(buffer.data(), buffer.size());
    // The offscreen screen is 800 pixels wide; the picture shows the window as it opens on a
    // desktop screen, with the file list's details whole.
    window.file_dialog()->setViewMode(QFileDialog::Detail);
    window.resize(1000, window.height());
    window.show();
    if (!velmira::testing::select_files(window.file_dialog(), {"c02_ffpit_cc_dxt5.dds"})) {
        std::fprintf(stderr, "velmira_screenshots: the images were not listed\n");
        return 1;
    }
    velmira::testing::wait_until([] { return false; }, 300);
    if (!save_shot(window, output + "/screenshot-main.png"))
        return 1;

    velmira::options_dialog options(&window);
    options.show();
    velmira::testing::wait_until([] { return false; }, 200);
    if (!save_shot(options, output + "/screenshot-options.png"))
        return 1;
    options.reject();

    // A small batch to dds through the nVidia producer: start line, hint, summary, counters.
    velmira::settings.default_output_format.assign("dds");
    velmira::settings.dds_use_s3_producer = false;
    velmira::settings.general_autoclose_on_success = false;
    velmira::progress_dialog progress(
        velmira::make_file_name_list({images.toStdString(), "a12_plants_grass.png",
                                      "a16_launchpad03.tga", "a24_scorch.png", "a20_rock02.jpg"}),
        &window);
    progress.show();
    velmira::testing::wait_until(
        [&] { return progress.run() != nullptr && progress.run()->stopped(); }, 60000);
    velmira::testing::wait_until([] { return false; }, 300);
    if (!save_shot(progress, output + "/screenshot-progress.png"))
        return 1;
    progress.accept();
    return 0;
}
