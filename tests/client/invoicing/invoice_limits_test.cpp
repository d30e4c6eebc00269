// checkComputationAmount, UpdateTaxpayerClientInvoiceNo and UpdateFreezeTaxpayer
// on real database files.
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include "client/commands/MyCommandHandler.h"
#include "client/db/Sqlitedb.h"
#include "client/invoicing/InvoiceLimits.h"
#include "client/login/Md5code.h"
#include "client/login/OfflineLogin.h"
#include "client/session/OfflineBoxes.h"
#include "client/session/Printparams.h"
#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "support/fixtures/offline_fixture.h"

namespace {

using offline_test::OpenTransactionBoxes;

namespace pa = platform::automation;
using invoicing::Amount;

// Registration number of taxpayer 1001, as inserted by SetUp.
constexpr char kReg[] = "440301123456789";

using offline_test::LocalMs;

// One limit row of taxpayer 1001, type "T", trade "R". Null texts are SQL NULL.
struct LimitRow {
    const char* sum = "0";
    const char* perInvoice = "500";
    const char* monthly = "1000";
    const char* isAmount = "1";
    const char* isAmountBy = "1";
    int64_t lastDate = 0;  // 0: the current time
};

// A null pointer gives the SQL word NULL. Other texts are put between single quotes without
// escaping, so they must not hold one.
std::string Quoted(const char* text) {
    return text ? "'" + std::string(text) + "'" : std::string("NULL");
}

class InvoiceLimits : public offline_test::OfflineTest {
protected:
    // Fixes the clock at a mid-month time and inserts two taxpayers, so that another one can be
    // named, plus a tax office. It also inserts a user whose stored password is the digest of
    // "123456" for the offline-login test, then makes 1001 the session taxpayer.
    void SetUp() override {
        OfflineTest::SetUp();
        clock_.SetNowEpochMs(LocalMs(2026, 6, 15, 10, 0));
        Exec(
            "INSERT INTO KVB_TAXPAYER (TAXPAYER_ID, TAXREGISTERNO, TAXPAYER_NAME, FREEZE_STATE) "
            "VALUES (1001, '440301123456789', '明远商贸', 0), (1002, 'R2', '第二家', 0);"
            "INSERT INTO KVB_DUTYORGAN (DUTYORGAN_ID, DUTYORGAN_CODE, DUTYORGAN_NAME) VALUES "
            "(801, '14403040000', '福田区税务局');"
            "INSERT INTO KVB_TAXPAYER_USER (TAXPAYER_USER_ID, TAXPAYER_ID, NAME, PASSWORD, "
            "LOGINNAME) VALUES (2001, 1001, '张伟', '" +
            Md5PasswordDigest("123456") + "', 'zhangwei');");
        Printparams::TaxpayerId = "1001";
        Printparams::TaxRegisterNo = kReg;
    }

    void SetLimit(const LimitRow& row) {
        // lastDate 0 takes the clock's current time, so the row counts as this month's.
        const int64_t last = row.lastDate ? row.lastDate : Printparams::NowEpochMs();
        // Deleting first keeps exactly one limit row, AMOUNT_ID 1, with the type "T" and trade "R"
        // that Check passes.
        Exec(
            "DELETE FROM KVB_TAXPAYER_AMOUNT; INSERT INTO KVB_TAXPAYER_AMOUNT (AMOUNT_ID, "
            "TAXPAYER_ID, MONTH_TO_DATE_SUM, LAST_INVOICEDATE, INVOICE_AMOUNT_BY, "
            "INVOICE_AMOUNT, INVOICE_TYPE, TRADE, IS_AMOUNT, IS_AMOUNT_BY) VALUES (1, 1001, " +
            Quoted(row.sum) + ", " + std::to_string(last) + ", " + Quoted(row.perInvoice) + ", " +
            Quoted(row.monthly) + ", 'T', 'R', " + Quoted(row.isAmount) + ", " +
            Quoted(row.isAmountBy) + ")");
    }
    // The stored sum with two decimals ("NULL" for SQL NULL).
    std::string Sum() {
        // printf('%.2f') gives texts for exact comparison. An empty-text sum also prints as 0.00,
        // which the "sum empty" case relies on.
        return Scalar(
            "SELECT CASE WHEN MONTH_TO_DATE_SUM IS NULL THEN 'NULL' ELSE "
            "printf('%.2f', MONTH_TO_DATE_SUM) END FROM KVB_TAXPAYER_AMOUNT "
            "WHERE AMOUNT_ID = 1");
    }
    // Results seen in these tests: 0 accepted and added, 1 over the per-invoice limit, 2 over the
    // monthly limit, 3 no usable limit row for the session taxpayer, and -1 for a malformed amount
    // or a database error. The first argument is "1" here; the month test also passes "0", which
    // there only adds.
    int32_t Check(const std::string& amount) {
        auto h = pa::Ref<MyCommandHandler>::Adopt(new MyCommandHandler);
        return h->CheckAndAddInvoiceAmount("1", "T", "R", "", amount);
    }

