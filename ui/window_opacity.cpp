// Window translucency through QWidget::setWindowOpacity.
#include "ui/window_opacity.h"

#include <QWidget>

namespace velmira {

window_opacity shared_window_opacity;

void window_opacity::add_layered_style(QWidget*) {}

void window_opacity::remove_layered_style(QWidget*) {}

bool window_opacity::set_layered_attributes(QWidget* window, std::uint32_t, std::uint8_t alpha,
                                            std::uint32_t) {
    if (window == nullptr) return false;
    // Where the window system cannot show translucency Qt ignores the value; nothing fails.
    window->setWindowOpacity(alpha / 255.0);
    return true;
}

bool window_opacity::set_transparent_percentage(QWidget* window, int percentage) {
    return set_layered_attributes(window, 0, alpha_of_percentage(percentage), kAlphaFlag);
}

std::uint8_t window_opacity::alpha_of_percentage(int percentage) {
    unsigned value = static_cast<std::uint8_t>(percentage);
    if (value > 100) value = 100;
    return static_cast<std::uint8_t>(value * 255 / 100);
}

}  // namespace velmira
