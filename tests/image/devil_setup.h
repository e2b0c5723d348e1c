// DevIL set up once per test program as the load path sets it up (rows from the top), for tests
// that compare our decoding with the library's own.
#pragma once

#include <IL/il.h>

namespace velmira::testing {

inline void set_up_devil_once() {
    static const bool done = [] {
        ilInit();
        ilEnable(IL_ORIGIN_SET);
        ilOriginFunc(IL_ORIGIN_UPPER_LEFT);
        return true;
    }();
    (void)done;
}

}  // namespace velmira::testing
