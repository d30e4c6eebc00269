// The download and merge of the server's data, on real database files,
// against the stand-in invoicing server in process with a session logged in
// over HTTP; the reply reader and the merge also on hand-written replies.
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/session/Globle.h"
#include "client/sync/SyncConnection.h"
#include "client/sync/UpdateLocalData.h"
#include "platform/clock/clock.h"
#include "platform/http/http.h"
#include "platform/log/log.h"
#include "sim/invoicing-server/invoicing_server.h"
#include "support/fixtures/offline_fixture.h"
#include "support/fixtures/sample_database.h"
#include "support/fixtures/sample_session.h"

namespace {

namespace inv = sim::invoicing;
namespace http = platform::http;

// The sample taxpayer's registration number. It matches the regno that LogIn posts and the default
// of TaxpayerRow.
constexpr char kRegNo[] = "440301123456789";
// The fake clock's now, in epoch milliseconds. The first merge stamps it into each limit's
// LAST_INVOICEDATE.
constexpr int64_t kNow = 1765000000000;

// The tables the merge writes, in the order Dump prints them.
const char* const kSyncTables[] = {
    "KVB_INVOICE_CANCEL", "KVB_TAXPAYER_AMOUNT", "KVB_TAXPAYER",       "KVB_DUTYORGAN",
    "KVB_TAXPAYER_USER",  "KVB_TAXPAYER_CLIENT", "KVB_INVOICE_CLIENT", "KVB_INVOICE_REGISTER"};

// The sample user's login on the start page; returns the JSESSIONID value of
// the bound session.
std::string LogIn(const std::string& baseUrl) {
    // Redirects and cookies are off, so the 303 and its Set-Cookie header come back as they are,
    // without being followed or stored.
    http::Client client;
    client.options().followRedirects = false;
    client.options().cookies = false;
    const http::Response r = client.Perform(http::Request::Post(
        baseUrl + "/login", "regno=440301123456789&login=zhangwei&password=123456",
        "application/x-www-form-urlencoded"));
    EXPECT_EQ(r.status, 303) << r.body;
    std::string cookie = r.HeaderValue("Set-Cookie");
    // Keeps only name=value: "JSESSIONID=abc; Path=/" becomes "JSESSIONID=abc". Without a ';' the
    // whole header stays.
    cookie = cookie.substr(0, cookie.find(';'));
    const std::string prefix = "JSESSIONID=";
    // rfind with position 0 only matches at the start, so this checks that the cookie begins with
    // the prefix.
    EXPECT_EQ(cookie.rfind(prefix, 0), 0u) << cookie;
    return cookie.substr(prefix.size());
}

// A reply document of the given sections' XML.
std::string Reply(const std::string& sections) {
    // Wraps section elements in a DATA document with a UTF-8 declaration.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><DATA>" + sections + "</DATA>";
}

// One row element of a section.
std::string Row(const std::vector<std::pair<std::string, std::string>>& cells) {
    // Cells come out in the given order with their text unescaped, so a test can put markup inside
    // a cell.
    std::string row = "<ROW>";
    for (const auto& [name, text] : cells) row += "<" + name + ">" + text + "</" + name + ">";
    return row + "</ROW>";
}

// Another registration number gives a row that does not belong to the logged-in taxpayer.
std::string TaxpayerRow(const std::string& regNo = kRegNo) {
    return Row({{"TAXPAYER_ID", "1001"},
                {"TAXREGISTERNO", regNo},
                {"TEL", "0755-1"},
                {"TAXPAYER_NAME", "深圳市明远商贸有限公司"},
                {"CREAT_DATE", "1"},
                {"MAINTAXBUREAU", "14403040000"},
                {"FREEZE_STATE", "0"},
                {"ISOFFLINE", "1"}});
}

std::string CancelRow(const std::string& start, const std::string& end,
                      const std::string& date = "1400000000000") {
    return Row({{"START_NO", start},
                {"END_NO", end},
                {"INVOICE_CODE", "144031300110"},
                {"CANCEL_AMOUNT", "10"},
                {"TAXPAYER_ID", "1001"},
                {"CANCEL_DATE", date},
                {"CLIENT_ID", "3002"}});
}

// A fresh, empty database and a running server with a bound session for each test. Update drives
// the whole download, while Merge feeds a written reply straight to the reader and the merge.
class UpdateTest : public offline_test::OfflineTest {
protected:
    void SetUp() override {
        OfflineTest::SetUp();
        // Cleared so the only session is the one LogIn binds on the server; Printparams then start
        // empty.
        test_support::ClearSession();
        {
            // Opening the file creates the schema. The scope closes it again before the server
            // starts.
            SqliteDb db;  // the schema, no rows
            db.OpenFile(Printparams::LocalDatabasePath.str());
        }
        StartServer(inv::LoadDataSet(test_support::SampleDataSetPath()));
    }
    void TearDown() override {
        // The server is stopped before the session and the offline fixture are torn down.
        server_.reset();
        test_support::ClearSession();
        OfflineTest::TearDown();
    }

