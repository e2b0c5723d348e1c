// The program's global objects, constructed in this order before start-up and destroyed in the
// reverse order at process end: the image library wrapper first, since the configuration reader
// uses its version, then the configuration parser.
#include "tools/devil_wrapper/devil_wrapper.h"
#include "tools/tbl_parser/tbl_parser.h"

namespace velmira {

devil_wrapper image_wrapper;
tbl_parser config_parser(false, "quorlix.log");

}  // namespace velmira
