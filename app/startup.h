// The life of Velmira as one straight sequence: settings made ready, the selection buffer and
// the working image allocated, the main window run, then everything released and the settings
// saved. Plain C++; the window comes in through a small interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace velmira {

// Set by the Progress dialog's Restart once it has written the configuration file itself and
// started a new instance; read only at shutdown, which then leaves the file alone. UI thread.
extern bool restart_requested;

// The file dialog's multiple selection: zero-terminated strings closed by an empty string (one
// full path, or a folder then file names). Null before start-up allocates it and after shutdown
// releases it; selection_buffer_size bytes long, fixed for the whole run of the program. It reads
// as zero bytes from the start, and memory is committed only for the bytes a selection writes:
// the size bounds the selection without costing memory or time up front. Writers clear only what
// they use.
extern char* selection_buffer;
extern std::size_t selection_buffer_size;

// The image library's working image, as generate_image gave it at start-up.
extern std::uint32_t working_image;

// What start-up needs of the main window.
class modal_window {
  public:
    virtual ~modal_window() = default;
    // Shows the window and returns when it has closed. Its result is not used.
    virtual void run_modal() = 0;
};

// Hands the four image-library options of `settings` (speed hint, DXT format, mipmaps, JPEG
// quality) to image_wrapper, in that order; results are ignored.
void apply_image_library_options();

// Runs the whole sequence on the calling (UI) thread: configuration located, written with the
// defaults when missing or empty, read; image-library options applied; selection_buffer
// reserved with default_max_file_selection_buffer bytes (no buffer, and no window, when that
// much address space cannot be had: the settings are still saved); working image generated; the
// window made by `make_main_window` run; then the buffer released, the image deleted, the
// configuration written unless restart_requested, and the window destroyed. Returns false when the
// buffer could not be allocated, true otherwise.
bool run_application(const std::function<std::unique_ptr<modal_window>()>& make_main_window);

}  // namespace velmira
