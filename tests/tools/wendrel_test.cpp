// Wendrel without its windows: the command line, the quiet check and the
// update procedure against the stand-in update server, with the waits on a
// fake clock.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/process/message_endpoint.h"
#include "platform/process/process.h"
#include "sim/update-server/update_server.h"
#include "support/fixtures/temp_dir.h"
#include "tools/updater/WendrelCmdLine.h"
#include "tools/updater/WendrelUpdate.h"

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::WriteFile;

namespace {

// --- notices to the caller ---------------------------------------------------

// The end notice to a caller that closed for the upgrade is no failure; one
// that a live window does not answer, or a closing notice that finds no
// window, is logged.
TEST(WendrelNotice, OnlyAFailureThatMattersIsLogged) {
    using platform::process::MessageEndpoint;
    // Answers every message with 1. The 20 ms poll timeout lets the loop see stop soon after it is
    // set.
    auto answering = MessageEndpoint::Open();
    std::atomic<bool> stop{false};
    std::thread answers([&] {
        while (!stop) {
            pollfd p{answering->Fd(), POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) answering->Dispatch([](const auto&) { return 1; });
        }
    });
    // A window whose receiver hangs up without answering.
    auto hangingUp = MessageEndpoint::Open();
    // Accepts one connection and closes it without a reply, so the sender sees a hang-up. The 30 s
    // poll only bounds the wait if nothing connects.
    std::thread hangs([&] {
        pollfd p{hangingUp->Fd(), POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) return;
        const int peer = ::accept(hangingUp->Fd(), nullptr, nullptr);
        if (peer >= 0) ::close(peer);
    });
    std::string gone;
    {
        // The endpoint is destroyed at the end of this scope, so its name afterwards reaches no
        // receiver.
        auto closed = MessageEndpoint::Open();
        gone = closed->Name();
    }
    // A gone caller counts as no failure only for the end notice, since that caller may have
    // closed for the upgrade. A closing notice to a gone caller, and any notice that is not
    // answered, is logged as "not delivered".
    struct Case {
        const char* name;
        std::string window;
        int64_t code;
        bool delivered;
        bool logged;
    } cases[] = {
        {"answered", answering->Name(), wendrel::UPDN_FINISHED, true, false},
        {"end notice, caller gone", gone, wendrel::UPDN_FINISHED, false, false},
        {"closing notice, caller gone", gone, wendrel::UPDN_CLOSEAPP, false, true},
        {"end notice, not answered", hangingUp->Name(), wendrel::UPDN_FINISHED, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::log::ScopedCapture log;
        // Endpoint names are numeric, so stol turns them into the window handle that NotifyCaller
        // takes.
        EXPECT_EQ(wendrel::NotifyCaller(std::stol(c.window), c.code), c.delivered);
        EXPECT_EQ(log.Text().find("not delivered") != std::string::npos, c.logged) << log.Text();
    }
    // The answering thread is stopped before joining. The hanging-up thread ends after its single
    // accept or its timeout.
    stop = true;
    answers.join();
    hangs.join();
}

// --- command line -----------------------------------------------------------

TEST(WendrelCommandLine, GetCmdLineValueReadsPairsUpToSemicolonElseComma) {
    // A value runs from "key=" to the next ";" if one follows, else to the next ",", else to the
    // end. The key is found as a substring, so "xapp=y" matches "app" first.
    struct Case {
        const char* line;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"app=Fennimar;hwnd=12;pid=34", "app", "Fennimar"},
        {"app=Fennimar;hwnd=12;pid=34", "hwnd", "12"},
        {"app=Fennimar;hwnd=12;pid=34", "pid", "34"},
        {"app=Fennimar,hwnd=12,pid=34", "hwnd", "12"},  // "," when no ";" follows
        {"app=a,b;pid=3", "app", "a,b"},                // ";" wins over an earlier ","
        {"app=My Tool;pid=3", "app", "My Tool"},
        {"hwnd=1", "app", ""},         // absent
        {"App=x", "app", ""},          // case-sensitive
        {"xapp=y;app=z", "app", "y"},  // first occurrence, anywhere
        {"app=", "app", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wendrel::GetCmdLineValue(c.line, c.key), c.value) << c.line << " / " << c.key;
}

// A non-empty app gives quiet mode. A non-numeric hwnd reads as 0, while a negative pid is kept.
// An empty app falls back to interactive with every field zero. Only a lone, case-sensitive "-c",
// trimmed of blanks, gives continue mode.
TEST(WendrelCommandLine, ModesFromTheJoinedArguments) {
    using wendrel::Mode;
    struct Case {
        std::vector<const char*> argv;
        Mode mode;
        const char* app;
        long hwnd;
        long pid;
    };
    const Case cases[] = {
        {{"Wendrel"}, Mode::Interactive, "", 0, 0},
        {{"Wendrel", "app=Fennimar;hwnd=12;pid=34"}, Mode::Quiet, "Fennimar", 12, 34},
        {{"Wendrel", "app=Fennimar"}, Mode::Quiet, "Fennimar", 0, 0},
        {{"Wendrel", "app=Fennimar;hwnd=x;pid=-5"}, Mode::Quiet, "Fennimar", 0, -5},
        {{"Wendrel", "app=;hwnd=12;pid=34"}, Mode::Interactive, "", 0, 0},
        {{"Wendrel", "-c"}, Mode::Continue, "", 0, 0},
        {{"Wendrel", " -c "}, Mode::Continue, "", 0, 0},
        {{"Wendrel", "-C"}, Mode::Interactive, "", 0, 0},
        {{"Wendrel", "-c", "more"}, Mode::Interactive, "", 0, 0},
        // Arguments are joined with blanks: a name with a blank survives.
        {{"Wendrel", "app=My", "Tool;pid=7"}, Mode::Quiet, "My Tool", 0, 7},
    };
    for (const Case& c : cases) {
        // The arguments after the program name are joined with blanks before parsing, which is how
        // "My Tool" arrives whole.
        const auto line = wendrel::JoinArguments(static_cast<int>(c.argv.size()), c.argv.data());
        const auto parsed = wendrel::ParseCommandLine(line);
        EXPECT_EQ(parsed.mode, c.mode) << line;
        EXPECT_EQ(parsed.app, c.app) << line;
        EXPECT_EQ(parsed.hwnd, c.hwnd) << line;
        EXPECT_EQ(parsed.pid, c.pid) << line;
    }
}

// --- the procedure ------------------------------------------------------------

struct Box {
    std::string text;
    platform::ui::Icon icon;
};

// Records what the update procedure asks of its window, so the tests can check step states,
// caption, visibility and boxes without any UI.
class RecordingView : public wendrel::IWendrelView {
public:
    void SetStepState(int row, int state) override { rows[row] = state; }
    void SetCaption(const std::string& text) override { caption = text; }
    void ShowNormal() override { shown = true; }
    void ShowBox(const std::string& text, platform::ui::Icon icon) override {
        boxes.push_back({text, icon});
    }
    // Rows start at -1, so a row the procedure never set is distinguishable from any state it
    // writes.
    int rows[4] = {-1, -1, -1, -1};
    std::string caption;
    bool shown = false;
    std::vector<Box> boxes;
};

std::string UpdateXml(const std::string& url, const std::string& version) {
    return "<info><url>" + url + "</url><version>" + version + "</version></info>";
}

// A program folder, a release folder served by the stand-in, and the fake
// clock that the waits run on.
class WendrelProcedure : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(app_);
        fs::create_directories(release_);
        WriteFile(app_ / "data.txt", "old data");
        WriteFile(release_ / "data.txt", "new data");
        fs::create_directories(release_ / "sub");
        WriteFile(release_ / "sub" / "b.txt", "new file");
        platform::process::SetProgramFolder(app_);
    }
    void TearDown() override { platform::process::SetProgramFolder({}); }

