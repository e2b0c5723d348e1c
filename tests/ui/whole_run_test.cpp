// One whole conversion through the real window: the start-up sequence, the main window with its
// embedded file dialog, the Progress dialog and the real producers, then the end of the program.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QListView>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>

#include "app/startup.h"
#include "dialogs_test_support.h"
#include "platform/files.h"
#include "settings/config_file.h"
#include "settings/settings.h"
#include "support/temp_folder.h"
#include "ui/embedded_file_dialog.h"
#include "ui/main_window.h"
#include "ui/progress_dialog.h"

namespace velmira {
namespace {

// The last line of the Progress dialog's event viewer while the dialog runs; nothing before it
// shows or while it has no line.
std::optional<QString> last_event_line() {
    auto* dialog = qobject_cast<progress_dialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr)
        return std::nullopt;
    auto* viewer = dialog->findChild<QListWidget*>(QStringLiteral("event_viewer"));
    if (viewer->count() == 0)
        return std::nullopt;
    return viewer->item(viewer->count() - 1)->text();
}

const QStringList kSources{"a24_scorch.png", "a28_proto_grate.tga", "a30_quake3sign.tga"};

class window_host : public modal_window {
  public:
    explicit window_host(std::string output_folder)
        : window_(selection_buffer, selection_buffer_size) {
        window_.set_folder_runner(
            [output_folder](QWidget*, const std::string&, const std::string&) {
                return std::optional<std::string>(output_folder);
            });
        shown = &window_;
    }
    ~window_host() override { shown = nullptr; }
    void run_modal() override {
        window_.exec();
        finish_abandoned_runs();
    }

    static inline main_window* shown = nullptr;

  private:
    main_window window_;
};

// Selects `names` in the file list, as a click and Ctrl+clicks do.
bool select_sources(embedded_file_dialog* dialog, const QStringList& names = kSources) {
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    if (list == nullptr || list->model() == nullptr)
        return false;
    QItemSelectionModel* selection = list->selectionModel();
    selection->clearSelection();
    int found = 0;
    const QModelIndex root = list->rootIndex();
    for (int row = 0; row < list->model()->rowCount(root); ++row) {
        const QModelIndex index = list->model()->index(row, 0, root);
        if (!names.contains(index.data().toString()))
            continue;
        selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        ++found;
    }
    return found == names.size();
}

// Makes `name` of the folder shown the one current and selected item, as a click does, or as
// the list's own refresh does when files come and go in the folder.
void select_only(embedded_file_dialog* dialog, const QString& name) {
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    if (list == nullptr || list->model() == nullptr)
        return;
    const QModelIndex root = list->rootIndex();
    for (int row = 0; row < list->model()->rowCount(root); ++row) {
        const QModelIndex index = list->model()->index(row, 0, root);
        if (index.data().toString() == name) {
            list->selectionModel()->setCurrentIndex(
                index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return;
        }
    }
}

// Copies the named corpus files into `folder`.
void copy_sources(const QStringList& names, const std::string& folder) {
    for (const QString& name : names) {
        const std::string source = testing::corpus_dir() + "/" + name.toStdString();
        ASSERT_TRUE(QFile::copy(QString::fromStdString(source),
                                QString::fromStdString(folder + "/" + name.toStdString())));
    }
}

// A first start: the configuration file is missing and written with the defaults, in which the
// input folder is then set for the file dialog to open there.
void first_start(const std::string& config_folder, const std::string& input) {
    set_config_folder(config_folder);
    restart_requested = false;
    ASSERT_FALSE(locate_config_file());
    reset_settings(kResetAll);
    settings.default_input_directory.assign(input);
    ASSERT_TRUE(write_config_file());
}

TEST(whole_run_test, three_files_to_dds_through_the_window_end_the_program_with_settings_saved) {
    testing::ensure_qt_application();
    testing::temp_folder folder;
    const std::string input = folder.path() + "/in";
    const std::string output = folder.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(input)));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(output)));
    ASSERT_NO_FATAL_FAILURE(copy_sources(kSources, input));
    ASSERT_NO_FATAL_FAILURE(first_start(folder.path(), input));

    int stage = 0;
    QString summary;
    QTimer driver;
    driver.setInterval(50);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        main_window* window = window_host::shown;
        if (stage == 0 && window != nullptr && window->isVisible() &&
            select_sources(window->file_dialog())) {
            window->findChild<QComboBox*>(QStringLiteral("output_format_list"))->setCurrentIndex(1);
            window->findChild<QPushButton*>(QStringLiteral("output_folder_button"))->click();
            stage = 1;
        } else if (stage == 1 && window->file_dialog()->convert_enabled()) {
            stage = 2;
            // Clicked from an event of its own: the click runs the Progress dialog modally, and
            // this driver must go on meanwhile.
            QTimer::singleShot(0, window,
                               [window] { window->file_dialog()->convert_button()->click(); });
        } else if (stage == 2) {
            if (const auto line = last_event_line())
                summary = *line;
        }
    });
    driver.start();

    const bool ran = run_application([&] { return std::make_unique<window_host>(output); });
    driver.stop();
    set_config_folder({});

    EXPECT_TRUE(ran);
    EXPECT_EQ(stage, 2);
    EXPECT_EQ(summary, "All done!");
    for (const char* name : {"a24_scorch.dds", "a28_proto_grate.dds", "a30_quake3sign.dds"}) {
        const std::string bytes = testing::read_file(output + "/" + name);
        EXPECT_EQ(bytes.substr(0, 4), "DDS ") << name;
    }
    EXPECT_EQ(QDir(QString::fromStdString(output)).entryList(QDir::Files).size(), 3);
    EXPECT_EQ(QDir(QString::fromStdString(input)).entryList(QDir::Files).size(), 3);
    const std::string saved = testing::read_file(folder.path() + "/Velmira.ini");
    EXPECT_NE(saved.find("dds"), std::string::npos);
    EXPECT_NE(saved.find(output), std::string::npos);
}