    void StartServer(const inv::DataSet& data) {
        server_ = std::make_unique<inv::Server>(data);
        // Port 0 lets the system choose a free port; BaseUrl then carries the one chosen.
        server_->Start(0);
        ASSERT_TRUE(Globle::WriteHomePage(server_->BaseUrl()));
        // Each start logs in again, so a restarted server gets a newly bound cookie.
        cookie_ = LogIn(server_->BaseUrl());
    }

    int Update(const std::string& regNo = kRegNo, long timeoutMs = datasync::kSyncTimeoutMs,
               long deadlineMs = datasync::kSyncDeadlineMs) {
        // A new connection per call carries the given per-request timeout and overall deadline.
        // UpdateLocalData returns 1 when the download and merge succeed and 0 otherwise.
        datasync::SyncConnection connection(timeoutMs, deadlineMs);
        return datasync::UpdateLocalData(connection, regNo, "", cookie_);
    }

    // The eight tables the merge writes, every column, in a comparable form.
    std::string Dump() {
        // ORDER BY 1 sorts each table by its first column so two dumps compare stably. NULL prints
        // as "NULL", unlike empty text, and every cell ends with '|'.
        std::string out;
        SqliteDb db;
        db.OpenFile(Printparams::LocalDatabasePath.str());
        for (const char* table : kSyncTables) {
            SqliteQuery q = db.RunQuery(std::string("SELECT * FROM ") + table + " ORDER BY 1");
            out += std::string(table) + ":\n";
            for (; !q.AtEnd(); q.Advance()) {
                for (int c = 0; c < q.ColumnCount(); ++c)
                    out += (q.ColumnText(c) ? q.ColumnStr(c) : "NULL") + "|";
                out += "\n";
            }
        }
        return out;
    }
    std::string Count(const char* table) {
        return Scalar(std::string("SELECT COUNT(*) FROM ") + table);
    }

    // Merges a hand-written reply body; false when the reader refuses it.
    bool Merge(const std::string& body, std::string* why = nullptr) {
        // The reader runs before the database is opened, so a refused reply cannot write anything.
        datasync::DownloadReply reply;
        std::string reason;
        if (!datasync::ReadDownloadReply(body, kRegNo, &reply, &reason)) {
            if (why) *why = reason;
            return false;
        }
        SqliteDb db;
        db.OpenFile(Printparams::LocalDatabasePath.str());
        datasync::MergeDownloadReply(db, reply, kRegNo);
        return true;
    }

