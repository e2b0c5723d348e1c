// hyperlink_control: colours, underline modes, hover watch, fitting and opening the target.
#include "ui/hyperlink_control.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTimerEvent>
#include <QUrl>

#include "app/message_text.h"
#include "ui/ui_texts.h"

namespace velmira {

hyperlink_control::hyperlink_control(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void hyperlink_control::attach() {
    if (attached_)
        return;
    attached_ = true;
    setMouseTracking(true);
    if (target_.isEmpty())
        target_ = text();
    if (text().isEmpty())
        setText(target_);
    plain_font_ = font();
    plain_font_.setUnderline(false);
    underlined_font_ = plain_font_;
    underlined_font_.setUnderline(true);
    // The button-face background the control erases to.
    QPalette look = palette();
    look.setColor(QPalette::Window, look.color(QPalette::Button));
    setPalette(look);
    setAutoFillBackground(true);
    resize_to_text();
    load_hand_cursor();
    set_underline_mode(-1);
    setToolTip(target_);
}

void hyperlink_control::set_target(const QString& target) {
    target_ = target;
    if (!attached_)
        return;
    resize_to_text();
    setToolTip(target_);
}

void hyperlink_control::set_link_colours(const QColor& link, const QColor& visited,
                                         const QColor& hover) {
    link_colour_ = link;
    visited_colour_ = visited;
    hover_colour_ = hover.isValid() ? hover : palette().color(QPalette::Highlight);
    if (attached_)
        update();
}

void hyperlink_control::set_visited(bool visited) {
    visited_ = visited;
    if (attached_)
        update();
}

void hyperlink_control::set_link_cursor(std::optional<QCursor> cursor) {
    link_cursor_ = std::move(cursor);
    if (!link_cursor_)
        load_hand_cursor();
    if (link_cursor_)
        setCursor(*link_cursor_);
}

void hyperlink_control::set_underline_mode(int mode) {
    if (mode == underline_mode_)
        return;
    if (attached_) {
        setFont(mode == 1 ? underlined_font_ : plain_font_);
        update();
    }
    underline_mode_ = mode;
}

void hyperlink_control::set_fit_to_text(bool fit) {
    fit_to_text_ = fit;
    if (attached_)
        resize_to_text();
}

QColor hyperlink_control::text_colour() const {
    if (hovering_)
        return hover_colour_;
    return visited_ ? visited_colour_ : link_colour_;
}

void hyperlink_control::resize_to_text() {
    if (!attached_ || !fit_to_text_)
        return;
    QSize text_size = QFontMetrics(underlined_font_).size(Qt::TextShowMnemonic, text());
    text_size += size() - contentsRect().size();
    QRect area = geometry();
    const Qt::Alignment align = alignment();
    if (align & Qt::AlignVCenter) {
        const int shrink = (area.height() - text_size.height()) / 2;
        area.setTop(area.top() + shrink);
        area.setHeight(text_size.height());
    } else {
        area.setHeight(text_size.height());
    }
    if (align & Qt::AlignHCenter) {
        const int shrink = (area.width() - text_size.width()) / 2;
        area.setLeft(area.left() + shrink);
        area.setWidth(text_size.width());
    } else if (align & Qt::AlignRight) {
        area.setLeft(area.right() + 1 - text_size.width());
    } else {
        area.setWidth(text_size.width());
    }
    // A fixed size keeps a layout from stretching the link beyond its text.
    setFixedSize(area.size());
    setGeometry(area);
}

void hyperlink_control::load_hand_cursor() {
    if (!link_cursor_)
        link_cursor_ = QCursor(Qt::PointingHandCursor);
    setCursor(*link_cursor_);
}

void hyperlink_control::mouseMoveEvent(QMouseEvent* event) {
    if (!hovering_) {
        hovering_ = true;
        if (underline_mode_ == -1)
            setFont(underlined_font_);
        update();
        hover_timer_.start(kHoverPeriodMs, this);
    }
    QLabel::mouseMoveEvent(event);
}

void hyperlink_control::timerEvent(QTimerEvent* event) {
    if (event->timerId() == hover_timer_.timerId()) {
        if (!rect().contains(mapFromGlobal(QCursor::pos())))
            stop_hovering();
        return;
    }
    QLabel::timerEvent(event);
}

void hyperlink_control::stop_hovering() {
    hovering_ = false;
    hover_timer_.stop();
    if (underline_mode_ != 1)
        setFont(plain_font_);
    update(rect().adjusted(0, 0, 0, 10));
}

void hyperlink_control::mouseReleaseEvent(QMouseEvent* event) {
    if (attached_ && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint())) {
        on_clicked();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void hyperlink_control::on_clicked() {
    hovering_ = false;
    const int result = open_target(target_);
    if (result > 32) {
        visited_ = true;
        update();
    } else {
        QApplication::beep();
        show_open_error(result);
    }
    emit target_opened(result);
}

void hyperlink_control::paintEvent(QPaintEvent* event) {
    QPalette look = palette();
    if (look.color(QPalette::WindowText) != text_colour()) {
        look.setColor(QPalette::WindowText, text_colour());
        setPalette(look);
    }
    QLabel::paintEvent(event);
}

namespace {

// On a free desktop a target is handed to xdg-open, which starts and is reported as started
// whether or not any program takes the target's scheme: a mailto: link with no mail program
// would open nothing and say nothing. So the desktop's handler for the scheme is asked first;
// false only when the desktop answered that there is none.
bool desktop_has_handler(const QUrl& url) {
    if (url.scheme().isEmpty() || url.isLocalFile())
        return true;
    const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (query.isEmpty())
        return true;
    QProcess process;
    process.start(query, {QStringLiteral("query"), QStringLiteral("default"),
                          QStringLiteral("x-scheme-handler/") + url.scheme()});
    // A short shell script; should it hang, the opening is left to the desktop as before.
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(1000);
        return true;
    }
    return !process.readAllStandardOutput().trimmed().isEmpty();
}

}  // namespace

int hyperlink_control::open_target(const QString& target) {
    const QUrl url(target);
    if (!desktop_has_handler(url))
        return kNoAssociation;
    return QDesktopServices::openUrl(url) ? kOpenSucceeded : kNoAssociation;
}

QString hyperlink_control::open_error_text(int code) {
    const char* text = nullptr;
    switch (code) {
        case 0:
            text = "The operating system is out\nof memory or resources.";
            break;
        case 2:
            text = "The specified file was not found.";
            break;
        case 3:
            text = "The specified path was not found.";
            break;
        case 5:
            text = "The operating system denied\naccess to the specified file.";
            break;
        case 8:
            text = "There was not enough memory to complete the operation.";
            break;
        case 11:
            text = "The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image).";
            break;
        case 26:
            text = "A sharing violation occurred. ";
            break;
        case 27:
            text = "The filename association is\nincomplete or invalid.";
            break;
        case 28:
            text = "The DDE transaction could not\nbe completed because the request timed out.";
            break;
        case 29:
            text = "The DDE transaction failed.";
            break;
        case 30:
            text =
                "The DDE transaction could not\nbe completed because other DDE transactions\nwere "
                "being processed.";
            break;
        case 31:
            text = "There is no application associated\nwith the given filename extension.";
            break;
        case 32:
            text = "The specified dynamic-link library was not found.";
            break;
        default:
            break;
    }
    const std::string detail =
        text != nullptr ? std::string(text) : format_text("Unknown Error (%d) occurred.", code);
    return QStringLiteral("Unable to open hyperlink:\n\n") + QString::fromStdString(detail);
}

void hyperlink_control::show_open_error(int code) {
    QMessageBox::warning(window(), QString::fromLatin1(kAppTitle), open_error_text(code));
}

}  // namespace velmira
