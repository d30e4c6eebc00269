// The main window's time synchronisation against the stand-in time server on
// 127.0.0.1, with the recording clock setter (the machine's clock is never
// set) and the suite's fake clock for the four-second wait.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app_test_support.h"
#include "client/app/webBrowerMain.h"
#include "client/startup/TimeSync.h"
#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/ui/messagebox.h"
#include "sim/time-server/time_server.h"
#include "support/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sim::time::Fault;

// Upper bound for every wait in this suite; a passing wait returns as soon as its condition holds,
// so the bound only matters when the window's timers never reach the expected state.
constexpr int kWaitMs = 20000;

using test_support::ReadFile;

// Writes the time-server file with the address and port as plain text into any folder, so a test
// can place one in the program folder and a decoy in the current folder and see which one the
// window reads.
void WriteTimeServerFile(const fs::path& folder, const std::string& ip, const std::string& port) {
    test_support::WriteFile(folder / startup::kTimeServerFile,
                            "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<TimeServer><ServerIP>" +
                                ip + "</ServerIP><ServerPort>" + port +
                                "</ServerPort></TimeServer>\n");
}

// Counts the places where what occurs in text, searching again one character after each hit, so
// overlapping matches count too: "aaa" with "aa" gives 2. The tests use it to count "ignored" log
// lines and the lines of the clock record.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A program folder with the time-server file naming the stand-in, short timer
// intervals, and the recording clock setter chosen the way the demo chooses it.
class TimeSyncWindowTest : public ::testing::Test {
protected:
    // The setter variable names "record:" plus a file, so each clock set is written to that file
    // and the machine's clock stays untouched. The 10 ms intervals make sends and waits come
    // quickly. The server must start before the file is written, because the file needs its port.
    void SetUp() override {
        folder_ = std::make_unique<app_test::TempProgramFolder>(FENNIMAR_DIR);
        app_test::RegisterPrintControlClass();
        record_ = folder_->root() / "clock.txt";
        setter_ = std::make_unique<test_support::ScopedEnv>(startup::kClockSetterVariable,
                                                            "record:" + record_.string());
        TfrmMain::SntpSendInterval = 10ms;
        TfrmMain::SntpWaitInterval = 10ms;
        port_ = server_.Start();
        WriteTimeServerFile(folder_->program(), "127.0.0.1", std::to_string(port_));
    }
    // The intervals are static, so they are set back to 1000 ms and 200 ms here; otherwise the 10
    // ms values would carry into later tests. The environment variable is dropped before the
    // folder its path points into.
    void TearDown() override {
        TfrmMain::SntpSendInterval = 1000ms;
        TfrmMain::SntpWaitInterval = 200ms;
        server_.Stop();
        setter_.reset();
        folder_.reset();
    }

    // The window shows each step of the sync in the time panel, so this text is how the tests
    // follow the exchange.
    static QString Panel5(const TfrmMain& w) { return w.StatusText(TfrmMain::kTimePanel); }
    // True while either the send timer or the wait timer runs, which is how the tests tell that an
    // exchange is still going on.
    static bool Exchanging(const TfrmMain& w) {
        return w.SntpTimerActive(TfrmMain::IDT_SNTP_SEND) ||
               w.SntpTimerActive(TfrmMain::IDT_SNTP_WAIT);
    }

    std::unique_ptr<app_test::TempProgramFolder> folder_;
    std::unique_ptr<test_support::ScopedEnv> setter_;
    fs::path record_;
    sim::time::Server server_;
    uint16_t port_ = 0;
    // Records message boxes instead of showing them, so a test can check that none came up.
    platform::ui::ScopedRecordingBoxes boxes_;
};

TEST_F(TimeSyncWindowTest, ReplySetsTheClockAndShowsTheSuccessText) {
    server_.SetFixedTime(3913056000u, 2147483648u);  // 2024-01-01 00:00:00.5 UTC
    // A file in the current folder is not the program's.
    test_support::TempDir elsewhere;
    WriteTimeServerFile(elsewhere.path(), "no.such.host", "1");
    const fs::path before = fs::current_path();
    fs::current_path(elsewhere.path());

    // Building the window starts the sync: the panel shows the start text and the send timer runs
    // straight away.
    TfrmMain w;
    EXPECT_EQ(Panel5(w), QString::fromUtf8("开始更新客户机时间"));
    EXPECT_TRUE(w.SntpTimerActive(TfrmMain::IDT_SNTP_SEND));
    const bool set = QTest::qWaitFor(
        [&] { return Panel5(w) == QString::fromUtf8("客户机时间更新成功！"); }, kWaitMs);
    // The folder is restored before the assertion, so a failure cannot leave the process inside a
    // temporary folder that is about to be removed.
    fs::current_path(before);
    ASSERT_TRUE(set) << Panel5(w).toStdString();
    // The setter is asked for the server's time in seconds with three decimals, one line for each
    // set.
    EXPECT_EQ(ReadFile(record_), "1704067200.500\n");
    EXPECT_FALSE(Exchanging(w));
    // One exchange per run.
    QTest::qWait(100);
    // After success both timers stay stopped, so a further 100 ms brings no second request and
    // leaves the record unchanged.
    EXPECT_EQ(server_.Requests(), 1);
    EXPECT_EQ(ReadFile(record_), "1704067200.500\n");
    EXPECT_EQ(boxes_.Count(), 0u);
}

