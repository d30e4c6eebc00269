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
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWebEngineView>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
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

// A widget of the plug-in's class of that name (the plug-in's classes carry
// no meta-object of their own; their run-time type names them).
bool IsOfClass(const QWidget* widget, const std::string& name) {
    return widget && std::string(typeid(*widget).name()).find(name) != std::string::npos;
}

QWidget* FindWidgetOfClass(const std::string& name) {
    for (QWidget* widget : QApplication::allWidgets())
        if (IsOfClass(widget, name)) return widget;
    return nullptr;
}

// A modal dialog of that class that runs (shown).
QDialog* FindRunningModal(const std::string& name) {
    for (QWidget* widget : QApplication::allWidgets())
        if (IsOfClass(widget, name) && widget->isVisible() &&
            widget->testAttribute(Qt::WA_ShowModal))
            return qobject_cast<QDialog*>(widget);
    return nullptr;
}

// A module window's modal dialog (run on the stack, the window its parent or
// the code that waits for it) is open when the account goes offline, switches,
// or the plug-in is unloaded: the window goes, the dialog's run ends, and the
// code that ran it does not go on with the window that is gone. The host goes
// on: a new panel, and the module opens a new window.
TEST_F(OnlineStress, AModalDialogOpenWhenItsWindowIsRemovedEndsSafely) {
    enum class Event { Offline, AccountSwitch, Unload };
    struct Row {
        const char* what;
        const char* module;  // the panel's link text
        const char* window;  // the module window's class
        const char* link;    // the link of its page that runs the modal
        const char* modal;   // the modal dialog's class
        Event event;
    };
    const std::vector<Row> rows = {
        {"archive view, offline", "网上受理", "CArchivesList", "#open1|9999", "CArchivesView",
         Event::Offline},
        {"archive view, account switch", "网上受理", "CArchivesList", "#open1|9999",
         "CArchivesView", Event::AccountSwitch},
        {"archive view, unload", "网上受理", "CArchivesList", "#open1|9999", "CArchivesView",
         Event::Unload},
        {"draft dialog, offline", "网上受理", "CArchivesList", "#open2|9999", "CArchivesNewDlg",
         Event::Offline},
        {"draft dialog, account switch", "网上受理", "CArchivesList", "#open2|9999",
         "CArchivesNewDlg", Event::AccountSwitch},
        {"reading list, offline", "通知公告", "CNoticeList", "#read|9999", "CNoticeReadingList",
         Event::Offline},
        {"reading list, account switch", "通知公告", "CNoticeList", "#read|9999",
         "CNoticeReadingList", Event::AccountSwitch},
        {"reading list, unload", "通知公告", "CNoticeList", "#read|9999", "CNoticeReadingList",
         Event::Unload},
    };
    WriteFile(program_.path() / "Config/SoftMgr.xml",
              "<list><item><name>通知公告</name><enabled>1</enabled><type>0</type>"
              "<modulename>Notices</modulename></item><item><name>网上受理</name>"
              "<enabled>1</enabled><type>0</type><modulename>Archives</modulename></item>"
              "</list>\n");
    Configure("http://127.0.0.1:9/");
    const auto runScript = [](QWebEngineView* view, const std::string& script) {
        // Not waited for: the page may be gone before it answers.
        view->page()->runJavaScript(QString::fromStdString(script));
    };
    // Opens the module from the panel's link and waits for its window.
    const auto openModule = [&](FakeMessengerHost& host, const Row& row) -> QWidget* {
        if (host.Frames().size() != 1) return nullptr;
        auto* panel = static_cast<QWidget*>(host.Frames()[0].window);
        auto* view = panel->findChild<QWebEngineView*>();
        if (!view) return nullptr;
        const std::string click =
            "(function(){var a=Array.prototype.find.call(document.querySelectorAll("
            "\"a[href^='#open|']\"),function(a){return a.textContent.indexOf('" +
            std::string(row.module) + "')>=0});if(a)a.click();})()";
        QWidget* window = nullptr;
        QElapsedTimer sinceClick;
        test_support::WaitFor([&] { return (window = FindWidgetOfClass(row.window)) != nullptr; },
                              30000,
                              [&] {
                                  if (sinceClick.isValid() && sinceClick.elapsed() < 300) return;
                                  sinceClick.start();
                                  runScript(view, click);
                              });
        return window;
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeMessengerHost& host = Start("wangli");
        host.GoOnline();
        QPointer<QWidget> window = openModule(host, row);
        ASSERT_FALSE(window.isNull()) << "the module window did not open";
        auto* view = window->findChild<QWebEngineView*>();
        ASSERT_NE(view, nullptr);

        // The event comes as soon as the dialog runs: from within its run.
        // A second click of the page follows it at once: it comes to a window
        // that is gone, and must open nothing (a dialog run for it then would
        // wait for ever); one that runs all the same fails the test and is
        // ended.
        QPointer<QWidget> modal;
        bool happened = false;
        QPointer<QWebEngineView> windowView(view);
        const std::string clickScript =
            "(function(){var a=document.createElement('a');a.href='" + std::string(row.link) +
            "';a.textContent='x';document.body.appendChild(a);a.click();})()";
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QDialog* running = FindRunningModal(row.modal);
            if (!running) return;
            if (happened) {
                if (running == modal) return;
                ADD_FAILURE() << "a modal dialog ran for a window that was removed";
                running->reject();
                return;
            }
            modal = running;
            happened = true;
            if (windowView) runScript(windowView, clickScript);
            switch (row.event) {
                case Event::Offline:
                    host.GoOffline();
                    break;
                case Event::AccountSwitch:
                    host.Core().SetAccount("zhangwei", "pw", "zhangwei");
                    host.Core().SetStatus(VOSTRY_STATUS_ONLINE, true);
                    break;
                case Event::Unload:
                    host.UnloadPlugin();
                    break;
            }
        });
        watch.start();
        // Links are taken once the window's page is complete: clicked until the
        // dialog runs. The wait returns only once the dialog's run has ended and
        // the code that ran it has returned.
        QElapsedTimer sinceClick;
        sinceClick.start();
        const bool ran =
            test_support::WaitFor([&] { return happened; }, 30000,
                                  [&] {
                                      if (happened || !windowView || sinceClick.elapsed() < 300)
                                          return;
                                      sinceClick.restart();
                                      runScript(windowView, clickScript);
                                  });
        ASSERT_TRUE(ran) << "the modal dialog never ran";
        EXPECT_TRUE(test_support::WaitFor([&] { return modal.isNull(); }, 5000))
            << "the modal dialog is still there";
        // Deleted at once, or once its code has returned.
        EXPECT_TRUE(test_support::WaitFor([&] { return window.isNull(); }, 5000))
            << "the removed window is still there";
        watch.stop();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

        // The host goes on: a new panel (a new plug-in after the unload), and
        // the module opens a new window (the registry holds no stale entry).
        if (row.event == Event::Unload) {
            host_.reset();
            Start("wangli").GoOnline();
        } else {
            if (row.event == Event::Offline) EXPECT_TRUE(host.Frames().empty());
            host.GoOnline();
        }
        ASSERT_EQ(host_->Frames().size(), 1u);
        QPointer<QWidget> again = openModule(*host_, row);
        EXPECT_FALSE(again.isNull()) << "the module does not open again";
        EXPECT_EQ(host_->UnloadPlugin(), 0);
        host_.reset();
    }
}

}  // namespace
