// The translucency of the program's dialogs, from default_window_transparency.
#pragma once

class QWidget;

namespace velmira {

// Makes `window` (100 - default_window_transparency) per cent opaque: alpha = percentage x 255 /
// 100 in integer arithmetic (229 for the default 10). Nothing fails where the window system cannot
// show it. UI thread.
void apply_window_translucency(QWidget& window);

}  // namespace velmira
