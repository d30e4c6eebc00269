// doQueryInvoice, DetectQueryInvoice and QueryInvoice2 on real database files
// filled with the stand-in server's sample data (taxpayer 1001), in the zone
// Asia/Shanghai (UTC+8, no daylight saving).
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "client/commands/MyCommandHandler.h"
#include "client/db/Sqlitedb.h"
#include "client/invoicing/InvoiceQueries.h"
#include "client/session/OfflineBoxes.h"
#include "platform/log/log.h"
#include "support/fixtures/offline_fixture.h"
#include "support/fixtures/sample_database.h"
#include "support/fixtures/sample_session.h"

namespace {

namespace pa = platform::automation;
using invoicing::InvoiceListResult;
using offline_test::LocalMs;
using pa::Variant;

constexpr char kCode[] = "144031300110";

// 2024-05-01 09:30 and the midnight that ends 2024-05-01, local time.
const int64_t kMay1At0930 = LocalMs(2024, 5, 1, 9, 30);
// kMay2Midnight - 1 is the last millisecond of 1 May, and kMay2Midnight - 86400000 - 1 is the last
// millisecond of 30 April. The list tests put invoices on both sides of these instants to show
// that a day filter has an exclusive end.
const int64_t kMay2Midnight = LocalMs(2024, 5, 2, 0, 0);

// The extension columns in the order the page reads them.
const std::vector<std::string> kExtensionNames = {"PROJECT_NAME",
                                                  "PROJECT_NO",
                                                  "ROOM_NO",
                                                  "BUILDING_AREA",
                                                  "PRICE",
                                                  "FUNDS_PROPERTY",
                                                  "TAX_RATE",
                                                  "TAX_AMT",
                                                  "TAX_EVIDENCE_NO",
                                                  "IS_CHIEF_CONTRACT",
                                                  "IS_BRANCH_CONTRACT",
                                                  "PROJECT_ACCOUNTS",
                                                  "PROXY_ARREST_TAX_AMT",
                                                  "PROXY_INVOICE_APPLY_NO",
                                                  "COVERAGE",
                                                  "POLICY_NO",
                                                  "END_NO",
                                                  "PREMIUM_AMOUNT",
                                                  "VESSEL_TAX",
                                                  "OVERDUE_FINE",
                                                  "RE_CHECK",
                                                  "CAUSE_OF_PAYMENT",
                                                  "ADDRESS",
                                                  "BANK",
                                                  "VESSEL",
                                                  "DATE_ARRIVAL",
                                                  "BANK_ACCOUNT",
                                                  "ORIGIN",
                                                  "LOAD_PORT",
                                                  "DIS_PORT",
                                                  "DESTINATION",
                                                  "BL_NO",
                                                  "DATE_SAILED",
                                                  "BUSINESS_LICENSE_NO",
                                                  "CONSIGNEE_NAME",
                                                  "CONSIGNEE_TAXREGISTERNO",
                                                  "REMARKS",
                                                  "ISSUED_BY"};

// Builds the text the detail page gets when an invoice has no extension row. Each name in
// kExtensionNames is followed by "=;", the last one included, so the text runs
// "PROJECT_NAME=;PROJECT_NO=;..." and ends "ISSUED_BY=;", with 38 pairs in all.
std::string EmptyExtensionText() {
    std::string text;
    for (const std::string& name : kExtensionNames) text += name + "=;";
    return text;
}

using Row = std::vector<std::pair<std::string, std::string>>;

// One invoice row; the columns not named here stay NULL.
struct Invoice {
    // Fields fill by position, so {1, "00000001", t, "10", "FWY", "3"} sets id, number, time, sum,
    // tax item and state, and keeps the defaults for payer, name code, taxpayer and code. The case
    // tables rely on this order.
    int id;
    std::string no;
    // Milliseconds since the epoch, as LocalMs returns them.
    int64_t at;
    std::string sum = "10.00";
    std::string taxItem = "FWY";
    // With state "1" the state query answers the name code. The cases show that "3" (voided) and
    // "2" both answer "-2".
    std::string state = "1";
    std::string payer = "张三";
    // An empty name code makes the state query answer "0", even for a normal invoice.
    std::string nameCode = "N1";
    // Must match the sample session's taxpayer. A row of any other taxpayer is neither shown in
    // detail nor counted in the list.
    std::string taxpayer = "1001";
    std::string code = kCode;
};

// Gives each test a fresh sample database, the sample login and an html directory with no boxes
// pending. Its helpers insert rows straight into the database and read back the list file.
class QueryTest : public offline_test::OfflineTest {
public:
    // Used by the set-up steps of the case tables.
    using OfflineTest::Exec;

protected:
    // The order matters: the base set-up runs first, then the sample data rewrites the database
    // file. A second call, as the case loops make, therefore throws away the rows, dropped tables
    // or damage left by the previous case.
    void SetUp() override {
        OfflineTest::SetUp();
        test_support::WriteSampleDataSet(Printparams::LocalDatabasePath.str());
        test_support::UseSampleTaxpayerSession();
        // The list file goes into html/, which must exist; ListFileThatCannotBeWrittenIsReported
        // removes it to make the write fail.
        std::filesystem::create_directories(dir_ / "html");
        // Boxes raised during set-up are dropped, so each test counts only the boxes its own calls
        // raise.
        boxes_.Clear();
    }
    // Clears the login before the base tear-down; the case loops call TearDown and SetUp
    // themselves to reset between cases.
    void TearDown() override {
        test_support::ClearSession();
        OfflineTest::TearDown();
    }

public:
    // Builds one INSERT with a "?" for each named column and binds each text as a value, so quotes
    // and semicolons in values reach the table unchanged. Table and column names are pasted into
    // the SQL. For example, {{"A","1"},{"B","x"}} on table T gives "INSERT INTO T (A, B) VALUES
    // (?, ?)".
    void Insert(const std::string& table, const Row& row) {
        std::string names, marks;
        std::vector<SqliteValue> values;
        for (const auto& [column, text] : row) {
            // The first column gets no leading separator.
            names += (names.empty() ? "" : ", ") + column;
            marks += marks.empty() ? "?" : ", ?";
            values.push_back(Bind::TextOrNull(text));
        }
        SqliteDb db;
        db.OpenFile(Printparams::LocalDatabasePath.str());
        db.RunStatement("INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")",
                        SqliteValues(values.data(), values.size()));
    }
    // Maps each Invoice field to its KVB_INVOICE_MAIN column; every other column stays NULL.
    void Add(const Invoice& i) {
        // The time goes in as text, as the issuing writes it.
        Insert("KVB_INVOICE_MAIN", {{"INVOICE_ID", std::to_string(i.id)},
                                    {"INVOICE_NO", i.no},
                                    {"INVOICE_CODE", i.code},
                                    {"INVOICE_START_DATE", std::to_string(i.at)},
                                    {"TAXPAYER_ID", i.taxpayer},
                                    {"INVOICE_STATE", i.state},
                                    {"PAYER", i.payer},
                                    {"SMALL_SUM", i.sum},
                                    {"TAX_ITEM", i.taxItem},
                                    {"INVOICE_NAME_CODE", i.nameCode}});
    }
    // Items link to their invoice by INVOICE_ID. The detail test shows they reach the page ordered
    // by item id, not by insertion order.
    void AddItem(int itemId, int invoiceId, const std::string& name, const std::string& price,
                 const std::string& amount, const std::string& sum) {
        Insert("KVB_INVOICE_ITEM", {{"INVOICE_ITEM_ID", std::to_string(itemId)},
                                    {"INVOICE_ID", std::to_string(invoiceId)},
                                    {"ITEM_NAME", name},
                                    {"PRICE", price},
                                    {"AMOUNT", amount},
                                    {"SUM", sum}});
    }

