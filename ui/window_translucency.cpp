// The translucency of the program's dialogs.
#include "ui/window_translucency.h"

#include <QWidget>
#include <algorithm>
#include <cstdint>

#include "settings/settings.h"

namespace velmira {

void apply_window_translucency(QWidget& window) {
    // The percentage is taken as an 8-bit value limited to 100, as the opacity slider's setter
    // does.
    const auto percentage = static_cast<std::uint8_t>(100 - settings.default_window_transparency);
    const unsigned alpha = std::min<unsigned>(percentage, 100U) * 255U / 100U;
    window.setWindowOpacity(alpha / 255.0);
}

}  // namespace velmira
