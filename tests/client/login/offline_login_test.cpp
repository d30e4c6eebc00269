/*
 * Tests the offline login command of MyCommandHandler against a temporary local database seeded
 * with three taxpayers, one tax office and six users. It checks the refusal messages in their
 * check order, the session fields and cookie script set on success, navigation to the main page,
 * damaged database files, logging without the password or its digest, and the dispatcher's 1 or 0
 * answer. OfflineRollover adds a fake clock and limit rows to check that a login resets
 * month-to-date sums only for rows last invoiced before the local month start. Each test starts
 * with every session field set to "earlier", so a refusal can be shown to leave the session as it
 * was.
 */
#include <time.h>

#include <fstream>

#include "client/commands/MyCommandHandler.h"
#include "client/login/Md5code.h"
#include "client/login/OfflineLogin.h"
#include "client/session/OfflineBoxes.h"
#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "support/fixtures/offline_fixture.h"

namespace {

namespace pa = platform::automation;
using offline_test::OfflineTest;

// Registration number of taxpayer 1001, whose users are zhangwei, lina and a user with a NULL
// password.
constexpr char kReg[] = "440301123456789";

using offline_test::LocalMs;

class OfflineLogin : public OfflineTest {
protected:
    void SetUp() override {
        OfflineTest::SetUp();
        // The doubled quote in taxpayer 1001's name is SQL for one apostrophe, which the cookie
        // test later expects escaped. Taxpayer 1002's bureau has no office row, and 1003 is
        // frozen. Login name zhangwei exists under all three taxpayers with different digests, so
        // a lookup that ignored the taxpayer would match the wrong user.
        Exec(
            "INSERT INTO KVB_TAXPAYER (TAXPAYER_ID, TAXREGISTERNO, TAXPAYER_NAME, TEL, "
            "MAINTAXBUREAU, FREEZE_STATE) VALUES "
            "(1001, '440301123456789', '明远''s 商贸', '0755-1', '14403040000', 0),"
            "(1002, 'R2', '第二家', '0755-2', '999', 0),"
            "(1003, 'FROZEN', '冻结户', '0755-3', '14403040000', 1);"
            "INSERT INTO KVB_DUTYORGAN (DUTYORGAN_ID, DUTYORGAN_CODE, DUTYORGAN_NAME) VALUES "
            "(801, '14403040000', '福田区税务局');"
            "INSERT INTO KVB_TAXPAYER_USER (TAXPAYER_USER_ID, TAXPAYER_ID, NAME, PASSWORD, "
            "LOGINNAME) VALUES "
            "(2001, 1001, '张伟', '" +
            Md5PasswordDigest("123456") +
            "', 'zhangwei'),"
            "(2002, 1001, '李娜', '" +
            Md5PasswordDigest("开票8888") +
            "', 'lina'),"
            "(2003, 1001, '空', NULL, 'nopw'),"
            "(2004, 1002, '别家', '" +
            Md5PasswordDigest("x") +
            "', 'other'),"
            "(2005, 1002, '同名', '" +
            Md5PasswordDigest("r2pw") +
            "', 'zhangwei'),"
            "(2006, 1003, '冻', '" +
            Md5PasswordDigest("123456") + "', 'zhangwei');");
        // Set after the inserts so every test can check which session fields a login changed.
        SetSentinelSession();
    }

