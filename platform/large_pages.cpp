// The program's allocation functions (operator new and delete), for the executables that hold
// whole images: every block comes from platform::allocate_reusable, so a buffer of 256 KiB or more
// is mapped in transparent huge pages and, once deleted, kept for the next buffer it fits. A fresh
// image buffer is otherwise faulted in 4 KiB at a time, one trap a page, which on a virtual machine
// costs about as much as decoding the picture into it; a 2 MiB page takes one, and a kept one none.
// Not built under the sanitizers, which bring their own allocator.
#include <cstddef>
#include <cstdlib>
#include <new>

#include "platform/allocation.h"

namespace {

// As the standard's own: the new-handler, where one is set, is given the chance to free memory.
void* allocate_or_throw(std::size_t size) {
    for (;;) {
        if (void* block = velmira::platform::allocate_reusable(size))
            return block;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate_or_throw(size);
}

void* operator new[](std::size_t size) {
    return allocate_or_throw(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return velmira::platform::allocate_reusable(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return velmira::platform::allocate_reusable(size);
}

void operator delete(void* block) noexcept {
    velmira::platform::release_reusable(block);
}

void operator delete[](void* block) noexcept {
    velmira::platform::release_reusable(block);
}

void operator delete(void* block, std::size_t) noexcept {
    velmira::platform::release_reusable(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    velmira::platform::release_reusable(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept {
    velmira::platform::release_reusable(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept {
    velmira::platform::release_reusable(block);
}
