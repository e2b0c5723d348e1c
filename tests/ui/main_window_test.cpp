// The main window: captions, filters, the Convert button's state in every case, the output
// folder choices, opacity, Ombrack, and the selection written for the run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTreeView>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>

#include "settings/settings.h"
#include "ui/embedded_file_dialog.h"
#include "ui/main_window.h"
#include "ui/window_opacity.h"
#include "ui_driver.h"
#include "ui_fixture.h"

namespace velmira::testing {
namespace {

template <typename T>
T* find(QWidget& root, const char* name) {
    T* widget = root.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

QString label_text(QWidget& root, const char* name) {
    auto* label = root.findChild<QLabel*>(QString::fromLatin1(name));
    return label != nullptr ? label->text() : QString();
}

using main_window_test = ui_fixture;

TEST_F(main_window_test, controls_carry_their_captions) {
    main_window& window = open_window();
    EXPECT_EQ(window.windowTitle(), "Velmira");
    EXPECT_EQ(find<QPushButton>(window, "convert_button")->text(), "&Convert");
    EXPECT_EQ(find<QPushButton>(window, "close_button")->text(), "Cl&ose");
    EXPECT_EQ(label_text(window, "lookInLabel"), "Look in:");
    EXPECT_EQ(label_text(window, "fileNameLabel"), "Image file list:");
    EXPECT_EQ(label_text(window, "fileTypeLabel"), "Input format:");
    EXPECT_EQ(find<QPushButton>(window, "output_folder_button")->text(), "Output &folder...");
    EXPECT_EQ(find<QPushButton>(window, "reset_button")->text(), "&Reset");
    EXPECT_EQ(find<QPushButton>(window, "same_folder_button")->text(), "./");
    EXPECT_EQ(find<QPushButton>(window, "ombrack_button")->text(), "&Ombrack...");
    EXPECT_EQ(find<QPushButton>(window, "minimize_button")->text(), "&Minimize");
    EXPECT_EQ(find<QPushButton>(window, "options_button")->text(), "Op&tions...");
    EXPECT_EQ(find<QCheckBox>(window, "disable_preview_check")->text(), "Disable &Preview");
    EXPECT_EQ(label_text(window, "output_format_label"), "Output format:");

    auto* types = find<QComboBox>(window, "fileTypeCombo");
    ASSERT_EQ(types->count(), 7);
    EXPECT_EQ(types->itemText(0), "All supported formats");
    EXPECT_EQ(types->itemText(3), "JPEG - JFIF Compliant (*.jpg;*.jif;*.jpeg)");
    EXPECT_EQ(types->itemText(6), "Truevision Targa (*.tga)");

    auto* formats = find<QComboBox>(window, "output_format_list");
    ASSERT_EQ(formats->count(), 6);
    EXPECT_EQ(formats->itemText(2), "JPEG - JFIF Compliant (*.jpg, *.jif, *.jpeg)");
    EXPECT_EQ(formats->currentIndex(), 1);  // dds, the default
}

TEST_F(main_window_test, detail_columns_show_whole_values) {
    write_png("a_rather_long_texture_name_for_the_listing.png", 300, 300);
    write_png("b.png", 8, 8);
    settings.default_input_directory.assign(temp.path());
    main_window& window = open_window();
    window.file_dialog()->setViewMode(QFileDialog::Detail);
    window.show();
    ASSERT_TRUE(select_files(window.file_dialog(), {"b.png"}));
    auto* details = find<QTreeView>(window, "treeView");
    ASSERT_TRUE(wait_until([&] { return details->model()->rowCount(details->rootIndex()) >= 2; }));
    QApplication::processEvents();
    const QFontMetrics metrics(details->font());
    const QModelIndex root = details->rootIndex();
    for (int column = 1; column <= 3; ++column) {
        for (int row = 0; row < details->model()->rowCount(root); ++row) {
            const QString value = details->model()->index(row, column, root).data().toString();
            EXPECT_GT(details->header()->sectionSize(column), metrics.horizontalAdvance(value))
                << value.toStdString();
        }
    }
}

// At 200 % a 1600-pixel screen is 800 units wide: the window can still be made to fit it.
TEST_F(main_window_test, window_can_be_narrowed_to_half_of_a_1600_pixel_screen) {
    main_window& window = open_window();
    window.show();
    QApplication::processEvents();
    EXPECT_LE(window.minimumSizeHint().width(), 800);
    EXPECT_LE(window.minimumWidth(), 800);
    window.resize(800, window.height());
    QApplication::processEvents();
    EXPECT_LE(window.width(), 800);
}

// Run with QT_SCALE_FACTOR=2 by its own ctest entry (skipped elsewhere): the banner is drawn
// from pixels of the scaled size, not stretched.
TEST_F(main_window_test, scaled_banner_is_sharp) {
    if (qApp->devicePixelRatio() < 2.0)
        GTEST_SKIP() << "needs QT_SCALE_FACTOR=2";
    main_window& window = open_window();
    const QPixmap banner = find<QLabel>(window, "banner")->pixmap();
    EXPECT_EQ(banner.devicePixelRatio(), 2.0);
    EXPECT_EQ(banner.size(), QSize(1080, 132));
}

// A folder typed into the name box and entered with Enter: the chooser shows it, and the name
// box's completion list does not stay open over the window.
TEST_F(main_window_test, entering_a_typed_folder_closes_the_completion_list) {
    std::filesystem::create_directory(temp.file("textures"));
    write_png("textures/a.png", 8, 8);
    write_png("b.png", 8, 8);
    settings.default_input_directory.assign(temp.path());
    main_window& window = open_window();
    window.show();
    ASSERT_TRUE(show_folder(window.file_dialog(), folder(), {"b.png", "textures"}));
    auto* name_box = find<QLineEdit>(window, "fileNameEdit");
    name_box->setFocus();
    QTest::keyClicks(name_box, QStringLiteral("textures"));
    QCompleter* completer = name_box->completer();
    ASSERT_NE(completer, nullptr);
    wait_until([&] { return completer->popup()->isVisible(); }, 1000);
    // Should Qt answer with a box of its own, it is closed rather than left waiting.
    const QString box = message_box_text([&] { QTest::keyClick(name_box, Qt::Key_Return); }, 500);
    EXPECT_EQ(box, QString());
    ASSERT_TRUE(
        wait_until([&] { return settings.default_input_directory == temp.file("textures"); }));
    QApplication::processEvents();
    EXPECT_FALSE(completer->popup()->isVisible());
}

TEST_F(main_window_test, folder_that_cannot_be_listed_is_explained) {
    std::filesystem::create_directory(temp.file("locked"));
    const QString locked = QString::fromStdString(temp.file("locked"));
    settings.default_input_directory.assign(temp.path());
    main_window& window = open_window();
    window.show();
    window.file_dialog()->set_folder_check(
        [&](const QString& folder) { return QDir(folder) != QDir(locked); });
    const QString text = message_box_text([&] {
        window.file_dialog()->setDirectory(locked);
        wait_until([&] { return settings.default_input_directory == temp.file("locked"); });
        QApplication::processEvents();
    });
    EXPECT_EQ(text.toStdString(), "The folder " + temp.file("locked") +
                                      " cannot be listed: you have no permission to read it.\n\n"
                                      "Choose another folder, or ask for read access to this one.");
    // A folder that can be listed says nothing.
    const QString quiet = message_box_text(
        [&] {
            window.file_dialog()->setDirectory(folder());
            QApplication::processEvents();
        },
        300);
    EXPECT_EQ(quiet, QString());
}

TEST_F(main_window_test, input_format_in_capitals_selects_its_entry_and_is_stored_lower_case) {
    settings.default_input_format.assign("PNG");
    main_window& window = open_window();
    EXPECT_EQ(find<QComboBox>(window, "fileTypeCombo")->currentIndex(), 4);
    EXPECT_EQ(settings.default_input_format, "png");
}

TEST_F(main_window_test, unknown_input_format_shows_the_first_entry) {
    settings.default_input_format.assign("gif");
    main_window& window = open_window();
    EXPECT_EQ(find<QComboBox>(window, "fileTypeCombo")->currentIndex(), 0);
}

TEST_F(main_window_test, list_choices_change_the_settings) {
    main_window& window = open_window();
    find<QComboBox>(window, "output_format_list")->setCurrentIndex(5);
    EXPECT_EQ(settings.default_output_format, "tga");
    // The file-type list as the user works it: keys move through the entries.
    auto* types = find<QComboBox>(window, "fileTypeCombo");
    types->setFocus();
    QTest::keyClick(types, Qt::Key_Down);
    EXPECT_EQ(settings.default_input_format, "bmp");
    QTest::keyClick(types, Qt::Key_Down);
    EXPECT_EQ(settings.default_input_format, "dds");
    QTest::keyClick(types, Qt::Key_End);
    EXPECT_EQ(settings.default_input_format, "tga");
    QTest::keyClick(types, Qt::Key_Home);
    EXPECT_EQ(settings.default_input_format, "all");
}

TEST_F(main_window_test, shown_folder_becomes_the_input_folder_and_the_selection_is_dropped) {
    write_png("a.png", 8, 8);
    settings.default_input_directory.assign(temp.path());
    settings.default_output_directory.assign(temp.path());
    main_window& window = open_window();
    EXPECT_EQ(settings.default_input_directory, temp.path());
    ASSERT_TRUE(select_files(window.file_dialog(), {"a.png"}));
    EXPECT_TRUE(window.chooser().convert_enabled());
    EXPECT_EQ(window.selected_image_path(), temp.path() + "/a.png");

    const std::string sub = temp.path() + "/Sub Folder";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    ASSERT_TRUE(show_folder(window.file_dialog(), QString::fromStdString(sub), {}));
    EXPECT_EQ(settings.default_input_directory, sub);  // letter case kept
    EXPECT_TRUE(window.selected_image_path().empty());
    EXPECT_FALSE(window.chooser().convert_enabled());
}

// The Convert button, event by event.
TEST_F(main_window_test, convert_starts_disabled_without_an_output_folder) {
    main_window& window = open_window();
    EXPECT_FALSE(window.chooser().convert_enabled());
    EXPECT_FALSE(find<QPushButton>(window, "convert_button")->isEnabled());
}

TEST_F(main_window_test, convert_follows_selection_reset_and_same_folder) {
    write_png("a.png", 8, 8);
    write_png("B.PNG", 8, 8);
    temp.write("c.jpeg", "not really");
    temp.write("noext", "data");
    settings.default_input_directory.assign(temp.path());
    main_window& window = open_window();
    embedded_file_dialog* dialog = window.file_dialog();
    ASSERT_TRUE(show_folder(dialog, folder(), {"a.png", "B.PNG", "c.jpeg", "noext"}));

    // No output folder yet: a recognised file leaves Convert disabled.
    ASSERT_TRUE(select_files(dialog, {"a.png"}));
    EXPECT_FALSE(window.chooser().convert_enabled());

    // "./" enables it, even with nothing selected.
    find<QPushButton>(window, "same_folder_button")->click();
    EXPECT_TRUE(window.chooser().convert_enabled());
    EXPECT_EQ(settings.default_output_directory, temp.path());
    EXPECT_EQ(find<QLineEdit>(window, "output_folder_display")->text(), folder());

    // "&Reset" disables it and gives back "n/a".
    find<QPushButton>(window, "reset_button")->click();
    EXPECT_FALSE(window.chooser().convert_enabled());
    EXPECT_EQ(settings.default_output_directory, "n/a");
    EXPECT_EQ(find<QLineEdit>(window, "output_folder_display")->text(), "n/a");

    find<QPushButton>(window, "same_folder_button")->click();
    // A name without extension disables it and empties the file-name box.
    ASSERT_TRUE(select_files(dialog, {"noext"}));
    EXPECT_FALSE(window.chooser().convert_enabled());
    EXPECT_TRUE(find<QLineEdit>(window, "fileNameEdit")->text().isEmpty());
    // A recognised extension in capitals enables it.
    ASSERT_TRUE(select_files(dialog, {"B.PNG"}));
    EXPECT_TRUE(window.chooser().convert_enabled());
    // "jpeg" is listed but not converted: the state stays as it was, and there is no preview.
    ASSERT_TRUE(select_files(dialog, {"c.jpeg"}));
    EXPECT_TRUE(window.chooser().convert_enabled());
    EXPECT_FALSE(window.preview_ready());
    ASSERT_TRUE(select_files(dialog, {"noext"}));
    ASSERT_TRUE(select_files(dialog, {"c.jpeg"}));
    EXPECT_FALSE(window.chooser().convert_enabled());
}

TEST_F(main_window_test, convert_state_holds_against_the_dialogs_own_enabling) {
    write_png("a.png", 8, 8);
    write_png("b.png", 8, 8);
    settings.default_input_directory.assign(temp.path());
    main_window& window = open_window();
    embedded_file_dialog* dialog = window.file_dialog();
    auto* convert = find<QPushButton>(window, "convert_button");
    // Ctrl+click adds a second file: Qt's dialog would enable its Open button.
    ASSERT_TRUE(select_files(dialog, {"a.png", "b.png"}));
    EXPECT_FALSE(convert->isEnabled());
    convert->setEnabled(true);
    EXPECT_FALSE(convert->isEnabled());
    // Enter or a double-click confirm regardless of the button: nothing runs.
    dialog->accept();
    EXPECT_EQ(progress_runs, 0);
}

struct folder_case {
    const char* name;
    const char* answer;  // what the folder picker gives; null: cancelled
    const char* before;  // output folder before ("n/a" or a subfolder of the temp folder)
    bool select_png;     // a .png file is selected
    const char* stored;  // expected output folder ("=" + subfolder, or "n/a", or "/")
    bool convert_enabled;
};

void PrintTo(const folder_case& c, std::ostream* os) {
    *os << c.name;
}

class output_folder_test : public ui_fixture, public ::testing::WithParamInterface<folder_case> {};

TEST_P(output_folder_test, choice_stores_folder_and_sets_convert) {
    const folder_case& c = GetParam();
    write_png("a.png", 8, 8);
    ASSERT_EQ(mkdir((temp.path() + "/Out").c_str(), 0755), 0);
    settings.default_input_directory.assign(temp.path());
    const auto resolve = [&](const char* text) -> std::string {
        if (text[0] == '=')
            return temp.path() + "/" + (text + 1);
        return text;
    };
    settings.default_output_directory.assign(resolve(c.before));
    if (c.answer != nullptr)
        folder_answer = resolve(c.answer);
    main_window& window = open_window();
    if (c.select_png) {
        ASSERT_TRUE(select_files(window.file_dialog(), {"a.png"}));
    }
    find<QPushButton>(window, "output_folder_button")->click();
    ASSERT_EQ(folder_requests.size(), 1u);
    EXPECT_EQ(folder_requests[0], std::string("Select the destination folder for the converted "
                                              "files:|") +
                                      resolve(c.before));
    EXPECT_EQ(settings.default_output_directory, resolve(c.stored));
    EXPECT_EQ(find<QLineEdit>(window, "output_folder_display")->text().toStdString(),
              resolve(c.stored));
    EXPECT_EQ(window.chooser().convert_enabled(), c.convert_enabled);
}

INSTANTIATE_TEST_SUITE_P(
    cases, output_folder_test,
    ::testing::Values(folder_case{"chosen_with_png_selected", "=Out/", "n/a", true, "=Out", true},
                      folder_case{"chosen_without_selection", "=Out", "n/a", false, "=Out", false},
                      folder_case{"root_stays_root", "/", "n/a", true, "/", true},
                      folder_case{"cancelled_keeps_na", nullptr, "n/a", true, "n/a", false},
                      folder_case{"cancelled_keeps_folder", nullptr, "=Out", true, "=Out", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct opacity_case {
    int transparency;
    int alpha;
    const char* label;
};

void PrintTo(const opacity_case& c, std::ostream* os) {
    *os << "transparency " << c.transparency << '%';
}

class opacity_test : public ui_fixture, public ::testing::WithParamInterface<opacity_case> {};

TEST_P(opacity_test, slider_sets_window_alpha_and_label) {
    const opacity_case& c = GetParam();
    main_window& window = open_window();
    auto* slider = find<QSlider>(window, "opacity_slider");
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 60);
    slider->setValue(c.transparency == 0 ? 1 : 0);
    slider->setValue(c.transparency);
    EXPECT_EQ(settings.default_window_transparency, c.transparency);
    EXPECT_EQ(window_opacity::alpha_of_percentage(100 - c.transparency), c.alpha);
    EXPECT_NEAR(window.windowOpacity(), c.alpha / 255.0, 0.002);
    EXPECT_EQ(label_text(window, "opacity_label"), c.label);
}

INSTANTIATE_TEST_SUITE_P(
    values, opacity_test,
    ::testing::Values(opacity_case{0, 255, "Opacity: 100%"}, opacity_case{10, 229, "Opacity: 90%"},
                      opacity_case{20, 204, "Opacity: 80%"}, opacity_case{30, 178, "Opacity: 70%"},
                      opacity_case{40, 153, "Opacity: 60%"}, opacity_case{50, 127, "Opacity: 50%"},
                      opacity_case{60, 102, "Opacity: 40%"}),
    [](const auto& info) { return "transparency_" + std::to_string(info.param.transparency); });

TEST_F(main_window_test, window_opens_with_the_saved_transparency) {
    main_window& window = open_window();
    EXPECT_EQ(find<QSlider>(window, "opacity_slider")->value(), 10);
    EXPECT_NEAR(window.windowOpacity(), 229 / 255.0, 0.002);
    EXPECT_EQ(label_text(window, "opacity_label"), "Opacity: 90%");
}

TEST_F(main_window_test, ombrack_button_is_enabled_exactly_when_its_file_exists) {
    settings.default_ombrack_executable.assign(temp.file("Ombrack"));
    EXPECT_FALSE(find<QPushButton>(open_window(), "ombrack_button")->isEnabled());
    temp.write("Ombrack", "#!/bin/sh\n");
    EXPECT_TRUE(find<QPushButton>(open_window(), "ombrack_button")->isEnabled());
}

TEST_F(main_window_test, one_file_confirmed_is_written_as_its_full_path) {
    write_png("a b.png", 8, 8);
    settings.default_input_directory.assign(temp.path());
    settings.default_output_directory.assign(temp.path());
    main_window& window = open_window();
    ASSERT_TRUE(select_files(window.file_dialog(), {"a b.png"}));
    window.file_dialog()->accept();
    ASSERT_EQ(progress_runs, 1);
    const std::string path = temp.path() + "/a b.png";
    EXPECT_EQ(std::string(buffer_at_progress.data()), path);
    EXPECT_EQ(buffer_at_progress[path.size() + 1], '\0');
}

struct selection_case {
    const char* name;
    std::vector<std::string> files;
    bool by_enter;  // Enter in the name box instead of a click on Convert
};

void PrintTo(const selection_case& c, std::ostream* os) {
    *os << c.name;
}

class several_files_test : public main_window_test,
                           public ::testing::WithParamInterface<selection_case> {};

// Every name that converts alone converts in a selection too, whatever characters it holds.
TEST_P(several_files_test, confirmed_files_are_written_as_folder_then_names) {
    QStringList names;
    for (const std::string& file : GetParam().files) {
        write_png(file, 8, 8);
        names << QString::fromStdString(file);
    }
    settings.default_input_directory.assign(temp.path());
    settings.default_output_directory.assign(temp.path());
    main_window& window = open_window();
    window.show();
    ASSERT_TRUE(select_files(window.file_dialog(), names));
    find<QPushButton>(window, "same_folder_button")->click();
    auto* convert = find<QPushButton>(window, "convert_button");
    EXPECT_EQ(convert->text(), "&Convert");
    EXPECT_TRUE(convert->isEnabled());
    if (GetParam().by_enter) {
        auto* name_box = find<QLineEdit>(window, "fileNameEdit");
        name_box->setFocus();
        QTest::keyClick(name_box, Qt::Key_Return);
    } else {
        convert->click();
    }
    ASSERT_EQ(progress_runs, 1);
    std::vector<std::string> strings;
    for (const char* next = buffer_at_progress.data(); *next != '\0'; next += std::strlen(next) + 1)
        strings.emplace_back(next);
    ASSERT_EQ(strings.size(), GetParam().files.size() + 1);
    EXPECT_EQ(strings[0], temp.path());
    EXPECT_EQ(std::set<std::string>(strings.begin() + 1, strings.end()),
              std::set<std::string>(GetParam().files.begin(), GetParam().files.end()));
    EXPECT_EQ(window.result(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    names, several_files_test,
    ::testing::Values(
        selection_case{"plain", {"a.png", "b.png"}, false},
        selection_case{"quotes_and_blanks", {"my tex 'q\" \u00fc.png", "b.png"}, false},
        selection_case{
            "only_quoted_names_by_enter", {"\"a\".png", "say \"b\" .png", "c\".png"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(main_window_test, selection_that_does_not_fit_is_refused_with_a_message) {
    write_png("a.png", 8, 8);
    write_png("b.png", 8, 8);
    settings.default_input_directory.assign(temp.path());
    settings.default_output_directory.assign(temp.path());
    main_window& window = open_window(temp.path().size() + 8);
    ASSERT_TRUE(select_files(window.file_dialog(), {"a.png", "b.png"}));
    find<QPushButton>(window, "same_folder_button")->click();
    const QString text = message_box_text([&] { window.file_dialog()->accept(); });
    EXPECT_TRUE(text.startsWith("The selected files do not fit into the file names buffer"))
        << text.toStdString();
    EXPECT_TRUE(
        text.contains("Select fewer files, or raise the file names buffer size in Options"));
    EXPECT_EQ(progress_runs, 0);
}

TEST_F(main_window_test, close_ends_the_window) {
    main_window& window = open_window();
    window.show();
    find<QPushButton>(window, "close_button")->click();
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace velmira::testing
