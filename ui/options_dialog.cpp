// The Options dialog: general behaviour, file-name buffer size, preview filter, image-library
// speed hint, dds producer and its switches, JPEG quality.
#include "ui/options_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QVBoxLayout>
#include <climits>
#include <cstdint>
#include <string_view>

#include "app/message_text.h"
#include "settings/settings.h"
#include "ui/ui_texts.h"

namespace velmira {

namespace {

constexpr std::array<const char*, 9> kFilterCaptions{
    "Nearest", "Linear", "Bilinear", "Box", "Triangle", "Bell", "Bspline", "Lanczos", "Mitchell"};
constexpr std::array<const char*, 3> kDxtCaptions{"&DXT1", "D&XT3", "DX&T5"};
constexpr std::size_t kMitchellIndex = 8;
constexpr std::size_t kDxt5Index = 2;
constexpr int kMaxBufferText = 63;

QString qt_text(const std::string& text) {
    return QString::fromUtf8(text.c_str());
}

QRadioButton* make_radio(const char* caption, const char* name, QButtonGroup* group) {
    auto* radio = new QRadioButton(QString::fromUtf8(caption));
    radio->setObjectName(QString::fromUtf8(name));
    group->addButton(radio);
    return radio;
}

QCheckBox* make_check(const char* caption, const char* name) {
    auto* check = new QCheckBox(QString::fromUtf8(caption));
    check->setObjectName(QString::fromUtf8(name));
    return check;
}

// The leading decimal number of at most kMaxBufferText characters; an empty text reads as 0. A
// number beyond the 32-bit signed range is limited to its largest value.
std::int64_t leading_number(const QString& text) {
    const std::string bytes = text.left(kMaxBufferText).toStdString();
    std::int64_t value = 0;
    for (char c : bytes) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        if (value > INT32_MAX)
            return INT32_MAX;
    }
    return value;
}

}  // namespace

