// The hand-over of the image-library options from the settings record to image_wrapper.
#include "ui/image_options.h"

#include <cstdint>

#include "settings/settings.h"
#include "tools/devil_wrapper.h"

namespace velmira {

void hand_over_image_options() {
    image_wrapper.set_speed_hint(settings.devil_operate_fastly);
    image_wrapper.set_dxtc_format(image_wrapper.dxtc_format_of(settings.dds_dxtc_format.data()));
    image_wrapper.build_mipmaps(settings.dds_build_mipmaps);
    image_wrapper.set_jpg_quality(static_cast<std::uint32_t>(settings.jpg_quality));
}

}  // namespace velmira
