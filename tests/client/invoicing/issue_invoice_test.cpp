// submitInvoice: the form splitter and the issuing on real database files
// filled with the stand-in server's sample data.
//
// Sample data: taxpayer 1001 (registration number 440301123456789) with
// terminal 3001 at code 144031300110 / 00000000, holding the free ranges 6001
// (…110, 00000001-00000500) and 6003 (…120, 00000001-00000200), and terminal
// 3002 holding range 6002 (…110, 00000501-00001000).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/commands/MyCommandHandler.h"
#include "client/db/Sqlitedb.h"
#include "client/invoicing/ClientTerminals.h"
#include "client/invoicing/InvoiceCodes.h"
#include "client/invoicing/InvoiceLimits.h"
#include "client/invoicing/IssueInvoice.h"
#include "platform/browser/script_object.h"
#include "platform/clock/clock.h"
#include "support/fixtures/offline_fixture.h"
#include "support/fixtures/sample_database.h"
#include "support/fixtures/sample_session.h"

namespace {

using offline_test::OpenTransactionBoxes;

using invoicing::IssueResult;
using invoicing::ItemPage;

// The code of range 6001. kIssueTime, in epoch milliseconds, is what the issue stores as
// INVOICE_START_DATE.
constexpr char kCode110[] = "144031300110";
constexpr int64_t kIssueTime = 1700000000000;

// ---- the form splitter -----------------------------------------------------

TEST(FormSplitter, SplitsItemsAndFindsKeys) {
    struct Case {
        const char* text;
        std::vector<std::string> items;
    };
    const std::vector<Case> cases = {
        {"A=1&B=2", {"A=1", "B=2"}},
        {"PAYER=张 三&B=2", {"PAYER=张", "三", "B=2"}},  // a blank ends an item
        {"\"PAYER=张 三\"&B=2", {"PAYER=张 三", "B=2"}},
        {"REMARKS=a&b", {"REMARKS=a", "b"}},
        {"\"REMARKS=a&b\"", {"REMARKS=a&b"}},
        {"\"X=say \"\"hi\"\"\"", {"X=say \"hi\""}},
        {"\"X=open&end", {"X=open&end"}},  // no closing quote: to the end
        {"A=1&", {"A=1", ""}},             // a trailing "&" adds an empty item
        {"A=1&&B=2", {"A=1", "", "B=2"}},
        {"  \t\r\nA=1 \n & B=2  ", {"A=1", "B=2"}},
        {"\"A=1\"B=2", {"A=1", "B=2"}},  // after a closing quote a new item begins
        {"", {}},
        {"   ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(invoicing::SplitFormText(c.text), c.items);
    }

    // FormValue compares keys without regard to case and needs the key to match whole ("SMALL"
    // does not find "small_sum"). It returns the text after the first "=" of the first matching
    // item. "X=" and a missing key both give "", so a caller cannot tell an empty value from an
    // absent one.
    const auto items = invoicing::SplitFormText("small_sum=8&NOEQ&PAYER=a=b&PAYER=second&X=");
    EXPECT_EQ(invoicing::FormValue(items, "SMALL_SUM"), "8");  // case-insensitive key
    EXPECT_EQ(invoicing::FormValue(items, "PAYER"), "a=b");    // first item, first "="
    EXPECT_EQ(invoicing::FormValue(items, "NOEQ"), "");        // no "=": never a match
    EXPECT_EQ(invoicing::FormValue(items, "X"), "");
    EXPECT_EQ(invoicing::FormValue(items, "SMALL"), "");
    EXPECT_EQ(invoicing::FormValue(items, "MISSING"), "");
}

// ---- issuing -----------------------------------------------------------------

// Builds a form text of quoted items, so values may hold blanks and "&".
std::string Form(const std::map<std::string, std::string>& values) {
    // Every item is quoted and each inner quote doubled, so {"X", "say \"hi\""} becomes "\"X=say
    // \"\"hi\"\"\"". Items come out in the map's key order, joined by "&".
    std::string text;
    for (const auto& [key, value] : values) {
        if (!text.empty()) text += "&";
        text += "\"";
        for (char c : key + "=" + value) {
            if (c == '"') text += '"';
            text += c;
        }
        text += "\"";
    }
    return text;
}

std::vector<ItemPage> TwoItems() {
    // The expected item rows are 咨询服务:10:1:10 and 维修费:2.5:1:2.5. "Other" names no item column and
    // is dropped.
    return {{{"XiangMu", "咨询服务"}, {"DanJia2", "10"}, {"ShuLiang2", "1"}, {"JinE", "10"}},
            {{"XiangMu", "维修"},
             {"DanJia2", "2.5"},
             {"ShuLiang2", "1"},
             {"JinE", "2.5"},
             {"XiangMu", "维修费"},  // the last one wins
             {"Other", "ignored"}}};
}

// Unlike the voiding fixture, set-up keeps the sample's cancel rows, because the refusal cases add
// their own run on top.
class IssueTest : public offline_test::OfflineTest {
public:
    // Used by the set-up steps of the case tables.
    using OfflineTest::Exec;

protected:
    void SetUp() override {
        OfflineTest::SetUp();
        test_support::WriteSampleDataSet(Printparams::LocalDatabasePath.str());
        test_support::UseSampleTaxpayerSession();
        Printparams::CurrentClientId = "3001";
        boxes_.Clear();
        window_.scripts.clear();
    }
    void TearDown() override {
        test_support::ClearSession();
        OfflineTest::TearDown();
    }

    // A form the issue accepts as it stands. The default number 00000001 lies in range 6001 of
    // terminal 3001.
    static std::map<std::string, std::string> BaseForm(const std::string& no = "00000001") {
        return {{"INVOICE_CODE", kCode110},
                {"INVOICE_NO", no},
                {"PAYER", "张三"},
                {"PAYER_MOBILE", "13800138000"},
                {"SMALL_SUM", "12.5"},
                {"TAX_ITEM", "FWY"},
                {"PAYER_TYPE", "1"},
                {"INVOICE_NAME_CODE", "N1"},
                {"INVOICE_PROJECT_CODE", "P1"},
                {"DAXIE", "壹拾贰元伍角"}};
    }
    // The kind defaults to FWY and the pages to TwoItems(). The clock reads kIssueTime only during
    // the call.
    IssueResult Issue(const std::map<std::string, std::string>& form,
                      const std::string& kind = "FWY",
                      const std::vector<ItemPage>& pages = TwoItems()) {
        platform::clock::ScopedFakeClock clock;
        clock.SetNowEpochMs(kIssueTime);
        return invoicing::IssueOfflineInvoice(pages, Form(form), kind);
    }

    std::string Position(int id = 3001) {
        // NULL columns read as "", so a cleared position shows as "/".
        return Scalar(
            "SELECT IFNULL(INVOICE_CODE,'') || '/' || IFNULL(INVOICE_NO,'') FROM "
            "KVB_TAXPAYER_CLIENT WHERE ID = " +
            std::to_string(id));
    }
    std::string Ifused(int rangeId) {
        return Scalar("SELECT IFNULL(IFUSED,'<null>') FROM KVB_INVOICE_CLIENT WHERE ID = " +
                      std::to_string(rangeId));
    }
    // Invoice, item and extension rows in the database.
    std::string Counts() {
        // Invoice, item and extension counts joined by "/", compared before and after a refusal.
        return Scalar(
            "SELECT (SELECT COUNT(*) FROM KVB_INVOICE_MAIN) || '/' || (SELECT COUNT(*) FROM "
            "KVB_INVOICE_ITEM) || '/' || (SELECT COUNT(*) FROM KVB_INVOICE_EXTEND)");
    }
};

TEST_F(IssueTest, WritesTheInvoiceItsItemsAndTheExtensionOfEachKind) {
    // All cases run in order on one database with no set-up in between, so case n issues number
    // EightDigits(n), e.g. "00000004" for buildz. Ids accumulate: invoice n, items 2n-1 and 2n,
    // and an extension id that counts only the cases with an extension. For buildz that is invoice
    // 4, items 7 and 8, and extension 1.
    struct Case {
        const char* kind;
        std::map<std::string, std::string> extra;
        // Extension columns expected ("<null>" for NULL); empty: no row.
        std::map<std::string, std::string> extension;
    };
    // The kind is case-sensitive: only the listed lower-case kinds write an extension. A column
    // belonging to another kind, such as ROOM_NO under buildz, stays NULL even when the form gives
    // it.
    const std::vector<Case> cases = {
        {"FWY", {{"PROJECT_NAME", "x"}}, {}},
        {"fwy", {{"PROJECT_NAME", "x"}}, {}},  // not "FWY": no kind, no extension
        {"anything", {}, {}},
        {"buildz",
         {{"PROJECT_NAME", "南山 项目"},
          {"PROJECT_NO", "P-7"},
          {"PROJECT_ACCOUNTS", "100"},
          {"PROXY_ARREST_TAX_AMT", "3"},
          {"REMARKS", "a&b"},
          {"ROOM_NO", "not buildz"}},
         {{"PROJECT_NAME", "南山 项目"},
          {"PROJECT_NO", "P-7"},
          {"PROJECT_ACCOUNTS", "100"},
          {"PROXY_ARREST_TAX_AMT", "3"},
          {"REMARKS", "a&b"},
          {"ROOM_NO", "<null>"}}},
        {"buildd",  // no TAX_AMT: NULL
         {{"PROJECT_NAME", "B"}, {"TAX_EVIDENCE_NO", "E1"}, {"TAX_RATE", "0.03"}},
         {{"PROJECT_NAME", "B"},
          {"TAX_EVIDENCE_NO", "E1"},
          {"TAX_RATE", "0.03"},
          {"TAX_AMT", "<null>"},
          {"PROJECT_NO", "<null>"}}},
        {"realtyz",
         {{"ROOM_NO", "1-101"},
          {"BUILDING_AREA", "88.5"},
          {"PRICE", "9000"},
          {"FUNDS_PROPERTY", "自有"},
          {"TAX_RATE", "not realtyz"}},
         {{"ROOM_NO", "1-101"},
          {"BUILDING_AREA", "88.5"},
          {"PRICE", "9000"},
          {"FUNDS_PROPERTY", "自有"},
          {"TAX_RATE", "<null>"}}},
        {"realtdk",
         {{"ROOM_NO", "2-202"}, {"TAX_EVIDENCE_NO", "E2"}, {"TAX_RATE", "0.05"}},
         {{"ROOM_NO", "2-202"}, {"TAX_EVIDENCE_NO", "E2"}, {"TAX_RATE", "0.05"}}},
        {"qtfwy",
         {{"CAUSE_OF_PAYMENT", "租金"}, {"CONSIGNEE_NAME", "王五"}},
         {{"CAUSE_OF_PAYMENT", "租金"}, {"CONSIGNEE_NAME", "王五"}, {"PROJECT_NAME", "<null>"}}},
    };
    int n = 0, extensions = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ++n;
        const std::string no = invoicing::EightDigits(n);
        auto form = BaseForm(no);
        // map::insert keeps any key already present, so the extras can only add keys to the base
        // form.
        form.insert(c.extra.begin(), c.extra.end());
        boxes_.Clear();
        ASSERT_EQ(Issue(form, c.kind), IssueResult::Issued) << testing::PrintToString(BoxTexts());
        EXPECT_TRUE(BoxTexts().empty());
        // Ids follow on from 1 in an empty database.
        EXPECT_EQ(Scalar("SELECT INVOICE_ID FROM KVB_INVOICE_MAIN WHERE INVOICE_NO = '" + no + "'"),
                  std::to_string(n));
        EXPECT_EQ(Scalar("SELECT group_concat(INVOICE_ITEM_ID || ':' || ITEM_NAME || ':' || "
                         "PRICE || ':' || AMOUNT || ':' || SUM, ' ') FROM (SELECT * FROM "
                         "KVB_INVOICE_ITEM WHERE INVOICE_ID = " +
                         std::to_string(n) + " ORDER BY INVOICE_ITEM_ID)"),
                  std::to_string(2 * n - 1) + ":咨询服务:10:1:10 " + std::to_string(2 * n) +
                      ":维修费:2.5:1:2.5");
        // After each issue the terminal's position is the code and number just issued.
        EXPECT_EQ(Position(), std::string(kCode110) + "/" + no);
        const std::string rows = Scalar(
            "SELECT COUNT(*) FROM KVB_INVOICE_EXTEND WHERE INVOICE_ID = " + std::to_string(n));
        if (c.extension.empty()) {
            EXPECT_EQ(rows, "0");
            continue;
        }
        ++extensions;
        EXPECT_EQ(rows, "1");
        EXPECT_EQ(Scalar("SELECT INVOICE_EXTEND_ID FROM KVB_INVOICE_EXTEND WHERE INVOICE_ID = " +
                         std::to_string(n)),
                  std::to_string(extensions));
        for (const auto& [column, expected] : c.extension) {
            EXPECT_EQ(Scalar("SELECT IFNULL(" + column +
                             ", '<null>') FROM KVB_INVOICE_EXTEND WHERE INVOICE_ID = " +
                             std::to_string(n)),
                      expected)
                << column;
        }
    }

    // The invoice row of the last one, column by column.
    EXPECT_EQ(Scalar("SELECT ISUPLOADED || '|' || IS_SIGN || '|' || INVOICE_START_DATE || '|' || "
                     "TAXPAYER_ID || '|' || INVOICE_STATE || '|' || PAYEE || '|' || TEL || '|' || "
                     "TAXREGISTERNO || '|' || PAYER || '|' || PAYER_MOBILE || '|' || SMALL_SUM || "
                     "'|' || TAX_ITEM || '|' || OPERATOR || '|' || TAX_CODE || '|' || TAX_NAME || "
                     "'|' || CLIENTID || '|' || ISLOCAL || '|' || INVOICE_CHANNEL || '|' || "
                     "IS_ONLINE || '|' || PAYER_TYPE || '|' || IFNULL(PAYER_TAXREGISTERNO, "
                     "'<null>') || '|' || INVOICE_NAME_CODE || '|' || INVOICE_PROJECT_CODE || "
                     "'|' || IS_SELF || '|' || IFNULL(INVALID_DATE, '<null>') FROM "
                     "KVB_INVOICE_MAIN WHERE INVOICE_ID = 8"),
              "0|0|1700000000000|1001|1|深圳市明远商贸有限公司|0755-83001234|440301123456789|张三|"
              "13800138000|12.5|FWY|2001|14403040000|深圳市福田区国家税务局|3001|0|1|2|1|<null>|"
              "N1|P1|1|<null>");
}

// The command reads the page's array, then issues from it.
TEST_F(IssueTest, SubmitInvoiceIssuesFromThePagesArray) {
    // The page array is parsed from script text: one list per page of pageName/pageText objects.
    // The second page has no JinE, so its SUM is NULL and reads back as "-".
    auto pages = platform::browser::ScriptObject::Parse(
        R"js([[{"pageName":"XiangMu","pageText":"餐费"},{"pageName":"JinE","pageText":"100.00"}],
              [{"pageName":"XiangMu","pageText":"住宿"}]])js");
    ASSERT_TRUE(pages);
    auto handler = platform::automation::Ref<MyCommandHandler>::Adopt(new MyCommandHandler());
    platform::clock::ScopedFakeClock clock;
    // The extra item is quoted so its blank stays inside the value.
    handler->SubmitInvoicePages("qtfwy", Form(BaseForm()) + "&\"CONSIGNEE_NAME=王 五\"", pages);
    EXPECT_TRUE(BoxTexts().empty()) << testing::PrintToString(BoxTexts());
    EXPECT_EQ(Scalar("SELECT group_concat(ITEM_NAME || ':' || IFNULL(SUM, '-'), ' ') FROM "
                     "KVB_INVOICE_ITEM WHERE INVOICE_ID = 1"),
              "餐费:100.00 住宿:-");
    EXPECT_EQ(Scalar("SELECT CONSIGNEE_NAME FROM KVB_INVOICE_EXTEND WHERE INVOICE_ID = 1"),
              "王 五");
    // A successful issue runs exactly one script, the print call.
    EXPECT_EQ(window_.scripts.size(), 1u);
}