options_dialog::options_dialog(QWidget* parent, std::function<void()> hand_over)
    : QDialog(parent), hand_over_(std::move(hand_over)) {
    setObjectName(QStringLiteral("options_dialog"));
    setWindowTitle(QStringLiteral("Options"));
    setWindowFlag(Qt::Tool, true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    build_controls();
    connect_controls();

    opacity_.add_layered_style(this);
    opacity_.set_transparent_percentage(this, 100 - settings.default_window_transparency);
    buffer_size_edit_->setText(
        qt_text(format_text("%ld", static_cast<long>(settings.default_max_file_selection_buffer))));
    {
        // Narrowing the range moves the slider, which must not count as the user's choice.
        const QSignalBlocker quiet(jpg_quality_slider_);
        jpg_quality_slider_->setRange(1, 100);
    }
    refresh_controls(kResetAll);
    if (hand_over_)
        hand_over_();
}

void options_dialog::build_controls() {
    auto* general = new QGroupBox(QStringLiteral("General"));
    general->setObjectName(QStringLiteral("general_group"));
    autoclose_check_ = make_check("Autoclose Velmira", "autoclose_check");
    autodelete_check_ = make_check("Autodelete source files", "autodelete_check");
    buffer_size_edit_ = new QLineEdit;
    buffer_size_edit_->setObjectName(QStringLiteral("buffer_size_edit"));
    buffer_size_edit_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    buffer_size_edit_->installEventFilter(this);
    auto* note = new QLabel(QStringLiteral(
        "NB: 30000 bytes enables the processing of more than 2000 files, provided they are named "
        "in 8.3 format. A valid change to this value will be accounted at the next start of "
        "Velmira"));
    note->setWordWrap(true);
    auto* general_grid = new QGridLayout(general);
    general_grid->addWidget(new QLabel(QStringLiteral("On success/cancel:")), 0, 0);
    general_grid->addWidget(autoclose_check_, 0, 1, 1, 2);
    general_grid->addWidget(new QLabel(QStringLiteral("On success:")), 1, 0);
    general_grid->addWidget(autodelete_check_, 1, 1, 1, 2);
    general_grid->addWidget(new QLabel(QStringLiteral("File names buffer size:")), 2, 0);
    general_grid->addWidget(buffer_size_edit_, 2, 1);
    general_grid->addWidget(new QLabel(QStringLiteral("bytes")), 2, 2);
    general_grid->addWidget(note, 3, 0, 1, 3);

    auto* previewer = new QGroupBox(QStringLiteral("Previewer"));
    previewer->setObjectName(QStringLiteral("previewer_group"));
    auto* filters = new QButtonGroup(this);
    auto* previewer_grid = new QGridLayout(previewer);
    previewer_grid->addWidget(new QLabel(QStringLiteral("Filter:")), 0, 0);
    for (std::size_t i = 0; i < filter_radios_.size(); ++i) {
        const std::string name = std::string("filter_") + kPreviewFilters[i];
        filter_radios_[i] = make_radio(kFilterCaptions[i], name.c_str(), filters);
        previewer_grid->addWidget(filter_radios_[i], static_cast<int>(i / 3),
                                  static_cast<int>(i % 3) + 1);
    }

    auto* devil = new QGroupBox(QStringLiteral("DevIL"));
    devil->setObjectName(QStringLiteral("devil_group"));
    auto* speed = new QButtonGroup(this);
    less_memory_radio_ = make_radio("Less &memory usage", "less_memory_radio", speed);
    more_speed_radio_ = make_radio("More &execution speed", "more_speed_radio", speed);
    auto* devil_grid = new QGridLayout(devil);
    devil_grid->addWidget(new QLabel(QStringLiteral("Memory/speed trade off:")), 0, 0);
    devil_grid->addWidget(less_memory_radio_, 0, 1);
    devil_grid->addWidget(more_speed_radio_, 1, 1);

    auto* dds = new QGroupBox(QStringLiteral("DDS"));
    dds->setObjectName(QStringLiteral("dds_group"));
    auto* producers = new QButtonGroup(this);
    s3_radio_ = make_radio("&S3", "s3_radio", producers);
    nvidia_radio_ = make_radio("&nVidia", "nvidia_radio", producers);
    auto* dxt = new QButtonGroup(this);
    const std::array<const char*, 3> dxt_names{"dxt1_radio", "dxt3_radio", "dxt5_radio"};
    for (std::size_t i = 0; i < dxt_radios_.size(); ++i)
        dxt_radios_[i] = make_radio(kDxtCaptions[i], dxt_names[i], dxt);
    mipmaps_check_ = make_check("Build m&ipmaps", "mipmaps_check");
    dithering_check_ = make_check("Add dit&hering", "dithering_check");
    quick_mode_check_ = make_check("Use &fast compresson mode", "quick_mode_check");
    auto* dds_grid = new QGridLayout(dds);
    dds_grid->addWidget(new QLabel(QStringLiteral("Producer:")), 0, 0);
    dds_grid->addWidget(s3_radio_, 0, 1);
    dds_grid->addWidget(nvidia_radio_, 0, 2);
    dds_grid->addWidget(new QLabel(QStringLiteral("DXTc format:")), 1, 0);
    for (std::size_t i = 0; i < dxt_radios_.size(); ++i)
        dds_grid->addWidget(dxt_radios_[i], 1, static_cast<int>(i) + 1);
    dds_grid->addWidget(new QLabel(QStringLiteral("Options:")), 2, 0);
    dds_grid->addWidget(mipmaps_check_, 2, 1, 1, 3);
    dds_grid->addWidget(dithering_check_, 3, 1, 1, 3);
    dds_grid->addWidget(quick_mode_check_, 4, 1, 1, 3);

    auto* jpg = new QGroupBox(QStringLiteral("JPG"));
    jpg->setObjectName(QStringLiteral("jpg_group"));
    jpg_quality_slider_ = new QSlider(Qt::Horizontal);
    jpg_quality_slider_->setObjectName(QStringLiteral("jpg_quality_slider"));
    jpg_quality_slider_->setTickPosition(QSlider::NoTicks);
    jpg_quality_text_ = new QLabel;
    jpg_quality_text_->setObjectName(QStringLiteral("jpg_quality_text"));
    jpg_quality_text_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* jpg_grid = new QGridLayout(jpg);
    jpg_grid->addWidget(new QLabel(QStringLiteral("Quality/compression trade off:")), 0, 0);
    jpg_grid->addWidget(jpg_quality_slider_, 0, 1);
    jpg_grid->addWidget(jpg_quality_text_, 1, 1);

    close_button_ = new QPushButton(QStringLiteral("Cl&ose"));
    close_button_->setObjectName(QStringLiteral("close_button"));
    close_button_->setDefault(true);
    close_button_->setAutoDefault(true);

    auto* left = new QVBoxLayout;
    left->addWidget(general);
    left->addWidget(previewer);
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(devil);
    right->addWidget(dds);
    right->addWidget(jpg);
    right->addStretch();
    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close_button_);
    buttons->addStretch();
    auto* whole = new QVBoxLayout(this);
    whole->addLayout(columns);
    whole->addLayout(buttons);
}

