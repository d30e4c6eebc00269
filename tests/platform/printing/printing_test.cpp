#include "platform/printing/printing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "calls.h"
#include "platform/log/log.h"
#include "platform/printing/ipp_answer.h"
#include "support/cupsd/cupsd.h"
#include "support/fixtures/temp_dir.h"
#include "support/stall/stall_proxy.h"
#include "support/stallserver/stall_server.h"

extern char** environ;

namespace printing = platform::printing;
using printing::QueueState;

namespace {

struct ClassifyCase {
    const char* what;
    int printerState;
    bool accepting;
    std::vector<std::string> reasons;
    QueueState expected;
    const char* reason;
};

TEST(PrintingReadyRule, OnlyStoppedRefusingOfflineOrErrorIsNotReady) {
    const ClassifyCase cases[] = {
        {"idle", 3, true, {"none"}, QueueState::Ready, ""},
        {"processing", 4, true, {}, QueueState::Ready, ""},
        {"warning only", 3, true, {"toner-low-warning", "media-low-report"}, QueueState::Ready, ""},
        {"paused", 5, true, {"paused"}, QueueState::NotReady, "stopped"},
        {"stopped in error", 5, true, {"media-empty-error"}, QueueState::NotReady, "stopped"},
        {"refusing", 3, false, {}, QueueState::NotReady, "not accepting jobs"},
        {"offline", 3, true, {"none", "offline-report"}, QueueState::NotReady, "offline-report"},
        {"out of paper", 4, true, {"media-empty-error"}, QueueState::NotReady, "media-empty-error"},
        {"vendor error",
         3,
         true,
         {"com.example-jam-error"},
         QueueState::NotReady,
         "com.example-jam-error"},
        {"error word inside", 3, true, {"error-log-report"}, QueueState::Ready, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto status = printing::Classify(c.printerState, c.accepting, c.reasons);
        EXPECT_EQ(status.state, c.expected);
        EXPECT_EQ(status.reason, c.reason);
    }
}

TEST(PrintingQueueName, NamesThatCouldChangeTheRequestAreRefused) {
    EXPECT_TRUE(printing::IsQueueName("Fennimar-Invoice"));
    EXPECT_TRUE(printing::IsQueueName("发票打印机"));
    EXPECT_TRUE(printing::IsQueueName(std::string(127, 'a')));
    for (const std::string& bad : std::vector<std::string>{
             "", "a/b", "../jobs", "a?x=1", "a#b", "a b", "a\\b", "a%2Fb", std::string("a\0b", 3),
             std::string("a\nb"), std::string(128, 'a')}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(printing::IsQueueName(bad));
        // Never sent to a server: no server is needed to refuse it.
        const auto status = printing::GetQueueStatus(bad, {.server = "/nonexistent/cups.sock"});
        EXPECT_EQ(status.state, QueueState::CannotOpen);
        EXPECT_EQ(status.reason, "not a printer name");
    }
}

class ScopedUnset {
public:
    explicit ScopedUnset(const char* name) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        ::unsetenv(name);
    }
    ~ScopedUnset() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A domain socket that takes connections but never answers: a hung cupsd.
class SilentServer {
public:
    explicit SilentServer(const std::filesystem::path& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.string().copy(address.sun_path, sizeof address.sun_path - 1);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 8) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~SilentServer() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

TEST(PrintingNoServer, MissingOrSilentCupsdCannotBeOpenedAndIsLogged) {
    test_support::TempDir dir("fennimar-printing");
    SilentServer silent(dir / "silent.sock");
    ASSERT_TRUE(silent.ok());
    const printing::Options absent{.timeout = std::chrono::milliseconds(300),
                                   .server = (dir / "none.sock").string()};
    const printing::Options hung{.timeout = std::chrono::milliseconds(300),
                                 .server = (dir / "silent.sock").string()};
    for (const auto& options : {absent, hung}) {
        SCOPED_TRACE(options.server);
        platform::log::ScopedCapture log;
        const auto status = printing::GetQueueStatus("Fennimar-Invoice", options);
        EXPECT_EQ(status.state, QueueState::CannotOpen);
        EXPECT_FALSE(status.reason.empty());

        const auto list = printing::ListDestinations(options);
        EXPECT_FALSE(list.ok);
        EXPECT_TRUE(list.names.empty());

        const auto def = printing::GetDefaultDestination(options);
        EXPECT_FALSE(def.ok);
        EXPECT_TRUE(def.name.empty());
        EXPECT_NE(log.Text().find("printing"), std::string::npos);
    }
}

// A domain socket whose server answers one request with the start of an HTTP
// answer and then a header line every 20 ms, for 10 s unless the client goes
// away: a cupsd that is alive but never done.
class TrickleServer {
public:
    explicit TrickleServer(const std::filesystem::path& path) : listener_(path) {
        if (listener_.ok()) thread_ = std::thread([this] { Serve(); });
    }
    ~TrickleServer() {
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return listener_.ok(); }
    // Whether it sent all of its lines (the client never gave up).
    bool Finished() const { return finished_; }

private:
    void Serve() {
        const int fd = ::accept(listener_.fd(), nullptr, nullptr);
        if (fd < 0) return;
        char request[4096];
        (void)::recv(fd, request, sizeof request, 0);
        bool sent = Send(fd, "HTTP/1.1 200 OK\r\n");
        for (int i = 0; sent && i < 500; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            sent = Send(fd, "X-Wait: " + std::to_string(i) + "\r\n");
        }
        finished_ = sent;
        ::close(fd);
    }
    static bool Send(int fd, const std::string& text) {
        return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }

    SilentServer listener_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// The time-out bounds the whole call, not each wait: a server that keeps
// sending a little never makes a query outlast it by much.
TEST(PrintingNoServer, ServerThatNeverFinishesItsAnswerIsGivenUp) {
    test_support::TempDir dir("fennimar-printing");
    TrickleServer trickle(dir / "trickle.sock");
    ASSERT_TRUE(trickle.ok());
    platform::log::ScopedCapture log;
    const auto status = printing::GetQueueStatus(
        "Fennimar-Invoice",
        {.timeout = std::chrono::milliseconds(300), .server = (dir / "trickle.sock").string()});
    EXPECT_EQ(status.state, QueueState::CannotOpen);
    EXPECT_FALSE(trickle.Finished());
    EXPECT_NE(log.Text().find("no answer"), std::string::npos) << log.Text();
}

using printing_test::kCalls;

// Servers that stall a call at every point of its exchange, the connections
// libcups opens by itself included (a "426 Upgrade Required" makes it connect
// again and start TLS). Each call, of every kind, is given up at its time-out
// (plus about a second) with "no answer", whatever the server does. The rows
// run at once, each against a server of its own.
TEST(PrintingNoServer, StallingServersAreGivenUpAtTheDeadline) {
    using Server = test_support::StallServer;
    using std::chrono::milliseconds;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\n";
    const Server::Script upgrade = {Server::ReadRequestHead(), Server::SendUpgradeRequired()};
    const Server::Script toTls = {Server::ReadRequestHead(), Server::SendSwitchingToTls(),
                                  Server::ReadAny()};
    const auto then = [](Server::Script script, std::vector<Server::Step> more) {
        script.insert(script.end(), more.begin(), more.end());
        return script;
    };
    struct Stall {
        const char* what;
        std::vector<Server::Script> scripts;
    };
    const Stall stalls[] = {
        {"silent before the reply", {{Server::ReadRequest(), Server::Silent()}}},
        {"reply trickled",
         {{Server::ReadRequestHead(), Server::Trickle(head + "X-Wait: 1\r\n", milliseconds(50))}}},
        {"426, the new connection silent", {upgrade, {Server::Silent()}}},
        {"426, the upgrade's answer trickled",
         {upgrade,
          {Server::ReadRequestHead(), Server::Send("HTTP/1.1 101 Switching Protocols\r\n"),
           Server::Trickle("X-Wait: 1\r\n", milliseconds(50))}}},
        {"426, silent during TLS", {upgrade, then(toTls, {Server::Silent()})}},
        {"426, a TLS record trickled",
         {upgrade, then(toTls, {Server::Send(Server::TlsRecordStart()),
                                Server::Trickle("\x01", milliseconds(200))})}},
    };
    // The default is asked of the server, not taken from the environment.
    ScopedUnset noLpdest("LPDEST");
    ScopedUnset noPrinter("PRINTER");
    constexpr milliseconds kTimeout{2000};
    struct Row {
        std::string what;
        std::unique_ptr<Server> server;
        std::future<std::string> error;
        std::thread thread;
    };
    std::vector<Row> rows;
    platform::log::ScopedCapture log;
    for (const auto& stall : stalls) {
        for (const auto& [name, callOf] : kCalls) {
            Row row{std::string(stall.what) + " / " + name,
                    std::make_unique<Server>(stall.scripts),
                    {},
                    {}};
            ASSERT_TRUE(row.server->Running());
            std::packaged_task<std::string()> task(
                [call = callOf, options = printing::Options{.timeout = kTimeout,
                                                            .server = row.server->Address()}] {
                    return call(options);
                });
            row.error = task.get_future();
            row.thread = std::thread(std::move(task));
            rows.push_back(std::move(row));
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + kTimeout + std::chrono::seconds(1);
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        const bool ended = row.error.wait_until(deadline) == std::future_status::ready;
        EXPECT_TRUE(ended) << "still waiting on the server after its time-out";
        if (ended) EXPECT_NE(row.error.get().find("no answer"), std::string::npos);
        // The exchange goes on behind a call given up: it gets there.
        EXPECT_TRUE(row.server->WaitForStalled(1, std::chrono::seconds(10)))
            << "the server never reached its stall";
    }
    for (auto& row : rows) {
        row.server.reset();  // a call still waiting ends once its server is gone
        row.thread.join();
    }
}

// A call stopped by its caller ends at once, long before its time-out, with
// the stop as its reason.
TEST(PrintingNoServer, AStoppedCallEndsAtOnce) {
    using Server = test_support::StallServer;
    ScopedUnset noLpdest("LPDEST");
    ScopedUnset noPrinter("PRINTER");
    platform::log::ScopedCapture log;
    for (const auto& [name, call] : kCalls) {
        SCOPED_TRACE(name);
        Server server({{Server::ReadRequestHead(), Server::Silent()}});
        std::stop_source stop;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stop.request_stop();
        });
        const auto start = std::chrono::steady_clock::now();
        const std::string error = call({.timeout = std::chrono::seconds(60),
                                        .server = server.Address(),
                                        .stop = stop.get_token()});
        stopper.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_NE(error.find("stopped"), std::string::npos) << error;
    }
}

// An answer (successful-ok, a ready printer) whose media-col-default holds
// collections `levels` deep.
std::string NestedAnswer(int levels) {
    auto attribute = [](unsigned char tag, const std::string& name, const std::string& value) {
        std::string a(1, static_cast<char>(tag));
        a += std::string{static_cast<char>(name.size() >> 8), static_cast<char>(name.size())};
        a += name;
        a += std::string{static_cast<char>(value.size() >> 8), static_cast<char>(value.size())};
        return a + value;
    };
    std::string m("\x02\x00\x00\x00\x00\x00\x00\x01\x04", 9);
    m += attribute(0x23, "printer-state", std::string("\x00\x00\x00\x03", 4));
    m += attribute(0x22, "printer-is-accepting-jobs", std::string("\x01", 1));
    m += attribute(0x34, "media-col-default", "");
    for (int i = 1; i < levels; ++i) m += attribute(0x4a, "", "m") + attribute(0x34, "", "");
    for (int i = 0; i < levels; ++i) m += attribute(0x37, "", "");
    return m + "\x03";
}

// The same, where a collection is first closed by an end-of-attributes tag:
// libcups ends only that collection there and reads on, into the deep one.
std::string NestedAfterAnEarlyEnd(int levels) {
    std::string m = NestedAnswer(levels);
    const std::string early(
        "\x34\x00\x01"
        "a\x00\x00\x03",
        7);
    const std::size_t at = m.find("\x34\x00\x11media-col-default");
    return m.insert(at, early);
}

// An answer whose collections nest deeper than any real one is refused before
// libcups reads it (it takes a buffer and a stack frame for each level); the
// usual nesting (media-col holding media-size) reads.
TEST(PrintingAnswer, CollectionsNestedTooDeeplyAreRefusedBeforeTheyAreRead) {
    for (const auto nested : {NestedAnswer, NestedAfterAnEarlyEnd}) {
        for (const int levels : {2, 16}) {
            SCOPED_TRACE(levels);
            EXPECT_EQ(printing::detail::StatusFromMessage(nested(levels)).reason, "");
            EXPECT_EQ(printing::detail::CapabilitiesFromMessage(nested(levels)).error, "");
        }
        for (const int levels : {17, 100000}) {
            SCOPED_TRACE(levels);
            EXPECT_EQ(printing::detail::StatusFromMessage(nested(levels)).reason,
                      "the answer is nested too deeply");
            EXPECT_EQ(printing::detail::CapabilitiesFromMessage(nested(levels)).error,
                      "the answer is nested too deeply");
        }
    }
}

// A print server's answer can never end the program: every question reads the
// answer itself, under a size cap and the nesting rule, before libcups parses
// it. Each question (status, list, default, paper, job) against a server
// whose answer nests 8,000 levels deep (libcups alone overflows the helper's
// stack on it) or passes the cap: a clean failure saying why.
TEST(PrintingHostileServer, AnswersNestedTooDeeplyOrTooLargeFailEveryQuestion) {
    using Server = test_support::StallServer;
    ScopedUnset noLpdest("LPDEST");
    ScopedUnset noPrinter("PRINTER");
    const std::string nested = NestedAnswer(8000);
    char chunk[32];
    std::snprintf(chunk, sizeof chunk, "%zx\r\n", nested.size());
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\n";
    struct Answer {
        const char* what;
        std::string bytes;
        const char* error;
    };
    const Answer answers[] = {
        {"nested 8,000 levels",
         ok + "Content-Length: " + std::to_string(nested.size()) + "\r\n\r\n" + nested,
         "the answer is nested too deeply"},
        {"nested, in chunks",
         ok + "Transfer-Encoding: chunked\r\n\r\n" + chunk + nested + "\r\n0\r\n\r\n",
         "the answer is nested too deeply"},
        {"2 MB announced", ok + "Content-Length: 2000000\r\n\r\n", "the answer is too large"},
        {"more than 1 MiB up to the end",
         ok + "Connection: close\r\n\r\n" + std::string((1 << 20) + 4096, '\x02'),
         "the answer is too large"},
    };
    platform::log::ScopedCapture log;
    for (const auto& answer : answers) {
        for (const auto& [name, call] : kCalls) {
            SCOPED_TRACE(std::string(answer.what) + " / " + name);
            Server server({{Server::ReadRequest(), Server::Send(answer.bytes), Server::Silent()}});
            ASSERT_TRUE(server.Running());
            const std::string error =
                call({.timeout = std::chrono::seconds(10), .server = server.Address()});
            EXPECT_NE(error.find(answer.error), std::string::npos) << error;
        }
    }
}

// What a program wrote to its controlling terminal, a pseudo-terminal of the
// test's, and to its standard error, and how it ended (128 + signal when
// killed, -1 when it had to be killed at `within`). The terminal is its
// standard input and output too: whatever it prints or asks there is seen.
struct TerminalRun {
    std::string terminal;
    std::string errors;
    int status = -1;
};

TerminalRun RunInTerminal(const std::vector<std::string>& argv, std::chrono::seconds within) {
    TerminalRun run;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    int errors[2] = {-1, -1};
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::pipe2(errors, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pseudo-terminal or pipe";
        if (master >= 0) ::close(master);
        return run;
    }
    const std::string terminal = ::ptsname(master);
    // A session of its own, whose first terminal opened becomes its
    // controlling terminal.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, terminal.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(errors[1]);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        ::close(master);
        ::close(errors[0]);
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + within;
    bool terminalOpen = true, errorsOpen = true;
    while (errorsOpen && std::chrono::steady_clock::now() < deadline) {
        pollfd fds[2] = {{master, static_cast<short>(terminalOpen ? POLLIN : 0), 0},
                         {errors[0], POLLIN, 0}};
        if (::poll(fds, 2, 100) <= 0) continue;
        char buffer[4096];
        if (fds[0].revents != 0) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                run.terminal.append(buffer, static_cast<std::size_t>(n));
            } else {
                terminalOpen = false;  // EIO: no one has the terminal open any more
            }
        }
        if (fds[1].revents != 0) {
            const ssize_t n = ::read(errors[0], buffer, sizeof buffer);
            if (n > 0) {
                run.errors.append(buffer, static_cast<std::size_t>(n));
            } else {
                errorsOpen = false;
            }
        }
    }
    int status = 0;
    if (errorsOpen) ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!errorsOpen) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // What the terminal still holds.
    for (char buffer[4096];;) {
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0) break;
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        run.terminal.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    ::close(errors[0]);
    return run;
}

