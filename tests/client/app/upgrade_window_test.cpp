// The main window's upgrade check against the stand-in update server, with
// the fake updater installed as Wendrel.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "client/app/StartupDecider.h"
#include "client/app/webBrowerMain.h"
#include "client/session/Globle.h"
#include "client/startup/AutoUpgrader.h"
#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/registry/registry.h"
#include "platform/ui/messagebox.h"
#include "sim/update-server/update_server.h"
#include "support/httpserver/http_server.h"

namespace {

namespace reg = platform::registry;
using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::WriteFile;

// The box shown when the server offers a newer version; tests compare recorded boxes against this
// whole text.
constexpr char kNewVersionText[] =
    "Fennimar有新版本可用！如果您安装了安全卫士和杀毒软件，请暂时禁用，否则可能会升级失败！";

class UpgradeWindow : public ::testing::Test {
protected:
    // The update server's base address is stored under the current user's settings key; the
    // upgrade check reads its server from there.
    void SetUp() override {
        app_test::RegisterPrintControlClass();  // the window starts without a box
        server.Start();
        SetUpdateServer(server.BaseUrl());
    }
    // Storing an empty address leaves the check without a server, which one test uses to show that
    // the check is skipped.
    static void SetUpdateServer(const std::string& address) {
        ASSERT_TRUE(reg::Key::Create(reg::Hive::CurrentUser, Globle::kSettingsKey)
                        ->SetString(startup::kUpdateServerValue, address));
    }
    std::filesystem::path Program(const std::string& name) const { return folder.program() / name; }
    // Returns the texts of the boxes in order and checks that each box has the same caption, an
    // information icon and topmost set, so tests only need to compare texts.
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : boxes.Requests()) {
            EXPECT_EQ(box.caption, "提示");
            EXPECT_EQ(box.icon, platform::ui::Icon::Information);
            EXPECT_TRUE(box.topmost);
            texts.push_back(box.text);
        }
        return texts;
    }

    // Members are built in declaration order, and server's initializer reads release.path(), so
    // release must stay declared before server.
    app_test::TempProgramFolder folder{FENNIMAR_DIR};
    test_support::TempDir release;
    sim::update::Server server{release.path(), "1030"};
    platform::ui::ScopedRecordingBoxes boxes;
};

// A line "version 1025" without '#' or '=' is not taken as a version line, so no request is made
// even with a server set. Without a file and without a server there is no request either.
TEST_F(UpgradeWindow, NoCheckWithoutAVersionLineOrAServer) {
    TfrmMain w;
    WriteFile(Program("AutoUpdate.inf"), "[update]\r\nversion 1025\r\n");
    EXPECT_EQ(w.CheckForUpgrade(), 0);
    SetUpdateServer("");
    std::filesystem::remove(Program("AutoUpdate.inf"));
    EXPECT_EQ(w.CheckForUpgrade(), 0);
    EXPECT_EQ(server.RequestLog(), "");
    EXPECT_TRUE(boxes.Requests().empty());
}

// With no file the local version counts as 1001, which matches the server, so the result is 0
// after one request. The second call shows that '#Version = 1030' is read despite its case and
// spaces: a request is made, and a server that is not newer also gives 0.
TEST_F(UpgradeWindow, NoFileComparesWith1001AndSameVersionGoesOn) {
    TfrmMain w;
    server.SetVersion("1001");
    EXPECT_EQ(w.CheckForUpgrade(), 0);
    WriteFile(Program("AutoUpdate.inf"), "; Fennimar\r\n#Version = 1030\r\n");
    EXPECT_EQ(w.CheckForUpgrade(), 0);
    EXPECT_EQ(server.RequestLog(),
              "GET /download/Fennimar/AutoUpdate.inf\n"
              "GET /download/Fennimar/AutoUpdate.inf\n");
    EXPECT_TRUE(boxes.Requests().empty());
}

TEST_F(UpgradeWindow, CheckFailuresShowTheirBoxes) {
    struct Case {
        sim::update::Fault fault;
        bool serverUp;
        const char* text;
        // find("") returns 0 for any text, so a case with no logged line always passes the log
        // check.
        std::string logged = "";
    };
    const std::vector<Case> cases = {
        {sim::update::Fault::NotFound, true, "没有找到升级文件！"},
        {sim::update::Fault::CutBody, true, "无法连接升级服务器！"},
        // Each byte of the reply costs 10 s of the suite's clock, well within
        // the read time-out: the check ends at its deadline, as for a server
        // out of reach, and the start goes on.
        {sim::update::Fault::Drip, true, "主机不可连接！升级将在下次进行。",
         "the check failed: The request did not end within its deadline of " +
             std::to_string(startup::kCheckDeadlineMs) + " milliseconds"},
        {sim::update::Fault::None, false, "主机不可连接！升级将在下次进行。"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh window, and the boxes are cleared, so only this case's single box
        // is compared.
        TfrmMain w;
        boxes.Clear();
        server.SetFault("AutoUpdate.inf", c.fault);
        // Stopping the server is the last case, so every earlier case runs against a live server.
        if (!c.serverUp) server.Stop();
        // Only Drip uses the fake clock. Each dripped byte moves it on 10 s, so the check's
        // deadline passes on the suite's clock after a few bytes, with no real waiting.
        std::optional<platform::clock::ScopedFakeClock> clock;
        if (c.fault == sim::update::Fault::Drip) {
            clock.emplace();
            server.SetDripPace([&clock] { clock->Advance(std::chrono::seconds(10)); });
        }
        platform::log::ScopedCapture log;
        EXPECT_EQ(w.CheckForUpgrade(), 0) << c.text;
        // The pace callback captures clock by reference, and clock is destroyed at the end of this
        // round, so the callback is cleared before any later drip could reach it.
        server.SetDripPace({});
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.text});
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
    }
}

