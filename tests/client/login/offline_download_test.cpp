/*
 * Runs the offline taxpayer download end to end against a simulated invoicing server. Each test
 * stores the server's address as the home page, calls MyCommandHandler::DownloadTaxpayerData, then
 * checks the local SQLite tables, the message boxes the fixture records in boxes_, and the
 * captured log. Failure tests make the server answer a chosen Fault on the download path or the
 * user-sync path. They then check that the four tables keep their rows, that no transaction stays
 * open and that no password reaches the log. Later tests call the request builder, form encoder,
 * reply reader, user sync and ANSI conversion directly.
 */
#include <cctype>
#include <chrono>
#include <cstring>
#include <optional>

#include "client/commands/MyCommandHandler.h"
#include "client/login/Md5code.h"
#include "client/login/TaxpayerDownload.h"
#include "client/session/OfflineBoxes.h"
#include "platform/clock/clock.h"
#include "platform/http/http.h"
#include "platform/log/log.h"
#include "platform/text/text.h"
#include "sim/invoicing-server/invoicing_server.h"
#include "support/fixtures/offline_fixture.h"
#include "support/httpserver/http_server.h"

namespace {

namespace pa = platform::automation;
using offline_test::OfflineTest;
using sim::invoicing::Fault;

constexpr char kReg[] = "440301123456789";

class OfflineDownload : public OfflineTest {
protected:
    // The base SetUp runs first so its environment exists before the server's address is written.
    // The ASSERT ends the test at once if the address cannot be stored, since every Download goes
    // to the stored address.
    void SetUp() override {
        OfflineTest::SetUp();
        server_ = std::make_unique<sim::invoicing::Server>(
            sim::invoicing::LoadDataSet(SIM_INVOICING_DATA));
        server_->Start(0);
        ASSERT_TRUE(Globle::WriteHomePage(server_->BaseUrl()));
    }
    // The server is released before the base TearDown, reversing the order of SetUp.
    void TearDown() override {
        server_.reset();
        OfflineTest::TearDown();
    }

    // A fresh handler is adopted for each call, so no handler state carries from one download to
    // the next. The result is the handler's own success flag.
    bool Download(const std::string& reg = kReg, const std::string& login = "zhangwei") {
        auto h = pa::Ref<MyCommandHandler>::Adopt(new MyCommandHandler);
        return h->DownloadTaxpayerData(reg, login);
    }
    // The four tables in a comparable form.
    std::string Dump() {
        std::string out;
        // Every table is read ordered by its first column. Each cell is followed by "|" and each
        // row by a newline, under the table's name, so two equal dumps mean the same rows with the
        // same values.
        for (const char* t :
             {"KVB_TAXPAYER_USER", "KVB_TAXPAYER", "KVB_TAXPAYER_CLIENT", "KVB_DUTYORGAN"}) {
            SqliteDb db;
            db.OpenFile(Printparams::LocalDatabasePath.str());
            SqliteQuery q = db.RunQuery(std::string("SELECT * FROM ") + t + " ORDER BY 1");
            out += std::string(t) + ":";
            for (; !q.AtEnd(); q.Advance()) {
                for (int c = 0; c < q.ColumnCount(); ++c) out += q.ColumnStr(c) + "|";
                out += "\n";
            }
        }
        return out;
    }
    // The count comes back as text, so adding counts concatenates them: four empty tables give
    // "0000".
    std::string Count(const char* table) {
        return Scalar(std::string("SELECT COUNT(*) FROM ") + table);
    }
    // One success text for each box expected, in the form BoxTexts returns.
    std::vector<std::string> Updated(size_t n) {
        return std::vector<std::string>(n, offline::kUpdatedText);
    }

