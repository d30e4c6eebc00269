// Kill-at-any-moment for saving a draft over a draft: a child stores a new
// notice draft and then deletes the one it replaces, in a loop, and is killed
// with SIGKILL at random moments (a seeded schedule). After each kill the
// database is whole and still holds a draft: the old one goes only after the
// new one is stored, so no kill loses the user's text.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "kill_child.h"
#include "plugin/core/exchange_fixture.h"

namespace {

constexpr int kKills = 60;
constexpr int kMaxDelayUs = 40000;
constexpr unsigned kSeed = 20261216;

std::string IntegrityCheck(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return result;
}

TEST(CrashDraft, KilledWhileReplacingADraftNoDraftIsLost) {
    test_support::TempDir dir("vostry-crash-draft");
    const auto database = dir / "TaxData.db";
    exchange_test::MakeTaxDataDb(database);

    std::mt19937 random(kSeed);
    std::uniform_int_distribution<int> delayUs(0, kMaxDelayUs);
    int failures = 0;
    bool stored = false;
    for (int i = 0; i < kKills && failures <= 5; ++i) {
        const int delay = delayUs(random);
        const auto run = crash_test::RunAndKill(CRASH_DRAFT_CHILD, {database.string()},
                                                std::chrono::microseconds(delay));
        ASSERT_TRUE(run.started);
        ASSERT_TRUE(run.ready) << "the child did not start";
        ASSERT_TRUE(run.killed) << "the child ended by itself, status " << run.status;

        const std::string integrity = IntegrityCheck(database);
        const int drafts = exchange_test::QueryInt(
            database, "SELECT COUNT(*) FROM maindata WHERE datatype = 1 AND state = -1");
        const int others =
            exchange_test::QueryInt(database, "SELECT COUNT(*) FROM maindata WHERE state <> -1");
        if (drafts > 0) stored = true;
        if (integrity != "ok" || (stored && drafts < 1) || others != 0) {
            ++failures;
            ADD_FAILURE() << "kill " << i << " after " << delay << " us: " << integrity << ", "
                          << drafts << " drafts, " << others << " other rows";
        }
    }
    EXPECT_TRUE(stored);
    EXPECT_EQ(failures, 0);
}

}  // namespace
