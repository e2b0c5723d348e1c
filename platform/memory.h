// Memory that is reserved whole but paid for only as it is written: the kernel supplies zeroed
// pages on first touch, so a large block costs neither time nor memory until it is used.
#pragma once

#include <cstddef>

namespace velmira::platform {

// A block of `size` bytes that reads as all zero bytes; pages are committed only when written.
// Null when `size` is 0 or the address space cannot be had.
char* reserve_zeroed(std::size_t size);

// Gives back a block from reserve_zeroed with the same size. A null block is ignored.
void release_reserved(char* block, std::size_t size);

}  // namespace velmira::platform