    // Replaces the database file with 4096 bytes of 'x'. After that, the detail answers -1 with a
    // box, the state answers "-1", and the list gives Failed with a box that starts with
    // kDatabaseFileDamaged.
    void DamageDatabase() {
        test_support::WriteFile(Printparams::LocalDatabasePath.str(), std::string(4096, 'x'));
    }

protected:
    // The file WriteInvoiceListJson writes on success and deletes when nothing matches.
    std::filesystem::path ListPath() const { return dir_ / "html" / "datagrid_data.json"; }
    std::string ListBytes() const { return test_support::ReadFile(ListPath()); }
    // A parse failure is recorded as a test failure and a null root comes back, so the callers'
    // lookups yield null values instead of aborting the test.
    Json::Value ListJson() const {
        Json::Value root;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(ListBytes());
        EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
        return root;
    }
    // Keeps the file's row order, so comparing with a vector checks the sort as well as the
    // content.
    static std::vector<std::string> Numbers(const Json::Value& list) {
        std::vector<std::string> out;
        for (const Json::Value& row : list["rows"]) out.push_back(row["INVOICE_NO"].asString());
        return out;
    }

    // All arguments are texts, as the page passes them; the defaults ask for the first page of ten
    // rows with no filter.
    InvoiceListResult List(const std::string& pageSize = "10", const std::string& offset = "0",
                           const std::string& taxItem = "", const std::string& numberFrom = "",
                           const std::string& numberTo = "", const std::string& payer = "",
                           const std::string& dateFrom = "", const std::string& dateTo = "") {
        return invoicing::WriteInvoiceListJson(pageSize, offset, taxItem, numberFrom, numberTo,
                                               payer, dateFrom, dateTo);
    }
};

// ---- doQueryInvoice ----------------------------------------------------------

