// The account's message database on a real file made from the shipped
// template: opening, storing, queries and pages, state changes, deletes and the
// last mail id, with the faults each operation must not have.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugin/core/TaxDataManager.h"
#include "support/fixtures/temp_dir.h"

using namespace vostry;

namespace {

// One day in seconds, used to spread record dates.
constexpr Time kDay = 86400;
// 2026-03-10 12:00:00 UTC: a day in the middle of a month whatever the zone.
constexpr Time kBase = 1773144000;

// A fixed-form id whose last twelve digits are n, zero-padded; for example Id(7) ends in
// 000000000007.
std::string Id(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

// From, Subject and Body carry n so that reads can be checked. A non-empty parent sets ParentId,
// which the sub-record queries filter on.
CTaxData Record(int n, int type, int state, Time date, const std::string& parent = {}) {
    CTaxData data;
    data.SetDataId(Id(n));
    if (!parent.empty()) data.SetParentId(parent);
    data.SetDataType(type);
    data.SetDataState(state);
    data.Date = date;
    data.From = "sender" + std::to_string(n) + "@bureau.example";
    data.Subject = "subject " + std::to_string(n);
    data.Body = "body " + std::to_string(n);
    return data;
}

// Runs SQL on the file beside the manager (fixtures that force failures).
void RunSql(const std::filesystem::path& file, const std::string& sql) {
    // A separate connection of its own. sqlite3_open creates a missing file, which is how
    // foreign.db comes to exist.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    // The message is copied, freed, and the connection closed before the assertion. A failed
    // ASSERT returns at once and would otherwise leak both.
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

std::vector<std::string> Ids(const std::vector<CTaxData>& rows) {
    std::vector<std::string> ids;
    for (const CTaxData& row : rows) ids.push_back(row.DataId);
    return ids;
}

class TaxDatabase : public ::testing::Test {
protected:
    // Each test gets a fresh copy of the shipped template, opened for user alice.
    void SetUp() override {
        std::filesystem::create_directories(account_);
        // copy_file fails on an existing target; the temporary directory is new for each test.
        std::filesystem::copy_file(TAXDATA_TEMPLATE, file_);
        ASSERT_TRUE(manager_.Open(file_.string(), "alice")) << manager_.GetLastError();
    }

    // The ids of a query's page, and its total.
    std::vector<std::string> Page(const SDataQuery& query, int* total = nullptr,
                                  int* rc = nullptr) {
        std::vector<CTaxData> rows;
        // Starts at -5 so that a QueryPage which never set the total is visible.
        int count = -5;
        const int result = manager_.QueryPage(query, rows, count);
        if (total) *total = count;
        if (rc) *rc = result;
        return Ids(rows);
    }

    // Declaration order matters: dir_ must exist before account_ and file_ are derived from it.
    test_support::TempDir dir_{"vostry-taxdata"};
    std::filesystem::path account_ = dir_ / "profile/alice";
    std::filesystem::path file_ = account_ / "TaxData.db";
    CTaxDataManager manager_;
};

TEST_F(TaxDatabase, OpenMakesThePrivateFilesFolderAndRefusesWhatIsNoDatabase) {
    // Open makes a Files folder beside the database, readable by the owner only (0700).
    EXPECT_EQ(manager_.GetFilesDir(), (account_ / "Files").string());
    struct stat st {};
    ASSERT_EQ(stat((account_ / "Files").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    test_support::WriteFile(dir_ / "text.db", "just some text, not a database at all .....");
    // A real SQLite file whose only table is foreign to the manager.
    RunSql(dir_ / "foreign.db", "CREATE TABLE other (x)");
    // A real database whose path is longer than the limit: refused, not cut.
    const std::filesystem::path deep = dir_.path() / std::string(150, 'd') / std::string(150, 'e');
    std::filesystem::create_directories(deep);
    std::filesystem::copy_file(TAXDATA_TEMPLATE, deep / "TaxData.db");
    const std::string longPath = (deep / "TaxData.db").string();
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"missing", (dir_ / "missing.db").string()},
        {"no database", (dir_ / "text.db").string()},
        {"other tables", (dir_ / "foreign.db").string()},
        {"too long", longPath},
        {"empty", ""},
    };
    // Each bad path must leave the manager closed with an error message. Later calls must fail
    // too: Insert answers false and Count answers -1.
    for (const auto& c : cases) {
        CTaxDataManager other;
        EXPECT_FALSE(other.Open(c.path, "bob")) << c.what;
        EXPECT_FALSE(other.IsOpen()) << c.what;
        EXPECT_FALSE(other.GetLastError().empty()) << c.what;
        CTaxData data = Record(1, 1, 0, kBase);
        EXPECT_FALSE(other.Insert(data)) << c.what;
        EXPECT_EQ(other.Count(SDataQuery{}), -1) << c.what;
    }
    // Opening a missing file must not create it.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.db")) << "no empty file is left behind";
}

TEST_F(TaxDatabase, StoresEveryFieldOfMainAndSubRecords) {
    CTaxData main = Record(1, taxtype::kArchive, taxstate::kHandled, kBase);
    // A quote inside a header value must survive the round trip.
    main.SetHeader("templateid", "TP'01");
    main.From = "企业<qiye@corp.example>";
    main.To = "officer@bureau.example";
    main.Subject = "增值税申报 'quoted' \"double\"";
    main.Body = "<?xml version=\"1.0\"?><Archive>税</Archive>";
    main.Attachments = "/home/a/Files/x__表1.xls\r\n/home/a/Files/y__表2.xls";
    // MessageId and ExtraAddress1 are not written, so they read back empty.
    main.MessageId = "not stored";
    main.ExtraAddress1 = "not stored";
    bool isNew = false;
    ASSERT_TRUE(manager_.Insert(main, &isNew)) << manager_.GetLastError();
    EXPECT_TRUE(isNew);

    CTaxData sub = Record(2, taxtype::kAuditReply, taxstate::kNew, kBase + 60, main.DataId);
    sub.SetIsSubChild(true);
    sub.IsOutData = false;
    ASSERT_TRUE(manager_.Insert(sub));

    CTaxData read;
    ASSERT_EQ(manager_.QueryById(main.DataId, read), 1);
    EXPECT_EQ(read.DataId, main.DataId);
    EXPECT_EQ(read.ParentId, "");
    // The test expects kArchive to read back as 9 and kHandled as 1. IsOutData, left at its
    // default, reads back true.
    EXPECT_EQ(read.DataType, 9);
    EXPECT_EQ(read.DataState, 1);
    EXPECT_TRUE(read.IsOutData);
    EXPECT_EQ(read.Date, main.Date);
    EXPECT_EQ(read.From, main.From);
    EXPECT_EQ(read.To, main.To) << "who a record went to is kept";
    EXPECT_EQ(read.Subject, main.Subject);
    EXPECT_EQ(read.Body, main.Body);
    EXPECT_EQ(read.Headers, main.Headers);
    EXPECT_EQ(read.GetHeader("templateid"), "TP'01");
    EXPECT_EQ(read.Attachments, main.Attachments);
    EXPECT_EQ(read.MessageId, "");
    EXPECT_EQ(read.ExtraAddress1, "");

    // Sub-records are not found by id among the main records.
    CTaxData none;
    // QueryById searches main records only.
    EXPECT_EQ(manager_.QueryById(sub.DataId, none), 0);
    SDataQuery subs;
    subs.ParentId = main.DataId;
    std::vector<CTaxData> rows;
    int total = 0;
    // Sub-records are listed by ParentId. Their sub flag, IsOutData false, type and headers come
    // back as stored.
    ASSERT_EQ(manager_.QueryPage(subs, rows, total), 1);
    EXPECT_EQ(rows[0].ParentId, main.DataId);
    EXPECT_TRUE(rows[0].IsSubChild);
    EXPECT_FALSE(rows[0].IsOutData);
    EXPECT_EQ(rows[0].DataType, 9);
    EXPECT_EQ(rows[0].Headers, sub.Headers);
}

// Values another writer stored as text in the number columns read as their
// text reads; records handed one by one carry nothing over from the row
// before; a page is appended to what the array holds.
TEST_F(TaxDatabase, RowsReadAsStoredAndHandedOneByOne) {
    // Text written into number columns: '7abc' must read as 7, 'TRUE' as an out record, '2.5' as 2
    // and 'x' as 0. A date without a time reads as midnight.
    RunSql(file_,
           "INSERT INTO maindata (id, user, datatype, boxtype, state, date, attachments) VALUES "
           "('a', 'alice', '7abc', 'TRUE', '2.5', '2026-03-10 08:00:00', '/x/1.xls'), "
           "('b', 'alice', 3, 0, -1, '2026-03-09 08:00:00', ''), "
           "('c', 'alice', 1, 2, 'x', '2026-03-08', '')");
    SDataQuery all;
    // A page size of 0 means all rows.
    all.PageSize = 0;
    // The one element already present shows that QueryPage appends: 4 elements afterwards, while
    // it answers 3 and the rows sit at rows[1..3], newest first.
    std::vector<CTaxData> rows(1);
    int total = 0;
    ASSERT_EQ(manager_.QueryPage(all, rows, total), 3);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(total, 3);
    const struct {
        const char* id;
        int type;
        bool out;
        int state;
        const char* date;
    } cases[] = {
        {"a", 7, true, 2, "2026-03-10 08:00:00"},
        {"b", 3, false, -1, "2026-03-09 08:00:00"},
        {"c", 1, false, 0, "2026-03-08 00:00:00"},
    };
    for (size_t i = 0; i < 3; ++i) {
        const CTaxData& row = rows[i + 1];
        EXPECT_EQ(row.DataId, cases[i].id);
        EXPECT_EQ(row.DataType, cases[i].type) << row.DataId;
        EXPECT_EQ(row.IsOutData, cases[i].out) << row.DataId;
        EXPECT_EQ(row.DataState, cases[i].state) << row.DataId;
        EXPECT_EQ(FormatDateTime(row.Date), cases[i].date) << row.DataId;
    }

    std::vector<std::string> attachments;
    int each = 0;
    // QueryEach hands each row to the function. Row a's attachments are moved out; rows b and c
    // must still read "", so nothing is left over from the row before.
    EXPECT_EQ(
        manager_.QueryEach(
            all, [&](CTaxData& row) { attachments.push_back(std::move(row.Attachments)); }, each),
        3);
    EXPECT_EQ(each, 3);
    EXPECT_EQ(attachments, (std::vector<std::string>{"/x/1.xls", "", ""}));
}

TEST_F(TaxDatabase, OnlyAHeldIdCountsAsAlreadyStored) {
    CTaxData data = Record(1, taxtype::kNotice, taxstate::kNew, kBase);
    bool isNew = false;
    // The first insert of an id is new.
    ASSERT_TRUE(manager_.Insert(data, &isNew));
    EXPECT_TRUE(isNew);
    data.Subject = "changed";
    // A second insert of the same id answers true with isNew false, and the stored subject stays
    // as first written.
    ASSERT_TRUE(manager_.Insert(data, &isNew)) << "a repeated mail is held already";
    EXPECT_FALSE(isNew);
    CTaxData read;
    ASSERT_EQ(manager_.QueryById(data.DataId, read), 1);
    EXPECT_EQ(read.Subject, "subject 1") << "the stored record stays as it was";

    // Any other refusal is a failure with the database's reason.
    RunSql(file_,
           "CREATE TRIGGER refuse BEFORE INSERT ON maindata WHEN NEW.subject = 'refused' "
           "BEGIN SELECT RAISE(ABORT, 'refused by a rule'); END");
    CTaxData refused = Record(2, taxtype::kNotice, taxstate::kNew, kBase);
    refused.Subject = "refused";
    // Any other refusal answers false, leaves isNew false, and carries the database's reason in
    // GetLastError.
    EXPECT_FALSE(manager_.Insert(refused, &isNew));
    EXPECT_FALSE(isNew);
    EXPECT_NE(manager_.GetLastError().find("refused by a rule"), std::string::npos);
    EXPECT_EQ(manager_.QueryById(refused.DataId, read), 0);

    CTaxData noId;
    // A record without an id is refused.
    EXPECT_FALSE(manager_.Insert(noId));
}

TEST_F(TaxDatabase, PagesAndFilters) {
    // Main records of alice: notices 1..20 (one a day, 1..5 handled, 6 a
    // draft), hints 21..23 on one and the same second; bob's notice 30.
    for (int n = 1; n <= 20; ++n) {
        // Notices 1..5 are handled, 6 is a draft, 7..20 are new: 14 new notices.
        const int state = n <= 5 ? 1 : n == 6 ? -1 : 0;
        ASSERT_TRUE(manager_.Insert(Record(n, taxtype::kNotice, state, kBase + n * kDay)));
    }
    for (int n = 21; n <= 23; ++n) {
        // The three hints share one date. Their subjects hold a percent sign, a quote and plain
        // letters for the keyword cases.
        CTaxData hint = Record(n, taxtype::kTaxHint, 0, kBase + 30 * kDay);
        hint.Subject = n == 21 ? "100% 申报" : n == 22 ? "O'Brien" : "abc";
        ASSERT_TRUE(manager_.Insert(hint));
    }
    {
        // Bob's notice sits in the same file, but alice's queries never count it: 20 notices and 3
        // hints give 23.
        CTaxDataManager bob;
        ASSERT_TRUE(bob.Open(file_.string(), "bob"));
        ASSERT_TRUE(bob.Insert(Record(30, taxtype::kNotice, 0, kBase)));
    }
    // Sub-records: replies to notice 1, audit replies to two parents.
    ASSERT_TRUE(manager_.Insert(Record(40, taxtype::kReply, 0, kBase, Id(1))));
    ASSERT_TRUE(manager_.Insert(Record(41, taxtype::kReadReceipt, 0, kBase + kDay, Id(1))));
    ASSERT_TRUE(manager_.Insert(Record(42, taxtype::kAuditReply, 0, kBase, Id(7))));
    ASSERT_TRUE(manager_.Insert(Record(43, taxtype::kAuditReply, 1, kBase, Id(8))));

    // Builds a default SDataQuery and lets a lambda change only the fields a case needs.
    auto query = [](auto change) {
        SDataQuery q;
        change(q);
        return q;
    };
    // Results come newest first, with equal dates ordered 23, 22, 21. Since includes its own day:
    // notices 18..20 plus the three hints make 6. State 0 gives 14 new notices plus 3 hints, 17.
    // Keywords act as LIKE patterns, so "100%申" matches "100% 申报". A quote is matched as text. The
    // injection text finds nothing.
    const struct {
        const char* what;
        SDataQuery query;
        int total;
        std::vector<std::string> ids;  // empty: only the count is checked
    } cases[] = {
        {"first page, newest first",
         query([](SDataQuery& q) { q.PageSize = 3; }),
         23,
         {Id(23), Id(22), Id(21)}},
        {"second page",
         query([](SDataQuery& q) { q.PageSize = 3, q.PageIndex = 1; }),
         23,
         {Id(20), Id(19), Id(18)}},
        {"beyond the last page", query([](SDataQuery& q) { q.PageIndex = 9; }), 23, {}},
        {"all rows",
         query([](SDataQuery& q) { q.PageSize = 0, q.DataType = 2; }),
         3,
         {Id(23), Id(22), Id(21)}},
        {"type and state",
         query([](SDataQuery& q) { q.DataType = 1, q.State = 1; }),
         5,
         {Id(5), Id(4), Id(3), Id(2), Id(1)}},
        {"state new", query([](SDataQuery& q) { q.State = 0; }), 17, {}},
        {"since a day",
         query([](SDataQuery& q) { q.Since = kBase + 18 * kDay; }),
         6,
         {Id(23), Id(22), Id(21), Id(20), Id(19), Id(18)}},
        {"keyword with a quote", query([](SDataQuery& q) { q.Keyword = "O'Brien"; }), 1, {Id(22)}},
        {"keyword in Chinese", query([](SDataQuery& q) { q.Keyword = "申报"; }), 1, {Id(21)}},
        {"keyword in a header", query([](SDataQuery& q) { q.Keyword = Id(7); }), 1, {Id(7)}},
        {"keyword in the body", query([](SDataQuery& q) { q.Keyword = "body 12"; }), 1, {Id(12)}},
        {"keyword: _ is any character",
         query([](SDataQuery& q) { q.Keyword = "a_c"; }),
         1,
         {Id(23)}},
        {"keyword: % is any run", query([](SDataQuery& q) { q.Keyword = "100%申"; }), 1, {Id(21)}},
        {"keyword is never SQL",
         query([](SDataQuery& q) { q.Keyword = "' OR 1=1 OR subject LIKE '"; }),
         0,
         {}},
        {"all sub-records", query([](SDataQuery& q) { q.ParentId = "*"; }), 4, {}},
        {"audit replies of every submission",
         query([](SDataQuery& q) { q.ParentId = "*", q.DataType = 9; }),
         2,
         {}},
        {"sub-records of one parent",
         query([](SDataQuery& q) { q.ParentId = Id(1); }),
         2,
         {Id(41), Id(40)}},
    };
    // For each case, the total from QueryPage and Count must agree. The ids are compared where
    // given, and the answer equals the number of rows appended, except beyond the last page.
    for (const auto& c : cases) {
        int total = -5, rc = -5;
        const std::vector<std::string> ids = Page(c.query, &total, &rc);
        EXPECT_EQ(total, c.total) << c.what;
        EXPECT_EQ(manager_.Count(c.query), c.total) << c.what;
        if (!c.ids.empty()) {
            EXPECT_EQ(ids, c.ids) << c.what;
        }
        if (c.total > 0 && std::string(c.what) != "beyond the last page") {
            EXPECT_EQ(rc, static_cast<int>(ids.size())) << c.what;
        }
    }

    // Beyond the last page: nothing appended, the array untouched.
    std::vector<CTaxData> rows(1);
    int total = 0;
    // Beyond the last page the call answers 0 and appends nothing, yet the total still reads 23.
    EXPECT_EQ(manager_.QueryPage(query([](SDataQuery& q) { q.PageIndex = 9; }), rows, total), 0);
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_EQ(total, 23);

    // Only new records count as unhandled: 14 notices and all 3 hints. Drafts and handled records
    // are left out.
    EXPECT_EQ(manager_.CountUnhandled(taxtype::kNotice), 14);
    EXPECT_EQ(manager_.CountUnhandled(taxtype::kTaxHint), 3);
}

TEST_F(TaxDatabase, PagesOfEqualDatesNeitherRepeatNorSkip) {
    // Forty records on one date: the page order needs a tie-breaker beyond the date.
    for (int n = 1; n <= 40; ++n) ASSERT_TRUE(manager_.Insert(Record(n, 1, 0, kBase)));
    std::set<std::string> seen;
    // Four pages of 10 must give 40 distinct ids, with none repeated and none skipped.
    for (int page = 0; page < 4; ++page) {
        SDataQuery query;
        query.PageSize = 10;
        query.PageIndex = page;
        for (const std::string& id : Page(query)) EXPECT_TRUE(seen.insert(id).second) << id;
    }
    EXPECT_EQ(seen.size(), 40u);
}

TEST_F(TaxDatabase, UpdateStateLeavesDraftsAndMarksSubRecordsOnRequest) {
    ASSERT_TRUE(manager_.Insert(Record(1, taxtype::kNotice, 0, kBase)));
    ASSERT_TRUE(manager_.Insert(Record(2, taxtype::kNotice, -1, kBase)));
    ASSERT_TRUE(manager_.Insert(Record(3, taxtype::kArchive, 0, kBase)));
    ASSERT_TRUE(manager_.Insert(Record(4, taxtype::kReply, 0, kBase, Id(1))));
    ASSERT_TRUE(manager_.Insert(Record(5, taxtype::kReadReceipt, -1, kBase, Id(1))));
    ASSERT_TRUE(manager_.Insert(Record(6, taxtype::kAuditReply, 0, kBase, Id(3))));

    // Finds record n in the main list, or in the sub list when sub is true. It answers -99 when
    // the record is absent.
    auto state = [this](int n, bool sub = false) {
        SDataQuery query;
        query.PageSize = 0;
        query.ParentId = sub ? "*" : "";
        std::vector<CTaxData> rows;
        int total = 0;
        manager_.QueryPage(query, rows, total);
        for (const CTaxData& row : rows)
            if (row.DataId == Id(n)) return row.DataState;
        return -99;
    };

    // One record with its sub-records.
    ASSERT_TRUE(manager_.UpdateState(-1, Id(1), 1, true));
    EXPECT_EQ(state(1), 1);
    EXPECT_EQ(state(4, true), 1);
    EXPECT_EQ(state(5, true), -1) << "a draft stays a draft";
    EXPECT_EQ(state(3), 0);
    EXPECT_EQ(state(6, true), 0) << "another parent's sub-record is untouched";

    // Every main record of any type, no sub-records.
    ASSERT_TRUE(manager_.UpdateState(-1, "", 1, false));
    EXPECT_EQ(state(3), 1);
    EXPECT_EQ(state(2), -1);
    EXPECT_EQ(state(6, true), 0);
    SDataQuery fresh, handledSubs;
    fresh.State = 0;
    handledSubs.ParentId = "*";
    handledSubs.State = 1;
    EXPECT_EQ(manager_.Count(fresh), 0);
    // Sub-record 4, marked together with its parent, is the only handled sub-record.
    EXPECT_EQ(manager_.Count(handledSubs), 1);
    EXPECT_EQ(manager_.CountUnhandled(taxtype::kNotice), 0);

    // A type filter.
    ASSERT_TRUE(manager_.UpdateState(taxtype::kArchive, "", 0, false));
    EXPECT_EQ(state(3), 0);
    EXPECT_EQ(state(1), 1);
}

TEST_F(TaxDatabase, DeleteAndSetLastIdAreWholeOrNothing) {
    ASSERT_TRUE(manager_.Insert(Record(1, taxtype::kNotice, 1, kBase)));
    ASSERT_TRUE(manager_.Insert(Record(2, taxtype::kReply, 0, kBase, Id(1))));
    ASSERT_TRUE(manager_.Insert(Record(3, taxtype::kReadReceipt, 0, kBase, Id(1))));
    ASSERT_TRUE(manager_.Insert(Record(4, taxtype::kNotice, 1, kBase)));
    ASSERT_TRUE(manager_.Insert(Record(5, taxtype::kReply, 0, kBase, Id(4))));
    SDataQuery allSubs;
    allSubs.ParentId = "*";
    SDataQuery mains;

    // The main record's delete fails after its sub-records went: both stay.
    RunSql(file_, "CREATE TRIGGER keep BEFORE DELETE ON maindata WHEN OLD.id = '" + Id(1) +
                      "' BEGIN SELECT RAISE(ABORT, 'kept by a rule'); END");
    EXPECT_FALSE(manager_.Delete(false, Id(1)));
    EXPECT_NE(manager_.GetLastError().find("kept by a rule"), std::string::npos);
    EXPECT_EQ(manager_.Count(allSubs), 3);
    EXPECT_EQ(manager_.Count(mains), 2);

    // true deletes just one sub-record.
    ASSERT_TRUE(manager_.Delete(true, Id(2)));
    EXPECT_EQ(manager_.Count(allSubs), 2);
    // Deleting main record 4 takes its sub-record 5 with it.
    ASSERT_TRUE(manager_.Delete(false, Id(4)));
    EXPECT_EQ(Page(allSubs), std::vector<std::string>{Id(3)});
    EXPECT_EQ(Page(mains), std::vector<std::string>{Id(1)});

    // The last id: per user, replaced whole; a failed insert keeps the old one.
    EXPECT_EQ(manager_.GetLastId(), "");
    ASSERT_TRUE(manager_.SetLastId("uid-1"));
    ASSERT_TRUE(manager_.SetLastId("uid-2"));
    EXPECT_EQ(manager_.GetLastId(), "uid-2");
    RunSql(file_,
           "CREATE TRIGGER nolast BEFORE INSERT ON lastidlist WHEN NEW.lastid = 'uid-bad' "
           "BEGIN SELECT RAISE(ABORT, 'no'); END");
    // The refused insert fails, and the earlier uid-2 survives, so the replacement is all or
    // nothing.
    EXPECT_FALSE(manager_.SetLastId("uid-bad"));
    EXPECT_EQ(manager_.GetLastId(), "uid-2");
    {
        CTaxDataManager bob;
        // Bob's last id is kept apart from alice's.
        ASSERT_TRUE(bob.Open(file_.string(), "bob"));
        EXPECT_EQ(bob.GetLastId(), "");
        ASSERT_TRUE(bob.SetLastId("bob-1"));
    }
    EXPECT_EQ(manager_.GetLastId(), "uid-2");
}

TEST_F(TaxDatabase, ATransactionKeepsSeveralCallsTogether) {
    {
        // While the guard lives, the manager's calls join one transaction. Leaving the scope
        // without Commit rolls all of them back.
        CTaxDataManager::Transaction tx(manager_);
        ASSERT_TRUE(tx.Begun());
        ASSERT_TRUE(manager_.Insert(Record(1, 1, 0, kBase)));
        ASSERT_TRUE(manager_.SetLastId("uid-9"));
        ASSERT_TRUE(manager_.UpdateState(-1, Id(1), 1, true));
        // Not committed: everything goes.
    }
    EXPECT_EQ(manager_.Count(SDataQuery{}), 0);
    EXPECT_EQ(manager_.GetLastId(), "");
    {
        CTaxDataManager::Transaction tx(manager_);
        ASSERT_TRUE(manager_.Insert(Record(1, 1, 0, kBase)));
        ASSERT_TRUE(manager_.SetLastId("uid-9"));
        // Commit keeps the insert and the last id together.
        ASSERT_TRUE(tx.Commit());
    }
    EXPECT_EQ(manager_.Count(SDataQuery{}), 1);
    EXPECT_EQ(manager_.GetLastId(), "uid-9");
}

// Another program reading the file holds it for a moment: a write and a
// transaction's commit wait for it instead of failing.
TEST_F(TaxDatabase, AWriteWaitsForAnotherProgramReadingTheFile) {
    // The reader holds an open read transaction for 300 ms. The insert, or the transaction's
    // commit, must wait for the read to end instead of failing.
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction);
        sqlite3* reader = nullptr;
        ASSERT_EQ(sqlite3_open_v2(file_.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM maindata;", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        std::thread release([reader] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
        });
        // A different id on each pass, so the count after the pass equals n.
        const int n = inTransaction ? 2 : 1;
        bool stored = false;
        if (inTransaction) {
            CTaxDataManager::Transaction tx(manager_);
            stored = manager_.Insert(Record(n, 1, 0, kBase)) && tx.Commit();
        } else {
            stored = manager_.Insert(Record(n, 1, 0, kBase));
        }
        release.join();
        sqlite3_close(reader);
        EXPECT_TRUE(stored) << manager_.GetLastError();
        EXPECT_EQ(manager_.Count(SDataQuery{}), n);
    }
}

TEST_F(TaxDatabase, ThreadsShareTheOneConnection) {
    // Four threads each insert, query and mark 12 records on the one manager. No call may fail,
    // and all 48 records end up handled.
    constexpr int kThreads = 4, kEach = 12;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Ids of different threads never collide: thread t uses t*1000 and up.
                const int n = t * 1000 + i;
                if (!manager_.Insert(Record(n, 1, 0, kBase + i))) ++failures;
                std::vector<CTaxData> rows;
                int total = 0;
                if (manager_.QueryPage(SDataQuery{}, rows, total) < 0) ++failures;
                if (!manager_.UpdateState(1, Id(n), 1, true)) ++failures;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0) << manager_.GetLastError();
    SDataQuery handled;
    handled.State = 1;
    EXPECT_EQ(manager_.Count(handled), kThreads * kEach);
}

}  // namespace