void options_dialog::connect_controls() {
    connect(autoclose_check_, &QCheckBox::clicked, this, [this] {
        settings.general_autoclose_on_success = !settings.general_autoclose_on_success;
        refresh_controls(8);
    });
    connect(autodelete_check_, &QCheckBox::clicked, this, [this] {
        settings.general_autodelete_on_success = !settings.general_autodelete_on_success;
        refresh_controls(9);
    });
    for (std::size_t i = 0; i < filter_radios_.size(); ++i) {
        connect(filter_radios_[i], &QRadioButton::clicked, this, [this, i] {
            settings.window_preview_filter.assign(kPreviewFilters[i]);
            refresh_controls(10);
        });
    }
    connect(less_memory_radio_, &QRadioButton::clicked, this, [this] {
        settings.devil_operate_fastly = false;
        refresh_controls(11);
    });
    connect(more_speed_radio_, &QRadioButton::clicked, this, [this] {
        settings.devil_operate_fastly = true;
        refresh_controls(11);
    });
    connect(s3_radio_, &QRadioButton::clicked, this, [this] {
        settings.dds_use_s3_producer = true;
        refresh_controls(12);
    });
    connect(nvidia_radio_, &QRadioButton::clicked, this, [this] {
        settings.dds_use_s3_producer = false;
        refresh_controls(12);
    });
    for (std::size_t i = 0; i < dxt_radios_.size(); ++i) {
        connect(dxt_radios_[i], &QRadioButton::clicked, this, [this, i] {
            settings.dds_dxtc_format.assign(kDxtFormats[i]);
            refresh_controls(13);
        });
    }
    connect(mipmaps_check_, &QCheckBox::clicked, this, [this] {
        settings.dds_build_mipmaps = !settings.dds_build_mipmaps;
        refresh_controls(14);
    });
    connect(dithering_check_, &QCheckBox::clicked, this, [this] {
        settings.dds_add_dithering = !settings.dds_add_dithering;
        refresh_controls(15);
    });
    connect(quick_mode_check_, &QCheckBox::clicked, this, [this] {
        settings.dds_use_quick_mode = !settings.dds_use_quick_mode;
        refresh_controls(16);
    });
    // valueChanged covers every move of the slider (keys, clicks, dragging); refresh_controls sets
    // the position with signals blocked so that showing the record never changes it.
    connect(jpg_quality_slider_, &QSlider::valueChanged, this, [this](int position) {
        settings.jpg_quality = position - 1;
        refresh_controls(17);
    });
    connect(close_button_, &QPushButton::clicked, this, &options_dialog::close_clicked);
}

