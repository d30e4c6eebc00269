// The JSON tax-service client against the stand-in service (sim/tax-service)
// and its faults, and the reply reader on replies given as text.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/log.h"
#include "plugin/core/TaxServiceClient.h"
#include "sim/tax-service/tax_service.h"
#include "support/fixtures/self_signed_cert.h"
#include "support/fixtures/temp_dir.h"
#include "support/httpserver/http_server.h"

namespace {

using sim::tax::Fault;
using vostry::CTaxServiceClient;
using vostry::CUrlRetriever;
using vostry::SCorpInfo;
using vostry::SUserInfo;

class TaxServiceTest : public ::testing::Test {
protected:
    // Start returns the port the service listens on.
    void SetUp() override { port_ = service_.Start(); }
    CTaxServiceClient Client() { return CTaxServiceClient(service_.BaseUrl()); }

    sim::tax::Server service_{SIM_TAX_DATA};
    int port_ = 0;
};

TEST_F(TaxServiceTest, RequestsFillTheRecordsFromTheService) {
    CTaxServiceClient client = Client();

    SUserInfo user;
    // Spare is set beforehand to show that the call writes only the fields it reads from the
    // reply.
    user.Spare = "kept";
    // A request returns 1 on success and 0 on failure, and GetLastError then says why.
    ASSERT_EQ(client.GetUserSettings("zhangwei", user), 1) << client.GetLastError();
    EXPECT_EQ(user.UserId, "zhangwei");
    EXPECT_EQ(user.UserType, 0);
    EXPECT_EQ(user.Name, "张伟");
    EXPECT_EQ(user.Email, "zhangwei");
    EXPECT_EQ(user.OrgId, "1001");
    EXPECT_EQ(user.OrgName, "深圳市甲科技有限公司");
    EXPECT_EQ(user.DeptName, "财务部");
    EXPECT_EQ(user.TaxBureauName, "深圳市南山区税务局");
    EXPECT_EQ(user.FullEmail, "zhangwei@corp-a.example");
    EXPECT_EQ(user.Spare, "kept");

    SUserInfo officer;
    ASSERT_EQ(client.GetTaxOffice("zhangwei", officer), 1) << client.GetLastError();
    EXPECT_EQ(officer.UserId, "wangli");
    EXPECT_EQ(officer.Name, "王立");
    EXPECT_EQ(officer.FullEmail, "wangli@tax.example");
    EXPECT_EQ(officer.OrgTaxFlag, 1);

    // K5 appends to what the list holds.
    std::vector<SCorpInfo> corps(1);
    // The list starts with one element, and the two enterprises are appended after it at indexes 1
    // and 2.
    ASSERT_EQ(client.GetCorpList("wangli", corps), 1) << client.GetLastError();
    ASSERT_EQ(corps.size(), 3u);
    EXPECT_EQ(corps[1][SCorpInfo::kCorpId], "1001");
    EXPECT_EQ(corps[1][SCorpInfo::kTaxNumber], "440301123456789");
    EXPECT_EQ(corps[1][SCorpInfo::kShortName], "甲科技");
    EXPECT_EQ(corps[2][SCorpInfo::kCorpId], "1002");

    std::vector<SUserInfo> users;
    ASSERT_EQ(client.GetCorpUsers("1001", users), 1) << client.GetLastError();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].UserId, "zhangwei");
    EXPECT_EQ(users[1].Name, "李娜");
    EXPECT_EQ(users[1].FullEmail, "lina@corp-a.example");

    // K7 by id, and by a name that has to be percent-encoded.
    SCorpInfo corp;
    ASSERT_EQ(client.GetCorpDetails(corp, "1002", ""), 1) << client.GetLastError();
    EXPECT_EQ(corp[SCorpInfo::kCorpId], "1002");
    EXPECT_EQ(corp[SCorpInfo::kFullName], "深圳市乙贸易有限公司");
    EXPECT_EQ(corp[SCorpInfo::kShortName], "乙贸易");
    EXPECT_EQ(corp[SCorpInfo::kTaxNumber], "440301987654321");
    EXPECT_EQ(corp[SCorpInfo::kEmail], "office@corp-b.example");
    EXPECT_EQ(corp[SCorpInfo::kPhone], "0755-26000002");
    EXPECT_EQ(corp[SCorpInfo::kFax], "");
    // Looked up by full name alone, the record gets its details but its id field stays empty.
    SCorpInfo byName;
    ASSERT_EQ(client.GetCorpDetails(byName, "", "深圳市甲科技有限公司"), 1);
    EXPECT_EQ(byName[SCorpInfo::kPhone], "0755-26000001");
    EXPECT_EQ(byName[SCorpInfo::kCorpId], "");
}

