/*
 * Drives http::Client end to end against local servers: the test HttpServer, or httplib directly
 * for chunked, TLS and multipart cases. It covers exact request bytes and headers, status
 * handling, refused connections, per-client cookies, redirect options, read time-outs and
 * deadlines measured on a fake clock, abort from another thread, optional gzip decoding and
 * certificate checks. It also covers Send keeping the Qt event loop running through the
 * anti-freeze, progress reports, multipart forms and DownloadToFile. Tests that run httplib
 * servers bind to a free port, listen on a thread, spin until is_running, and close their clients
 * before stop so that join returns.
 */
#include "platform/http/http.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/http/http_qt.h"
#include "platform/text/text.h"
#include "support/fixtures/self_signed_cert.h"
#include "support/fixtures/temp_dir.h"
#include "support/httpserver/http_server.h"

namespace http = platform::http;
using namespace std::chrono_literals;

namespace {

using test_support::HttpServer;
using Reply = HttpServer::Reply;

// Builds a text/plain reply with the given status; callers then change contentType, headers or
// body on the returned copy.
Reply Text(std::string body, int status = 200) {
    Reply reply;
    reply.status = status;
    reply.contentType = "text/plain";
    reply.body = std::move(body);
    return reply;
}

// Compresses in a single Z_FINISH call into a buffer sized by compressBound plus spare room for
// the gzip header and trailer. Window bits of 15 + 16 select the gzip wrapper rather than the zlib
// one.
std::string Gzip(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(compressBound(data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = data.size();
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = out.size();
    deflate(&z, Z_FINISH);
    // total_out is the count of bytes written, so the unused tail of the buffer is cut off.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Mixes bytes that are not UTF-8 with the form-significant characters &, %, + and a CRLF, so any
// re-encoding or escaping of a body would show in the comparisons.
const std::string kGbk = "\xc4\xc9\xcb\xb0\xc8\xcb&a=1%\x80+ \r\n";  // 纳税人 and odd bytes

}  // namespace

TEST(HttpClient, PostSendsExactBodyAndHeaders) {
    HttpServer s;
    std::mutex mutex;
    HttpServer::Request last;
    s.HandleRequest("/echo", [&](const HttpServer::Request& req) {
        // The handler runs on a server thread, so the request is copied and later read under the
        // same mutex.
        std::lock_guard<std::mutex> lock(mutex);
        last = req;
        Reply reply = Text(kGbk, 201);
        reply.contentType = "text/plain; charset=GBK";
        reply.headers = {{"X-Reply", "yes"}};
        return reply;
    });
    http::Client client;
    client.options().userAgent = "Mozilla/4.0 (compatible; MSIE 6.0)";
    auto request = http::Request::Post(s.Url("/echo"), kGbk, "application/x-www-form-urlencoded");
    request.headers.push_back({"Cache-Control", "no-cache"});
    request.headers.push_back({"Accept", "text/html, */*"});
    http::Response r = client.Send(request);
    ASSERT_TRUE(r.Ok()) << r.error;
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, kGbk);  // raw bytes back, no conversion
    // Header lookup ignores case: "x-reply" finds X-Reply.
    EXPECT_EQ(r.HeaderValue("x-reply"), "yes");
    EXPECT_EQ(r.HeaderValue("Content-Type"), "text/plain; charset=GBK");

    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(last.method, "POST");
    EXPECT_EQ(last.body, kGbk);
    EXPECT_EQ(last.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(last.Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 6.0)");
    EXPECT_EQ(last.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(last.Header("Accept"), "text/html, */*");
    // No Expect header is sent, so the body goes out without waiting for a 100 Continue.
    EXPECT_FALSE(last.HasHeader("Expect"));
}

TEST(HttpClient, BodyWithoutTypeGoesOutWithoutContentTypeOrUserAgent) {
    HttpServer s;
    std::mutex mutex;
    HttpServer::Request last;
    s.HandleRequest("/raw", [&](const HttpServer::Request& req) {
        std::lock_guard<std::mutex> lock(mutex);
        last = req;
        return Text("");
    });
    http::Client client;
    std::string big(200000, 'x');  // large enough that curl would otherwise ask "Expect"
    http::Response r = client.Send(http::Request::Post(s.Url("/raw"), big, ""));
    ASSERT_TRUE(r.Ok()) << r.error;
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(last.body, big);
    // An empty content type sends no Content-Type header at all, and a client with no userAgent
    // option sends no User-Agent either.
    EXPECT_FALSE(last.HasHeader("Content-Type"));
    EXPECT_FALSE(last.HasHeader("User-Agent"));
    EXPECT_FALSE(last.HasHeader("Expect"));
}

// Completed means a reply arrived, while Ok also rejects an error status. A 404 therefore is
// completed, is not Ok, and keeps its body.
TEST(HttpClient, ErrorStatusCompletesButIsNotOk) {
    HttpServer s;
    s.HandleRequest("/missing", [](const HttpServer::Request&) { return Text("no", 404); });
    http::Client client;
    http::Response r = client.Send(http::Request::Get(s.Url("/missing")));
    EXPECT_TRUE(r.Completed());
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "no");
}

TEST(HttpClient, RefusedConnectionGivesCurlError) {
    int port;
    {
        HttpServer s;  // a port that was just free and is closed again
        port = s.Port();
    }
    http::Client client;
    // Nothing listens on the port any more, so the connect fails: the result is not completed,
    // status stays 0, and error carries the reason.
    http::Response r = client.Send(http::Request::Get("http://127.0.0.1:" + std::to_string(port)));
    EXPECT_FALSE(r.Completed());
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(r.status, 0);
}

// Each Client keeps its own cookies: the session cookie set on first's login is sent by first
// only, and second sends no Cookie header.
TEST(HttpClient, CookiesAreKeptPerClient) {
    HttpServer s;
    s.HandleRequest("/login", [](const HttpServer::Request&) {
        Reply reply = Text("ok");
        reply.headers = {{"Set-Cookie", "JSESSIONID=abc123; Path=/"}};
        return reply;
    });
    s.HandleRequest("/who",
                    [](const HttpServer::Request& req) { return Text(req.Header("Cookie")); });
    http::Client first;
    http::Client second;
    ASSERT_TRUE(first.Send(http::Request::Get(s.Url("/login"))).Ok());
    EXPECT_EQ(first.Send(http::Request::Get(s.Url("/who"))).body, "JSESSIONID=abc123");
    EXPECT_EQ(second.Send(http::Request::Get(s.Url("/who"))).body, "");
}

TEST(HttpClient, RedirectsFollowOptionAndLimit) {
    HttpServer s;
    auto redirect = [](const char* to) {
        return [to](const HttpServer::Request&) {
            Reply reply = Text("", 302);
            reply.headers = {{"Location", to}};
            return reply;
        };
    };
    s.HandleRequest("/a", redirect("/b"));
    s.HandleRequest("/b", redirect("/c"));
    s.HandleRequest("/c", [](const HttpServer::Request&) { return Text("end"); });
    http::Client client;
    // Redirects are not followed by default, so the 302 itself comes back with its Location.
    http::Response off = client.Send(http::Request::Get(s.Url("/a")));
    EXPECT_EQ(off.status, 302);
    EXPECT_EQ(off.HeaderValue("Location"), "/b");

    client.options().followRedirects = true;
    http::Response on = client.Send(http::Request::Get(s.Url("/a")));
    ASSERT_TRUE(on.Ok()) << on.error;
    EXPECT_EQ(on.body, "end");
    EXPECT_EQ(on.effectiveUrl, s.Url("/c"));

    EXPECT_EQ(off.redirectCount, 0);
    // /a to /b, then /b to /c, counts as two redirects.
    EXPECT_EQ(on.redirectCount, 2);

    // With a limit of 1, the second hop goes past it and the transfer does not complete.
    client.options().maxRedirects = 1;
    http::Response limited = client.Send(http::Request::Get(s.Url("/a")));
    EXPECT_FALSE(limited.Completed());
}

// A POST that a 302 redirects goes on as a GET without its body: the caller
// learns of it from the redirect count, not from the status.
TEST(HttpClient, RedirectedPostIsReportedAsRedirected) {
    HttpServer s;
    std::mutex mutex;
    std::vector<std::string> seen;
    s.HandleRequest("/upload", [&](const HttpServer::Request& req) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(req.method + " /upload");
        Reply reply = Text("", 302);
        reply.headers = {{"Location", "/login"}};
        return reply;
    });
    s.HandleRequest("/login", [&](const HttpServer::Request& req) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(req.method + " /login " + req.body);
        return Text("<html>login</html>");
    });
    http::Client client;
    client.options().followRedirects = true;
    http::Response r = client.Send(http::Request::Post(s.Url("/upload"), "data", "text/plain"));
    ASSERT_TRUE(r.Ok()) << r.error;
    EXPECT_EQ(r.redirectCount, 1);
    EXPECT_EQ(r.effectiveUrl, s.Url("/login"));
    std::lock_guard<std::mutex> lock(mutex);
    // After the 302 the request goes on as a GET with no body, which is why /login sees nothing
    // after the space.
    EXPECT_EQ(seen, (std::vector<std::string>{"POST /upload", "GET /login "}));
}

// The read time-out is measured on the suite's clock: a server that stalls
// for a minute of that clock times out, however little real time passed.
TEST(HttpClient, ReadTimeoutGivesErrorOnTheSuitesClock) {
    // Installed before the server and client run, so the client's read time-out is measured on
    // this fake clock.
    platform::clock::ScopedFakeClock clock;
    HttpServer s;
    s.HandleRequest("/slow", [&](const HttpServer::Request&) {
        s.WaitForRelease();
        return Text("late");
    });
    http::Client client;
    client.options().connectTimeoutMs = 5000;
    client.options().readTimeoutMs = 60000;
    std::atomic<bool> done{false};
    // Moves the fake clock 10 s every 20 ms of real time, so the 60000 ms read time-out passes
    // after a handful of steps while real time barely moves.
    std::thread mover([&] {
        while (!done) {
            clock.Advance(10s);
            std::this_thread::sleep_for(20ms);
        }
    });
    http::Response r = client.Send(http::Request::Get(s.Url("/slow")));
    done = true;
    mover.join();
    // The stalled handler is released only after Send has returned, so the server can shut down
    // when s is destroyed.
    s.Release();
    EXPECT_FALSE(r.Completed());
    EXPECT_NE(r.error.find("Read timed out after 60000"), std::string::npos) << r.error;
}

// A reply that drips in a byte at a time never lets the read time-out fire;
// the overall deadline, on the suite's clock, ends it all the same. Here each
// byte costs a second of that clock.
TEST(HttpClient, DeadlineEndsASlowDripOnTheSuitesClock) {
    platform::clock::ScopedFakeClock clock;
    httplib::Server server;
    // Each chunk costs one second of fake time and carries one byte. Bytes keep arriving well
    // within the 5000 ms read time-out, while the 30000 ms deadline runs out after about thirty
    // chunks.
    server.Get("/drip", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
            clock.Advance(1s);
            std::this_thread::sleep_for(2ms);
            return sink.write("d", 1);  // fails once the client has gone
        });
    });
    server.Get("/quick", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("quick", "text/plain");
    });
    // Binds a free port first so its number is known; the spin on is_running keeps requests from
    // being sent before the server accepts them.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    {
        // Gone before the server stops, with the connection it keeps.
        http::Client client;
        client.options().readTimeoutMs = 5000;
        client.options().deadlineMs = 30000;
        const http::Response dripped = client.Send(http::Request::Get(base + "/drip"));
        EXPECT_FALSE(dripped.Completed());
        EXPECT_TRUE(dripped.pastDeadline);
        EXPECT_NE(dripped.error.find("deadline of 30000 milliseconds"), std::string::npos)
            << dripped.error;
        EXPECT_FALSE(dripped.body.empty());  // it was dripping, not stalled

        // The same client succeeds on a second request after a deadline stop, although the fake
        // clock has already moved past 30 s. The deadline is therefore counted per request, not
        // from the client's first use.
        const http::Response quick = client.Send(http::Request::Get(base + "/quick"));
        EXPECT_TRUE(quick.Ok()) << quick.error;
        EXPECT_FALSE(quick.pastDeadline);
    }
    server.stop();
    thread.join();
}