// A print server that wants a login for every request ("401 Unauthorized",
// "WWW-Authenticate: Basic"): every question and a job fail at once, well
// inside their time-out, with an error (and a log line) that names the
// server; nothing prompts, not even with a terminal to prompt on (libcups'
// own way is to ask for the password there and wait for the keyboard, so
// that every later call to the server waits out its time-out behind it).
TEST(PrintingHostileServer, AServerThatAsksForALoginFailsEveryCallAtOnceAndNothingPrompts) {
    using Server = test_support::StallServer;
    const std::string unauthorized =
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"CUPS\"\r\n"
        "Content-Length: 0\r\n\r\n";
    Server server({{Server::ReadRequest(), Server::Send(unauthorized), Server::Silent()}});
    ASSERT_TRUE(server.Running());
    constexpr std::chrono::seconds kTimeout{20};
    const auto run = RunInTerminal({PRINTING_LOGIN_PROBE, server.Address(),
                                    std::to_string(std::chrono::milliseconds(kTimeout).count())},
                                   std::size(kCalls) * kTimeout + std::chrono::seconds(30));
    EXPECT_EQ(run.terminal, "") << "written to the terminal";
    EXPECT_EQ(run.status, 0) << run.errors;
    std::size_t calls = 0;
    std::istringstream lines(run.errors);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("call\t")) continue;
        ++calls;
        SCOPED_TRACE(line);
        EXPECT_NE(line.find("\tin time\t"), std::string::npos);
        EXPECT_NE(line.find("the print server " + server.Address() + " asks for a login"),
                  std::string::npos);
    }
    EXPECT_EQ(calls, std::size(kCalls)) << run.errors;
    // Logged as well, with the server's name.
    EXPECT_NE(run.errors.find("WARNING printing: cannot ask for printer Fennimar-Invoice: "
                              "Get-Printer-Attributes: the print server " +
                              server.Address() + " asks for a login"),
              std::string::npos)
        << run.errors;
}

