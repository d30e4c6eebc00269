// The upload of the offline invoices, on database files filled with the
// stand-in server's sample data, against the stand-in server in process with a
// session logged in over HTTP.
#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/session/Globle.h"
#include "client/sync/SubmitLocalData.h"
#include "client/sync/SyncConnection.h"
#include "platform/clock/clock.h"
#include "platform/http/http.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "sim/invoicing-server/invoicing_server.h"
#include "support/fixtures/offline_fixture.h"
#include "support/fixtures/sample_database.h"

namespace {

namespace inv = sim::invoicing;
namespace http = platform::http;

// The sample taxpayer's registration number, also sent by LogIn and expected in the golden
// document and the archive entry name.
constexpr char kRegNo[] = "440301123456789";

std::string EightDigits(int64_t n) {
    char text[24];
    // "%08lld" pads to eight digits, so 11 becomes "00000011", the INVOICE_NO form in the golden
    // document.
    std::snprintf(text, sizeof text, "%08lld", static_cast<long long>(n));
    return text;
}

// The sample user's login on the start page; returns the bound session's
// cookie line ("JSESSIONID=...").
std::string LogIn(const std::string& baseUrl) {
    http::Client client;
    // Redirects are not followed so the 303 and its Set-Cookie header are seen, and the cookie jar
    // is off so the cookie is taken from the header here.
    client.options().followRedirects = false;
    client.options().cookies = false;
    const http::Response r = client.Perform(http::Request::Post(
        baseUrl + "/login", "regno=440301123456789&login=zhangwei&password=123456",
        "application/x-www-form-urlencoded"));
    const std::string cookie = r.HeaderValue("Set-Cookie");
    EXPECT_EQ(r.status, 303) << r.body;
    // Cuts at the first ';' to drop the cookie's attributes; with no ';' the whole header value is
    // kept.
    return cookie.substr(0, cookie.find(';'));
}

// The only entry of a zip archive.
struct ZipEntry {
    zip_int64_t count = 0;
    std::string name;
    uint16_t method = 0;
    uint8_t opsys = 0;
    uint32_t attributes = 0;
    std::string content;
};

ZipEntry ReadOnlyEntry(const std::string& archive) {
    ZipEntry out;
    zip_error_t error;
    zip_error_init(&error);
    // A freep of 0 means the source does not own the bytes, so archive must outlive the zip
    // handle.
    zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    // ZIP_CHECKCONS adds consistency checks on open, so a damaged archive fails here.
    zip_t* zip = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    zip_error_fini(&error);
    if (!zip) {
        // The source is freed by hand only when opening failed; an opened archive takes it over.
        if (src) zip_source_free(src);
        ADD_FAILURE() << "not a zip archive";
        return out;
    }
    out.count = zip_get_num_entries(zip, 0);
    zip_stat_t st;
    if (out.count > 0 && zip_stat_index(zip, 0, 0, &st) == 0) {
        out.name = st.name;
        out.method = st.comp_method;
        zip_file_get_external_attributes(zip, 0, 0, &out.opsys, &out.attributes);
        zip_file_t* f = zip_fopen_index(zip, 0, 0);
        // The buffer is sized to the stated entry size before reading, and a short read counts as
        // a failure.
        out.content.assign(st.size, '\0');
        if (!f || zip_fread(f, out.content.data(), st.size) != static_cast<zip_int64_t>(st.size))
            ADD_FAILURE() << "cannot read the entry";
        if (f) zip_fclose(f);
    }
    // zip_discard closes the archive without writing anything back.
    zip_discard(zip);
    return out;
}

class SubmitTest : public offline_test::OfflineTest {
protected:
    // The local database and the server both start from the same sample data set; the home page
    // points the client at this server, and the logged-in session cookie goes on every request of
    // connection_.
    void SetUp() override {
        OfflineTest::SetUp();
        test_support::WriteSampleDataSet(Printparams::LocalDatabasePath.str());
        server_ =
            std::make_unique<inv::Server>(inv::LoadDataSet(test_support::SampleDataSetPath()));
        server_->Start(0);
        ASSERT_TRUE(Globle::WriteHomePage(server_->BaseUrl()));
        session_ = LogIn(server_->BaseUrl());
        // The session line must start with "JSESSIONID=", or the uploads would not be bound to the
        // logged-in user.
        ASSERT_EQ(session_.rfind("JSESSIONID=", 0), 0u) << session_;
        connection_.SetHeader("Cookie", session_);
    }
    void TearDown() override {
        // The server is stopped before the base fixture tears down its folder.
        server_.reset();
        OfflineTest::TearDown();
    }

