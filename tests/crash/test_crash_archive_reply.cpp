// Kill-at-any-moment for the officer's audit reply: a child answers fresh
// submissions again and again and is killed with SIGKILL at random moments (a
// seeded schedule). After each kill every submission with a stored reply reads
// as handled and every handled one has its reply: the reply and the state are
// never kept apart.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "kill_child.h"
#include "plugin/core/exchange_fixture.h"

namespace {

constexpr int kKills = 40;
constexpr int kMaxDelayUs = 40000;
constexpr unsigned kSeed = 20261215;

TEST(CrashArchiveReply, KilledWhileReplyingTheReplyAndTheStateStayTogether) {
    exchange_test::HostFolder host(FAKE_OSTREL);
    test_support::TempDir dir("vostry-crash-archive-reply");
    const auto database = dir / "TaxData.db";
    exchange_test::MakeTaxDataDb(database);

    std::mt19937 random(kSeed);
    std::uniform_int_distribution<int> delayUs(0, kMaxDelayUs);
    int failures = 0;
    for (int i = 0; i < kKills && failures <= 5; ++i) {
        const int delay = delayUs(random);
        const auto run = crash_test::RunAndKill(CRASH_ARCHIVE_REPLY_CHILD,
                                                {host.path().string(), database.string()},
                                                std::chrono::microseconds(delay));
        ASSERT_TRUE(run.started);
        ASSERT_TRUE(run.ready) << "the child did not start";
        ASSERT_TRUE(run.killed) << "the child ended by itself, status " << run.status;

        const int unhandledWithReply =
            exchange_test::QueryInt(database,
                                    "SELECT COUNT(*) FROM maindata m WHERE m.state = 0 AND EXISTS "
                                    "(SELECT 1 FROM subdata s WHERE s.parentid = m.id)");
        const int handledWithoutReply = exchange_test::QueryInt(
            database,
            "SELECT COUNT(*) FROM maindata m WHERE m.state = 1 AND NOT EXISTS "
            "(SELECT 1 FROM subdata s WHERE s.parentid = m.id)");
        vostry::CTaxDataManager manager;
        const bool opens = manager.Open(database.string(), "officer");
        if (unhandledWithReply != 0 || handledWithoutReply != 0 || !opens) {
            ++failures;
            ADD_FAILURE() << "kill " << i << " after " << delay << " us: " << unhandledWithReply
                          << " unhandled with a reply, " << handledWithoutReply
                          << " handled without one, opens " << opens;
        }
    }
    // Each child stores one whole reply before it says it is under way: more
    // replies than children show that kills also fell after replies of their own.
    EXPECT_GT(exchange_test::QueryInt(database, "SELECT COUNT(*) FROM subdata"), kKills);
    EXPECT_EQ(failures, 0);
}

}  // namespace
