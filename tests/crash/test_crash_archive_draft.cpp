// Kill-at-any-moment for saving a filing as a draft over its own stored
// draft (the same id): a child saves again and again and is killed with
// SIGKILL at random moments (a seeded schedule). After each kill the database
// is whole and, once a draft was stored, holds exactly that one draft, whose
// forms and files read back.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "kill_child.h"
#include "plugin/core/ArchiveMessages.h"
#include "plugin/core/exchange_fixture.h"

namespace {

constexpr int kKills = 40;
constexpr int kMaxDelayUs = 40000;
constexpr unsigned kSeed = 20261215;
constexpr char kId[] = "6F1C2B9A-0D3E-4F5A-8B7C-112233445566";

TEST(CrashArchiveDraft, KilledWhileSavingAFilingItsDraftStaysWhole) {
    test_support::TempDir dir("vostry-crash-archive-draft");
    const auto database = dir / "TaxData.db";
    exchange_test::MakeTaxDataDb(database);

    std::mt19937 random(kSeed);
    std::uniform_int_distribution<int> delayUs(0, kMaxDelayUs);
    int failures = 0;
    bool stored = false;
    for (int i = 0; i < kKills && failures <= 5; ++i) {
        const int delay = delayUs(random);
        const auto run = crash_test::RunAndKill(CRASH_ARCHIVE_DRAFT_CHILD, {database.string(), kId},
                                                std::chrono::microseconds(delay));
        ASSERT_TRUE(run.started);
        ASSERT_TRUE(run.ready) << "the child did not start";
        ASSERT_TRUE(run.killed) << "the child ended by itself, status " << run.status;

        const int rows = exchange_test::QueryInt(database, "SELECT COUNT(*) FROM maindata");
        const int drafts = exchange_test::QueryInt(
            database,
            std::string("SELECT COUNT(*) FROM maindata WHERE state = -1 AND id = '") + kId + "'");
        if (drafts > 0) stored = true;
        bool readable = true;
        if (stored) {
            vostry::CTaxDataManager manager;
            vostry::SArchivesInfo info;
            vostry::SErrorInfo error;
            readable = manager.Open(database.string(), "corp") &&
                       vostry::GetArchive(manager, kId, info, error) == 1 &&
                       info.forms.size() == 1 && info.attachments.size() == 2;
        }
        if (rows != drafts || (stored && drafts != 1) || !readable) {
            ++failures;
            ADD_FAILURE() << "kill " << i << " after " << delay << " us: " << rows << " rows, "
                          << drafts << " drafts, readable " << readable;
        }
    }
    EXPECT_TRUE(stored);
    EXPECT_EQ(failures, 0);
}

}  // namespace
