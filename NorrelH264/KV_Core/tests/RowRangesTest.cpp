// Ranges of rows shared among threads: every row of every phase is built
// exactly once, by whichever thread takes it, and a thread holding the word
// of an earlier phase never takes a range that mixes two phases.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "KV_RowRanges.h"

TEST(RowRanges, RangesCoverThePhaseOnceInOrder) {
    KV_RowRanges ranges;
    ASSERT_TRUE(ranges.open(true, 281, 354));
    std::vector<KV_RowRanges::Range> taken;
    KV_RowRanges::Range r;
    while (ranges.take(&r)) taken.push_back(r);
    ASSERT_EQ(taken.size(), 10u);
    int next = 281;
    for (const auto& t : taken) {
        EXPECT_TRUE(t.quarter);
        EXPECT_EQ(t.first, next);
        EXPECT_EQ(t.end, std::min(354, next + KV_RowRanges::kRows));
        next = t.end;
    }
    EXPECT_EQ(next, 354);
    EXPECT_FALSE(ranges.anyLeft());
    EXPECT_FALSE(ranges.allBuilt());
    for (size_t i = 0; i < taken.size(); ++i) ranges.built();
    EXPECT_TRUE(ranges.allBuilt());
}

TEST(RowRanges, RefusesRowsTheWordCannotHold) {
    KV_RowRanges ranges;
    EXPECT_FALSE(ranges.open(false, 0, KV_RowRanges::kMaxRows + 1));
    EXPECT_FALSE(ranges.open(false, 5, 5));
    EXPECT_FALSE(ranges.open(false, -1, 8));
    EXPECT_FALSE(ranges.anyLeft());
    EXPECT_TRUE(ranges.open(false, 0, KV_RowRanges::kMaxRows));
}

// A thread read the word while a quarter-sample phase was open; by the time
// it takes, a half-sample phase over other rows is open. It must take the new
// phase's first range, whole, never the old phase's next index or kind
// applied to the new rows; a word of a used-up phase takes nothing.
TEST(RowRanges, AStaleWordTakesOnlyFromThePhaseOpenNow) {
    KV_RowRanges ranges;
    KV_RowRanges::Range r;
    ASSERT_TRUE(ranges.open(true, 0, 40));
    ASSERT_TRUE(ranges.take(&r));
    const uint64_t stale = ranges.word();
    while (ranges.take(&r)) {
    }
    const uint64_t usedUp = ranges.word();
    ASSERT_TRUE(ranges.open(false, 281, 354));
    EXPECT_FALSE(ranges.takeFrom(usedUp, &r));
    ASSERT_TRUE(ranges.takeFrom(stale, &r));
    EXPECT_FALSE(r.quarter);
    EXPECT_EQ(r.first, 281);
    EXPECT_EQ(r.end, 289);

    // A word from before a range was taken takes the range after it.
    const uint64_t before = ranges.word();
    ASSERT_TRUE(ranges.take(&r));
    ASSERT_TRUE(ranges.takeFrom(before, &r));
    EXPECT_EQ(r.first, 297);
}

// Phases one after another, each opened once the last is built, with helpers
// polling for ranges all the while: every row of every phase is built once.
TEST(RowRanges, EveryRowOfEveryPhaseIsBuiltOnceByManyThreads) {
    KV_RowRanges ranges;
    constexpr int kPhases = 400, kHelpers = 4;
    std::vector<std::atomic<int>> hits(static_cast<size_t>(kPhases) * 200);
    std::atomic<int> phaseIndex{0};
    std::atomic<bool> stop{false};
    auto build = [&](const KV_RowRanges::Range& r) {
        const int p = phaseIndex.load(std::memory_order_relaxed);
        for (int row = r.first; row < r.end; ++row) hits[static_cast<size_t>(p) * 200 + row].fetch_add(1);
        ranges.built();
    };
    std::vector<std::thread> helpers;
    for (int h = 0; h < kHelpers; ++h)
        helpers.emplace_back([&] {
            KV_RowRanges::Range r;
            while (!stop.load(std::memory_order_acquire))
                if (ranges.anyLeft() && ranges.take(&r)) build(r);
        });
    for (int p = 0; p < kPhases; ++p) {
        phaseIndex.store(p, std::memory_order_relaxed);
        const int first = p % 17, end = 100 + (p * 7) % 100;
        ASSERT_TRUE(ranges.open(p % 2 == 1, first, end));
        KV_RowRanges::Range r;
        while (ranges.take(&r)) build(r);
        while (!ranges.allBuilt()) std::this_thread::yield();
        for (int row = 0; row < 200; ++row)
            ASSERT_EQ(hits[static_cast<size_t>(p) * 200 + row].load(), row >= first && row < end ? 1 : 0)
                << "phase " << p << " row " << row;
    }
    stop.store(true, std::memory_order_release);
    for (auto& t : helpers) t.join();
}