TEST(HttpClient, AbortEndsTransferUnderWay) {
    HttpServer s;
    s.HandleRequest("/hang", [&](const HttpServer::Request&) {
        s.WaitForRelease();
        return Text("");
    });
    http::Client client;
    http::Response r;
    // Perform runs on its own thread so that the main thread is free to abort it.
    std::thread sender([&] { r = client.Perform(http::Request::Get(s.Url("/hang"))); });
    // Abort until the sender has returned (the first call may come before it starts).
    std::atomic<bool> stop{false};
    std::thread aborter([&] {
        while (!stop) {
            client.Abort();
            std::this_thread::sleep_for(5ms);
        }
    });
    sender.join();
    stop = true;
    aborter.join();
    // Releasing the hung handler lets it return, so the server can stop.
    s.Release();
    EXPECT_FALSE(r.Completed());
    // The error text names the abort, which tells it apart from a time-out or a refused
    // connection.
    EXPECT_NE(r.error.find("aborted"), std::string::npos) << r.error;
}

// The server packs the reply only when the request's Accept-Encoding mentions gzip.
TEST(HttpClient, GzipDecodedOnlyWhenAsked) {
    const std::string text = std::string(1000, 'z') + "税";
    HttpServer s;
    s.HandleRequest("/gz", [&](const HttpServer::Request& req) {
        Reply reply = Text(text);
        reply.contentType = "application/octet-stream";
        if (req.Header("Accept-Encoding").find("gzip") != std::string::npos) {
            reply.headers = {{"Content-Encoding", "gzip"}};
            reply.body = Gzip(text);
        }
        return reply;
    });
    http::Client client;
    auto raw = http::Request::Get(s.Url("/gz"));
    raw.headers.push_back({"Accept-Encoding", "gzip, deflate"});
    // With decodeContent off, the caller's own Accept-Encoding brings back the packed bytes
    // exactly as they came.
    http::Response undecoded = client.Send(raw);
    EXPECT_EQ(undecoded.body, Gzip(text));

    client.options().decodeContent = true;
    // With decodeContent on, the client asks for and unpacks gzip itself, and it also unpacks when
    // the caller set Accept-Encoding.
    EXPECT_EQ(client.Send(http::Request::Get(s.Url("/gz"))).body, text);
    EXPECT_EQ(client.Send(raw).body, text);
}

