// selectClient and doEntertainmentInvoice on real database files filled with
// the stand-in server's sample data.
//
// Sample data: taxpayer 1001 (registration number 440301123456789) with
// terminal 3001 at code 144031300110 / 00000000, holding the free ranges 6001
// (…110, 00000001-00000500) and 6003 (…120, 00000001-00000200), and terminal
// 3002 at …110 / 00000500, holding range 6002 (…110, 00000501-00001000).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "client/invoicing/ClientTerminals.h"
#include "client/session/OfflineBoxes.h"
#include "platform/log/log.h"
#include "support/fixtures/offline_fixture.h"
#include "support/fixtures/sample_database.h"
#include "support/fixtures/sample_session.h"

namespace {

using offline_test::OpenTransactionBoxes;

// The two invoice codes of the sample ranges: 6001 and 6002 are under kCode110, and 6003 is under
// kCode120.
constexpr char kCode110[] = "144031300110";
constexpr char kCode120[] = "144031300120";

// The thirteen texts of a SetEntertainmentInvoicePage call (none of them
// holding "', '" in these tests).
std::vector<std::string> PageTexts(const std::string& script) {
    // Returns the quoted arguments that follow stack1 and stack2. The head must occur and the
    // script must end in "')"; otherwise the result is empty, so a caller's size check fails and
    // prints the script. Example: "...SetEntertainmentInvoicePage(stack1, stack2, 'a', 'b')"
    // leaves rest "a', 'b" and gives {"a", "b"}.
    const std::string head = "SetEntertainmentInvoicePage(stack1, stack2, '";
    const size_t at = script.find(head);
    if (at == std::string::npos || script.size() < 2 || script.substr(script.size() - 2) != "')")
        return {};
    std::string rest = script.substr(at + head.size());
    // Drops the closing "')" checked above, so the last text ends at its own value.
    rest.resize(rest.size() - 2);
    std::vector<std::string> out;
    // Each pass takes the text up to the next separator. When no separator is left, the rest is
    // the last text and the loop ends.
    for (size_t from = 0;;) {
        const size_t sep = rest.find("', '", from);
        out.push_back(rest.substr(from, sep == std::string::npos ? std::string::npos : sep - from));
        if (sep == std::string::npos) break;
        // Adding 4 steps over the separator's four characters, so an empty text between two
        // separators still gives an empty entry.
        from = sep + 4;
    }
    return out;
}

// Before each test, writes the sample data set into the local database file and starts the sample
// taxpayer session. It also clears the current terminal id, the captured boxes and the captured
// page scripts, so every check starts from the data described at the top. The case tables call
// TearDown and then SetUp to get this fresh state for each case.
class TerminalsTest : public offline_test::OfflineTest {
protected:
    void SetUp() override {
        OfflineTest::SetUp();
        test_support::WriteSampleDataSet(Printparams::LocalDatabasePath.str());
        test_support::UseSampleTaxpayerSession();
        // Cleared so that the checks of CurrentClientId after a call see only what that call
        // stored.
        Printparams::CurrentClientId.clear();
        boxes_.Clear();
        window_.scripts.clear();
    }
    void TearDown() override {
        test_support::ClearSession();
        OfflineTest::TearDown();
    }

public:
    // Used by the set-up steps of the case tables.
    using OfflineTest::Exec;

