// The page commands around the synchronisation: getJSESSIONID,
// showUpdateClientWindow and the key-data pair, through the command object.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/commands/MyCommandHandler.h"
#include "client/db/Sqlitedb.h"
#include "client/session/Globle.h"
#include "client/session/Printparams.h"
#include "client/sync/UpdateWindowApi.h"
#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "support/fixtures/sample_session.h"
#include "support/fixtures/temp_dir.h"
#include "support/httpserver/http_server.h"

namespace {

namespace pa = platform::automation;
using C = MyCommandHandler;
using test_support::HttpServer;

// Each call builds a fresh handler, so nothing carries over between calls. The script arguments
// are handed over last-first: {"4", "secret"} reaches DispParams as {"secret", "4"}. The handler
// reads them back in script order, as the hand-built params in
// WithoutAnUpdateWindowTheCallFailsVisibly show.
pa::HRESULT Call(const char* command, std::vector<pa::Variant> scriptArgs,
                 pa::Variant* result = nullptr) {
    // The handler lives only for this call, so a test cannot read its LastErrorText afterwards;
    // the last test builds its own handler for that reason.
    auto h = pa::Ref<C>::Adopt(new C());
    pa::DispParams params{{scriptArgs.rbegin(), scriptArgs.rend()}};
    return h->Invoke(C::CommandId(command), pa::DISPATCH_METHOD, &params, result);
}

// Every test starts with the sample taxpayer session and ends with it cleared. registry_ is held
// for the whole test, from before SetUp until after TearDown.
class SyncCommands : public ::testing::Test {
protected:
    void SetUp() override { test_support::UseSampleTaxpayerSession(); }
    void TearDown() override { test_support::ClearSession(); }
    test_support::TempRegistry registry_;
};

// ---- Key data -----------------------------------------------------------

TEST_F(SyncCommands, KeyDataHasOnlyEmptyFields) {
    pa::Variant r;
    // Reading the key data takes no arguments and yields all six numbered fields, each empty.
    ASSERT_EQ(Call("CKeyNative_readData", {}, &r), pa::S_OK);
    EXPECT_EQ(r.AsString(), "{'1':'','2':'','3':'','4':'','5':'','6':''}");
    // w starts non-empty so the test can tell that writeData replaces the result with an empty
    // string rather than leaving it as it was.
    pa::Variant w("untouched");
    ASSERT_EQ(Call("CKeyNative_writeData", {pa::Variant("4"), pa::Variant("secret")}, &w),
              pa::S_OK);
    EXPECT_TRUE(w.IsString());
    EXPECT_EQ(w.AsString(), "");
}

// ---- getJSESSIONID --------------------------------------------------------

TEST_F(SyncCommands, SessionCookieRequestNeedsAnOfflineSession) {
    // Only the session is missing here: the start page is set and served, yet the command still
    // reports S_OK without requesting it.
    HttpServer server;
    server.Serve("/start", "start page");
    ASSERT_TRUE(Globle::WriteHomePage(server.Url("/start")));
    test_support::ClearSession();
    EXPECT_EQ(Call("getJSESSIONID", {}), pa::S_OK);
    EXPECT_EQ(server.Hits("/start"), 0);
}

TEST_F(SyncCommands, SessionCookieRequestIsOneGetOfTheTrimmedStartPage) {
    HttpServer server;
    std::vector<HttpServer::Request> seen;
    // The handler keeps each request it sees and answers with a session cookie, the way the real
    // start page does.
    server.HandleRequest("/start", [&](const HttpServer::Request& r) {
        seen.push_back(r);
        return HttpServer::Reply{.body = "start page",
                                 .headers = {{"Set-Cookie", "JSESSIONID=abc; Path=/"}}};
    });
    // The surrounding spaces, tab and CRLF check that the stored start-page address is trimmed
    // before it is requested.
    ASSERT_TRUE(Globle::WriteHomePage(" \t" + server.Url("/start") + "\r\n "));
    EXPECT_EQ(Call("getJSESSIONID", {}), pa::S_OK);

    // Exactly one request: no retry and no redirect follow-up.
    ASSERT_EQ(seen.size(), 1u);
    const HttpServer::Request& r = seen[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.body, "");
    // Every header is compared by value, so a change to any of these strings fails the test.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Connection", "Keep-Alive"},
        {"User-Agent", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; Maxthon)"},
        {"Content-Type", "application/x-www-form-urlencoded"},
        {"Accept",
         "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
         "application/vnd.ms-excel, application/msword, */*"},
        {"Accept-Language", "utf-8"},
        {"Accept-Encoding", "gzip, deflate"},
        {"Cache-Control", "no-cache"},
    };
    // Streaming the name into the failure message tells which header differed.
    for (const auto& [name, value] : expected) EXPECT_EQ(r.Header(name), value) << name;
}