// The run goes through the working image of the image library (load, then the temporary Targa
// copy for the S3TC producer), while the window behind the Progress dialog keeps seeing its
// listing change: the run's temporary copies come and go in the folder shown, files are added,
// and the current item moves between a small and a large picture. Whatever the window does, every
// output holds its own source's picture, judged by an independent reader.
TEST(whole_run_test, every_output_holds_its_own_picture_while_the_listing_changes_during_the_run) {
    const QStringList sources{"a12_plants_grass.png", "a14_etr_splash.png",  "a20_rock02.jpg",
                              "a24_scorch.png",       "a26_hud_items.png",   "a32_ffpit_nm.png",
                              "d01_scorch_24.bmp",    "d02_hud_items_32.bmp"};
    const QStringList previewed{"a24_scorch.png", "a12_plants_grass.png"};
    testing::ensure_qt_application();
    testing::temp_folder folder;
    const std::string input = folder.path() + "/in";
    const std::string output = folder.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(input)));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(output)));
    ASSERT_NO_FATAL_FAILURE(copy_sources(sources, input));
    ASSERT_NO_FATAL_FAILURE(first_start(folder.path(), input));
    ASSERT_FALSE(settings.default_disable_preview);
    ASSERT_TRUE(settings.dds_use_s3_producer);

    int stage = 0;
    int tick = 0;
    QString summary;
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        main_window* window = window_host::shown;
        if (stage == 0 && window != nullptr && window->isVisible() &&
            select_sources(window->file_dialog(), sources)) {
            window->findChild<QComboBox*>(QStringLiteral("output_format_list"))->setCurrentIndex(1);
            window->findChild<QPushButton*>(QStringLiteral("output_folder_button"))->click();
            stage = 1;
        } else if (stage == 1 && window->file_dialog()->convert_enabled()) {
            stage = 2;
            QTimer::singleShot(0, window,
                               [window] { window->file_dialog()->convert_button()->click(); });
        } else if (stage == 2) {
            ++tick;
            select_only(window->file_dialog(), previewed.at(tick % previewed.size()));
            const QString added =
                QString::fromStdString(input) + QStringLiteral("/added_%1.png").arg(tick % 4);
            if (tick % 8 < 4) {
                QFile::copy(QString::fromStdString(testing::corpus_dir() + "/b02_panel012_nm.psd"),
                            added);
            } else {
                QFile::remove(added);
            }
            if (const auto line = last_event_line())
                summary = *line;
        }
    });
    driver.start();

    const bool ran = run_application([&] { return std::make_unique<window_host>(output); });
    driver.stop();
    set_config_folder({});

    EXPECT_TRUE(ran);
    EXPECT_EQ(stage, 2);
    EXPECT_EQ(summary, "All done!");
    QStringList pairs;
    pairs << QStringLiteral(VELMIRA_UI_TEST_DIR "/same_picture.py");
    for (const QString& name : sources) {
        pairs << QString::fromStdString(input) + "/" + name;
        pairs << QString::fromStdString(output) + "/" + QFileInfo(name).completeBaseName() + ".dds";
    }
    QProcess judge;
    judge.start(QStringLiteral("/usr/bin/python3"), pairs);
    ASSERT_TRUE(judge.waitForFinished(120000));
    EXPECT_EQ(judge.exitCode(), 0) << judge.readAllStandardOutput().toStdString()
                                   << judge.readAllStandardError().toStdString();
    // No temporary copy is left beside the sources.
    const QStringList left =
        QDir(QString::fromStdString(input)).entryList({QStringLiteral("temp*")}, QDir::Files);
    EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
}

}  // namespace
}  // namespace velmira