// A job goes to the server its options name, as the questions do; also when
// that server asks for TLS first ("426 Upgrade Required", then the private
// cupsd's own TLS with its self-signed certificate). The usual server (here
// one that does not exist) is never asked.
TEST(PrintingNamedServer, JobsAndQuestionsGoToTheServerTheOptionsName) {
    test_support::PrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.Running()) << cupsd.Error();
    ASSERT_TRUE(cupsd.AddPdfQueue()) << cupsd.Error();
    test_support::TempDir dir("fennimar-printing");
    test_support::ScopedEnv usual("CUPS_SERVER", (dir / "none.sock").string());
    const std::string pdf =
        "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
        "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
        "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>endobj\n"
        "trailer<</Root 1 0 R>>\n%%EOF\n";
    test_support::Stall plain;
    plain.mode = test_support::Stall::Mode::None;
    test_support::Stall upgrade = plain;
    upgrade.firstAnswer =
        "HTTP/1.1 426 Upgrade Required\r\nConnection: Upgrade\r\nUpgrade: TLS/1.2,TLS/1.1,"
        "TLS/1.0\r\nContent-Length: 0\r\n\r\n";
    int jobs = 0;
    for (const auto& [road, stall] :
         {std::pair{"plain", plain}, std::pair{"426, then TLS", upgrade}}) {
        SCOPED_TRACE(road);
        // A server of its own for each call, so that each is asked for TLS.
        const auto through = [&, stall = stall](auto call) {
            test_support::StallProxy proxy(cupsd.Server(), stall);
            EXPECT_TRUE(proxy.Running());
            call(printing::Options{.timeout = std::chrono::seconds(20), .server = proxy.Address()});
            if (!stall.firstAnswer.empty()) EXPECT_GE(proxy.Connections(), 2);
        };
        through([&](const printing::Options& o) {
            const auto status = printing::GetQueueStatus("PellarinPDF", o);
            EXPECT_TRUE(status.Ready()) << status.reason;
        });
        through([](const printing::Options& o) {
            const auto caps = printing::GetQueueCapabilities("PellarinPDF", o);
            ASSERT_TRUE(caps.ok) << caps.error;
            EXPECT_NE(caps.Find("iso_a3_297x420mm"), nullptr);
        });
        through([&](const printing::Options& o) {
            const auto job =
                printing::PrintDocument("PellarinPDF", "Pellarin", pdf, "application/pdf", {}, o);
            ASSERT_TRUE(job.ok) << job.error;
            const auto kept = cupsd.Jobs()->WaitForJob(++jobs);
            ASSERT_TRUE(kept.has_value());
            EXPECT_EQ(test_support::ReadFile(*kept).rfind("%PDF", 0), 0u);
        });
    }
}

