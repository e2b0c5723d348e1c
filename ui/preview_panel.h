// preview_panel: the description of the selected image: a group box captioned with the file's
// name, five information texts, and the preview frame.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "tools/devil_wrapper/preview_image.h"

class QGroupBox;
class QLabel;

namespace velmira {

class preview_frame;
struct fitted_preview;

class preview_panel : public QWidget {
    Q_OBJECT

  public:
    explicit preview_panel(QWidget* parent = nullptr);

    // Loads `path` into the working image, fits it into 256 x 256 (the width rule first) with
    // window_preview_filter, keeps a copy of the fitted pixels and fills the texts. False when
    // the load or the fitting failed, or at once, without asking the library, while a conversion
    // run holds the working image; the panel is then not ready. UI thread only.
    bool load_and_fit(const std::string& path);

    // Not ready, then (unless `disabled` or `path` is empty) load_and_fit, then invalidate.
    void refresh_preview(const std::string& path, bool disabled);

    // The panel holds the fitted preview of the selected file.
    bool preview_ready() const { return preview_ready_; }
    void set_not_ready() { preview_ready_ = false; }

    // Repaints: the preview when ready and not `disabled`, otherwise the bare frame with the "-"
    // texts and no caption.
    void invalidate(bool disabled);

    // The texts from what the preview's load read and the file at `path`.
    void show_image_info(const std::string& path, const fitted_preview& image);
    // The "-" forms and an empty caption.
    void clear_image_info();
    // The group box's caption: `name`, elided in its middle when it is wider than the panel
    // (the whole name is then its tooltip).
    void show_caption(const QString& name);

    QGroupBox* group() const { return group_; }
    preview_frame* frame() const { return frame_; }

  private:
    // The panel's one width, from the frame and the widest texts in the panel's font.
    int panel_width() const;

    QGroupBox* group_ = nullptr;
    QLabel* size_text_ = nullptr;
    QLabel* colour_depth_text_ = nullptr;
    QLabel* colours_used_text_ = nullptr;
    QLabel* mipmaps_text_ = nullptr;
    QLabel* compression_text_ = nullptr;
    preview_frame* frame_ = nullptr;
    bool preview_ready_ = false;
    std::shared_ptr<const preview_image> copy_;
};

}  // namespace velmira