    std::unique_ptr<sim::invoicing::Server> server_;
};

TEST_F(OfflineDownload, FirstDownloadStoresEverythingAndSyncs) {
    ASSERT_TRUE(Download());
    // A full run shows two success boxes, one for the download and one for the user sync that
    // follows it. FailedSyncShowsOneBoxDownloadStillOne shows that a failed sync leaves just one.
    EXPECT_EQ(BoxTexts(), Updated(2));
    for (const auto& r : boxes_.Requests()) {
        EXPECT_EQ(r.caption, "提示");
        EXPECT_TRUE(r.topmost);
        EXPECT_EQ(r.icon, platform::ui::Icon::Information);
    }
    EXPECT_EQ(Count("KVB_TAXPAYER"), "1");
    EXPECT_EQ(Count("KVB_TAXPAYER_USER"), "2");
    EXPECT_EQ(Count("KVB_TAXPAYER_CLIENT"), "2");
    EXPECT_EQ(Count("KVB_DUTYORGAN"), "2");
    EXPECT_EQ(Scalar("SELECT TAXPAYER_NAME || '/' || FREEZE_STATE FROM KVB_TAXPAYER"),
              "深圳市明远商贸有限公司/0");
    // The stored password is the MD5 digest of the plain text, never the plain text itself.
    EXPECT_EQ(Scalar("SELECT PASSWORD FROM KVB_TAXPAYER_USER WHERE LOGINNAME = 'lina'"),
              Md5PasswordDigest("开票8888"));
    EXPECT_EQ(Scalar("SELECT PIN IS NULL FROM KVB_TAXPAYER_USER WHERE LOGINNAME = 'lina'"), "1");
    // The last request went to the user-sync path, so the sync runs after the download.
    EXPECT_EQ(server_->LastRequest().path, offline::kUserSyncPath);

    // What was downloaded lets the user log in offline.
    auto h = pa::Ref<MyCommandHandler>::Adopt(new MyCommandHandler);
    // The stored digest is enough for the offline login to accept the plain password.
    EXPECT_TRUE(h->LoginOffline(kReg, "lina", "开票8888"));
}

TEST_F(OfflineDownload, StoredAddressWithBlanksAndASlashReachesTheServer) {
    // Leading blanks, a trailing slash and a CR LF around the stored address still lead to a
    // working request.
    ASSERT_TRUE(Globle::WriteHomePage("  " + server_->BaseUrl() + "/ \r\n"));
    ASSERT_TRUE(Download());
    EXPECT_EQ(Count("KVB_TAXPAYER"), "1");
}

TEST_F(OfflineDownload, SecondDownloadBringsOnlyNewerRows) {
    ASSERT_TRUE(Download());
    // Forget the newest user and terminal: the marks fall back and the server
    // sends just those two again.
    Exec(
        "DELETE FROM KVB_TAXPAYER_USER WHERE TAXPAYER_USER_ID = 2002;"
        "DELETE FROM KVB_TAXPAYER_CLIENT WHERE ID = 3002;");
    boxes_.Clear();
    // The second download fetches the two deleted rows again, so every count returns to what the
    // first download left.
    ASSERT_TRUE(Download());
    EXPECT_EQ(BoxTexts(), Updated(2));
    EXPECT_EQ(Count("KVB_TAXPAYER"), "1");
    EXPECT_EQ(Count("KVB_TAXPAYER_USER"), "2");
    EXPECT_EQ(Count("KVB_TAXPAYER_CLIENT"), "2");
    EXPECT_EQ(Count("KVB_DUTYORGAN"), "2");
    // Nothing newer: stored as it was.
    const std::string before = Dump();
    ASSERT_TRUE(Download());
    // A third download with nothing newer on the server leaves every table byte for byte as it
    // was.
    EXPECT_EQ(Dump(), before);
}

TEST_F(OfflineDownload, RequestTellsWhatIsHeld) {
    SqliteDb db;
    db.OpenFile(Printparams::LocalDatabasePath.str());
    const std::string tail =
        "</head><body><client job=\"UserInfo_New\"><main job=\"New\" TaxRegisterNo=\"R&amp;1\" "
        "LoginName=\"a&quot;b\" /></client></body></erp>";
    // On an empty database isFirst is "1", isDownloaded is "0" and both max marks are "1". The
    // registration number and login are XML-escaped in the tail, with & becoming &amp; and "
    // becoming &quot;.
    EXPECT_EQ(offline::BuildDownloadRequest(db, "R&1", "a\"b"),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?><erp><head>"
              "<taxpayerFirst_New isFirst = \"1\"/><taxpayerInfo_New isDownloaded=\"0\" />"
              "<taxpayerUserInfo_New max_taxpayer_user = \"1\" />"
              "<taxpayerClientInfo_New max_taxpayer_client = \"1\" />" +
                  tail);
    db.RunStatement("INSERT INTO KVB_TAXPAYER (TAXPAYER_ID, TAXREGISTERNO) VALUES (7, 'OTHER')");
    // Once any taxpayer is held, isFirst turns "0". No row matches "R&1" here, so isDownloaded
    // stays "0" and both marks are empty.
    EXPECT_EQ(offline::BuildDownloadRequest(db, "R&1", "a\"b"),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?><erp><head>"
              "<taxpayerFirst_New isFirst = \"0\"/><taxpayerInfo_New isDownloaded=\"0\" />"
              "<taxpayerUserInfo_New max_taxpayer_user = \"\" />"
              "<taxpayerClientInfo_New max_taxpayer_client = \"\" />" +
                  tail);
    db.RunStatement(
        "INSERT INTO KVB_TAXPAYER (TAXPAYER_ID, TAXREGISTERNO) VALUES (8, 'R&1');"
        "INSERT INTO KVB_TAXPAYER_USER (TAXPAYER_USER_ID, TAXPAYER_ID, CREATE_DATE) VALUES "
        "(1, 8, 1357000000000), (2, 8, 1357100000000), (3, 7, 1999999999999);"
        "INSERT INTO KVB_TAXPAYER_CLIENT (ID, TAXPAYERID, CREATETIME) VALUES (1, 8, "
        "1357200000000)");
    // Taxpayer 8 matches, so isDownloaded is "1". The user mark is the largest CREATE_DATE among
    // its own users, 1357100000000. The 1999999999999 row belongs to taxpayer 7 and is ignored.
    // The client mark is 1357200000000.
    EXPECT_EQ(offline::BuildDownloadRequest(db, "R&1", "a\"b"),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?><erp><head>"
              "<taxpayerFirst_New isFirst = \"0\"/><taxpayerInfo_New isDownloaded=\"1\" />"
              "<taxpayerUserInfo_New max_taxpayer_user = \"1357100000000\" />"
              "<taxpayerClientInfo_New max_taxpayer_client = \"1357200000000\" />" +
                  tail);
}

TEST_F(OfflineDownload, FormBodyKeepsEveryCharacterOfTheLoginName) {
    SqliteDb db;
    db.OpenFile(Printparams::LocalDatabasePath.str());
    const std::string login = "a&b+c=d'e\"f 张伟";
    const std::string text = offline::BuildDownloadRequest(db, kReg, login);
    const std::string body = offline::EncodeDownloadBody(text);
    // The field name up to the first "=" as it stands, the rest percent-encoded.
    EXPECT_EQ(body.rfind("<?xml version=%221.0%22%20encoding%3D%22utf-8%22%20%3F%3E%3Cerp%3E", 0),
              0u)
        << body;
    // The login is XML-escaped first and then percent-encoded. For example & becomes &amp; and
    // then %26amp%3B, ' becomes %26apos%3B, the space becomes %20, and the CJK characters appear
    // as their UTF-8 bytes.
    EXPECT_NE(body.find("LoginName%3D%22a%26amp%3Bb%2Bc%3Dd%26apos%3Be%26quot%3Bf%20"
                        "%E5%BC%A0%E4%BC%9F%22"),
              std::string::npos)
        << body;
    // After the untouched field name, only unreserved characters and "%" may appear.
    for (char c : body.substr(std::string("<?xml version=").size())) {
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-._~%", c)) << c;
    }
    // The server's decoding gives the request text back.
    EXPECT_EQ(platform::http::PercentDecode(body), text);
}

TEST_F(OfflineDownload, LoginNameWithMarkupReachesTheServerIntact) {
    Exec("INSERT INTO KVB_TAXPAYER (TAXPAYER_ID, TAXREGISTERNO) VALUES (5, 'X')");
    // The sync is made to fail so that only the first download's box is counted, which is why
    // Updated(1) is expected below.
    server_->SetFault(offline::kUserSyncPath, Fault::ServerError);
    ASSERT_TRUE(Download(kReg, "zhangwei"));
    EXPECT_EQ(Count("KVB_TAXPAYER_USER"), "2");
    const std::string before = Dump();
    // The server refuses a taxpayer and login it does not hold, as it did
    // after a failed login that left the page's fields empty: no download,
    // no "更新成功！", nothing stored.
    for (const auto& [reg, login] :
         {std::pair<std::string, std::string>{"X", "a&b+c\"d 张"}, {"", ""}, {kReg, ""}}) {
        SCOPED_TRACE(reg + "/" + login);
        EXPECT_FALSE(Download(reg, login));
        // Even a refused request must carry the escaped login exactly as it was given.
        const std::string request = platform::http::PercentDecode(server_->LastRequest().body);
        EXPECT_NE(request.find("LoginName=\"" + platform::text::EscapeXmlAttribute(login) + "\""),
                  std::string::npos)
            << request;
    }
    EXPECT_EQ(BoxTexts(), Updated(1));
    EXPECT_EQ(Dump(), before);
}

TEST_F(OfflineDownload, RepeatedKeyFailsAndLeavesAllTablesAsTheyWere) {
    ASSERT_TRUE(Download());
    const std::string before = Dump();
    boxes_.Clear();
    // The download reply repeats a key, so storing it fails and the whole reply is rolled back.
    server_->SetFault(offline::kDownloadPath, Fault::RepeatKey);
    EXPECT_FALSE(Download());
    EXPECT_EQ(Dump(), before);
    const auto texts = BoxTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("19:", 0), 0u) << texts[0];  // SQLITE_CONSTRAINT
    EXPECT_TRUE(boxes_.Requests()[0].topmost);
    EXPECT_EQ(boxes_.Requests()[0].caption, "提示");

