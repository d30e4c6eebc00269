// The byte cap and the body hook: a transfer stops where the caller says,
// without reading the rest of a large reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http/http.h"
#include "sim/common/gzip_bomb.h"
#include "support/httpserver/http_server.h"

namespace http = platform::http;
using test_support::HttpServer;

namespace {

HttpServer::Reply Bytes(std::string body, int status = 200) {
    HttpServer::Reply reply;
    reply.status = status;
    reply.contentType = "application/octet-stream";
    reply.body = std::move(body);
    return reply;
}

}  // namespace

TEST(HttpBodyCap, StopsAtTheCapKeepingItsBytes) {
    HttpServer s;
    const std::string body(300000, 'b');
    s.HandleRequest("/big", [&](const HttpServer::Request&) { return Bytes(body); });
    http::Client c;
    c.options().maxBodyBytes = 1000;
    const auto r = c.Perform(http::Request::Get(s.Url("/big")));
    EXPECT_FALSE(r.Completed());
    EXPECT_TRUE(r.overCap);
    EXPECT_EQ(r.body, body.substr(0, 1000));
    EXPECT_EQ(r.status, 200);

    // At the cap exactly, the reply is whole.
    c.options().maxBodyBytes = static_cast<int64_t>(body.size());
    const auto whole = c.Perform(http::Request::Get(s.Url("/big")));
    EXPECT_TRUE(whole.Ok());
    EXPECT_FALSE(whole.overCap);
    EXPECT_EQ(whole.body.size(), body.size());
}

// The cap counts the body as decoded: 2 MB of gzip that would unpack to
// 2 GiB stops at the cap, having held no more than that.
TEST(HttpBodyCap, CountsADecodedGzipBody) {
    HttpServer s;
    const std::string packed = sim::GzipBomb("<DATA>", size_t(2) << 30);
    s.HandleRequest("/bomb", [&](const HttpServer::Request&) {
        HttpServer::Reply reply = Bytes(packed);
        reply.headers = {{"Content-Encoding", "gzip"}};
        return reply;
    });
    http::Client c;
    c.options().decodeContent = true;
    c.options().maxBodyBytes = 1 << 20;
    const auto r = c.Perform(http::Request::Get(s.Url("/bomb")));
    EXPECT_TRUE(r.overCap);
    EXPECT_FALSE(r.Completed());
    EXPECT_NE(r.error.find("larger than 1048576 bytes"), std::string::npos) << r.error;
    ASSERT_EQ(r.body.size(), size_t(1) << 20);
    EXPECT_EQ(r.body.substr(0, 8), "<DATA>  ");
}

TEST(HttpBodyCap, HookSeesHeadersThenBlocksAndMayStop) {
    HttpServer s;
    const std::string body(200000, 'h');
    s.HandleRequest("/data", [&](const HttpServer::Request&) { return Bytes(body); });
    s.HandleRequest("/missing", [&](const HttpServer::Request&) { return Bytes("no", 404); });
    http::Client c;

    std::vector<http::BodyEvent> seen;
    auto request = http::Request::Get(s.Url("/data"));
    request.onBody = [&](const http::BodyEvent& e) {
        seen.push_back({e.status, e.contentLength, e.received, {}});
        return true;
    };
    const auto r = c.Perform(request);
    ASSERT_TRUE(r.Ok());
    EXPECT_TRUE(r.connected);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].received, 0);  // the headers, before any block
    for (const auto& e : seen) {
        EXPECT_EQ(e.status, 200);
        EXPECT_EQ(e.contentLength, static_cast<int64_t>(body.size()));
    }
    EXPECT_EQ(seen.back().received, static_cast<int64_t>(body.size()));
    EXPECT_EQ(r.body, body);

    // Stopping at the headers reads no body.
    long status = 0;
    auto stop = http::Request::Get(s.Url("/missing"));
    stop.onBody = [&](const http::BodyEvent& e) {
        status = e.status;
        return false;
    };
    const auto stopped = c.Perform(stop);
    EXPECT_EQ(status, 404);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(stopped.Completed());
    EXPECT_TRUE(stopped.body.empty());
}
