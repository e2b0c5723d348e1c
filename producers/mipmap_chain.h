// The mipmap chain of an image: every level down to 1 x 1, filtered in linear light.
#pragma once

#include <vector>

#include "producers/rgba_image.h"

namespace velmira {

// Number of levels of a full chain for a top level of width x height: 1 + floor(log2(max side)).
int mipmap_level_count(int width, int height);

// Gives `top` followed by every smaller level, each side halved (rounded down, at least 1) until
// 1 x 1, also for sides that are not powers of two. Each destination pixel averages the source
// area it covers; colour is decoded from sRGB, weighted by alpha (so transparent pixels bleed no
// colour into their neighbours), averaged and encoded again; alpha is averaged directly. Levels
// are computed from the previous level at full precision, not from its 8-bit copy.
std::vector<rgba_image> build_mipmap_chain(const rgba_image& top);

// The same chain without `top` itself: the levels below it, largest first (none for 1 x 1). A
// large level is made on at most `threads` threads (0: one per core); the result is the same.
std::vector<rgba_image> build_mipmap_levels(const rgba_image& top, unsigned threads = 0);

}  // namespace velmira
