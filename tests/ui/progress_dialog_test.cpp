// The Progress dialog on the offscreen platform, driving the real conversion engine with an image
// codec that the test holds and releases: display after opening, Pause/Resume/Cancel, the run's
// end with and without autoclose, Restart, closing while the worker runs.
#include "ui/progress_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "dialogs_test_support.h"
#include "platform/files.h"
#include "settings/config_file.h"
#include "settings/settings.h"
#include "support/temp_folder.h"

namespace velmira {
namespace {

// An image codec whose loads wait while the test holds them; saves write a small file.
class held_codec : public image_codec {
  public:
    bool load(const std::string&) override {
        std::unique_lock lock(mutex_);
        ++loads_started_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
        return true;
    }
    bool save(const std::string& path, const std::string&) override {
        std::ofstream(path, std::ios::binary) << "image";
        return true;
    }
    void release_pixels() override {}
    std::uint32_t width() const override { return 4; }
    std::uint32_t height() const override { return 4; }
    bool is_power_of_two(std::uint32_t n) const override { return n != 0 && (n & (n - 1)) == 0; }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    int loads_started() {
        std::lock_guard lock(mutex_);
        return loads_started_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int loads_started_ = 0;
};

class progress_dialog_test : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::ensure_qt_application();
        reset_settings(kResetAll);
        set_config_folder(folder.path());
        locate_config_file();
        restart_requested = false;
        settings.default_output_format.assign("bmp");
        settings.default_input_directory.assign(folder.path());
        settings.default_output_directory.assign(folder.path());
        settings.general_autoclose_on_success = false;
    }

    void TearDown() override {
        codec.release();
        EXPECT_TRUE(finish_abandoned_runs(std::chrono::seconds(10)));
        set_config_folder({});
    }

    // A selection of `names` (".tga" files written into the folder) as the file dialog gives it.
    file_name_list select(const std::vector<std::string>& names) {
        std::vector<std::string> strings;
        if (names.size() == 1) {
            strings.push_back(folder.write(names[0], "source"));
        } else {
            strings.push_back(folder.path());
            for (const auto& name : names) {
                folder.write(name, "source");
                strings.push_back(name);
            }
        }
        return make_file_name_list(strings);
    }

    std::unique_ptr<progress_dialog> open(file_name_list files) {
        auto dialog = std::make_unique<progress_dialog>(std::move(files), nullptr, codec);
        dialog->show();
        return dialog;
    }