TEST_F(TaxServiceTest, FailuresKeepTheRecordsAndSayWhy) {
    // The request path and query that appear after the base URL in the transfer-failure message.
    const std::string k1 = "tax/K1/?par_UserID=zhangwei";
    struct Case {
        const char* request;
        Fault fault;
        // The error is an exact match, or a prefix match when the text ends in "*".
        std::string error;  // the last error, or its beginning when it ends in "*"
        std::string logged = "";
        // Only the row about time races its deadline; the others have one far
        // past their work, so that a loaded machine never meets it.
        long deadlineMs = CUrlRetriever::kDefaultDeadlineMs;
    } cases[] = {
        {"K1", Fault::Fail, "Url parse error:\r\n:" + service_.BaseUrl() + k1},
        {"K1", Fault::ErrorEnvelope, sim::tax::kSimErrorMessage},
        {"K1", Fault::BadJson, "Failed to parse:\r\n*"},
        {"K5", Fault::ItemsNotArray, "Failed to get list"},
        {"K6", Fault::ItemsNotArray, "Failed to get list"},
        {"K7", Fault::ItemsNotArray, "Failed to get list"},
        {"K6", Fault::Fail, "Url parse error:\r\n:*"},
        // A reply that would read whole, but for 64 MiB of blanks after it.
        {"K5", Fault::Oversize, "Url parse error:\r\n:*",
         "The reply body is larger than " + std::to_string(CUrlRetriever::kMaxReplyBytes) +
             " bytes"},
        {"K1", Fault::Drip, "Url parse error:\r\n:*",
         "The request did not end within its deadline of 1000 milliseconds", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request) + " fault " + std::to_string(int(c.fault)));
        // Without a count, the fault stays until it is reset at the end of the row.
        service_.SetFault(c.request, c.fault);
        platform::log::ScopedCapture log;
        CTaxServiceClient client = Client();
        // The first two timeouts are 30 s, so only the Drip row, with its 1000 ms deadline, can
        // end on time.
        client.SetTimeouts(30000, 30000, c.deadlineMs);
        SUserInfo user;
        user.Name = "before";
        // Every record is preset, so the checks below show that a failed request writes nothing
        // into them.
        std::vector<SCorpInfo> corps(1);
        std::vector<SUserInfo> users(1);
        SCorpInfo corp;
        corp[SCorpInfo::kPhone] = "before";
        const std::string r = c.request;
        int result = -1;
        if (r == "K1") result = client.GetUserSettings("zhangwei", user);
        if (r == "K5") result = client.GetCorpList("wangli", corps);
        if (r == "K6") result = client.GetCorpUsers("1001", users);
        if (r == "K7") result = client.GetCorpDetails(corp, "1001", "");
        EXPECT_EQ(result, 0);
        // The "*" is dropped and the same number of leading characters is compared.
        if (c.error.back() == '*') {
            EXPECT_EQ(client.GetLastError().substr(0, c.error.size() - 1),
                      c.error.substr(0, c.error.size() - 1));
        } else {
            EXPECT_EQ(client.GetLastError(), c.error);
        }
        EXPECT_EQ(user.Name, "before");
        EXPECT_EQ(corps.size(), 1u);
        EXPECT_EQ(users.size(), 1u);
        EXPECT_EQ(corp[SCorpInfo::kPhone], "before");
        // For rows without a log text, the empty string is found at position 0, so only rows that
        // name a log line really check the log.
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
        // The fault is reset so the next row starts against a healthy request.
        service_.SetFault(c.request, Fault::None);
    }

    // What the service itself refuses, and an enterprise it does not know.
    CTaxServiceClient client = Client();
    SUserInfo user;
    EXPECT_EQ(client.GetUserSettings("nobody", user), 0);
    // A refusal from the service itself passes its own message through.
    EXPECT_EQ(client.GetLastError(), "用户不存在：nobody");
    SCorpInfo corp;
    EXPECT_EQ(client.GetCorpDetails(corp, "9999", ""), 0);
    // An unknown enterprise comes back as an empty list, which fails like a missing list.
    EXPECT_EQ(client.GetLastError(), "Failed to get list");
}

