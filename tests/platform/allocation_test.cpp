// The program's reusable blocks: a large one lies on huge-page boundaries, is kept after release
// for the next request it fits, and is never kept where it would raise a conversion's peak by more
// than a few megabytes.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/allocation.h"

namespace velmira::platform {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Whether a mapping still covers the block's first page (msync refuses an unmapped address).
bool mapped(void* block) {
    return ::msync(block, 4096, MS_ASYNC) == 0;
}

bool on_large_page_boundary(const void* block) {
    return (reinterpret_cast<std::uintptr_t>(block) & (2 * kMiB - 1)) == 0;
}

// Nothing is kept afterwards: a large request gives back every kept block, and a block larger than
// all that may be kept is unmapped on release.
void forget_kept_blocks() {
    release_reusable(allocate_reusable(18 * kMiB));
}

TEST(reusable_allocation_test, blocks_of_every_size_hold_their_bytes) {
    release_reusable(nullptr);
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{100} << 10, (std::size_t{256} << 10) - 1,
          std::size_t{256} << 10, 3 * kMiB, 20 * kMiB}) {
        SCOPED_TRACE(size);
        auto* block = static_cast<unsigned char*>(allocate_reusable(size));
        ASSERT_NE(block, nullptr);
        if (size >= kMiB || (!kSanitized && size >= (std::size_t{256} << 10))) {
            EXPECT_TRUE(on_large_page_boundary(block));
        }
        std::memset(block, 0x5a, size);
        if (size > 0) {
            EXPECT_EQ(block[size - 1], 0x5a);
        }
        release_reusable(block);
    }
}

TEST(reusable_allocation_test, a_released_block_serves_the_next_request_it_fits) {
    if (kSanitized)
        GTEST_SKIP() << "the sanitizer's allocator takes every block";
    forget_kept_blocks();
    void* const first = allocate_reusable(3 * kMiB);  // 4 MiB of pages
    std::memset(first, 1, 3 * kMiB);
    release_reusable(first);
    EXPECT_TRUE(mapped(first));

    void* const same_size = allocate_reusable(4 * kMiB);
    EXPECT_EQ(same_size, first);
    release_reusable(same_size);
    // A smaller request takes it too, as long as it wastes no more than a few megabytes.
    void* const smaller = allocate_reusable(300 << 10);
    EXPECT_EQ(smaller, first);
    release_reusable(smaller);

    void* const larger = allocate_reusable(5 * kMiB);
    EXPECT_NE(larger, first);
    EXPECT_TRUE(mapped(first));
    release_reusable(larger);  // kept beside the first: 10 MiB in all
    void* const far_smaller = allocate_reusable(kMiB);
    EXPECT_EQ(far_smaller, first);  // the closer fit of the two
    release_reusable(far_smaller);

    // A large request gives back what is kept before it maps more.
    void* const large = allocate_reusable(17 * kMiB);
    const auto start = reinterpret_cast<std::uintptr_t>(large);
    for (void* kept : {first, larger}) {
        const auto at = reinterpret_cast<std::uintptr_t>(kept);
        if (at < start || at >= start + 18 * kMiB) {  // not the new mapping itself
            EXPECT_FALSE(mapped(kept));
        }
    }
    release_reusable(large);

    // A kept block more than a few megabytes too large is left for a request it suits better.
    void* const ten = allocate_reusable(9 * kMiB);
    release_reusable(ten);
    void* const two = allocate_reusable(kMiB);
    EXPECT_NE(two, ten);
    EXPECT_TRUE(mapped(ten));
    release_reusable(two);
}

TEST(reusable_allocation_test, at_most_sixteen_megabytes_are_kept) {
    if (kSanitized)
        GTEST_SKIP() << "the sanitizer's allocator takes every block";
    forget_kept_blocks();
    std::vector<void*> blocks;
    for (int i = 0; i < 5; ++i)
        blocks.push_back(allocate_reusable(4 * kMiB));
    for (void* block : blocks)
        release_reusable(block);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(mapped(blocks[i])) << i;
    EXPECT_FALSE(mapped(blocks[4]));
}

// Past the table's 64 mappings, blocks come from the C library: below 1 MiB as they are, from
// 1 MiB on aligned to 2 MiB like a mapping, which release must still tell apart.
TEST(reusable_allocation_test, blocks_beyond_the_table_come_from_the_heap_and_go_back_to_it) {
    std::vector<unsigned char*> blocks;
    for (int i = 0; i < 80; ++i) {
        const std::size_t size = i % 2 == 0 ? std::size_t{256} << 10 : kMiB;
        blocks.push_back(static_cast<unsigned char*>(allocate_reusable(size)));
        ASSERT_NE(blocks.back(), nullptr);
        blocks.back()[0] = static_cast<unsigned char>(i);
        blocks.back()[size - 1] = static_cast<unsigned char>(i);
    }
    for (int i = 0; i < 80; ++i) {
        EXPECT_EQ(blocks[i][0], i);
        release_reusable(blocks[i]);
    }
    // The released ones are usable again.
    void* again = allocate_reusable(kMiB);
    EXPECT_NE(again, nullptr);
    release_reusable(again);
}

}  // namespace
}  // namespace velmira::platform