    std::unique_ptr<inv::Server> server_;
    std::string cookie_;
};

TEST_F(UpdateTest, FirstDownloadStoresTheTaxpayersDataInEveryTable) {
    // The fake clock is scoped to this test, so kNow holds only here.
    platform::clock::ScopedFakeClock clock;
    clock.SetNowEpochMs(kNow);
    ASSERT_EQ(Update(), 1);
    EXPECT_EQ(Printparams::TaxRegisterNo, kRegNo);
    EXPECT_EQ(Printparams::TaxpayerId, "1001");

    // On an empty database every mark is 0, so the request asks for everything.
    const inv::RecordedRequest request = server_->LastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target,
              "/offlineinvoice.action?job=offliendb&tuser=0&tclient=0&iclient=0&rclient=0"
              "&CANCEL_DATE=0");
    EXPECT_EQ(request.Header("Cookie"), "JSESSIONID=" + cookie_);
    EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.body, "");

    EXPECT_EQ(Count("KVB_TAXPAYER_USER"), "2");
    EXPECT_EQ(Count("KVB_TAXPAYER_CLIENT"), "2");
    EXPECT_EQ(Count("KVB_INVOICE_CLIENT"), "3");
    EXPECT_EQ(Count("KVB_INVOICE_REGISTER"), "2");
    EXPECT_EQ(Count("KVB_DUTYORGAN"), "1");  // the taxpayer's main office
    EXPECT_EQ(Scalar("SELECT group_concat(TAXPAYER_ID || '/' || TAXPAYER_NAME || '/' || "
                     "FREEZE_STATE) FROM KVB_TAXPAYER"),
              "1001/深圳市明远商贸有限公司/0");
    // Limits start with a sum of 0 at the time of the merge.
    EXPECT_EQ(Scalar("SELECT group_concat(AMOUNT_ID || '/' || INVOICE_AMOUNT || '/' || "
                     "MONTH_TO_DATE_SUM || '/' || LAST_INVOICEDATE, ' ') FROM KVB_TAXPAYER_AMOUNT"),
              "7001/100000/0/" + std::to_string(kNow) + " 7002/300000/0/" + std::to_string(kNow));
    // Cancels get ids from 1 and their origin; the second ends range 6002,
    // which came in the same reply, and closes it.
    EXPECT_EQ(Scalar("SELECT group_concat(CANCLE_ID || '/' || START_NO || '/' || FROM_SERVER, ' ') "
                     "FROM KVB_INVOICE_CANCEL"),
              "1/00000901/1 2/00000991/1");
    // 6002 is marked used because a cancel in the same reply ends it; the other two ranges stay
    // open.
    EXPECT_EQ(Scalar("SELECT group_concat(ID || '=' || IFUSED, ' ') FROM KVB_INVOICE_CLIENT"),
              "6001=0 6002=1 6003=0");

    // The next download asks for what is newer than what it now holds.
    const std::string before = Dump();
    ASSERT_EQ(Update(), 1);
    EXPECT_EQ(server_->LastRequest().target,
              "/offlineinvoice.action?job=offliendb&tuser=1357100000000&tclient=1357200000000"
              "&iclient=1357000600000&rclient=1357000300000&CANCEL_DATE=1357001000000");
    EXPECT_EQ(Dump(), before);
}

TEST_F(UpdateTest, MarksComeFromTheTaxpayersRowsAndTravelEncoded) {
    test_support::WriteSampleDataSet(Printparams::LocalDatabasePath.str());
    // The edits shape the marks. The cancel dated 1357000900000 is marked as coming from the
    // server. A later local cancel and another taxpayer's newer user must not raise a mark. A NULL
    // CREATETIME leaves tclient at 0. A date with a space, colon and ampersand tests the encoding.
    Exec(
        "UPDATE KVB_INVOICE_CANCEL SET FROM_SERVER = '1' WHERE CANCEL_DATE = '1357000900000';"
        // A later local blank cancel does not hide the server's second one.
        "INSERT INTO KVB_INVOICE_CANCEL (CANCLE_ID, START_NO, END_NO, INVOICE_CODE, TAXPAYER_ID, "
        "CANCEL_DATE) VALUES (9, '00000011', '00000012', '144031300110', 1001, '1999999999999');"
        // Another taxpayer's newer rows do not count.
        "INSERT INTO KVB_TAXPAYER_USER (TAXPAYER_USER_ID, TAXPAYER_ID, CREATE_DATE) VALUES "
        "(2901, 1002, '1999999999999');"
        "UPDATE KVB_TAXPAYER_CLIENT SET CREATETIME = NULL;"
        "UPDATE KVB_INVOICE_REGISTER SET CREATEDATE = '2013-01-01 10:00&x';");
    SqliteDb db;
    db.OpenFile(Printparams::LocalDatabasePath.str());
    const datasync::DownloadMarks marks = datasync::ReadDownloadMarks(db, kRegNo);
    // CANCEL_DATE takes the server-origin cancel, not the later local one. "2013-01-01 10:00&x"
    // travels as "2013-01-01%2010%3A00%26x".
    EXPECT_EQ(datasync::DownloadUrl("http://h", marks),
              "http://h/offlineinvoice.action?job=offliendb&tuser=1357100000000&tclient=0"
              "&iclient=1357000600000&rclient=2013-01-01%2010%3A00%26x&CANCEL_DATE=1357000900000");

    // A taxpayer with no rows gets 0 for every mark; an empty base leaves only the path.
    const datasync::DownloadMarks unknown = datasync::ReadDownloadMarks(db, "440301000000000");
    EXPECT_EQ(datasync::DownloadUrl("", unknown),
              "/offlineinvoice.action?job=offliendb&tuser=0&tclient=0&iclient=0&rclient=0"
              "&CANCEL_DATE=0");
}

