// Renders the main window offscreen to PNG files: a folder of corpus images shown, one of them
// selected with its preview.   velmira_screenshots OUTPUT_FOLDER
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "settings/config_file.h"
#include "settings/settings.h"
#include "tools/devil_wrapper.h"
#include "ui/embedded_file_dialog.h"
#include "ui/main_window.h"
#include "ui_driver.h"

#ifndef VELMIRA_CORPUS_DIR
#error "VELMIRA_CORPUS_DIR must name the corpus folder"
#endif

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir work;
    // Qt's file dialog history goes into the throw-away folder, not the user's configuration.
    setenv("XDG_CONFIG_HOME", (work.path() + "/config").toLocal8Bit().constData(), 1);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmira"));
    if (argc != 2) {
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
    window.show();
    if (!velmira::testing::select_files(window.file_dialog(), {"c02_ffpit_cc_dxt5.dds"})) {
        std::fprintf(stderr, "velmira_screenshots: the images were not listed\n");
        return 1;
    }
    velmira::testing::wait_until([] { return false; }, 300);
    const QString file = output + "/screenshot-main.png";
    if (!window.grab().save(file)) {
        std::fprintf(stderr, "velmira_screenshots: cannot write %s\n", file.toLocal8Bit().constData());
        return 1;
    }
    std::printf("%s\n", file.toLocal8Bit().constData());
    return 0;
}