// A job the printer cancels at once (it cannot print with the options given)
// is reported failed, with the printer's reason; a job on a queue that
// prints is reported printed, and so is one the printer is still busy with
// (the caller, the window, is not held until the printer finishes it).
TEST(PrintingJobState, AJobThePrinterCancelsIsNotReportedPrinted) {
    test_support::PrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.Running()) << cupsd.Error();
    ASSERT_TRUE(cupsd.AddRefusingQueue("Refusing")) << cupsd.Error();
    ASSERT_TRUE(cupsd.AddQueue("Fennimar-Invoice")) << cupsd.Error();
    ASSERT_TRUE(cupsd.AddSlowQueue("Busy")) << cupsd.Error();
    test_support::ScopedEnv server("CUPS_SERVER", cupsd.Server());
    const printing::Options options{.timeout = std::chrono::seconds(10)};
    const printing::OptionList custom = {{"media", "custom_80x200mm_80x200mm"}};

    platform::log::ScopedCapture log;
    const auto refused =
        printing::PrintDocument("Refusing", "t", "%PDF-1.4\n", "application/pdf", custom, options);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("cancelled the job"), std::string::npos) << refused.error;
    EXPECT_NE(log.Text().find("not printed"), std::string::npos);

    const auto printed = printing::PrintDocument("Fennimar-Invoice", "t", "%PDF-1.4\n",
                                                 "application/pdf", custom, options);
    EXPECT_TRUE(printed.ok) << printed.error;

    const auto start = std::chrono::steady_clock::now();
    const auto busy =
        printing::PrintDocument("Busy", "t", "%PDF-1.4\n", "application/pdf", {}, options);
    EXPECT_TRUE(busy.ok) << busy.error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, options.timeout / 2)
        << "the call waited for the printer to finish the job";
}