// The program runs in the user's locale: in a one-byte locale, where the first byte of "é"
// counts as a letter, every byte outside A-Z a-z 0-9 - . _ ~ is still written as %XX.
TEST(UpdateDownloadUrl, MarksTravelEncodedInAnyLocale) {
    datasync::DownloadMarks marks;
    // Marks left unset come out as 0 in the URL.
    marks.users = "2013-01-01 10:00";
    marks.rolls = "\xC3\xA9t\xC3\xA9";  // été
    for (const char* locale : {"C", "de_DE.ISO-8859-1"}) {
        SCOPED_TRACE(locale);
        ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr)
            << "locale missing (scripts/install-deps installs locales-all)";
        const std::string url = datasync::DownloadUrl("http://h", marks);
        // The locale goes back to "C" before any check, so a failed expectation cannot leave later
        // tests in another locale.
        std::setlocale(LC_CTYPE, "C");
        EXPECT_EQ(url,
                  "http://h/offlineinvoice.action?job=offliendb&tuser=2013-01-01%2010%3A00"
                  "&tclient=0&iclient=0&rclient=%C3%A9t%C3%A9&CANCEL_DATE=0");
    }
}

// Each way a download can fail leaves the database as it was and gives 0; the
// log tells why and never holds the session cookie. A reply that would unpack
// to 2 GiB stops at the cap; one that drips in ends at the deadline.
TEST_F(UpdateTest, AFailedDownloadWritesNothing) {
    // Each case defaults to the standard timeout and deadline and only expects "UpdateLocalData"
    // in the log. Stall shortens the timeout to 300 ms and drip the deadline to 500 ms so those
    // cases end quickly.
    struct Case {
        const char* name;
        inv::Fault fault;
        long timeoutMs = datasync::kSyncTimeoutMs;
        long deadlineMs = datasync::kSyncDeadlineMs;
        std::string reason = "UpdateLocalData";
    } cases[] = {
        {"cut-body", inv::Fault::CutBody},
        {"drop-connection", inv::Fault::DropConnection},
        {"malformed", inv::Fault::Malformed},
        {"server-error", inv::Fault::ServerError},
        {"expired-session", inv::Fault::ExpiredSession},
        {"refuse", inv::Fault::Refuse},
        {"stall", inv::Fault::Stall, 300},
        {"oversize", inv::Fault::Oversize, datasync::kSyncTimeoutMs, datasync::kSyncDeadlineMs,
         "UpdateLocalData: no reply: The reply body is larger than " +
             std::to_string(datasync::kSyncReplyCap) + " bytes"},
        {"drip", inv::Fault::Drip, datasync::kSyncTimeoutMs, 500,
         "UpdateLocalData: no reply: The request did not end within its deadline of 500 "
         "milliseconds"},
    };
    // One snapshot serves every case, since no case may change the database.
    const std::string before = Dump();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_->SetFault(inv::kDownloadJobKey, c.fault);
        platform::log::ScopedCapture log;
        EXPECT_EQ(Update(kRegNo, c.timeoutMs, c.deadlineMs), 0);
        // Lets any request the server is still holding end before the next case.
        server_->ReleaseStalled();
        EXPECT_EQ(Dump(), before);
        // SetUp cleared the session and a failed download sets no taxpayer, so the id stays empty.
        EXPECT_EQ(Printparams::TaxpayerId, "");
        EXPECT_NE(log.Text().find(c.reason), std::string::npos) << log.Text();
        // The cookie value is looked for anywhere in the log text, not only in a header line.
        EXPECT_EQ(log.Text().find(cookie_), std::string::npos) << log.Text();
    }
}