    // Publishes the release folder at the given version, with runAfter as the server's exename,
    // under /TestUpdate/. Update.xml is rewritten to point there at local version 1.0.9. A second
    // call replaces the earlier server, so its hit counts start again.
    void Serve(const std::string& version, const std::string& runAfter = "") {
        server_ = std::make_unique<sim::update::Server>(release_, version, runAfter);
        server_->SetBase("/TestUpdate/");
        server_->Start();
        WriteFile(app_ / "Update.xml", UpdateXml(server_->BaseUrl() + "/TestUpdate/", "1.0.9"));
    }

    // Advances the fake clock instead of sleeping, counting the time waited.
    wendrel::PauseFunction Pause() {
        // Advances the fake clock and adds to waited_ instead of sleeping, so retry waits cost no
        // real time and can be checked exactly.
        return [this](std::chrono::milliseconds step) {
            clock_.Advance(step);
            waited_ += step;
        };
    }

    // A process id that no longer runs.
    static long EndedPid() {
        // The child exits at once and waitpid reaps it, so the returned id names no running
        // process.
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }

    // A caller script that appends a line to `marker` each time it starts.
    void InstallCallerScript(const fs::path& marker) {
        WriteFile(app_ / "WendrelTestCaller",
                  "#!/bin/sh\necho started >> '" + marker.string() + "'\n");
        // The script must be executable for the procedure to start it again as the caller.
        fs::permissions(app_ / "WendrelTestCaller", fs::perms(0755));
    }