    // Repeated inside the reply itself: on an empty database nothing stays.
    std::filesystem::remove(Printparams::LocalDatabasePath.str());
    EXPECT_FALSE(Download());
    EXPECT_EQ(Count("KVB_TAXPAYER") + Count("KVB_TAXPAYER_USER") + Count("KVB_TAXPAYER_CLIENT") +
                  Count("KVB_DUTYORGAN"),
              "0000");
}

TEST_F(OfflineDownload, BrokenRepliesWriteNothingAndAreLoggedWithTheirReason) {
    const struct {
        Fault fault;
        std::string reason;
        // Most cases log at error level. Only the server's own error answer overrides this
        // default.
        std::string level = "ERROR ";
    } cases[] = {
        {Fault::CutBody, "GetUserInfo: reply does not read ("},
        {Fault::DropConnection, "GetUserInfo: request failed: "},
        {Fault::Empty, "GetUserInfo: reply does not read (0 bytes)"},
        {Fault::Malformed, "GetUserInfo: reply does not read ("},
        {Fault::ShortRow, "GetUserInfo: reply does not read ("},
        // The server's own answer: the page says the download failed, so the
        // log keeps it below the errors that reach the terminal.
        {Fault::ServerError, "GetUserInfo: server answered HTTP 500", "WARNING "},
        {Fault::Oversize, "GetUserInfo: request failed: The reply body is larger than " +
                              std::to_string(offline::kMaxReplyBytes) + " bytes"},
        // Each byte costs 2 s of the suite's clock, within the read time-out.
        {Fault::Drip,
         "GetUserInfo: request failed: The request did not end within its "
         "deadline of " +
             std::to_string(offline::kDeadlineMs) + " milliseconds"},
    };
    const std::string empty = Dump();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        platform::log::ScopedCapture log;
        server_->SetFault(offline::kDownloadPath, c.fault);
        // The fake clock is made only for Drip. Every other case runs on the real clock.
        std::optional<platform::clock::ScopedFakeClock> clock;
        if (c.fault == Fault::Drip) {
            clock.emplace();
            // Each dripped byte moves the fake clock 2 s, so the client's deadline passes without
            // the test waiting in real time.
            server_->SetDripPace([&clock] { clock->Advance(std::chrono::seconds(2)); });
        }
        EXPECT_FALSE(Download());
        // The pace is cleared before the optional clock is destroyed at the end of the iteration,
        // so the server never calls into a dead clock.
        server_->SetDripPace({});
        EXPECT_EQ(Dump(), empty);
        EXPECT_TRUE(BoxTexts().empty());
        EXPECT_NE(log.Text().find(c.level + c.reason), std::string::npos) << log.Text();
        // Neither the passwords nor their digests in the reply reach the log.
        offline_test::ExpectNoSecret(log.Text(), "123456");
        offline_test::ExpectNoSecret(log.Text(), "开票8888");
        // No transaction is left open: the database takes a write at once.
        EXPECT_EQ(Transaction::OpenCount(), 0);
        // A write and delete that succeeds at once shows the database is not held locked.
        Exec("INSERT INTO KVB_DICTIONARY (CODE) VALUES ('probe'); DELETE FROM KVB_DICTIONARY;");
    }
}

