// The interface tests' fixture.
#include "ui_fixture.h"

#include <QColor>
#include <QImage>
#include <cstdlib>

#include "settings/config_file.h"
#include "settings/settings.h"
#include "tools/devil_wrapper/devil_wrapper.h"
#include "ui/main_window.h"

namespace velmira::testing {

void ui_fixture::SetUp() {
    // Qt's file dialog keeps its history under XDG_CONFIG_HOME; each test has its own.
    setenv("XDG_CONFIG_HOME", (temp.path() + "/config").c_str(), 1);
    set_config_folder(temp.path());
    reset_settings(kResetAll);
    image_wrapper.generate_image();
}

void ui_fixture::TearDown() {
    window.reset();
    set_config_folder(std::string());
}

main_window& ui_fixture::open_window(std::size_t buffer_size) {
    buffer.assign(buffer_size, 'x');
    window = std::make_unique<main_window>(buffer.data(), buffer.size());
    window->set_progress_runner([this](QWidget*) {
        ++progress_runs;
        buffer_at_progress = buffer;
    });
    window->set_folder_runner(
        [this](QWidget*, const std::string& title, const std::string& initial) {
            folder_requests.push_back(title + "|" + initial);
            return folder_answer;
        });
    window->set_options_runner([](QWidget*) {});
    return *window;
}

std::string ui_fixture::write_png(const std::string& name, int width, int height) const {
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(QColor(200, 40, 90));
    const std::string path = temp.file(name);
    image.save(QString::fromStdString(path), "PNG");
    return path;
}

}  // namespace velmira::testing
