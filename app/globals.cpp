// The program's global objects, constructed in this order before start-up and destroyed in the
// reverse order at process end.
#include "tools/tbl_parser.h"

namespace velmira {

tbl_parser config_parser(false, "quorlix.log");

}  // namespace velmira