TEST_F(OfflineDownload, NoServerGivesZeroAndIsLogged) {
    // With the server stopped, the request itself fails: nothing is shown and only the log records
    // it.
    server_->Stop();
    platform::log::ScopedCapture log;
    EXPECT_FALSE(Download());
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_NE(log.Text().find("ERROR GetUserInfo: request failed: "), std::string::npos)
        << log.Text();
}

TEST_F(OfflineDownload, StoreAndSyncFailuresAreLoggedWithoutSecrets) {
    platform::log::ScopedCapture log;
    server_->SetFault(offline::kDownloadPath, Fault::RepeatKey);
    server_->SetFault(offline::kUserSyncPath, Fault::Malformed);
    EXPECT_FALSE(Download());
    // A failed store is logged with the database path and the SQLite result name.
    EXPECT_NE(log.Text().find("ERROR GetUserInfo: storing the reply failed, nothing stored: "
                              "local database " +
                              Printparams::LocalDatabasePath.str() + ": SQLITE_CONSTRAINT"),
              std::string::npos)
        << log.Text();
    // With only the sync faulty, the download still reports success. The sync's own failure goes
    // to the log under its own prefix.
    server_->ClearFaults();
    server_->SetFault(offline::kUserSyncPath, Fault::Malformed);
    EXPECT_TRUE(Download());
    EXPECT_NE(log.Text().find("ERROR GetUserInfo user sync: reply does not read ("),
              std::string::npos)
        << log.Text();
    offline_test::ExpectNoSecret(log.Text(), "123456");
    offline_test::ExpectNoSecret(log.Text(), "开票8888");
}