TEST(PrintingUserOptions, KeepOtherQueuesAndReadBackWhatWasWritten) {
    test_support::TempDir home("fennimar-home");
    test_support::ScopedEnv env("HOME", home.path().string());
    const auto file = printing::UserOptionsFile();
    EXPECT_EQ(file, home.path() / ".cups" / "lpoptions");
    EXPECT_TRUE(printing::UserOptions("Office").empty());  // no file yet

    std::filesystem::create_directories(file.parent_path());
    test_support::WriteFile(file,
                            "Default Office sides=two-sided-long-edge\n"
                            "Dest Label media=oe_4x6-label_4x6in\n");
    const printing::OptionList invoice = {{"media", "iso_a3_297x420mm"},
                                          {"Pellarin.form.我的自定义票据", "80000,100000,0,0,0,0"},
                                          {"title", "a \"quoted\" value, {with} blanks\\"}};
    ASSERT_TRUE(printing::SetUserOptions("Invoice", invoice));
    EXPECT_EQ(printing::UserOptions("Invoice"), invoice);
    EXPECT_EQ(printing::OptionValue(printing::UserOptions("Office"), "sides"),
              "two-sided-long-edge");
    EXPECT_EQ(printing::OptionValue(printing::UserOptions("Label"), "media"), "oe_4x6-label_4x6in");

    // Emptied: the line goes, but the default stays the default.
    ASSERT_TRUE(printing::SetUserOptions("Invoice", {}));
    ASSERT_TRUE(printing::SetUserOptions("Office", {}));
    EXPECT_TRUE(printing::UserOptions("Invoice").empty());
    const auto lines = printing::detail::ParseUserOptions(test_support::ReadFile(file));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].kind, "Default");
    EXPECT_EQ(lines[0].queue, "Office");

    // Names that would change the file's lines are refused.
    platform::log::ScopedCapture log;
    EXPECT_FALSE(printing::SetUserOptions("Invoice", {{"media x", "A4"}}));
    EXPECT_FALSE(printing::SetUserOptions("Invoice", {{"a=b", "A4"}}));
    EXPECT_FALSE(printing::SetUserOptions("In voice", {{"media", "A4"}}));
    EXPECT_TRUE(printing::UserOptions("Invoice").empty());
    EXPECT_NE(log.Text().find("not kept"), std::string::npos);
}

