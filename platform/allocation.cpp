// Large blocks aligned to the huge page size and marked for transparent huge pages: from the C
// library's heap, or in mappings of their own that are kept a while after release.
#include "platform/allocation.h"

#include <pthread.h>
#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace velmira::platform {

namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnMappings = false;  // the sanitizer's allocator watches every block instead
#else
constexpr bool kOwnMappings = true;
#endif

// Blocks from this size on get mappings of their own. Below 2 MiB a block still takes a whole huge
// page: one fault where a 256 KiB block in 4 KiB pages takes 64.
constexpr std::size_t kMappedFrom = std::size_t{256} << 10;
// Released mappings kept for reuse: at most this many bytes in all, and a kept one serves a request
// only when it is at most kSlack larger. So neither the memory held between two images nor a
// conversion's peak grows by more than a few megabytes.
constexpr std::size_t kKeptBytes = std::size_t{16} << 20;
constexpr std::size_t kSlack = std::size_t{4} << 20;

struct mapping {
    void* at = nullptr;  // null: a free slot
    std::size_t size = 0;
    bool in_use = false;
};

struct mapping_table {
    std::mutex guard;
    std::array<mapping, 64> slots{};
};

// Constant-initialised: operator new runs before any other static of the program is constructed.
constinit mapping_table table;

std::size_t rounded_to_large_pages(std::size_t size) {
    const std::size_t rounded = (size + kLargePage - 1) & ~(kLargePage - 1);
    return rounded < size ? 0 : rounded;
}

// A fresh 2 MiB-aligned mapping of `size` bytes (a multiple of 2 MiB) marked for huge pages.
void* map_aligned(std::size_t size) noexcept {
    const std::size_t span = size + kLargePage;
    if (span < size)
        return nullptr;
    void* mapped =
        ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t end = aligned + size;
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (start + span > end)
        ::munmap(reinterpret_cast<void*>(end), start + span - end);
    void* block = reinterpret_cast<void*>(aligned);
    ::madvise(block, size, MADV_HUGEPAGE);
    return block;
}

bool is_kept(const mapping& slot) {
    return slot.at != nullptr && !slot.in_use;
}

std::size_t kept_bytes_locked() noexcept {
    std::size_t kept = 0;
    for (const mapping& slot : table.slots)
        kept += is_kept(slot) ? slot.size : 0;
    return kept;
}

void unmap_kept_locked() noexcept {
    for (mapping& slot : table.slots) {
        if (is_kept(slot)) {
            ::munmap(slot.at, slot.size);
            slot = {};
        }
    }
}

// A child of fork finds the table as consistent as the parent left it.
void guard_across_fork() {
    static const bool registered = [] {
        ::pthread_atfork([] { table.guard.lock(); }, [] { table.guard.unlock(); },
                         [] { table.guard.unlock(); });
        return true;
    }();
    (void)registered;
}

// A mapping of `size` bytes, kept or new; null when the table is full or nothing can be mapped.
void* take_mapping(std::size_t size) noexcept {
    guard_across_fork();
    const std::lock_guard lock(table.guard);
    mapping* best = nullptr;
    mapping* free_slot = nullptr;
    for (mapping& slot : table.slots) {
        if (slot.at == nullptr) {
            if (free_slot == nullptr)
                free_slot = &slot;
        } else if (is_kept(slot) && slot.size >= size && slot.size - size <= kSlack &&
                   (best == nullptr || slot.size < best->size)) {
            best = &slot;
        }
    }
    if (best != nullptr) {
        best->in_use = true;
        return best->at;
    }
    // A large block never stands beside kept ones that did not fit it.
    if (size >= kKeptBytes)
        unmap_kept_locked();
    if (free_slot == nullptr)
        return nullptr;
    void* block = map_aligned(size);
    if (block != nullptr)
        *free_slot = {block, size, true};
    return block;
}

// True when `block` is one of the table's mappings in use; it is then kept or unmapped.
bool give_back_mapping(void* block) noexcept {
    const std::lock_guard lock(table.guard);
    for (mapping& slot : table.slots) {
        if (slot.at != block || !slot.in_use)
            continue;
        if (slot.size + kept_bytes_locked() <= kKeptBytes) {
            slot.in_use = false;
        } else {
            ::munmap(slot.at, slot.size);
            slot = {};
        }
        return true;
    }
    return false;
}

}  // namespace

void* allocate(std::size_t size) noexcept {
    constexpr std::size_t kLargeBuffer = std::size_t{1} << 20;
    if (size < kLargeBuffer)
        return std::malloc(size == 0 ? 1 : size);
    const std::size_t rounded = rounded_to_large_pages(size);
    if (rounded == 0)
        return nullptr;
    void* block = std::aligned_alloc(kLargePage, rounded);
    if (block != nullptr)
        ::madvise(block, rounded, MADV_HUGEPAGE);
    return block;
}

void* allocate_reusable(std::size_t size) noexcept {
    if constexpr (kOwnMappings) {
        if (size >= kMappedFrom) {
            const std::size_t rounded = rounded_to_large_pages(size);
            if (rounded == 0)
                return nullptr;
            if (void* block = take_mapping(rounded))
                return block;
        }
    }
    // Small blocks, a full table, or no mapping to be had: the C library's heap.
    return allocate(size);
}

void release_reusable(void* block) noexcept {
    if (block == nullptr)
        return;
    if constexpr (kOwnMappings) {
        // Mappings are 2 MiB-aligned; the C library's blocks seldom are, and are not in the table.
        if ((reinterpret_cast<std::uintptr_t>(block) & (kLargePage - 1)) == 0 &&
            give_back_mapping(block))
            return;
    }
    std::free(block);
}

}  // namespace velmira::platform
