// Facts about an RGBA image.
#include "producers/rgba_image.h"

namespace velmira {

bool has_alpha(const rgba_image& image) {
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
        if (image.pixels[i] != 255)
            return true;
    }
    return false;
}

}  // namespace velmira