TEST(HttpClient, HttpsChecksTheCertificate) {
    const test_support::TempDir temp("test_http_tls");
    const std::filesystem::path& dir = temp.path();
    // Writes cert.pem and key.pem into dir for the TLS server below.
    test_support::MakeCertificate(dir);
    httplib::SSLServer server((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
    ASSERT_TRUE(server.is_valid());
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("secure", "text/plain");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";

    {
        http::Client untrusting;
        // A self-signed certificate is refused when the client has no caFile.
        http::Response refused = untrusting.Send(http::Request::Get(url));
        EXPECT_FALSE(refused.Completed());
        EXPECT_FALSE(refused.error.empty());

        http::Client trusting;
        // Naming the server's own certificate as the CA file makes the same request succeed.
        trusting.options().caFile = (dir / "cert.pem").string();
        http::Response accepted = trusting.Send(http::Request::Get(url));
        EXPECT_TRUE(accepted.Ok()) << accepted.error;
        EXPECT_EQ(accepted.body, "secure");
    }  // the clients close their connections before the server stops

    server.stop();
    thread.join();
}

TEST(HttpClient, EventLoopKeepsRunningDuringSend) {
    int argc = 1;
    char name[] = "test_http";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // Routes Send on this thread through the anti-freeze, which keeps the Qt event loop running
    // while the transfer is under way.
    http::InstallAntiFreeze();

    HttpServer s;
    std::atomic<bool> timerFired{false};
    s.HandleRequest("/wait", [&](const HttpServer::Request&) {
        // Answers only once the client's event loop has run the timer.
        bool released = s.WaitForRelease();
        // The release can only come from the timer, which needs the client's event loop to run.
        // "fired" therefore shows the loop ran during Send; a failed wait answers "frozen".
        return Text(released && timerFired ? "fired" : "frozen");
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        timerFired = true;
        s.Release();
    });
    timer.start(10);

    http::Client client;
    http::Response r = client.Send(http::Request::Get(s.Url("/wait")));
    // Clears the runner installed by InstallAntiFreeze, so later tests send directly.
    http::SetBlockingRunner(nullptr);
    ASSERT_TRUE(r.Ok()) << r.error;
    EXPECT_EQ(r.body, "fired");
}

TEST(HttpClient, SendOffTheGuiThreadRunsDirectly) {
    int argc = 1;
    char name[] = "test_http";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    http::InstallAntiFreeze();
    HttpServer s;
    s.HandleRequest("/x", [](const HttpServer::Request&) { return Text("x"); });
    http::Response r;
    std::thread worker([&] {
        http::Client client;
        // Off the application's thread, Send is expected to run the transfer itself rather than
        // through the event loop.
        r = client.Send(http::Request::Get(s.Url("/x")));
    });
    worker.join();
    http::SetBlockingRunner(nullptr);
    EXPECT_EQ(r.body, "x");
}

TEST(HttpForm, PercentDecodeUndoesEncoding) {
    const std::string text = "<?xml version=\"1.0\" ?><m n=\"纳税人 &amp; 100%\"/>";
    // A FormEncode round trip restores the text. Malformed escapes and a plus sign are left as
    // they are, and hex escapes decode in either letter case.
    EXPECT_EQ(http::PercentDecode(platform::text::FormEncode(text)), text);
    EXPECT_EQ(http::PercentDecode("a+b%zz%4"), "a+b%zz%4");
    EXPECT_EQ(http::PercentDecode("%e7%BA%b3"), "纳");
}

namespace {

// What a request's progress callback saw, and on which thread.
struct ProgressLog {
    std::vector<http::Progress> events;
    // Recorded where the log is built, which is the thread that then calls Send.
    std::thread::id caller = std::this_thread::get_id();
    bool offThread = false;
    bool returned = false;  // set by the test once Send has returned
    int afterReturn = 0;

    http::ProgressCallback Callback() {
        return [this](const http::Progress& p) {
            // Any delivery on another thread marks the log, for the test to reject.
            if (std::this_thread::get_id() != caller) offThread = true;
            // Counts deliveries that arrive after the test has set returned.
            if (returned) ++afterReturn;
            events.push_back(p);
        };
    }

    // One direction's transfer as a gauge sees it.
    struct Transfer {
        int begins = 0;
        int64_t expected = 0;  // of the last WorkBegin
        int64_t last = -1;     // the last Work count
        bool growing = true;   // no Work count below the one before
    };
    // Replays one direction's events. A WorkBegin restarts the count, so expected and last
    // describe the final transfer, and begins says how many there were. For example, WorkBegin
    // 300000, Work 100000, Work 300000 gives begins 1, expected 300000, last 300000 and growing
    // true.
    Transfer Of(http::Progress::Direction d) const {
        Transfer t;
        for (const auto& p : events) {
            if (p.direction != d) continue;
            if (p.event == http::Progress::Event::WorkBegin) {
                ++t.begins;
                t.expected = p.count;
                // Starting at -1 means the first Work count after a begin, even 0, is never taken
                // as shrinking.
                t.last = -1;
            } else {
                if (p.count < t.last) t.growing = false;
                t.last = p.count;
            }
        }
        return t;
    }
    // True when every upload event comes before every download event.
    bool UploadThenDownload() const {
        // Once any download event is seen, a later upload event breaks the order.
        bool downloading = false;
        for (const auto& p : events) {
            if (p.direction == http::Progress::Direction::Download) downloading = true;
            if (downloading && p.direction == http::Progress::Direction::Upload) return false;
        }
        return true;
    }
};

using Dir = http::Progress::Direction;

// An application object for tests that run Send through the anti-freeze.
struct AntiFreezeApp {
    int argc = 1;
    char name[10] = "test_http";
    char* argv[2] = {name, nullptr};
    // QCoreApplication needs argc and argv to stay valid while it lives. Declaring them first
    // means they are built before app and destroyed after it.
    QCoreApplication app{argc, argv};
    AntiFreezeApp() { http::InstallAntiFreeze(); }
    // Removes the runner so the next test starts without the anti-freeze.
    ~AntiFreezeApp() { http::SetBlockingRunner(nullptr); }
};

}  // namespace

// Progress reaches the size of the request body and of the reply, whether the
// transfer runs here or on the anti-freeze's worker thread; the callback runs
// on the caller's thread either way and never after Send returned.
TEST(HttpProgress, ReachesBodySizeBothWaysOnTheCallersThread) {
    const std::string sent(300000, 'u');
    const std::string reply(500000, 'd');
    for (bool antiFreeze : {false, true}) {
        SCOPED_TRACE(antiFreeze ? "anti-freeze" : "direct");
        std::unique_ptr<AntiFreezeApp> app;
        // On the anti-freeze pass, the application is built before the server and client and lives
        // for the whole iteration.
        if (antiFreeze) app = std::make_unique<AntiFreezeApp>();
        HttpServer s;
        s.HandleRequest("/up", [&](const HttpServer::Request& req) {
            return Text(req.body == sent ? reply : "wrong body");
        });
        http::Client client;
        ProgressLog log;
        auto request = http::Request::Post(s.Url("/up"), sent, "application/octet-stream");
        request.progress = log.Callback();
        http::Response r = client.Send(request);
        log.returned = true;
        // Runs any delivery still queued, so one that would land after Send is counted in
        // afterReturn.
        if (app) QCoreApplication::processEvents();
        ASSERT_TRUE(r.Ok()) << r.error;
        ASSERT_EQ(r.body.size(), reply.size());

        auto up = log.Of(Dir::Upload);
        EXPECT_EQ(up.begins, 1);
        // Each direction has exactly one WorkBegin, whose expected size is the whole body, and its
        // counts end at that size.
        EXPECT_EQ(up.expected, static_cast<int64_t>(sent.size()));
        EXPECT_EQ(up.last, static_cast<int64_t>(sent.size()));
        EXPECT_TRUE(up.growing);
        auto down = log.Of(Dir::Download);
        EXPECT_EQ(down.begins, 1);
        EXPECT_EQ(down.expected, static_cast<int64_t>(reply.size()));
        EXPECT_EQ(down.last, static_cast<int64_t>(reply.size()));
        EXPECT_TRUE(down.growing);
        EXPECT_TRUE(log.UploadThenDownload());
        EXPECT_FALSE(log.offThread);
        EXPECT_EQ(log.afterReturn, 0);
    }
}

// A packed reply is counted as it travels, so that its count meets its
// Content-Length, while the body comes back unpacked. A GET has no upload.
TEST(HttpProgress, PackedReplyCountsItsWireBytes) {
    std::string text;
    // Varied digits pack to far fewer bytes than the text, so wire counts and decoded sizes differ
    // clearly.
    for (int i = 0; i < 20000; ++i) text += std::to_string(i * 7919 % 10007) + ",";
    const std::string packed = Gzip(text);
    HttpServer s;
    s.HandleRequest("/gz", [&](const HttpServer::Request&) {
        Reply reply = Text("");
        reply.contentType = "application/octet-stream";
        reply.headers = {{"Content-Encoding", "gzip"}};
        reply.body = packed;
        return reply;
    });
    http::Client client;
    client.options().decodeContent = true;
    ProgressLog log;
    auto request = http::Request::Get(s.Url("/gz"));
    request.progress = log.Callback();
    http::Response r = client.Send(request);
    ASSERT_TRUE(r.Ok()) << r.error;
    EXPECT_EQ(r.body, text);
    EXPECT_EQ(log.Of(Dir::Upload).begins, 0);
    auto down = log.Of(Dir::Download);
    EXPECT_EQ(down.begins, 1);
    // Download progress counts the packed bytes received, not the larger unpacked body.
    EXPECT_EQ(down.expected, static_cast<int64_t>(packed.size()));
    EXPECT_EQ(down.last, static_cast<int64_t>(packed.size()));
}

// A reply that trickles in many small chunks (no Content-Length) while the
// caller's event loop runs: the deliveries queued to that loop all land before
// Send returns, and none is left to run after it.
TEST(HttpProgress, TrickledReplyIsReportedBeforeSendReturns) {
    AntiFreezeApp app;
    constexpr int kChunks = 200;
    const std::string chunk(4096, 'c');
    httplib::Server server;
    server.Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [&, sent = 0](size_t, httplib::DataSink& sink) mutable {
                                             if (sent == kChunks) {
                                                 sink.done();
                                                 return true;
                                             }
                                             ++sent;
                                             std::this_thread::sleep_for(1ms);  // separate arrivals
                                             return sink.write(chunk.data(), chunk.size());
                                         });
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();

    ProgressLog log;
    int timerTicks = 0;  // the event loop runs meanwhile
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++timerTicks; });
    // A 1 ms timer whose ticks show that the event loop kept running while Send waited.
    timer.start(1);
    {
        http::Client client;
        auto request = http::Request::Get("http://127.0.0.1:" + std::to_string(port) + "/trickle");
        request.progress = log.Callback();
        http::Response r = client.Send(request);
        log.returned = true;
        ASSERT_TRUE(r.Ok()) << r.error;
        EXPECT_EQ(r.body.size(), kChunks * chunk.size());
    }
    timer.stop();
    // Pumps the loop after Send, so a delivery left queued would arrive now and be counted in
    // afterReturn.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(1ms);
    }
    server.stop();
    thread.join();

    auto down = log.Of(Dir::Download);
    EXPECT_EQ(down.begins, 1);
    // A chunked reply carries no Content-Length, so the download begins with -1 as its expected
    // size.
    EXPECT_EQ(down.expected, -1);
    EXPECT_EQ(down.last, static_cast<int64_t>(kChunks * chunk.size()));
    EXPECT_TRUE(down.growing);
    EXPECT_GT(log.events.size(), 2u);  // it moved during the transfer, not only at its end
    EXPECT_GT(timerTicks, 0);
    EXPECT_FALSE(log.offThread);
    EXPECT_EQ(log.afterReturn, 0);
}