TEST_F(TimeSyncWindowTest, FaultyRepliesAreDroppedAndTheRequestRepeatsAfterFourSeconds) {
    // The four-second retry is measured on the suite's fake clock, not on real time. The 10 ms
    // timers keep firing, but only Advance decides when a retry is due.
    platform::clock::ScopedFakeClock clock;
    platform::log::ScopedCapture log;
    // With Silence the server never answers, so the window sends once and then waits.
    server_.SetFault(Fault::Silence);
    TfrmMain w;
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.Requests() == 1; }, kWaitMs));

    // The wait timer ticks on, but the suite's clock has not moved past 4 s.
    QTest::qWait(100);
    // 3999 ms is one millisecond short of four seconds. No retry must happen yet, the start text
    // stays, and only the wait timer runs.
    clock.Advance(3999ms);
    QTest::qWait(100);
    EXPECT_EQ(Panel5(w), QString::fromUtf8("开始更新客户机时间"));
    EXPECT_EQ(server_.Requests(), 1);
    EXPECT_TRUE(w.SntpTimerActive(TfrmMain::IDT_SNTP_WAIT));

    // Each faulty reply is ignored and the wait goes on to the next retry.
    const Fault faults[] = {Fault::Short,     Fault::ZeroTime,       Fault::WrongMode,
                            Fault::LeapAlarm, Fault::WrongOriginate, Fault::OtherPort};
    size_t ignored = 0;
    for (Fault fault : faults) {
        SCOPED_TRACE(static_cast<int>(fault));
        server_.SetFault(fault);
        const int requests = server_.Requests();
        // The loop ended its last round, or the first block ended, 3999 ms after the latest
        // request. 2 ms more passes four seconds, so the window resends and shows the retry text.
        clock.Advance(2ms);  // now past the four seconds of the request before
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return Panel5(w) == QString::fromUtf8("正在重试！"); }, kWaitMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return server_.Requests() == requests + 1; }, kWaitMs));
        // Each faulty reply must add exactly one "ignored" log line, so no reply is ignored twice
        // and none is taken as good. The missing record shows that no clock was set.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return Count(log.Text(), "ignored") == ignored + 1; }, kWaitMs))
            << log.Text();
        ++ignored;
        EXPECT_EQ(Panel5(w), QString::fromUtf8("正在重试！"));
        EXPECT_TRUE(w.SntpTimerActive(TfrmMain::IDT_SNTP_WAIT));
        EXPECT_FALSE(fs::exists(record_));
        // This brings the clock just short of the next four seconds, so the next round's 2 ms sets
        // off the retry.
        clock.Advance(3999ms);
    }

    // A good reply after all that sets the clock.
    server_.SetFault(Fault::None);
    clock.Advance(2ms);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Panel5(w) == QString::fromUtf8("客户机时间更新成功！"); }, kWaitMs));
    // Only one line is in the record, so only the final good reply set the clock.
    EXPECT_EQ(Count(ReadFile(record_), "\n"), 1u);
    EXPECT_FALSE(Exchanging(w));
}

TEST_F(TimeSyncWindowTest, StratumZeroEndsTheExchangeWithoutSettingTheClock) {
    platform::clock::ScopedFakeClock clock;
    platform::log::ScopedCapture log;
    // A stratum 0 reply stops both timers without setting the clock. Even 10 s later there is
    // still just one request, so this ending does not retry, and the panel keeps the start text.
    server_.SetFault(Fault::Stratum0);
    TfrmMain w;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Exchanging(w); }, kWaitMs));
    EXPECT_NE(log.Text().find("stratum 0"), std::string::npos) << log.Text();
    clock.Advance(10s);
    QTest::qWait(100);
    EXPECT_EQ(server_.Requests(), 1);
    EXPECT_FALSE(fs::exists(record_));
    EXPECT_EQ(Panel5(w), QString::fromUtf8("开始更新客户机时间"));
}

// Two cases: a host name where the log asks for a dotted-decimal address, and no file at all. Both
// end on the can't-connect text with the timers stopped and no request reaching the server.
TEST_F(TimeSyncWindowTest, NoRequestWithoutAUsableTimeServerFile) {
    struct Case {
        const char* name;
        const char* ip;  // null: no file
        const char* logged;
    } cases[] = {
        {"host name", "localhost", "dotted-decimal"},
        {"no file", nullptr, "does not load"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is removed every round, so the "no file" case has none even after the earlier
        // case wrote one.
        fs::remove(folder_->program() / startup::kTimeServerFile);
        // The file keeps the live server's port, so any request that was made would show up in
        // Requests.
        if (c.ip) WriteTimeServerFile(folder_->program(), c.ip, std::to_string(port_));
        platform::log::ScopedCapture log;
        TfrmMain w;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Panel5(w) == QString::fromUtf8("无法连接网络！"); }, kWaitMs));
        EXPECT_FALSE(Exchanging(w));
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
        EXPECT_EQ(server_.Requests(), 0);
    }
}

}  // namespace
