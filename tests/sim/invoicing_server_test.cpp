/*
 * Runs a simulated invoicing HTTP server against the requests a client would send and checks what
 * comes back. The fixture starts one server per test from the sample data set. Download and
 * SyncUsers post bodies the way the client does, and ParseReply turns an XML reply into sections
 * of rows of column texts so tests can check values by position. Other tests cover the data set
 * loader and password digests, request recording, fault hooks and the control routes that set
 * them, stalled replies, the start page's session cookie, and binding to loopback only. Fault
 * settings stay on the server until ClearFaults or a new SetFault, so later steps in one test see
 * earlier settings.
 */
#include "sim/invoicing-server/invoicing_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <map>
#include <thread>

#include "platform/http/http.h"
#include "platform/text/text.h"
#include "support/fixtures/temp_dir.h"

namespace inv = sim::invoicing;
namespace http = platform::http;

namespace {

const char kRegNo[] = "440301123456789";
const char kFormType[] = "application/x-www-form-urlencoded";

// Converts to GBK with iconv. GBK needs at most two bytes where UTF-8 needs at least one, so twice
// the input size plus slack is enough room. The string is then cut to what was written.
std::string ToGbk(const std::string& utf8) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    std::string out(utf8.size() * 2 + 8, '\0');
    char* src = const_cast<char*>(utf8.data());
    size_t srcLeft = utf8.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

// The download request text, in the form the client builds it.
std::string DownloadText(const std::string& isFirst, const std::string& isDownloaded,
                         const std::string& userMark, const std::string& clientMark,
                         const std::string& regNo, const std::string& login) {
    // Keeps the client's spacing around "=" inside some attributes. Download splits at the first
    // "=", which lies in the XML declaration, so that spacing only matters after form-encoding.
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?><erp><head><taxpayerFirst_New isFirst = \"" +
           isFirst + "\"/><taxpayerInfo_New isDownloaded=\"" + isDownloaded +
           "\" /><taxpayerUserInfo_New max_taxpayer_user = \"" + userMark +
           "\" /><taxpayerClientInfo_New max_taxpayer_client = \"" + clientMark +
           "\" /></head><body><client job=\"UserInfo_New\"><main job=\"New\" TaxRegisterNo=\"" +
           regNo + "\" LoginName=\"" + login + "\" /></client></body></erp>";
}

// Builds the user list the client holds, one ROW per user with id, login and change date. The
// whole text is converted to GBK bytes, as the sync route receives it.
std::string UserListBody(const std::vector<std::array<std::string, 3>>& users) {
    std::string text = "<?xml version=\"1.0\" encoding=\"GB2312\"?><root><KVB_TAXPAYER_USER>";
    for (const auto& u : users) {
        text += "<ROW><TAXPAYER_ID>" + u[0] + "</TAXPAYER_ID><LOGINNAME>" + u[1] +
                "</LOGINNAME><UPDATE_DATE>" + u[2] + "</UPDATE_DATE></ROW>";
    }
    return ToGbk(text + "</KVB_TAXPAYER_USER></root>");
}

// A parsed reply: section name -> rows -> column texts by position.
using Sections = std::map<std::string, std::vector<std::vector<std::string>>>;

// Elements under the root become sections, their element children become rows, and each row's
// element children become columns by position. Text and whitespace nodes are skipped. A repeated
// section name appends to the same row list. It returns false only when the body does not parse;
// NONET keeps the parser from fetching anything.
bool ParseReply(const std::string& body, Sections* out) {
    xmlDocPtr doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                                  XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET);
    if (!doc) return false;
    for (xmlNodePtr s = xmlDocGetRootElement(doc)->children; s; s = s->next) {
        if (s->type != XML_ELEMENT_NODE) continue;
        auto& rows = (*out)[reinterpret_cast<const char*>(s->name)];
        for (xmlNodePtr r = s->children; r; r = r->next) {
            if (r->type != XML_ELEMENT_NODE) continue;
            std::vector<std::string> values;
            for (xmlNodePtr c = r->children; c; c = c->next) {
                if (c->type != XML_ELEMENT_NODE) continue;
                xmlChar* text = xmlNodeGetContent(c);
                values.emplace_back(reinterpret_cast<char*>(text));
                xmlFree(text);
            }
            rows.push_back(values);
        }
    }
    xmlFreeDoc(doc);
    return true;
}

