// Lazily committed memory: private anonymous mappings without swap reservation.
#include "platform/memory.h"

#include <sys/mman.h>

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

}  // namespace velmira::platform
