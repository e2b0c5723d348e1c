// progress_dialog: the run started on showing, its reports carried to the UI thread in order.
#include "ui/progress_dialog.h"

#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <atomic>

#include "convert/conversion_run.h"
#include "convert/image_codec.h"
#include "convert/progress_view.h"

namespace velmira {

namespace {

// Reports from the worker, queued to the dialog on the UI thread; never waits for it.
class queued_progress_view : public progress_view {
  public:
    explicit queued_progress_view(progress_dialog* dialog) : dialog_(dialog) {}

    void add_event_line(const std::string& text) override {
        post([text](progress_dialog& dialog) { dialog.add_line(QString::fromStdString(text)); });
    }
    void step_progress() override {
        ++position_;
        post([](progress_dialog& dialog) { dialog.step(); });
    }
    int progress_position() override { return position_.load(); }
    void set_title(const std::string& text) override {
        post([text](progress_dialog& dialog) {
            dialog.setWindowTitle(QString::fromStdString(text));
        });
    }
    void show_success_count(const std::string&) override {}
    void show_failure_count(const std::string&) override {}
    void show_elapsed(const std::string&) override {}
    void show_run_ended() override {
        post([](progress_dialog& dialog) { dialog.run_ended(); });
    }
    void end_dialog() override {
        post([](progress_dialog& dialog) { dialog.accept(); });
    }

  private:
    template <typename Call>
    void post(Call call) {
        QPointer<progress_dialog> target = dialog_;
        QMetaObject::invokeMethod(
            dialog_,
            [target, call] {
                if (target)
                    call(*target);
            },
            Qt::QueuedConnection);
    }

    progress_dialog* dialog_;
    std::atomic<int> position_{0};
};

}  // namespace

progress_dialog::progress_dialog(QWidget* owner, file_name_list files)
    : QDialog(owner), files_(std::move(files)) {
    setObjectName(QStringLiteral("progress_dialog"));
    setWindowTitle(QStringLiteral("Progress"));
    progress_bar_ = new QProgressBar(this);
    progress_bar_->setObjectName(QStringLiteral("progress_bar"));
    progress_bar_->setRange(0, static_cast<int>(files_.count));
    progress_bar_->setValue(0);
    event_viewer_ = new QListWidget(this);
    event_viewer_->setObjectName(QStringLiteral("event_viewer"));
    close_button_ = new QPushButton(QStringLiteral("Cl&ose"), this);
    close_button_->setObjectName(QStringLiteral("close_button"));
    close_button_->setEnabled(false);
    connect(close_button_, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(progress_bar_);
    layout->addWidget(event_viewer_, 1);
    layout->addWidget(close_button_, 0, Qt::AlignRight);
    resize(520, 360);
}

progress_dialog::~progress_dialog() {
    // Nothing reaches this dialog from the worker after this point.
    if (run_ != nullptr)
        run_->abandon();
}

void progress_dialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (run_ != nullptr)
        return;
    view_ = std::make_shared<queued_progress_view>(this);
    run_ = start_run(files_, view_, wrapper_image_codec());
}

void progress_dialog::add_line(const QString& text) {
    event_viewer_->addItem(text);
    event_viewer_->scrollToBottom();
}

void progress_dialog::step() {
    progress_bar_->setValue(progress_bar_->value() + 1);
}

void progress_dialog::run_ended() {
    ended_ = true;
    close_button_->setEnabled(true);
}

void progress_dialog::reject() {
    // Escape closes only a run that has ended.
    if (ended_)
        QDialog::reject();
}

void run_progress_dialog(QWidget* owner, const char* selection, std::size_t size) {
    progress_dialog dialog(owner, build_file_name_list(selection, size));
    dialog.exec();
}

}  // namespace velmira