TEST_F(UpgradeWindow, NewerVersionHandsOverToTheUpdater) {
    // The fake updater is copied in as the program's updater. Its environment names the file for
    // its arguments, the script to follow and a 50 ms wait.
    std::filesystem::copy_file(FAKE_UPDATER, Program("Wendrel"));
    ScopedEnv log("FAKE_UPDATER_LOG", (folder.root() / "args.txt").string());
    ScopedEnv script("FAKE_UPDATER_SCRIPT", "closeapp");
    ScopedEnv wait("FAKE_UPDATER_WAIT_MS", "50");
    // The local version 1025 is below the server's 1030, so the check returns 1, shows the
    // new-version box and hands over to the updater.
    WriteFile(Program("AutoUpdate.inf"), "#version=1025\r\n");
    TfrmMain w;
    bool ended = false;
    // Ending the program only sets a flag here, so the updater's request to close the app does not
    // end the test process.
    w.EndProgram = [&] { ended = true; };
    EXPECT_EQ(w.CheckForUpgrade(), 1);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kNewVersionText});
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 30000));
    ASSERT_FALSE(w.WindowHandleName().empty());
    // The updater receives one line naming the app, the window's handle name and this process's
    // id.
    EXPECT_EQ(
        ReadFile(folder.root() / "args.txt"),
        "app=Fennimar;hwnd=" + w.WindowHandleName() + ";pid=" + std::to_string(::getpid()) + "\n");
}

// Each way an upgrade fails once it has been handed over ends the start-up
// window with OK before any probe; the main window then opens the stored
// start page, read as the probe reads it (trimmed), and trusts its origin.
TEST_F(UpgradeWindow, FailuresAfterTheHandOverOpenTheStoredStartPage) {
    // A local HTTP server with a start page, used to check that the window opens the stored page
    // once the upgrade has failed.
    test_support::HttpServer invoicing;
    invoicing.Serve("/start",
                    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>开票首页</title>"
                    "</head><body>server page</body></html>");
    std::filesystem::create_symlink(std::filesystem::path(FENNIMAR_DIR).parent_path() / "lib",
                                    folder.root() / "lib");  // for the real updater
    // The state directory is moved under the temporary root, and boxes answer themselves, so the
    // real updater neither writes into the user's state nor blocks on a box.
    ScopedEnv state("XDG_STATE_HOME", (folder.root() / "state").string());
    ScopedEnv answer("FENNIMAR_AUTOANSWER_BOXES", "1");
    struct Case {
        const char* name;
        const char* updater;  // installed as Wendrel; null: none
        const char* script;   // the fake updater's
        std::vector<std::string> boxes;
        int listRequests;  // of the updater, for the release's file list
    };
    // Three failures: no updater at all adds the not-found box; the fake updater ends silently;
    // the real updater fetches the file list once and then fails on a digest.
    const Case cases[] = {
        {"no updater", nullptr, "", {kNewVersionText, "没有找到升级文件！"}, 0},
        {"an updater that ends without a notice", FAKE_UPDATER, "silent", {kNewVersionText}, 0},
        // Wendrel itself: the version check passes, a file's digest fails.
        {"a failing updater", WENDREL_EXE, "", {kNewVersionText}, 1},
    };
    // The release holds one file whose advertised digest is wrong. Update.xml points the updater
    // at the server's folder with a local version of 1025.
    WriteFile(release.path() / "data.txt", "data of 1030");
    server.SetWrongMd("data.txt");
    WriteFile(Program("Update.xml"), "<info><url>" + server.BaseUrl() + sim::update::kFolder +
                                         "</url><version>1025</version></info>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.Clear();
        std::filesystem::remove(Program("Wendrel"));
        if (c.updater) std::filesystem::copy_file(c.updater, Program("Wendrel"));
        ScopedEnv script("FAKE_UPDATER_SCRIPT", c.script);
        WriteFile(Program("AutoUpdate.inf"), "#version=1025\r\n");
        // The page is stored with spaces around it; the later URL comparison shows the window
        // trims them.
        ASSERT_TRUE(Globle::WriteHomePage("  " + invoicing.Url("/start") + "  "));
        // Hit counts are taken before each case, so every comparison covers only this case.
        const int hits = invoicing.Hits("/start");
        const int lists = server.Hits("FileList.xml");

        TfrmMain w;
        // decide() runs the upgrade check. However the handed-over upgrade fails, it must still
        // choose the online start.
        LogoStartupDecider decider(w, /*afterUpgrade=*/false, /*autoAnswer=*/false);
        EXPECT_EQ(decider.decide(), StartupDecision::Online);
        EXPECT_EQ(BoxTexts(), c.boxes);
        EXPECT_EQ(server.Hits("FileList.xml") - lists, c.listRequests);

        // The spy is attached before show(), so the first loadFinished signal is not missed.
        QSignalSpy loaded(w.CppWebBrowser1, &QWebEngineView::loadFinished);
        w.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.count() > 0; }, 60000));
        EXPECT_EQ(w.CppWebBrowser1->url().toString().toStdString(), invoicing.Url("/start"));
        EXPECT_EQ(invoicing.Hits("/start"), hits + 1);
        // The page gets the command object: window.external.LoginFennimar is a function in the
        // loaded page.
        EXPECT_EQ(app_test::Evaluate(w.CppWebBrowser1,
                                     "typeof window.external.LoginFennimar === 'function'")
                      .toStdString(),
                  "true");
    }
}

}  // namespace
