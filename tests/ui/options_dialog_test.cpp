// The Options dialog on the offscreen platform: slider scale, radio groups, producer enabling, the
// buffer size check and the hand-over of the image-library options.
#include "ui/options_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <string>
#include <vector>

#include "dialogs_test_support.h"
#include "settings/settings.h"

namespace velmira {
namespace {

// What the image library was given at each hand-over.
struct handed_over {
    bool fast;
    std::string dxtc;
    bool mipmaps;
    int jpg_quality;
};

class options_dialog_test : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::ensure_qt_application();
        reset_settings(kResetAll);
    }

    std::function<void()> recorder() {
        return [this] {
            hand_overs.push_back({settings.devil_operate_fastly, settings.dds_dxtc_format.str(),
                                  settings.dds_build_mipmaps, settings.jpg_quality});
        };
    }

    template <typename T>
    static T* find(options_dialog& dialog, const char* name) {
        T* widget = dialog.findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    std::vector<handed_over> hand_overs;
};

TEST_F(options_dialog_test, slider_shows_quality_plus_one_and_its_ends_give_0_and_99) {
    settings.jpg_quality = 75;
    options_dialog dialog(nullptr, recorder());
    auto* slider = find<QSlider>(dialog, "jpg_quality_slider");
    auto* text = find<QLabel>(dialog, "jpg_quality_text");
    EXPECT_EQ(slider->minimum(), 1);
    EXPECT_EQ(slider->maximum(), 100);
    EXPECT_EQ(slider->value(), 76);
    EXPECT_EQ(text->text(), "76%");
    EXPECT_EQ(settings.jpg_quality, 75);

    slider->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(settings.jpg_quality, 0);
    EXPECT_EQ(text->text(), "1%");
    slider->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(settings.jpg_quality, 99);
    EXPECT_EQ(text->text(), "100%");
}

TEST_F(options_dialog_test, close_untouched_keeps_every_setting_and_hands_over_twice) {
    settings.jpg_quality = 75;
    const settings_record before = settings;
    options_dialog dialog(nullptr, recorder());
    find<QPushButton>(dialog, "close_button")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(settings.jpg_quality, 75);
    EXPECT_EQ(settings.window_preview_filter.str(), before.window_preview_filter.str());
    EXPECT_EQ(settings.dds_dxtc_format.str(), before.dds_dxtc_format.str());
    ASSERT_EQ(hand_overs.size(), 2U);
    EXPECT_EQ(hand_overs[1].jpg_quality, 75);
    EXPECT_EQ(hand_overs[1].dxtc, "dxt3");
}

TEST_F(options_dialog_test, lanczos_is_stored_and_the_only_filter_checked) {
    options_dialog dialog(nullptr, recorder());
    find<QRadioButton>(dialog, "filter_lanczos")->click();
    EXPECT_EQ(settings.window_preview_filter.str(), "lanczos");
    for (const char* name : kPreviewFilters) {
        const std::string object = std::string("filter_") + name;
        EXPECT_EQ(find<QRadioButton>(dialog, object.c_str())->isChecked(),
                  std::string(name) == "lanczos")
            << name;
    }
}

TEST_F(options_dialog_test, unknown_names_show_mitchell_and_dxt5) {
    settings.window_preview_filter.assign("sharp");
    settings.dds_dxtc_format.assign("dxt9");
    options_dialog dialog(nullptr, recorder());
    EXPECT_TRUE(find<QRadioButton>(dialog, "filter_mitchell")->isChecked());
    EXPECT_TRUE(find<QRadioButton>(dialog, "dxt5_radio")->isChecked());
    EXPECT_EQ(settings.window_preview_filter.str(), "sharp");

    find<QRadioButton>(dialog, "dxt1_radio")->click();
    EXPECT_EQ(settings.dds_dxtc_format.str(), "dxt1");
    EXPECT_FALSE(find<QRadioButton>(dialog, "dxt5_radio")->isChecked());
}

TEST_F(options_dialog_test, choosing_the_speed_already_chosen_keeps_it) {
    settings.devil_operate_fastly = true;
    options_dialog dialog(nullptr, recorder());
    auto* speed = find<QRadioButton>(dialog, "more_speed_radio");
    speed->click();
    EXPECT_TRUE(settings.devil_operate_fastly);
    EXPECT_TRUE(speed->isChecked());
    find<QRadioButton>(dialog, "less_memory_radio")->click();
    EXPECT_FALSE(settings.devil_operate_fastly);
    EXPECT_FALSE(speed->isChecked());
}

TEST_F(options_dialog_test, s3_disables_dithering_and_quick_mode_without_changing_them) {
    settings.dds_use_s3_producer = true;
    settings.dds_add_dithering = true;
    settings.dds_use_quick_mode = true;
    options_dialog dialog(nullptr, recorder());
    auto* dithering = find<QCheckBox>(dialog, "dithering_check");
    auto* quick = find<QCheckBox>(dialog, "quick_mode_check");
    EXPECT_FALSE(dithering->isEnabled());
    EXPECT_FALSE(quick->isEnabled());
    EXPECT_TRUE(dithering->isChecked());
    EXPECT_TRUE(quick->isChecked());

    find<QRadioButton>(dialog, "nvidia_radio")->click();
    EXPECT_FALSE(settings.dds_use_s3_producer);
    EXPECT_TRUE(dithering->isEnabled());
    EXPECT_TRUE(quick->isEnabled());
    EXPECT_TRUE(settings.dds_add_dithering);
    EXPECT_TRUE(settings.dds_use_quick_mode);

    quick->click();
    EXPECT_FALSE(settings.dds_use_quick_mode);
    find<QRadioButton>(dialog, "s3_radio")->click();
    EXPECT_FALSE(quick->isEnabled());
    EXPECT_FALSE(quick->isChecked());
}

TEST_F(options_dialog_test, check_boxes_flip_their_settings) {
    options_dialog dialog(nullptr, recorder());
    const struct {
        const char* name;
        bool* field;
    } cases[] = {{"autoclose_check", &settings.general_autoclose_on_success},
                 {"autodelete_check", &settings.general_autodelete_on_success},
                 {"mipmaps_check", &settings.dds_build_mipmaps}};
    for (const auto& c : cases) {
        const bool before = *c.field;
        auto* check = find<QCheckBox>(dialog, c.name);
        check->click();
        EXPECT_EQ(*c.field, !before) << c.name;
        EXPECT_EQ(check->isChecked(), !before) << c.name;
    }
}

class buffer_size_test : public options_dialog_test {
  protected:
    // Types `text` into the edit, then moves the focus to the slider.
    void enter_size(options_dialog& dialog, const char* text) {
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        auto* edit = find<QLineEdit>(dialog, "buffer_size_edit");
        edit->setFocus();
        ASSERT_TRUE(testing::wait_until([&] { return edit->hasFocus(); }));
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromUtf8(text));
        find<QSlider>(dialog, "jpg_quality_slider")->setFocus();
        QTest::qWait(50);
    }
};