    void SetSentinelSession() {
        for (std::string* f : Fields()) *f = "earlier";
    }
    // The nine session fields a successful login fills; CurrentClientId is left out because the
    // success test expects a login to keep it.
    std::vector<std::string*> Fields() {
        using namespace Printparams;
        return {&LoginName, &UserName,   &TaxpayerUserId, &TaxRegisterNo, &TaxpayerName,
                &Tel,       &TaxpayerId, &MainTaxBureau,  &DutyOrganName};
    }
    // A new handler for each call keeps handler state from carrying between logins; only the
    // global session fields persist.
    bool Login(const std::string& reg, const std::string& login, const std::string& pw) {
        auto h = pa::Ref<MyCommandHandler>::Adopt(new MyCommandHandler);
        return h->LoginOffline(reg, login, pw);
    }
};

// Each case must give exactly one information box with the given text, and this fixes the check
// order. The registration number is checked first, including when empty. A frozen taxpayer is
// refused before the login name is looked at, as the "nobody" case shows. Login names must match
// letter case exactly, and only among users of the same taxpayer. The password is checked last.
TEST_F(OfflineLogin, RefusalsInCheckOrder) {
    const struct {
        const char* reg;
        const char* login;
        const char* password;
        const char* message;
    } cases[] = {
        {"NOSUCH", "zhangwei", "123456", offline::kUnknownRegistrationNo},
        {"", "zhangwei", "123456", offline::kUnknownRegistrationNo},
        {"FROZEN", "zhangwei", "123456", offline::kTaxpayerFrozen},
        {"FROZEN", "nobody", "wrong", offline::kTaxpayerFrozen},
        {kReg, "other", "x", offline::kUnknownLoginName},  // a user of another taxpayer
        {kReg, "ZHANGWEI", "123456", offline::kUnknownLoginName},
        {kReg, "zhangwei", "1234567", offline::kWrongPassword},
        {kReg, "zhangwei", "", offline::kWrongPassword},
        {kReg, "lina", "开票8888\xF0\x9F\x98\x80", offline::kWrongPassword},  // no GBK form
        {kReg, "nopw", "\xF0\x9F\x98\x80", offline::kWrongPassword},  // never matches NULL/""
    };
    // Clearing for each case lets the one-box assertion count only this case's box.
    for (const auto& c : cases) {
        boxes_.Clear();
        EXPECT_FALSE(Login(c.reg, c.login, c.password)) << c.reg << "/" << c.login;
        const auto requests = boxes_.Requests();
        ASSERT_EQ(requests.size(), 1u) << c.login;
        EXPECT_EQ(requests[0].text, c.message);
        EXPECT_EQ(requests[0].caption, "提示");
        EXPECT_EQ(requests[0].icon, platform::ui::Icon::Information);
        for (std::string* f : Fields()) EXPECT_EQ(*f, "earlier");
    }
    // No refusal may set cookies or open a page.
    EXPECT_TRUE(window_.scripts.empty());
    EXPECT_TRUE(window_.navigations.empty());
}

TEST_F(OfflineLogin, SuccessFillsSessionSetsCookiesOpensMainPage) {
    // Set before the login to show that a login keeps it.
    Printparams::CurrentClientId = "3001";
    ASSERT_TRUE(Login(kReg, "lina", "开票8888"));
    EXPECT_TRUE(boxes_.Requests().empty());
    EXPECT_EQ(Printparams::TaxpayerUserId, "2002");
    EXPECT_EQ(Printparams::LoginName, "lina");
    EXPECT_EQ(Printparams::UserName, "李娜");
    EXPECT_EQ(Printparams::TaxpayerId, "1001");
    EXPECT_EQ(Printparams::TaxRegisterNo, kReg);
    EXPECT_EQ(Printparams::TaxpayerName, "明远's 商贸");
    EXPECT_EQ(Printparams::Tel, "0755-1");
    EXPECT_EQ(Printparams::MainTaxBureau, "14403040000");
    EXPECT_EQ(Printparams::DutyOrganName, "福田区税务局");
    EXPECT_EQ(Printparams::CurrentClientId, "3001");
    // One script sets both cookies; the apostrophe of the taxpayer name is escaped with a
    // backslash inside the single-quoted JavaScript string.
    ASSERT_EQ(window_.scripts.size(), 1u);
    EXPECT_EQ(window_.scripts[0],
              "javascript:document.cookie = 'UserName1=李娜';document.cookie = "
              "'TaxPayerName=明远\\'s 商贸'");
    // The main page is html/Fennimar.htm under the program folder the fixture set.
    EXPECT_EQ(window_.navigations,
              std::vector<std::string>{(dir_ / "html" / "Fennimar.htm").string()});
}

TEST_F(OfflineLogin, SameLoginNameUnderTwoTaxpayers) {
    // Under R2 the password r2pw selects user 2005. The same password under kReg fails, because
    // that taxpayer's zhangwei has another digest.
    ASSERT_TRUE(Login("R2", "zhangwei", "r2pw"));
    EXPECT_EQ(Printparams::TaxpayerUserId, "2005");
    EXPECT_EQ(Printparams::TaxpayerId, "1002");
    EXPECT_EQ(Printparams::DutyOrganName, "");  // no office row for its bureau
    EXPECT_FALSE(Login(kReg, "zhangwei", "r2pw"));
}

// Quote, backslash and newline are escaped for the JavaScript string. In the taxpayer name, ';'
// becomes %3B and '%' becomes %25, so the cookie value cannot end early or be decoded twice. '</'
// is written '<\/', so the text cannot close a script element.
TEST_F(OfflineLogin, CookieScriptKeepsNamesInsideTheirStrings) {
    EXPECT_EQ(offline::CookieScript("a'b\\c\nd", "x;y=z%41</script>"),
              "javascript:document.cookie = 'UserName1=a\\'b\\\\c\\nd';document.cookie = "
              "'TaxPayerName=x%3By=z%2541<\\/script>'");
}

TEST_F(OfflineLogin, DamagedDatabaseFileShowsErrorBoxNamingItAndStaysUntouched) {
    const std::string path = Printparams::LocalDatabasePath.str();
    const std::string valid = test_support::ReadFile(path);
    // The file must be longer than 8192 bytes so the page-boundary cut really shortens it.
    ASSERT_GT(valid.size(), 8192u);
    const struct {
        const char* name;
        std::string bytes;
        const char* code;
    } cases[] = {
        {"not a database", std::string(4096, 'x'), "26:"},
        {"cut inside a page", valid.substr(0, valid.size() / 2 + 100), "11:"},
        {"cut at a page boundary", valid.substr(0, 4096 * 2), "11:"},
        {"empty", "", "26:"},
    };
    // Each damaged form must give one topmost, ownerless box. The box starts with
    // kDatabaseFileDamaged, the path, a newline and the SQLite result code: 26 for not a database,
    // 11 for a corrupt file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::WriteFile(path, c.bytes);
        boxes_.Clear();
        // Capture starts for each case so the log checks see only this login.
        platform::log::ScopedCapture log;
        EXPECT_FALSE(Login(kReg, "zhangwei", "123456"));
        const auto requests = boxes_.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].text.rfind(
                      std::string(offline::kDatabaseFileDamaged) + path + "\n" + c.code, 0),
                  0u)
            << requests[0].text;
        EXPECT_EQ(requests[0].caption, "提示");
        EXPECT_TRUE(requests[0].topmost);
        EXPECT_EQ(requests[0].owner, nullptr);
        for (std::string* f : Fields()) EXPECT_EQ(*f, "earlier");
        // The login must neither repair nor rewrite the file, and must leave no rollback journal
        // behind.
        EXPECT_EQ(test_support::ReadFile(path), c.bytes);
        EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
        EXPECT_NE(log.Text().find("LoginFennimar: local database " + path), std::string::npos)
            << log.Text();
        offline_test::ExpectNoSecret(log.Text(), "123456");
    }
}

