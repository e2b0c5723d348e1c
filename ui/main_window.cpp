// main_window: layout, initialisation, the panel's controls and the file chooser's notices.
#include "ui/main_window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "app/file_checks.h"
#include "app/message_text.h"
#include "app/paths.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "ui/embedded_file_dialog.h"
#include "ui/folder_picker.h"
#include "ui/hyperlink_control.h"
#include "ui/options_dialog.h"
#include "ui/preview_frame.h"
#include "ui/preview_panel.h"
#include "ui/progress_dialog.h"
#include "ui/ui_texts.h"

namespace velmira {

namespace {

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

template <typename T>
T* named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

bool is_no_folder(const path_text& folder) {
    return folder == kNoFolder;
}

}  // namespace

main_window::main_window(char* selection_buffer, std::size_t selection_buffer_size, QWidget* parent)
    : QDialog(parent),
      selection_buffer_(selection_buffer),
      selection_buffer_size_(selection_buffer_size) {
    setObjectName(QStringLiteral("main_window"));
    setWindowTitle(QString::fromLatin1(kAppTitle));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    // No selection yet: an empty first string. Only that is cleared, since the block may be
    // gigabytes whose pages cost memory only once written.
    if (selection_buffer_ != nullptr && selection_buffer_size_ > 0)
        selection_buffer_[0] = '\0';

    pick_folder_ = [](QWidget* owner, const std::string& title, const std::string& initial) {
        folder_picker picker;
        picker.set_up(owner, title, initial);
        return picker.run();
    };
    run_progress_ = [this](QWidget* owner) {
        run_progress_dialog(owner, selection_buffer_, selection_buffer_size_);
    };
    run_options_ = [](QWidget* owner) { run_options_dialog(owner); };

    // The file-type entry and the folder the chooser shows first; an unknown format name gives
    // -1 and so the first entry.
    const int entry = input_format_index(settings.default_input_format.data()) + 1;
    std::optional<std::string> folder;
    if (!is_no_folder(settings.default_input_directory))
        folder = settings.default_input_directory.str();
    dialog_ = new embedded_file_dialog(this, entry > 0 ? entry - 1 : 0, folder);

    build_controls();
    initialise();
    dialog_->set_listener(this);
    // The chooser reports its first folder as a folder change, as the platform's dialog does.
    on_folder_changed();
}

main_window::~main_window() {
    if (dialog_ != nullptr)
        dialog_->set_listener(nullptr);
}

bool main_window::preview_ready() const {
    return panel_->preview_ready();
}

file_chooser& main_window::chooser() {
    return *dialog_;
}

void main_window::build_controls() {
    banner_ = named(new QLabel(this), "banner");
    // Drawn at twice its size for screens scaled by 150 % or more, so that it stays sharp there.
    const bool dense = devicePixelRatioF() >= 1.5;
    QPixmap banner(dense ? QStringLiteral(":/velmira/banner@2x.png")
                         : QStringLiteral(":/velmira/banner.png"));
    banner.setDevicePixelRatio(dense ? 2.0 : 1.0);
    banner_->setPixmap(banner);
    banner_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    banner_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    minimize_button_ = named(new QPushButton(QStringLiteral("&Minimize"), this), "minimize_button");

    panel_ = new preview_panel(this);

    output_format_list_ = named(new QComboBox(this), "output_format_list");
    // The closed list may elide its entry; the open one shows every entry whole (below).
    output_format_list_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    output_format_list_->setMinimumContentsLength(16);
    auto* output_format_label =
        named(new QLabel(QStringLiteral("Output format:"), this), "output_format_label");
    output_format_label->setBuddy(output_format_list_);
    output_folder_button_ =
        named(new QPushButton(QStringLiteral("Output &folder..."), this), "output_folder_button");
    output_folder_display_ = named(new QLineEdit(this), "output_folder_display");
    output_folder_display_->setReadOnly(true);
    same_folder_button_ = named(new QPushButton(QStringLiteral("./"), this), "same_folder_button");
    same_folder_button_->setToolTip(QStringLiteral("Output folder = input folder"));
    same_folder_button_->setFixedWidth(
        same_folder_button_->fontMetrics().horizontalAdvance(QStringLiteral("./")) + 24);
    reset_button_ = named(new QPushButton(QStringLiteral("&Reset"), this), "reset_button");
    ombrack_button_ = named(new QPushButton(QStringLiteral("&Ombrack..."), this), "ombrack_button");
    options_button_ = named(new QPushButton(QStringLiteral("Op&tions..."), this), "options_button");
    disable_preview_check_ =
        named(new QCheckBox(QStringLiteral("Disable &Preview"), this), "disable_preview_check");
    opacity_slider_ = named(new QSlider(Qt::Horizontal, this), "opacity_slider");
    opacity_slider_->setTickPosition(QSlider::NoTicks);
    opacity_label_ = named(new QLabel(this), "opacity_label");
    auto* separator = named(new QFrame(this), "separator");
    separator->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    auto* notice_before =
        named(new QLabel(QString::fromLatin1(kNoticeBefore), this), "notice_before");
    credit_link_ =
        named(new hyperlink_control(QString::fromLatin1(kCreditLine), this), "credit_link");
    auto* notice_after = named(new QLabel(QString::fromLatin1(kNoticeAfter), this), "notice_after");
    for (QPushButton* button : {minimize_button_, output_folder_button_, same_folder_button_,
                                reset_button_, ombrack_button_, options_button_})
        button->setAutoDefault(false);

    auto* top = new QHBoxLayout;
    top->addStretch(1);
    top->addWidget(banner_);
    top->addStretch(1);
    top->addWidget(minimize_button_, 0, Qt::AlignTop);

    auto* middle = new QHBoxLayout;
    // The window fits half of a 1600-pixel screen (200 % scaling): the chooser and the format
    // list give up width before the window grows past that.
    dialog_->setMinimumWidth(360);
    middle->addWidget(dialog_, 1);
    middle->addWidget(panel_, 0);

    auto* notice = new QHBoxLayout;
    notice->setSpacing(4);
    notice->addStretch(1);
    notice->addWidget(notice_before);
    notice->addWidget(credit_link_);
    notice->addWidget(notice_after);

    auto* bottom = new QGridLayout;
    bottom->addWidget(opacity_slider_, 0, 0);
    bottom->addWidget(opacity_label_, 1, 0);
    bottom->addWidget(output_format_label, 0, 1);
    bottom->addWidget(output_folder_button_, 1, 1);
    bottom->addWidget(output_format_list_, 0, 2, 1, 2);
    bottom->addWidget(output_folder_display_, 1, 2);
    bottom->addWidget(same_folder_button_, 1, 3);
    bottom->addWidget(options_button_, 0, 4);
    bottom->addWidget(reset_button_, 1, 4);
    auto* right_buttons = new QHBoxLayout;
    right_buttons->addWidget(ombrack_button_);
    right_buttons->addStretch(1);
    right_buttons->addWidget(disable_preview_check_);
    auto* right = new QVBoxLayout;
    right->addLayout(right_buttons);
    right->addWidget(separator);
    right->addLayout(notice);
    bottom->addLayout(right, 0, 5, 2, 1);
    bottom->setColumnStretch(2, 1);
    bottom->setColumnMinimumWidth(5, preview_frame::kSide);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(middle, 1);
    layout->addLayout(bottom);

    connect(disable_preview_check_, &QCheckBox::clicked, this,
            [this] { on_disable_preview_clicked(); });
    connect(output_format_list_, &QComboBox::currentIndexChanged, this,
            [this](int index) { on_output_format_changed(index); });
    connect(ombrack_button_, &QPushButton::clicked, this, [this] { on_ombrack_clicked(); });
    connect(minimize_button_, &QPushButton::clicked, this, [this] { on_minimize_clicked(); });
    connect(reset_button_, &QPushButton::clicked, this, [this] { on_reset_clicked(); });
    connect(same_folder_button_, &QPushButton::clicked, this, [this] { on_same_folder_clicked(); });
    connect(output_folder_button_, &QPushButton::clicked, this,
            [this] { on_output_folder_clicked(); });
    connect(options_button_, &QPushButton::clicked, this, [this] { on_options_clicked(); });
    connect(opacity_slider_, &QSlider::valueChanged, this,
            [this](int position) { on_opacity_moved(position); });
}

void main_window::initialise() {
    const QIcon icon(QStringLiteral(":/velmira/velmira.png"));
    setWindowIcon(icon);

    // The feedback link on the credit line.
    credit_link_->attach();
    credit_link_->set_fit_to_text(true);
    credit_link_->set_underline_mode(-1);
    credit_link_->set_visited(false);
    credit_link_->set_link_colours(palette().color(QPalette::WindowText),
                                   palette().color(QPalette::WindowText),
                                   palette().color(QPalette::Dark));
    credit_link_->set_target(QString::fromLatin1(kFeedbackTarget));

    opacity_slider_->blockSignals(true);
    opacity_slider_->setRange(kMinWindowTransparency, kMaxWindowTransparency);
    opacity_slider_->setValue(settings.default_window_transparency);
    opacity_slider_->blockSignals(false);
    opacity_.add_layered_style(this);
    apply_opacity();

    show_output_folder();
    if (is_no_folder(settings.default_output_directory))
        dialog_->set_convert_enabled(false);

    refresh_preview();

    output_format_list_->blockSignals(true);
    int widest = 0;
    const QFontMetrics metrics(font());
    for (const char* entry : kOutputFormatEntries) {
        output_format_list_->addItem(QString::fromLatin1(entry));
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromLatin1(entry)));
    }
    output_format_list_->view()->setMinimumWidth(widest +
                                                 style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                                                 metrics.horizontalAdvance(QLatin1Char('0')));
    output_format_list_->setCurrentIndex(
        output_format_index(settings.default_output_format.data()));
    output_format_list_->blockSignals(false);

    ombrack_button_->setEnabled(file_exists(settings.default_ombrack_executable.str()));

    panel_->clear_image_info();
    panel_->set_not_ready();

    // Centred on the screen; the window keeps its size.
    if (QScreen* screen = QApplication::primaryScreen()) {
        adjustSize();
        const QRect area = screen->availableGeometry();
        // Room for the file list's columns where the screen has it; never wider than the screen.
        constexpr int kComfortableWidth = 1000;
        if (width() < kComfortableWidth)
            resize(std::max(width(), std::min(kComfortableWidth, area.width())), height());
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
}

