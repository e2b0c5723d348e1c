// Support for the dialog tests: one offscreen QApplication for the whole test program, the default
// settings, and answering the message box that a dialog opens modally.
#pragma once

#include <QString>
#include <functional>

namespace velmira::testing {

// Creates the program's QApplication on the offscreen platform the first time it is called.
void ensure_qt_application();

// Arranges for the next modal message box to be answered with its default button; its text goes
// to *text. Call before the action that opens the box.
void answer_next_message_box(QString* text);

// Processes events until `done` holds or `timeout_ms` have passed; the final value of `done`.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000);

}  // namespace velmira::testing
