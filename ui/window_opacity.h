// Window translucency for every window of Velmira: the opacity follows
// default_window_transparency (100 - transparency, in percent) through Qt's window opacity.
#pragma once

#include <cstdint>

class QWidget;

namespace velmira {

class window_opacity {
public:
    // The colour-key flag of the layered attributes; the only flag this program passes.
    static constexpr std::uint32_t kAlphaFlag = 0x2;

    window_opacity() = default;

    // Kept for callers written against layered windows: every top-level Qt window can be made
    // translucent, so these change nothing. UI thread only.
    void add_layered_style(QWidget* window);
    void remove_layered_style(QWidget* window);

    // Sets `window`'s opacity to alpha / 255. `colour_key` and `flags` are accepted and ignored.
    // False when `window` is null. UI thread only.
    bool set_layered_attributes(QWidget* window, std::uint32_t colour_key, std::uint8_t alpha,
                                std::uint32_t flags);

    // `percentage` is taken as an 8-bit unsigned value and limited to 100; the window gets the
    // alpha percentage * 255 / 100 (integer arithmetic). False when `window` is null.
    bool set_transparent_percentage(QWidget* window, int percentage);

    // The alpha that set_transparent_percentage gives for `percentage`.
    static std::uint8_t alpha_of_percentage(int percentage);
};

// The process-wide setter the folder picker uses; constructed at static initialisation.
extern window_opacity shared_window_opacity;

}  // namespace velmira