// Every value the page gets stays inside its quoted string, ";" and "=" pass
// unchanged, and the columns come in the page's order.
TEST_F(QueryTest, DetailHandsThePageEveryColumnEscaped) {
    // Fills every main column directly, with values holding quotes, a backslash, CR LF,
    // "</script>", ";" and "=", to see how each one is escaped in the script.
    Insert("KVB_INVOICE_MAIN", {{"INVOICE_ID", "7"},
                                {"INVOICE_NO", "00000007"},
                                {"INVOICE_CODE", kCode},
                                {"INVOICE_QUERY_CODE", "123456"},
                                {"INVOICE_RANDOM_CODE", "k3x9z0"},
                                {"INVOICE_SIGN_CODE", "1234567800"},
                                {"INVOICE_START_DATE", "1714527000000"},
                                {"TAXPAYER_ID", "1001"},
                                {"INVOICE_STATE", "1"},
                                {"PAYEE", "明远;公司"},
                                {"TEL", "0755"},
                                {"TAXREGISTERNO", "440301123456789"},
                                {"TAX_NO", "ABCDEF"},
                                {"PAYER", "O'Brien \"Ltd\" a\\b\r\nline2</script>"},
                                {"SMALL_SUM", "12.50"},
                                {"TAX_ITEM", "FWY"},
                                {"OPERATOR", "2001"},
                                {"TAX_CODE", "14403040000"},
                                {"TAX_NAME", "税务局"},
                                {"CLIENTID", "3001"},
                                {"PAYER_TYPE", "1"},
                                {"PAYER_TAXREGISTERNO", "a=b"},
                                {"INVOICE_NAME_CODE", "N1"},
                                {"INVOICE_PROJECT_CODE", "P1"}});
    // Inserted before item 1 yet expected second, because items are ordered by item id.
    AddItem(2, 7, "维修", "2.5", "1", "2.5");
    AddItem(1, 7, "咨询\"服务\"", "10", "1", "10\\");
    // Belongs to invoice 8 and must not appear.
    AddItem(3, 8, "other invoice", "1", "1", "1");
    Insert("KVB_INVOICE_EXTEND", {{"INVOICE_EXTEND_ID", "1"},
                                  {"INVOICE_ID", "7"},
                                  {"PROJECT_NAME", "工程;A=1"},
                                  {"REMARKS", "备注'引号"}});

    // 1 means the page script was run; a successful detail shows no box.
    ASSERT_EQ(invoicing::ShowInvoiceDetail(kCode, "00000007"), 1);
    EXPECT_TRUE(BoxTexts().empty());
    ASSERT_EQ(window_.scripts.size(), 1u);

    // Splices the stored value in after "PROJECT_NAME=" and before the pair's own ";". The value
    // keeps its ";" and "=" unchanged.
    std::string extension = EmptyExtensionText();
    extension.replace(0, std::string("PROJECT_NAME=").size(), "PROJECT_NAME=工程;A=1");
    // Replaces the 9 characters of "REMARKS=;"; the apostrophe is escaped because the whole list
    // sits in single quotes.
    extension.replace(extension.find("REMARKS=;"), 9, "REMARKS=备注\\'引号;");
    const std::string expected =
        "javascript:var stack1=new Array();var stack2=new Array();var stack3=new Array();"
        "var stack4=new Array();"
        "stack1.push(\"咨询\\\"服务\\\"\",\"维修\");"
        "stack2.push(\"10\\\\\",\"2.5\");"
        "stack3.push(\"10\",\"2.5\");"
        "stack4.push(\"1\",\"1\");"
        "SetQueryInvoicePage(stack1, stack2, stack3, stack4, '"
        "INVOICE_NO=00000007;INVOICE_CODE=144031300110;INVOICE_QUERY_CODE=123456;"
        "INVOICE_RANDOM_CODE=k3x9z0;INVOICE_SIGN_CODE=1234567800;"
        "INVOICE_START_DATE=1714527000000;TAXPAYER_ID=1001;INVOICE_STATE=1;PAYEE=明远;公司;"
        "TEL=0755;TAXREGISTERNO=440301123456789;TAX_NO=ABCDEF;"
        "PAYER=O\\'Brien \\\"Ltd\\\" a\\\\b\\r\\nline2<\\/script>;PAYER_MOBILE=;"
        "SMALL_SUM=12.50;TAX_ITEM=FWY;OPERATOR=2001;TAX_CODE=14403040000;TAX_NAME=税务局;"
        "CLIENTID=3001;PAYER_TYPE=1;PAYER_TAXREGISTERNO=a=b;INVOICE_NAME_CODE=N1;"
        "INVOICE_PROJECT_CODE=P1;OPERATORNAME=张伟;MAINTAXBUREAUID=14403040000;"
        "MAINTAXBUREAUNAME=深圳市福田区国家税务局;', '" +
        extension + "')";
    EXPECT_EQ(window_.scripts[0], expected);
}