    // An invoice with every column the upload reads filled from its id.
    void AddInvoice(int64_t id, const std::string& payer, int state = 1, int uploaded = 0,
                    int64_t taxpayerId = 1001, const std::string& regNo = kRegNo) {
        SqliteDb db;
        db.OpenFile(Printparams::LocalDatabasePath.str());
        const std::string n = std::to_string(id);
        // INVOICE_START_DATE is 1765432100000 + id, so invoice 11 gets 1765432100011; INVALID_DATE
        // is set only for state 3 and left NULL otherwise.
        db.RunStatement(
            "INSERT INTO KVB_INVOICE_MAIN (INVOICE_ID, INVOICE_NO, INVOICE_CODE, "
            "INVOICE_QUERY_CODE, INVOICE_RANDOM_CODE, INVOICE_SIGN_CODE, IS_SIGN, "
            "INVOICE_START_DATE, TAXPAYER_ID, INVOICE_STATE, PAYEE, TEL, TAXREGISTERNO, TAX_NO, "
            "PAYER, PAYER_MOBILE, SMALL_SUM, TAX_ITEM, OPERATOR, TAX_CODE, TAX_NAME, CLIENTID, "
            "ISLOCAL, INVOICE_CHANNEL, IS_ONLINE, PAYER_TYPE, PAYER_TAXREGISTERNO, "
            "INVOICE_NAME_CODE, INVOICE_PROJECT_CODE, IS_SELF, ISUPLOADED, INVALID_DATE) VALUES "
            "(?, ?, '144031300110', ?, ?, ?, 1, ?, ?, ?, '张伟', '0755-83001234', ?, ?, ?, "
            "'13800138000', '3.50', 'FWY', '张伟', 'FWY01', '餐饮服务', 3001, '1', '1', '0', "
            "'0', 'PT9', NULL, '', '0', ?, ?)",
            {Bind::Int(id), Bind::Text(EightDigits(id)), Bind::Text("Q" + n), Bind::Text("R" + n),
             Bind::Text("S" + n), Bind::Int(1765432100000 + id), Bind::Int(taxpayerId),
             Bind::Int(state), Bind::Text(regNo), Bind::Text("T" + n), Bind::Text(payer),
             Bind::Int(uploaded), state == 3 ? Bind::Int(1765432200000) : Bind::Null()});
    }
    void AddItem(int64_t invoiceId, const std::string& name, const std::string& price,
                 const std::string& amount, const std::string& sum) {
        SqliteDb db;
        db.OpenFile(Printparams::LocalDatabasePath.str());
        // Price, amount and sum are stored as text, and the golden document carries them as
        // written.
        db.RunStatement(
            "INSERT INTO KVB_INVOICE_ITEM (PRICE, AMOUNT, SUM, ITEM_NAME, INVOICE_ID) VALUES (?, "
            "?, ?, ?, ?)",
            {Bind::Text(price), Bind::Text(amount), Bind::Text(sum), Bind::Text(name),
             Bind::Int(invoiceId)});
    }
    // Two invoices of the sample taxpayer waiting for the upload (one void),
    // one already uploaded and one of another taxpayer.
    void AddPendingInvoices() {
        // A payer with a line break, an ampersand and angle brackets: the golden document shows
        // the break as a blank and the rest escaped.
        AddInvoice(11, "王\n五 & <子>");
        AddItem(11, "A", "1.50", "1", "1.50");
        // A tab in an item name, sent as a blank.
        AddItem(11, "B\t&C", "2", "1", "2");
        AddInvoice(12, "李四", /*state=*/3);
        // Already uploaded, so never sent again.
        AddInvoice(13, "赵六", 1, /*uploaded=*/1);
        // A different taxpayer id and registration number, so never part of kRegNo's upload.
        AddInvoice(14, "钱七", 1, 0, 1002, "440301987654321");
    }
    std::string Uploaded(int64_t id) {
        return Scalar("SELECT ISUPLOADED FROM KVB_INVOICE_MAIN WHERE INVOICE_ID = " +
                      std::to_string(id));
    }
    std::vector<std::string> ServerInvoiceNumbers() const {
        std::vector<std::string> out;
        // at() throws if a stored row lacks INVOICE_NO.
        for (const auto& row : server_->Invoices()) out.push_back(row.at("INVOICE_NO"));
        return out;
    }
    std::filesystem::path Backup() const { return dir_ / "BACKUP.zip"; }