// An options file that cannot be read whole (here: past the 1 MiB cap) gives no options and is
// never written over with our line alone; the log says why.
TEST(PrintingUserOptions, AFileThatCannotBeReadWholeIsLeftAsItIs) {
    test_support::TempDir home("fennimar-home");
    test_support::ScopedEnv env("HOME", home.path().string());
    const auto file = printing::UserOptionsFile();
    std::filesystem::create_directories(file.parent_path());
    std::string huge = "Dest Office sides=two-sided-long-edge\n";
    huge.resize((size_t{1} << 20) + 1, '#');
    test_support::WriteFile(file, huge);

    platform::log::ScopedCapture log;
    EXPECT_TRUE(printing::UserOptions("Office").empty());
    EXPECT_FALSE(printing::SetUserOptions("Invoice", {{"media", "A4"}}));
    EXPECT_EQ(test_support::ReadFile(file), huge);
    EXPECT_NE(log.Text().find("lpoptions not read"), std::string::npos) << log.Text();
}

TEST(PrintingMedia, NamesDescribeTheirSizes) {
    struct Case {
        const char* name;
        int width, length;
    } const cases[] = {{"iso_a4_210x297mm", 21000, 29700},
                       {"A3", 29700, 42000},
                       {"na_letter_8.5x11in", 21590, 27940},
                       {"custom_80x100mm_80x100mm", 8000, 10000},
                       {"nonsense", 0, 0},
                       {"", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto size = printing::MediaFromName(c.name);
        EXPECT_EQ(size.width, c.width);
        EXPECT_EQ(size.length, c.length);
    }
    EXPECT_EQ(printing::CustomMediaName(8000, 10000), "custom_80x100mm_80x100mm");
    EXPECT_EQ(printing::CustomMediaName(0, 10000), "");
}

// One private cupsd for the whole walk: starting one takes a while.
TEST(PrintingPrivateCupsd, ListsDefaultAndQueueStates) {
    test_support::PrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.Running()) << cupsd.Error();
    test_support::ScopedEnv server("CUPS_SERVER", cupsd.Server());
    // The default asked of the server, not a user's choice in the environment.
    ScopedUnset noLpdest("LPDEST");
    ScopedUnset noPrinter("PRINTER");

    // An empty server: no queue and no default is an answer, not a failure.
    auto list = printing::ListDestinations();
    EXPECT_TRUE(list.ok) << list.error;
    EXPECT_TRUE(list.names.empty());
    auto def = printing::GetDefaultDestination();
    EXPECT_TRUE(def.ok) << def.error;
    EXPECT_EQ(def.name, "");

    ASSERT_TRUE(cupsd.AddQueue("Fennimar-Invoice")) << cupsd.Error();
    ASSERT_TRUE(cupsd.AddQueue("Receipt")) << cupsd.Error();
    ASSERT_TRUE(cupsd.SetDefault("Receipt")) << cupsd.Error();

    list = printing::ListDestinations();
    ASSERT_TRUE(list.ok) << list.error;
    EXPECT_EQ(list.names, (std::vector<std::string>{"Fennimar-Invoice", "Receipt"}));
    def = printing::GetDefaultDestination();
    EXPECT_TRUE(def.ok) << def.error;
    EXPECT_EQ(def.name, "Receipt");

    auto status = printing::GetQueueStatus("Fennimar-Invoice");
    EXPECT_EQ(status.state, QueueState::Ready) << status.reason;
    EXPECT_EQ(status.printerState, 3);

    ASSERT_TRUE(cupsd.Stop("Fennimar-Invoice")) << cupsd.Error();
    status = printing::GetQueueStatus("Fennimar-Invoice");
    EXPECT_EQ(status.state, QueueState::NotReady);
    EXPECT_EQ(status.reason, "stopped");
    EXPECT_EQ(status.printerState, 5);

    ASSERT_TRUE(cupsd.Start("Fennimar-Invoice")) << cupsd.Error();
    ASSERT_TRUE(cupsd.Reject("Fennimar-Invoice")) << cupsd.Error();
    status = printing::GetQueueStatus("Fennimar-Invoice");
    EXPECT_EQ(status.state, QueueState::NotReady);
    EXPECT_EQ(status.reason, "not accepting jobs");

    ASSERT_TRUE(cupsd.Accept("Fennimar-Invoice")) << cupsd.Error();
    EXPECT_TRUE(printing::GetQueueStatus("Fennimar-Invoice").Ready());
    // The other queue was never touched by the first one's states.
    EXPECT_TRUE(printing::GetQueueStatus("Receipt").Ready());

    // Names match exactly: a missing queue (or a near name) cannot be opened.
    for (const char* missing : {"Fennimar-Invoic", "NoSuchQueue"}) {
        status = printing::GetQueueStatus(missing);
        EXPECT_EQ(status.state, QueueState::CannotOpen) << missing;
        EXPECT_EQ(status.reason, "no such printer");
    }

    // A queue removed while asked about is gone at once.
    ASSERT_TRUE(cupsd.RemoveQueue("Receipt")) << cupsd.Error();
    EXPECT_EQ(printing::GetQueueStatus("Receipt").state, QueueState::CannotOpen);

    // The server gone: cannot be opened, not a hang.
    cupsd.Shutdown();
    status =
        printing::GetQueueStatus("Fennimar-Invoice", {.timeout = std::chrono::milliseconds(500)});
    EXPECT_EQ(status.state, QueueState::CannotOpen);
}

}  // namespace