// A damaged database file: the error box names it, nothing is sent, and the
// file keeps its bytes.
TEST_F(OfflineDownload, DamagedDatabaseFileIsNamedAndLeftUntouched) {
    ASSERT_TRUE(Download());
    const std::string path = Printparams::LocalDatabasePath.str();
    const std::string valid = test_support::ReadFile(path);
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"not a database", "<html>not a database</html>"},
        {"cut inside a page", valid.substr(0, valid.size() - 1000)},
        {"cut at a page boundary", valid.substr(0, 4096 * 3)},
        {"empty", ""},
    };
    for (const auto& f : files) {
        // Each damaged file is tried against the full download and against the user sync called
        // directly.
        for (bool sync : {false, true}) {
            SCOPED_TRACE(std::string(f.name) + (sync ? " (user sync)" : " (download)"));
            test_support::WriteFile(path, f.bytes);
            boxes_.Clear();
            const int requestsBefore = server_->RequestCount();
            platform::log::ScopedCapture log;
            if (sync) {
                platform::http::Client client;
                EXPECT_FALSE(offline::SyncTaxpayerUsers(client, kReg, "zhangwei"));
            } else {
                EXPECT_FALSE(Download());
            }
            const auto texts = BoxTexts();
            ASSERT_EQ(texts.size(), 1u);
            // The single box starts with the damage text, the file path and a newline.
            EXPECT_EQ(texts[0].rfind(std::string(offline::kDatabaseFileDamaged) + path + "\n", 0),
                      0u)
                << texts[0];
            // No request reaches the server once the file is found damaged.
            EXPECT_EQ(server_->RequestCount(), requestsBefore);
            EXPECT_EQ(test_support::ReadFile(path), f.bytes);
            // The file keeps its bytes, and no journal is left beside it.
            EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
            EXPECT_NE(log.Text().find("local database " + path + ": "), std::string::npos)
                << log.Text();
        }
    }
}