    // The terminal's stored position, "code/no".
    std::string Position(int id) {
        // SQLite's || yields NULL when either side is NULL, so each column goes through IFNULL. A
        // terminal with no code shows as "/00000500" rather than as an empty result.
        return Scalar(
            "SELECT IFNULL(INVOICE_CODE,'') || '/' || IFNULL(INVOICE_NO,'') FROM "
            "KVB_TAXPAYER_CLIENT WHERE ID = " +
            std::to_string(id));
    }
    // Shows a NULL flag as "<null>" so it can be told apart from "0", which the search leaves on
    // usable ranges, and "1", which it writes on closed ones.
    std::string Ifused(int rangeId) {
        return Scalar("SELECT IFNULL(IFUSED,'<null>') FROM KVB_INVOICE_CLIENT WHERE ID = " +
                      std::to_string(rangeId));
    }
    // Inserts an open range (IFUSED '0') of taxpayer 1001, by default on terminal 3001. The texts
    // are spliced into the SQL between single quotes, so they must not contain one.
    void AddRange(int id, const std::string& code, const std::string& start, const std::string& end,
                  int client = 3001) {
        Exec(
            "INSERT INTO KVB_INVOICE_CLIENT (ID, INVOICE_CODE, STARTNO, ENDNO, CLIENTID, "
            "TAXPAYER_ID, IFUSED) VALUES (" +
            std::to_string(id) + ", '" + code + "', '" + start + "', '" + end + "', " +
            std::to_string(client) + ", 1001, '0')");
    }
    // Records the cancelled numbers start to end of one code. Each row names terminal 3002, yet
    // the search cases for 3001 skip these numbers, so cancellations count by code whatever
    // terminal recorded them.
    void Cancel(const std::string& code, const std::string& start, const std::string& end) {
        Exec(
            "INSERT INTO KVB_INVOICE_CANCEL (START_NO, END_NO, INVOICE_CODE, TAXPAYER_ID, "
            "CLIENT_ID) VALUES ('" +
            start + "', '" + end + "', '" + code + "', 1001, 3002)");
    }
    // A row here marks one number of a code as already issued; the search skips it as it skips
    // cancelled ones.
    void Issued(const std::string& code, const std::string& no) {
        Exec("INSERT INTO KVB_INVOICE_MAIN (INVOICE_NO, INVOICE_CODE, TAXPAYER_ID) VALUES ('" + no +
             "', '" + code + "', 1001)");
    }

protected:
    // Runs doEntertainmentInvoice under a watchdog: a search that never ends
    // fails the test instead of hanging it.
    bool Prepare(const std::string& clientId) {
        // Runs the call on its own thread. clientId is captured by reference and stays alive,
        // since this function waits for the result, or ends the process, before returning.
        auto done = std::async(std::launch::async,
                               [&] { return invoicing::PrepareInvoiceNumber(clientId); });
        // A future from std::async blocks in its destructor until the task ends, so a stuck search
        // would hang even a failed test. std::_Exit ends the process at once without running
        // destructors.
        if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "doEntertainmentInvoice did not end";
            std::_Exit(1);
        }
        return done.get();
    }
};

// ---- doEntertainmentInvoice: the number search --------------------------

struct SearchCase {
    // Shown by SCOPED_TRACE with every failure of the case.
    const char* name;
    // Runs after the fixture reset, on top of the sample data.
    std::function<void(TerminalsTest&)> setUp;
    int client;
    std::string code;       // argument 8
    std::string lastNo;     // argument 9
    std::string remaining;  // argument 10
    // Expected "code/no" stored for the terminal after the call, in the form Position gives.
    std::string storedAfter;
    // Range ids with their expected IFUSED text; ranges not listed are not checked.
    std::vector<std::pair<int, std::string>> ifusedAfter;
};

class SearchTableTest : public TerminalsTest {};

