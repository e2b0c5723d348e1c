// Short parallel work: every part runs once, and the helper threads start on other cores than
// the caller's, in turn, so that a scheduler that keeps new threads beside their maker cannot
// leave the work on one core.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/spread_threads.h"

namespace velmira::platform {
namespace {

TEST(spread_threads, every_part_runs_once_and_the_first_on_the_caller) {
    const auto caller = std::this_thread::get_id();
    for (const unsigned count : {0u, 1u, 2u, 3u, 9u}) {
        std::vector<std::atomic<int>> runs(std::max(count, 1u));
        std::atomic<bool> first_on_caller{false};
        run_spread(count, [&](unsigned i) {
            ++runs[i];
            if (i == 0)
                first_on_caller = std::this_thread::get_id() == caller;
        });
        for (const auto& r : runs)
            EXPECT_EQ(r.load(), 1) << count << " parts";
        EXPECT_TRUE(first_on_caller.load()) << count << " parts";
    }
}

// Bands cover every row once, whatever the rows, the work and the threads allowed; work too small
// to share stays in one band.
TEST(spread_threads, bands_cover_every_row_once) {
    struct case_ {
        std::uint32_t rows;
        std::size_t work;
        unsigned most;
    };
    for (const case_ c : {case_{1, 1000, 4}, case_{3, 1000, 8}, case_{10, 1000, 3},
                          case_{1000, 1000, 0}, case_{7, 50, 4}, case_{0, 0, 2}}) {
        std::vector<std::atomic<int>> seen(c.rows);
        std::atomic<int> bands{0};
        run_in_bands(c.rows, c.work, 100, c.most, [&](std::uint32_t first, std::uint32_t end) {
            ++bands;
            for (std::uint32_t r = first; r < end; ++r)
                ++seen[r];
        });
        for (const auto& s : seen)
            EXPECT_EQ(s.load(), 1) << c.rows << " rows";
        if (c.work < 200) {
            EXPECT_LE(bands.load(), 1) << c.rows << " rows";
        }
    }
}

// A part on the calling thread that throws (out of memory, say) lets the other threads end, which
// use the parts' shared state, before the exception goes on.
TEST(spread_threads, an_exception_on_the_caller_waits_for_the_other_threads) {
    std::atomic<int> finished{0};
    EXPECT_THROW(run_spread(3,
                            [&](unsigned i) {
                                if (i == 0)
                                    throw std::bad_alloc();
                                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                ++finished;
                            }),
                 std::bad_alloc);
    EXPECT_EQ(finished.load(), 2);
}

TEST(spread_threads, helpers_start_on_the_other_allowed_cores_in_turn) {
    struct case_ {
        std::vector<int> allowed;
        int here;
        unsigned count;
        std::vector<int> cores;
    };
    const case_ cases[] = {
        {{0, 1}, 0, 2, {1}},
        {{0, 1}, 1, 3, {0, 0}},
        {{0, 1, 2, 3}, 2, 4, {3, 0, 1}},
        {{0, 1, 2, 3}, 2, 6, {3, 0, 1, 3, 0}},
        {{1, 5, 7}, 5, 3, {7, 1}},
        {{1, 5, 7}, 3, 3, {5, 7}},  // running outside the set (it changed meanwhile)
        {{4}, 4, 3, {}},            // one core: no placement
        {{0, 1}, -1, 2, {0}},       // the core unknown
        {{0, 1, 2}, 0, 1, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cores_to_start_on(c.allowed, c.here, c.count), c.cores)
            << "here " << c.here << ", " << c.count << " parts";
    }
}

// A side thread runs its work beside the caller until joined, one piece at a time, on the same
// thread each time, and is joined by its destruction too.
TEST(spread_threads, a_side_thread_runs_beside_the_caller_until_joined) {
    std::atomic<bool> release{false};
    std::atomic<int> runs{0};
    std::thread::id where;
    std::thread::id again;
    {
        side_thread side;
        ASSERT_TRUE(side.start([&] {
            where = std::this_thread::get_id();
            while (!release.load())
                std::this_thread::yield();
            runs.fetch_add(1);
        }));
        EXPECT_FALSE(side.start([&] { runs.fetch_add(10); }));
        release.store(true);
        side.join();
        EXPECT_EQ(runs.load(), 1);
        EXPECT_NE(where, std::this_thread::get_id());
        ASSERT_TRUE(side.start([&] {
            again = std::this_thread::get_id();
            runs.fetch_add(1);
        }));
    }
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(again, where);
    EXPECT_GE(allowed_core_count(), 1u);
}

TEST(spread_threads, a_helper_thread_is_free_to_move_once_started) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    std::mutex guard;
    std::vector<int> counts;
    run_spread(3, [&](unsigned) {
        cpu_set_t now;
        if (sched_getaffinity(0, sizeof now, &now) == 0) {
            const std::lock_guard lock(guard);
            counts.push_back(CPU_COUNT(&now));
        }
    });
    ASSERT_EQ(counts.size(), 3u);
    for (const int c : counts)
        EXPECT_EQ(c, CPU_COUNT(&before));
}

}  // namespace
}  // namespace velmira::platform