void main_window::apply_opacity() {
    const int opacity = 100 - settings.default_window_transparency;
    opacity_.set_transparent_percentage(this, opacity);
    opacity_label_->setText(qs(format_text("Opacity: %d%%", opacity)));
}

void main_window::refresh_preview() {
    disable_preview_check_->setChecked(settings.default_disable_preview);
    panel_->refresh_preview(selected_image_path_, settings.default_disable_preview);
}

void main_window::show_output_folder() {
    const QString folder = qs(settings.default_output_directory.view());
    if (output_folder_display_->text() != folder)
        output_folder_display_->setText(folder);
}

bool main_window::selected_has_known_extension() const {
    if (selected_image_path_.empty())
        return false;
    std::optional<std::string> extension = get_extension(selected_image_path_);
    if (!extension)
        return false;
    // Letter case does not matter here: A.PNG is as much a png as a.png.
    lower_case_in_place(*extension);
    for (std::int32_t index = 1; index <= 6; ++index)
        if (input_format_name(index) == *extension)
            return true;
    return false;
}

void main_window::on_disable_preview_clicked() {
    settings.default_disable_preview = !settings.default_disable_preview;
    refresh_preview();
}

void main_window::on_output_format_changed(int index) {
    if (const auto name = output_format_name(index))
        settings.default_output_format.assign(*name);
}