namespace {

void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Which server to ask is kept between calls, yet follows every change of its
// sources at once: the environment, the user's and the system's client.conf,
// and the server of choice of one call.
TEST(PrintingServerChoice, FollowsEnvironmentAndClientConfAtOnce) {
    test_support::PrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.Running()) << cupsd.Error();
    ASSERT_TRUE(cupsd.AddQueue("Fennimar-Invoice")) << cupsd.Error();
    test_support::TempDir dir("fennimar-printing");
    const std::string none = (dir / "none.sock").string();
    const auto ready = [](const printing::Options& options = {}) {
        return printing::GetQueueStatus("Fennimar-Invoice", options).Ready();
    };
    // libcups takes HOME and CUPS_SERVERROOT once per thread: a fresh thread
    // sees the ones set here.
    test_support::ScopedEnv home("HOME", (dir / "home").string());
    test_support::ScopedEnv root("CUPS_SERVERROOT", (dir / "etc").string());
    ScopedUnset noServer("CUPS_SERVER");
    std::thread([&] {
        platform::log::ScopedCapture log;
        const auto userConf = dir / "home" / ".cups" / "client.conf";
        const auto systemConf = dir / "etc" / "client.conf";

        WriteText(userConf, "ServerName " + cupsd.Server() + "\n");
        EXPECT_TRUE(ready());
        // Rewritten in place, and then replaced: each is seen by the next call.
        WriteText(userConf, "ServerName " + none + "\n");
        EXPECT_FALSE(ready());
        WriteText(dir / "client.conf.new", "ServerName " + cupsd.Server() + "\n");
        std::filesystem::rename(dir / "client.conf.new", userConf);
        EXPECT_TRUE(ready());

        // The system's file, once the user's is gone.
        std::filesystem::remove(userConf);
        WriteText(systemConf, "ServerName " + none + "\n");
        EXPECT_FALSE(ready());
        WriteText(systemConf, "ServerName " + cupsd.Server() + "\n");
        EXPECT_TRUE(ready());

        // $CUPS_SERVER before client.conf, set and taken away again.
        {
            test_support::ScopedEnv server("CUPS_SERVER", none);
            EXPECT_FALSE(ready());
        }
        EXPECT_TRUE(ready());

        // A server of choice is for its call only.
        EXPECT_FALSE(ready({.server = none}));
        EXPECT_TRUE(ready());
        EXPECT_TRUE(ready({.server = cupsd.Server()}));
    }).join();
}

