#include "platform/printing/printing.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "support/cupsd/cupsd.h"
#include "support/fixtures/temp_dir.h"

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