// For each kind of row, checks what the detail returns, whether it runs a script or shows a box,
// and what the state query answers for the same number.
TEST_F(QueryTest, DetailAndStateOfEachKindOfInvoice) {
    // Each case says what to put in the database, the expected detail result (1 shown, 0 not
    // shown, -1 error) and the state answer.
    struct Case {
        const char* name;
        std::function<void(QueryTest&)> prepare;
        std::string no;
        int32_t detail;
        std::string state;
        // Text the page script must hold (detail 1 only).
        std::string scriptHolds;
        // True when the detail must show exactly one message box.
        bool box = false;
    };
    const std::vector<Case> cases = {
        {"normal invoice with items and no extension row",
         [](QueryTest& t) {
             t.Add({1, "00000001", kMay1At0930});
             t.AddItem(1, 1, "餐费", "100", "1", "100");
         },
         "00000001", 1, "N1",
         "stack1.push(\"餐费\");stack2.push(\"100\");stack3.push(\"100\");stack4.push(\"1\");"
         "SetQueryInvoicePage(stack1, stack2, stack3, stack4, 'INVOICE_NO=00000001;"},
        {"no items: four empty pushes",
         [](QueryTest& t) {
             // With no item rows, each stack gets an empty push().
             t.Add({1, "00000001", kMay1At0930});
         },
         "00000001", 1, "N1",
         "var stack4=new Array();stack1.push();stack2.push();stack3.push();stack4.push();"
         "SetQueryInvoicePage("},
        {"no extension row: 38 empty pairs",
         [](QueryTest& t) {
             t.Add({1, "00000001", kMay1At0930});
         },
         "00000001", 1, "N1", "', '" + EmptyExtensionText() + "')"},
        {"voided",
         [](QueryTest& t) {
             t.Add({1, "00000001", kMay1At0930, "10", "FWY", "3"});
         },
         "00000001", 1, "-2", "INVOICE_STATE=3;"},
        {"state neither normal nor void",
         [](QueryTest& t) {
             // The detail still shows this row; only the state answer marks it "-2".
             t.Add({1, "00000001", kMay1At0930, "10", "FWY", "2"});
         },
         "00000001", 1, "-2", ""},
        {"empty name code",
         [](QueryTest& t) {
             t.Add({1, "00000001", kMay1At0930, "10", "FWY", "1", "张三", ""});
         },
         "00000001", 1, "0", "INVOICE_NAME_CODE=;"},
        {"another taxpayer's invoice",
         [](QueryTest& t) {
             // Same number and code, but taxpayer "1002", which the sample session cannot see.
             t.Add({1, "00000001", kMay1At0930, "10", "FWY", "1", "张三", "N1", "1002"});
         },
         "00000001", 0, "0", ""},
        {"no such number",
         [](QueryTest& t) {
             t.Add({1, "00000001", kMay1At0930});
         },
         "00000002", 0, "0", ""},
        {"empty number",
         [](QueryTest& t) {
             t.Add({1, "00000001", kMay1At0930});
         },
         "", 0, "0", ""},
        {"no offline login",
         [](QueryTest& t) {
             t.Add({1, "00000001", kMay1At0930});
             // The row exists, but with no login the detail shows nothing and the state answers
             // "0".
             test_support::ClearSession();
         },
         "00000001", 0, "0", ""},
        {"item table unreadable: database error",
         [](QueryTest& t) {
             t.Add({1, "00000001", kMay1At0930});
             // The detail fails with a box, while the state still answers "N1" from the main row
             // alone.
             t.Exec("DROP TABLE KVB_INVOICE_ITEM");
         },
         "00000001", -1, "N1", "", true},
        {"extension table unreadable: not shown, no box",
         [](QueryTest& t) {
             t.Add({1, "00000001", kMay1At0930});
             // Unlike the item table, a missing extension table makes the detail answer 0 with no
             // box.
             t.Exec("DROP TABLE KVB_INVOICE_EXTEND");
         },
         "00000001", 0, "N1", ""},
        {"damaged database file",
         [](QueryTest& t) {
             t.Add({1, "00000001", kMay1At0930});
             // Here the state query fails as well and answers "-1" without a box.
             t.DamageDatabase();
         },
         "00000001", -1, "-1", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets database, session and boxes, because earlier cases drop tables, clear the login
        // or damage the file.
        TearDown();
        SetUp();
        c.prepare(*this);
        platform::log::ScopedCapture log;
        EXPECT_EQ(invoicing::ShowInvoiceDetail(kCode, c.no), c.detail);
        // A script runs only on success; every other result must leave the window untouched.
        ASSERT_EQ(window_.scripts.size(), c.detail == 1 ? 1u : 0u);
        if (c.detail == 1) {
            EXPECT_NE(window_.scripts[0].find(c.scriptHolds), std::string::npos)
                << window_.scripts[0];
        }
        // The box comes from the detail only; the state answers "-1" silently.
        EXPECT_EQ(BoxTexts().size(), c.box ? 1u : 0u) << testing::PrintToString(BoxTexts());
        // Each failure for the number that exists must be logged; logging is not checked for the
        // missing and empty numbers.
        if (c.detail <= 0 && c.no == "00000001") {
            EXPECT_FALSE(log.Text().empty());
        }
        // Boxes from the detail are cleared so the state query can be checked to raise none of its
        // own.
        boxes_.Clear();
        EXPECT_EQ(invoicing::GetInvoiceState(kCode, c.no), c.state);
        EXPECT_TRUE(BoxTexts().empty());
        window_.scripts.clear();
    }
}

// ---- QueryInvoice2 -------------------------------------------------------------

// Three invoices of the taxpayer around the midnight that ends 1 May and one
// of another taxpayer; the page holds them newest first.
TEST_F(QueryTest, ListFileOfThreeInvoicesByteForByte) {
    // Invoice 4 belongs to taxpayer 1002 and must be left out of the rows, the total and the sum.
    Add({1, "00000001", kMay1At0930, "0.1", "FWY", "1", "张三", "N1"});
    // The newest row, exactly at the next midnight: voided, with an unknown tax item, a payer with
    // quotes and an empty name code.
    Add({2, "00000002", kMay2Midnight, "0.2", "XYZ", "3", "Say \"hi\"", ""});
    // kMay2Midnight - 86400000 - 1 is the last millisecond of 30 April, listed as "2024-04-30
    // 23:59:59".
    Add({3, "00000003", kMay2Midnight - 86400000 - 1, "0", "JZY", "2", "李四", "N3"});
    Add({4, "00000004", kMay1At0930, "5", "FWY", "1", "张三", "N1", "1002"});

    ASSERT_EQ(List("10", "0"), InvoiceListResult::Written);
    EXPECT_TRUE(BoxTexts().empty());
    // Each date keeps a trailing "\n" inside its value, and the file ends "}\n\r\n". The footer
    // sums 0.1 + 0.2 + 0 exactly and converts once, giving the double nearest 0.3, printed
    // 0.29999999999999999. Adding doubles would give 0.30000000000000004 instead. States 1 and 3
    // and the items FWY and JZY are replaced by texts, while state "2" and item "XYZ" pass
    // unchanged.
    const std::string expected =
        "{\n"
        "   \"footer\" : [\n"
        "      {\n"
        "         \"NAME\" : \"\\u5f00\\u7968\\u603b\\u91d1\\u989d:\",\n"
        "         \"SMALL_SUM\" : 0.29999999999999999\n"
        "      }\n"
        "   ],\n"
        "   \"rows\" : [\n"
        "      {\n"
        "         \"INVOICENAME\" : \"\",\n"
        "         \"INVOICE_CODE\" : \"144031300110\",\n"
        "         \"INVOICE_NO\" : \"00000002\",\n"
        "         \"INVOICE_START_DATE\" : \"2024-05-02 00:00:00\\n\",\n"
        "         \"INVOICE_STATE\" : \"\\u4f5c\\u5e9f\\u7968\",\n"
        "         \"NAME\" : \"XYZ\",\n"
        "         \"PAYER\" : \"Say \\\"hi\\\"\",\n"
        "         \"SMALL_SUM\" : \"0.2\"\n"
        "      },\n"
        "      {\n"
        "         \"INVOICENAME\" : \"N1\",\n"
        "         \"INVOICE_CODE\" : \"144031300110\",\n"
        "         \"INVOICE_NO\" : \"00000001\",\n"
        "         \"INVOICE_START_DATE\" : \"2024-05-01 09:30:00\\n\",\n"
        "         \"INVOICE_STATE\" : \"\\u6b63\\u5e38\\u7968\",\n"
        "         \"NAME\" : \"\\u670d\\u52a1\\u4e1a\",\n"
        "         \"PAYER\" : \"\\u5f20\\u4e09\",\n"
        "         \"SMALL_SUM\" : \"0.1\"\n"
        "      },\n"
        "      {\n"
        "         \"INVOICENAME\" : \"N3\",\n"
        "         \"INVOICE_CODE\" : \"144031300110\",\n"
        "         \"INVOICE_NO\" : \"00000003\",\n"
        "         \"INVOICE_START_DATE\" : \"2024-04-30 23:59:59\\n\",\n"
        "         \"INVOICE_STATE\" : \"2\",\n"
        "         \"NAME\" : \"\\u5efa\\u7b51\\u4e1a\",\n"
        "         \"PAYER\" : \"\\u674e\\u56db\",\n"
        "         \"SMALL_SUM\" : \"0\"\n"
        "      }\n"
        "   ],\n"
        "   \"total\" : 3\n"
        "}\n\r\n";
    EXPECT_EQ(ListBytes(), expected);
    // Written whole beside the old one: nothing else is left in html/.
    size_t files = 0;
    // Counts the entries in html/. Only the list file may remain, so no temporary file from the
    // write is left beside it.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_ / "html"))
        ++files;
    EXPECT_EQ(files, 1u);
}

// Four rows of the session's taxpayer, summing 10.10 + 20.20 + 30.30 + 40.40 = 101.0, plus one row
// of taxpayer 1002 that no filter may bring in.
TEST_F(QueryTest, ListFilters) {
    // Around the end of 1 May: its last millisecond and the next midnight.
    Add({1, "00000001", kMay1At0930, "10.10", "FWY", "1", "张三"});
    Add({2, "00000002", kMay2Midnight - 1, "20.20", "JZY", "3", "李四"});
    Add({3, "00000003", kMay2Midnight, "30.30", "FWY", "1", "李四"});
    // Number "00000010", an hour into 2 May: the newest row and the highest number.
    Add({4, "00000010", kMay2Midnight + 3600000, "40.40", "XSBDC", "1", "张三"});
    Add({5, "00000005", kMay1At0930, "99", "FWY", "1", "张三", "N1", "1002"});

    struct Case {
        const char* name;
        std::vector<std::string> args;  // page size, offset, item, from, to, payer, date from, to
        std::vector<std::string> rows;
        int total;
        double sum;
    };
    // The offset counts rows, not pages, so "2","2" skips the two newest rows. The total and the
    // footer sum cover all matches, not just the page. " 10 " is trimmed and short numbers are
    // padded to eight digits, so "2" to " 10 " matches 2, 3 and 10, for 90.9. A date-to of
    // 2024-05-01 keeps the row at kMay2Midnight - 1 and drops the one at kMay2Midnight; a
    // date-from of 2024-05-02 does the reverse.
    const std::vector<Case> cases = {
        {"no filter: newest first, voided included",
         {"10", "0", "", "", "", "", "", ""},
         {"00000010", "00000003", "00000002", "00000001"},
         4,
         101.0},
        {"page 2 of 2-row pages",
         {"2", "2", "", "", "", "", "", ""},
         {"00000002", "00000001"},
         4,
         101.0},
        {"tax item", {"10", "0", "FWY", "", "", "", "", ""}, {"00000003", "00000001"}, 2, 40.4},
        {"number bounds, inclusive",
         {"10", "0", "", "00000002", "00000003", "", "", ""},
         {"00000003", "00000002"},
         2,
         50.5},
        {"short numbers widened to 8 digits",
         {"10", "0", "", "2", " 10 ", "", "", ""},
         {"00000010", "00000003", "00000002"},
         3,
         90.9},
        {"payer", {"10", "0", "", "", "", "李四", "", ""}, {"00000003", "00000002"}, 2, 50.5},
        {"date to ends before the next midnight",
         {"10", "0", "", "", "", "", "", "2024-05-01"},
         {"00000002", "00000001"},
         2,
         30.3},
        {"date from starts at its midnight",
         {"10", "0", "", "", "", "", "2024-05-02", ""},
         {"00000010", "00000003"},
         2,
         70.7},
        {"one day",
         {"10", "0", "", "", "", "", "2024-05-01", "2024-05-01"},
         {"00000002", "00000001"},
         2,
         30.3},
        {"all filters",
         {"10", "0", "FWY", "1", "3", "李四", "2024-05-02", "2024-05-02"},
         {"00000003"},
         1,
         30.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& a = c.args;
        ASSERT_EQ(List(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]), InvoiceListResult::Written);
        const Json::Value list = ListJson();
        EXPECT_EQ(Numbers(list), c.rows);
        // The total must be written as an integer, not as a double.
        EXPECT_TRUE(list["total"].isIntegral());
        EXPECT_EQ(list["total"].asInt(), c.total);
        // The sum is a double in the file, so near-equality is used; the tax-item case expects
        // 10.10 + 30.30 = 40.4.
        EXPECT_DOUBLE_EQ(list["footer"][0]["SMALL_SUM"].asDouble(), c.sum);
        EXPECT_TRUE(BoxTexts().empty());
    }
}

// Only the first row is the session's taxpayer's, so a single row ever matches and offset "1" is
// already past the end.
TEST_F(QueryTest, ListWithoutRowsDeletesTheFile) {
    Add({1, "00000001", kMay1At0930});
    Add({2, "00000002", kMay1At0930, "10", "FWY", "1", "张三", "N1", "1002"});
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"offset past the end", [] {}, {"10", "1", "", "", "", "", "", ""}},
        {"page size 0", [] {}, {"0", "0", "", "", "", "", "", ""}},
        {"no match", [] {}, {"10", "0", "JZY", "", "", "", "", ""}},
        {"date from after date to", [] {}, {"10", "0", "", "", "", "", "2024-05-02", "2024-05-01"}},
        {"no offline login",
         [] { test_support::ClearSession(); },
         {"10", "0", "", "", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the login the last case removes, then writes the file so that its deletion can
        // be seen.
        test_support::UseSampleTaxpayerSession();
        ASSERT_EQ(List(), InvoiceListResult::Written);
        c.prepare();
        const auto& a = c.args;
        // A reversed date range and a page size of 0 both give Empty, not Refused, and delete the
        // file like a search with no match.
        EXPECT_EQ(List(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]), InvoiceListResult::Empty);
        EXPECT_FALSE(std::filesystem::exists(ListPath()));
        EXPECT_TRUE(BoxTexts().empty());
    }
    // Nothing to delete is no error.
    EXPECT_EQ(List("10", "5"), InvoiceListResult::Empty);
}

