// The upgrade check: the version file, the check against the stand-in update
// server with its faults, and the hand-over to the (fake) updater.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/session/Globle.h"
#include "client/startup/AutoUpgrader.h"
#include "client/startup/VersionFile.h"
#include "platform/log/log.h"
#include "platform/process/message_endpoint.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "sim/update-server/update_server.h"
#include "support/fixtures/temp_dir.h"
#include "support/httpserver/http_server.h"

// Declared here so each posix_spawn below hands the children this process's environment, which
// carries the FAKE_UPDATER_* settings made with ScopedEnv.
extern char** environ;

namespace {

using startup::AutoUpgrader;
using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

// Each case pairs a text with what VersionFromText must give: the first line that holds the key
// word in any case, with the "=" and the blanks round it optional, needs a second, non-empty item.
// For example, "#versio=1\n#version 12\n" skips the first line for its short key and takes "12"
// from the second.
TEST(VersionFile, VersionLineRule) {
    struct Case {
        const char* text;
        std::optional<std::string> version;
    };
    const std::vector<Case> cases = {
        {"#version=1025\r\n", "1025"},
        {"; Fennimar\r\n#VerSion=1025\r\n#version=2000\r\n", "1025"},  // the first version line
        {"#version = 1025", "1025"},                                   // blanks round "="
        {"   #version\t=\t 1025 trailing", "1025"},
        {"#version=\"10 25\"", "10 25"},  // a quoted item is one item
        {"x#VERSION=7", "7"},             // the key word anywhere in the line
        {"#version=", std::nullopt},      // fewer than two items
        {"#version", std::nullopt},
        {"#version=\"\"", std::nullopt},  // an empty value
        {"version=1025\n[main]\n", std::nullopt},
        {"", std::nullopt},
        {"#versio=1\n#version 12\n", "12"},
    };
    // The text is streamed after the check, so a failing case names itself in the output.
    for (const auto& c : cases) EXPECT_EQ(startup::VersionFromText(c.text), c.version) << c.text;
}

TEST(VersionFile, LocalFile) {
    TempDir dir;
    // A missing file is not an error: the default "1001" comes back. A file without a version line
    // gives no value at all, as the next check shows.
    EXPECT_EQ(startup::ReadLocalVersion(dir / "AutoUpdate.inf"), "1001");  // no file
    WriteFile(dir / "AutoUpdate.inf", "[update]\r\nname=Fennimar\r\n");
    EXPECT_EQ(startup::ReadLocalVersion(dir / "AutoUpdate.inf"), std::nullopt);
    WriteFile(dir / "AutoUpdate.inf", "; comment\r\n#VERsion = 1025\r\n");
    EXPECT_EQ(startup::ReadLocalVersion(dir / "AutoUpdate.inf"), "1025");
}

// Only the digits are kept, joined in order: "2.1.5" gives 215 and "1.2.10" gives 1210. Text
// without digits gives 0, and too many digits stop at the largest int.
TEST(VersionFile, NumbersKeepDigitsOnly) {
    EXPECT_EQ(startup::VersionToNumber("2.1.5"), 215);
    EXPECT_EQ(startup::VersionToNumber("1.2.10"), 1210);
    EXPECT_EQ(startup::VersionToNumber("beta"), 0);
    EXPECT_EQ(startup::VersionToNumber("99999999999"), 2147483647);
}

TEST(UpdateServerSetting, UrlFromTheSettingsKey) {
    // Holds the registry for this test only, so the first read finds no setting and gives an empty
    // string.
    test_support::TempRegistry registry;
    EXPECT_EQ(startup::ReadUpdateServer(), "");
    auto key = platform::registry::Key::Create(platform::registry::Hive::CurrentUser,
                                               Globle::kSettingsKey);
    ASSERT_TRUE(key);
    // The blanks round the stored value are trimmed on reading.
    key->SetString(startup::kUpdateServerValue, " http://127.0.0.1:8080/ ");
    EXPECT_EQ(startup::ReadUpdateServer(), "http://127.0.0.1:8080/");
    // The information file path is joined to the server address without doubling its trailing "/".
    // An empty address gives an empty URL, not a bare path.
    EXPECT_EQ(startup::InfoFileUrl(startup::ReadUpdateServer()),
              "http://127.0.0.1:8080/download/Fennimar/AutoUpdate.inf");
    EXPECT_EQ(startup::InfoFileUrl(""), "");
}

// Which events a check fired.
struct Events {
    // The order in which the callbacks ran, so a test can demand exactly one event.
    std::vector<std::string> fired;
    std::string unreachableHost;
    void Attach(AutoUpgrader& upgrader) {
        upgrader.OnNoInfoFile = [this] { fired.push_back("NoInfoFile"); };
        upgrader.OnConnLost = [this] { fired.push_back("ConnLost"); };
        upgrader.OnHostUnreachable = [this](const std::string&, const std::string& host) {
            fired.push_back("HostUnreachable");
            unreachableHost = host;
        };
        // Also sets the out flag to false before returning.
        upgrader.OnLostFile = [this](const std::string&, bool& go, int) {
            fired.push_back("LostFile");
            go = false;
        };
        upgrader.OnCloseApp = [this] { fired.push_back("CloseApp"); };
        upgrader.OnFinished = [this] { fired.push_back("Finished"); };
        upgrader.OnLaterUpgrade = [this] { fired.push_back("LaterUpgrade"); };
        upgrader.OnAborted = [this] { fired.push_back("Aborted"); };
    }
};

// Each test gets its own release folder and a server that reports version "1030", started in
// SetUp.
class UpgradeCheck : public ::testing::Test {
protected:
    void SetUp() override { server.Start(); }
    // Aims the upgrader at the running server's information file and checks against the given
    // local version. A true result means the server has a newer version.
    bool Check(const std::string& local) {
        upgrader.InfoFileURL = startup::InfoFileUrl(server.BaseUrl());
        upgrader.VersionNumber = local;
        return upgrader.CheckUpdate(true);
    }
    TempDir release;
    // Declared after release, so the folder exists when the server is built from its path.
    sim::update::Server server{release.path(), "1030"};
    AutoUpgrader upgrader;
    Events events;
};

TEST_F(UpgradeCheck, ComparesAsNumbers) {
    events.Attach(upgrader);
    EXPECT_TRUE(Check("1025"));
    EXPECT_EQ(upgrader.ServerVersion(), "1030");
    // An equal version is no upgrade.
    EXPECT_FALSE(Check("1030"));
    // 10300 is larger than 1030 as a number, so no upgrade is offered.
    EXPECT_FALSE(Check("10300"));  // a longer number, not a later text
    // A check that reaches the server and reads a version fires no event, whatever the result.
    EXPECT_TRUE(events.fired.empty());
    EXPECT_NE(server.RequestLog().find("GET /download/Fennimar/AutoUpdate.inf"), std::string::npos);
}

TEST_F(UpgradeCheck, EachFaultFiresItsEvent) {
    struct Case {
        sim::update::Fault fault;
        std::string version;
        const char* event;
        // Only the stalled reply is about time; the others wait as the
        // program does, so that a loaded machine never meets the time-out.
        long readTimeoutMs = 20000;
    };
    const std::vector<Case> cases = {
        {sim::update::Fault::NotFound, "1030", "NoInfoFile"},
        {sim::update::Fault::None, "", "NoInfoFile"},  // "#version=" without a number
        {sim::update::Fault::CutBody, "1030", "ConnLost"},
        {sim::update::Fault::Stall, "1030", "ConnLost", 300},
    };
    for (const auto& c : cases) {
        // Set before every check, since the upgrader keeps its HTTP options from one case to the
        // next.
        upgrader.HttpOptions().readTimeoutMs = c.readTimeoutMs;
        Events seen;
        // Attaching replaces every callback, so each case records only its own events.
        seen.Attach(upgrader);
        server.SetFault("AutoUpdate.inf", c.fault);
        // An empty version makes the server send "#version=" with no number.
        server.SetVersion(c.version);
        EXPECT_FALSE(Check("1001"));
        EXPECT_EQ(seen.fired, std::vector<std::string>{c.event}) << c.event;
    }
}

// An information file longer than its cap fails the check, though its first
// line names a newer version.
TEST(UpgradeCheckOversize, FailsAsALostConnection) {
    // The body is the cap's length of "#" plus the version line, so it exceeds the cap by that
    // line's length.
    test_support::HttpServer server;
    server.Serve(startup::kInfoFilePath,
                 "#version=2000\r\n" + std::string(startup::kInfoFileCap, '#'), "text/plain");
    AutoUpgrader upgrader;
    Events seen;
    seen.Attach(upgrader);
    upgrader.InfoFileURL = server.Url(startup::kInfoFilePath);
    upgrader.VersionNumber = "1001";
    // Captures the log so the test can look for the size message.
    platform::log::ScopedCapture log;
    EXPECT_FALSE(upgrader.CheckUpdate(true));
    EXPECT_EQ(seen.fired, std::vector<std::string>{"ConnLost"});
    EXPECT_NE(log.Text().find("larger than " + std::to_string(startup::kInfoFileCap) + " bytes"),
              std::string::npos)
        << log.Text();
}

TEST(UpgradeCheckUnreachable, NoServerListening) {
    // The server lives only inside the block: Start gives its port, and the block's end stops it,
    // so nothing is left listening on that port.
    int port = 0;
    {
        TempDir release;
        sim::update::Server gone(release.path(), "1");
        port = gone.Start();
    }
    AutoUpgrader upgrader;
    Events events;
    events.Attach(upgrader);
    upgrader.InfoFileURL = startup::InfoFileUrl("http://127.0.0.1:" + std::to_string(port));
    upgrader.VersionNumber = "1001";
    EXPECT_FALSE(upgrader.CheckUpdate(true));
    EXPECT_EQ(events.fired, std::vector<std::string>{"HostUnreachable"});
    // The host passed to the event is taken from the URL, without the port.
    EXPECT_EQ(events.unreachableHost, "127.0.0.1");
}

// The hand-over: the fake updater installed as "Wendrel" in a program folder.
class HandOver : public ::testing::Test {
protected:
    // The program folder points at a temp folder, so the updater is looked for there. The
    // endpoint's name becomes WindowName, which is where the updater sends its notices.
    void SetUp() override {
        platform::process::SetProgramFolder(folder.path());
        endpoint = platform::process::MessageEndpoint::Open();
        upgrader.WindowName = endpoint->Name();
        events.Attach(upgrader);
    }
    // Clears the folder again so later tests do not look in a deleted directory.
    void TearDown() override { platform::process::SetProgramFolder({}); }
    // FAKE_UPDATER is the path of the fake updater program, set at build time.
    void InstallUpdater() { std::filesystem::copy_file(FAKE_UPDATER, folder / "Wendrel"); }
    // Delivers notices and the updater's end until `done` or the updater is
    // gone; the bound only keeps a broken run from hanging.
    void Pump(const std::function<bool()>& done) {
        // 300 rounds of polls of up to 100 ms bound the wait to about 30 seconds.
        for (int round = 0; round < 300 && !done(); ++round) {
            std::vector<pollfd> fds{{endpoint->Fd(), POLLIN, 0}};
            // The updater's descriptor is watched only while it exists. When it becomes readable,
            // the updater has ended.
            if (upgrader.UpdaterFd() >= 0) fds.push_back({upgrader.UpdaterFd(), POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
            if (fds[0].revents)
                endpoint->Dispatch([this](const platform::process::WindowMessage& m) {
                    // Only update notices reach the upgrader; other messages are answered with 0.
                    if (m.message == startup::WM_UPDATE_NOTIFY) upgrader.HandleNotify(m.wParam);
                    return int64_t{0};
                });
            // The size check matters because the updater's descriptor may not have been added in
            // this round.
            if (fds.size() > 1 && fds[1].revents) upgrader.UpdaterEnded();
        }
    }
    bool UpdaterGone() const { return upgrader.UpdaterFd() < 0; }

    TempDir folder;
    std::unique_ptr<platform::process::MessageEndpoint> endpoint;
    AutoUpgrader upgrader;
    Events events;
};

// No server is set here, so CheckUpdate(false) goes straight to starting the updater installed in
// the program folder.
TEST_F(HandOver, CloseAppEndsTheProgramWithItsCommandLine) {
    InstallUpdater();
    ScopedEnv log("FAKE_UPDATER_LOG", (folder / "args.txt").string());
    ScopedEnv script("FAKE_UPDATER_SCRIPT", "closeapp");
    ScopedEnv wait("FAKE_UPDATER_WAIT_MS", "50");  // this test process stays
    ASSERT_TRUE(upgrader.CheckUpdate(false));
    Pump([&] { return UpdaterGone(); });
    // Only the close notice raises an event. The updater ending afterwards adds no Finished.
    EXPECT_EQ(events.fired, std::vector<std::string>{"CloseApp"});  // its end is no news
    // The updater gets one argument, app, hwnd and pid joined by ";", with this process's own pid.
    EXPECT_EQ(ReadFile(folder / "args.txt"), "app=Fennimar;hwnd=" + endpoint->Name() +
                                                 ";pid=" + std::to_string(::getpid()) + "\n");
}

// A "finished" notice and an updater that ends with no notice both lead to exactly one Finished
// event.
TEST_F(HandOver, FinishedOrSilentEndGoesOnOnce) {
    InstallUpdater();
    for (const char* how : {"finished", "silent"}) {
        // A new upgrader for each variant keeps its updater state and events apart from the last
        // run.
        AutoUpgrader fresh;
        Events seen;
        seen.Attach(fresh);
        fresh.WindowName = endpoint->Name();
        ScopedEnv script("FAKE_UPDATER_SCRIPT", how);
        ASSERT_TRUE(fresh.CheckUpdate(false));
        // The loop ends once the upgrader has let go of the updater's descriptor, so the last
        // event has arrived.
        for (int round = 0; round < 300 && fresh.UpdaterFd() >= 0; ++round) {
            std::vector<pollfd> fds{{endpoint->Fd(), POLLIN, 0}, {fresh.UpdaterFd(), POLLIN, 0}};
            if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
            if (fds[0].revents)
                endpoint->Dispatch([&](const platform::process::WindowMessage& m) {
                    // Unlike Pump, every message is forwarded without checking its kind.
                    fresh.HandleNotify(m.wParam);
                    return int64_t{0};
                });
            if (fds[1].revents) fresh.UpdaterEnded();
        }
        EXPECT_EQ(seen.fired, std::vector<std::string>{"Finished"}) << how;
    }
}

// No updater is copied into the folder, so the start fails, LostFile fires, and no process id is
// kept.
TEST_F(HandOver, NoUpdaterIsALostFile) {
    EXPECT_FALSE(upgrader.CheckUpdate(false));
    EXPECT_EQ(events.fired, std::vector<std::string>{"LostFile"});
    EXPECT_LT(upgrader.UpdaterPid(), 0);
}

// The fake updater's own round: after UPDN_CLOSEAPP it waits for the caller
// to end, swaps in the new files and starts "<app> /afterupgrade".
TEST(FakeUpdater, SwapsFilesAndRestartsTheCallerOnceItEnds) {
    // folder is the program folder; files holds the new files the updater copies in.
    TempDir folder, files;
    std::filesystem::copy_file(FAKE_UPDATER, folder / "Wendrel");
    WriteFile(folder / "AutoUpdate.inf", "#version=1025\r\n");
    // The restarted program names its arguments in a file that appears whole
    // (written beside it and renamed): the test may look at any moment.
    WriteFile(folder / "Fennimar",
              "#!/bin/sh\nd=\"$(dirname \"$0\")\"\necho \"$@\" > \"$d/started.tmp\"\n"
              "mv \"$d/started.tmp\" \"$d/started.txt\"\n");
    std::filesystem::permissions(folder / "Fennimar", std::filesystem::perms::owner_all);
    WriteFile(files / "AutoUpdate.inf", "#version=1030\r\n");
    WriteFile(files / "DICTIONARY.xml", "<DICTIONARY UPDATED=\"1\"/>");
    ScopedEnv from("FAKE_UPDATER_FILES", files.path().string());
    ScopedEnv script("FAKE_UPDATER_SCRIPT", "closeapp");

    auto endpoint = platform::process::MessageEndpoint::Open();
    pid_t caller = -1, updater = -1;
    // posix_spawn takes non-const char pointers, hence the writable arrays.
    char sleepPath[] = "/bin/sleep", forever[] = "600";
    char* sleepArgs[] = {sleepPath, forever, nullptr};
    // A long sleep plays the caller, so the test decides when it ends.
    ASSERT_EQ(::posix_spawn(&caller, sleepPath, nullptr, nullptr, sleepArgs, environ), 0);
    std::string program = (folder / "Wendrel").string();
    // The same argument form the upgrader builds, as checked in
    // CloseAppEndsTheProgramWithItsCommandLine.
    std::string line = "app=Fennimar;hwnd=" + endpoint->Name() + ";pid=" + std::to_string(caller);
    char* args[] = {program.data(), line.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&updater, program.c_str(), nullptr, nullptr, args, environ), 0);

    std::vector<int64_t> notices;
    // Waits up to about 30 seconds for the first notice.
    for (int round = 0; round < 300 && notices.empty(); ++round) {
        pollfd p{endpoint->Fd(), POLLIN, 0};
        if (::poll(&p, 1, 100) > 0)
            endpoint->Dispatch([&](const platform::process::WindowMessage& m) {
                notices.push_back(m.wParam);
                return int64_t{0};
            });
    }
    EXPECT_EQ(notices, std::vector<int64_t>{startup::UPDN_CLOSEAPP});
    // Files stay until the caller has ended.
    EXPECT_EQ(ReadFile(folder / "AutoUpdate.inf"), "#version=1025\r\n");
    ::kill(caller, SIGTERM);
    ::waitpid(caller, nullptr, 0);
    // Starts at -1 so a status that waitpid never filled in cannot pass as exit 0.
    int status = -1;
    ASSERT_EQ(::waitpid(updater, &status, 0), updater);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(folder / "AutoUpdate.inf"), "#version=1030\r\n");
    EXPECT_EQ(ReadFile(folder / "DICTIONARY.xml"), "<DICTIONARY UPDATED=\"1\"/>");
    // 1500 sleeps of 20 ms each allow the restarted program about 30 seconds to write its file.
    for (int round = 0; round < 1500 && !std::filesystem::exists(folder / "started.txt"); ++round)
        ::poll(nullptr, 0, 20);
    EXPECT_EQ(ReadFile(folder / "started.txt"), "/afterupgrade\n");
}

}  // namespace
