// Drives the window in tests and in the screenshot tool: waiting for the embedded file dialog's
// listing, selecting files in it, and answering the message boxes the window opens.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace velmira {
class embedded_file_dialog;
}

namespace velmira::testing {

// Processes events until `done` holds or `timeout_ms` has passed; the last value of `done`.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 5000);

// Shows `folder` in the dialog and waits until `names` are listed there.
bool show_folder(embedded_file_dialog* dialog, const QString& folder, const QStringList& names);

// Selects `names` of the folder shown, as clicks do: the first replaces the selection and becomes
// current, every further one is added as a Ctrl+click adds it.
bool select_files(embedded_file_dialog* dialog, const QStringList& names);

// Runs `action`, which is expected to open a modal message box; records the box's text and
// closes it. Empty when no box came up within `timeout_ms`.
QString message_box_text(const std::function<void()>& action, int timeout_ms = 3000);

}  // namespace velmira::testing
