// The start-up window's step machine against test servers, with a fake
// upgrade check and the suite's fake clock for the watchdog.
#include "client/app/Logo.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "client/app/webBrowerMain.h"
#include "client/db/Sqlitedb.h"
#include "client/session/Globle.h"
#include "client/startup/DictionaryImport.h"
#include "client/startup/ServerProbe.h"
#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/ui/messagebox.h"
#include "platform/xml/xml.h"
#include "sim/common/gzip_bomb.h"
#include "sim/update-server/update_server.h"
#include "tests/support/fixtures/temp_dir.h"
#include "tests/support/httpserver/http_server.h"

namespace {

using namespace std::chrono_literals;

// A port where nothing listens.
std::string ClosedUrl() { return "http://127.0.0.1:1/start"; }

// Wraps each URL as <entry><URL>url</URL></entry> inside a <ServerURLs> root, with the URL put in
// as it stands. For example, ServerList({"u"}) gives "<?xml
// …?>\n<ServerURLs><ServerURL><URL>u</URL></ServerURL></ServerURLs>". Passing "Server" as the
// entry builds a list that has no ServerURL element at all.
std::string ServerList(const std::vector<std::string>& urls, const char* entry = "ServerURL") {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ServerURLs>";
    for (const auto& url : urls)
        xml += std::string("<") + entry + "><URL>" + url + "</URL></" + entry + ">";
    return xml + "</ServerURLs>";
}

// A snapshot of the window taken when Run stops. result stays -1 when QDialog::finished never
// fired, because the window was left waiting on its buttons.
struct Outcome {
    bool finished = false;
    int result = -1;
    std::string label1;
    bool okShown = false;
    bool cancelShown = false;
    bool label3Shown = false;
    bool dotsShown = false;
    bool offline = false;
};

class StartupWindow : public ::testing::Test {
protected:
    // Points the window's services at fakes rooted in the temporary folder. The upgrade check
    // counts its calls and returns upgradeFound, and COM registration always reports success. The
    // test servers also get their pages here.
    void SetUp() override {
        services.probe = &probe;
        // The probe reads the list file anew on each run, so a test can rewrite or remove it
        // between windows.
        services.probeServers = [this] { return probe.Run(folder / startup::kServerListFile); };
        services.checkForUpgrade = [this] {
            ++upgradeChecks;
            return upgradeFound;
        };
        services.registerComServer = [](const std::string&) { return true; };
        services.programFolder = folder.path();
        services.databasePath = (folder / "Fennimar.txt").string();
        // /start and /ok answer with 200 bodies. /missing answers 404, which counts as a failed
        // try.
        server.Serve("/start", "start page");
        server.Serve("/ok", "the internet");
        server.Handle("/missing", [](auto&&...) { return test_support::HttpServer::Reply{404}; });
        // A page that would unpack to 2 GiB: its status answers, its body is
        // read no further than the cap.
        const auto bomb = std::make_shared<std::string>(sim::GzipBomb("<html>", size_t(2) << 30));
        // The compressed body is built once and shared by pointer, so the handler's copies of the
        // lambda do not each hold it.
        server.HandleRequest("/huge", [bomb](const test_support::HttpServer::Request&) {
            return test_support::HttpServer::Reply{.contentType = "application/octet-stream",
                                                   .body = *bomb,
                                                   .headers = {{"Content-Encoding", "gzip"}}};
        });
        // Short dot and step intervals keep each run fast. The ten-minute watchdog never fires
        // within the 60 s guard that Run uses.
        timings.dots = 5ms;
        timings.steps = 10ms;
        timings.watchdog = 10min;  // the watchdog's own test shortens it
    }

    void WriteServerList(const std::string& xml) {
        test_support::WriteFile(folder / startup::kServerListFile, xml);
    }