void main_window::on_ombrack_clicked() {
    // The whole path is the program; nothing waits for it and a failure is silent.
    platform::spawn_detached(settings.default_ombrack_executable.str());
}

void main_window::on_minimize_clicked() {
    if (!isMinimized())
        showMinimized();
}

void main_window::on_reset_clicked() {
    reset_settings(3);
    show_output_folder();
    dialog_->set_convert_enabled(false);
}

void main_window::on_same_folder_clicked() {
    settings.default_output_directory.assign_cut(settings.default_input_directory.view());
    show_output_folder();
    dialog_->set_convert_enabled(true);
}

void main_window::on_output_folder_clicked() {
    const std::optional<std::string> chosen =
        pick_folder_
            ? pick_folder_(this, kOutputFolderTitle, settings.default_output_directory.str())
            : std::nullopt;
    if (chosen) {
        std::string folder = *chosen;
        drop_trailing_separator(folder);
        settings.default_output_directory.assign_cut(folder);
        show_output_folder();
    }
    if (is_no_folder(settings.default_output_directory)) {
        dialog_->set_convert_enabled(false);
    } else if (selected_has_known_extension()) {
        dialog_->set_convert_enabled(true);
    }
}

void main_window::on_options_clicked() {
    if (run_options_)
        run_options_(this);
}

