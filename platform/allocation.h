// Memory for large buffers in huge pages: the kernel maps a fresh 2 MiB page with one fault where
// 4 KiB pages take one fault each, and a fault is dear (on a virtual machine it costs about as
// much as decoding the pixels written into the page).
#pragma once

#include <cstddef>

namespace velmira::platform {

// `size` bytes from the C library, given back with free. A block of 1 MiB or more is aligned to
// 2 MiB, rounded up to a whole number of 2 MiB pages and offered to the kernel as transparent huge
// pages (where it declines, as with huge pages turned off, the block is mapped as usual). Null when
// the memory cannot be had.
void* allocate(std::size_t size) noexcept;

}  // namespace velmira::platform
