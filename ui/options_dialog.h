// options_dialog: the modal Options dialog. Every click changes the settings record at once and the
// controls are then set again from it, so what the dialog shows always equals the record.
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>
#include <functional>

#include "app/startup.h"
#include "ui/window_opacity.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

namespace velmira {

// UI thread only; open it only while no conversion run is under way. The result of exec() carries
// no meaning. Controls carry object names for tests: autoclose_check, autodelete_check,
// buffer_size_edit, filter_<name> (nearest ... mitchell), less_memory_radio, more_speed_radio,
// s3_radio, nvidia_radio, dxt1_radio, dxt3_radio, dxt5_radio, mipmaps_check, dithering_check,
// quick_mode_check, jpg_quality_slider, jpg_quality_text, close_button.
class options_dialog : public QDialog {
    Q_OBJECT

  public:
    // `hand_over` passes the image-library options to the image library; it runs when the dialog
    // opens and when it is closed with "Cl&ose", never on Escape or the close box.
    explicit options_dialog(QWidget* parent = nullptr,
                            std::function<void()> hand_over = apply_image_library_options);

    // Sets the controls of one settings field (8 to 17) from the settings record; 255 sets all of
    // them and the slider's position. Other indices do nothing.
    void refresh_controls(std::uint8_t index);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void build_controls();
    void connect_controls();
    void close_clicked();
    // Reads the buffer size edit; takes 10000 or more, otherwise warns when `warn` is set, shows
    // the setting again and gives the edit the focus back. True when the value was taken.
    bool check_buffer_size(bool warn);
    void done(int result) override;

    std::function<void()> hand_over_;
    window_opacity opacity_;
    bool checking_buffer_ = false;
    bool closing_ = false;

    QCheckBox* autoclose_check_ = nullptr;
    QCheckBox* autodelete_check_ = nullptr;
    QLineEdit* buffer_size_edit_ = nullptr;
    std::array<QRadioButton*, 9> filter_radios_{};
    QRadioButton* less_memory_radio_ = nullptr;
    QRadioButton* more_speed_radio_ = nullptr;
    QRadioButton* s3_radio_ = nullptr;
    QRadioButton* nvidia_radio_ = nullptr;
    std::array<QRadioButton*, 3> dxt_radios_{};
    QCheckBox* mipmaps_check_ = nullptr;
    QCheckBox* dithering_check_ = nullptr;
    QCheckBox* quick_mode_check_ = nullptr;
    QSlider* jpg_quality_slider_ = nullptr;
    QLabel* jpg_quality_text_ = nullptr;
    QPushButton* close_button_ = nullptr;
};

// What the main window's "Op&tions..." button calls: runs the dialog modally, owned by `owner`.
// UI thread.
void run_options_dialog(QWidget* owner);

}  // namespace velmira