    // Runs the window until it ends or shows its buttons (or `until` holds).
    Outcome Run(Tfrmlogo& logo, const std::function<bool()>& until = {}) {
        // Stops on the first of four events: the dialog finishing, the Cancel button appearing
        // (the window now waits for a press), `until` holding, or 60 s passing. Events are
        // processed in slices of 10 ms. The visible state is then read from the widgets.
        Outcome outcome;
        QObject::connect(&logo, &QDialog::finished, [&outcome](int result) {
            outcome.finished = true;
            outcome.result = result;
        });
        logo.open();
        // Makes a window that never settles fail its expectations instead of hanging the suite.
        const QDeadlineTimer guard(60000);
        while (!outcome.finished && logo.btnCancel->isHidden() && !(until && until()) &&
               !guard.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        outcome.label1 = logo.Label1->text().toStdString();
        outcome.okShown = !logo.btnOk->isHidden();
        outcome.cancelShown = !logo.btnCancel->isHidden();
        outcome.label3Shown = !logo.Label3->isHidden();
        outcome.dotsShown = !logo.Label2->isHidden();
        outcome.offline = logo.OfflineMode();
        return outcome;
    }

    test_support::TempRegistry registry;
    test_support::TempDir folder{"fennimar-logo"};
    test_support::HttpServer server;
    startup::ServerProbe probe;
    Tfrmlogo::Services services;
    Tfrmlogo::Timings timings;
    // upgradeChecks counts calls to the fake check. upgradeFound is its answer: 0 lets the steps
    // go on, and 1 makes the window start an update.
    int upgradeChecks = 0;
    int upgradeFound = 0;
};

// Each case sets the stored home page, the server list file and the network test page, then checks
// the labels, the buttons and the address that is stored afterwards.
TEST_F(StartupWindow, ProbeOutcomes) {
    const std::string online = "Fennimar服务器网络测试正常，进入在线开票系统";
    const std::string offline = "温馨提示：您已进入离线开票系统！";
    const std::string noNetwork = "您的网络没有连接，请连接后重新登录！";
    struct Case {
        const char* name;
        std::string homePage;
        std::optional<std::string> serverList;  // nullopt: no file
        std::string testPage;
        std::string label1;
        bool okShown, cancelShown, label3Shown;
        std::string homePageAfter;
        bool bodyCut = false;   // a reply past the cap was read no further
        bool dripping = false;  // the test page trickles in, 2 s of the suite's clock a byte
    };
    // The update stand-in, whose files can trickle in: one of its packed files
    // (a type that goes out as it is, byte by byte) is the test page.
    test_support::TempDir release;
    // The page reads "0,1,…,499,". Served as a packed file under the Drip fault, it arrives one
    // byte at a time.
    std::string page;
    for (int i = 0; i < 500; ++i) page += std::to_string(i) + ",";
    test_support::WriteFile(release / "page.html", page);
    sim::update::Server updates(release.path(), "1030");
    updates.Start();
    updates.SetFault("page.html.zip", sim::update::Fault::Drip);
    const Case cases[] = {
        // The stored address answers: OK at once, written back trimmed, the
        // list is not walked.
        {"stored answers", "  " + server.Url("/start") + " ", ServerList({server.Url("/list")}),
         server.Url("/ok"), online, false, false, false, server.Url("/start")},
        // The stored address fails; the second entry answers and is stored.
        {"second entry", server.Url("/missing"), ServerList({ClosedUrl(), server.Url("/start")}),
         server.Url("/ok"), online, false, false, false, server.Url("/start")},
        // Siblings count whatever their name; an entry without URL is a failed try.
        {"any sibling", ClosedUrl(),
         "<L><ServerURL/><Other><URL>" + server.Url("/start") + "</URL></Other></L>",
         server.Url("/ok"), online, false, false, false, server.Url("/start")},
        // No ServerURL element: false though the stored address answers.
        {"no ServerURL element", server.Url("/start"), ServerList({server.Url("/start")}, "Server"),
         server.Url("/ok"), offline, true, true, true, server.Url("/start")},
        {"no server list", server.Url("/start"), std::nullopt, server.Url("/ok"), offline, true,
         true, true, server.Url("/start")},
        // No server and no internet: only "退出".
        {"no network", ClosedUrl(), ServerList({server.Url("/missing")}), ClosedUrl(), noNetwork,
         false, true, false, ClosedUrl()},
        // No test page set: the start goes on offline.
        {"no test page", ClosedUrl(), ServerList({ClosedUrl()}), "", offline, true, true, true,
         ClosedUrl()},
        // Replies past the cap answer by their status, for the probe and the
        // network test alike.
        {"huge start page", server.Url("/huge"), ServerList({server.Url("/list")}),
         server.Url("/ok"), online, false, false, false, server.Url("/huge"), true},
        {"huge test page", ClosedUrl(), ServerList({ClosedUrl()}), server.Url("/huge"), offline,
         true, true, true, ClosedUrl(), true},
        // Within the read time-out byte by byte, the page has not come by the
        // deadline: no network.
        {"dripping test page", ClosedUrl(), ServerList({ClosedUrl()}),
         updates.BaseUrl() + sim::update::kFolder + "page.html.zip", noNetwork, false, true, false,
         ClosedUrl(), false, true},
    };
    // State carries over between windows, so the home page, the list file and the test page are
    // all reset for each case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Globle::WriteHomePage(c.homePage));
        std::filesystem::remove(folder / startup::kServerListFile);
        if (c.serverList) WriteServerList(*c.serverList);
        services.networkTestPage = c.testPage;
        // The hit count taken before the run lets the later check prove that no URL in the list
        // was fetched while the stored address answered.
        const int listHits = server.Hits("/list");

        platform::log::ScopedCapture log;
        std::optional<platform::clock::ScopedFakeClock> clock;
        // The fake clock only exists in the dripping case. Each dripped byte moves it on 2 s, so
        // the network test passes its deadline on the suite's clock while no single byte is late.
        if (c.dripping) {
            clock.emplace();
            updates.SetDripPace([&clock] { clock->Advance(2s); });
        }
        Tfrmlogo logo(false, services, timings);
        const Outcome outcome = Run(logo);
        // The pace callback captures the optional clock by reference. It is cleared before the
        // clock is destroyed at the end of the iteration.
        updates.SetDripPace({});
        // The "not read on" log line must appear for the two huge cases and for no other case.
        EXPECT_EQ(log.Text().find("which is not read on") != std::string::npos, c.bodyCut)
            << log.Text();
        // The deadline message has to name kNetworkTestDeadlineMs exactly, and it must appear only
        // for the dripping page.
        EXPECT_EQ(
            log.Text().find("did not end within its deadline of " +
                            std::to_string(startup::kNetworkTestDeadlineMs)) != std::string::npos,
            c.dripping)
            << log.Text();
        EXPECT_EQ(outcome.label1, c.label1);
        EXPECT_EQ(outcome.okShown, c.okShown);
        EXPECT_EQ(outcome.cancelShown, c.cancelShown);
        EXPECT_EQ(outcome.label3Shown, c.label3Shown);
        EXPECT_EQ(Globle::ReadHomePage(), c.homePageAfter);
        EXPECT_EQ(server.Hits("/list"), listHits);
        // An online outcome closes the window with Accepted. Every other outcome leaves it waiting
        // offline with the dots stopped, and Label3 holds its notice only when it is shown.
        if (c.label1 == online) {
            EXPECT_TRUE(outcome.finished);
            EXPECT_EQ(outcome.result, QDialog::Accepted);
            EXPECT_FALSE(outcome.offline);
        } else {
            EXPECT_FALSE(outcome.finished);
            EXPECT_TRUE(outcome.offline);
            EXPECT_FALSE(outcome.dotsShown);
            EXPECT_FALSE(logo.DotsRunning());
            EXPECT_EQ(logo.Label3->text().toStdString(),
                      c.label3Shown ? "在线系统部分功能将不能使用" : "");
            // "退出" ends the window with Cancel.
            logo.btnCancel->click();
            // In each waiting case, "退出" gives Rejected, whether or not OK is shown.
            EXPECT_EQ(logo.result(), QDialog::Rejected);
        }
    }
    // One upgrade check per case: 10 windows, 10 checks.
    EXPECT_EQ(upgradeChecks, static_cast<int>(std::size(cases)));
}

// With autoAnswer, the window presses its default button itself. The stored address and the list
// both fail. A reachable test page then ends in Accepted, meaning an offline start, and an
// unreachable one ends in Rejected. Both runs leave offline mode set.
TEST_F(StartupWindow, UnattendedRunsPressTheDefaultButton) {
    ASSERT_TRUE(Globle::WriteHomePage(ClosedUrl()));
    WriteServerList(ServerList({ClosedUrl()}));
    services.autoAnswer = true;
    for (const auto& [testPage, result] : {std::pair{server.Url("/ok"), QDialog::Accepted},
                                           std::pair{ClosedUrl(), QDialog::Rejected}}) {
        services.networkTestPage = testPage;
        Tfrmlogo logo(false, services, timings);
        Outcome outcome;
        QObject::connect(&logo, &QDialog::finished, [&outcome](int r) {
            outcome.finished = true;
            outcome.result = r;
        });
        logo.open();
        const QDeadlineTimer guard(60000);
        // Run is not used here, because its loop would stop as soon as Cancel appears, before the
        // automatic press.
        while (!outcome.finished && !guard.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(outcome.result, result) << testPage;
        EXPECT_TRUE(logo.OfflineMode());
    }
}

// upgradeFound = 1 sends the window into the update branch. The window registers itself as the
// global frmlogo, which is what the update's events reach.
TEST_F(StartupWindow, AnUpdateBeingInstalledStopsTheStepsUntilItsEventsClickOk) {
    ASSERT_TRUE(Globle::WriteHomePage(server.Url("/start")));
    WriteServerList(ServerList({server.Url("/start")}));
    upgradeFound = 1;
    Tfrmlogo logo(false, services, timings);
    EXPECT_EQ(frmlogo, &logo);
    // Stops right after the first upgrade check. The twenty extra slices below give any later step
    // time to run, so the checks after them show that none did: /start was never probed.
    Outcome outcome = Run(logo, [this] { return upgradeChecks > 0; });
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(logo.Label1->text().toStdString(), "有可用更新，开始更新文件");
    EXPECT_EQ(server.Hits("/start"), 0);
    EXPECT_FALSE(outcome.finished);
    // OK from outside finishes the window online, with Accepted.
    frmlogo->ClickOk();
    EXPECT_EQ(logo.result(), QDialog::Accepted);
    EXPECT_FALSE(logo.OfflineMode());
}

// /hang records that it was reached and then blocks for up to 30 s. A probe time-out of 600000 ms
// leaves the watchdog as the only thing that can end the request.
TEST_F(StartupWindow, WatchdogCutsAHungProbeFromItsStart) {
    platform::clock::ScopedFakeClock clock;
    platform::log::ScopedCapture log;
    std::atomic<bool> arrived{false};
    server.Handle("/hang", [&](auto&&...) {
        arrived = true;
        server.WaitForRelease(30s);
        return test_support::HttpServer::Reply{200};
    });
    ASSERT_TRUE(Globle::WriteHomePage(server.Url("/hang")));
    WriteServerList(ServerList({ClosedUrl()}));
    services.networkTestPage = server.Url("/ok");
    probe.timeoutMs = 600000;  // only the watchdog may end the request
    timings.watchdog = 100ms;

    Tfrmlogo logo(false, services, timings);
    // Once the probe hangs, its time runs out on the suite's clock (the tick
    // runs inside the probe's wait, as the watchdog does).
    bool advanced = false;
    // The 5 ms tick moves the fake clock on by 121 s once, after the request has arrived. The
    // watchdog's 100 ms are then long past, and the probe is cut off and counted as failed. With
    // the only list entry closed, the window ends offline.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (arrived && !advanced) {
            clock.Advance(121s);
            advanced = true;
        }
    });
    tick.start(5ms);
    const Outcome outcome = Run(logo);
    // Unblocks the handler so the server can shut down.
    server.Release();
    EXPECT_TRUE(advanced);
    EXPECT_EQ(outcome.label1, "温馨提示：您已进入离线开票系统！");
    EXPECT_FALSE(logo.WatchdogRunning());
    EXPECT_NE(log.Text().find("cut off"), std::string::npos) << log.Text();
}