    std::unique_ptr<inv::Server> server_;
    std::string session_;
    datasync::SyncConnection connection_;
};

// The row of invoice 11 and of the void invoice 12 as the server must get them.
const std::string kGoldenDocument =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><CLIENT><KVB_INVOICE_MAIN>"
    "<ROW><INVOICE_NO>00000011</INVOICE_NO><INVOICE_CODE>144031300110</INVOICE_CODE>"
    "<INVOICE_QUERY_CODE>Q11</INVOICE_QUERY_CODE><INVOICE_RANDOM_CODE>R11</INVOICE_RANDOM_CODE>"
    "<INVOICE_SIGN_CODE>S11</INVOICE_SIGN_CODE><INVOICE_START_DATE>1765432100011</"
    "INVOICE_START_DATE><TAXPAYER_ID>1001</TAXPAYER_ID><PAYEE>张伟</PAYEE><TEL>0755-83001234</"
    "TEL><TAXREGISTERNO>440301123456789</TAXREGISTERNO><TAX_NO>T11</TAX_NO>"
    "<PAYER>王 五 &amp; &lt;子&gt;</PAYER><PAYER_MOBILE>13800138000</PAYER_MOBILE>"
    "<SMALL_SUM>3.50</SMALL_SUM><TAX_ITEM>FWY</TAX_ITEM><OPERATOR>张伟</OPERATOR>"
    "<TAX_CODE>FWY01</TAX_CODE><TAX_NAME>餐饮服务</TAX_NAME><CLIENTID>3001</CLIENTID>"
    "<PAYER_TYPE>0</PAYER_TYPE><INVOICE_NAME_CODE></INVOICE_NAME_CODE>"
    "<INVOICE_PROJECT_CODE></INVOICE_PROJECT_CODE><ITEM_NAME>A,B &amp;C</ITEM_NAME>"
    "<PRICE>1.50,2</PRICE><AMOUNT>1,1</AMOUNT><SUM>1.50,2</SUM></ROW>"
    "<ROW><INVOICE_NO>00000012</INVOICE_NO><INVOICE_CODE>144031300110</INVOICE_CODE>"
    "<INVOICE_QUERY_CODE>Q12</INVOICE_QUERY_CODE><INVOICE_RANDOM_CODE>R12</INVOICE_RANDOM_CODE>"
    "<INVOICE_SIGN_CODE>S12</INVOICE_SIGN_CODE><INVOICE_START_DATE>1765432100012</"
    "INVOICE_START_DATE><TAXPAYER_ID>1001</TAXPAYER_ID><PAYEE>张伟</PAYEE><TEL>0755-83001234</"
    "TEL><TAXREGISTERNO>440301123456789</TAXREGISTERNO><TAX_NO>T12</TAX_NO>"
    "<PAYER>李四</PAYER><PAYER_MOBILE>13800138000</PAYER_MOBILE>"
    "<SMALL_SUM>3.50</SMALL_SUM><TAX_ITEM>FWY</TAX_ITEM><OPERATOR>张伟</OPERATOR>"
    "<TAX_CODE>FWY01</TAX_CODE><TAX_NAME>餐饮服务</TAX_NAME><CLIENTID>3001</CLIENTID>"
    "<PAYER_TYPE>0</PAYER_TYPE><INVOICE_NAME_CODE></INVOICE_NAME_CODE>"
    "<INVOICE_PROJECT_CODE></INVOICE_PROJECT_CODE><ITEM_NAME></ITEM_NAME><PRICE></PRICE>"
    "<AMOUNT></AMOUNT><SUM></SUM></ROW></KVB_INVOICE_MAIN></CLIENT>";

TEST_F(SubmitTest, UploadsTheTaxpayersInvoicesAsOneZippedDocumentAndMarksThem) {
    AddPendingInvoices();
    platform::clock::ScopedFakeClock clock;
    // The fake clock's milliseconds become the first part of the archive entry's name.
    clock.SetNowEpochMs(1765432123456);

    // 1 means the upload was sent and taken.
    ASSERT_EQ(datasync::SubmitLocalData(connection_, kRegNo), 1);

    // The form: one file field, named by the kept archive's full path.
    const inv::ReceivedUpload upload = server_->LastUpload();
    // The file field is named by the kept archive's full path, not just its file name.
    EXPECT_EQ(upload.fileName, Backup().string());
    EXPECT_EQ(upload.contentType, "application/x-zip-compressed");
    // The bytes sent are the bytes kept in BACKUP.zip.
    EXPECT_EQ(upload.bytes, test_support::ReadFile(Backup()));
    const inv::RecordedRequest request = server_->LastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/offlineinvoice.action?job=getzip");
    EXPECT_EQ(request.Header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
    EXPECT_EQ(request.Header("Cookie"), session_);

    // The archive: one Deflate entry with the document, no ZIP64 records.
    const ZipEntry entry = ReadOnlyEntry(upload.bytes);
    EXPECT_EQ(entry.count, 1);
    EXPECT_EQ(entry.name, "1765432123456_440301123456789.xml");
    EXPECT_EQ(entry.method, ZIP_CM_DEFLATE);
    EXPECT_EQ(entry.opsys, ZIP_OPSYS_DOS);
    EXPECT_EQ(entry.attributes, 0x20u);
    EXPECT_EQ(entry.content, kGoldenDocument);
    // "PK\x06\x06" and "PK\x06\x07" are the ZIP64 end-record and locator signatures; neither may
    // appear.
    EXPECT_EQ(upload.bytes.find("PK\x06\x06"), std::string::npos);
    EXPECT_EQ(upload.bytes.find("PK\x06\x07"), std::string::npos);

    // The server took both; exactly those are marked.
    EXPECT_EQ(ServerInvoiceNumbers(), (std::vector<std::string>{"00000011", "00000012"}));
    EXPECT_EQ(Uploaded(11), "1");
    EXPECT_EQ(Uploaded(12), "1");
    EXPECT_EQ(Uploaded(13), "1");
    EXPECT_EQ(Uploaded(14), "0");  // another taxpayer's: never sent with this one
    // The void invoice is marked uploaded but keeps its state 3.
    EXPECT_EQ(Scalar("SELECT INVOICE_STATE FROM KVB_INVOICE_MAIN WHERE INVOICE_ID = 12"), "3");
}

// Cases that send nothing: nothing of the taxpayer waits (1), or the
// registration number cannot name the archive entry (0).
TEST_F(SubmitTest, SendsNothingWithoutInvoicesOfTheTaxpayerOrWithABadRegistrationNumber) {
    AddPendingInvoices();
    // A taxpayer whose only invoice is already uploaded, so nothing of it waits.
    Exec("INSERT INTO KVB_TAXPAYER (TAXPAYER_ID, TAXREGISTERNO) VALUES (1003, '440301555555555')");
    AddInvoice(15, "孙八", 1, /*uploaded=*/1, 1003, "440301555555555");
    const struct {
        const char* regNo;
        int result;
    } cases[] = {
        {"440301555555555", 1},  // every invoice of the taxpayer is uploaded
        {"440301987654321", 1},  // no local taxpayer: its invoices cannot be told apart
        {"", 0},
        {"4403-01123456789", 0},
        {"../440301123456789", 0},
        {"440301123456789 ", 0},
        {"44030112345678９", 0},  // a full-width digit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.regNo);
        const int before = server_->RequestCount();
        platform::log::ScopedCapture log;
        EXPECT_EQ(datasync::SubmitLocalData(connection_, c.regNo), c.result);
        // No case makes any request to the server.
        EXPECT_EQ(server_->RequestCount(), before);
        if (c.result == 0) {
            // A rejected registration number is logged with a reason naming the characters
            // allowed.
            EXPECT_NE(log.Text().find("letters and digits"), std::string::npos);
        }
    }
    // No archive is written in any of these cases.
    EXPECT_FALSE(std::filesystem::exists(Backup()));
    EXPECT_EQ(Uploaded(11), "0");
    EXPECT_EQ(Uploaded(14), "0");
}

// A reply that does not take the upload leaves every invoice for the next
// one; the archive sent stays as BACKUP.zip.
TEST_F(SubmitTest, ARefusedUploadLeavesTheInvoicesForTheNextOne) {
    AddPendingInvoices();
    const struct {
        inv::Fault fault;
        const char* name;
        const char* reason;
    } cases[] = {
        {inv::Fault::Refuse, "refuse", "refused"},
        {inv::Fault::RefuseLineBreak, "refuse-line-break", "refused"},
        {inv::Fault::ServerError, "server-error", "status 500"},
        {inv::Fault::ExpiredSession, "expired-session", "redirect"},
        {inv::Fault::Malformed, "malformed", "HTML"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault is set only on the upload job, so the login session keeps working.
        server_->SetFault(inv::kUploadJobKey, c.fault);
        platform::log::ScopedCapture log;
        EXPECT_EQ(datasync::SubmitLocalData(connection_, kRegNo), 0);
        EXPECT_EQ(Uploaded(11), "0");
        EXPECT_EQ(Uploaded(12), "0");
        // The server stored nothing, and nothing was marked locally.
        EXPECT_TRUE(server_->Invoices().empty());
        // Even a refused upload leaves BACKUP.zip equal to what was sent.
        EXPECT_EQ(test_support::ReadFile(Backup()), server_->LastUpload().bytes);
        EXPECT_NE(log.Text().find(c.reason), std::string::npos) << log.Text();
        // The log must never hold the session id, the part after '='.
        EXPECT_EQ(log.Text().find(session_.substr(session_.find('=') + 1)), std::string::npos);
    }
}

// The server stored the upload but the connection dropped: the invoices stay
// unmarked, the next upload sends them again, the server keeps each once.
TEST_F(SubmitTest, ADroppedReplyIsRetriedAndTheServerHoldsEachInvoiceOnce) {
    AddPendingInvoices();
    // With this fault the server stores the upload and then drops the connection before replying.
    server_->SetFault(inv::kUploadJobKey, inv::Fault::DropConnection);
    EXPECT_EQ(datasync::SubmitLocalData(connection_, kRegNo), 0);
    EXPECT_EQ(Uploaded(11), "0");
    // The server already holds both invoices although the client saw no reply.
    EXPECT_EQ(ServerInvoiceNumbers().size(), 2u);

    server_->ClearFaults();
    EXPECT_EQ(datasync::SubmitLocalData(connection_, kRegNo), 1);
    // The second upload resends both, and the server still holds each once.
    EXPECT_EQ(ServerInvoiceNumbers(), (std::vector<std::string>{"00000011", "00000012"}));
    EXPECT_EQ(Uploaded(11), "1");
    EXPECT_EQ(Uploaded(12), "1");
    EXPECT_EQ(test_support::ReadFile(Backup()), server_->LastUpload().bytes);
}

// An invoice issued while the server holds the reply was not sent: it stays
// for the next upload, which sends it alone.
TEST_F(SubmitTest, AnInvoiceIssuedWhileTheReplyWaitsStaysForTheNextUpload) {
    AddPendingInvoices();
    // The server holds its reply until ReleaseStalled is called.
    server_->SetFault(inv::kUploadJobKey, inv::Fault::Stall);
    std::thread issuer([this] {
        // The server stores the upload before it holds the reply.
        for (int i = 0; i < 2000 && server_->Invoices().size() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Waits up to 2000 x 10 ms (20 s) until the server has stored both invoices, so invoice 16
        // is added after the document was built and sent.
        AddInvoice(16, "周九");
        server_->ReleaseStalled();
    });
    // Blocks until the issuer thread releases the stalled reply.
    const int result = datasync::SubmitLocalData(connection_, kRegNo);
    // Joined before the checks so invoice 16 is in the database by then.
    issuer.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Uploaded(11), "1");
    EXPECT_EQ(Uploaded(12), "1");
    // Marking covers only the invoices that were sent, not every row still pending when the reply
    // came.
    EXPECT_EQ(Uploaded(16), "0");

    server_->ClearFaults();
    EXPECT_EQ(datasync::SubmitLocalData(connection_, kRegNo), 1);
    EXPECT_EQ(Uploaded(16), "1");
    EXPECT_EQ(ServerInvoiceNumbers(),
              (std::vector<std::string>{"00000011", "00000012", "00000016"}));
    // The second upload carries invoice 16 alone.
    EXPECT_EQ(ReadOnlyEntry(server_->LastUpload().bytes).content.find("00000011"),
              std::string::npos);
}

TEST_F(SubmitTest, AnArchiveThatCannotBeKeptIsNotSent) {
    AddPendingInvoices();
    // The program folder now points at a folder that does not exist, so the archive cannot be
    // written there.
    platform::process::SetProgramFolder(dir_ / "no-such-folder");
    const int before = server_->RequestCount();
    platform::log::ScopedCapture log;
    EXPECT_EQ(datasync::SubmitLocalData(connection_, kRegNo), 0);
    // The server gets no request when the archive cannot be kept.
    EXPECT_EQ(server_->RequestCount(), before);
    EXPECT_EQ(Uploaded(11), "0");
    EXPECT_NE(log.Text().find("BACKUP.zip"), std::string::npos) << log.Text();
}

// The reply classifier on its own.
TEST(UploadReplyTest, OnlyAPlainReplyOfTheUploadPageTakesTheUpload) {
    // A reply is taken when it has no transfer error, status 200 or 204, no redirect, and a body
    // that is neither "0" (after trimming blanks, CR, LF and a BOM) nor HTML (a doctype, an html
    // tag in any case after leading line breaks, or a body tag); "00" and XML pass; a set error
    // rejects even status 200 with body "1".
    const struct {
        const char* name;
        std::string error;
        long status;
        long redirects;
        std::string body;
        bool accepted;
    } cases[] = {
        {"one", "", 200, 0, "1", true},
        {"empty", "", 200, 0, "", true},
        {"other text", "", 200, 0, "OK", true},
        {"no content", "", 204, 0, "", true},
        {"two zeros", "", 200, 0, "00", true},
        {"xml", "", 200, 0, "<?xml version=\"1.0\"?><r>0</r>", true},
        {"zero", "", 200, 0, "0", false},
        {"zero CRLF", "", 200, 0, "0\r\n", false},
        {"zero LF", "", 200, 0, "\n0\n", false},
        {"zero blanks", "", 200, 0, " 0\t", false},
        {"zero after BOM", "", 200, 0,
         "\xEF\xBB\xBF"
         "0",
         false},
        {"doctype", "", 200, 0, "<!DOCTYPE html><html><body>1</body></html>", false},
        {"html upper case", "", 200, 0, "\r\n<HTML><BODY>1</BODY></HTML>", false},
        {"body only", "", 200, 0, "<body onload=\"x()\">1</body>", false},
        {"redirected", "", 200, 1, "1", false},
        {"server error", "", 500, 0, "1", false},
        {"not found", "", 404, 0, "", false},
        {"transfer error", "Operation timed out", 0, 0, "", false},
        {"cut transfer", "transfer closed", 200, 0, "1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http::Response r;
        r.error = c.error;
        r.status = c.status;
        r.redirectCount = c.redirects;
        r.body = c.body;
        const datasync::UploadVerdict v = datasync::ClassifyUploadReply(r);
        EXPECT_EQ(v.accepted, c.accepted);
        // The reason is empty exactly when the reply is accepted.
        EXPECT_EQ(v.reason.empty(), c.accepted);
    }
}

}  // namespace
