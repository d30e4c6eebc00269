// Kill-at-any-moment: a child process runs a write path of the local database
// in a loop and is killed with SIGKILL at random moments (a seeded schedule).
// After each kill the database must pass SQLite's integrity check and the
// path's invariants.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "client/db/Sqlitedb.h"
#include "client/session/Globle.h"
#include "client/session/Printparams.h"
#include "crash_paths.h"
#include "kill_child.h"
#include "platform/ui/messagebox.h"
#include "sim/invoicing-server/invoicing_server.h"
#include "support/fixtures/temp_dir.h"

namespace {

constexpr int kKillsPerPath = 200;
constexpr int kMaxDelayUs = 30000;
constexpr unsigned kSeed = 20261214;

std::string IntegrityCheck(SqliteDb& db) {
    SqliteQuery q = db.RunQuery("PRAGMA integrity_check");
    std::string out;
    for (; !q.AtEnd(); q.Advance()) out += q.ColumnStr(0) + ";";
    return out == "ok;" ? std::string() : out;
}

class CrashTest : public ::testing::TestWithParam<crash_test::Path> {
protected:
    void SetUp() override {
        server_ = std::make_unique<sim::invoicing::Server>(
            sim::invoicing::LoadDataSet(SIM_INVOICING_DATA));
        server_->Start(0);
        ASSERT_TRUE(Globle::WriteHomePage(server_->BaseUrl()));
        platform::ui::SetBoxes(&boxes_);
    }
    void TearDown() override {
        platform::ui::SetBoxes(nullptr);
        server_.reset();
    }

    test_support::TempDir dir_{"fennimar-crash"};
    test_support::TempRegistry registry_;
    platform::ui::RecordingBoxes boxes_;
    std::unique_ptr<sim::invoicing::Server> server_;
};

TEST_P(CrashTest, KilledAtRandomMomentsTheDatabaseStaysWhole) {
    const crash_test::Path& path = GetParam();

    // One complete run on a database of its own gives the reference.
    const std::string referencePath = (dir_ / "reference.db").string();
    Printparams::LocalDatabasePath = referencePath;
    ASSERT_NO_THROW(path.run(crash_test::Context{referencePath}));
    SqliteDb reference;
    reference.OpenFile(referencePath);

    const std::string database = (dir_ / "Fennimar.txt").string();
    {
        SqliteDb create;
        create.OpenFile(database);
    }

    std::mt19937 random(kSeed);
    std::uniform_int_distribution<int> delayUs(0, kMaxDelayUs);
    int kills = 0, failures = 0, whole = 0, none = 0;
    for (int i = 0; i < kKillsPerPath; ++i) {
        const int delay = delayUs(random);
        const auto run = crash_test::RunAndKill(CRASH_CHILD, {path.name, database},
                                                std::chrono::microseconds(delay));
        ASSERT_TRUE(run.started);
        ASSERT_TRUE(run.ready) << "the child did not start";
        // The child ran until it was killed: it never gave up on its own.
        ASSERT_TRUE(run.killed) << "the child ended by itself, status " << run.status;
        ++kills;

        SqliteDb db;
        try {
            db.OpenFile(database);
            const std::string integrity = IntegrityCheck(db);
            const std::string invariant = path.check(db, reference);
            if (!integrity.empty() || !invariant.empty()) {
                ++failures;
                ADD_FAILURE() << "kill " << i << " after " << delay << " us: " << integrity
                              << invariant;
            }
            // For the report: how often the path was caught before its data.
            if (invariant.empty())
                (db.QueryInteger("SELECT COUNT(*) FROM KVB_TAXPAYER") ? whole : none)++;
        } catch (const SqliteException& e) {
            ++failures;
            ADD_FAILURE() << "kill " << i << " after " << delay << " us: " << e.what();
        }
        if (failures > 5) break;
    }
    std::printf("crash path %s: %d kills, %d failures (%d whole, %d empty)\n", path.name, kills,
                failures, whole, none);
    RecordProperty("kills", kills);
    EXPECT_EQ(kills, kKillsPerPath);
    EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, CrashTest, ::testing::ValuesIn(crash_test::Paths()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