// A file field of a multipart form arrives with its name, file name, content
// type and bytes as given, read back by the test server's own form parser.
TEST(HttpMultipart, FilePartsArriveIntact) {
    // File bytes that include NULs, a CRLF and a line shaped like a boundary, followed by 70000
    // varied bytes, so any change on the way would show below.
    std::string zip("PK\x03\x04\0\0\r\n--boundary\r\n\xff\xfe", 22);
    for (int i = 0; i < 70000; ++i) zip += static_cast<char>(i * 31 % 256);
    std::mutex mutex;
    std::string contentType;
    size_t contentLength = 0;
    httplib::MultipartFormDataMap files;
    std::string formBody;
    httplib::Server server;
    server.Post("/upload", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex);
        contentType = req.get_header_value("Content-Type");
        // The encoded form's length, compared below with the upload progress.
        contentLength = std::stoul(req.get_header_value("Content-Length"));
        files = req.files;
        formBody = req.body;
        res.set_content("1", "text/plain");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();

    ProgressLog log;
    http::Response r;
    {
        http::Client client;
        auto request = http::Request::PostParts(
            "http://127.0.0.1:" + std::to_string(port) + "/upload",
            {{"UpFile", "/home/张伟/Fennimar/BACKUP.zip", "application/x-zip-compressed", zip},
             {"note", "a b.txt", "text/plain; charset=GBK", "\xc4\xc9\xcb\xb0"}});
        // The form's own type replaces a Content-Type the caller always sends.
        request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
        request.progress = log.Callback();
        r = client.Send(request);
    }
    server.stop();
    thread.join();

    ASSERT_TRUE(r.Ok()) << r.error;
    EXPECT_EQ(r.body, "1");
    std::lock_guard<std::mutex> lock(mutex);
    // The form's own multipart type with its boundary replaced the caller's Content-Type.
    EXPECT_EQ(contentType.rfind("multipart/form-data; boundary=", 0), 0u) << contentType;
    ASSERT_EQ(files.size(), 2u);
    const auto& up = files.find("UpFile")->second;
    EXPECT_EQ(up.filename, "/home/张伟/Fennimar/BACKUP.zip");
    EXPECT_EQ(up.content_type, "application/x-zip-compressed");
    EXPECT_TRUE(up.content == zip) << "file bytes changed on the way";
    const auto& note = files.find("note")->second;
    EXPECT_EQ(note.filename, "a b.txt");
    EXPECT_EQ(note.content_type, "text/plain; charset=GBK");
    EXPECT_EQ(note.content, "\xc4\xc9\xcb\xb0");

    // The upload's progress covers the whole encoded form.
    auto sent = log.Of(Dir::Upload);
    EXPECT_EQ(sent.begins, 1);
    EXPECT_EQ(sent.expected, static_cast<int64_t>(contentLength));
    EXPECT_EQ(sent.last, static_cast<int64_t>(contentLength));
}