    // Fake clock whose time the tests set; SetLimit's default date comes from
    // Printparams::NowEpochMs.
    platform::clock::ScopedFakeClock clock_;
};

TEST(InvoiceAmount, ParsesCLocaleDecimalsAndRoundsTheText) {
    const struct {
        const char* text;
        const char* twoDecimals;  // null: not an amount
    } cases[] = {
        {"2.675", "2.68"},
        {"2.665", "2.67"},
        {"-2.675", "-2.68"},
        {"0.005", "0.01"},
        {"0.00499999999999999999", "0.00"},
        {"-0.001", "0.00"},
        {" 12.5 ", "12.50"},
        {"+7", "7.00"},
        {".5", "0.50"},
        {"5.", "5.00"},
        {"1e2", "100.00"},
        {"1.0e+15", "1000000000000000.00"},
        {"25E-1", "2.50"},
        {"0000000000000000000000001", "1.00"},
        {"99999999999999999999.994", "99999999999999999999.99"},
        // Its two decimals would read 10^20, which is no amount.
        {"99999999999999999999.995", nullptr},
        {"", nullptr},
        {" ", nullptr},
        {"abc", nullptr},
        {"1,5", nullptr},
        {"12元", nullptr},
        {"inf", nullptr},
        {"nan", nullptr},
        {"0x10", nullptr},
        {"1e", nullptr},
        {".", nullptr},
        {"-", nullptr},
        {"1 2", nullptr},
        {"100000000000000000000", nullptr},
        {"1e20", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Amount> a = Amount::Parse(c.text);
        if (!c.twoDecimals) {
            EXPECT_FALSE(a.has_value());
            continue;
        }
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->ToText2(), c.twoDecimals);
    }
    // Exact decimals: 0.1 + 0.2 is 0.3, not more.
    EXPECT_EQ(*Amount::Parse("0.1") + *Amount::Parse("0.2"), *Amount::Parse("0.3"));
    EXPECT_FALSE(*Amount::Parse("0.1") + *Amount::Parse("0.2") > *Amount::Parse("0.3"));
}

// Each case rewrites the row. Worked example: with a sum of 600 and a monthly limit of 1000, an
// amount of 400 gives 1000, which is still allowed, while 400.01 gives 1000.01 and result 2,
// leaving the sum at 600. A negative amount counts by its size, so -200 on 900 makes 1100, over
// the month. A NULL or non-numeric limit lets nothing through.
TEST_F(InvoiceLimits, CheckResultsAndTheSumTheyLeave) {
    const struct {
        const char* name;
        LimitRow row;
        const char* amount;
        int32_t result;
        const char* sumAfter;
        // Session taxpayer for the case; the empty text means none.
        const char* taxpayer = "1001";
    } cases[] = {
        {"within both limits", {"100"}, "99.5", 0, "199.50"},
        {"amount equal to the per-invoice limit", {"100"}, "500", 0, "600.00"},
        {"over the per-invoice limit", {"100"}, "500.01", 1, "100.00"},
        {"total equal to the monthly limit", {"600"}, "400", 0, "1000.00"},
        {"total over the monthly limit", {"600"}, "400.01", 2, "600.00"},
        {"negative amount over the limit by its size", {"0", "100"}, "-1000000", 1, "0.00"},
        {"negative amount over the month by its size", {"900"}, "-200", 2, "900.00"},
        {"negative amount within limits adds its size", {"100"}, "-50", 0, "150.00"},
        {"no per-invoice limit", {"0", nullptr}, "0.01", 1, "0.00"},
        {"no monthly limit", {"0", "500", nullptr}, "0.01", 2, "0.00"},
        {"sum NULL: no limit row", {nullptr}, "1", 3, "NULL"},
        {"sum empty: no limit row", {""}, "1", 3, "0.00"},
        {"row not selected for the check", {"5", "500", "1000", "1", "0"}, "1", 3, "5.00"},
        {"checked row that keeps no sum", {"5", "500", "1000", "0", "1"}, "1", 0, "5.00"},
        {"no taxpayer in the session", {"5"}, "1", 3, "5.00", ""},
        {"another taxpayer", {"5"}, "1", 3, "5.00", "1002"},
        {"decimal totals are exact", {"0.1", "500", "0.3"}, "0.2", 0, "0.30"},
        {"limit that is no number passes nothing", {"0", "abc"}, "0.01", 1, "0.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLimit(c.row);
        // Replaces the session taxpayer for each case, so a case naming none or another one does
        // not leak into the next.
        Printparams::TaxpayerId = c.taxpayer;
        EXPECT_EQ(Check(c.amount), c.result);
        EXPECT_EQ(Sum(), c.sumAfter);
    }
    EXPECT_TRUE(BoxTexts().empty());
}

// Stored sums grow by the rounded size of the amount: -2.675 adds 2.68 and 0.004 adds 0.00, and
// the row's last date moves to the time of the check. The expected sum goes through CAST AS
// NUMERIC, so it matches the way SQLite returns the stored number rather than a formatted text.
TEST_F(InvoiceLimits, AcceptedAmountStampsTheRowAndIsStoredRounded) {
    const struct {
        const char* amount;
        const char* sum;
    } cases[] = {{"2.675", "2.68"}, {"-2.675", "2.68"}, {"0.004", "0.00"}, {"1e2", "100.00"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        // The last date is earlier in the same month, so the sum carries on without a rollover.
        SetLimit({"0", "500", "1000", "1", "1", LocalMs(2026, 6, 1, 8, 0)});
        clock_.SetNowEpochMs(LocalMs(2026, 6, 15, 11, 0));
        EXPECT_EQ(Check(c.amount), 0);
        EXPECT_EQ(Scalar("SELECT MONTH_TO_DATE_SUM FROM KVB_TAXPAYER_AMOUNT"),
                  Scalar(std::string("SELECT CAST('") + c.sum + "' AS NUMERIC)"));
        EXPECT_EQ(Scalar("SELECT LAST_INVOICEDATE FROM KVB_TAXPAYER_AMOUNT"),
                  std::to_string(LocalMs(2026, 6, 15, 11, 0)));
    }
}

// The row was last stamped late on the month's last day. At 23:30 the sum stays, and 900 + 200
// exceeds 1000. Ten minutes after midnight the month has changed, so the sum restarts at 0 and 200
// passes.
TEST_F(InvoiceLimits, NewMonthStartsTheSumAnew) {
    clock_.SetNowEpochMs(LocalMs(2026, 11, 30, 23, 30));
    SetLimit({"900", "500", "1000", "1", "1", LocalMs(2026, 11, 30, 23, 0)});
    EXPECT_EQ(Check("200"), 2);  // still November
    EXPECT_EQ(Sum(), "900.00");

    clock_.SetNowEpochMs(LocalMs(2026, 12, 1, 0, 10));
    EXPECT_EQ(Check("200"), 0);
    EXPECT_EQ(Sum(), "200.00");

    // The addition alone rolls over too.
    SetLimit({"900", "500", "1000", "1", "1", LocalMs(2026, 11, 30, 23, 0)});
    auto h = pa::Ref<MyCommandHandler>::Adopt(new MyCommandHandler);
    // With "0" as the first argument, the stale sum is still reset before 30 is added.
    EXPECT_EQ(h->CheckAndAddInvoiceAmount("0", "T", "R", "", "30"), 0);
    EXPECT_EQ(Sum(), "30.00");
}

TEST_F(InvoiceLimits, BadAmountShowsABoxAndWritesNothing) {
    for (const char* amount : {"", "abc", "1,5", "12元", "inf"}) {
        SCOPED_TRACE(amount);
        // The last date lies in an earlier month, so a rollover would show up as a changed sum.
        SetLimit({"100", "500", "1000", "1", "1", LocalMs(2026, 5, 20, 9, 0)});
        boxes_.Clear();
        platform::log::ScopedCapture log;
        EXPECT_EQ(Check(amount), -1);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{invoicing::kAmountNotANumber});
        EXPECT_EQ(Sum(), "100.00");  // not even rolled over
        EXPECT_NE(log.Text().find("ERROR checkComputationAmount: the amount is not a decimal"),
                  std::string::npos);
    }
}

// Terminal 7 stands at C1/00000100. Ranges 1 and 2 are consecutive C1 ranges of taxpayer 1001.
// Range 3 repeats range 1's numbers for taxpayer 1002, and range 4 has code C2, so the steps can
// show which range a recorded number closes. All flags start NULL and the sum starts at 10.
class OnlineNumbers : public InvoiceLimits {
protected:
    void SetUp() override {
        InvoiceLimits::SetUp();
        SetLimit({"10"});
        Exec(
            "INSERT INTO KVB_TAXPAYER_CLIENT (ID, TAXPAYERID, INVOICE_CODE, INVOICE_NO) VALUES "
            "(7, 1001, 'C1', '00000100');"
            "INSERT INTO KVB_INVOICE_CLIENT (ID, INVOICE_CODE, STARTNO, ENDNO, CLIENTID, "
            "TAXPAYER_ID, IFUSED) VALUES "
            "(1, 'C1', '00000101', '00000150', 7, 1001, NULL),"
            "(2, 'C1', '00000151', '00000200', 7, 1001, NULL),"
            "(3, 'C1', '00000101', '00000150', 7, 1002, NULL),"
            "(4, 'C2', '00000101', '00000150', 7, 1001, NULL);");
    }
    // Each call also adds its amount, 5 by default, to the month's sum.
    void Record(const std::string& terminal, const std::string& number, const std::string& code,
                const std::string& amount = "5") {
        auto h = pa::Ref<MyCommandHandler>::Adopt(new MyCommandHandler);
        h->RecordOnlineInvoiceNumber(terminal, number, code, "T", "R", "", amount);
    }
    std::string Terminal() {
        return Scalar(
            "SELECT INVOICE_CODE || '/' || INVOICE_NO FROM KVB_TAXPAYER_CLIENT "
            "WHERE ID = 7");
    }
    std::string Used() {
        return Scalar(
            "SELECT group_concat(ID || ':' || IFNULL(IFUSED, '-'), ' ') FROM "
            "(SELECT * FROM KVB_INVOICE_CLIENT ORDER BY ID)");
    }
};

// A number equal to a range's ENDNO closes that range: 150 closes range 1 but not range 3 of the
// other taxpayer. A number behind the stored one keeps the position, yet still adds 5. "0000200"
// is compared as the number 200, closing range 2, while the text is stored as given.
TEST_F(OnlineNumbers, ClosesARangeOnItsLastNumberAndNeverMovesBack) {
    const struct {
        const char* number;
        const char* code;
        const char* terminal;
        const char* used;
        const char* sum;
    } steps[] = {
        {"00000120", "C1", "C1/00000120", "1:- 2:- 3:- 4:-", "15.00"},
        {"00000150", "C1", "C1/00000150", "1:1 2:- 3:- 4:-", "20.00"},
        {"00000110", "C1", "C1/00000150", "1:1 2:- 3:- 4:-", "25.00"},  // behind: kept
        {"00000150", "C1", "C1/00000150", "1:1 2:- 3:- 4:-", "30.00"},
        {"0000200", "C1", "C1/0000200", "1:1 2:1 3:- 4:-", "35.00"},    // stored as given
        {"00000101", "C2", "C2/00000101", "1:1 2:1 3:- 4:-", "40.00"},  // another code
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.code) + "/" + s.number);
        Record("7", s.number, s.code);
        EXPECT_EQ(Terminal(), s.terminal);
        EXPECT_EQ(Used(), s.used);
        EXPECT_EQ(Sum(), s.sum);
    }
    EXPECT_TRUE(BoxTexts().empty());
}

