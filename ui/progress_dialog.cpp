// The Progress dialog: shows the run's events and counters and controls its worker.
#include "ui/progress_dialog.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <vector>

#include "app/message_text.h"
#include "app/startup.h"
#include "platform/files.h"
#include "platform/process.h"
#include "settings/config_file.h"
#include "settings/settings.h"
#include "ui/qt_progress_view.h"

namespace velmira {

namespace {

QString qt_text(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

template <typename T>
T* named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QFrame* etched_line() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Runs whose dialog ended while their worker was still going; the end of the program waits for
// them so that no output is cut short and the image library outlives every worker.
std::vector<std::shared_ptr<conversion_run>>& abandoned_runs() {
    static std::vector<std::shared_ptr<conversion_run>> runs;
    return runs;
}

// The bar's range is an int: a run of more files than that is shown in proportion.
int bar_maximum(std::uint32_t count) {
    return static_cast<int>(std::min<std::uint32_t>(count, INT_MAX));
}

int bar_value(std::uint32_t position, std::uint32_t count) {
    if (count <= static_cast<std::uint32_t>(INT_MAX))
        return static_cast<int>(std::min(position, count));
    const std::uint64_t scaled =
        static_cast<std::uint64_t>(std::min(position, count)) * INT_MAX / count;
    return static_cast<int>(scaled);
}

}  // namespace

progress_dialog::progress_dialog(file_name_list files, QWidget* parent, image_codec& codec,
                                 run_environment environment)
    : QDialog(parent),
      files_(std::move(files)),
      codec_(&codec),
      environment_(std::move(environment)),
      launcher_([](const std::string& program) { return platform::spawn_detached(program); }),
      view_(std::make_shared<qt_progress_view>(this)) {
    setObjectName(QStringLiteral("progress_dialog"));
    setWindowTitle(QStringLiteral("Progress"));
    // A tool window with a caption and no close box: the dialog ends through its buttons or Escape.
    setWindowFlags(Qt::Dialog | Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    build_controls();
    opacity_.add_layered_style(this);
    opacity_.set_transparent_percentage(this, 100 - settings.default_window_transparency);
    reset_display();
}

progress_dialog::~progress_dialog() {
    release_run();
}

void progress_dialog::set_restart_launcher(restart_launcher launcher, std::string program) {
    launcher_ = std::move(launcher);
    restart_program_ = std::move(program);
}

void progress_dialog::build_controls() {
    progress_bar_ = named(new QProgressBar, "progress_bar");
    progress_bar_->setTextVisible(false);
    elapsed_text_ = named(new QLabel, "elapsed_text");
    event_viewer_ = named(new QListWidget, "event_viewer");
    event_viewer_->setSelectionMode(QAbstractItemView::SingleSelection);
    event_viewer_->setSortingEnabled(false);
    event_viewer_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    event_viewer_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    event_viewer_->setMinimumSize(420, 140);
    total_text_ = named(new QLabel, "total_text");
    buffer_use_text_ = named(new QLabel, "buffer_use_text");
    success_text_ = named(new QLabel, "success_text");
    failure_text_ = named(new QLabel, "failure_text");
    pause_button_ = named(new QPushButton(QStringLiteral("&Pause")), "pause_button");
    cancel_button_ = named(new QPushButton(QStringLiteral("&Cancel")), "cancel_button");
    close_button_ = named(new QPushButton(QStringLiteral("Cl&ose")), "close_button");
    restart_button_ = named(new QPushButton(QStringLiteral("&Restart")), "restart_button");
    for (QPushButton* button : {pause_button_, cancel_button_, close_button_, restart_button_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    auto* elapsed_row = new QHBoxLayout;
    elapsed_row->addWidget(etched_line(), 1);
    elapsed_row->addWidget(new QLabel(QStringLiteral("Elapsed time:")));
    elapsed_row->addWidget(elapsed_text_);

    auto* counters = new QFrame;
    counters->setFrameShape(QFrame::StyledPanel);
    counters->setFrameShadow(QFrame::Sunken);
    auto* counter_grid = new QGridLayout(counters);
    counter_grid->addWidget(new QLabel(QStringLiteral("Total:")), 0, 0);
    counter_grid->addWidget(total_text_, 0, 1);
    counter_grid->addWidget(new QLabel(QStringLiteral("Success:")), 0, 2);
    counter_grid->addWidget(success_text_, 0, 3);
    counter_grid->addWidget(new QLabel(QStringLiteral("Buffer use:")), 1, 0);
    counter_grid->addWidget(buffer_use_text_, 1, 1);
    counter_grid->addWidget(new QLabel(QStringLiteral("Failure:")), 1, 2);
    counter_grid->addWidget(failure_text_, 1, 3);
    counter_grid->setColumnStretch(1, 1);
    counter_grid->setColumnStretch(3, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(pause_button_);
    buttons->addWidget(cancel_button_);
    buttons->addWidget(close_button_);
    buttons->addWidget(restart_button_);

    auto* whole = new QVBoxLayout(this);
    whole->addWidget(progress_bar_);
    whole->addLayout(elapsed_row);
    whole->addWidget(new QLabel(QStringLiteral("Event viewer:")));
    whole->addWidget(event_viewer_, 1);
    whole->addWidget(counters);
    whole->addLayout(buttons);

    connect(pause_button_, &QPushButton::clicked, this, &progress_dialog::pause_clicked);
    connect(cancel_button_, &QPushButton::clicked, this, &progress_dialog::cancel_clicked);
    connect(close_button_, &QPushButton::clicked, this, &QDialog::accept);
    connect(restart_button_, &QPushButton::clicked, this, &progress_dialog::restart_clicked);
}

void progress_dialog::reset_display() {
    progress_bar_->setRange(0, bar_maximum(files_.count));
    progress_bar_->setValue(0);
    total_text_->setText(qt_text(format_text("%d", static_cast<int>(files_.count))));
    // 64-bit product: a 32-bit one would wrap for selections beyond 42 MB.
    const std::uint64_t percent_bytes = static_cast<std::uint64_t>(files_.bytes_used) * 100U;
    const double use = static_cast<double>(percent_bytes) /
                       static_cast<double>(settings.default_max_file_selection_buffer);
    buffer_use_text_->setText(qt_text(format_text("%.1f%%", use)));
    success_text_->setText(QStringLiteral("0"));
    failure_text_->setText(QStringLiteral("0"));
    elapsed_text_->setText(qt_text(format_text("%s", format_elapsed_time(0).c_str())));
    event_viewer_->clear();
    widest_line_ = 0;
    close_button_->setEnabled(false);
    restart_button_->setEnabled(false);
    cancel_button_->setEnabled(true);
    pause_button_->setEnabled(true);
    pause_button_->setText(QStringLiteral("&Pause"));
}

void progress_dialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!started_) {
        started_ = true;
        start();
    }
}

void progress_dialog::start() {
    run_ = start_run(files_, view_, *codec_, environment_);
}

void progress_dialog::add_event_line(const QString& text) {
    auto* item = new QListWidgetItem(text);
    // The horizontal extent follows the widest line: its width plus the font's average character
    // width, as every line is given that much room.
    const QFontMetrics metrics(event_viewer_->font());
    const int width = metrics.horizontalAdvance(text) + metrics.averageCharWidth();
    widest_line_ = std::max(widest_line_, width);
    item->setSizeHint(QSize(width, metrics.height() + 2));
    event_viewer_->addItem(item);
}

void progress_dialog::step_progress(std::uint32_t position) {
    progress_bar_->setValue(bar_value(position, files_.count));
}

void progress_dialog::set_title(const QString& text) {
    setWindowTitle(text);
}

void progress_dialog::show_success_count(const QString& text) {
    success_text_->setText(text);
}

void progress_dialog::show_failure_count(const QString& text) {
    failure_text_->setText(text);
}

void progress_dialog::show_elapsed(const QString& text) {
    elapsed_text_->setText(text);
}

void progress_dialog::show_run_ended() {
    close_button_->setEnabled(true);
    restart_button_->setEnabled(true);
    cancel_button_->setEnabled(false);
    pause_button_->setEnabled(false);
}

void progress_dialog::end_dialog() {
    if (isVisible())
        accept();
}

void progress_dialog::pause_clicked() {
    if (!run_)
        return;
    if (!run_->paused()) {
        // The caption first, then the line, as the pause operation adds it.
        pause_button_->setText(QStringLiteral("Resume"));
        if (!run_->pause())
            pause_button_->setText(QStringLiteral("&Pause"));
    } else {
        pause_button_->setText(QStringLiteral("Pause"));
        run_->resume();
    }
}

void progress_dialog::cancel_clicked() {
    if (run_)
        run_->cancel();
    show_run_ended();
}

void progress_dialog::restart_clicked() {
    restart_requested = true;
    write_config_file();
    const std::string program =
        restart_program_.empty() ? platform::executable_path() : restart_program_;
    if (program.empty() || !launcher_ || !launcher_(program))
        return;
    accept();
}

void progress_dialog::done(int result) {
    release_run();
    QDialog::done(result);
}

void progress_dialog::release_run() {
    if (!run_)
        return;
    if (run_->stopped()) {
        run_->detach_view();
    } else {
        // Cut the worker off from this dialog and let it leave at its next step boundary; the end
        // of the program waits for it (finish_abandoned_runs), this dialog never does.
        run_->abandon();
        abandoned_runs().push_back(run_);
    }
    run_.reset();
}

void run_progress_dialog(QWidget* owner, const char* selection_buffer, std::size_t size) {
    progress_dialog dialog(build_file_name_list(selection_buffer, size), owner);
    dialog.exec();
}

bool finish_abandoned_runs(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool all_stopped = true;
    for (const auto& run : abandoned_runs()) {
        run->abandon();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!run->wait_until_stopped(std::max(left, std::chrono::milliseconds(0))))
            all_stopped = false;
    }
    if (all_stopped)
        abandoned_runs().clear();
    return all_stopped;
}

}  // namespace velmira
