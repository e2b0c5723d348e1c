// The image library's version number, asked of the library itself in this one place.
#pragma once

namespace velmira {

// The image library's version as one decimal number (DevIL 1.7.8 gives 178). Needs no
// initialisation of the library: the number is a constant the library reports in any state.
// Any thread.
int image_library_version_number();

}  // namespace velmira