// Each refused input, or refused stored number, shows its own box with openAtBox {0}. It leaves
// the position, the flags and the sum of 10 untouched. "1O0" holds a letter O.
TEST_F(OnlineNumbers, RefusedInputsWriteNothing) {
    const struct {
        const char* name;
        const char* terminal;
        const char* number;
        const char* amount;
        const char* storedNo;
        const char* box;
    } cases[] = {
        {"terminal id", "7a", "00000150", "5", "00000100", invoicing::kTerminalIdNotInteger},
        {"empty terminal id", "", "00000150", "5", "00000100", invoicing::kTerminalIdNotInteger},
        {"number", "7", "0000015O", "5", "00000100", invoicing::kInvoiceNoNotInteger},
        {"empty number", "7", "", "5", "00000100", invoicing::kInvoiceNoNotInteger},
        {"amount", "7", "00000150", "五", "00000100", invoicing::kAmountNotANumber},
        {"stored number", "7", "00000150", "5", "1O0", invoicing::kStoredInvoiceNoNotInteger},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the stored number for this case; the cases with valid stored numbers keep the
        // sample 00000100.
        Exec(std::string("UPDATE KVB_TAXPAYER_CLIENT SET INVOICE_NO = '") + c.storedNo + "'");
        boxes_.Clear();
        platform::log::ScopedCapture log;
        OpenTransactionBoxes open;
        Record(c.terminal, c.number, "C1", c.amount);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.box});
        EXPECT_EQ(open.openAtBox, std::vector<int>{0});
        EXPECT_EQ(Terminal(), std::string("C1/") + c.storedNo);
        EXPECT_EQ(Used(), "1:- 2:- 3:- 4:-");
        EXPECT_EQ(Sum(), "10.00");
        EXPECT_NE(log.Text().find("ERROR UpdateTaxpayerClientInvoiceNo: "), std::string::npos);
    }
}