TEST_F(OfflineLogin, FailuresAreLoggedWithoutPasswordOrDigest) {
    // Dropping the office table makes a query fail on a correct password, so the failure's log
    // line is where a password or digest could leak.
    Exec("DROP TABLE KVB_DUTYORGAN");
    platform::log::ScopedCapture log;
    EXPECT_FALSE(Login(kReg, "lina", "开票8888"));
    EXPECT_NE(log.Text().find("no such table: KVB_DUTYORGAN"), std::string::npos) << log.Text();
    offline_test::ExpectNoSecret(log.Text(), "开票8888");
}

TEST_F(OfflineLogin, DispatcherGivesOneOrZero) {
    auto h = pa::Ref<MyCommandHandler>::Adopt(new MyCommandHandler);
    // The dispatcher holds arguments last first, so the password comes first in args; the answer
    // is read as a 4-byte integer.
    auto call = [&](const char* pw) {
        pa::DispParams p;
        p.args = {pa::Variant(pw), pa::Variant("zhangwei"), pa::Variant(kReg)};
        pa::Variant r;
        EXPECT_EQ(
            h->Invoke(MyCommandHandler::CommandId("LoginFennimar"), pa::DISPATCH_METHOD, &p, &r),
            pa::S_OK);
        return r.AsI4();
    };
    EXPECT_EQ(call("bad"), 0);
    EXPECT_EQ(call("123456"), 1);
}