    template <typename T>
    static T* find(progress_dialog& dialog, const char* name) {
        T* widget = dialog.findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    static QStringList lines(progress_dialog& dialog) {
        auto* viewer = find<QListWidget>(dialog, "event_viewer");
        QStringList all;
        for (int i = 0; i < viewer->count(); ++i)
            all << viewer->item(i)->text();
        return all;
    }

    static bool has_line(progress_dialog& dialog, const QString& line) {
        return lines(dialog).contains(line);
    }

    static QString text_of(progress_dialog& dialog, const char* name) {
        return find<QLabel>(dialog, name)->text();
    }

    // Enabled state of Pause, Cancel, Close, Restart.
    static std::vector<bool> buttons(progress_dialog& dialog) {
        return {find<QPushButton>(dialog, "pause_button")->isEnabled(),
                find<QPushButton>(dialog, "cancel_button")->isEnabled(),
                find<QPushButton>(dialog, "close_button")->isEnabled(),
                find<QPushButton>(dialog, "restart_button")->isEnabled()};
    }

    testing::temp_folder folder;
    held_codec codec;
};

const std::vector<bool> kRunning{true, true, false, false};
const std::vector<bool> kEnded{false, false, true, true};

TEST_F(progress_dialog_test, right_after_opening_shows_totals_zeroes_and_the_start_line) {
    codec.hold();
    auto dialog = open(select({"a.tga", "b.tga", "c.tga"}));
    ASSERT_TRUE(testing::wait_until([&] { return !lines(*dialog).empty(); }));
    EXPECT_EQ(lines(*dialog).first(), "Conversions from [TGA] to [BMP] started...");
    EXPECT_EQ(text_of(*dialog, "total_text"), "3");
    EXPECT_EQ(text_of(*dialog, "success_text"), "0");
    EXPECT_EQ(text_of(*dialog, "failure_text"), "0");
    EXPECT_EQ(text_of(*dialog, "elapsed_text"), "-");
    EXPECT_EQ(dialog->windowTitle(), "Progress");
    EXPECT_EQ(buttons(*dialog), kRunning);
    EXPECT_EQ(find<QPushButton>(*dialog, "pause_button")->text(), "&Pause");
    auto* bar = find<QProgressBar>(*dialog, "progress_bar");
    EXPECT_EQ(bar->maximum(), 3);
    EXPECT_EQ(bar->value(), 0);

    codec.release();
    ASSERT_TRUE(testing::wait_until([&] { return has_line(*dialog, "All done!"); }));
    EXPECT_EQ(text_of(*dialog, "success_text"), "3");
    EXPECT_EQ(bar->value(), 3);
    EXPECT_EQ(dialog->windowTitle(), "Progress");
    EXPECT_EQ(buttons(*dialog), kEnded);
}

struct buffer_use_case {
    const char* name;
    const char* selection;  // strings separated by '|'
    std::int32_t buffer_size;
    const char* shown;
};

void PrintTo(const buffer_use_case& c, std::ostream* os) {
    *os << c.name << " \"" << c.selection << "\" in " << c.buffer_size << " bytes";
}

class buffer_use_test : public progress_dialog_test,
                        public ::testing::WithParamInterface<buffer_use_case> {};

TEST_P(buffer_use_test, buffer_use_is_the_selection_share_of_the_buffer) {
    settings.default_max_file_selection_buffer = GetParam().buffer_size;
    std::string bytes = GetParam().selection;
    for (char& c : bytes) {
        if (c == '|')
            c = '\0';
    }
    bytes.append(2, '\0');
    progress_dialog dialog(build_file_name_list(bytes.data(), bytes.size()), nullptr, codec);
    EXPECT_EQ(text_of(dialog, "buffer_use_text"), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    selections, buffer_use_test,
    ::testing::Values(buffer_use_case{"one_file_14_bytes", "/img/abc.tga", 30000, "0.0%"},
                      buffer_use_case{"two_files_20_bytes", "/img/a|b.tga|c.tga", 30000, "0.1%"},
                      buffer_use_case{"two_files_small_buffer", "/img/a|b.tga|c.tga", 10000,
                                      "0.2%"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(progress_dialog_test, pause_resume_pause_change_the_caption_and_add_their_lines) {
    codec.hold();
    auto dialog = open(select({"a.tga", "b.tga"}));
    ASSERT_TRUE(testing::wait_until([&] { return codec.loads_started() == 1; }));
    auto* pause = find<QPushButton>(*dialog, "pause_button");
    pause->click();
    EXPECT_EQ(pause->text(), "Resume");
    pause->click();
    EXPECT_EQ(pause->text(), "Pause");
    pause->click();
    EXPECT_EQ(pause->text(), "Resume");
    ASSERT_TRUE(testing::wait_until([&] { return lines(*dialog).size() >= 4; }));
    const QStringList shown = lines(*dialog);
    EXPECT_EQ(shown.mid(1), QStringList({"Worker thread suspended", "Worker thread resumed",
                                         "Worker thread suspended"}));

    // The first load was under way; once it returns the paused worker goes no further.
    codec.release();
    QTest::qWait(300);
    EXPECT_EQ(codec.loads_started(), 1);
    EXPECT_EQ(text_of(*dialog, "success_text"), "0");

    // Cancel while paused: Pause goes at once, the worker stays paused, no summary comes.
    find<QPushButton>(*dialog, "cancel_button")->click();
    EXPECT_EQ(buttons(*dialog), kEnded);
    QTest::qWait(300);
    EXPECT_EQ(codec.loads_started(), 1);
    EXPECT_FALSE(has_line(*dialog, "Worker thread terminated"));
    auto run = dialog->run();
    EXPECT_FALSE(run->stopped());

    // Close ends the dialog at once; the end of the program lets the worker go.
    find<QPushButton>(*dialog, "close_button")->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(finish_abandoned_runs(std::chrono::seconds(10)));
    EXPECT_TRUE(run->stopped());
    EXPECT_EQ(codec.loads_started(), 1);
}

TEST_F(progress_dialog_test, cancel_during_a_batch_finishes_the_file_under_way_only) {
    codec.hold();
    auto dialog = open(select({"a.tga", "b.tga", "c.tga"}));
    ASSERT_TRUE(testing::wait_until([&] { return codec.loads_started() == 1; }));
    find<QPushButton>(*dialog, "cancel_button")->click();
    EXPECT_EQ(buttons(*dialog), kEnded);
    codec.release();
    ASSERT_TRUE(testing::wait_until([&] { return has_line(*dialog, "Worker thread terminated"); }));
    const QStringList shown = lines(*dialog);
    EXPECT_EQ(shown.at(shown.size() - 2),
              "Partial success: only 1/3 file(s) were successfully processed");
    EXPECT_EQ(codec.loads_started(), 1);
    EXPECT_EQ(text_of(*dialog, "success_text"), "1");
    EXPECT_TRUE(platform::is_regular_file(folder.file("a.bmp")));
    EXPECT_FALSE(platform::is_regular_file(folder.file("b.bmp")));
    EXPECT_EQ(buttons(*dialog), kEnded);
}

class autoclose_test : public progress_dialog_test, public ::testing::WithParamInterface<bool> {};

TEST_P(autoclose_test, the_dialog_ends_2000_ms_after_an_all_success_run_only_with_autoclose) {
    settings.general_autoclose_on_success = GetParam();
    auto dialog = open(select({"a.tga", "b.tga"}));
    ASSERT_TRUE(testing::wait_until([&] { return has_line(*dialog, "All done!"); }));
    QTest::qWait(1500);
    EXPECT_TRUE(dialog->isVisible());
    QTest::qWait(1200);
    EXPECT_EQ(dialog->isVisible(), !GetParam());
    if (!GetParam()) {
        EXPECT_EQ(buttons(*dialog), kEnded);
    }
}

INSTANTIATE_TEST_SUITE_P(on_and_off, autoclose_test, ::testing::Bool());

TEST_F(progress_dialog_test, restart_that_cannot_start_stays_silent_with_the_flag_set) {
    auto dialog = open(select({"a.tga"}));
    ASSERT_TRUE(testing::wait_until([&] { return has_line(*dialog, "Done!"); }));
    std::vector<std::string> started;
    dialog->set_restart_launcher(
        [&](const std::string& program) {
            started.push_back(program);
            return false;
        },
        "/nowhere/velmira");
    const int line_count = static_cast<int>(lines(*dialog).size());
    find<QPushButton>(*dialog, "restart_button")->click();
    EXPECT_EQ(started, std::vector<std::string>{"/nowhere/velmira"});
    EXPECT_TRUE(restart_requested);
    EXPECT_TRUE(platform::is_regular_file(folder.file("Velmira.ini")));
    EXPECT_TRUE(dialog->isVisible());
    QTest::qWait(50);
    EXPECT_EQ(lines(*dialog).size(), line_count);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    find<QPushButton>(*dialog, "close_button")->click();
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(progress_dialog_test, restart_writes_the_settings_starts_the_program_and_ends) {
    auto dialog = open(select({"a.tga"}));
    ASSERT_TRUE(testing::wait_until([&] { return has_line(*dialog, "Done!"); }));
    settings.jpg_quality = 42;
    std::vector<std::string> started;
    dialog->set_restart_launcher([&](const std::string& program) {
        started.push_back(program);
        return true;
    });
    find<QPushButton>(*dialog, "restart_button")->click();
    EXPECT_EQ(started, std::vector<std::string>{platform::executable_path()});
    EXPECT_TRUE(restart_requested);
    EXPECT_NE(testing::read_file(folder.file("Velmira.ini")).find("42"), std::string::npos);
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(progress_dialog_test, escape_while_the_worker_runs_ends_at_once_and_converts_no_more) {
    codec.hold();
    auto dialog = open(select({"a.tga", "b.tga", "c.tga"}));
    ASSERT_TRUE(testing::wait_until([&] { return codec.loads_started() == 1; }));
    ASSERT_TRUE(testing::wait_until([&] { return !lines(*dialog).empty(); }));
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    auto* viewer = find<QListWidget>(*dialog, "event_viewer");
    const int line_count = viewer->count();
    codec.release();
    EXPECT_TRUE(finish_abandoned_runs(std::chrono::seconds(10)));
    QTest::qWait(50);
    EXPECT_EQ(viewer->count(), line_count);
    EXPECT_EQ(codec.loads_started(), 1);
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"})
        EXPECT_FALSE(platform::is_regular_file(folder.file(name))) << name;
}

TEST_F(progress_dialog_test, the_bar_counts_runs_beyond_65535_files) {
    std::vector<std::string> strings{folder.path()};
    for (int i = 0; i < 70000; ++i)
        strings.push_back("f" + std::to_string(i) + ".tga");
    progress_dialog dialog(make_file_name_list(strings), nullptr, codec);
    auto* bar = find<QProgressBar>(dialog, "progress_bar");
    EXPECT_EQ(bar->maximum(), 70000);
    dialog.step_progress(65537);
    EXPECT_EQ(bar->value(), 65537);
    EXPECT_EQ(text_of(dialog, "total_text"), "70000");
}

TEST_F(progress_dialog_test, horizontal_extent_follows_the_widest_line) {
    progress_dialog dialog(select({"a.tga"}), nullptr, codec);
    auto* viewer = find<QListWidget>(dialog, "event_viewer");
    viewer->setFixedWidth(200);
    dialog.add_event_line("short");
    dialog.add_event_line(QString(200, QChar('W')));
    QApplication::processEvents();
    viewer->doItemsLayout();
    const int extent = viewer->horizontalScrollBar()->maximum();
    EXPECT_GT(extent, 0);
    dialog.add_event_line("short again");
    viewer->doItemsLayout();
    EXPECT_EQ(viewer->horizontalScrollBar()->maximum(), extent);
    dialog.add_event_line(QString(300, QChar('W')));
    viewer->doItemsLayout();
    EXPECT_GT(viewer->horizontalScrollBar()->maximum(), extent);
}

TEST_F(progress_dialog_test, translucency_follows_the_transparency_setting) {
    settings.default_window_transparency = 10;
    progress_dialog dialog(select({"a.tga"}), nullptr, codec);
    EXPECT_NEAR(dialog.windowOpacity(), 229 / 255.0, 1e-3);
}

}  // namespace
}  // namespace velmira
