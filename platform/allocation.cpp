// Large blocks aligned to the huge page size and marked for transparent huge pages.
#include "platform/allocation.h"

#include <sys/mman.h>

#include <cstdlib>

namespace velmira::platform {

void* allocate(std::size_t size) noexcept {
    constexpr std::size_t kLargePage = std::size_t{2} << 20;
    constexpr std::size_t kLargeBuffer = std::size_t{1} << 20;
    if (size < kLargeBuffer)
        return std::malloc(size == 0 ? 1 : size);
    const std::size_t rounded = (size + kLargePage - 1) & ~(kLargePage - 1);
    if (rounded < size)
        return nullptr;
    void* block = std::aligned_alloc(kLargePage, rounded);
    if (block != nullptr)
        ::madvise(block, rounded, MADV_HUGEPAGE);
    return block;
}

}  // namespace velmira::platform
