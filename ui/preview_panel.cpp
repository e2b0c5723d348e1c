// preview_panel: loading and fitting the selected image, its texts, and what the frame shows.
#include "ui/preview_panel.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "app/file_checks.h"
#include "app/message_text.h"
#include "app/paths.h"
#include "convert/working_image.h"
#include "settings/settings.h"
#include "ui/preview_frame.h"

namespace velmira {

namespace {

constexpr std::uint32_t kPreviewLimit = preview_frame::kSide;

QLabel* make_text(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

preview_panel::preview_panel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("preview_panel"));
    group_ = new QGroupBox(this);
    group_->setObjectName(QStringLiteral("image_group"));
    group_->setAlignment(Qt::AlignRight);
    size_text_ = make_text("size_text", group_);
    colour_depth_text_ = make_text("colour_depth_text", group_);
    colours_used_text_ = make_text("colours_used_text", group_);
    mipmaps_text_ = make_text("mipmaps_text", group_);
    compression_text_ = make_text("compression_text", group_);
    auto* texts = new QGridLayout(group_);
    texts->addWidget(size_text_, 0, 0);
    texts->addWidget(colour_depth_text_, 1, 0);
    texts->addWidget(colours_used_text_, 2, 0);
    texts->addWidget(mipmaps_text_, 0, 1);
    texts->addWidget(compression_text_, 1, 1);
    texts->setColumnStretch(0, 1);
    texts->setColumnStretch(1, 1);

    frame_ = new preview_frame(this);
    // The panel keeps one size whatever it describes: as wide as the frame, however long the
    // file's name (the caption is elided to fit), and with the caption's room kept while it is
    // empty, so that neither the window nor the frame ever moves.
    setFixedWidth(panel_width());
    group_->setTitle(QStringLiteral("Xg"));
    group_->setFixedHeight(group_->sizeHint().height());
    group_->setTitle(QString());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(group_);
    layout->addWidget(frame_, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addStretch(1);
    clear_image_info();
}

int preview_panel::panel_width() const {
    // The frame, or the two columns of texts at their widest (an image of the largest size the
    // library takes, a file of up to 100 MB), whichever is wider.
    const QFontMetrics metrics(group_->font());
    const int texts = metrics.horizontalAdvance(QStringLiteral("Size: 99999x99999/99999kb")) +
                      metrics.horizontalAdvance(QStringLiteral("Compression: DXT5")) +
                      8 * metrics.averageCharWidth();
    return std::max(preview_frame::kSide, texts);
}

bool preview_panel::load_and_fit(const std::string& path) {
    preview_ready_ = false;
    // The library is asked only when no conversion run holds the working image; while one does,
    // the panel simply shows nothing new.
    fitted_preview fitted;
    if (load_fitted_preview(path, kPreviewLimit, settings.window_preview_filter.data(), fitted) !=
        preview_outcome::ready)
        return false;
    copy_ = fitted.picture;
    preview_ready_ = true;
    show_image_info(path, fitted);
    return true;
}

void preview_panel::refresh_preview(const std::string& path, bool disabled) {
    preview_ready_ = false;
    if (!disabled && !path.empty())
        load_and_fit(path);
    invalidate(disabled);
}

void preview_panel::invalidate(bool disabled) {
    if (preview_ready_ && !disabled) {
        frame_->set_picture(copy_);
    } else {
        frame_->set_picture(nullptr);
        clear_image_info();
    }
}

void preview_panel::show_image_info(const std::string& path, const fitted_preview& image) {
    show_caption(qs(get_file_name(path, true).value_or(std::string())));
    const double kilobytes = file_size(path) / 1024.0;
    size_text_->setText(qs(format_text("Size: %dx%d/%.fkb", static_cast<int>(image.width),
                                       static_cast<int>(image.height), kilobytes)));
    colour_depth_text_->setText(
        qs(format_text("Color depth: %dbpp", static_cast<int>(image.bits_per_pixel))));
    colours_used_text_->setText(
        qs(format_text("Color #: %d", static_cast<int>(image.colour_count))));
    mipmaps_text_->setText(
        image.mipmap_count == 0
            ? QStringLiteral("Mipmap #: -")
            : qs(format_text("Mipmap #: %d", static_cast<int>(image.mipmap_count))));
    compression_text_->setText(image.compression
                                   ? qs(format_text("Compression: %s", image.compression->c_str()))
                                   : QStringLiteral("Compression: -"));
}

void preview_panel::show_caption(const QString& name) {
    // The room a group box gives its title: its width less the frame's corners and the title's
    // own margins on either side.
    const QFontMetrics metrics(group_->font());
    const int room = panel_width() - 4 * metrics.averageCharWidth();
    group_->setTitle(metrics.elidedText(name, Qt::ElideMiddle, room));
    group_->setToolTip(group_->title() != name ? name : QString());
}

void preview_panel::clear_image_info() {
    show_caption(QString());
    size_text_->setText(QStringLiteral("Size: -"));
    colour_depth_text_->setText(QStringLiteral("Color depth: -"));
    colours_used_text_->setText(QStringLiteral("Color #: -"));
    mipmaps_text_->setText(QStringLiteral("Mipmap #: -"));
    compression_text_->setText(QStringLiteral("Compression: -"));
}

}  // namespace velmira