TEST_F(TaxServiceTest, SucceedsOnceTheServiceStopsFailing) {
    // The K1 request fails three times and then answers normally.
    service_.SetFault("K1", Fault::Fail, 3);
    CTaxServiceClient client = Client();
    SUserInfo user;
    for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_EQ(client.GetUserSettings("lina", user), 0);
    EXPECT_EQ(client.GetUserSettings("lina", user), 1) << client.GetLastError();
    EXPECT_EQ(user.Name, "李娜");
    // Four calls give four hits, so each call makes exactly one request and retries nothing.
    EXPECT_EQ(service_.Hits("K1"), 4);
}

TEST_F(TaxServiceTest, ReplyEndsAtItsFirstNulByte) {
    service_.SetFault("K1", Fault::NulByte);
    CUrlRetriever retriever;
    // Fetch ends the reply at its first NUL byte, so the text after it is gone while the part
    // before it still reads.
    const auto text = retriever.Fetch(service_.BaseUrl() + "tax/K1/?par_UserID=chenjing");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find('\0'), std::string::npos);
    EXPECT_EQ(text->find("after the NUL byte"), std::string::npos);
    EXPECT_NE(text->find("陈静"), std::string::npos);

    CTaxServiceClient client = Client();
    SUserInfo user;
    EXPECT_EQ(client.GetUserSettings("chenjing", user), 1) << client.GetLastError();
    EXPECT_EQ(user.OrgId, "1002");
}

TEST_F(TaxServiceTest, SlowServiceEndsByTimeOutOrAbort) {
    service_.SetFault("K1", Fault::Slow);
    // The slow reply is held for a minute, far longer than either client waits.
    service_.SetSlowDelay(60000);

    CTaxServiceClient impatient = Client();
    // With these short timeouts the request fails long before the slow reply would come.
    impatient.SetTimeouts(2000, 100);
    SUserInfo user;
    EXPECT_EQ(impatient.GetUserSettings("lina", user), 0);
    // A timeout reports the same prefix as any failed transfer.
    EXPECT_EQ(impatient.GetLastError().rfind("Url parse error:", 0), 0u);

    // A stop from another thread ends the request under way.
    CTaxServiceClient waiting = Client();
    int result = -1;
    std::thread worker([&] { result = waiting.GetUserSettings("lina", user); });
    while (service_.Hits("K1") < 2) std::this_thread::yield();
    waiting.Abort();
    worker.join();
    EXPECT_EQ(result, 0);
    // Neither call succeeded, so the user record was never filled.
    EXPECT_TRUE(user.Name.empty());
    // Releases the slow replies still held by the service.
    service_.ReleaseSlow();
}