void main_window::on_opacity_moved(int position) {
    settings.default_window_transparency = position;
    apply_opacity();
}

void main_window::on_folder_changed() {
    if (run_active_)
        return;
    dialog_->clear_file_name();
    std::string folder = dialog_->current_folder();
    drop_trailing_separator(folder);
    settings.default_input_directory.assign_cut(folder);
    selected_image_path_.clear();
    dialog_->set_convert_enabled(false);
    if (!settings.default_disable_preview)
        panel_->invalidate(false);
}

void main_window::on_item_changed(const std::string& path) {
    if (run_active_)
        return;
    const std::string name = get_file_name(path, true).value_or(path);
    selected_image_path_ = join_path(settings.default_input_directory.view(), name);
    panel_->set_not_ready();
}

void main_window::on_selection_changed() {
    if (run_active_ || selected_image_path_.empty())
        return;
    if (selected_has_known_extension()) {
        if (!is_no_folder(settings.default_output_directory))
            dialog_->set_convert_enabled(true);
        if (!settings.default_disable_preview)
            panel_->load_and_fit(selected_image_path_);
    } else if (!get_extension(selected_image_path_)) {
        dialog_->set_convert_enabled(false);
        dialog_->clear_file_name();
    }
    if (!settings.default_disable_preview)
        panel_->invalidate(false);
}

void main_window::on_type_changed(int entry) {
    if (run_active_)
        return;
    if (const auto name = input_format_name(entry))
        settings.default_input_format.assign(*name);
}

bool main_window::write_selection(const std::string& folder,
                                  const std::vector<std::string>& names) {
    std::vector<std::string> strings;
    if (!folder.empty())
        strings.push_back(folder);
    strings.insert(strings.end(), names.begin(), names.end());
    std::size_t needed = 1;  // the closing empty string
    for (const std::string& text : strings)
        needed += text.size() + 1;
    if (selection_buffer_ == nullptr || needed > selection_buffer_size_)
        return false;
    // Readers stop at the closing empty string, so only the bytes in use are written.
    std::memset(selection_buffer_, 0, needed);
    char* next = selection_buffer_;
    for (const std::string& text : strings) {
        std::memcpy(next, text.data(), text.size());
        next += text.size() + 1;
    }
    return true;
}

void main_window::on_convert_requested(const std::string& folder,
                                       const std::vector<std::string>& names) {
    if (run_active_)
        return;
    if (!write_selection(folder, names)) {
        QMessageBox::warning(
            this, QString::fromLatin1(kAppTitle),
            qs(format_text("The selected files do not fit into the file names buffer of %zu "
                           "bytes.\n\nSelect fewer files, or raise the file names buffer size in "
                           "Options (the new size counts from the next start of Velmira).",
                           selection_buffer_size_)));
        return;
    }
    // From here on the window stands behind the Progress dialog as its disabled owner: the
    // chooser still refreshes its listing when files appear in the folder shown (the run's
    // temporary copies), and none of that may reach the settings, the selection or the preview.
    run_active_ = true;
    if (run_progress_)
        run_progress_(this);
    done(0);
}

void main_window::on_close_requested() {
    done(0);
}

}  // namespace velmira