TEST_F(IssueTest, ItemPagesWithoutValuesAndNoPagesAtAll) {
    // An empty page list writes no item rows. A page holding only unknown names still writes one
    // item row whose columns are all NULL.
    ASSERT_EQ(Issue(BaseForm("00000001"), "FWY", {}), IssueResult::Issued);
    ASSERT_EQ(Issue(BaseForm("00000002"), "FWY", {{{"Other", "x"}}}), IssueResult::Issued);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM KVB_INVOICE_ITEM WHERE INVOICE_ID = 1"), "0");
    EXPECT_EQ(Scalar("SELECT IFNULL(ITEM_NAME,'-') || IFNULL(PRICE,'-') || IFNULL(AMOUNT,'-') || "
                     "IFNULL(SUM,'-') FROM KVB_INVOICE_ITEM WHERE INVOICE_ID = 2"),
              "----");
}

// Vectors computed apart from this program (python3 hashlib) over the bytes
// 00000001 144031300110 1700000000000, the payee and payer in UTF-8, the
// telephone and registration number, the mobile "１３８００１３８０００" in GBK
// and 12.50, with the default machine number suffix and random code "k3x9z0".
TEST_F(IssueTest, CodesOfAChinesePayerPayeeAndMobileMatchIndependentVectors) {
    // Each letter of "k3x9z0" becomes its index in the 36-character alphabet. The fake generator
    // hands these bytes out in a cycle, so the invoice's random code comes out as "k3x9z0".
    std::string bytes;
    for (char c : std::string("k3x9z0"))
        bytes.push_back(
            static_cast<char>(std::string("0123456789abcdefghijklmnopqrstuvwxyz").find(c)));
    size_t next = 0;
    invoicing::SetRandomBytes([&](unsigned char* buffer, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) buffer[i] = bytes[next++ % bytes.size()];
        return true;
    });
    auto form = BaseForm();
    form["PAYER_MOBILE"] = "１３８００１３８０００";
    const IssueResult result = Issue(form);
    // The hook is removed before the assertion, so a failure that returns early cannot leave the
    // fake generator in place for later tests.
    invoicing::SetRandomBytes(nullptr);
    ASSERT_EQ(result, IssueResult::Issued);

    // The full-width mobile number is stored as given, and SMALL_SUM is stored as the form's
    // "12.5".
    EXPECT_EQ(Scalar("SELECT TAX_NO || ' ' || INVOICE_RANDOM_CODE || ' ' || INVOICE_QUERY_CODE "
                     "|| ' ' || INVOICE_SIGN_CODE || ' ' || PAYER_MOBILE || ' ' || SMALL_SUM "
                     "FROM KVB_INVOICE_MAIN"),
              "8E695B2D8D18B08211F59C75 k3x9z0 741874 2318924600 １３８００１３８０００ 12.5");
    // The print script carries the query code and the tax number of the stored invoice.
    EXPECT_EQ(window_.scripts,
              std::vector<std::string>{
                  "javascript:printOffLineInvoice('741874', '8E695B2D8D18B08211F59C75');"});
}