// A stop holds whenever it comes: before a request began (nothing goes out),
// during one (it ends at once) and for every request after it.
TEST_F(TaxServiceTest, AStopHoldsWheneverItComes) {
    service_.SetFault("K1", Fault::Slow);
    service_.SetSlowDelay(60000);
    SUserInfo user;

    CTaxServiceClient before = Client();
    before.Stop();
    // A stopped client sends nothing: the service counts no hit.
    EXPECT_EQ(before.GetUserSettings("lina", user), 0);
    EXPECT_EQ(service_.Hits("K1"), 0);

    CTaxServiceClient during = Client();
    int result = -1;
    std::thread worker([&] { result = during.GetUserSettings("lina", user); });
    while (service_.Hits("K1") < 1) std::this_thread::yield();
    during.Stop();
    worker.join();  // at once, far inside the slow reply's minute
    EXPECT_EQ(result, 0);
    service_.SetFault("K1", Fault::None);
    // Both stopped clients keep failing even with the fault gone, and the hit count stays at 1.
    EXPECT_EQ(during.GetUserSettings("lina", user), 0);
    EXPECT_EQ(before.GetUserSettings("lina", user), 0);
    EXPECT_EQ(service_.Hits("K1"), 1);
    EXPECT_TRUE(user.Name.empty());
    // Abort, unlike a stop, leaves later requests alone.
    CTaxServiceClient aborted = Client();
    aborted.Abort();
    // The fault was cleared above, so this request after an abort answers normally.
    EXPECT_EQ(aborted.GetUserSettings("lina", user), 1) << aborted.GetLastError();
    service_.ReleaseSlow();
}

// Values go out percent-encoded in UTF-8; the base URL gets its "/".
TEST(TaxServiceRequest, ValuesArePercentEncoded) {
    test_support::HttpServer server;
    std::vector<std::string> seen;
    // Each handler records the query string it receives, so the encoding can be compared byte for
    // byte.
    server.HandleRequest("/svc/tax/K7/", [&](const test_support::HttpServer::Request& q) {
        seen.push_back(q.query);
        return test_support::HttpServer::Reply{
            .contentType = "application/json",
            .body = R"({"ReponseBody":{"Result":"Success","result_Items":[{}]}})"};
    });
    server.HandleRequest("/svc/tax/K1/", [&](const test_support::HttpServer::Request& q) {
        seen.push_back(q.query);
        return test_support::HttpServer::Reply{.contentType = "application/json",
                                               .body = R"({"ReponseBody":{"Result":"Success"}})"};
    });
    CTaxServiceClient client(server.Url("/svc"));
    // A base URL without a trailing "/" gets one.
    EXPECT_EQ(client.GetBaseUrl(), server.Url("/svc/"));
    SCorpInfo corp;
    // The "&" and "=" in the id are encoded, so the id cannot add another parameter. The blank
    // becomes "+", "#" becomes %23, and the name goes out as percent-encoded UTF-8 bytes.
    ASSERT_EQ(client.GetCorpDetails(corp, "1&par_CorpID=2", "甲 公司#"), 1)
        << client.GetLastError();
    SUserInfo user;
    ASSERT_EQ(client.GetUserSettings("a+b/c?", user), 1) << client.GetLastError();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0],
              "par_CorpID=1%26par_CorpID%3D2&par_CorpName=%E7%94%B2+%E5%85%AC%E5%8F%B8%23");
    EXPECT_EQ(seen[1], "par_UserID=a%2Bb%2Fc%3F");
    // The reply names no user, so UserId is the id as it was passed in, not as it was encoded.
    EXPECT_EQ(user.UserId, "a+b/c?");

    // An empty base URL falls back to the default service URL.
    EXPECT_EQ(CTaxServiceClient("").GetBaseUrl(), vostry::kDefaultTaxServiceUrl);
}

