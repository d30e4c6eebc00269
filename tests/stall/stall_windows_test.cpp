// The clients that live on Fennimar's windows, in the stall table's manner:
// the start-up window's network test against a test page that stalls behind
// the proxy, and the main window's time synchronisation against a time server
// that never answers (a UDP exchange has no trickle: its one wait is for the
// reply). Each ends within a second of the bound on the suite's clock, with
// the window's own outcome, and the window stays responsive meanwhile.
//
//   network test   5 s read time-out, 60 s for the whole test (suite clock)
//   SNTP           4 s for each reply, then the request again (suite clock)
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "app_test_support.h"
#include "client/app/Logo.h"
#include "client/app/webBrowerMain.h"
#include "client/startup/ServerProbe.h"
#include "client/startup/TimeSync.h"
#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/ui/messagebox.h"
#include "sim/time-server/time_server.h"
#include "support/fixtures/temp_dir.h"
#include "support/httpserver/http_server.h"
#include "support/stall/stall_proxy.h"

namespace {

using namespace std::chrono_literals;
using test_support::Stall;
using test_support::StallProxy;
using Mode = Stall::Mode;
using RealClock = std::chrono::steady_clock;

// A second, and a second more for a loaded machine.
constexpr auto kWithin = 2s;
constexpr int kGuardMs = 90000;

const std::string kNoNetwork = "您的网络没有连接，请连接后重新登录！";

struct NetworkRow {
    const char* name;
    Stall stall;
    std::chrono::milliseconds bound;
    std::chrono::milliseconds step;  // the clock's move per byte trickled; 0: one jump
    std::string logged;
};

void PrintTo(const NetworkRow& row, std::ostream* os) { *os << row.name; }

Stall Silent() {
    Stall s;
    s.mode = Mode::Silent;
    s.afterClientSent = "\r\n\r\n";
    return s;
}
Stall TricklingBody() {
    Stall s;
    s.mode = Mode::Trickle;
    s.afterServerSent = "\r\n\r\n";
    return s;
}

const NetworkRow kNetworkRows[] = {
    {"NetworkTestSilent", Silent(), std::chrono::milliseconds(startup::kNetworkTestTimeoutMs), 0ms,
     "Read timed out after 5000 milliseconds"},
    {"NetworkTestTrickling", TricklingBody(),
     std::chrono::milliseconds(startup::kNetworkTestDeadlineMs), 2s,
     "did not end within its deadline of " + std::to_string(startup::kNetworkTestDeadlineMs)},
};

class NetworkTestStall : public ::testing::TestWithParam<NetworkRow> {};

TEST_P(NetworkTestStall, EndsWithinItsBound) {
    const NetworkRow& row = GetParam();
    test_support::TempRegistry registry;
    test_support::TempDir folder("stall-logo");
    test_support::HttpServer server;
    // Not a packed reply: each byte of its body is seen as it trickles in.
    server.Serve("/ok", std::string(16 * 1024, 'n'), "application/octet-stream");
    platform::clock::ScopedFakeClock clock;
    platform::log::ScopedCapture log;

    std::optional<RealClock::time_point> boundAt;
    auto moved = std::make_shared<std::chrono::milliseconds>(0);
    Stall stall = row.stall;
    if (row.step > 0ms) {
        stall.onTrickle = [&, moved] {
            clock.Advance(row.step);
            *moved += row.step;
            if (*moved >= row.bound && !boundAt) boundAt = RealClock::now();
        };
    }
    StallProxy proxy(server.Port(), std::move(stall));
    ASSERT_TRUE(proxy.Running());

    startup::ServerProbe probe;
    Tfrmlogo::Services services;
    services.probe = &probe;
    services.probeServers = [] { return false; };
    services.checkForUpgrade = [] { return 0; };
    services.registerComServer = [](const std::string&) { return true; };
    services.programFolder = folder.path();
    services.databasePath = (folder / "Fennimar.txt").string();
    services.networkTestPage = "http://" + proxy.Address() + "/ok";
    Tfrmlogo::Timings timings;
    timings.dots = 5ms;
    timings.steps = 10ms;
    timings.watchdog = 10min;
    Tfrmlogo logo(false, services, timings);
    logo.open();

    // The clock jumps past the bound once the stall has begun, and again
    // while the test runs (a jump before the request waits would be lost on
    // it). A timer does it: the request keeps the window's loop running
    // inside its own while it waits.
    std::optional<RealClock::time_point> lastJump;
    const QDeadlineTimer guard(kGuardMs);
    QTimer jumper;
    QObject::connect(&jumper, &QTimer::timeout, [&] {
        if (guard.hasExpired()) proxy.Close();  // the server hangs up: the test ends
        if (row.step == 0ms && proxy.Stalled() &&
            (!lastJump || RealClock::now() - *lastJump > 500ms)) {
            clock.Advance(row.bound + 1s);
            lastJump = RealClock::now();
            if (!boundAt) boundAt = lastJump;
        }
    });
    jumper.start(5);
    while (logo.btnCancel->isHidden() && !guard.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    jumper.stop();
    const auto endedAt = RealClock::now();
    ASSERT_FALSE(logo.btnCancel->isHidden()) << "the network test never ended";
    ASSERT_TRUE(boundAt.has_value()) << "the bound never passed";
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(endedAt - *boundAt), kWithin);
    EXPECT_EQ(logo.Label1->text().toStdString(), kNoNetwork);
    EXPECT_NE(log.Text().find(row.logged), std::string::npos) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(Clients, NetworkTestStall, ::testing::ValuesIn(kNetworkRows),
                         [](const ::testing::TestParamInfo<NetworkRow>& info) {
                             return std::string(info.param.name);
                         });

// A time server that never answers holds nothing: the reply's wait ends at
// its four seconds and the request goes out again.
TEST(SntpStall, SilentTimeServerEndsEachWaitAtFourSeconds) {
    app_test::TempProgramFolder folder(FENNIMAR_DIR);
    app_test::RegisterPrintControlClass();
    test_support::ScopedEnv setter(startup::kClockSetterVariable,
                                   "record:" + (folder.root() / "clock.txt").string());
    platform::ui::ScopedRecordingBoxes boxes;
    TfrmMain::SntpSendInterval = 10ms;
    TfrmMain::SntpWaitInterval = 10ms;
    sim::time::Server server;
    const int port = server.Start();
    server.SetFault(sim::time::Fault::Silence);
    test_support::WriteFile(folder.program() / startup::kTimeServerFile,
                            "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<TimeServer><ServerIP>"
                            "127.0.0.1</ServerIP><ServerPort>" +
                                std::to_string(port) + "</ServerPort></TimeServer>\n");
    platform::clock::ScopedFakeClock clock;
    {
        TfrmMain w;
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.Requests() == 1; }, kGuardMs));
        clock.Advance(TfrmMain::kSntpReplyWait + 1ms);
        const auto boundAt = RealClock::now();
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.Requests() == 2; }, kGuardMs));
        EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(RealClock::now() - boundAt),
                  kWithin);
        EXPECT_EQ(w.StatusText(TfrmMain::kTimePanel), QString::fromUtf8("正在重试！"));
    }
    TfrmMain::SntpSendInterval = 1000ms;
    TfrmMain::SntpWaitInterval = 200ms;
    server.Stop();
}

}  // namespace
