// The real Vostry.so in the in-process messenger host, driven through online
// changes, account switches and quits while its servers hang: a tax service
// that never answers, POP3 servers that trickle or stay mute. Every online
// change must end with a panel that asks for its settings, no change may hold
// the host's thread, and no thread of the plug-in may outlive what it uses
// (the sanitizer pass runs this too).
//
// VOSTRY_STRESS_ROUNDS sets the rounds of the account-switch stress (a few by
// default, so that the suite stays quick; 200 for a soak).
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/messenger-host/plugin_link.h"
#include "platform/process/process.h"
#include "platform/ui/messagebox.h"
#include "sim/tax-service/tax_service.h"
#include "support/fake-messenger/fake_messenger.h"
#include "support/fixtures/browser_app.h"
#include "support/fixtures/temp_dir.h"
#include "support/mailserver/slow_server.h"
#include "support/stallserver/stall_server.h"

// The browser engine (Chromium inside QtWebEngine) frees some of its own
// objects with a sized delete of another size, and keeps a few (allocated
// and held inside it alone); a panel made and removed dozens of times meets
// both. Only those are let pass here, for this program; the environment's
// options still hold for every other finding.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libQt6WebEngineCore.so\n"; }

namespace {

using namespace std::chrono_literals;
using test_support::FakeMessengerHost;
using test_support::StallServer;
using test_support::TempDir;
using test_support::WriteFile;
using Clock = std::chrono::steady_clock;

// How long one online change may hold the host's thread: it waits on no
// worker and no server, but makes or removes a panel with its page (generous
// for a loaded machine under the sanitizers; a held thread waited for a
// request's own time-out, 30 s and more, and here the clock stands still).
constexpr auto kChangeBound = 5s;

int Rounds(int fallback) {
    const char* text = std::getenv("VOSTRY_STRESS_ROUNDS");
    const int rounds = text ? std::atoi(text) : 0;
    return rounds > 0 ? rounds : fallback;
}

// Runs the event loop (and moves the fake clock on, when given) until `done`
// holds or `within` of real time has passed.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds within,
               platform::clock::FakeClock* clock = nullptr) {
    const auto end = Clock::now() + within;
    while (!done()) {
        if (Clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (clock) clock->Advance(250ms);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The plug-in's program folder (the shipped plug-in and mail library, a
// configuration naming the tax service and the local mail server) and a
// profile folder.
class OnlineStress : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::App();
        const auto folder = program_.path();
        std::filesystem::create_directories(folder / "Config");
        std::filesystem::create_directory_symlink(VOSTRY_DIR "/Plugins", folder / "Plugins");
        std::filesystem::create_symlink(VOSTRY_DIR "/Ostrel.so", folder / "Ostrel.so");
        std::filesystem::copy_file(VOSTRY_DIR "/Config/SoftMgr.xml", folder / "Config/SoftMgr.xml");
        WriteFile(folder / "Config/Setting.ini", "[appsetting]\napptype=1\n");
        platform::process::SetProgramFolder(folder);
    }
    void TearDown() override {
        host_.reset();
        platform::process::SetProgramFolder({});
    }

    void Configure(const std::string& serviceUrl, int pop3Port = 9) {
        WriteFile(program_.path() / "Config/Vostry.xml",
                  "<config><server><bossurl>" + serviceUrl +
                      "</bossurl><server>127.0.0.1</server></server></config>");
        // POP3 to the given server; SMTP nowhere.
        WriteFile(program_.path() / "Ostrel.ini",
                  "[ports]\n25=9\n110=" + std::to_string(pop3Port) + "\n");
    }

    // The host with the plug-in loaded, its modules loaded, the account set.
    FakeMessengerHost& Start(const std::string& login) {
        FakeMessengerHost::Options options;
        options.profileDir = profile_.path();
        host_ = std::make_unique<FakeMessengerHost>(options);
        host_->Core().SetAccount(login, "pw", login);
        std::string why;
        EXPECT_TRUE(host_->LoadPlugin(VOSTRY_PLUGIN, &why)) << why;
        host_->Core().FireModulesLoaded();
        return *host_;
    }

    // Runs `change` on this (the host's) thread and says how long it held it.
    static Clock::duration Held(const std::function<void()>& change) {
        const auto start = Clock::now();
        change();
        return Clock::now() - start;
    }

    TempDir program_{"vostry-stress-program"};
    TempDir profile_{"vostry-stress-profile"};
    std::unique_ptr<FakeMessengerHost> host_;
    platform::ui::ScopedRecordingBoxes boxes_;
};

// A tax service that takes each request and never answers. Offline and at
// once online again, round after round: neither change holds the host's
// thread, each ends with one panel whose settings request reaches the
// service, and the request of the panel before is given up (the stop holds
// whenever it comes: before its request began, or during it). The suite's
// clock stands still, so no request ends by its own time-out.
TEST_F(OnlineStress, OfflineAndOnlineAgainstAHangingTaxServiceAlwaysAskAnew) {
    StallServer service({{StallServer::ReadRequestHead(), StallServer::Silent()}});
    ASSERT_TRUE(service.Running());
    platform::clock::ScopedFakeClock clock;
    Configure("http://" + service.Address() + "/");
    FakeMessengerHost& host = Start("wangli");
    host.GoOnline();
    ASSERT_TRUE(service.WaitForStalled(1, 10s));

    const int rounds = 50;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_LT(Held([&] { host.GoOffline(); }), kChangeBound);
        EXPECT_LT(Held([&] { host.GoOnline(); }), kChangeBound);
        ASSERT_EQ(host.Frames().size(), 1u);
        // The new panel asks within a moment; the old panel's request ends.
        ASSERT_TRUE(PumpUntil([&] { return service.Stalled() > round; }, 5s))
            << "no settings request after the online change";
        ASSERT_TRUE(PumpUntil([&] { return service.Abandoned() >= round; }, 5s))
            << "the removed panel's request is still waiting";
    }
    EXPECT_EQ(service.Stalled(), rounds + 1);
    EXPECT_EQ(boxes_.Count(), 0u);
    EXPECT_LT(Held([&] { host.UnloadPlugin(); }), kChangeBound);
    EXPECT_TRUE(service.WaitForAbandoned(rounds + 1, 5000ms));
}

