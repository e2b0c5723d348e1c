// The start-up and shutdown sequence.
#include "app/startup.h"

#include "platform/memory.h"
#include "settings/config_file.h"
#include "settings/settings.h"
#include "tools/devil_wrapper/devil_wrapper.h"

namespace velmira {

bool restart_requested = false;
char* selection_buffer = nullptr;
std::size_t selection_buffer_size = 0;
std::uint32_t working_image = 0;

void apply_image_library_options() {
    image_wrapper.set_speed_hint(settings.devil_operate_fastly);
    image_wrapper.set_dxtc_format(image_wrapper.dxtc_format_of(settings.dds_dxtc_format.data()));
    image_wrapper.build_mipmaps(settings.dds_build_mipmaps);
    image_wrapper.set_jpg_quality(static_cast<std::uint32_t>(settings.jpg_quality));
}

bool run_application(const std::function<std::unique_ptr<modal_window>()>& make_main_window) {
    if (!locate_config_file()) {
        reset_settings(kResetAll);
        write_config_file();
    }
    // Read in every case, also right after writing the defaults, so the settings in use always
    // pass through the reader.
    read_config_file();
    // A saved JPEG quality (and the other library options) must hold from the first conversion,
    // not only after the Options dialog has been opened once.
    apply_image_library_options();

    // The reader accepts no size below the minimum, and there is no upper limit: the size is a
    // limit on the selection, not memory to spend now. The block is reserved whole and reads as
    // zero bytes, but only the pages that a selection writes are ever committed, so a size of
    // gigabytes costs nothing at start-up.
    const auto size = static_cast<std::size_t>(settings.default_max_file_selection_buffer);
    selection_buffer = platform::reserve_zeroed(size);
    const bool allocated = selection_buffer != nullptr;
    if (allocated)
        selection_buffer_size = size;

    working_image = image_wrapper.generate_image();

    std::unique_ptr<modal_window> window;
    if (allocated) {
        window = make_main_window();
        if (window != nullptr)
            window->run_modal();
    }

    platform::release_reserved(selection_buffer, selection_buffer_size);
    selection_buffer = nullptr;
    selection_buffer_size = 0;
    image_wrapper.delete_image(working_image);
    working_image = 0;
    if (!restart_requested)
        write_config_file();
    window.reset();
    return allocated;
}

}  // namespace velmira