TEST_F(UpdateTest, NoRequestWithoutAPlainRegistrationNumberNoMergeWithoutSession) {
    // The request count before the refused calls: none of them may reach the server.
    const int requests = server_->RequestCount();
    // Empty, path characters, an inner space and full-width digits: each is refused before any
    // request.
    for (const char* regNo : {"", "4403/../1", "440301 123", "４４０３"})
        EXPECT_EQ(Update(regNo), 0) << regNo;
    // A cookie with a line break in it is refused the same way, before sending.
    cookie_ = "a\r\nX-Injected: 1";
    EXPECT_EQ(Update(), 0);
    EXPECT_EQ(server_->RequestCount(), requests);

    // No cookie, or one the server never bound: redirected to its start page.
    for (const char* cookie : {"", "0123456789ABCDEF"}) {
        cookie_ = cookie;
        EXPECT_EQ(Update(), 0) << cookie;
        EXPECT_EQ(server_->LastRequest().Header("Cookie"), *cookie ? "JSESSIONID=" + cookie_ : "");
    }
    // No case merged a taxpayer.
    EXPECT_EQ(Count("KVB_TAXPAYER"), "0");
}

TEST_F(UpdateTest, AnEmptyBodyMergesNothingAndCountsAsDone) {
    // A sentinel value shows that an empty body leaves the taxpayer id alone.
    Printparams::TaxpayerId = "kept";
    server_->SetFault(inv::kDownloadJobKey, inv::Fault::Empty);
    const std::string before = Dump();
    EXPECT_EQ(Update(), 1);
    EXPECT_EQ(Dump(), before);
    EXPECT_EQ(Printparams::TaxpayerId, "kept");
}

// The old server re-sends rows that are held already (and the first row of
// each section twice): each is held once, none is lost, the local
// bookkeeping of held terminals and ranges stays.
TEST_F(UpdateTest, ReSentRowsAreHeldOnceAndKeepTheLocalBookkeeping) {
    // RepeatKey makes the server re-send held rows and the first row of each section twice.
    server_->SetFault(inv::kDownloadJobKey, inv::Fault::RepeatKey);
    ASSERT_EQ(Update(), 1);
    const std::string first = Dump();
    // Local bookkeeping the merge must not overwrite: a terminal's current invoice number, a used
    // range and a month's running sum.
    Exec(
        "UPDATE KVB_TAXPAYER_CLIENT SET INVOICE_NO = '00000042' WHERE ID = 3001;"
        "UPDATE KVB_INVOICE_CLIENT SET IFUSED = '1' WHERE ID = 6001;"
        "UPDATE KVB_TAXPAYER_AMOUNT SET MONTH_TO_DATE_SUM = 123.5 WHERE AMOUNT_ID = 7001;");
    const std::string bookkept = Dump();
    ASSERT_NE(bookkept, first);
    ASSERT_EQ(Update(), 1);
    // An identical dump shows the re-sent rows neither replaced the local columns nor added rows.
    EXPECT_EQ(Dump(), bookkept);
    EXPECT_EQ(Count("KVB_TAXPAYER_USER"), "2");
    EXPECT_EQ(Count("KVB_INVOICE_CANCEL"), "2");
    EXPECT_EQ(Count("KVB_INVOICE_CLIENT"), "3");
}