// Month roll-over at the true local month start (the tests run with
// TZ=Asia/Shanghai, eight hours east of UTC), on a fixed date: the suite's
// clock stands ten minutes into 1 March 2027, local time.
class OfflineRollover : public OfflineLogin {
protected:
    // start_ is local midnight from mktime. The rows at start_ - 1 and start_ pin down that only a
    // date strictly before the month start counts as last month.
    void SetUp() override {
        OfflineLogin::SetUp();
        start_ = LocalMs(2027, 3, 1, 0, 0);
        clock_.SetNowEpochMs(start_ + 10 * 60 * 1000);
        const auto at = [](int64_t ms) { return std::to_string(ms); };
        Exec(
            "INSERT INTO KVB_TAXPAYER_AMOUNT (AMOUNT_ID, TAXPAYER_ID, MONTH_TO_DATE_SUM, "
            "LAST_INVOICEDATE, IS_AMOUNT) VALUES "
            "(1, 1001, 100, " +
            at(start_ + 3 * 3600 * 1000) +
            ", '1'),"  // 03:00 on the 1st
            "(2, 1001, 200, " +
            at(start_ - 1) +
            ", '1'),"  // last month
            "(3, 1001, 300, NULL, '1'),"
            "(4, 1001, 400, " +
            at(start_) +
            ", '1'),"                    // exactly the start
            "(5, 1001, 500, 0, '0'),"    // no month sum
            "(6, 1002, 600, 0, '1');");  // another taxpayer
    }
    // Joins the six sums in AMOUNT_ID order, each followed by a space, for example "100 0 0 400
    // 500 600 " after a roll-over, so one comparison checks every row.
    std::string Sums() {
        std::string out;
        for (int id = 1; id <= 6; ++id) {
            out += Scalar("SELECT MONTH_TO_DATE_SUM FROM KVB_TAXPAYER_AMOUNT WHERE AMOUNT_ID = " +
                          std::to_string(id)) +
                   " ";
        }
        return out;
    }
    platform::clock::ScopedFakeClock clock_;
    int64_t start_ = 0;
};

TEST_F(OfflineRollover, TheZoneIsEastOfUtc) {
    // Local midnight in Shanghai is 16:00 UTC the day before.
    EXPECT_EQ((start_ / 1000) % 86400, 16 * 3600);
    // The month start computed from the fake now must be the same instant mktime gave.
    EXPECT_EQ(Printparams::LocalMonthStartEpochMs(Printparams::NowEpochMs()), start_);
}

TEST_F(OfflineRollover, LoginResetsOnlyRowsFromBeforeTheMonth) {
    ASSERT_TRUE(Login(kReg, "zhangwei", "123456"));
    // Only row 2 (one millisecond before the start) and row 3 (NULL date) are zeroed. Row 5 is
    // kept because IS_AMOUNT is '0', and row 6 because it belongs to another taxpayer.
    EXPECT_EQ(Sums(), "100 0 0 400 500 600 ");
    EXPECT_EQ(window_.navigations.size(), 1u);
}