// Account switches on the bureau side while the mail server trickles its
// one mail or never answers: the first account polls, the switch restarts
// the poller for the other account (the old one is not waited for), then
// offline, sometimes online and offline again, and the quit. None of it may
// hold the host's thread, and no worker may outlive what it uses.
TEST_F(OnlineStress, AccountSwitchOfflineOnlineAndQuitAgainstSlowMailServers) {
    sim::tax::Server service{std::filesystem::path(TAX_SIM_DATA)};
    service.Start();
    using Mode = test_support::SlowMailServer::Mode;
    test_support::SlowMailServer trickle(Mode::Trickle);
    test_support::SlowMailServer mute(Mode::Mute);
    ASSERT_TRUE(trickle.Running());
    ASSERT_TRUE(mute.Running());
    platform::clock::ScopedFakeClock clock;

    const int rounds = Rounds(4);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        test_support::SlowMailServer& mail = round % 2 ? mute : trickle;
        Configure(service.BaseUrl(), mail.Port());
        // The poller reaches the server once its first wait has passed.
        const auto polled = [&](int before) {
            return PumpUntil([&] { return mail.Connections() > before; }, 20s, &clock);
        };
        FakeMessengerHost& host = Start("wangli");
        int connections = mail.Connections();
        // The program's first panel starts the browser engine: not timed.
        const auto online = Held([&] { host.GoOnline(); });
        if (round > 0) EXPECT_LT(online, kChangeBound);
        ASSERT_TRUE(polled(connections)) << "the first account never polled";

        // The account switch: the other login, online once more.
        connections = mail.Connections();
        EXPECT_LT(Held([&] {
                      host.Core().SetAccount("zhangwei", "pw", "zhangwei");
                      host.Core().SetStatus(VOSTRY_STATUS_ONLINE, true);
                  }),
                  kChangeBound);
        // Some rounds go offline while the new poller still waits, some
        // once it asks the server.
        if (round % 4 < 2) ASSERT_TRUE(polled(connections)) << "the new account never polled";
        EXPECT_LT(Held([&] { host.GoOffline(); }), kChangeBound);
        EXPECT_TRUE(host.Frames().empty());
        if (round % 3 == 0) {
            EXPECT_LT(Held([&] { host.GoOnline(); }), kChangeBound);
            PumpUntil([] { return false; }, 50ms, &clock);
            EXPECT_LT(Held([&] { host.GoOffline(); }), kChangeBound);
        }
        PumpUntil([] { return false; }, 20ms);
        // The quit.
        EXPECT_LT(Held([&] { host.UnloadPlugin(); }), kChangeBound);
        host_.reset();
    }
    EXPECT_EQ(boxes_.Count(), 0u);
}

}  // namespace