// Each case resets the data, applies its changes, and then checks the three page texts, the stored
// position and the listed range flags. Worked example, "cancelled numbers skipped": the runs 1-2
// and 2-3 overlap at 2, so numbers 1 to 3 are out. The last number becomes 00000003, and 500 - 3 =
// 497 numbers remain in range 6001.
TEST_F(SearchTableTest, FindsTheNextFreeNumberAndRecordsThePosition) {
    const std::vector<SearchCase> cases = {
        {"stands before a free number: nothing written",
         [](TerminalsTest&) {},
         3001,
         kCode110,
         "00000000",
         "500",
         "144031300110/00000000",
         {{6001, "0"}}},
        {"other terminal, inside its range",
         [](TerminalsTest&) {},
         3002,
         kCode110,
         "00000500",
         "500",
         "144031300110/00000500",
         {{6002, "0"}}},
        {"cancelled numbers skipped",
         [](TerminalsTest& t) {
             t.Cancel(kCode110, "00000001", "00000002");
             t.Cancel(kCode110, "00000002", "00000003");
         },
         3001,
         kCode110,
         "00000003",
         "497",
         "144031300110/00000003",
         {{6001, "0"}}},
        {"cancels of another code do not count",
         [](TerminalsTest& t) { t.Cancel(kCode120, "00000001", "00000009"); },
         3001,
         kCode110,
         "00000000",
         "500",
         "144031300110/00000000",
         {}},
        {"issued numbers skipped",
         [](TerminalsTest& t) {
             // Issued 1 and 2, cancelled 3 and issued 4 leave 5 as the next free number: last
             // number 00000004, with 500 - 4 = 496 remaining.
             t.Issued(kCode110, "00000001");
             t.Issued(kCode110, "00000002");
             t.Cancel(kCode110, "00000003", "00000003");
             t.Issued(kCode110, "00000004");
         },
         3001,
         kCode110,
         "00000004",
         "496",
         "144031300110/00000004",
         {{6001, "0"}}},
        {"no position: moved to the free range with the smallest STARTNO",
         [](TerminalsTest& t) {
             // With no stored code, the terminal takes its own free range with the smallest
             // STARTNO. 6001 and 6003 also start at 1 but belong to 3001, so 3002 lands on 6002
             // (501-1000) and shows 00000500, one before its start.
             t.Exec("UPDATE KVB_TAXPAYER_CLIENT SET INVOICE_CODE = NULL WHERE ID = 3002");
         },
         3002,
         kCode110,
         "00000500",
         "500",
         "144031300110/00000500",
         {}},
        {"range cancelled to its end: closed, moved to the smallest free range of any code",
         [](TerminalsTest& t) {
             // Range 6001 is cancelled to its end and gets closed. Then 6003 (STARTNO 1) is taken
             // over 6010 (STARTNO 601), although 6010 has the terminal's current code, so the
             // smallest STARTNO wins over staying on the code.
             t.AddRange(6010, kCode110, "00000601", "00000700");
             t.Cancel(kCode110, "00000001", "00000500");
         },
         3001,
         kCode120,
         "00000000",
         "200",
         "144031300120/00000000",
         {{6001, "1"}, {6003, "0"}, {6010, "0"}}},
        {"skipping runs on into the next range of the same code",
         [](TerminalsTest& t) {
             // From position 497, numbers 498 to 500 are cancelled, which exhausts 6001. Because
             // 6010 starts right after 6001's end, the skipping continues there instead of moving
             // to 6003: it passes 501 and 502 and stops at 502, leaving 700 - 502 = 198.
             t.AddRange(6010, kCode110, "00000501", "00000700");
             t.Cancel(kCode110, "00000498", "00000502");
             t.Exec("UPDATE KVB_TAXPAYER_CLIENT SET INVOICE_NO = '00000497' WHERE ID = 3001");
         },
         3001,
         kCode110,
         "00000502",
         "198",
         "144031300110/00000502",
         {{6001, "1"}, {6010, "0"}}},
        {"within one code the number never goes back",
         [](TerminalsTest& t) {
             // Position 600 lies past 6001's end at 500. The search does not go back to number 1
             // of the same code; it closes 6001 and moves to 6003 under kCode120.
             t.Exec("UPDATE KVB_TAXPAYER_CLIENT SET INVOICE_NO = '00000600' WHERE ID = 3001");
         },
         3001,
         kCode120,
         "00000000",
         "200",
         "144031300120/00000000",
         {{6001, "1"}, {6003, "0"}}},
        {"wholly cancelled open range behind the position (the endless loop case)",
         [](TerminalsTest& t) {
             // 6001 is replaced by 6011 (1-10), wholly cancelled, with the position at its end,
             // and 6003 is moved to start at 101. The search closes 6011 and ends on 6003 at
             // 00000100, one before its start, with 200 - 100 = 100 remaining.
             t.Exec("DELETE FROM KVB_INVOICE_CLIENT WHERE ID = 6001");
             t.AddRange(6011, kCode110, "00000001", "00000010");
             t.Cancel(kCode110, "00000001", "00000010");
             t.Exec("UPDATE KVB_TAXPAYER_CLIENT SET INVOICE_NO = '00000010' WHERE ID = 3001");
             t.Exec("UPDATE KVB_INVOICE_CLIENT SET STARTNO = '00000101' WHERE ID = 6003");
         },
         3001,
         kCode120,
         "00000100",
         "100",
         "144031300120/00000100",
         {{6011, "1"}, {6003, "0"}}},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The first TearDown undoes the fixture's own SetUp; each later pair clears what the
        // previous case wrote.
        TearDown();
        SetUp();
        c.setUp(*this);
        ASSERT_TRUE(Prepare(std::to_string(c.client)));
        // No box may appear on success.
        EXPECT_TRUE(BoxTexts().empty());
        // The call stores the terminal id it was given as the current one.
        EXPECT_EQ(Printparams::CurrentClientId, std::to_string(c.client));
        ASSERT_EQ(window_.scripts.size(), 1u);
        const std::vector<std::string> texts = PageTexts(window_.scripts[0]);
        ASSERT_EQ(texts.size(), 13u) << window_.scripts[0];
        EXPECT_EQ(texts[5], c.code);
        EXPECT_EQ(texts[6], c.lastNo);
        EXPECT_EQ(texts[7], c.remaining);
        EXPECT_EQ(Position(c.client), c.storedAfter);
        for (const auto& [range, flag] : c.ifusedAfter) EXPECT_EQ(Ifused(range), flag) << range;
        // A second call finds the same number and writes nothing new.
        ASSERT_TRUE(Prepare(std::to_string(c.client)));
        EXPECT_EQ(PageTexts(window_.scripts.back())[6], c.lastNo);
    }
}

