// The progress_view of the Progress dialog: every operation is queued to the UI thread.
#include "ui/qt_progress_view.h"

#include <QMetaObject>
#include <QString>
#include <climits>

#include "ui/progress_dialog.h"

namespace velmira {

namespace {

QString qt_text(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Queued calls to one receiver are delivered in the order they were posted.
template <typename Call>
void post(progress_dialog* dialog, Call call) {
    QMetaObject::invokeMethod(dialog, std::move(call), Qt::QueuedConnection);
}

}  // namespace

qt_progress_view::qt_progress_view(progress_dialog* dialog) : dialog_(dialog) {}

void qt_progress_view::add_event_line(const std::string& text) {
    post(dialog_, [dialog = dialog_, line = qt_text(text)] { dialog->add_event_line(line); });
}

void qt_progress_view::step_progress() {
    const std::uint32_t position = position_.fetch_add(1) + 1;
    post(dialog_, [dialog = dialog_, position] { dialog->step_progress(position); });
}

int qt_progress_view::progress_position() {
    const std::uint32_t position = position_.load();
    return position > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(position);
}

void qt_progress_view::set_title(const std::string& text) {
    post(dialog_, [dialog = dialog_, title = qt_text(text)] { dialog->set_title(title); });
}

void qt_progress_view::show_success_count(const std::string& text) {
    post(dialog_, [dialog = dialog_, count = qt_text(text)] { dialog->show_success_count(count); });
}

void qt_progress_view::show_failure_count(const std::string& text) {
    post(dialog_, [dialog = dialog_, count = qt_text(text)] { dialog->show_failure_count(count); });
}

void qt_progress_view::show_elapsed(const std::string& text) {
    post(dialog_, [dialog = dialog_, elapsed = qt_text(text)] { dialog->show_elapsed(elapsed); });
}

void qt_progress_view::show_run_ended() {
    post(dialog_, [dialog = dialog_] { dialog->show_run_ended(); });
}

void qt_progress_view::end_dialog() {
    post(dialog_, [dialog = dialog_] { dialog->end_dialog(); });
}

}  // namespace velmira
