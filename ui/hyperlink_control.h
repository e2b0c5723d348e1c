// hyperlink_control: a static text turned into a link. It draws its text in the link colour,
// underlines it while the mouse is over it, shows a hand cursor and a tooltip with its target,
// and on a click hands the target to the desktop's URL handler.
#pragma once

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QTimer>
#include <optional>

namespace velmira {

class hyperlink_control : public QLabel {
    Q_OBJECT

public:
    // Results of open_target: above kOpenSucceeded - 1 means the target was opened.
    static constexpr int kOpenSucceeded = 33;
    static constexpr int kNoAssociation = 31;
    static constexpr int kHoverTimerId = 100;
    static constexpr int kHoverPeriodMs = 100;

    // Not attached yet: setters only store their values until attach() runs. UI thread only.
    explicit hyperlink_control(const QString& text, QWidget* parent = nullptr);

    // Makes the control a link (reports clicks, takes its fonts, fits, gets its cursor and
    // tooltip). Call once, after the control has its parent and font.
    void attach();
    bool attached() const { return attached_; }

    void set_target(const QString& target);
    const QString& target() const { return target_; }
    // A hover colour that is not valid stands for the system highlight colour.
    void set_link_colours(const QColor& link, const QColor& visited,
                          const QColor& hover = QColor());
    const QColor& link_colour() const { return link_colour_; }
    const QColor& visited_colour() const { return visited_colour_; }
    const QColor& hover_colour() const { return hover_colour_; }
    void set_visited(bool visited);
    bool visited() const { return visited_; }
    // No value loads the hand cursor.
    void set_link_cursor(std::optional<QCursor> cursor);
    const std::optional<QCursor>& link_cursor() const { return link_cursor_; }
    // 1: always underlined; 0: never; -1: underlined while the mouse is over the control.
    void set_underline_mode(int mode);
    int underline_mode() const { return underline_mode_; }
    void set_fit_to_text(bool fit);
    bool fit_to_text() const { return fit_to_text_; }

    bool hovering() const { return hovering_; }
    // The colour the text is drawn in now.
    QColor text_colour() const;

    // Opens `target` with the desktop's URL handler: kOpenSucceeded when it was handed over,
    // kNoAssociation when nothing could take it.
    static int open_target(const QString& target);
    // "Unable to open hyperlink:\n\n" followed by the text for `code`.
    static QString open_error_text(int code);

signals:
    // After a click, with the result of open_target.
    void target_opened(int result);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void resize_to_text();
    void load_hand_cursor();
    void on_clicked();
    void show_open_error(int code);
    void stop_hovering();

    QColor link_colour_{0, 0, 238};
    QColor visited_colour_{85, 26, 139};
    QColor hover_colour_{255, 0, 0};
    bool hovering_ = false;
    bool visited_ = false;
    int underline_mode_ = -1;
    bool fit_to_text_ = true;
    QString target_;
    QFont underlined_font_;
    QFont plain_font_;
    std::optional<QCursor> link_cursor_;
    QBasicTimer hover_timer_;
    bool attached_ = false;
};

}  // namespace velmira