TEST_F(buffer_size_test, 9999_is_refused_with_the_warning_and_focus_returns) {
    options_dialog dialog(nullptr, recorder());
    QString warning;
    testing::answer_next_message_box(&warning);
    enter_size(dialog, "9999");
    EXPECT_EQ(warning,
              "This value falls below the minimum allowed. Your entry must be superior to 10000");
    auto* edit = find<QLineEdit>(dialog, "buffer_size_edit");
    EXPECT_EQ(edit->text(), "30000");
    EXPECT_EQ(dialog.focusWidget(), edit);
    EXPECT_EQ(settings.default_max_file_selection_buffer, 30000);
}

TEST_F(buffer_size_test, 10000_is_taken) {
    options_dialog dialog(nullptr, recorder());
    enter_size(dialog, "10000");
    EXPECT_EQ(settings.default_max_file_selection_buffer, 10000);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(buffer_size_test, a_number_beyond_32_bits_is_limited) {
    options_dialog dialog(nullptr, recorder());
    enter_size(dialog, "99999999999");
    EXPECT_EQ(settings.default_max_file_selection_buffer, 2147483647);
    EXPECT_EQ(find<QLineEdit>(dialog, "buffer_size_edit")->text(), "2147483647");
}

TEST_F(buffer_size_test, enter_in_the_edit_checks_the_size_before_closing) {
    options_dialog dialog(nullptr, recorder());
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    auto* edit = find<QLineEdit>(dialog, "buffer_size_edit");
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, "45000");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(settings.default_max_file_selection_buffer, 45000);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(hand_overs.size(), 2U);
}

TEST_F(options_dialog_test, escape_keeps_changes_but_hands_nothing_over) {
    settings.jpg_quality = 75;
    {
        options_dialog dialog(nullptr, recorder());
        ASSERT_EQ(hand_overs.size(), 1U);
        dialog.show();
        find<QRadioButton>(dialog, "dxt1_radio")->click();
        find<QSlider>(dialog, "jpg_quality_slider")->setValue(51);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.isVisible());
    }
    EXPECT_EQ(hand_overs.size(), 1U);
    EXPECT_EQ(settings.dds_dxtc_format.str(), "dxt1");
    EXPECT_EQ(settings.jpg_quality, 50);

    options_dialog next(nullptr, recorder());
    ASSERT_EQ(hand_overs.size(), 2U);
    EXPECT_EQ(hand_overs[1].dxtc, "dxt1");
    EXPECT_EQ(hand_overs[1].jpg_quality, 50);
}

TEST_F(options_dialog_test, translucency_follows_the_transparency_setting) {
    settings.default_window_transparency = 10;
    options_dialog dialog(nullptr, recorder());
    EXPECT_NEAR(dialog.windowOpacity(), 229 / 255.0, 1e-3);
}

}  // namespace
}  // namespace velmira