// Boxes that note how many transactions are open whenever one is shown.
class TransactionCheckingBoxes : public platform::ui::RecordingBoxes {
public:
    platform::ui::Answer Show(const platform::ui::MessageBoxRequest& request) override {
        // The open-transaction count is recorded before the box is shown, while the caller is
        // still blocked on it.
        openAtShow.push_back(Transaction::OpenCount());
        return RecordingBoxes::Show(request);
    }
    std::vector<int> openAtShow;
};

TEST_F(OfflineDownload, NoBoxAndNoRequestWhileATransactionIsOpen) {
    // The program talks to a relay that notes the open transactions at each
    // request and passes it on to the stand-in server.
    test_support::HttpServer relay;
    std::mutex mutex;
    std::vector<int> openAtRequest;
    // The relay records the open count, then forwards the same path and body to the server and
    // copies the status and body back.
    auto pass = [&](const std::string& path, const std::string&, const std::string& body) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            openAtRequest.push_back(Transaction::OpenCount());
        }
        platform::http::Client client;
        const auto r = client.Send(platform::http::Request::Post(server_->BaseUrl() + path, body,
                                                                 offline::kFormContentType));
        test_support::HttpServer::Reply reply;
        reply.status = static_cast<int>(r.status);
        reply.contentType = "text/xml; charset=utf-8";
        reply.body = r.body;
        return reply;
    };
    relay.Handle(offline::kDownloadPath, pass);
    relay.Handle(offline::kUserSyncPath, pass);
    // The program is pointed at the relay, so every request passes through the counter.
    ASSERT_TRUE(Globle::WriteHomePage(relay.Url("")));

    TransactionCheckingBoxes boxes;
    platform::ui::SetBoxes(&boxes);
    ASSERT_TRUE(Download());                                      // two boxes
    server_->SetFault(offline::kDownloadPath, Fault::RepeatKey);  // the error box
    EXPECT_FALSE(Download());
    server_->ClearFaults();
    ASSERT_TRUE(server_->ChangePassword("zhangwei", "新密码", "1999999999999"));
    EXPECT_TRUE(Download());  // the sync replaces a user
    platform::ui::SetBoxes(&boxes_);

    // Five boxes in all: two from the first download, one error box, and two when the sync
    // replaces a user.
    EXPECT_EQ(boxes.Count(), 5u);
    EXPECT_EQ(boxes.openAtShow, std::vector<int>(boxes.Count(), 0));
    std::lock_guard<std::mutex> lock(mutex);
    // Five requests in all, each sent with no transaction open, just as no box was shown with one
    // open.
    EXPECT_EQ(openAtRequest.size(), 5u);
    EXPECT_EQ(openAtRequest, std::vector<int>(openAtRequest.size(), 0));
}

