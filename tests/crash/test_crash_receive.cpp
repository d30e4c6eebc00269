// Kill-at-any-moment for receiving: a child polls an endless inbox into a
// message database and is killed with SIGKILL at random moments (a seeded
// schedule). After each kill the next poll must leave every mail up to the
// stored last id in the database exactly once: none lost between the last id
// and the records, none twice.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "kill_child.h"
#include "plugin/core/exchange_fixture.h"

namespace {

constexpr int kKills = 120;
constexpr int kMaxDelayUs = 60000;
constexpr unsigned kSeed = 20261215;

TEST(CrashReceive, KilledAtRandomMomentsEveryMailIsStoredExactlyOnce) {
    exchange_test::HostFolder host(FAKE_OSTREL);
    exchange_test::FakeMail mail(host.path() / "Ostrel.so");
    auto generate = reinterpret_cast<void (*)(const char*)>(
        dlsym(dlopen((host.path() / "Ostrel.so").c_str(), RTLD_NOW | RTLD_NOLOAD),
              "FakeOstrel_Generate"));
    ASSERT_NE(generate, nullptr);
    generate("other@tax.example");
    test_support::TempDir dir("vostry-crash");
    const auto database = dir / "TaxData.db";
    exchange_test::MakeTaxDataDb(database);

    std::mt19937 random(kSeed);
    std::uniform_int_distribution<int> delayUs(0, kMaxDelayUs);
    int failures = 0;
    for (int i = 0; i < kKills && failures <= 5; ++i) {
        const int delay = delayUs(random);
        const auto run =
            crash_test::RunAndKill(CRASH_RECEIVE_CHILD, {host.path().string(), database.string()},
                                   std::chrono::microseconds(delay));
        ASSERT_TRUE(run.started);
        ASSERT_TRUE(run.ready) << "the child did not start";
        ASSERT_TRUE(run.killed) << "the child ended by itself, status " << run.status;

        // The next poll, then every mail up to the last id once.
        vostry::CTaxDataManager manager;
        ASSERT_TRUE(manager.Open(database.string(), "corp")) << manager.GetLastError();
        const int received = manager.ReceiveNew("corp@tax.example");
        const std::string last = manager.GetLastId();
        manager.Close();
        const int expected = last.empty() ? 0 : std::stoi(last.substr(1));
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
}

}  // namespace