// Each bad argument must give Refused, exactly one box and a log entry, and must leave the earlier
// file byte for byte.
TEST_F(QueryTest, BadListArgumentsLeaveTheFileAlone) {
    Add({1, "00000001", kMay1At0930});
    // The box for a page size or offset that is not a plain non-negative integer: "ten", "", "-1",
    // "1.5" and "0x10" all raise it.
    const std::string mismatch = "20:SQLITE_MISMATCH[20]: datatype mismatch";
    struct Case {
        std::vector<std::string> args;
        std::string box;
    };
    // A number longer than eight digits or holding a non-digit gives kListNumberInvalid. A date
    // must be YYYY-MM-DD with two-digit month and day, must exist in the calendar (2023 has no 29
    // February) and must have nothing after it. Otherwise the box is kListDateFromInvalid or
    // kListDateToInvalid, by field.
    const std::vector<Case> cases = {
        {{"ten", "0", "", "", "", "", "", ""}, mismatch},
        {{"", "0", "", "", "", "", "", ""}, mismatch},
        {{"-1", "0", "", "", "", "", "", ""}, mismatch},
        {{"10", "1.5", "", "", "", "", "", ""}, mismatch},
        {{"10", "0x10", "", "", "", "", "", ""}, mismatch},
        {{"10", "0", "", "123456789", "", "", "", ""}, invoicing::kListNumberInvalid},
        {{"10", "0", "", "", "1e3", "", "", ""}, invoicing::kListNumberInvalid},
        {{"10", "0", "", "", "", "", "2024/05/01", ""}, invoicing::kListDateFromInvalid},
        {{"10", "0", "", "", "", "", "2024-5-1", ""}, invoicing::kListDateFromInvalid},
        {{"10", "0", "", "", "", "", "", "2023-02-29"}, invoicing::kListDateToInvalid},
        {{"10", "0", "", "", "", "", "", "2024-13-01"}, invoicing::kListDateToInvalid},
        {{"10", "0", "", "", "", "", "", "2024-05-01 00:00"}, invoicing::kListDateToInvalid},
    };
    ASSERT_EQ(List(), InvoiceListResult::Written);
    const std::string before = ListBytes();
    // Added after the file was written, so any rewrite would change its bytes and fail the
    // comparison below.
    Add({2, "00000002", kMay2Midnight});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // Boxes and log are reset per case, so each case is checked for its own single box.
        boxes_.Clear();
        platform::log::ScopedCapture log;
        const auto& a = c.args;
        EXPECT_EQ(List(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]), InvoiceListResult::Refused);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.box});
        EXPECT_EQ(ListBytes(), before);
        EXPECT_FALSE(log.Text().empty());
    }
}