// Shows the whole script for terminal 3001 on untouched sample data. One trade name and its code
// are pushed onto the two arrays, followed by the thirteen texts. The sixth to eighth texts are
// the code, the last number 00000000 and the 500 numbers left in 6001.
TEST_F(TerminalsTest, FillsTheInvoiceFormFromRegisterTradesAndSession) {
    ASSERT_TRUE(Prepare("3001"));
    ASSERT_EQ(window_.scripts.size(), 1u);
    EXPECT_EQ(window_.scripts[0],
              "javascript:var stack1=new Array();var stack2=new Array();"
              "stack1.push(\"餐饮服务\");stack2.push(\"FWY01\");"
              "SetEntertainmentInvoicePage(stack1, stack2, 'FWY', '前台开票点', "
              "'深圳市明远商贸有限公司', '0755-83001234', '张伟', '144031300110', '00000000', "
              "'500', '1', '深圳市服务业通用机打发票', '440301123456789', "
              "'深圳市福田区国家税务局', '14403040000')");
}

// The stored terminal name holds an apostrophe (written '' in SQL), a double quote, a backslash, a
// newline from char(10) and "</". The dictionary name holds a double quote.
TEST_F(TerminalsTest, QuotesInStoredTextsReachThePageEscaped) {
    Exec(
        "UPDATE KVB_TAXPAYER_CLIENT SET CLIENTNAME = 'a''b\"c\\d' || char(10) || '</x' "
        "WHERE ID = 3001");
    Exec("UPDATE KVB_DICTIONARY SET NAME = 'x\"y' WHERE CODE = 'FWY01'");
    ASSERT_TRUE(Prepare("3001"));
    ASSERT_EQ(window_.scripts.size(), 1u);
    // Inside the double-quoted push, the dictionary name must read x\"y.
    EXPECT_NE(window_.scripts[0].find("stack1.push(\"x\\\"y\")"), std::string::npos)
        << window_.scripts[0];
    // Inside the single-quoted text, the name must read 'a\'b\"c\\d\n<\/x': each special character
    // gets a backslash, and the newline becomes the two characters \n.
    EXPECT_NE(window_.scripts[0].find("'a\\'b\\\"c\\\\d\\n<\\/x'"), std::string::npos)
        << window_.scripts[0];
}

// ---- doEntertainmentInvoice: failures -----------------------------------