class InvoicingServerTest : public ::testing::Test {
protected:
    void SetUp() override { server.Start(); }

    // With the declaration's first "=", "<?xml version=" goes out raw and the rest is encoded. For
    // "not xml" find gives npos, and npos + 1 wraps to 0, so the whole text is encoded. For "x=1"
    // the body stays "x=1".
    http::Response Download(const std::string& text) {
        // As the client posts it: the text up to its first "=" as it stands,
        // the rest form-encoded.
        const size_t eq = text.find('=') + 1;
        const std::string body = text.substr(0, eq) + platform::text::FormEncode(text.substr(eq));
        return client.Send(
            http::Request::Post(server.BaseUrl() + "/ActiveX/Default.aspx", body, kFormType));
    }
    http::Response SyncUsers(const std::string& body) {
        return client.Send(http::Request::Post(server.BaseUrl() + "/ActiveX/updateUserInfo.aspx",
                                               body, kFormType));
    }
    // Fails the test, without stopping it, on a non-OK reply or an unparsable body. An empty map
    // comes back in that case.
    Sections DownloadSections(const std::string& text) {
        http::Response r = Download(text);
        EXPECT_TRUE(r.Ok()) << r.error << " " << r.status;
        Sections sections;
        EXPECT_TRUE(ParseReply(r.body, &sections)) << r.body;
        return sections;
    }

    // SIM_INVOICING_DATA names the sample data file; every test starts from the same rows.
    inv::Server server{inv::LoadDataSet(SIM_INVOICING_DATA)};
    http::Client client;
};

// Uses at(), so a row shorter than pos throws instead of reading past its end.
std::vector<std::string> Column(const std::vector<std::vector<std::string>>& rows, size_t pos) {
    std::vector<std::string> values;
    for (const auto& row : rows) values.push_back(row.at(pos));
    return values;
}

}  // namespace

// Digests are of the GBK bytes, so a text that is not valid UTF-8, such as a lone 0xFF, throws.
// The loader keeps only the upper-case PASSWORD key, holding a 32-character digest.
TEST(InvoicingSampleData, PasswordsAreDigestsOfGbkBytes) {
    EXPECT_EQ(inv::PasswordDigest(""), "d47674ac2c7e54972b55dccb0338e717");
    EXPECT_EQ(inv::PasswordDigest("123456"), "e14fcd72fc01736928c70c08a0328de5");
    // The digest of the GBK bytes BF AA C6 B1 38 38 38 38, not of the UTF-8 ones.
    EXPECT_EQ(inv::PasswordDigest("开票8888"), "9058958a1f7e5d8001c84955f3fe6795");
    EXPECT_THROW(inv::PasswordDigest("\xff"), std::runtime_error);
    inv::DataSet data = inv::LoadDataSet(SIM_INVOICING_DATA);
    ASSERT_EQ(data["KVB_TAXPAYER_USER"].size(), 2u);
    for (const auto& user : data["KVB_TAXPAYER_USER"]) {
        EXPECT_EQ(user.count("password"), 0u);
        EXPECT_EQ(user.at("PASSWORD").size(), 32u);
    }
    EXPECT_EQ(data["KVB_TAXPAYER_USER"][0].at("PASSWORD"), "e14fcd72fc01736928c70c08a0328de5");
    EXPECT_EQ(data["KVB_TAXPAYER"].size(), 1u);
    EXPECT_EQ(data["KVB_TAXPAYER_CLIENT"].size(), 2u);
    EXPECT_FALSE(data["KVB_INVOICE_REGISTER"].empty());
    EXPECT_FALSE(data["KVB_INVOICE_CLIENT"].empty());
    EXPECT_FALSE(data["KVB_TAXPAYER_AMOUNT"].empty());
    EXPECT_FALSE(data["KVB_DICTIONARY"].empty());
}

