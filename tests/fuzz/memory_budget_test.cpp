// The fuzz programs' memory budget: what a run holds is counted from every
// allocator entry (C and C++, any thread), relative to what was held when the
// run began, and the allocation that passes the budget ends the program with
// the figures.
#include "fuzz/memory_budget.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using fuzz::CountedRun;
using fuzz::CountedStep;
using fuzz::kMiB;
using fuzz::MemoryBudget;

// Allocations the compiler cannot take away.
void* volatile sink;

void* Hold(std::size_t bytes) {
    void* p = std::malloc(bytes);
    sink = p;
    return p;
}

TEST(MemoryBudgetTest, CountsThePeakOfTheRunOnly) {
    ASSERT_TRUE(CountedRun::Counting());
    void* before = Hold(4 * kMiB);
    std::size_t peak = 0;
    {
        const CountedRun run({0, 8 * kMiB}, 0);
        std::free(Hold(3 * kMiB));
        void* second = Hold(2 * kMiB);
        // Freeing what was held before the run gives the run room.
        std::free(before);
        void* third = Hold(5 * kMiB);
        peak = run.Peak();
        std::free(second);
        std::free(third);
    }
    EXPECT_GE(peak, 3 * kMiB);
    EXPECT_LT(peak, 3 * kMiB + 64 * 1024);
    // Past the run nothing is checked.
    std::free(Hold(64 * kMiB));
}

TEST(MemoryBudgetTest, ScalesWithTheInput) {
    ASSERT_TRUE(CountedRun::Counting());
    const CountedRun run({4, 0}, kMiB);
    std::free(Hold(3 * kMiB));
    EXPECT_GE(run.Peak(), 3 * kMiB);
}

TEST(MemoryBudgetDeathTest, TheAllocationPastTheBudgetEndsTheRun) {
    ASSERT_TRUE(CountedRun::Counting());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 16 * 1000 + 1 MiB.
    const MemoryBudget budget{16, kMiB};
    const std::string message =
        "memory budget: a run on 1000 input bytes held [0-9]+ bytes live, past its budget of "
        "1064576 bytes \\(16 per input byte \\+ 1048576\\)";
    const struct {
        const char* name;
        std::function<void()> grow;
    } kCases[] = {
        {"malloc", [] { Hold(2 * kMiB); }},
        {"small mallocs",
         [] {
             for (int i = 0; i < 4096; ++i) Hold(512);
         }},
        {"calloc", [] { sink = std::calloc(2, kMiB); }},
        {"realloc",
         [] {
             void* p = Hold(kMiB / 2);
             sink = std::realloc(p, 2 * kMiB);
         }},
        {"new[]", [] { sink = new char[2 * kMiB]; }},
        {"a vector",
         [] {
             std::vector<int> v;
             for (int i = 0; i < 1000000; ++i) v.push_back(i);
             sink = v.data();
         }},
        {"strdup",
         [] {
             const std::string text(kMiB / 4, 'x');
             for (int i = 0; i < 8; ++i) sink = strdup(text.c_str());
         }},
        {"another thread", [] { std::thread([] { Hold(2 * kMiB); }).join(); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                const CountedRun run(budget, 1000);
                c.grow();
            },
            message);
    }
}

// A step of a check is held to its own budget, counted from what was live
// when it began, and the run's budget holds again once it ends.
TEST(MemoryBudgetDeathTest, AStepOfTheCheckHasABudgetOfItsOwn) {
    ASSERT_TRUE(CountedRun::Counting());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        const CountedRun run({0, kMiB}, 1000);
        void* held = Hold(kMiB / 2);
        {
            const CountedStep step("composing it again", {4, kMiB}, kMiB);
            const CountedStep inner("reading it back", {0, 2 * kMiB}, 0);
            std::free(Hold(kMiB + kMiB / 2));
        }
        {
            const CountedStep step("composing it again", {4, kMiB}, kMiB);
            std::free(Hold(4 * kMiB));
        }
        std::free(held);
    }
    EXPECT_DEATH(
        {
            const CountedRun run({0, kMiB}, 1000);
            {
                const CountedStep step("composing it again", {4, kMiB}, kMiB);
                std::free(Hold(4 * kMiB));
            }
            Hold(2 * kMiB);
        },
        "memory budget: a run on 1000 input bytes held [0-9]+ bytes live, past its budget of "
        "1048576 bytes");
    EXPECT_DEATH(
        {
            const CountedRun run({0, 8 * kMiB}, 1000);
            Hold(4 * kMiB);
            const CountedStep step("composing it again", {0, kMiB}, 10);
            Hold(2 * kMiB);
        },
        "memory budget: composing it again on 10 input bytes held [0-9]+ bytes live, past its "
        "budget of 1048576 bytes \\(0 per input byte \\+ 1048576\\)");
}

}  // namespace