TEST_F(SyncCommands, SessionCookieRequestFailuresAreLoggedAndSwallowed) {
    HttpServer server;
    server.HandleRequest("/start", [](const HttpServer::Request&) {
        return HttpServer::Reply{.status = 500, .body = "broken", .headers = {}};
    });
    // The inner server is destroyed at the end of the block, leaving a port whose server has
    // already closed, so connecting to it fails.
    int closedPort = 0;
    {
        HttpServer gone;
        closedPort = gone.Port();
    }
    // The three cases are an error status, a connection that cannot be made, and a start page of
    // blanks only. Each is expected to log its own reason text.
    const struct {
        std::string homePage;
        std::string logged;
    } cases[] = {
        {server.Url("/start"), "status 500"},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/start", "request failed"},
        {"  ", "no start page address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.homePage);
        ASSERT_TRUE(Globle::WriteHomePage(c.homePage));
        // A fresh capture for each case keeps one case's warning from satisfying the next case's
        // check.
        platform::log::ScopedCapture log;
        // Failures are swallowed: the command still returns S_OK and only the log shows them.
        EXPECT_EQ(Call("getJSESSIONID", {}), pa::S_OK);
        EXPECT_NE(log.Text().find("WARNING getJSESSIONID: "), std::string::npos) << log.Text();
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
    }
    // Only the first case reaches this server, once; the other two never get there.
    EXPECT_EQ(server.Hits("/start"), 1);
}

// ---- showUpdateClientWindow -------------------------------------------------

class RecordingUpdateWindow : public datasync::UpdateWindowApi {
public:
    explicit RecordingUpdateWindow(bool answer) : answer_(answer) {}
    // Records each window request and returns the answer fixed at construction. EndProgram only
    // counts its calls, so the test process keeps running.
    bool ShowUpdateWindow(const std::string& registrationNo,
                          const std::string& secondText) override {
        shown.push_back({registrationNo, secondText});
        return answer_;
    }
    void EndProgram() override { ++ended; }
    std::vector<std::pair<std::string, std::string>> shown;
    int ended = 0;

private:
    bool answer_;
};

// Seeds one taxpayer with two limit rows in a temporary database under a fixed clock. The date of
// each row decides whether the command's reset touches it.
class UpdateWindowCommand : public SyncCommands {
protected:
    void SetUp() override {
        SyncCommands::SetUp();
        // The command and Sums both open this path, so each test works on its own file in dir_.
        Printparams::LocalDatabasePath = (dir_ / "Fennimar.txt").string();
        // The start of the current local month under the fake clock, in epoch milliseconds. The
        // command reads the same clock, so both agree on where the month begins.
        const int64_t monthStart = Printparams::LocalMonthStartEpochMs(Printparams::NowEpochMs());
        SqliteDb db;
        db.OpenFile(Printparams::LocalDatabasePath.str());
        // Row 1 (sum 200) was last invoiced 1 ms before the month started, and row 2 (sum 100) 1
        // ms after. A reset of past months' sums should therefore turn "200 100" into "0 100".
        db.RunStatement(
            "INSERT INTO KVB_TAXPAYER_AMOUNT (AMOUNT_ID, TAXPAYER_ID, MONTH_TO_DATE_SUM, "
            "LAST_INVOICEDATE, IS_AMOUNT) VALUES "
            "(1, 1001, 200, " +
            std::to_string(monthStart - 1) +
            ", '1'), "
            "(2, 1001, 100, " +
            std::to_string(monthStart + 1) + ", '1')");
    }
    // The window each test registers is a local of the test body and is gone by now. Clearing the
    // pointer first keeps a later test from reaching it.
    void TearDown() override {
        datasync::SetUpdateWindow(nullptr);
        SyncCommands::TearDown();
    }
    // The sums joined by spaces in AMOUNT_ID order, e.g. "200 100" as seeded.
    std::string Sums() {
        SqliteDb db;
        db.OpenFile(Printparams::LocalDatabasePath.str());
        SqliteQuery q = db.RunQuery(
            "SELECT GROUP_CONCAT(MONTH_TO_DATE_SUM, ' ') FROM "
            "(SELECT MONTH_TO_DATE_SUM FROM KVB_TAXPAYER_AMOUNT ORDER BY AMOUNT_ID)");
        return q.ColumnStr(0);
    }

    // Declared before dir_, so it is built before it and before SetUp reads the clock.
    platform::clock::ScopedFakeClock clock_{std::chrono::system_clock::time_point(
        std::chrono::milliseconds(1'805'000'000'000))};  // mid-March 2027
    test_support::TempDir dir_{"fennimar-sync-commands"};
};

TEST_F(UpdateWindowCommand, OkResetsThePastMonthsSums) {
    RecordingUpdateWindow window(true);
    datasync::SetUpdateWindow(&window);
    // With a true answer the window is shown once with both arguments in order, and the program is
    // not ended.
    EXPECT_EQ(Call("showUpdateClientWindow", {pa::Variant("440301123456789"), pa::Variant("x")}),
              pa::S_OK);
    ASSERT_EQ(window.shown.size(), 1u);
    EXPECT_EQ(window.shown[0], std::make_pair(std::string("440301123456789"), std::string("x")));
    EXPECT_EQ(window.ended, 0);
    // Only row 1, last invoiced in the previous month, goes to 0.
    EXPECT_EQ(Sums(), "0 100");
}

TEST_F(UpdateWindowCommand, AnythingElseEndsTheProgramWithSumsUntouched) {
    // A false answer ends the program once and leaves both sums as seeded.
    RecordingUpdateWindow window(false);
    datasync::SetUpdateWindow(&window);
    // The registration number reaches the window as the page gave it.
    EXPECT_EQ(Call("showUpdateClientWindow", {pa::Variant("44/../x"), pa::Variant("")}), pa::S_OK);
    ASSERT_EQ(window.shown.size(), 1u);
    EXPECT_EQ(window.shown[0].first, "44/../x");
    EXPECT_EQ(window.ended, 1);
    EXPECT_EQ(Sums(), "200 100");
}

TEST_F(UpdateWindowCommand, WithoutAnUpdateWindowTheCallFailsVisibly) {
    platform::log::ScopedCapture log;
    // No window is registered here, since TearDown clears it after every test. The handler is kept
    // so its error text can be read.
    auto h = pa::Ref<C>::Adopt(new C());
    // Built by hand in dispatch order, last argument first, so "440301123456789" is the first
    // script argument.
    pa::DispParams params{{pa::Variant("x"), pa::Variant("440301123456789")}};
    EXPECT_EQ(
        h->Invoke(C::CommandId("showUpdateClientWindow"), pa::DISPATCH_METHOD, &params, nullptr),
        pa::DISP_E_EXCEPTION);
    EXPECT_NE(h->LastErrorText().find("no update window"), std::string::npos);
    EXPECT_NE(log.Text().find("ERROR showUpdateClientWindow"), std::string::npos);
    EXPECT_EQ(Sums(), "200 100");
}

}  // namespace