// A failing query and a damaged file each give Failed with one box, and keep the file written
// before.
TEST_F(QueryTest, ListFailuresShowABoxAndKeepTheFile) {
    Add({1, "00000001", kMay1At0930});
    ASSERT_EQ(List(), InvoiceListResult::Written);
    const std::string before = ListBytes();

    // The main table no longer exists under its name, so the list query fails and SQLite's "no
    // such table" text reaches the box.
    Exec("DROP INDEX KVB_INVOICE_MAIN_LIST; ALTER TABLE KVB_INVOICE_MAIN RENAME TO GONE");
    EXPECT_EQ(List(), InvoiceListResult::Failed);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_NE(BoxTexts()[0].find("no such table"), std::string::npos) << BoxTexts()[0];
    EXPECT_EQ(ListBytes(), before);

    boxes_.Clear();
    DamageDatabase();
    EXPECT_EQ(List(), InvoiceListResult::Failed);
    ASSERT_EQ(BoxTexts().size(), 1u);
    // rfind at position 0 checks that the box text begins with kDatabaseFileDamaged; more text may
    // follow.
    EXPECT_EQ(BoxTexts()[0].rfind(offline::kDatabaseFileDamaged, 0), 0u) << BoxTexts()[0];
    EXPECT_EQ(ListBytes(), before);
}