// A 5 ms watchdog expires during the 300 ms step delay, before the probe starts. The check records
// whether it is still running at the upgrade check, and nothing may be logged as "cut off".
TEST_F(StartupWindow, WatchdogBeforeTheProbeEndsAtOnce) {
    ASSERT_TRUE(Globle::WriteHomePage(server.Url("/start")));
    WriteServerList(ServerList({server.Url("/start")}));
    timings.watchdog = 5ms;
    timings.steps = 300ms;
    bool watchdogRanAtCheck = true;
    // The check is installed before the window exists, so it reads the window through this
    // pointer, which is set right after construction.
    Tfrmlogo* current = nullptr;
    services.checkForUpgrade = [&] {
        watchdogRanAtCheck = current->WatchdogRunning();
        return 0;
    };
    platform::log::ScopedCapture log;
    Tfrmlogo logo(false, services, timings);
    current = &logo;
    const Outcome outcome = Run(logo);
    EXPECT_FALSE(watchdogRanAtCheck);
    EXPECT_EQ(outcome.result, QDialog::Accepted);
    EXPECT_EQ(log.Text().find("cut off"), std::string::npos);
}

class AfterUpgrade : public StartupWindow {
protected:
    // Every test here starts with a reachable home page and list, real COM registration, and a
    // database seeded with dictionary code OLD and one amount row. The dictionary file is marked
    // UPDATED="1" with codes A and B.
    void SetUp() override {
        StartupWindow::SetUp();
        ASSERT_TRUE(Globle::WriteHomePage(server.Url("/start")));
        WriteServerList(ServerList({server.Url("/start")}));
        services.registerComServer = &TfrmMain::RegisterComServer;
        SqliteDb db;
        db.OpenFile(services.databasePath);
        db.RunStatement(
            "INSERT INTO KVB_DICTIONARY (CODE) VALUES ('OLD');"
            "INSERT INTO KVB_TAXPAYER_AMOUNT (AMOUNT_ID) VALUES (1);");
        test_support::WriteFile(folder / startup::kDictionaryFile,
                                "<D UPDATED=\"1\"><R><CODE>A</CODE></R><R><CODE>B</CODE></R></D>");
    }
    // Returns the dictionary codes in rowid order, each followed by ";", then the count of amount
    // rows. "A;B;0" means the import replaced OLD and emptied the amount table, while "OLD;1"
    // means nothing changed.
    std::string Codes() {
        SqliteDb db;
        db.OpenFile(services.databasePath);
        std::string codes;
        for (auto q = db.RunQuery("SELECT CODE FROM KVB_DICTIONARY ORDER BY rowid"); !q.AtEnd();
             q.Advance())
            codes += q.ColumnStr(0) + ";";
        return codes + std::to_string(db.QueryInteger("SELECT COUNT(*) FROM KVB_TAXPAYER_AMOUNT"));
    }
    // Reads the UPDATED attribute of the dictionary file's root element.
    std::string Updated() {
        return platform::xml::Document::LoadFile(folder / startup::kDictionaryFile)
            ->Root()
            .Attribute("UPDATED");
    }
};