struct RefusalCase {
    // The change step may edit the form, the pages or the database before the issue.
    const char* name;
    std::function<void(IssueTest&, std::map<std::string, std::string>&, std::vector<ItemPage>&)>
        change;
    // Checked as a prefix, so a message followed by the offending key, such as kSemicolonInForm
    // then "PAYER", matches.
    std::string box;  // the start of the box text
};

TEST_F(IssueTest, RefusalsWriteNothing) {
    auto exec = [](IssueTest& t, const std::string& sql) { t.Exec(sql); };
    // 00000600 lies in range 6002 of terminal 3002. The cancelled run 00000001-00000003 contains
    // 00000003. Row 77 already holds 00000001, even though it is in state 2. "12,5" is not a
    // number. The mobile ends in a character with no GBK form.
    const std::vector<RefusalCase> cases = {
        {"number of another terminal",
         [](IssueTest&, auto& f, auto&) { f["INVOICE_NO"] = "00000600"; },
         invoicing::kNotThisTerminal},
        {"no current terminal",
         [](IssueTest&, auto&, auto&) { Printparams::CurrentClientId.clear(); },
         invoicing::kNotThisTerminal},
        {"code of no range", [](IssueTest&, auto& f, auto&) { f["INVOICE_CODE"] = "999"; },
         invoicing::kNotThisTerminal},
        {"7 digits", [](IssueTest&, auto& f, auto&) { f["INVOICE_NO"] = "0000001"; },
         invoicing::kInvoiceNoNotEightDigits},
        {"9 characters", [](IssueTest&, auto& f, auto&) { f["INVOICE_NO"] = "00000001x"; },
         invoicing::kInvoiceNoNotEightDigits},
        {"8 characters, not digits",
         [](IssueTest&, auto& f, auto&) { f["INVOICE_NO"] = "0000001x"; },
         invoicing::kInvoiceNoNotEightDigits},
        {"cancelled run",
         [exec](IssueTest& t, auto& f, auto&) {
             exec(t,
                  "INSERT INTO KVB_INVOICE_CANCEL (START_NO, END_NO, INVOICE_CODE, TAXPAYER_ID) "
                  "VALUES ('00000001', '00000003', '144031300110', 1001)");
             f["INVOICE_NO"] = "00000003";
         },
         invoicing::kInvoiceNoCancelled},
        {"issued before and voided",
         [exec](IssueTest& t, auto&, auto&) {
             exec(t,
                  "INSERT INTO KVB_INVOICE_MAIN (INVOICE_ID, INVOICE_NO, INVOICE_CODE, "
                  "INVOICE_STATE) VALUES (77, '00000001', '144031300110', 2)");
         },
         invoicing::kAlreadyIssued},
        {"empty amount", [](IssueTest&, auto& f, auto&) { f["SMALL_SUM"] = ""; },
         invoicing::kAmountNotANumber},
        {"amount not a number", [](IssueTest&, auto& f, auto&) { f["SMALL_SUM"] = "12,5"; },
         invoicing::kAmountNotANumber},
        {"';' in a form value", [](IssueTest&, auto& f, auto&) { f["PAYER"] = "张三;李四"; },
         std::string(invoicing::kSemicolonInForm) + "PAYER"},
        {"';' in an extension value",
         [](IssueTest&, auto& f, auto&) { f["CAUSE_OF_PAYMENT"] = "a;b"; },
         std::string(invoicing::kSemicolonInForm) + "CAUSE_OF_PAYMENT"},
        {"',' in an item value",
         [](IssueTest&, auto&, auto& pages) {
             // The second item page gets a JinE value with a comma.
             pages[1].push_back({"JinE", "1,000"});
         },
         invoicing::kCommaInItem},
        {"mobile without a GBK form",
         [](IssueTest&, auto& f, auto&) { f["PAYER_MOBILE"] = "138\xF0\x9F\x98\x80"; },
         std::string(invoicing::kNoGbkForm) + "PAYER_MOBILE"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();  // a fresh database and session for every case
        auto form = BaseForm();
        auto pages = TwoItems();
        c.change(*this, form, pages);
        const std::string before = Counts();
        // The kind is qtfwy, so extension values such as CAUSE_OF_PAYMENT are read and checked
        // too.
        EXPECT_EQ(Issue(form, "qtfwy", pages), IssueResult::Refused);
        ASSERT_EQ(BoxTexts().size(), 1u);
        // rfind(box, 0) == 0 holds only when the box text starts with the expected text.
        EXPECT_EQ(BoxTexts()[0].rfind(c.box, 0), 0u) << BoxTexts()[0];
        EXPECT_EQ(Counts(), before);
        // A refusal leaves the terminal at the sample position.
        EXPECT_EQ(Position(), "144031300110/00000000");
        EXPECT_TRUE(window_.scripts.empty());
        TearDown();
    }
    SetUp();
}

// Issuing 00000010 and then 00000004 leaves the position at 00000010, and range 6001 stays open
// because neither is its ENDNO.
TEST_F(IssueTest, TheLastNumberClosesTheRangeAndMovesTheTerminalOn) {
    // A number inside a used-up range still passes; the terminal never goes
    // back within its code.
    ASSERT_EQ(Issue(BaseForm("00000010")), IssueResult::Issued);
    ASSERT_EQ(Issue(BaseForm("00000004")), IssueResult::Issued);
    EXPECT_EQ(Position(), "144031300110/00000010");
    EXPECT_EQ(Ifused(6001), "0");

    // The range's last number: the range closes and the terminal moves to the
    // next free range (code …120), skipping the numbers issued there.
    Exec(
        "INSERT INTO KVB_INVOICE_MAIN (INVOICE_ID, INVOICE_NO, INVOICE_CODE) VALUES (90, "
        "'00000001', '144031300120')");
    window_.scripts.clear();
    // The position holds the last number taken, so …120/00000001 means the issued 00000001 is
    // passed over. The one print script runs after the move.
    ASSERT_EQ(Issue(BaseForm("00000500")), IssueResult::Issued);
    EXPECT_EQ(Ifused(6001), "1");
    EXPECT_EQ(Ifused(6003), "0");
    EXPECT_EQ(Position(), "144031300120/00000001");
    ASSERT_EQ(window_.scripts.size(), 1u);
    EXPECT_EQ(window_.scripts[0].rfind("javascript:printOffLineInvoice('", 0), 0u);
    // Terminal 3002 keeps the sample's position.
    EXPECT_EQ(Position(3002), "144031300110/00000500");  // the other terminal is untouched
}

TEST_F(IssueTest, TheLastFreeRangePrintsBeforeTheMainPage) {
    // With 6003 closed, terminal 3001 has no other free range. 6001 still closes, the position
    // stays at the issued 00000500, and a second script leaves the page after the print. No box is
    // shown.
    Exec("UPDATE KVB_INVOICE_CLIENT SET IFUSED = '1' WHERE ID = 6003");
    ASSERT_EQ(Issue(BaseForm("00000500")), IssueResult::Issued);
    EXPECT_EQ(Ifused(6001), "1");
    EXPECT_EQ(Position(), "144031300110/00000500");
    ASSERT_EQ(window_.scripts.size(), 2u);
    EXPECT_EQ(window_.scripts[0].rfind("javascript:printOffLineInvoice('", 0), 0u);
    EXPECT_EQ(window_.scripts[1], "javascript:location='Fennimar.htm'");
    EXPECT_TRUE(BoxTexts().empty());
}

// Each case breaks one write on a fresh database. The kind and number are chosen so that this
// write is reached: buildz needs the extension, and 00000500 makes the range close. Every case
// must answer Failed, show its box only after the rollback, and leave invoices, items, position,
// range flag and scripts as they were.
TEST_F(IssueTest, ADatabaseErrorAnywhereInTheIssueLeavesNothing) {
    struct Case {
        const char* name;
        const char* sql;
        const char* kind;
        const char* no;
    };
    const std::vector<Case> cases = {
        {"extension insert", "DROP TABLE KVB_INVOICE_EXTEND", "buildz", "00000001"},
        {"item insert", "DROP TABLE KVB_INVOICE_ITEM", "FWY", "00000001"},
        {"terminal update",
         "CREATE TRIGGER no_move BEFORE UPDATE ON KVB_TAXPAYER_CLIENT BEGIN "
         "SELECT RAISE(ABORT, 'terminal locked'); END",
         "FWY", "00000001"},
        {"range closing",
         "CREATE TRIGGER no_close BEFORE UPDATE ON KVB_INVOICE_CLIENT BEGIN "
         "SELECT RAISE(ABORT, 'range locked'); END",
         "FWY", "00000500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Exec(c.sql);
        OpenTransactionBoxes boxes;
        EXPECT_EQ(Issue(BaseForm(c.no), c.kind), IssueResult::Failed);
        EXPECT_EQ(boxes.openAtBox, std::vector<int>{0});  // rolled back before the box
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM KVB_INVOICE_MAIN"), "0");
        // The item table may have been dropped; it is counted only when it still exists.
        EXPECT_EQ(
            Scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'KVB_INVOICE_ITEM'") == "1"
                ? Scalar("SELECT COUNT(*) FROM KVB_INVOICE_ITEM")
                : "0",
            "0");
        EXPECT_EQ(Position(), "144031300110/00000000");
        EXPECT_EQ(Ifused(6001), "0");
        EXPECT_TRUE(window_.scripts.empty());
        TearDown();
    }
    // Rebalances the last TearDown of the loop before the framework runs its own.
    SetUp();
}

}  // namespace