// A missing file and a table whose value is a number instead of rows both throw.
TEST(InvoicingSampleData, BadFilesAreRefused) {
    EXPECT_THROW(inv::LoadDataSet("/nonexistent/sample.json"), std::runtime_error);
    test_support::TempDir dir("sim-invoicing");
    const std::string path = (dir / "bad.json").string();
    std::ofstream(path) << "{\"KVB_TAXPAYER\": 5}";
    EXPECT_THROW(inv::LoadDataSet(path), std::runtime_error);
}

// On first use four sections come back, with fixed column counts: 18 for users, 14 for the
// taxpayer, 12 for clients and 10 for offices. Column 3 of a user is the stored digest.
TEST_F(InvoicingServerTest, FirstUseGetsEveryTableWithColumnsInOrder) {
    Sections s = DownloadSections(DownloadText("1", "0", "1", "1", kRegNo, "zhangwei"));
    ASSERT_EQ(s.size(), 4u);
    const auto& users = s["KVB_TAXPAYER_USER_DATA"];
    ASSERT_EQ(users.size(), 2u);
    ASSERT_EQ(users[0].size(), 18u);
    EXPECT_EQ(users[0][0], "2001");
    EXPECT_EQ(users[0][2], "张伟");
    EXPECT_EQ(users[0][3], inv::PasswordDigest("123456"));
    EXPECT_EQ(users[0][9], "zhangwei");
    EXPECT_EQ(users[1][3], inv::PasswordDigest("开票8888"));
    EXPECT_EQ(users[0][4], "");  // empty column: an empty element

    const auto& taxpayer = s["KVB_TAXPAYER_DATA"];
    ASSERT_EQ(taxpayer.size(), 1u);
    ASSERT_EQ(taxpayer[0].size(), 14u);
    EXPECT_EQ(taxpayer[0][1], kRegNo);
    EXPECT_EQ(taxpayer[0][8], "深圳市明远商贸有限公司");
    EXPECT_EQ(taxpayer[0][12], "14403040000");

    const auto& clients = s["KVB_TAXPAYER_CLIENT_DATA"];
    ASSERT_EQ(clients.size(), 2u);
    ASSERT_EQ(clients[0].size(), 12u);
    EXPECT_EQ(Column(clients, 0), (std::vector<std::string>{"3001", "3002"}));
    EXPECT_EQ(clients[1][2], "财务部开票点");

    const auto& offices = s["KVB_DUTYORGAN_DATA"];
    ASSERT_EQ(offices.size(), 2u);
    ASSERT_EQ(offices[0].size(), 10u);
    EXPECT_EQ(offices[1][1], "14403040000");
}