TEST_F(QueryTest, ListFileThatCannotBeWrittenIsReported) {
    Add({1, "00000001", kMay1At0930});
    // With html/ gone the write fails: the result is Failed, the box holds kListFileNotWritten
    // followed by the full path, and the log says "cannot create".
    std::filesystem::remove_all(dir_ / "html");
    platform::log::ScopedCapture log;
    EXPECT_EQ(List(), InvoiceListResult::Failed);
    EXPECT_EQ(BoxTexts(),
              std::vector<std::string>{invoicing::kListFileNotWritten + ListPath().string()});
    EXPECT_NE(log.Text().find("cannot create"), std::string::npos) << log.Text();
}

// The sum is exact over the amount texts; a text that is no amount adds 0
// and is logged; a stored time that is no instant is listed as stored.
TEST_F(QueryTest, ListSumIsExactAndOddStoredValuesAreKept) {
    // The amounts add up as 0.1 + 0.2 (spaces ignored) - 0.05 + 0 ("12abc") + 0 (empty) + 100
    // ("1e2") = 100.25. A double holds that exactly, so exact equality is checked.
    Add({1, "00000001", kMay1At0930, "0.1"});
    // Each time steps back by 1 ms, so invoices 1 to 5 list in that order after the text time.
    Add({2, "00000002", kMay1At0930 - 1, " 0.2 "});
    Add({3, "00000003", kMay1At0930 - 2, "-0.05"});
    Add({4, "00000004", kMay1At0930 - 3, "12abc"});
    Add({5, "00000005", kMay1At0930 - 4, ""});
    // Inserted directly to store a text time, which Add's integer field cannot carry; payer, tax
    // item and name code stay NULL.
    Insert("KVB_INVOICE_MAIN", {{"INVOICE_ID", "6"},
                                {"INVOICE_NO", "00000006"},
                                {"INVOICE_CODE", kCode},
                                {"INVOICE_START_DATE", "yesterday"},
                                {"TAXPAYER_ID", "1001"},
                                {"INVOICE_STATE", "1"},
                                {"SMALL_SUM", "1e2"}});
    platform::log::ScopedCapture log;
    ASSERT_EQ(List(), InvoiceListResult::Written);
    const Json::Value list = ListJson();
    EXPECT_EQ(list["total"].asInt(), 6);
    EXPECT_EQ(list["footer"][0]["SMALL_SUM"].asDouble(), 100.25);
    // A text sorts above every number in the descending time order.
    EXPECT_EQ(list["rows"][0]["INVOICE_START_DATE"].asString(), "yesterday");
    // Row 1 is invoice 1, and row 5 is invoice 5, whose empty amount is listed as stored.
    EXPECT_EQ(list["rows"][1]["SMALL_SUM"].asString(), "0.1");
    EXPECT_EQ(list["rows"][5]["SMALL_SUM"].asString(), "");
    EXPECT_NE(log.Text().find("'12abc' is no amount"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("'yesterday' is listed as stored"), std::string::npos) << log.Text();
}

// The commands through the page's command object: script argument order
// (offset before page size), result types.
TEST_F(QueryTest, CommandsThroughTheCommandObject) {
    Add({1, "00000001", kMay1At0930});
    Add({2, "00000002", kMay2Midnight, "10", "FWY", "3"});
    // The arguments are written in the page script's order and reversed into DispParams.
    const auto params = [](std::vector<Variant> scriptArgs) {
        return pa::DispParams{{scriptArgs.rbegin(), scriptArgs.rend()}};
    };
    auto h = pa::Ref<MyCommandHandler>::Adopt(new MyCommandHandler());

    // Offset 1 with page size 1 skips the newest row, 00000002, and leaves 00000001; the total
    // still counts both rows.
    const auto list = params({Variant("1"), Variant("1"), Variant(""), Variant(""), Variant(""),
                              Variant(""), Variant(""), Variant("")});
    // No result is requested for this command; its effect is the list file.
    EXPECT_EQ(h->Invoke(MyCommandHandler::CommandId("QueryInvoice2"), pa::DISPATCH_METHOD, &list,
                        nullptr),
              pa::S_OK);
    const Json::Value json = ListJson();
    EXPECT_EQ(Numbers(json), std::vector<std::string>{"00000001"});
    EXPECT_EQ(json["total"].asInt(), 2);

    Variant result;
    const auto detail = params({Variant(kCode), Variant("00000001")});
    EXPECT_EQ(h->Invoke(MyCommandHandler::CommandId("doQueryInvoice"), pa::DISPATCH_METHOD, &detail,
                        &result),
              pa::S_OK);
    // The detail answers an int32, here 1 for shown.
    EXPECT_TRUE(result == Variant(int32_t{1}));
    EXPECT_EQ(window_.scripts.size(), 1u);

    const auto state = params({Variant(kCode), Variant("00000002")});
    EXPECT_EQ(h->Invoke(MyCommandHandler::CommandId("DetectQueryInvoice"), pa::DISPATCH_METHOD,
                        &state, &result),
              pa::S_OK);
    // The state answers a string; invoice 2 is voided, hence "-2".
    EXPECT_TRUE(result == Variant(std::string("-2")));
}

// ---- the argument reader --------------------------------------------------------

TEST(InvoiceListArgs, DayBoundsAreLocalMidnights) {
    // The day runs from startMs, its local midnight, up to nextStartMs, the next midnight, which
    // the date filters use as an exclusive end.
    const auto day = invoicing::LocalDayOfDate("2024-05-01");
    ASSERT_TRUE(day);
    EXPECT_EQ(day->startMs, LocalMs(2024, 5, 1, 0, 0));
    EXPECT_EQ(day->nextStartMs, kMay2Midnight);
    // A leap day rolls to 1 March.
    const auto leap = invoicing::LocalDayOfDate("2024-02-29");
    ASSERT_TRUE(leap);
    EXPECT_EQ(leap->nextStartMs, LocalMs(2024, 3, 1, 0, 0));
    // The last day of a year rolls into the next year.
    const auto yearEnd = invoicing::LocalDayOfDate("2023-12-31");
    ASSERT_TRUE(yearEnd);
    EXPECT_EQ(yearEnd->nextStartMs, LocalMs(2024, 1, 1, 0, 0));
    // Refused: empty text, month 00, 31 April, no dashes, a trailing space or newline, full-width
    // digits and a sign before the year.
    for (const char* bad : {"", "2024-00-10", "2024-04-31", "20240501", "2024-05-1 ",
                            "２０２４-05-01", "2024-05-01\n", "+024-05-01"})
        EXPECT_FALSE(invoicing::LocalDayOfDate(bad)) << bad;
}

}  // namespace