// Replies as the service might send them, read without a transfer.
TEST(TaxServiceReply, ReadsOnlyWellTypedReplies) {
    const std::string ok = R"("Result":"Success")";
    struct Case {
        const char* name;
        std::string reply;
        int result;
        std::string error;  // last error (a beginning when it ends in "*")
    } cases[] = {
        {"org id number", "{\"ReponseBody\":{" + ok + ",\"result_OrgID\":123}}", 1, ""},
        {"comments", "/* c */ {\"ReponseBody\":{" + ok + "}} // end", 1, ""},
        {"org id text", "{\"ReponseBody\":{" + ok + ",\"result_OrgID\":\"123\"}}", 0,
         "Failed to parse:\r\n\"result_OrgID\" is not an integer"},
        {"name number", "{\"ReponseBody\":{" + ok + ",\"result_UserName\":5}}", 0,
         "Failed to parse:\r\n\"result_UserName\" is not a string"},
        {"org id too large", "{\"ReponseBody\":{" + ok + ",\"result_OrgID\":4294967296}}", 0,
         "Failed to parse:\r\n*"},
        {"lower-case success", R"({"ReponseBody":{"Result":"success","ErrorMsg":"账号已停用"}})", 0,
         "账号已停用"},
        {"error without text", R"({"ReponseBody":{"Result":"Failed"}})", 0,
         "The tax service refused the request (Result: Failed)"},
        {"error text object", R"({"ReponseBody":{"Result":"No","ErrorMsg":{}}})", 0,
         "Failed to parse:\r\n*"},
        {"no body", R"({"Description":"x"})", 0, "Failed to parse : body is null"},
        {"null body", R"({"ReponseBody":null})", 0, "Failed to parse : body is null"},
        {"body array", R"({"ReponseBody":[1]})", 0, "Failed to parse : body is not an object"},
        {"root array", R"([{"ReponseBody":{}}])", 0, "Failed to parse:\r\n*"},
        {"not json", "<html>404</html>", 0, "Failed to parse:\r\n*"},
        {"empty", "", 0, "Url parse error:\r\n:*"},
        {"NUL first", std::string("\0{}", 3), 0, "Url parse error:\r\n:*"},
        {"NUL inside a text", std::string("{\"ReponseBody\":{\"Result\":\"Succ\0ess\"}}", 37), 0,
         "Failed to parse:\r\n*"},
        {"deep nesting", std::string(100000, '['), 0, "Failed to parse:\r\n*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fetcher replaces the transfer, so the invalid host is never contacted.
        CTaxServiceClient client("http://service.invalid/");
        client.SetFetcher([&](const std::string&) { return c.reply; });
        SUserInfo user;
        user.Name = "before";
        // The cases show which replies are accepted. Comments are allowed. OrgID must be a JSON
        // integer that fits, and names must be strings. Only the exact "Success" counts, with
        // ErrorMsg, or a message naming Result, as the error otherwise. A missing or null body and
        // a non-object body each have their own message. An empty reply or one starting with NUL
        // counts as a failed transfer, while a NUL inside a string and very deep nesting fail as
        // parse errors.
        EXPECT_EQ(client.GetUserSettings("u", user), c.result);
        if (c.error.empty() || c.error.back() != '*') {
            EXPECT_EQ(client.GetLastError(), c.error);
        } else {
            EXPECT_EQ(client.GetLastError().rfind(c.error.substr(0, c.error.size() - 1), 0), 0u)
                << client.GetLastError();
        }
        if (c.result == 1) {
            // On success the UserId is the requested id even though the reply does not name it.
            EXPECT_EQ(user.UserId, "u");
        } else {
            EXPECT_EQ(user.Name, "before");
        }
    }

    CTaxServiceClient client("http://service.invalid");
    client.SetFetcher(
        [&](const std::string&) { return "{\"ReponseBody\":{" + ok + ",\"result_OrgID\":123}}"; });
    SUserInfo user;
    ASSERT_EQ(client.GetUserSettings("u", user), 1);
    EXPECT_EQ(user.OrgId, "123");
}

TEST(TaxServiceReply, ListsAreAppendedWholeOrNotAtAll) {
    std::string reply;
    CTaxServiceClient client("http://service.invalid/");
    client.SetFetcher([&](const std::string&) { return reply; });
    std::vector<SCorpInfo> corps(1);
    std::vector<SUserInfo> users;

    reply = R"({"ReponseBody":{"Result":"Success","result_Items":[]}})";
    // An empty list succeeds and appends nothing.
    EXPECT_EQ(client.GetCorpList("u", corps), 1);
    EXPECT_EQ(corps.size(), 1u);
    SCorpInfo corp;
    corp[SCorpInfo::kPhone] = "before";
    // For the details request, by contrast, an empty list is a failure and the record keeps its
    // values.
    EXPECT_EQ(client.GetCorpDetails(corp, "1", ""), 0);  // an empty K7 list names no enterprise
    EXPECT_EQ(client.GetLastError(), "Failed to get list");
    EXPECT_EQ(corp[SCorpInfo::kPhone], "before");

    reply = R"({"ReponseBody":{"Result":"Success","result_Items":[
        {"result_UserID":"a","result_Name":"甲"}, {"result_UserID":"b","result_Name":{}}]}})";
    // One item with an object where a string should be rejects the whole list, so nothing is
    // appended, not even the first item.
    EXPECT_EQ(client.GetCorpUsers("1", users), 0);
    EXPECT_EQ(client.GetLastError(), "Failed to parse:\r\n\"result_Name\" is not a string");
    EXPECT_TRUE(users.empty());

    reply = R"({"ReponseBody":{"Result":"Success","result_Items":[{"result_CorpId":7}, 3]}})";
    EXPECT_EQ(client.GetCorpList("u", corps), 0);
    // The error names the index of the element that is not an object.
    EXPECT_EQ(client.GetLastError(), "Failed to parse:\r\nlist element 1 is not an object");
    EXPECT_EQ(corps.size(), 1u);

    // A list past the cap gives its first items, and says so in the log.
    platform::log::ScopedCapture log;
    // The cap is one item, so a two-item reply is cut.
    client.SetMaxListItems(1);
    reply = R"({"ReponseBody":{"Result":"Success","result_Items":[
        {"result_CorpId":7}, {"result_CorpId":8}]}})";
    EXPECT_EQ(client.GetCorpList("u", corps), 1);
    // Only the first item is appended after the preset element; the call still succeeds.
    ASSERT_EQ(corps.size(), 2u);
    EXPECT_EQ(corps[1][SCorpInfo::kCorpId], "7");
    EXPECT_NE(log.Text().find("K5: the reply lists 2 items; only the first 1 are taken"),
              std::string::npos)
        << log.Text();
}