TEST_F(AfterUpgrade, RegistersThePrintControlImportsAndProbesWithoutAnUpgradeCheck) {
    struct Case {
        const char* library;
        bool failureBox;
    };
    // One library registers and one fails. Only the failing one shows a single error box. The
    // import and the probe happen in both runs, and no upgrade check is made in either.
    for (const Case& c : {Case{FIXTURE_REG_OK, false}, Case{FIXTURE_REG_FAILURE, true}}) {
        SCOPED_TRACE(c.library);
        std::filesystem::copy_file(c.library, folder / "Pellarin.so",
                                   std::filesystem::copy_options::overwrite_existing);
        // Rewritten for each run, because a successful import sets UPDATED to "0".
        test_support::WriteFile(folder / startup::kDictionaryFile,
                                "<D UPDATED=\"1\"><R><CODE>A</CODE></R><R><CODE>B</CODE></R></D>");
        platform::ui::ScopedRecordingBoxes boxes;
        Tfrmlogo logo(true, services, timings);
        const Outcome outcome = Run(logo);
        EXPECT_TRUE(logo.AfterUpgrade());
        ASSERT_EQ(boxes.Count(), c.failureBox ? 1u : 0u);
        if (c.failureBox) {
            EXPECT_EQ(boxes.Requests()[0].text, "Pellarin.DLL注册失败！");
            EXPECT_EQ(boxes.Requests()[0].caption, "错误");
        }
        EXPECT_EQ(Codes(), "A;B;0");
        EXPECT_EQ(Updated(), "0");
        EXPECT_EQ(outcome.result, QDialog::Accepted);
    }
    EXPECT_EQ(upgradeChecks, 0);
}