TEST_F(OfflineDownload, FailedSyncShowsOneBoxDownloadStillOne) {
    for (Fault f : {Fault::ServerError, Fault::Malformed, Fault::DropConnection}) {
        // Each fault starts from an empty database, so the download always stores its full data.
        std::filesystem::remove(Printparams::LocalDatabasePath.str());
        boxes_.Clear();
        server_->SetFault(offline::kUserSyncPath, f);
        // A failed sync still counts as a successful download and shows a single box. The
        // download's two users stay stored.
        EXPECT_TRUE(Download());
        EXPECT_EQ(BoxTexts(), Updated(1));
        EXPECT_EQ(Count("KVB_TAXPAYER_USER"), "2");
    }
}

TEST_F(OfflineDownload, ShortUserRowReplacesNothing) {
    ASSERT_TRUE(Download());
    const std::string before = Dump();
    ASSERT_TRUE(server_->ChangePassword("zhangwei", "新密码", "1999999999999"));
    // A user row with too few columns makes the sync replace nothing, even though the server holds
    // a changed password.
    server_->SetFault(offline::kUserSyncPath, Fault::ShortRow);
    boxes_.Clear();
    EXPECT_TRUE(Download());
    EXPECT_EQ(BoxTexts(), Updated(1));
    EXPECT_EQ(Dump(), before);
    // This write succeeds at once, so the rejected sync left no transaction open.
    Exec("INSERT INTO KVB_DICTIONARY (CODE) VALUES ('probe'); DELETE FROM KVB_DICTIONARY;");
}

TEST_F(OfflineDownload, SyncReplacesChangedUsers) {
    ASSERT_TRUE(Download());
    ASSERT_TRUE(server_->ChangePassword("zhangwei", "新密码", "1999999999999"));
    boxes_.Clear();
    ASSERT_TRUE(Download());
    // Two boxes appear because the sync found a changed user and replaced it.
    EXPECT_EQ(BoxTexts(), Updated(2));
    EXPECT_EQ(Count("KVB_TAXPAYER_USER"), "2");
    // Both the digest and the update date come from the server's changed row.
    EXPECT_EQ(Scalar("SELECT PASSWORD || '/' || UPDATE_DATE FROM KVB_TAXPAYER_USER "
                     "WHERE TAXPAYER_USER_ID = 2001"),
              Md5PasswordDigest("新密码") + "/1999999999999");

    // A reply that repeats a user replaces it once, never twice.
    server_->SetFault(offline::kUserSyncPath, Fault::RepeatKey);
    ASSERT_TRUE(server_->ChangePassword("zhangwei", "再改", "2000000000000"));
    ASSERT_TRUE(Download());
    // The repeated user is replaced once, so the count stays at two.
    EXPECT_EQ(Count("KVB_TAXPAYER_USER"), "2");
}

