// Memory that is reserved whole but paid for only as it is written: the kernel supplies zeroed
// pages on first touch, so a large block costs neither time nor memory until it is used.
#pragma once

#include <malloc.h>

#include <cstddef>

namespace velmira::platform {

// A block of `size` bytes that reads as all zero bytes; pages are committed only when written.
// Null when `size` is 0 or the address space cannot be had.
char* reserve_zeroed(std::size_t size);

// Gives back a block from reserve_zeroed with the same size. A null block is ignored.
void release_reserved(char* block, std::size_t size);

// For a process that converts images one after another: buffers up to 32 MiB (the largest
// mapping threshold the C library accepts) come from the heap and stay there when freed, so the
// next image's buffers reuse pages already mapped instead of faulting in fresh zeroed ones.
// Larger buffers are still mapped and given back whole. Inline: the producers use it too.
inline void keep_freed_memory() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

// Moves the program break up to the next 2 MiB boundary, so that the C library's heap begins on
// one. A heap backed by transparent huge pages (glibc.malloc.hugetlb=1, as helpers start) only
// gets a huge page for a 2 MiB range that lies wholly inside it when first written; the range the
// break starts in never does, and the first buffers of every image land there, 4 KiB faults
// each. The skipped addresses are never written, so they cost no memory. Call before anything
// allocates from the heap: from a program's .preinit_array, which runs before the initialisers of
// the libraries it loads.
void start_heap_on_huge_page_boundary();

}  // namespace velmira::platform
