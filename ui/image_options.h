// The hand-over of the four image-library options of the settings (speed hint, DXT format,
// mipmaps, JPEG quality) to image_wrapper.
#pragma once

namespace velmira {

// Passes devil_operate_fastly, dds_dxtc_format, dds_build_mipmaps and jpg_quality to image_wrapper,
// in that order; the results are not looked at. UI thread, never during a conversion run.
void hand_over_image_options();

}  // namespace velmira
