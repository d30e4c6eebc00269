// invoiceCancel and invoiceBlankCancel on real database files filled with the
// stand-in server's sample data.
//
// Sample data: taxpayer 1001 (registration number 440301123456789) with
// terminal 3001 holding the free ranges 6001 (…110, 00000001-00000500) and
// 6003 (…120, 00000001-00000200), and terminal 3002 holding range 6002
// (…110, 00000501-00001000). The sample's cancelled runs are removed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/commands/MyCommandHandler.h"
#include "client/db/Sqlitedb.h"
#include "client/invoicing/ClientTerminals.h"
#include "client/invoicing/InvoiceVoiding.h"
#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "support/fixtures/offline_fixture.h"
#include "support/fixtures/sample_database.h"
#include "support/fixtures/sample_session.h"

namespace {

using invoicing::BlankCancelResult;
using offline_test::OpenTransactionBoxes;

// The invoice codes of the sample ranges: 6001 and 6002 carry the …110 code, 6003 the …120 one.
constexpr char kCode110[] = "144031300110";
constexpr char kCode120[] = "144031300120";
// Fixed clock readings in epoch milliseconds; kLaterTime is the larger, so a test can tell which
// call wrote a stored time.
constexpr int64_t kVoidTime = 1765000000000;
constexpr int64_t kLaterTime = 1765000999999;

// Each case that needs a fresh database file calls SetUp and TearDown itself inside its loop, then
// calls SetUp once more at the end so that the TearDown the test framework runs after the body has
// a set-up fixture to undo.
class VoidingTest : public offline_test::OfflineTest {
public:
    using OfflineTest::Exec;

protected:
    void SetUp() override {
        // The base set-up runs first; the sample data is then written to the file at
        // Printparams::LocalDatabasePath.
        OfflineTest::SetUp();
        test_support::WriteSampleDataSet(Printparams::LocalDatabasePath.str());
        // The tests record their own runs, from an empty table.
        Exec("DELETE FROM KVB_INVOICE_CANCEL");
        // The session is the sample taxpayer 1001, and 3001 is the current terminal, so the code
        // under test sees the sample's own taxpayer and terminal.
        test_support::UseSampleTaxpayerSession();
        Printparams::CurrentClientId = "3001";
        // Boxes and scripts left by earlier work are cleared, so each check sees only what the
        // code under test showed or ran.
        boxes_.Clear();
        window_.scripts.clear();
    }
    void TearDown() override {
        // The session is cleared before the base tear-down runs.
        test_support::ClearSession();
        OfflineTest::TearDown();
    }

