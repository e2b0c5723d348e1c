// hyperlink_control: colours, underline while hovering, the hand cursor, the visited state, and
// the message box when the target cannot be opened.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>
#include <cstdlib>
#include <filesystem>

#include "ui/hyperlink_control.h"
#include "ui/main_window.h"
#include "ui_driver.h"
#include "ui_fixture.h"

namespace velmira::testing {
namespace {

// Takes every URL of its scheme, as a mail client would.
class url_recorder : public QObject {
    Q_OBJECT

  public:
    QList<QUrl> opened;

  public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

void click(QWidget* widget) {
    const QPointF at(2, 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
}

void move_over(QWidget* widget) {
    const QPointF at(2, 2);
    QCursor::setPos(widget->mapToGlobal(QPoint(2, 2)));
    QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

class hyperlink_test : public ui_fixture {
  protected:
    hyperlink_control* link() {
        main_window& window = open_window();
        window.show();
        auto* control = window.findChild<hyperlink_control*>(QStringLiteral("credit_link"));
        EXPECT_NE(control, nullptr);
        return control;
    }
};

TEST_F(hyperlink_test, credit_line_is_set_up_as_the_feedback_link) {
    hyperlink_control* control = link();
    const QPalette palette = control->window()->palette();
    EXPECT_EQ(control->link_colour(), palette.color(QPalette::WindowText));
    EXPECT_EQ(control->visited_colour(), palette.color(QPalette::WindowText));
    EXPECT_EQ(control->hover_colour(), palette.color(QPalette::Dark));
    EXPECT_EQ(control->underline_mode(), -1);
    EXPECT_FALSE(control->visited());
    EXPECT_TRUE(control->fit_to_text());
    EXPECT_TRUE(control->target().startsWith("mailto:"));
    EXPECT_TRUE(QUrl(control->target()).query(QUrl::FullyDecoded).contains("Velmira - Feedback"));
    EXPECT_EQ(control->toolTip(), control->target());
    EXPECT_EQ(control->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(control->font().underline());
}

TEST_F(hyperlink_test, hovering_underlines_in_the_hover_colour_and_leaving_restores) {
    hyperlink_control* control = link();
    control->set_link_colours(QColor(0, 0, 238), QColor(85, 26, 139), QColor(255, 0, 0));
    EXPECT_EQ(control->text_colour(), QColor(0, 0, 238));
    move_over(control);
    EXPECT_TRUE(control->hovering());
    EXPECT_TRUE(control->font().underline());
    EXPECT_EQ(control->text_colour(), QColor(255, 0, 0));
    QCursor::setPos(control->mapToGlobal(QPoint(-50, -50)));
    EXPECT_TRUE(wait_until([&] { return !control->hovering(); }, 1000));
    EXPECT_FALSE(control->font().underline());
    EXPECT_EQ(control->text_colour(), QColor(0, 0, 238));
}

// The desktop as a stand-in: xdg-mime names the program for a scheme, or none; the opener that
// Qt hands a link to reports it started whether or not a program takes it (as xdg-open does),
// here a recorder registered for mailto.
class stand_in_desktop : public hyperlink_test {
  protected:
    void stand_in(bool has_mail_program) {
        const std::string bin = temp.file("bin");
        std::filesystem::create_directory(bin);
        const std::string handler = has_mail_program ? "echo mail-program.desktop\n" : "";
        const std::string query = temp.write("bin/xdg-mime", "#!/bin/sh\n" + handler + "exit 0\n");
        std::filesystem::permissions(query, std::filesystem::perms::owner_all);
        old_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
        setenv("PATH", (bin + ":" + old_path).c_str(), 1);
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &opener, "open");
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        if (!old_path.empty())
            setenv("PATH", old_path.c_str(), 1);
        hyperlink_test::TearDown();
    }
    url_recorder opener;
    std::string old_path;
};

class desktop_link_test : public stand_in_desktop, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        stand_in_desktop::SetUp();
        stand_in(GetParam());
    }
};

TEST_P(desktop_link_test, mail_link_opens_only_with_a_mail_program_and_explains_otherwise) {
    const bool has_mail_program = GetParam();
    hyperlink_control* control = link();
    const QString text = message_box_text([&] { click(control); }, 1500);
    if (has_mail_program) {
        EXPECT_EQ(text, QString());
        EXPECT_EQ(opener.opened.size(), 1);
        EXPECT_TRUE(control->visited());
    } else {
        EXPECT_EQ(text.toStdString(),
                  "Unable to open hyperlink:\n\nThere is no application associated\nwith the given "
                  "filename extension.");
        EXPECT_TRUE(opener.opened.isEmpty());
        EXPECT_FALSE(control->visited());
    }
}

TEST_F(stand_in_desktop, opened_target_turns_the_link_visited) {
    stand_in(true);
    hyperlink_control* control = link();
    control->set_link_colours(QColor(0, 0, 238), QColor(85, 26, 139), QColor(255, 0, 0));
    click(control);
    ASSERT_EQ(opener.opened.size(), 1);
    EXPECT_EQ(opener.opened[0].scheme(), "mailto");
    EXPECT_TRUE(control->visited());
    EXPECT_EQ(control->text_colour(), QColor(85, 26, 139));
}

TEST_F(hyperlink_test, target_that_cannot_be_opened_shows_the_failure_box) {
    hyperlink_control* control = link();
    control->set_target(QStringLiteral("velmira-nothing-opens-this:x"));
    const QString text = message_box_text([&] { click(control); });
    EXPECT_EQ(text.toStdString(),
              "Unable to open hyperlink:\n\nThere is no application associated\nwith the given "
              "filename extension.");
    EXPECT_FALSE(control->visited());
}

INSTANTIATE_TEST_SUITE_P(desktop, desktop_link_test, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "with_mail_program" : "without_mail_program";
                         });

TEST(hyperlink_texts, codes_give_their_texts) {
    EXPECT_EQ(hyperlink_control::open_error_text(26).toStdString(),
              "Unable to open hyperlink:\n\nA sharing violation occurred. ");
    EXPECT_EQ(hyperlink_control::open_error_text(4).toStdString(),
              "Unable to open hyperlink:\n\nUnknown Error (4) occurred.");
    EXPECT_EQ(hyperlink_control::open_error_text(2).toStdString(),
              "Unable to open hyperlink:\n\nThe specified file was not found.");
}

TEST(hyperlink_fit, left_control_fits_from_its_left_edge_and_centred_keeps_its_centre) {
    QWidget parent;
    hyperlink_control left(QStringLiteral("feedback"), &parent);
    left.setGeometry(10, 10, 300, 40);
    left.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    left.attach();
    EXPECT_EQ(left.geometry().left(), 10);
    EXPECT_LT(left.width(), 300);

    hyperlink_control centred(QStringLiteral("feedback"), &parent);
    centred.setGeometry(10, 60, 300, 40);
    centred.setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    centred.attach();
    EXPECT_NEAR(centred.geometry().center().x(), 160, 1);
    EXPECT_EQ(centred.width(), left.width());
}

TEST(hyperlink_attach, target_set_before_attaching_becomes_the_empty_text) {
    hyperlink_control control{QString()};
    control.set_target(QStringLiteral("mailto:someone@example.org"));
    control.attach();
    EXPECT_EQ(control.text(), "mailto:someone@example.org");
}

}  // namespace
}  // namespace velmira::testing

#include "hyperlink_test.moc"