TEST_F(TerminalsTest, FailuresShowACheckBoxWriteNothingAndAreLogged) {
    // One failure: the data change, the id passed in, and the one box text expected.
    struct Case {
        const char* name;
        std::function<void(TerminalsTest&)> setUp;
        std::string clientId;
        std::string box;
    };
    // Each case must fail with exactly its box. A range with IFUSED NULL counts as not free. A
    // range end of " 500", with a leading space, is refused as a stored number that is not an
    // integer.
    const std::vector<Case> cases = {
        {"no free range left",
         [](TerminalsTest& t) { t.Exec("UPDATE KVB_INVOICE_CLIENT SET IFUSED = '1'"); }, "3001",
         invoicing::kNoNumberLeft},
        {"only a NULL-flagged range",
         [](TerminalsTest& t) { t.Exec("UPDATE KVB_INVOICE_CLIENT SET IFUSED = NULL"); }, "3001",
         invoicing::kNoNumberLeft},
        {"the loop case with no other range: ends, nothing left",
         [](TerminalsTest& t) {
             // Only the wholly cancelled range 6011 is left to 3001, with the position at its end.
             // The search must stop and report no number left.
             t.Exec("DELETE FROM KVB_INVOICE_CLIENT WHERE CLIENTID = 3001");
             t.AddRange(6011, kCode110, "00000001", "00000010");
             t.Cancel(kCode110, "00000001", "00000010");
             t.Exec("UPDATE KVB_TAXPAYER_CLIENT SET INVOICE_NO = '00000010' WHERE ID = 3001");
         },
         "3001", invoicing::kNoNumberLeft},
        {"every free number issued",
         [](TerminalsTest& t) {
             t.Exec("DELETE FROM KVB_INVOICE_CLIENT WHERE CLIENTID = 3001");
             // All three numbers of the only range are issued, so nothing free remains.
             t.AddRange(6011, kCode110, "00000001", "00000003");
             for (const char* no : {"00000001", "00000002", "00000003"}) t.Issued(kCode110, no);
         },
         "3001", invoicing::kNoNumberLeft},
        {"unknown terminal", [](TerminalsTest&) {}, "9999", invoicing::kUnknownTerminal},
        {"terminal id no integer", [](TerminalsTest&) {}, "30a1", invoicing::kBadTerminalId},
        {"empty terminal id", [](TerminalsTest&) {}, "", invoicing::kBadTerminalId},
        {"stored INVOICE_NO no integer",
         [](TerminalsTest& t) {
             t.Exec("UPDATE KVB_TAXPAYER_CLIENT SET INVOICE_NO = '12x' WHERE ID = 3001");
         },
         "3001", invoicing::kBadStoredNumber},
        {"stored range bound no integer",
         [](TerminalsTest& t) {
             t.Exec("UPDATE KVB_INVOICE_CLIENT SET ENDNO = ' 500' WHERE ID = 6001");
         },
         "3001", invoicing::kBadStoredNumber},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.setUp(*this);
        // Snapshot of every range's flag, with '-' for NULL, to show that the failure wrote
        // nothing.
        const std::string before = Scalar(
            "SELECT group_concat(ID || ':' || IFNULL(IFUSED,'-'), ',') FROM KVB_INVOICE_CLIENT");
        const std::string positionBefore = Position(3001);
        platform::log::ScopedCapture log;
        EXPECT_FALSE(Prepare(c.clientId));
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.box});
        EXPECT_TRUE(window_.scripts.empty());
        // The id is stored even when the call fails, including the malformed and empty ones.
        EXPECT_EQ(Printparams::CurrentClientId, c.clientId);
        EXPECT_FALSE(log.Entries().empty());
        EXPECT_EQ(Position(3001), positionBefore);
        EXPECT_EQ(Scalar("SELECT group_concat(ID || ':' || IFNULL(IFUSED,'-'), ',') FROM "
                         "KVB_INVOICE_CLIENT"),
                  before);
    }
}

