// Kill-at-any-moment for receiving: a child polls an endless inbox into a
// message database and is killed with SIGKILL at random moments (a seeded
// schedule). After each kill the next poll must leave every mail up to the
// stored last id in the database exactly once: none lost between the last id
// and the records, none twice (mails the library skips as too large are
// passed by the last id and never stored).
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "kill_child.h"
#include "plugin/core/exchange_fixture.h"

namespace {

constexpr int kKills = 120;
constexpr int kMaxDelayUs = 60000;
constexpr unsigned kSeed = 20261215;

// Kills the child `kills` times; with `skipping` the inbox holds mails that
// the library skips as too large, which the last id passes and the database
// never holds.
void KillAndCheck(bool skipping, int kills) {
    exchange_test::HostFolder host(FAKE_OSTREL);
    exchange_test::FakeMail mail(host.path() / "Ostrel.so");
    void* fake = dlopen((host.path() / "Ostrel.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto generate = reinterpret_cast<void (*)(const char*)>(
        dlsym(fake, skipping ? "FakeOstrel_GenerateSkipping" : "FakeOstrel_Generate"));
    auto skipped = reinterpret_cast<int (*)(long)>(dlsym(fake, "FakeOstrel_Skipped"));
    ASSERT_NE(generate, nullptr);
    ASSERT_NE(skipped, nullptr);
    generate("other@tax.example");
    test_support::TempDir dir("vostry-crash");
    const auto database = dir / "TaxData.db";
    exchange_test::MakeTaxDataDb(database);
    std::vector<std::string> args = {host.path().string(), database.string()};
    if (skipping) args.push_back("skipping");

    std::mt19937 random(kSeed);
    std::uniform_int_distribution<int> delayUs(0, kMaxDelayUs);
    int failures = 0;
    long upTo = 0;
    for (int i = 0; i < kills && failures <= 5; ++i) {
        const int delay = delayUs(random);
        const auto run =
            crash_test::RunAndKill(CRASH_RECEIVE_CHILD, args, std::chrono::microseconds(delay));
        ASSERT_TRUE(run.started);
        ASSERT_TRUE(run.ready) << "the child did not start";
        ASSERT_TRUE(run.killed) << "the child ended by itself, status " << run.status;

        // The next poll, then every mail up to the last id once.
        vostry::CTaxDataManager manager;
        ASSERT_TRUE(manager.Open(database.string(), "corp")) << manager.GetLastError();
        const int received = manager.ReceiveNew("corp@tax.example");
        const std::string last = manager.GetLastId();
        manager.Close();
        upTo = last.empty() ? 0 : std::stol(last.substr(1));
        int expected = 0;
        for (long k = 1; k <= upTo; ++k)
            if (!skipping || !skipped(k)) ++expected;
        const int stored = exchange_test::QueryInt(database, "SELECT COUNT(*) FROM maindata");
        const int distinct =
            exchange_test::QueryInt(database, "SELECT COUNT(DISTINCT id) FROM maindata");
        if (received < 0 || stored != expected || distinct != expected) {
            ++failures;
            ADD_FAILURE() << "kill " << i << " after " << delay << " us: poll " << received
                          << ", last id " << last << ", " << stored << " stored";
        }
    }
    EXPECT_EQ(failures, 0);
    // A receive of skipped mails only (mails 201 to 300) moved the last id on.
    EXPECT_GT(upTo, 300);
}

TEST(CrashReceive, KilledAtRandomMomentsEveryMailIsStoredExactlyOnce) {
    KillAndCheck(false, kKills);
}

// Receives that return no mail, only a last id past skipped ones, are killed
// as well: no mail before that id is lost, none stored twice.
TEST(CrashReceive, KilledWithSkippedMailsEveryOtherMailIsStoredExactlyOnce) {
    KillAndCheck(true, kKills);
}

}  // namespace