void options_dialog::refresh_controls(std::uint8_t index) {
    switch (index) {
        case 8:
            autoclose_check_->setChecked(settings.general_autoclose_on_success);
            break;
        case 9:
            autodelete_check_->setChecked(settings.general_autodelete_on_success);
            break;
        case 10: {
            std::size_t chosen = kMitchellIndex;
            for (std::size_t i = 0; i < kPreviewFilters.size(); ++i) {
                if (settings.window_preview_filter == kPreviewFilters[i])
                    chosen = i;
            }
            filter_radios_[chosen]->setChecked(true);
            break;
        }
        case 11:
            (settings.devil_operate_fastly ? more_speed_radio_ : less_memory_radio_)
                ->setChecked(true);
            break;
        case 12:
            (settings.dds_use_s3_producer ? s3_radio_ : nvidia_radio_)->setChecked(true);
            dithering_check_->setEnabled(!s3_radio_->isChecked());
            quick_mode_check_->setEnabled(!s3_radio_->isChecked());
            break;
        case 13: {
            std::size_t chosen = kDxt5Index;
            if (settings.dds_dxtc_format == kDxtFormats[0])
                chosen = 0;
            else if (settings.dds_dxtc_format == kDxtFormats[1])
                chosen = 1;
            dxt_radios_[chosen]->setChecked(true);
            break;
        }
        case 14:
            mipmaps_check_->setChecked(settings.dds_build_mipmaps);
            break;
        case 15:
            dithering_check_->setChecked(settings.dds_add_dithering);
            break;
        case 16:
            quick_mode_check_->setChecked(settings.dds_use_quick_mode);
            break;
        case 17:
            jpg_quality_text_->setText(qt_text(format_text("%d%%", settings.jpg_quality + 1)));
            break;
        case kResetAll: {
            for (std::uint8_t i = 8; i <= 16; ++i)
                refresh_controls(i);
            const QSignalBlocker quiet(jpg_quality_slider_);
            jpg_quality_slider_->setValue(settings.jpg_quality + 1);
            refresh_controls(17);
            break;
        }
        default:
            break;
    }
}

bool options_dialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == buffer_size_edit_ && event->type() == QEvent::FocusOut && !closing_ &&
        !checking_buffer_ && isVisible())
        check_buffer_size(true);
    return QDialog::eventFilter(watched, event);
}

bool options_dialog::check_buffer_size(bool warn) {
    const std::int64_t value = leading_number(buffer_size_edit_->text());
    if (value >= kMinSelectionBuffer) {
        settings.default_max_file_selection_buffer = static_cast<std::int32_t>(value);
        // The box shows what is kept, never a number that was limited on the way.
        const QString kept = qt_text(
            format_text("%ld", static_cast<long>(settings.default_max_file_selection_buffer)));
        if (buffer_size_edit_->text() != kept)
            buffer_size_edit_->setText(kept);
        return true;
    }
    checking_buffer_ = true;
    if (warn) {
        QMessageBox::warning(
            this, QString::fromUtf8(kAppTitle),
            qt_text(format_text("This value falls below the minimum allowed. Your entry must be "
                                "superior to %ld",
                                static_cast<long>(kMinSelectionBuffer))));
    }
    buffer_size_edit_->setText(
        qt_text(format_text("%ld", static_cast<long>(settings.default_max_file_selection_buffer))));
    if (warn) {
        activateWindow();
        buffer_size_edit_->setFocus(Qt::OtherFocusReason);
    }
    checking_buffer_ = false;
    return false;
}

void options_dialog::close_clicked() {
    // Enter can close the dialog while the edit still holds a size that was never checked.
    if (buffer_size_edit_->hasFocus() && !check_buffer_size(true))
        return;
    if (hand_over_)
        hand_over_();
    accept();
}

void options_dialog::done(int result) {
    // Escape and the close box keep a valid size still being typed and drop an invalid one.
    if (result != QDialog::Accepted && buffer_size_edit_->hasFocus())
        check_buffer_size(false);
    closing_ = true;
    QDialog::done(result);
    closing_ = false;
}

void run_options_dialog(QWidget* owner) {
    options_dialog dialog(owner);
    dialog.exec();
}

}  // namespace velmira