// Parts combined with a body, or sent on GET or HEAD, make both Send and Perform throw before
// anything goes out.
TEST(HttpMultipart, PartsWithABodyOrOnGetOrHeadAreCallersErrors) {
    struct Case {
        const char* what;
        const char* method;
        const char* body;
    };
    const Case cases[] = {
        {"parts and a body", "POST", "x=1"},
        {"parts on GET", "GET", ""},
        {"parts on HEAD", "HEAD", ""},
    };
    HttpServer s;
    s.Serve("/upload", "1");
    http::Client client;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        http::Request request =
            http::Request::PostParts(s.Url("/upload"), {{"f", "f.zip", "", "z"}});
        request.method = c.method;
        request.body = c.body;
        EXPECT_THROW(client.Send(request), std::invalid_argument);
        EXPECT_THROW(client.Perform(request), std::invalid_argument);
    }
    // No case reached the server.
    EXPECT_EQ(s.Hits("/upload"), 0);
    // The client is still usable.
    EXPECT_TRUE(
        client.Send(http::Request::PostParts(s.Url("/upload"), {{"f", "f.zip", "", "z"}})).Ok());
}

TEST(HttpDownloadToFile, StreamsTheBodyAndKeepsAnyStatus) {
    test_support::TempDir dir;
    HttpServer s;
    std::string big(300 * 1024 + 5, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
    s.Serve("/big", big, "application/octet-stream");
    s.Handle("/missing", [](const std::string&, const std::string&, const std::string&) {
        return Text("gone", 404);
    });
    http::Client client;
    const auto path = dir / "out";
    // Filled first with longer text, so a download that did not truncate the file would leave an
    // old tail.
    test_support::WriteFile(path, "older and longer content that must go");
    http::Response r = http::DownloadToFile(client, http::Request::Get(s.Url("/big")), path);
    EXPECT_TRUE(r.Completed()) << r.error;
    EXPECT_TRUE(r.body.empty());  // the body went to the file only
    EXPECT_EQ(test_support::ReadFile(path), big);

    // A 404 still writes its body, replacing the earlier file.
    r = http::DownloadToFile(client, http::Request::Get(s.Url("/missing")), path);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(test_support::ReadFile(path), "gone");
}

TEST(HttpDownloadToFile, FailuresLeaveNoFile) {
    test_support::TempDir dir;
    HttpServer s;
    std::atomic<int> requests{0};
    s.Handle("/x", [&](const std::string&, const std::string&, const std::string&) {
        ++requests;
        return Text("x");
    });
    http::Client client;
    bool createFailed = false;
    // The target folder does not exist, so creating the file fails before any request, and
    // createFailed reports it.
    http::Response r = http::DownloadToFile(client, http::Request::Get(s.Url("/x")),
                                            dir / "no-folder" / "out", &createFailed);
    EXPECT_TRUE(createFailed);
    EXPECT_FALSE(r.Completed());
    EXPECT_EQ(requests, 0);  // nothing sent

    // A connection that cannot be made removes the file it had created.
    r = http::DownloadToFile(client, http::Request::Get("http://127.0.0.1:1/x"), dir / "out",
                             &createFailed);
    // The file could be created this time, so createFailed is false; the refused connect then
    // removes the file again.
    EXPECT_FALSE(createFailed);
    EXPECT_FALSE(r.Completed());
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}