// "1" and the empty text both block the offline login with the frozen box, while "0" admits. Only
// the named registration number changes, so R2 stays 0.
TEST_F(InvoiceLimits, FreezingDecidesTheOfflineLogin) {
    auto h = pa::Ref<MyCommandHandler>::Adopt(new MyCommandHandler);
    const struct {
        const char* state;
        bool admitted;
    } steps[] = {{"1", false}, {"0", true}, {"", false}, {"0", true}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.state);
        boxes_.Clear();
        h->SetTaxpayerFreezeState(kReg, "", s.state);
        EXPECT_EQ(h->LoginOffline(kReg, "zhangwei", "123456"), s.admitted);
        if (!s.admitted) {
            EXPECT_EQ(BoxTexts(), std::vector<std::string>{offline::kTaxpayerFrozen});
        }
    }
    EXPECT_EQ(Scalar("SELECT FREEZE_STATE FROM KVB_TAXPAYER WHERE TAXREGISTERNO = 'R2'"), "0");
}

// Renaming the amount table makes the last step of recording fail after the range and terminal
// were written. Both writes must be rolled back, and the box, whose text starts with "1:", comes
// with openAtBox {0}. The following amount check fails on the missing table too and returns -1.
TEST_F(OnlineNumbers, DatabaseErrorsShowTheBoxAfterTheRollback) {
    auto h = pa::Ref<MyCommandHandler>::Adopt(new MyCommandHandler);
    const std::string path = Printparams::LocalDatabasePath.str();

    // A failure late in the recording undoes the range and the terminal.
    Exec("ALTER TABLE KVB_TAXPAYER_AMOUNT RENAME TO KVB_TAXPAYER_AMOUNT_OLD");
    {
        OpenTransactionBoxes open;
        platform::log::ScopedCapture log;
        Record("7", "00000150", "C1");
        ASSERT_EQ(BoxTexts().size(), 1u);
        EXPECT_EQ(BoxTexts()[0].rfind("1:", 0), 0u) << BoxTexts()[0];
        EXPECT_EQ(open.openAtBox, std::vector<int>{0});
        EXPECT_EQ(Terminal(), "C1/00000100");
        EXPECT_EQ(Used(), "1:- 2:- 3:- 4:-");
        EXPECT_NE(log.Text().find("ERROR UpdateTaxpayerClientInvoiceNo: database error"),
                  std::string::npos);

        boxes_.Clear();
        EXPECT_EQ(h->CheckAndAddInvoiceAmount("1", "T", "R", "", "1"), -1);
        EXPECT_EQ(BoxTexts().size(), 1u);
        EXPECT_EQ(open.openAtBox, (std::vector<int>{0, 0}));
    }

    // A damaged file: every command names it and gives its failure value.
    test_support::WriteFile(path, std::string(4096, 'x'));
    boxes_.Clear();
    platform::log::ScopedCapture log;
    EXPECT_EQ(h->CheckAndAddInvoiceAmount("1", "T", "R", "", "1"), -1);
    EXPECT_FALSE(invoicing::RecordOnlineInvoiceNumber("7", "00000150", "C1", "T", "R", "1"));
    EXPECT_FALSE(invoicing::SetTaxpayerFreezeState(kReg, "1"));
    const std::vector<std::string> texts = BoxTexts();
    ASSERT_EQ(texts.size(), 3u);
    for (const std::string& text : texts)
        EXPECT_EQ(text.rfind(offline::kDatabaseFileDamaged + path, 0), 0u) << text;
    for (const char* where :
         {"checkComputationAmount", "UpdateTaxpayerClientInvoiceNo", "UpdateFreezeTaxpayer"})
        EXPECT_NE(log.Text().find(std::string("ERROR ") + where + ": database error"),
                  std::string::npos)
            << where;
    EXPECT_EQ(test_support::ReadFile(path), std::string(4096, 'x'));
}

}  // namespace