// Cancelling 1 to 500 makes the search close 6001 and then update the terminal row, which the
// trigger aborts. Both writes must be undone together: 6001 goes back to "0" and the position is
// unchanged. openAtBox has one entry, 0, for the single box, and the trigger's message reaches
// both the box and the log.
TEST_F(TerminalsTest, DatabaseErrorsShowTheErrorBoxAfterRollingBack) {
    // The terminal row refuses the update: the range closed in the same
    // command comes back open.
    Exec(
        "CREATE TRIGGER refuse BEFORE UPDATE ON KVB_TAXPAYER_CLIENT "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    Cancel(kCode110, "00000001", "00000500");
    OpenTransactionBoxes openAtBox;
    platform::log::ScopedCapture log;
    EXPECT_FALSE(Prepare("3001"));
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_NE(BoxTexts()[0].find("refused"), std::string::npos) << BoxTexts()[0];
    EXPECT_EQ(openAtBox.openAtBox, std::vector<int>{0});
    EXPECT_TRUE(window_.scripts.empty());
    EXPECT_EQ(Ifused(6001), "0");
    EXPECT_EQ(Position(3001), "144031300110/00000000");
    EXPECT_NE(log.Text().find("refused"), std::string::npos);
}

TEST_F(TerminalsTest, ADatabaseThatDoesNotOpenFailsBothCommands) {
    // Overwrites the file with plain text so it does not open as a database.
    test_support::WriteFile(Printparams::LocalDatabasePath.str(), "not a database at all, no");
    for (bool list : {true, false}) {
        SCOPED_TRACE(list ? "selectClient" : "doEntertainmentInvoice");
        // Cleared each pass so the count of one box belongs to the command just run.
        boxes_.Clear();
        platform::log::ScopedCapture log;
        EXPECT_FALSE(list ? invoicing::ListClientTerminals() : Prepare("3001"));
        ASSERT_EQ(BoxTexts().size(), 1u);
        // rfind from position 0 matches only at the start, so this checks that the box begins with
        // the damaged-file text.
        EXPECT_EQ(BoxTexts()[0].rfind(offline::kDatabaseFileDamaged, 0), 0u) << BoxTexts()[0];
        EXPECT_TRUE(window_.scripts.empty());
        EXPECT_FALSE(log.Entries().empty());
    }
}

// ---- selectClient --------------------------------------------------------

TEST_F(TerminalsTest, ListsTheTaxpayersTerminals) {
    // Five parallel arrays, one entry per listed terminal: id, name, a number-left flag ("0" in
    // the next test when every number is cancelled), a fourth flag, and the invoice type name.
    ASSERT_TRUE(invoicing::ListClientTerminals());
    ASSERT_EQ(window_.scripts.size(), 1u);
    EXPECT_EQ(window_.scripts[0],
              "javascript:var stack1=new Array();var stack2=new Array();var stack3=new Array();"
              "var stack4=new Array();var stack5=new Array();"
              "stack1.push(\"3001\",\"3002\");stack2.push(\"前台开票点\",\"财务部开票点\");"
              "stack3.push(\"1\",\"1\");stack4.push(\"1\",\"1\");"
              "stack5.push(\"深圳市服务业通用机打发票\",\"深圳市服务业通用机打发票\");"
              "showClientItem2(stack1, stack2, stack3, stack4, stack5)");
    EXPECT_TRUE(BoxTexts().empty());
}

// Unlike doEntertainmentInvoice, listing only reports. Range 6001 stays open and 3001's position
// stays where it was, even though nothing is left.
TEST_F(TerminalsTest, ListFlagsATerminalWithNoNumberLeftAndWritesNothing) {
    // 3001's ranges are open but every number in them is cancelled; 3002 is
    // not in state 4 and is left out.
    Cancel(kCode110, "00000001", "00000500");
    Cancel(kCode120, "00000001", "00000200");
    Exec("UPDATE KVB_TAXPAYER_CLIENT SET STATE = 3 WHERE ID = 3002");
    ASSERT_TRUE(invoicing::ListClientTerminals());
    ASSERT_EQ(window_.scripts.size(), 1u);
    EXPECT_NE(window_.scripts[0].find("stack1.push(\"3001\");"), std::string::npos);
    EXPECT_NE(window_.scripts[0].find("stack3.push(\"0\");"), std::string::npos)
        << window_.scripts[0];
    EXPECT_EQ(Ifused(6001), "0");
    EXPECT_EQ(Position(3001), "144031300110/00000000");
}

TEST_F(TerminalsTest, ListEdgeCases) {
    {
        SCOPED_TRACE("no terminal in state 4: empty arrays");
        // With no terminal listed, each push gets no arguments.
        Exec("UPDATE KVB_TAXPAYER_CLIENT SET STATE = 0");
        ASSERT_TRUE(invoicing::ListClientTerminals());
        ASSERT_EQ(window_.scripts.size(), 1u);
        EXPECT_NE(window_.scripts[0].find("stack1.push();stack2.push();stack3.push();"
                                          "stack4.push();stack5.push();showClientItem2("),
                  std::string::npos)
            << window_.scripts[0];
    }
    {
        SCOPED_TRACE("no registered range and no free range: name and flag \"0\"");
        TearDown();
        SetUp();
        Exec("UPDATE KVB_TAXPAYER_CLIENT SET STATE = 0 WHERE ID = 3002");
        Exec("UPDATE KVB_INVOICE_CLIENT SET IFUSED = '1'");
        // With the register rows gone and every range closed, the fifth array gets "0" instead of
        // a type name.
        Exec("DELETE FROM KVB_INVOICE_REGISTER");
        ASSERT_TRUE(invoicing::ListClientTerminals());
        EXPECT_NE(window_.scripts.at(0).find("stack3.push(\"0\");stack4.push(\"1\");"
                                             "stack5.push(\"0\");"),
                  std::string::npos)
            << window_.scripts[0];
    }
    {
        SCOPED_TRACE("a stored number that is no integer fails the list");
        TearDown();
        SetUp();
        // A stored number that is not an integer on 3002 fails the whole list, not just its entry,
        // and no script is sent.
        Exec("UPDATE KVB_TAXPAYER_CLIENT SET INVOICE_NO = 'x' WHERE ID = 3002");
        platform::log::ScopedCapture log;
        EXPECT_FALSE(invoicing::ListClientTerminals());
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{invoicing::kBadStoredNumber});
        EXPECT_TRUE(window_.scripts.empty());
        EXPECT_FALSE(log.Entries().empty());
    }
}

}  // namespace