TEST_F(UpdateTest, ALimitOfAHeldRowIsTakenAsTextAndKeepsItsSum) {
    // The changed copy is served only after the restart; the first Update still gets the original
    // data.
    inv::DataSet data = inv::LoadDataSet(test_support::SampleDataSetPath());
    data["KVB_TAXPAYER_AMOUNT"][0]["INVOICE_AMOUNT"] = "5000.00";
    data["KVB_TAXPAYER_AMOUNT"][0]["IS_AMOUNT_BY"] = "0";
    ASSERT_EQ(Update(), 1);
    // Sums and dates set locally before the second download, which must keep them.
    Exec("UPDATE KVB_TAXPAYER_AMOUNT SET MONTH_TO_DATE_SUM = 123.5, LAST_INVOICEDATE = 7");
    server_.reset();
    StartServer(data);
    ASSERT_EQ(Update(), 1);
    // "5000.00" is stored as sent, not as the number 5000, and IS_AMOUNT_BY takes the new value.
    // Both rows keep their local sum and date.
    EXPECT_EQ(Scalar("SELECT group_concat(INVOICE_AMOUNT || '/' || IS_AMOUNT_BY || '/' || "
                     "MONTH_TO_DATE_SUM || '/' || LAST_INVOICEDATE, ' ') FROM "
                     "KVB_TAXPAYER_AMOUNT"),
              "5000.00/0/123.5/7 300000/1/123.5/7");
}

TEST_F(UpdateTest, CancelsTakeIdsAfterTheLargestAndCloseTheRangeTheyEnd) {
    // The other taxpayer's cancel with id 10 is the largest held, so new cancels number from 11
    // whatever taxpayer they belong to. Range 4 belongs to taxpayer 1002.
    Exec(
        "INSERT INTO KVB_INVOICE_CANCEL (CANCLE_ID, START_NO, END_NO, INVOICE_CODE, TAXPAYER_ID) "
        "VALUES (10, '00000001', '00000002', '999', 1002);"
        "INSERT INTO KVB_INVOICE_CLIENT (ID, INVOICE_CODE, STARTNO, ENDNO, TAXPAYER_ID, IFUSED) "
        "VALUES (1, '144031300110', '00001001', '00001250', 1001, '0'),"
        "       (2, '144031300110', '00001251', '00001300', 1001, '0'),"
        "       (3, '144031300110', '00001301', '00001400', 1001, '0'),"
        "       (4, '144031300110', '00001401', '00001500', 1002, '0');");
    ASSERT_TRUE(
        Merge(Reply("<KVB_INVOICE_CANCEL>" + CancelRow("00001200", "00001250") +  // ends range 1
                    CancelRow("00001251", "1300") +      // 1300 is not 00001300
                    CancelRow("00001301", "00001350") +  // inside range 3
                    CancelRow("00001200", "00001250") +  // the same again: held
                    CancelRow("00001401", "00001500") +  // ends another's range
                    CancelRow("00001451", "") +          // an empty number is never held
                    CancelRow("00001451", "") + "</KVB_INVOICE_CANCEL>")));
    // Seven rows give six cancels: only the exact repeat of the first is dropped. The two with an
    // empty end number are both kept.
    EXPECT_EQ(Scalar("SELECT group_concat(CANCLE_ID || ':' || START_NO, ' ') FROM "
                     "KVB_INVOICE_CANCEL WHERE FROM_SERVER = '1'"),
              "11:00001200 12:00001251 13:00001301 14:00001401 15:00001451 16:00001451");
    // Only range 1 closes. "1300" is not "00001300", a cancel inside range 3 does not end it, and
    // range 4 is another taxpayer's.
    EXPECT_EQ(Scalar("SELECT group_concat(ID || '=' || IFUSED, ' ') FROM KVB_INVOICE_CLIENT"),
              "1=1 2=0 3=0 4=0");
}

