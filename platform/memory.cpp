// Lazily committed memory: private anonymous mappings without swap reservation.
#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace velmira::platform {

char* reserve_zeroed(std::size_t size) {
    if (size == 0)
        return nullptr;
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return block == MAP_FAILED ? nullptr : static_cast<char*>(block);
}

void release_reserved(char* block, std::size_t size) {
    if (block != nullptr)
        ::munmap(block, size);
}

void start_heap_on_huge_page_boundary() {
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    void* const end = ::sbrk(0);
    if (end == reinterpret_cast<void*>(-1))
        return;
    const std::uintptr_t gap =
        (kHugePage - reinterpret_cast<std::uintptr_t>(end) % kHugePage) % kHugePage;
    // Refused (a data limit, say): the heap starts where it would have.
    if (gap != 0)
        ::sbrk(static_cast<std::intptr_t>(gap));
}

}  // namespace velmira::platform
