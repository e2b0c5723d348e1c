// preview_frame: painting of the preview copy.
#include "ui/preview_frame.h"

#include <QPainter>

namespace velmira {

preview_frame::preview_frame(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("preview_frame"));
    setFixedSize(kSide, kSide);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void preview_frame::set_picture(std::shared_ptr<const preview_image> picture) {
    picture_ = std::move(picture);
    if (picture_ == nullptr || picture_->empty() ||
        picture_->rgba.size() < picture_->row_bytes() * picture_->height) {
        picture_.reset();
        image_ = QImage();
    } else {
        // QImage borrows the rows; picture_ keeps them alive and never changes them.
        image_ = QImage(picture_->rgba.data(), static_cast<int>(picture_->width),
                        static_cast<int>(picture_->height),
                        static_cast<qsizetype>(picture_->row_bytes()), QImage::Format_RGBA8888);
    }
    update();
}

QColor preview_frame::workspace_colour() const {
    return palette().color(QPalette::Dark);
}

void preview_frame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), workspace_colour());
    // Top left, unscaled; whatever exceeds the frame is cut off by it.
    if (!image_.isNull()) painter.drawImage(QPoint(0, 0), image_);
}

}  // namespace velmira