// Marks are change dates; only rows dated after them are sent. The first case keeps only 2002 and
// 3002, and marks past every row send no users or clients. With isDownloaded 0 the taxpayer
// section comes too. Offices come in none of these cases, only with isFirst 1 as in the previous
// test.
TEST_F(InvoicingServerTest, OnlyRowsNewerThanTheMarksCome) {
    struct Case {
        const char* name;
        std::string isFirst, isDownloaded, userMark, clientMark;
        std::vector<std::string> users, clients;
        bool taxpayer, offices;
    } cases[] = {
        {"held up to the first rows",
         "0",
         "1",
         "1357000000000",
         "1357000100000",
         {"2002"},
         {"3002"},
         false,
         false},
        {"all held", "0", "1", "1357100000000", "1357200000000", {}, {}, false, false},
        {"other taxpayers held", "0", "0", "", "", {"2001", "2002"}, {"3001", "3002"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sections s = DownloadSections(
            DownloadText(c.isFirst, c.isDownloaded, c.userMark, c.clientMark, kRegNo, "lina"));
        EXPECT_EQ(Column(s["KVB_TAXPAYER_USER_DATA"], 0), c.users);
        EXPECT_EQ(Column(s["KVB_TAXPAYER_CLIENT_DATA"], 0), c.clients);
        EXPECT_EQ(s.count("KVB_TAXPAYER_DATA") == 1, c.taxpayer);
        EXPECT_EQ(s.count("KVB_DUTYORGAN_DATA") == 1, c.offices);
    }
}

TEST_F(InvoicingServerTest, UnknownTaxpayerOrLoginIsRefused) {
    // A wrong registration number, an unknown login, a login differing only in case, and empty
    // values are all refused with 403. The body is not XML.
    for (auto [regNo, login] :
         {std::pair{"440301000000000", "zhangwei"}, std::pair{kRegNo, "nobody"},
          std::pair{kRegNo, "ZhangWei"}, std::pair{"", ""}, std::pair{kRegNo, ""}}) {
        http::Response r = Download(DownloadText("1", "0", "1", "1", regNo, login));
        EXPECT_EQ(r.status, 403) << regNo << " " << login;
        Sections s;
        EXPECT_FALSE(ParseReply(r.body, &s)) << r.body;
    }
}

// The client writes & and " as entities, and form-encoding turns them into %26amp%3B and so on.
// The recorded body holds those encoded bytes, and decoding them gives back the exact download
// text. The login "a&b\"c" exists for no user, hence 403.
TEST_F(InvoicingServerTest, EscapedLoginNameIsReadBack) {
    // A login name with "&" and a quote, escaped as the client does.
    EXPECT_EQ(Download(DownloadText("1", "0", "1", "1", kRegNo, "a&amp;b&quot;c")).status, 403);
    inv::RecordedRequest last = server.LastRequest();
    EXPECT_NE(last.body.find("a%26amp%3Bb%26quot%3Bc"), std::string::npos);
    EXPECT_EQ(http::PercentDecode(last.body),
              DownloadText("1", "0", "1", "1", kRegNo, "a&amp;b&quot;c"));
}

// The recorded body is compared as raw GBK bytes. The header lookup with a lower-case name still
// finds the content type. The count is 1, so the server's start counts no request.
TEST_F(InvoicingServerTest, RecordsTheLastRequestByteForByte) {
    const std::string body = UserListBody({{"1001", "张伟", "0"}});
    http::Request request =
        http::Request::Post(server.BaseUrl() + "/ActiveX/updateUserInfo.aspx", body, kFormType);
    request.headers.push_back({"X-Probe", "1"});
    ASSERT_TRUE(client.Send(request).Ok());
    inv::RecordedRequest last = server.LastRequest();
    EXPECT_EQ(last.method, "POST");
    EXPECT_EQ(last.path, "/ActiveX/updateUserInfo.aspx");
    EXPECT_EQ(last.body, body);  // GBK bytes as sent
    EXPECT_EQ(last.Header("content-type"), kFormType);
    EXPECT_EQ(last.Header("X-Probe"), "1");
    EXPECT_EQ(server.RequestCount(), 1);
}

TEST_F(InvoicingServerTest, UserSyncSendsUsersChangedSinceTheClientsCopy) {
    // Both held dates match the server's rows, so the first sync returns an empty but present user
    // section.
    const std::string held =
        UserListBody({{"1001", "zhangwei", "1357000000000"}, {"1001", "lina", "1357100000000"}});
    http::Response unchanged = SyncUsers(held);
    ASSERT_TRUE(unchanged.Ok()) << unchanged.status;
    Sections s;
    ASSERT_TRUE(ParseReply(unchanged.body, &s));
    ASSERT_EQ(s.count("KVB_TAXPAYER_USER_DATA"), 1u);
    EXPECT_TRUE(s["KVB_TAXPAYER_USER_DATA"].empty());

    // Changing lina's password stamps date 1400000000000, later than the held 1357100000000, so
    // only her row (2002) comes back, with the new digest and date. An unknown login cannot be
    // changed.
    ASSERT_TRUE(server.ChangePassword("lina", "新密码1", "1400000000000"));
    EXPECT_FALSE(server.ChangePassword("nobody", "x", "1400000000000"));
    Sections changed;
    ASSERT_TRUE(ParseReply(SyncUsers(held).body, &changed));
    const auto& rows = changed["KVB_TAXPAYER_USER_DATA"];
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 18u);
    EXPECT_EQ(rows[0][0], "2002");
    EXPECT_EQ(rows[0][3], inv::PasswordDigest("新密码1"));
    EXPECT_EQ(rows[0][7], "1400000000000");

    // A user whose change date the client never had (sent as 0) comes too.
    Sections fromZero;
    // Only users named in the list are compared. zhangwei with date 0 is older than any row, so
    // 2001 alone comes back and lina is not sent.
    ASSERT_TRUE(ParseReply(SyncUsers(UserListBody({{"1001", "zhangwei", "0"}})).body, &fromZero));
    EXPECT_EQ(Column(fromZero["KVB_TAXPAYER_USER_DATA"], 0), std::vector<std::string>{"2001"});
}

TEST_F(InvoicingServerTest, BadRequestsAreRefused) {
    // A download with no XML, XML that is not a user list, and bytes with no GBK meaning give 400.
    // An unknown path gives 404.
    EXPECT_EQ(Download("not xml").status, 400);
    EXPECT_EQ(SyncUsers("<root/>").status, 400);
    EXPECT_EQ(SyncUsers("\xff\xff\xff").status, 400);
    EXPECT_EQ(client.Send(http::Request::Get(server.BaseUrl() + "/nothing")).status, 404);
}

TEST_F(InvoicingServerTest, FaultHooksShapeTheReply) {
    // Marks past every row: without a fault this download would return no user rows.
    const std::string held =
        DownloadText("0", "1", "1357100000000", "1357200000000", kRegNo, "zhangwei");
    // RepeatKey sends the user rows plus the first one again, 2001, 2002, 2001, while still
    // sending four sections.
    server.SetFault("/ActiveX/Default.aspx", inv::Fault::RepeatKey);
    Sections repeat = DownloadSections(held);
    EXPECT_EQ(Column(repeat["KVB_TAXPAYER_USER_DATA"], 0),
              (std::vector<std::string>{"2001", "2002", "2001"}));
    EXPECT_EQ(repeat.size(), 4u);

    // ShortRow cuts the second office row to 3 of its 10 columns.
    server.SetFault("/ActiveX/Default.aspx", inv::Fault::ShortRow);
    Sections shortRow = DownloadSections(held);
    const auto& offices = shortRow["KVB_DUTYORGAN_DATA"];
    ASSERT_EQ(offices.size(), 2u);
    EXPECT_EQ(offices[0].size(), 10u);
    EXPECT_EQ(offices[1].size(), 3u);

    // Empty gives a successful reply with no body.
    server.SetFault("/ActiveX/Default.aspx", inv::Fault::Empty);
    http::Response empty = Download(held);
    EXPECT_TRUE(empty.Ok());
    EXPECT_TRUE(empty.body.empty());

    // The Empty fault set on Default.aspx still applies there, so that download succeeds. The sync
    // route has no fault of its own, takes the catch-all Malformed, and returns a 200 body that
    // does not parse.
    server.SetFault("", inv::Fault::Malformed);  // every data route; the path's own wins
    Sections unused;
    EXPECT_TRUE(Download(held).Ok());
    http::Response malformed = SyncUsers(UserListBody({}));
    EXPECT_TRUE(malformed.Ok());
    EXPECT_FALSE(ParseReply(malformed.body, &unused));

    // Clears every fault to capture the whole first-use body, then CutBody returns exactly its
    // first half: a 1001-byte body gives 500 bytes.
    server.ClearFaults();
    std::string whole = Download(DownloadText("1", "0", "1", "1", kRegNo, "zhangwei")).body;
    server.SetFault("/ActiveX/Default.aspx", inv::Fault::CutBody);
    http::Response cut = Download(DownloadText("1", "0", "1", "1", kRegNo, "zhangwei"));
    EXPECT_TRUE(cut.Ok());
    EXPECT_EQ(cut.body, whole.substr(0, whole.size() / 2));
    EXPECT_FALSE(ParseReply(cut.body, &unused));

    // DropConnection ends the reply before it completes; ServerError completes with status 500.
    server.SetFault("/ActiveX/Default.aspx", inv::Fault::DropConnection);
    http::Response dropped = Download(held);
    EXPECT_FALSE(dropped.Completed());

    server.SetFault("/ActiveX/Default.aspx", inv::Fault::ServerError);
    http::Response error = Download(held);
    EXPECT_TRUE(error.Completed());
    EXPECT_EQ(error.status, 500);
}

TEST_F(InvoicingServerTest, StalledReplyWaitsForRelease) {
    // The stalled reply outlasts the 100 ms read limit, so the download does not complete.
    // ReleaseStalled lets the server go on, and the next download with readTimeoutMs set to 0
    // succeeds.
    server.SetFault("/ActiveX/Default.aspx", inv::Fault::Stall);
    client.options().readTimeoutMs = 100;
    http::Response timedOut = Download(DownloadText("1", "0", "1", "1", kRegNo, "zhangwei"));
    EXPECT_FALSE(timedOut.Completed());
    server.ReleaseStalled();
    client.options().readTimeoutMs = 0;
    EXPECT_TRUE(Download(DownloadText("1", "0", "1", "1", kRegNo, "zhangwei")).Ok());
}

TEST_F(InvoicingServerTest, ControlRoutesSetFaultsAndShowTheLastRequest) {
    auto get = [&](const std::string& target) {
        return client.Send(http::Request::Get(server.BaseUrl() + target));
    };
    // An unknown mode is refused with 400 and sets nothing. A known mode sets the fault for that
    // path, so the next download gets 500.
    EXPECT_EQ(get("/__sim/fault?path=/ActiveX/Default.aspx&mode=bogus").status, 400);
    ASSERT_TRUE(get("/__sim/fault?path=/ActiveX/Default.aspx&mode=server-error").Ok());
    EXPECT_EQ(Download("x=1").status, 500);
    http::Response last = get("/__sim/last-request");
    // last-request reports the body as hex: "x=1" is the bytes 78 3D 31.
    EXPECT_NE(last.body.find("\"bodyHex\" : \"783d31\""), std::string::npos) << last.body;
}

// The start page calls the client through window.external and offers the download. Without a
// session it has no update element.
TEST_F(InvoicingServerTest, StartPageCallsTheClientAndSetsASessionCookie) {
    http::Response page = client.Send(http::Request::Get(server.BaseUrl() + "/"));
    ASSERT_TRUE(page.Ok());
    EXPECT_NE(page.HeaderValue("Content-Type").find("text/html"), std::string::npos);
    EXPECT_NE(page.body.find("<title>开票服务（模拟）</title>"), std::string::npos);
    EXPECT_NE(page.body.find("window.external"), std::string::npos);
    EXPECT_NE(page.body.find("GetUserInfo(value(\"regno\"), value(\"login\"))"), std::string::npos);
    EXPECT_NE(
        page.body.find("GetUserInfo3(value(\"regno\"), value(\"login\"), value(\"password\"))"),
        std::string::npos);
    EXPECT_NE(page.body.find("下载纳税人数据"), std::string::npos);
    EXPECT_EQ(page.body.find("id=\"update\""), std::string::npos);  // no session, no update
    // The first visit sets a JSESSIONID cookie. The client sends it back on the second visit, so
    // no new Set-Cookie comes.
    EXPECT_NE(page.HeaderValue("Set-Cookie").find("JSESSIONID="), std::string::npos);
    // The client now holds the session: no new cookie is handed out.
    EXPECT_EQ(client.Send(http::Request::Get(server.BaseUrl() + "/")).HeaderValue("Set-Cookie"),
              "");
}

TEST_F(InvoicingServerTest, ListensOnLoopbackAddressOnly) {
    // Opens a fresh TCP socket per address and reports whether connect succeeds on the server's
    // port.
    auto connects = [&](const char* address) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(server.port()));
        inet_pton(AF_INET, address, &sa.sin_addr);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        close(fd);
        return ok;
    };
    EXPECT_TRUE(connects("127.0.0.1"));
    EXPECT_FALSE(connects("127.0.0.2"));  // bound to 127.0.0.1, not to every address
}
