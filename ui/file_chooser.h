// The small interface between the main window and the file chooser embedded in it: what the
// window asks of the chooser, and the notices the chooser gives back.
#pragma once

#include <string>
#include <vector>

class QWidget;

namespace velmira {

// Notices of the chooser, all on the UI thread.
class file_chooser_listener {
public:
    virtual ~file_chooser_listener() = default;
    // The chooser shows a new folder (also once for the first folder it shows).
    virtual void on_folder_changed() = 0;
    // The item at `path` (full path) was selected, deselected or became the current one.
    virtual void on_item_changed(const std::string& path) = 0;
    // The set of selected items changed; comes after the item changes that caused it.
    virtual void on_selection_changed() = 0;
    // The file-type list shows entry `entry` (0 for the first).
    virtual void on_type_changed(int entry) = 0;
    // The user confirmed a selection of existing files: one full path in `names` with an empty
    // `folder`, or several file names of `folder`. Only while convert is enabled.
    virtual void on_convert_requested(const std::string& folder,
                                      const std::vector<std::string>& names) = 0;
    // The user asked to close the window ("Cl&ose" or Escape).
    virtual void on_close_requested() = 0;
};

class file_chooser {
public:
    virtual ~file_chooser() = default;
    // The widget to place in the window; owned by the chooser's owner widget tree.
    virtual QWidget* widget() = 0;
    // Null stops the notices. The listener must outlive the chooser or be reset first.
    virtual void set_listener(file_chooser_listener* listener) = 0;
    // The folder shown now, absolute, without a trailing '/' (except the root "/").
    virtual std::string current_folder() const = 0;
    // The Convert button: its state holds whatever the chooser does internally, and a
    // confirmation while it is disabled is ignored.
    virtual void set_convert_enabled(bool enabled) = 0;
    virtual bool convert_enabled() const = 0;
    // Empties the file-name box.
    virtual void clear_file_name() = 0;
};

}  // namespace velmira