TEST_F(OfflineDownload, UserListBodyIsGbkBytes) {
    Exec(
        "INSERT INTO KVB_TAXPAYER_USER (TAXPAYER_USER_ID, TAXPAYER_ID, LOGINNAME, UPDATE_DATE) "
        "VALUES (2, 1001, '王小明', NULL), (1, 1001, 'a&b<c>' || char(9) || 'd', '1357'),"
        "(3, 1002, 'x' || char(128512), '5');"
        "INSERT INTO KVB_TAXPAYER_CLIENT (ID, TAXPAYERID, UPDATETIME) VALUES (1, 1001, NULL)");
    platform::http::Client client;
    // The sync is called alone, against the rows inserted above.
    EXPECT_TRUE(offline::SyncTaxpayerUsers(client, kReg, "zhangwei"));
    const auto request = server_->LastRequest();
    EXPECT_EQ(request.path, offline::kUserSyncPath);
    EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
    // Rows are sent in TAXPAYER_USER_ID order. Markup is escaped, the tab is sent as a space, and
    // a NULL date is sent as 0. Names are sent as GBK bytes, and a character outside GBK becomes a
    // hex character reference.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"GB2312\"?><root><KVB_TAXPAYER_USER>"
        "<ROW><TAXPAYER_ID>1001</TAXPAYER_ID><LOGINNAME>a&amp;b&lt;c&gt; d</LOGINNAME>"
        "<UPDATE_DATE>1357</UPDATE_DATE></ROW>"
        "<ROW><TAXPAYER_ID>1001</TAXPAYER_ID><LOGINNAME>\xCD\xF5\xD0\xA1\xC3\xF7</LOGINNAME>"
        "<UPDATE_DATE>0</UPDATE_DATE></ROW>"
        "<ROW><TAXPAYER_ID>1002</TAXPAYER_ID><LOGINNAME>x&#x1F600;</LOGINNAME>"
        "<UPDATE_DATE>5</UPDATE_DATE></ROW>"
        "</KVB_TAXPAYER_USER></root>";
    EXPECT_EQ(request.body, expected);
    // The NULL dates are also stored as 0 locally after the sync, in the user table and the client
    // table alike.
    EXPECT_EQ(Scalar("SELECT UPDATE_DATE FROM KVB_TAXPAYER_USER WHERE TAXPAYER_USER_ID = 2"), "0");
    EXPECT_EQ(Scalar("SELECT UPDATETIME FROM KVB_TAXPAYER_CLIENT WHERE ID = 1"), "0");
    EXPECT_EQ(BoxTexts(), Updated(1));
}

TEST_F(OfflineDownload, CharactersOutsideGbkAreKept) {
    std::vector<offline::Section> sections;
    const std::string reply =
        "<root><KVB_DUTYORGAN_DATA><ROW><a>9</a><b>C</b><c>𠀀局😀</c><d/><e/><f/><g/><h/><i/>"
        "<j/><extra>ignored</extra></ROW></KVB_DUTYORGAN_DATA></root>";
    // Only the ten expected columns are kept and <extra> is dropped. Section 3 holds the duty
    // organs, and section 0 is missing from this reply.
    ASSERT_TRUE(offline::ReadReply(reply, offline::DownloadTables(), sections));
    ASSERT_EQ(sections[3].rows.size(), 1u);
    EXPECT_EQ(sections[3].rows[0].size(), 10u);
    // Characters that GBK cannot hold stay as UTF-8 unchanged.
    EXPECT_EQ(sections[3].rows[0][2], "𠀀局😀");
    EXPECT_FALSE(sections[0].present);
    // A column holding elements in place of text is refused.
    EXPECT_FALSE(offline::ReadReply(
        "<root><KVB_DUTYORGAN_DATA><ROW><a><x/></a><b/><c/><d/><e/><f/><g/><h/><i/><j/></ROW>"
        "</KVB_DUTYORGAN_DATA></root>",
        offline::DownloadTables(), sections));
}

TEST(OfflineAnsi, AnsiCodePageToUtf8) {
    EXPECT_EQ(AnsiCodePageToUtf8(""), "");
    EXPECT_EQ(AnsiCodePageToUtf8("\xCD\xF5\xD0\xA1\xC3\xF7"), "王小明");
    // A byte that does not decode throws std::invalid_argument and returns no partial text.
    EXPECT_THROW(AnsiCodePageToUtf8("\xFF"), std::invalid_argument);
}

}  // namespace