TEST_F(AfterUpgrade, AFailedImportShowsTheErrorBoxRollsBackAndStillProbes) {
    {
        // The trigger aborts the insert of row B, which makes the import fail partway through.
        SqliteDb db;
        db.OpenFile(services.databasePath);
        db.RunStatement(
            "CREATE TRIGGER refuse BEFORE INSERT ON KVB_DICTIONARY WHEN NEW.CODE = 'B' "
            "BEGIN SELECT RAISE(ABORT, 'refused row'); END;");
    }
    std::filesystem::copy_file(FIXTURE_REG_OK, folder / "Pellarin.so");
    platform::ui::ScopedRecordingBoxes boxes;
    Tfrmlogo logo(true, services, timings);
    const Outcome outcome = Run(logo);
    ASSERT_EQ(boxes.Count(), 1u);
    const auto box = boxes.Requests()[0];
    EXPECT_EQ(box.caption, "提示");
    EXPECT_TRUE(box.topmost);
    EXPECT_EQ(box.owner, nullptr);
    // rfind at position 0 checks that the text starts with "19:".
    EXPECT_EQ(box.text.rfind("19:", 0), 0u)  // SQLITE_CONSTRAINT
        << box.text;
    EXPECT_NE(box.text.find("refused row"), std::string::npos);
    // The seeded rows survive and UPDATED stays "1", so the partial import left no trace.
    EXPECT_EQ(Codes(), "OLD;1");
    EXPECT_EQ(Updated(), "1");
    // The probe followed: the stored address answered.
    EXPECT_EQ(outcome.result, QDialog::Accepted);
    // Exactly one request reached /start: the probe of the stored address.
    EXPECT_EQ(server.Hits("/start"), 1);
}

}  // namespace