TEST_F(UpdateTest, TheTaxpayerAndOfficeRowsUpdateTheHeldOnes) {
    // Rows are held first so the merge has something to update.
    test_support::WriteSampleDataSet(Printparams::LocalDatabasePath.str());
    ASSERT_TRUE(Merge(Reply("<KVB_TAXPAYER>" + TaxpayerRow() + TaxpayerRow("ignored") +
                            "</KVB_TAXPAYER>" + "<KVB_DUTYORGAN>" +
                            Row({{"DUTYORGAN_ID", "802"},
                                 {"DUTYORGAN_CODE", "14403040000"},
                                 {"DUTYORGAN_NAME", "福田"},
                                 {"DUTYORGAN_EASY_NAME", ""},
                                 {"ISENABLE", "1"}}) +
                            "</KVB_DUTYORGAN>")));
    // The TEL from the reply replaces the held one, and the ADDRESS absent from the reply is kept.
    // The row with the other registration number leaves no trace.
    EXPECT_EQ(Scalar("SELECT group_concat(TAXPAYER_ID || '/' || TEL || '/' || ADDRESS) FROM "
                     "KVB_TAXPAYER"),
              "1001/0755-1/深圳市福田区深南大道1001号");
    // An empty easy name is stored as NULL. AREACODE is not in the reply row and comes out as
    // 440304.
    EXPECT_EQ(Scalar("SELECT DUTYORGAN_NAME || '/' || IFNULL(DUTYORGAN_EASY_NAME, 'NULL') || '/' "
                     "|| AREACODE FROM KVB_DUTYORGAN WHERE DUTYORGAN_ID = 802"),
              "福田/NULL/440304");
    // Still two offices, so office 802 is updated in place.
    EXPECT_EQ(Count("KVB_DUTYORGAN"), "2");
}

// The reply is checked whole before anything is written: a fault in its
// last row leaves even its first section unwritten.
TEST_F(UpdateTest, TheReaderRefusesAFaultyReplyBeforeAnythingIsWritten) {
    // Two valid sections that every faulty body below carries, so a refusal leaves them unwritten
    // too.
    const std::string good = "<KVB_INVOICE_CANCEL>" + CancelRow("00000001", "00000002") +
                             "</KVB_INVOICE_CANCEL><KVB_TAXPAYER>" + TaxpayerRow() +
                             "</KVB_TAXPAYER>";
    // A register section whose id text is set per case; %ID% marks the spot.
    const std::string roll =
        "<KVB_INVOICE_REGISTER><ROW><INVOICE_REGISTER_ID>%ID%"
        "</INVOICE_REGISTER_ID><STARTNO/><ENDNO/><CREATEDATE/><TAXPAYER_ID/>"
        "<INVOICE_CODE/><INVOICE_NAME/><INVOICETYPE/><IFUSED/><TAX_ITEM/>"
        "</ROW></KVB_INVOICE_REGISTER>";
    const auto withRoll = [&](const std::string& id, const std::string& more = "") {
        std::string r = roll;
        // Replaces the four characters of "%ID%" with the case's id text; more follows the
        // section.
        r.replace(r.find("%ID%"), 4, id);
        return Reply(good + r + more);
    };
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"not UTF-8", Reply(good + "<X>\xb9\xfa</X>")},
        {"cut", Reply(good).substr(0, 60)},
        {"blank", "  \r\n"},
        {"doctype", "<!DOCTYPE DATA [<!ENTITY a \"b\">]><DATA>" + good + "</DATA>"},
        {"html", "<html><body><DATA/></body></html>"},
        {"row without a column", Reply(good + "<KVB_TAXPAYER_USER><ROW><TAXPAYER_USER_ID>1"
                                              "</TAXPAYER_USER_ID></ROW></KVB_TAXPAYER_USER>")},
        {"elements in a column", withRoll("<B>5</B>")},
        {"empty id", withRoll("")},
        {"id not a number", withRoll("5a")},
        {"id past 64 bits", withRoll("9223372036854775808")},
        {"office without ROW", Reply(good + "<KVB_DUTYORGAN><R/></KVB_DUTYORGAN>")},
        {"another taxpayer",
         Reply("<KVB_TAXPAYER>" + TaxpayerRow("440301000000000") + "</KVB_TAXPAYER>")},
    };
    // Taken once; after all cases the dump must be the same, proving no case wrote anything.
    const std::string before = Dump();
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(Merge(c.body, &why)) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
    }
    EXPECT_EQ(Dump(), before);

    // What reads: 64-bit ids, other elements ignored, the first of two
    // sections, a document element alone.
    EXPECT_TRUE(Merge(withRoll(" 9223372036854775807 ", "<X/>")));
    EXPECT_EQ(Scalar("SELECT INVOICE_REGISTER_ID || '/' || typeof(INVOICE_REGISTER_ID) FROM "
                     "KVB_INVOICE_REGISTER"),
              "9223372036854775807/integer");
    EXPECT_EQ(Count("KVB_INVOICE_CANCEL"), "1");  // of `good`
    // The first KVB_INVOICE_CANCEL section is empty and is the one read, so the second's cancel is
    // not added and the count stays 1.
    EXPECT_TRUE(Merge(Reply(std::string("<KVB_INVOICE_CANCEL/>") + "<KVB_INVOICE_CANCEL>" +
                            CancelRow("00000005", "00000006") + "</KVB_INVOICE_CANCEL>")));
    EXPECT_EQ(Count("KVB_INVOICE_CANCEL"), "1");
    // A bare DATA element is a valid reply with no sections.
    EXPECT_TRUE(Merge("<DATA/>"));
}

