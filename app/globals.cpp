// The program's global objects, in the order they must be constructed (and, reversed, destroyed):
// the image library wrapper first, since the configuration reader uses its version.
#include "tools/devil_wrapper.h"

namespace velmira {

devil_wrapper image_wrapper;

}  // namespace velmira