    // Real polling, up to 1200 × 25 ms = 30 s, because started programs run outside the fake
    // clock.
    static bool WaitForFile(const fs::path& path) {
        for (int i = 0; i < 1200 && !fs::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return fs::exists(path);
    }

    // dir_ is declared before app_ and release_, which are built from it, so it is initialised
    // first.
    test_support::TempDir dir_{"wendrel-test"};
    fs::path app_ = dir_ / "App";
    fs::path release_ = dir_ / "release";
    platform::clock::ScopedFakeClock clock_;
    std::chrono::milliseconds waited_{0};
    std::unique_ptr<sim::update::Server> server_;
    RecordingView view_;
};

// Port 1 refuses connections, so every attempt fails. Six attempts each followed by a 2000 ms
// pause add up to 12000 ms.
TEST_F(WendrelProcedure, QuietCheckTriesSixTimesTwoSecondsApartThenGivesUp) {
    // Nobody listens on the address of Update.xml.
    WriteFile(app_ / "Update.xml", UpdateXml("http://127.0.0.1:1/TestUpdate/", "1.0.9"));
    EXPECT_FALSE(wendrel::QuietUpdateCheck(Pause()));
    EXPECT_EQ(waited_, std::chrono::milliseconds(6 * 2000));
}

TEST_F(WendrelProcedure, QuietCheckAsksOnceWhenTheVersionIsNotNewerOrIsNewer) {
    struct Case {
        const char* serverVersion;
        bool update;
    };
    // 1.0.10 is newer than 1.0.9 by its components; 1.0.9 is the same.
    for (const Case c : {Case{"1.0.9", false}, Case{"1.0.10", true}}) {
        // Each case restarts the server and rewrites Update.xml, and waited_ is reset, so the hit
        // and wait counts belong to this case alone.
        Serve(c.serverVersion);
        waited_ = {};
        EXPECT_EQ(wendrel::QuietUpdateCheck(Pause()), c.update) << c.serverVersion;
        EXPECT_EQ(server_->Hits("Version.xml"), 1) << c.serverVersion;
        EXPECT_EQ(waited_.count(), 0) << c.serverVersion;
    }
}

TEST_F(WendrelProcedure, QuietCheckRetriesAServerThatFailsThenFindsTheUpdate) {
    Serve("1.0.10");
    server_->SetFault("Version.xml", sim::update::Fault::ServerError);
    // The server mends itself during the second wait.
    int pauses = 0;
    // The first failure pauses until 2000 ms, which is not over the limit. The second pause
    // reaches 4000 ms and clears the fault once; pauses++ runs only when the time test passes. The
    // third request then succeeds: 3 hits and 4000 ms in all.
    const auto pause = [&](std::chrono::milliseconds step) {
        clock_.Advance(step);
        waited_ += step;
        if (waited_ > std::chrono::milliseconds(2000) && pauses++ == 0)
            server_->SetFault("Version.xml", sim::update::Fault::None);
    };
    EXPECT_TRUE(wendrel::QuietUpdateCheck(pause));
    EXPECT_EQ(server_->Hits("Version.xml"), 3);
    EXPECT_EQ(waited_, std::chrono::milliseconds(2 * 2000));
}

TEST_F(WendrelProcedure, InteractiveRunInstallsEverythingAndMarksEachStepDone) {
    const fs::path marker = dir_ / "run-after.txt";
    // Written beside the marker and renamed: the marker appears whole.
    WriteFile(app_ / "after.sh", "#!/bin/sh\necho \"$@\" > '" + marker.string() + ".tmp'\nmv '" +
                                     marker.string() + ".tmp' '" + marker.string() + "'\n");
    fs::permissions(app_ / "after.sh", fs::perms(0755));
    // The run-after entry "after.sh /afterupgrade" arrives as program plus argument, and the
    // script records "$@".
    Serve("1.0.10", "after.sh /afterupgrade");
    CUpdateEngine engine;
    // The empty command line means no caller, so no closing box is shown and no wait for a caller
    // exit is made.
    wendrel::WendrelUpdate update(engine, view_, {}, Pause());
    update.Init();
    EXPECT_EQ(view_.rows[0], wendrel::kStateIdle);

    EXPECT_TRUE(update.StartUpdate());
    for (int row = 0; row < 4; ++row) EXPECT_EQ(view_.rows[row], wendrel::kStateDone) << row;
    EXPECT_EQ(view_.caption, "升级 1.0.9 到 1.0.10");
    EXPECT_TRUE(view_.boxes.empty()) << view_.boxes.front().text;
    EXPECT_FALSE(view_.shown);  // no caller: no box, no wait
    EXPECT_EQ(ReadFile(app_ / "data.txt"), "new data");
    EXPECT_EQ(ReadFile(app_ / "sub" / "b.txt"), "new file");
    // After installing, the local version in Update.xml becomes the server's, and DownLoads is
    // removed.
    EXPECT_NE(ReadFile(app_ / "Update.xml").find("<version>1.0.10</version>"), std::string::npos);
    EXPECT_FALSE(fs::exists(app_ / "DownLoads"));
    // The run-after program with its argument, as an argument vector.
    ASSERT_TRUE(WaitForFile(marker));
    EXPECT_EQ(ReadFile(marker), "/afterupgrade\n");
}

TEST_F(WendrelProcedure, InteractiveRunWithoutUpdateSaysSoAndStartsTheRunAfterProgram) {
    const fs::path marker = dir_ / "run-after.txt";
    WriteFile(app_ / "after.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    fs::permissions(app_ / "after.sh", fs::perms(0755));
    Serve("1.0.9", "after.sh");
    CUpdateEngine engine;
    wendrel::WendrelUpdate update(engine, view_, {}, Pause());
    update.Init();
    EXPECT_TRUE(update.StartUpdate());
    ASSERT_EQ(view_.boxes.size(), 1u);
    EXPECT_EQ(view_.boxes[0].text, "您使用的是最新版本，无需进行升级\r\n版本号：1.0.9");
    // Even with no update, the run-after program is started, after the one "latest version" box.
    EXPECT_TRUE(WaitForFile(marker));
    EXPECT_EQ(ReadFile(app_ / "data.txt"), "old data");
}

TEST_F(WendrelProcedure, ACallerThatKeepsRunningFailsTheUpdateAfterItsWaits) {
    Serve("1.0.10");
    CUpdateEngine engine;
    // This test's own process stands for a caller that never exits.
    wendrel::CommandLine caller{wendrel::Mode::Quiet, "WendrelTestCaller", 0,
                                static_cast<long>(::getpid())};
    wendrel::WendrelUpdate update(engine, view_, caller, Pause());
    update.Init();
    EXPECT_FALSE(update.StartUpdate());
    EXPECT_TRUE(view_.shown);
    ASSERT_EQ(view_.boxes.size(), 2u);
    EXPECT_EQ(view_.boxes[0].text, "升级文件下载完毕,点击确定暂时退出应用程序并完成更新.");
    EXPECT_EQ(view_.boxes[1].text, "应用程序暂时无法退出,更新失败.");
    EXPECT_EQ(view_.rows[2], wendrel::kStateRunning);
    // One 1000 ms pause, then 51 pauses of 1500 ms, is 77500 ms before the procedure gives up. Row
    // 2 stays running, nothing is installed, and the caller's name is kept in Update.xml.
    EXPECT_EQ(waited_, std::chrono::milliseconds(1000 + 51 * 1500));
    EXPECT_EQ(ReadFile(app_ / "data.txt"), "old data");
    EXPECT_NE(ReadFile(app_ / "Update.xml").find("<version>1.0.9</version>"), std::string::npos);
    EXPECT_NE(ReadFile(app_ / "Update.xml").find("<exename>WendrelTestCaller</exename>"),
              std::string::npos);
}

TEST_F(WendrelProcedure, AFailedInstallAfterTheCallerExitedRestoresFilesAndRestartsIt) {
    const fs::path marker = dir_ / "caller.txt";
    InstallCallerScript(marker);
    // A folder stands where the new file goes.
    fs::create_directories(app_ / "sub" / "b.txt");
    Serve("1.0.10");
    CUpdateEngine engine;
    wendrel::CommandLine caller{wendrel::Mode::Quiet, "WendrelTestCaller", 0, EndedPid()};
    wendrel::WendrelUpdate update(engine, view_, caller, Pause());
    update.Init();
    EXPECT_FALSE(update.StartUpdate());
    EXPECT_TRUE(update.CallerClosed());
    EXPECT_EQ(view_.rows[2], wendrel::kStateFailed);
    EXPECT_EQ(ReadFile(app_ / "data.txt"), "old data");
    EXPECT_TRUE(fs::is_directory(app_ / "sub" / "b.txt"));
    EXPECT_NE(ReadFile(app_ / "Update.xml").find("<version>1.0.9</version>"), std::string::npos);
    ASSERT_TRUE(WaitForFile(marker));
}

TEST_F(WendrelProcedure, AFailedDownloadBeforeTheCallerExitedLeavesItAlone) {
    const fs::path marker = dir_ / "caller.txt";
    InstallCallerScript(marker);
    Serve("1.0.10");
    // A wrong digest for data.txt fails the download step while the caller is still running, so
    // the window stays hidden and the caller is neither closed nor restarted.
    server_->SetWrongMd("data.txt");
    CUpdateEngine engine;
    wendrel::CommandLine caller{wendrel::Mode::Quiet, "WendrelTestCaller", 0, EndedPid()};
    wendrel::WendrelUpdate update(engine, view_, caller, Pause());
    update.Init();
    EXPECT_FALSE(update.StartUpdate());
    EXPECT_FALSE(update.CallerClosed());
    EXPECT_EQ(view_.rows[1], wendrel::kStateFailed);
    EXPECT_FALSE(view_.shown);
    EXPECT_EQ(ReadFile(app_ / "data.txt"), "old data");
    // Real sleep: the marker must stay absent for a while, because a restart would run outside the
    // fake clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(WendrelProcedure, ANewUpdaterIsHandedToTheSelfUpdaterAsAnArgumentVector) {
    // The release holds a new copy of the running program (this test) and of
    // the self-updater.
    CUpdateEngine probe;
    // OwnExeName is the running program's name, so the release carries a new copy of this updater
    // and needs the self-updater.
    const std::string own = probe.OwnExeName();
    WriteFile(app_ / own, "old updater");
    WriteFile(release_ / own, "new updater");
    WriteFile(release_ / "Ferrix", "#!/bin/sh\nexit 0\n");
    Serve("1.0.10");
    CUpdateEngine engine;
    wendrel::WendrelUpdate update(engine, view_, {}, Pause());
    update.Init();
    EXPECT_EQ(update.RunUpdate(), UPD_SELFUPDATE);
    // The hand-over is an argument vector: the installed self-updater, the download folder and
    // this updater's name.
    EXPECT_EQ(update.HandOver(),
              (std::vector<std::string>{(app_ / "Ferrix").string(), "DownLoads", own}));
    EXPECT_EQ(ReadFile(app_ / "Ferrix"), "#!/bin/sh\nexit 0\n");
    // Only the self-updater is installed and made executable. The new updater copy waits in
    // DownLoads for the continue run.
    EXPECT_TRUE(access((app_ / "Ferrix").c_str(), X_OK) == 0);
    // Nothing else is installed before the continue run.
    EXPECT_EQ(ReadFile(app_ / own), "old updater");
    EXPECT_EQ(ReadFile(app_ / "data.txt"), "old data");
    EXPECT_TRUE(fs::exists(app_ / "DownLoads" / own));
}

TEST_F(WendrelProcedure, TheContinueRunInstallsOnlyVerifiedFiles) {
    const fs::path marker = dir_ / "caller.txt";
    InstallCallerScript(marker);
    Serve("1.0.10");
    // A first run leaves the verified download behind.
    {
        CUpdateEngine engine;
        // A first engine downloads and verifies everything and saves the caller's name, as a run
        // before a self-update leaves it.
        ASSERT_EQ(engine.GetUpdateInfo(), UPD_OK);
        ASSERT_TRUE(engine.DownloadFiles());
        engine.SaveExeName("WendrelTestCaller");
    }
    // Someone changes a downloaded file before the continue run.
    WriteFile(app_ / "DownLoads" / "data.txt", "tampered");
    CUpdateEngine engine;
    wendrel::WendrelUpdate update(engine, view_, {wendrel::Mode::Continue}, Pause());
    update.Init();
    // The continue run verifies each download again. One changed file fails the install, so no
    // file is installed, not even the untouched sub/b.txt.
    EXPECT_FALSE(update.StartUpdate());
    EXPECT_EQ(view_.rows[0], wendrel::kStateDone);
    EXPECT_EQ(view_.rows[2], wendrel::kStateFailed);
    EXPECT_EQ(ReadFile(app_ / "data.txt"), "old data");
    EXPECT_FALSE(fs::exists(app_ / "sub" / "b.txt"));
    EXPECT_NE(ReadFile(app_ / "Update.xml").find("<version>1.0.9</version>"), std::string::npos);
    // The caller had exited for the self-update: it is started again.
    EXPECT_TRUE(WaitForFile(marker));
}

TEST_F(WendrelProcedure, TheContinueRunWithoutADownloadSaysItFoundNoUpdateInformation) {
    Serve("1.0.10");
    CUpdateEngine engine;
    wendrel::WendrelUpdate update(engine, view_, {wendrel::Mode::Continue}, Pause());
    update.Init();
    // Continue mode uses only an earlier download. With none present, it fails with one box and
    // row 2 marked failed.
    EXPECT_EQ(update.RunUpdate(), UPD_FAILED);
    ASSERT_EQ(view_.boxes.size(), 1u);
    EXPECT_EQ(view_.boxes[0].text, "获取更新信息失败。");
    EXPECT_EQ(view_.rows[2], wendrel::kStateFailed);
}

}  // namespace
