// Kill-at-any-moment for the messenger host's contact database: a child adds,
// changes and removes contacts and is killed with SIGKILL at random moments (a
// seeded schedule). After each kill the database opens, passes SQLite's
// integrity check, keeps the account's settings, and holds no settings of a
// removed contact (a removal takes the contact and its settings at once).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <random>

#include "kill_child.h"
#include "platform/messenger-host/host_core.h"
#include "support/fixtures/temp_dir.h"

namespace {

constexpr int kKills = 40;
constexpr int kMaxDelayUs = 30000;
constexpr unsigned kSeed = 20261215;

std::string QueryText(const std::filesystem::path& file, const char* sql) {
    sqlite3* db = nullptr;
    std::string text = "(no answer)";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* value = sqlite3_column_text(stmt, 0);
            text = value ? reinterpret_cast<const char*>(value) : "";
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return text;
}

TEST(CrashContacts, KilledAtRandomMomentsTheContactDatabaseStaysWhole) {
    test_support::TempDir dir("contacts-crash");
    const auto file = dir / "contacts.db";
    std::mt19937 random(kSeed);
    std::uniform_int_distribution<int> delayUs(0, kMaxDelayUs);
    for (int i = 0; i < kKills; ++i) {
        const int delay = delayUs(random);
        const auto run = crash_test::RunAndKill(CRASH_CONTACTS_CHILD, {dir.path().string()},
                                                std::chrono::microseconds(delay));
        ASSERT_TRUE(run.started);
        ASSERT_TRUE(run.ready) << "the child did not start";
        ASSERT_TRUE(run.killed) << "the child ended by itself, status " << run.status;

        ASSERT_NO_THROW(messenger_host::ContactDb reopened(file)) << "kill " << i;
        ASSERT_EQ(QueryText(file, "PRAGMA integrity_check"), "ok") << "kill " << i;
        ASSERT_EQ(QueryText(file,
                            "SELECT COUNT(*) FROM settings WHERE contact <> 0 AND contact"
                            " NOT IN (SELECT id FROM contacts)"),
                  "0")
            << "settings of a removed contact, kill " << i << " after " << delay << " us";
        messenger_host::ContactDb contacts(file);
        ASSERT_EQ(contacts.Setting(0, "JABBER", "LoginName"), "zhangwei") << "kill " << i;
    }
}

}  // namespace
