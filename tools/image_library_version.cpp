// The image library's version number, straight from DevIL.
#include "tools/image_library_version.h"

#include <IL/il.h>

namespace velmira {

int image_library_version_number() {
    return static_cast<int>(ilGetInteger(IL_VERSION_NUM));
}

}  // namespace velmira