TEST_F(OfflineRollover, LastMinuteOfTheMonthBeforeResetsNothing) {
    // At 23:59 on the last day of February the month start is 1 February, so row 2 is still inside
    // its month.
    clock_.SetNowEpochMs(start_ - 60 * 1000);
    ASSERT_TRUE(Login(kReg, "zhangwei", "123456"));
    EXPECT_EQ(Sums(), "100 200 0 400 500 600 ");  // only the row never invoiced
}

TEST_F(OfflineRollover, RollOverErrorFailsTheLoginWithTheErrorBox) {
    // The second limit row refuses its update; the first one's stays (each
    // update stands on its own and is made again at the next login).
    Exec(
        "CREATE TRIGGER refuse BEFORE UPDATE ON KVB_TAXPAYER_AMOUNT WHEN OLD.AMOUNT_ID = 3 "
        "BEGIN SELECT RAISE(ABORT, 'roll-over refused'); END;");
    platform::log::ScopedCapture log;
    EXPECT_FALSE(Login(kReg, "zhangwei", "123456"));
    const auto texts = BoxTexts();
    ASSERT_EQ(texts.size(), 1u);
    // The box text is the SQLite code, the code's name with the code in brackets, and the
    // trigger's message.
    EXPECT_EQ(texts[0], "19:SQLITE_CONSTRAINT[19]: roll-over refused");
    // Row 2 stays zeroed although the login failed, and row 3 keeps 300.
    EXPECT_EQ(Sums(), "100 0 300 400 500 600 ");
    for (std::string* f : Fields()) EXPECT_EQ(*f, "earlier");
    EXPECT_TRUE(window_.navigations.empty());
    EXPECT_TRUE(window_.scripts.empty());
    EXPECT_NE(log.Text().find("ERROR LoginFennimar: "), std::string::npos);
    EXPECT_NE(log.Text().find("roll-over refused"), std::string::npos);

    // Through the dispatcher the same failure still returns S_OK, with 0 as the answer.
    auto h = pa::Ref<MyCommandHandler>::Adopt(new MyCommandHandler);
    pa::DispParams p;
    p.args = {pa::Variant("123456"), pa::Variant("zhangwei"), pa::Variant(kReg)};
    pa::Variant r;
    EXPECT_EQ(h->Invoke(MyCommandHandler::CommandId("LoginFennimar"), pa::DISPATCH_METHOD, &p, &r),
              pa::S_OK);
    EXPECT_EQ(r.AsI4(), 0);

    Exec("DROP TRIGGER refuse");
    // Without the trigger the next login finishes the roll-over of row 3.
    EXPECT_TRUE(Login(kReg, "zhangwei", "123456"));
    EXPECT_EQ(Sums(), "100 0 0 400 500 600 ");
}

// Called directly, it uses the session's TaxpayerId and returns 1, also when the taxpayer has no
// limit rows. When the database cannot open, it returns -1 and logs the failure but shows no box,
// unlike a login.
TEST_F(OfflineRollover, ResetMonthToDateSumsForTheSession) {
    Printparams::TaxpayerId = "1001";
    EXPECT_EQ(Printparams::ResetMonthToDateSums(), 1);
    EXPECT_EQ(Sums(), "100 0 0 400 500 600 ");
    Printparams::TaxpayerId = "4711";  // no limit rows: nothing to do
    EXPECT_EQ(Printparams::ResetMonthToDateSums(), 1);
    Printparams::LocalDatabasePath = dir_.string();  // a folder: no database
    platform::log::ScopedCapture log;
    EXPECT_EQ(Printparams::ResetMonthToDateSums(), -1);
    EXPECT_TRUE(boxes_.Requests().empty());
    EXPECT_NE(log.Text().find("ERROR ResetMonthToDateSums: failed: SQLITE_CANTOPEN"),
              std::string::npos)
        << log.Text();
}

}  // namespace
