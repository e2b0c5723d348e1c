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

// `size` bytes for the program's own allocation functions, given back with release_reusable only.
// A block of 256 KiB or more gets a mapping of its own, 2 MiB-aligned, rounded up to whole 2 MiB
// pages and offered as transparent huge pages. A released one is kept (up to 16 MiB in all) for
// the next request it fits, so that a program converting one image after another writes its next
// buffers into pages already faulted in. Smaller blocks come from the C library. Null when the
// memory cannot be had.
void* allocate_reusable(std::size_t size) noexcept;

// Gives back a block of allocate_reusable; null is ignored.
void release_reusable(void* block) noexcept;

}  // namespace velmira::platform