TEST(UrlRetriever, HttpsIsCheckedAndNeverFallsBackToPlainHttp) {
    test_support::TempDir dir;
    // Writes a self-signed certificate and key into the folder, and the HTTPS server below uses
    // them.
    test_support::MakeCertificate(dir.path());
    test_support::HttpServer plain;
    plain.Serve("/tax/K1/", R"({"ReponseBody":{"Result":"Success"}})", "application/json");
    httplib::SSLServer server((dir.path() / "cert.pem").c_str(), (dir.path() / "key.pem").c_str());
    ASSERT_TRUE(server.is_valid());
    server.Get("/ok", [](const httplib::Request&, httplib::Response& r) {
        r.set_content("secure", "text/plain");
    });
    server.Get("/down", [&](const httplib::Request&, httplib::Response& r) {
        r.set_redirect(plain.Url("/tax/K1/"));
    });
    // The server binds a free port, listens on its own thread, and the test spins until it is
    // running before any fetch.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    const std::string base = "https://127.0.0.1:" + std::to_string(port);
    {
        CUrlRetriever untrusting;
        // Without the certificate as a CA, the self-signed server is not trusted and the transfer
        // fails.
        EXPECT_FALSE(untrusting.Fetch(base + "/ok"));
        EXPECT_EQ(untrusting.GetLastError(), CUrlRetriever::kTransferFailed);

        CUrlRetriever trusting;
        trusting.SetCaFile((dir.path() / "cert.pem").string());
        EXPECT_EQ(trusting.Fetch(base + "/ok").value_or("none"), "secure");
        // A redirect from HTTPS to a plain-HTTP URL is refused rather than followed.
        EXPECT_FALSE(trusting.Fetch(base + "/down"));
        EXPECT_EQ(trusting.GetLastError(), CUrlRetriever::kInsecureRedirect);

        // An empty URL fails with its own error before any transfer.
        EXPECT_FALSE(trusting.Fetch(""));
        EXPECT_EQ(trusting.GetLastError(), CUrlRetriever::kNoUrl);
    }
    // The listen call on the thread returns only after stop, so stop must come before join.
    server.stop();
    thread.join();
}

}  // namespace
