/*
 * Checks the clock seam. A ScopedFakeClock becomes Current for its scope and stands still until
 * Advance, Deadline expiry and remaining time follow that fake time, and the previous clock
 * returns when the scope ends. Without a fake, NowEpochMs stays between two system-clock readings.
 */
#include "platform/clock/clock.h"

#include <gtest/gtest.h>

namespace pc = platform::clock;
using namespace std::chrono_literals;

TEST(Clock, FakeClockStandsStillUntilAdvancedAndIsRestoredAfterwards) {
    const pc::Clock* before = &pc::Current();
    {
        pc::ScopedFakeClock fake;
        fake.SetNowEpochMs(1'700'000'000'123);
        EXPECT_EQ(&pc::Current(), &fake);
        EXPECT_EQ(pc::NowEpochMs(), 1'700'000'000'123);

        // The deadline starts from the fake's now and expires at exactly 5000 ms: an advance of
        // 4999 ms leaves it live, and one more millisecond ends it with zero remaining.
        pc::Deadline deadline(5s);
        EXPECT_FALSE(deadline.Expired());
        EXPECT_EQ(deadline.Remaining(), pc::Duration(5s));
        fake.Advance(4999ms);
        EXPECT_FALSE(deadline.Expired());
        // 1'700'000'000'123 + 4999 gives 1'700'000'005'122. Real time that passed during the test
        // adds nothing.
        EXPECT_EQ(pc::NowEpochMs(), 1'700'000'005'122);
        fake.Advance(1ms);
        EXPECT_TRUE(deadline.Expired());
        EXPECT_EQ(deadline.Remaining(), pc::Duration::zero());
    }
    // Leaving the scope restores whichever clock was current before, not necessarily the system
    // clock.
    EXPECT_EQ(&pc::Current(), before);
}

TEST(Clock, SystemClockFollowsTheSystem) {
    const auto before = std::chrono::system_clock::now();
    const int64_t now = pc::NowEpochMs();
    const auto after = std::chrono::system_clock::now();
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    // Both readings are truncated to milliseconds in the same way as NowEpochMs, so a value taken
    // between them must fall inside the bracket.
    EXPECT_GE(now, duration_cast<milliseconds>(before.time_since_epoch()).count());
    EXPECT_LE(now, duration_cast<milliseconds>(after.time_since_epoch()).count());
}
