// The Options dialog's entry point. This first form only hands the image-library options to the
// wrapper when it opens and when it is closed; the full dialog replaces it behind
// run_options_dialog.
#pragma once

class QWidget;

namespace velmira {

// Runs the Options dialog modally, owned by `owner`. UI thread only.
void run_options_dialog(QWidget* owner);

}  // namespace velmira
