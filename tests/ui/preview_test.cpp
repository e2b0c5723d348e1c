// The preview panel: fitting rules, the five texts and their "-" forms, the DDS compression
// probe, files that cannot be loaded, and "Disable &Preview".
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <filesystem>
#include <ostream>

#include "app/message_text.h"
#include "settings/settings.h"
#include "ui/main_window.h"
#include "ui/preview_frame.h"
#include "ui_driver.h"
#include "ui_fixture.h"

namespace velmira::testing {
namespace {

struct panel_texts {
    std::string caption, size, depth, colours, mipmaps, compression;
};

panel_texts texts_of(QWidget& window) {
    const auto text = [&](const char* name) {
        auto* label = window.findChild<QLabel*>(QString::fromLatin1(name));
        return label != nullptr ? label->text().toStdString() : std::string("<missing>");
    };
    auto* group = window.findChild<QGroupBox*>(QStringLiteral("image_group"));
    return {group != nullptr ? group->title().toStdString() : "<missing>",
            text("size_text"),
            text("colour_depth_text"),
            text("colours_used_text"),
            text("mipmaps_text"),
            text("compression_text")};
}

preview_frame* frame_of(QWidget& window) {
    return window.findChild<preview_frame*>(QStringLiteral("preview_frame"));
}

void expect_dash_forms(QWidget& window) {
    const panel_texts texts = texts_of(window);
    EXPECT_EQ(texts.caption, "");
    EXPECT_EQ(texts.size, "Size: -");
    EXPECT_EQ(texts.depth, "Color depth: -");
    EXPECT_EQ(texts.colours, "Color #: -");
    EXPECT_EQ(texts.mipmaps, "Mipmap #: -");
    EXPECT_EQ(texts.compression, "Compression: -");
    EXPECT_FALSE(frame_of(window)->showing_picture());
}

struct fit_case {
    const char* name;
    int width, height;     // of the file
    int shown_w, shown_h;  // of the fitted preview
};

void PrintTo(const fit_case& c, std::ostream* os) {
    *os << c.name;
}

class preview_fit_test : public ui_fixture, public ::testing::WithParamInterface<fit_case> {};

TEST_P(preview_fit_test, image_is_fitted_and_described_with_its_own_size) {
    const fit_case& c = GetParam();
    const std::string path = write_png("picture.png", c.width, c.height);
    settings.default_input_directory.assign(temp.path());
    main_window& window = open_window();
    ASSERT_TRUE(select_files(window.file_dialog(), {"picture.png"}));
    ASSERT_TRUE(window.preview_ready());
    EXPECT_EQ(frame_of(window)->picture().size(), QSize(c.shown_w, c.shown_h));
    const panel_texts texts = texts_of(window);
    EXPECT_EQ(texts.caption, "picture.png");
    EXPECT_EQ(texts.size,
              format_text("Size: %dx%d/%.fkb", c.width, c.height, read_file(path).size() / 1024.0));
    EXPECT_EQ(texts.depth, "Color depth: 32bpp");
    EXPECT_EQ(texts.colours, "Color #: 1");
    EXPECT_EQ(texts.mipmaps, "Mipmap #: -");
    EXPECT_EQ(texts.compression, "Compression: -");
}

INSTANTIATE_TEST_SUITE_P(sizes, preview_fit_test,
                         ::testing::Values(fit_case{"wide_1024x512", 1024, 512, 256, 128},
                                           fit_case{"tall_100x1000", 100, 1000, 25, 256},
                                           fit_case{"small_200x100", 200, 100, 200, 100},
                                           fit_case{"width_rule_first_512x1024", 512, 1024, 256,
                                                    512}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ui_fixture, corpus_logo_1024x512_is_shown_at_256x128) {
    temp.copy_from_corpus("a10_logo_1024.png");
    settings.default_input_directory.assign(temp.path());
    main_window& window = open_window();
    ASSERT_TRUE(select_files(window.file_dialog(), {"a10_logo_1024.png"}));
    ASSERT_TRUE(window.preview_ready());
    EXPECT_EQ(frame_of(window)->picture().size(), QSize(256, 128));
    EXPECT_EQ(texts_of(window).size.rfind("Size: 1024x512/", 0), 0u) << texts_of(window).size;
}

TEST_F(ui_fixture, dxt5_dds_names_its_compression) {
    temp.copy_from_corpus("c02_ffpit_cc_dxt5.dds");
    settings.default_input_directory.assign(temp.path());
    main_window& window = open_window();
    ASSERT_TRUE(select_files(window.file_dialog(), {"c02_ffpit_cc_dxt5.dds"}));
    ASSERT_TRUE(window.preview_ready());
    const panel_texts texts = texts_of(window);
    EXPECT_EQ(texts.compression, "Compression: DXT5");
    EXPECT_EQ(texts.size.rfind("Size: 512x512/", 0), 0u) << texts.size;
    EXPECT_EQ(frame_of(window)->picture().size(), QSize(256, 256));
}

TEST_F(ui_fixture, file_that_cannot_be_loaded_shows_the_dash_forms) {
    write_png("good.png", 20, 10);
    temp.write("broken.png", "this is no png at all");
    settings.default_input_directory.assign(temp.path());
    main_window& window = open_window();
    ASSERT_TRUE(select_files(window.file_dialog(), {"good.png"}));
    ASSERT_TRUE(window.preview_ready());
    ASSERT_TRUE(select_files(window.file_dialog(), {"broken.png"}));
    EXPECT_FALSE(window.preview_ready());
    expect_dash_forms(window);
}

TEST_F(ui_fixture, disable_preview_keeps_the_dash_forms_and_toggling_back_loads) {
    write_png("a.png", 20, 10);
    settings.default_input_directory.assign(temp.path());
    main_window& window = open_window();
    auto* check = window.findChild<QCheckBox*>(QStringLiteral("disable_preview_check"));
    ASSERT_NE(check, nullptr);
    EXPECT_FALSE(check->isChecked());
    check->click();
    EXPECT_TRUE(settings.default_disable_preview);
    EXPECT_TRUE(check->isChecked());
    ASSERT_TRUE(select_files(window.file_dialog(), {"a.png"}));
    EXPECT_FALSE(window.preview_ready());
    expect_dash_forms(window);

    check->click();
    EXPECT_FALSE(settings.default_disable_preview);
    EXPECT_TRUE(window.preview_ready());
    EXPECT_EQ(texts_of(window).caption, "a.png");
    EXPECT_EQ(frame_of(window)->picture().size(), QSize(20, 10));

    check->click();
    expect_dash_forms(window);
}

// The window's size and the frame's place stay as they are whatever the caption holds: nothing,
// a short name, or a name far wider than the panel, which is elided in its middle.
TEST_F(ui_fixture, captions_of_any_length_move_neither_the_window_nor_the_frame) {
    const std::string long_name = std::string(169, 'l') + ".png";
    const std::string longish_name = std::string(56, 'm') + ".png";
    write_png("a.png", 20, 10);
    write_png(long_name, 20, 10);
    write_png(longish_name, 1024, 1024);
    std::filesystem::create_directory(temp.file("empty"));
    settings.default_input_directory.assign(temp.path());
    main_window& window = open_window();
    window.show();
    QApplication::processEvents();
    const QSize size = window.size();
    const auto frame_place = [&] { return frame_of(window)->mapTo(&window, QPoint(0, 0)); };
    const QPoint place = frame_place();
    const auto expect_unmoved = [&](const char* after) {
        for (int round = 0; round < 3; ++round)
            QApplication::processEvents();
        EXPECT_EQ(window.size(), size) << after;
        EXPECT_EQ(frame_place(), place) << after;
    };

    ASSERT_TRUE(select_files(window.file_dialog(), {"a.png"}));
    EXPECT_EQ(texts_of(window).caption, "a.png");
    expect_unmoved("a short caption");

    ASSERT_TRUE(select_files(window.file_dialog(), {QString::fromStdString(long_name)}));
    ASSERT_TRUE(window.preview_ready());
    const QString caption = QString::fromStdString(texts_of(window).caption);
    EXPECT_TRUE(caption.endsWith(QStringLiteral("ll.png"))) << caption.toStdString();
    EXPECT_TRUE(caption.contains(QChar(0x2026))) << caption.toStdString();
    expect_unmoved("a long caption");

    ASSERT_TRUE(select_files(window.file_dialog(), {QString::fromStdString(longish_name)}));
    ASSERT_TRUE(window.preview_ready());
    expect_unmoved("a longish caption over a large picture");

    ASSERT_TRUE(show_folder(window.file_dialog(), QString::fromStdString(temp.file("empty")), {}));
    wait_until([&] { return settings.default_input_directory == temp.file("empty"); });
    expect_unmoved("an empty folder");
}

TEST_F(ui_fixture, window_opens_with_the_saved_preview_switch_and_dash_forms) {
    settings.default_disable_preview = true;
    main_window& window = open_window();
    EXPECT_TRUE(window.findChild<QCheckBox*>(QStringLiteral("disable_preview_check"))->isChecked());
    expect_dash_forms(window);
}

}  // namespace
}  // namespace velmira::testing