TEST(PrintingPdfQueue, PaperResolutionAndJobsOfThePdfPrinter) {
    test_support::PrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.Running()) << cupsd.Error();
    ASSERT_TRUE(cupsd.AddPdfQueue()) << cupsd.Error();
    test_support::ScopedEnv server("CUPS_SERVER", cupsd.Server());

    const auto caps = printing::GetQueueCapabilities("PellarinPDF");
    ASSERT_TRUE(caps.ok) << caps.error;
    EXPECT_EQ(caps.xResolution, 600);
    EXPECT_EQ(caps.yResolution, 600);
    EXPECT_EQ(caps.defaultMedia, "iso_a4_210x297mm");
    ASSERT_NE(caps.Find("iso_a3_297x420mm"), nullptr);
    EXPECT_EQ(caps.Find("iso_a3_297x420mm")->width, 29700);
    EXPECT_NEAR(caps.customMax.width, 29704, 5);
    EXPECT_GT(caps.customMin.width, 0);
    EXPECT_EQ(caps.leftMargin, 0);
    EXPECT_FALSE(printing::GetQueueCapabilities("NoSuchQueue").ok);

    // A document sent whole arrives as it was sent (pdftopdf passes it on).
    const std::string pdf =
        "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
        "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
        "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>endobj\n"
        "trailer<</Root 1 0 R>>\n%%EOF\n";
    const auto job = printing::PrintDocument("PellarinPDF", "Pellarin", pdf, "application/pdf",
                                             {{"media", "iso_a4_210x297mm"}});
    ASSERT_TRUE(job.ok) << job.error;
    EXPECT_GT(job.jobId, 0);
    const auto kept = cupsd.Jobs()->WaitForJob(1);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(test_support::ReadFile(*kept).rfind("%PDF", 0), 0u);

    platform::log::ScopedCapture log;
    EXPECT_FALSE(printing::PrintDocument("NoSuchQueue", "Pellarin", pdf, "application/pdf", {}).ok);
    EXPECT_NE(log.Text().find("not printed"), std::string::npos);
}

}  // namespace