    // An invoice row as the issue leaves it (state and voiding time given).
    void AddInvoice(int id, const std::string& code, const std::string& no, int taxpayer, int state,
                    const std::string& invalidDate = "NULL") {
        // invalidDate is spliced into the SQL unquoted: the default "NULL" stores SQL NULL, while
        // a digit string such as "1700000000000" stores an integer, which Invoices() then reports
        // as "(integer)".
        Exec(
            "INSERT INTO KVB_INVOICE_MAIN (INVOICE_ID, INVOICE_CODE, INVOICE_NO, TAXPAYER_ID, "
            "INVOICE_STATE, INVALID_DATE, SMALL_SUM) VALUES (" +
            std::to_string(id) + ", '" + code + "', '" + no + "', " + std::to_string(taxpayer) +
            ", " + std::to_string(state) + ", " + invalidDate + ", '8.00')");
    }
    // Every invoice as "code/no:state:INVALID_DATE(type)", in id order.
    std::string Invoices() {
        // group_concat over the id-ordered subquery gives one comparable string, and IFNULL turns
        // an empty table into "". typeof shows whether voiding stored INVALID_DATE as an integer
        // or as text, e.g. "144031300110/00000001:3:1765000000000(integer)".
        return Scalar(
            "SELECT IFNULL(group_concat(R, ' '), '') FROM (SELECT INVOICE_CODE || '/' || "
            "INVOICE_NO || ':' || INVOICE_STATE || ':' || IFNULL(INVALID_DATE, '-') || '(' || "
            "typeof(INVALID_DATE) || ')' AS R FROM KVB_INVOICE_MAIN ORDER BY INVOICE_ID)");
    }
    // Everything a blank cancel may write: the cancel rows, the ranges' flags
    // and the terminals' positions.
    std::string BlankState() {
        // The three parts are joined by " | ". A NULL IFUSED shows as "<null>", so a flag cleared
        // to NULL differs from "0". Refusal cases compare this string before and after a call to
        // show that nothing was written.
        return Scalar(
            "SELECT (SELECT IFNULL(group_concat(CANCLE_ID || ':' || START_NO || '-' || END_NO, "
            "' '), '') FROM KVB_INVOICE_CANCEL) || ' | ' || (SELECT group_concat(ID || '=' || "
            "IFNULL(IFUSED, '<null>'), ' ') FROM KVB_INVOICE_CLIENT) || ' | ' || (SELECT "
            "group_concat(ID || '@' || INVOICE_CODE || '/' || INVOICE_NO, ' ') FROM "
            "KVB_TAXPAYER_CLIENT)");
    }
    std::string Ifused(int rangeId) {
        // A NULL flag reads as "<null>", which keeps it apart from "0" and "1".
        return Scalar("SELECT IFNULL(IFUSED,'<null>') FROM KVB_INVOICE_CLIENT WHERE ID = " +
                      std::to_string(rangeId));
    }
    // The defaults match the sample session: taxpayer 1001, terminal 3001 and the …110 code. The
    // page date is passed through, but the recording test shows that it is never stored.
    BlankCancelResult Cancel(const std::string& start, const std::string& end,
                             const std::string& code = kCode110,
                             const std::string& taxpayer = "1001",
                             const std::string& terminal = "3001",
                             const std::string& date = "2024-05-01") {
        // The fake clock holds kVoidTime only while this call runs, so every cancel recorded
        // through this helper carries that time.
        platform::clock::ScopedFakeClock clock;
        clock.SetNowEpochMs(kVoidTime);
        return invoicing::CancelBlankInvoices(start, end, code, taxpayer, terminal, date);
    }
    // The number that the number finder offers terminal 3001 next.
    std::string NextNumber() {
        // A separate connection to the same file, so the finder reads what the code under test
        // committed.
        SqliteDb db;
        db.OpenFile(Printparams::LocalDatabasePath.str());
        const invoicing::NumberSearch s =
            invoicing::SearchNextNumber(db, Printparams::TaxRegisterNo, "1001", 3001);
        // The result is "code/eight-digit number" when a number is found and "none" otherwise,
        // e.g. "144031300110/00000002" once run 00000001-00000001 is cancelled.
        return s.status == invoicing::NumberSearch::Status::Found
                   ? s.code + "/" + invoicing::EightDigits(s.next)
                   : "none";
    }
};

// ---- voiding -----------------------------------------------------------------

TEST_F(VoidingTest, VoidsOnlyANormalInvoiceOfTheSessionsTaxpayerOnce) {
    AddInvoice(1, kCode110, "00000001", 1001, 1);
    AddInvoice(2, kCode110, "00000002", 1002, 1);  // another taxpayer's
    // Already void (state 3) with an earlier time of its own, so a case can check that voiding
    // keeps the first time.
    AddInvoice(3, kCode110, "00000003", 1001, 3, "1700000000000");
    AddInvoice(4, kCode120, "00000001", 1001, 1);  // the same number, another code
    // Rows 2 to 4 must come through every case unchanged; each expected string is the state of row
    // 1 followed by these.
    const std::string untouched =
        "144031300110/00000002:1:-(null) 144031300110/00000003:3:1700000000000(integer) "
        "144031300120/00000001:1:-(null)";

    // The cases run in table order on the same rows, so later cases see the effects of earlier
    // ones. "a normal invoice" voids row 1, and "voided a second time" then checks that kLaterTime
    // does not replace kVoidTime.
    struct Case {
        const char* name;
        std::string code, no;
        int64_t at;
        int answer;
        std::string invoices;  // every invoice afterwards
    };
    // Numbers are matched as stored text, so "1" does not find "00000001". Only the first match of
    // code, number and the session's taxpayer in state 1 answers 1.
    const std::vector<Case> cases = {
        {"no such number", kCode110, "00000009", kVoidTime, 0,
         "144031300110/00000001:1:-(null) " + untouched},
        {"the number without its leading zeros", kCode110, "1", kVoidTime, 0,
         "144031300110/00000001:1:-(null) " + untouched},
        {"another taxpayer's invoice", kCode110, "00000002", kVoidTime, 0,
         "144031300110/00000001:1:-(null) " + untouched},
        {"void already: keeps its first time", kCode110, "00000003", kVoidTime, 0,
         "144031300110/00000001:1:-(null) " + untouched},
        {"a normal invoice", kCode110, "00000001", kVoidTime, 1,
         "144031300110/00000001:3:1765000000000(integer) " + untouched},
        {"voided a second time", kCode110, "00000001", kLaterTime, 0,
         "144031300110/00000001:3:1765000000000(integer) " + untouched},
        {"empty code", "", "00000001", kVoidTime, 0,
         "144031300110/00000001:3:1765000000000(integer) " + untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets its own clock time, so the stored INVALID_DATE shows which call wrote it.
        platform::clock::ScopedFakeClock clock;
        clock.SetNowEpochMs(c.at);
        EXPECT_EQ(invoicing::VoidInvoice(c.code, c.no), c.answer);
        EXPECT_EQ(Invoices(), c.invoices);
    }
    // Voiding never shows a box or runs a script, whether it answers 1 or 0.
    EXPECT_TRUE(BoxTexts().empty()) << testing::PrintToString(BoxTexts());
    EXPECT_TRUE(window_.scripts.empty());

    // Without a login nothing is voided, the command's member answers 0 too.
    test_support::ClearSession();
    // The command member is tried without a login first, then with the session back. Row 4 (code
    // …120) is used because row 1 is void by now; the stored time is the later clock reading.
    auto handler = platform::automation::Ref<MyCommandHandler>::Adopt(new MyCommandHandler());
    EXPECT_EQ(handler->VoidInvoice(kCode120, "00000001"), 0);
    test_support::UseSampleTaxpayerSession();
    platform::clock::ScopedFakeClock clock;
    clock.SetNowEpochMs(kLaterTime);
    EXPECT_EQ(handler->VoidInvoice(kCode120, "00000001"), 1);
    EXPECT_EQ(Scalar("SELECT INVOICE_STATE || ':' || INVALID_DATE FROM KVB_INVOICE_MAIN WHERE "
                     "INVOICE_ID = 4"),
              "3:1765000999999");
}

// Each case takes a fresh database because the trigger and the dropped table stay in the file. The
// invoice is added before the case's SQL runs, since adding it after the table is dropped would
// fail.
TEST_F(VoidingTest, ADatabaseErrorAnswersZeroAndIsLogged) {
    struct Case {
        const char* name;
        const char* sql;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"update refused",
         "CREATE TRIGGER no_void BEFORE UPDATE ON KVB_INVOICE_MAIN BEGIN "
         "SELECT RAISE(ABORT, 'invoice locked'); END",
         "invoice locked"},
        {"no invoice table", "DROP TABLE KVB_INVOICE_MAIN", "no such table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        AddInvoice(1, kCode110, "00000001", 1001, 1);
        Exec(c.sql);
        platform::log::ScopedCapture log;
        // A failing update answers 0 like a refusal. The log must hold both the database's message
        // and the code/number that was being voided.
        EXPECT_EQ(invoicing::VoidInvoice(kCode110, "00000001"), 0);
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
        EXPECT_NE(log.Text().find("144031300110/00000001"), std::string::npos) << log.Text();
        EXPECT_TRUE(BoxTexts().empty());
        // Only the trigger case leaves the table in place to read back; the row stays normal with
        // no voiding time.
        if (std::string(c.name) == "update refused") {
            EXPECT_EQ(Invoices(), "144031300110/00000001:1:-(null)");
        }
        TearDown();
    }
    // Rebalances the last TearDown of the loop before the framework runs its own.
    SetUp();
}

// ---- blank cancelling ------------------------------------------------------

TEST(BlankRunCheck, ChecksThePagesValuesWithoutTheDatabase) {
    struct Case {
        std::string start, end, taxpayer, terminal, session;
        const char* box;  // null: accepted
        int64_t count;
    };
    const std::vector<Case> cases = {
        {"00000001", "00000001", "1001", "3001", "1001", nullptr, 1},
        {"00000001", "00000500", "", "3001", "1001", nullptr, 500},  // empty: the session's
        {"00000000", "99999999", "1001", "0", "1001", nullptr, 100000000},
        {"00000001", "00000002", "1001", "3001", "", invoicing::kBlankCancelNoLogin, 0},
        {"00000001", "00000002", "1002", "3001", "1001", invoicing::kBlankCancelOtherTaxpayer, 0},
        {"00000001", "00000002", "01001", "3001", "1001", invoicing::kBlankCancelOtherTaxpayer, 0},
        {"0000001", "00000002", "1001", "3001", "1001", invoicing::kBlankNoNotEightDigits, 0},
        {"00000001", "000000002", "1001", "3001", "1001", invoicing::kBlankNoNotEightDigits, 0},
        {"0000001x", "00000002", "1001", "3001", "1001", invoicing::kBlankNoNotEightDigits, 0},
        {"+0000001", "00000002", "1001", "3001", "1001", invoicing::kBlankNoNotEightDigits, 0},
        {" 0000001", "00000002", "1001", "3001", "1001", invoicing::kBlankNoNotEightDigits, 0},
        {"00000001", "", "1001", "3001", "1001", invoicing::kBlankNoNotEightDigits, 0},
        {"00000003", "00000002", "1001", "3001", "1001", invoicing::kBlankStartAfterEnd, 0},
        {"00000001", "00000002", "1001", "", "1001", invoicing::kBlankBadTerminalId, 0},
        {"00000001", "00000002", "1001", "30a1", "1001", invoicing::kBlankBadTerminalId, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start + "-" + c.end + " taxpayer '" + c.taxpayer + "' terminal '" +
                     c.terminal + "' session '" + c.session + "'");
        const invoicing::BlankRunCheck r =
            invoicing::CheckBlankRun(c.start, c.end, c.taxpayer, c.terminal, c.session);
        // ok holds exactly when no box is expected. A refusal carries the box text and a non-empty
        // reason, and count is checked only on success.
        EXPECT_EQ(r.ok, c.box == nullptr);
        if (c.box) {
            ASSERT_NE(r.box, nullptr);
            EXPECT_STREQ(r.box, c.box);
            EXPECT_FALSE(r.reason.empty());
        } else {
            EXPECT_EQ(r.count, c.count);
        }
    }
}

// Each case may change the database before the cancel through its setUp step. The refusal must
// show exactly one box while no transaction is open, log a line containing "refused", and leave
// BlankState unchanged.
TEST_F(VoidingTest, BlankCancelRefusalsWriteNothing) {
    struct Case {
        const char* name;
        std::function<void(VoidingTest&)> setUp;
        std::string start, end, code, taxpayer, terminal;
        const char* box;
    };
    // exec wraps a SQL literal in a set-up step; the captured pointer is a string literal, so it
    // outlives the table.
    auto exec = [](const char* sql) { return [sql](VoidingTest& t) { t.Exec(sql); }; };
    auto nothing = [](VoidingTest&) {};
    // 00000490-00000510 runs past 6001's end (00000500) into 6002. 00000600-00000610 lies only in
    // 6002, which belongs to terminal 3002. Range 7001 has terminal 3001 but taxpayer 1002. Any
    // invoice row inside the run refuses it, a void one (state 3) included. A recorded run refuses
    // on any overlap: 00000010-00000020 shares 00000020 with 00000020-00000025 and lies inside
    // 00000001-00000500.
    const std::vector<Case> cases = {
        {"no login", [](VoidingTest&) { test_support::ClearSession(); }, "00000001", "00000002",
         kCode110, "1001", "3001", invoicing::kBlankCancelNoLogin},
        {"another taxpayer", nothing, "00000001", "00000002", kCode110, "1002", "3001",
         invoicing::kBlankCancelOtherTaxpayer},
        {"start of 7 digits", nothing, "0000001", "00000002", kCode110, "1001", "3001",
         invoicing::kBlankNoNotEightDigits},
        {"start after end", nothing, "00000003", "00000002", kCode110, "1001", "3001",
         invoicing::kBlankStartAfterEnd},
        {"terminal not a number", nothing, "00000001", "00000002", kCode110, "1001", "",
         invoicing::kBlankBadTerminalId},
        {"run across two ranges", nothing, "00000490", "00000510", kCode110, "1001", "3001",
         invoicing::kBlankRunNotInRange},
        {"another terminal's range", nothing, "00000600", "00000610", kCode110, "1001", "3001",
         invoicing::kBlankRunNotInRange},
        {"a terminal of no range", nothing, "00000001", "00000002", kCode110, "1001", "3999",
         invoicing::kBlankRunNotInRange},
        {"a code of no range", nothing, "00000001", "00000002", "144031300199", "1001", "3001",
         invoicing::kBlankRunNotInRange},
        {"empty code", nothing, "00000001", "00000002", "", "1001", "3001",
         invoicing::kBlankRunNotInRange},
        {"another taxpayer's range of the terminal",
         exec("INSERT INTO KVB_INVOICE_CLIENT (ID, INVOICE_CODE, STARTNO, ENDNO, CLIENTID, "
              "TAXPAYER_ID, IFUSED) VALUES (7001, '144031300130', '00000001', '00000100', 3001, "
              "1002, '0')"),
         "00000001", "00000100", "144031300130", "1001", "3001", invoicing::kBlankRunNotInRange},
        {"an issued number inside",
         exec("INSERT INTO KVB_INVOICE_MAIN (INVOICE_ID, INVOICE_CODE, INVOICE_NO, TAXPAYER_ID, "
              "INVOICE_STATE) VALUES (1, '144031300110', '00000007', 1001, 1)"),
         "00000005", "00000010", kCode110, "1001", "3001", invoicing::kBlankRunHoldsIssued},
        {"a voided invoice at the run's only number",
         exec("INSERT INTO KVB_INVOICE_MAIN (INVOICE_ID, INVOICE_CODE, INVOICE_NO, TAXPAYER_ID, "
              "INVOICE_STATE) VALUES (1, '144031300110', '00000500', 1001, 3)"),
         "00000500", "00000500", kCode110, "1001", "3001", invoicing::kBlankRunHoldsIssued},
        {"overlaps a recorded run at its end",
         exec("INSERT INTO KVB_INVOICE_CANCEL (CANCLE_ID, START_NO, END_NO, INVOICE_CODE, "
              "TAXPAYER_ID) VALUES (1, '00000010', '00000020', '144031300110', 1001)"),
         "00000020", "00000025", kCode110, "1001", "3001", invoicing::kBlankRunCancelledBefore},
        {"holds a recorded run",
         exec("INSERT INTO KVB_INVOICE_CANCEL (CANCLE_ID, START_NO, END_NO, INVOICE_CODE, "
              "TAXPAYER_ID) VALUES (1, '00000010', '00000020', '144031300110', 1001)"),
         "00000001", "00000500", kCode110, "1001", "3001", invoicing::kBlankRunCancelledBefore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.setUp(*this);
        const std::string before = BlankState();
        OpenTransactionBoxes boxes;
        platform::log::ScopedCapture log;
        EXPECT_EQ(Cancel(c.start, c.end, c.code, c.taxpayer, c.terminal),
                  BlankCancelResult::Refused);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.box});
        // A single 0 means the one box was shown with no transaction open.
        EXPECT_EQ(boxes.openAtBox, std::vector<int>{0});
        EXPECT_EQ(BlankState(), before);
        EXPECT_NE(log.Text().find("refused"), std::string::npos) << log.Text();
        TearDown();
    }
    SetUp();
}

// Three recordings in sequence: one by the helper at kVoidTime, one through the command member at
// kLaterTime, and a last one after a downloaded row with a larger id is added.
TEST_F(VoidingTest, RecordsARunWithTheClocksTimeAndTheNextNumberSkipsIt) {
    // A run of one form: count "1", the first id 1, the clock's time as
    // 13-digit text (the page's date is not stored); the range stays open.
    ASSERT_EQ(Cancel("00000001", "00000001"), BlankCancelResult::Recorded)
        << testing::PrintToString(BoxTexts());
    EXPECT_EQ(Scalar("SELECT CANCLE_ID || '|' || START_NO || '|' || END_NO || '|' || INVOICE_CODE "
                     "|| '|' || CANCEL_AMOUNT || '|' || TAXPAYER_ID || '|' || CANCEL_DATE || '|' "
                     "|| typeof(CANCEL_DATE) || '|' || CLIENT_ID FROM KVB_INVOICE_CANCEL"),
              "1|00000001|00000001|144031300110|1|1001|1765000000000|text|3001");
    // Number 00000001 is not the range's ENDNO 00000500, so the range stays open ("0"), and the
    // finder moves past the cancelled number to 00000002.
    EXPECT_EQ(Ifused(6001), "0");
    EXPECT_EQ(NextNumber(), "144031300110/00000002");

    // Through the command member, with an empty page taxpayer (the session's):
    // the next run gets id 2 and the finder skips both.
    auto handler = platform::automation::Ref<MyCommandHandler>::Adopt(new MyCommandHandler());
    {
        platform::clock::ScopedFakeClock clock;
        clock.SetNowEpochMs(kLaterTime);
        // Run 00000002-00000010 holds 9 numbers. Its empty taxpayer becomes the session's 1001,
        // and it is stamped with kLaterTime.
        handler->CancelBlankInvoices("00000002", "00000010", kCode110, "", "3001", "2024-05-02");
    }
    EXPECT_EQ(Scalar("SELECT CANCLE_ID || '|' || CANCEL_AMOUNT || '|' || TAXPAYER_ID || '|' || "
                     "CANCEL_DATE FROM KVB_INVOICE_CANCEL WHERE START_NO = '00000002'"),
              "2|9|1001|1765000999999");
    // Both recorded runs, 00000001 and 00000002-00000010, are skipped, so the next number is
    // 00000011.
    EXPECT_EQ(NextNumber(), "144031300110/00000011");
    EXPECT_TRUE(BoxTexts().empty()) << testing::PrintToString(BoxTexts());

    // The download mark (the text maximum of the column) is the latest
    // local cancel, above an older server record.
    Exec(
        "INSERT INTO KVB_INVOICE_CANCEL (CANCLE_ID, START_NO, END_NO, INVOICE_CODE, TAXPAYER_ID, "
        "CANCEL_DATE) VALUES (9, '00000001', '00000005', '144031300120', 1001, '1700000000000')");
    // The column holds text, so MAX compares as text. With both values 13 digits long, this ranks
    // them the same way as the numbers would.
    EXPECT_EQ(Scalar("SELECT MAX(CANCEL_DATE) FROM KVB_INVOICE_CANCEL WHERE TAXPAYER_ID = 1001"),
              "1765000999999");
    // Ids go on from the largest, downloaded ones included.
    ASSERT_EQ(Cancel("00000100", "00000100"), BlankCancelResult::Recorded);
    EXPECT_EQ(Scalar("SELECT MAX(CANCLE_ID) FROM KVB_INVOICE_CANCEL"), "10");
}

TEST_F(VoidingTest, ARunEndingAtTheRangesLastNumberClosesIt) {
    // Each case cancels a run of range 6001 on a fresh database, optionally changed first by the
    // case's SQL.
    struct Case {
        const char* name;
        const char* setUp;  // null: the sample data as it is
        std::string start, end;
        std::string ifused;  // range 6001 afterwards
        std::string next;    // the number that terminal 3001 is offered next
    };
    // Only a run whose end equals the stored ENDNO text closes the range. ENDNO stored as '500'
    // does not match "00000500", so the range stays open. A NULL flag stays NULL, yet the finder
    // still moves on to …120/00000001, which is range 6003. A range closed already stays closed,
    // and the run is still recorded.
    const std::vector<Case> cases = {
        {"ends at ENDNO", nullptr, "00000490", "00000500", "1", "144031300120/00000001"},
        {"the whole range", nullptr, "00000001", "00000500", "1", "144031300120/00000001"},
        {"ends before ENDNO", nullptr, "00000490", "00000499", "0", "144031300110/00000001"},
        {"ENDNO stored without leading zeros",
         "UPDATE KVB_INVOICE_CLIENT SET ENDNO = '500' WHERE ID = 6001", "00000490", "00000500", "0",
         "144031300110/00000001"},
        {"a range with no flag", "UPDATE KVB_INVOICE_CLIENT SET IFUSED = NULL WHERE ID = 6001",
         "00000490", "00000500", "<null>", "144031300120/00000001"},
        {"a range closed already", "UPDATE KVB_INVOICE_CLIENT SET IFUSED = '1' WHERE ID = 6001",
         "00000001", "00000003", "1", "144031300120/00000001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.setUp) Exec(c.setUp);
        ASSERT_EQ(Cancel(c.start, c.end), BlankCancelResult::Recorded)
            << testing::PrintToString(BoxTexts());
        EXPECT_EQ(Ifused(6001), c.ifused);
        // Only the range that holds the run can change; 6002 and 6003 keep their flags.
        EXPECT_EQ(Ifused(6002), "0");
        EXPECT_EQ(Ifused(6003), "0");
        EXPECT_EQ(NextNumber(), c.next);
        // The terminal's position is the number finder's to move.
        EXPECT_EQ(Scalar("SELECT INVOICE_CODE || '/' || INVOICE_NO FROM KVB_TAXPAYER_CLIENT WHERE "
                         "ID = 3001"),
                  "144031300110/00000000");
        TearDown();
    }
    SetUp();
}

// Each case makes a different write fail on a fresh database. The cancel must answer Failed and
// show one box only after the rollback. The log must name the run as not recorded, range 6001 must
// stay open, and no cancel row may remain.
TEST_F(VoidingTest, ADatabaseErrorInTheBlankCancelWritesNothing) {
    struct Case {
        const char* name;
        const char* sql;
    };
    const std::vector<Case> cases = {
        {"range closing",
         "CREATE TRIGGER no_close BEFORE UPDATE ON KVB_INVOICE_CLIENT BEGIN "
         "SELECT RAISE(ABORT, 'range locked'); END"},
        {"cancel insert",
         "CREATE TRIGGER no_cancel BEFORE INSERT ON KVB_INVOICE_CANCEL BEGIN "
         "SELECT RAISE(ABORT, 'cancel locked'); END"},
        {"no cancel table", "DROP TABLE KVB_INVOICE_CANCEL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Exec(c.sql);
        OpenTransactionBoxes boxes;
        platform::log::ScopedCapture log;
        EXPECT_EQ(Cancel("00000490", "00000500"), BlankCancelResult::Failed);
        EXPECT_EQ(boxes.openAtBox, std::vector<int>{0});  // rolled back before the box
        ASSERT_EQ(BoxTexts().size(), 1u);
        EXPECT_NE(log.Text().find("00000490-00000500 not recorded"), std::string::npos)
            << log.Text();
        EXPECT_EQ(Ifused(6001), "0");
        // After the cancel table is dropped there is nothing to count.
        if (std::string(c.name) != "no cancel table") {
            EXPECT_EQ(Scalar("SELECT COUNT(*) FROM KVB_INVOICE_CANCEL"), "0");
        }
        TearDown();
    }
    SetUp();
}

}  // namespace
