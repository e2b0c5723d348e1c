// preview_frame: the 256 x 256 frame that shows the fitted preview at its top left over the
// workspace colour, painted from a plain copy of the pixels.
#pragma once

#include <QImage>
#include <QWidget>
#include <memory>

#include "tools/devil_wrapper/preview_image.h"

namespace velmira {

class preview_frame : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kSide = 256;

    explicit preview_frame(QWidget* parent = nullptr);

    // The picture to show; null or empty shows the bare frame. The frame keeps its own reference,
    // so painting never reaches the image library. UI thread only.
    void set_picture(std::shared_ptr<const preview_image> picture);
    bool showing_picture() const { return !image_.isNull(); }
    // The picture as painted (its full size; the frame clips it).
    const QImage& picture() const { return image_; }

    // The colour of the bare frame.
    QColor workspace_colour() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::shared_ptr<const preview_image> picture_;
    QImage image_;
};

}  // namespace velmira