// A section longer than the row cap gives its first rows only, and says so in
// the log; the other sections are whole.
TEST_F(UpdateTest, ASectionPastTheRowCapIsTakenUpToIt) {
    const std::string body =
        Reply("<KVB_INVOICE_CANCEL>" + CancelRow("00000001", "00000002") +
              CancelRow("00000003", "00000004") + CancelRow("00000005", "00000006") +
              "</KVB_INVOICE_CANCEL><KVB_TAXPAYER>" + TaxpayerRow() + "</KVB_TAXPAYER>");
    platform::log::ScopedCapture log;
    datasync::DownloadReply reply;
    std::string why;
    // The fifth argument caps each section at 2 rows, so the third cancel is dropped with a log
    // line. The one-row taxpayer section is unaffected.
    ASSERT_TRUE(datasync::ReadDownloadReply(body, kRegNo, &reply, &why, 2)) << why;
    const auto& cancels = reply.sections[datasync::kCancels].rows;
    ASSERT_EQ(cancels.size(), 2u);
    // The second kept row is the second sent, whose START_NO is 00000003.
    EXPECT_EQ(cancels[1][0], "00000003");
    EXPECT_EQ(reply.sections[datasync::kTaxpayer].rows.size(), 1u);
    EXPECT_NE(log.Text().find("KVB_INVOICE_CANCEL holds more than 2 rows"), std::string::npos)
        << log.Text();

    // The same reply object is reused; with a cap of 3 the section holds all three rows, not five.
    ASSERT_TRUE(datasync::ReadDownloadReply(body, kRegNo, &reply, &why, 3)) << why;
    EXPECT_EQ(reply.sections[datasync::kCancels].rows.size(), 3u);
}

// A database error in the last section rolls back every section before it.
TEST_F(UpdateTest, ADatabaseErrorInTheMergeWritesNothing) {
    // The trigger aborts any insert into the register table, so the merge fails after the earlier
    // sections have been written.
    Exec(
        "CREATE TRIGGER no_rolls BEFORE INSERT ON KVB_INVOICE_REGISTER BEGIN "
        "SELECT RAISE(ABORT, 'refused'); END;");
    const std::string before = Dump();
    platform::log::ScopedCapture log;
    EXPECT_EQ(Update(), 0);
    EXPECT_EQ(Dump(), before);
    EXPECT_EQ(Printparams::TaxpayerId, "");
    // The database's abort message reaches the log.
    EXPECT_NE(log.Text().find("refused"), std::string::npos) << log.Text();
    // The failed merge leaves no transaction open.
    EXPECT_EQ(Transaction::OpenCount(), 0);
}

}  // namespace
