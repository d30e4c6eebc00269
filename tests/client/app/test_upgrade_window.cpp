// The main window's upgrade check against the stand-in update server, with
// the fake updater installed as Wendrel.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "client/app/webBrowerMain.h"
#include "client/session/Globle.h"
#include "client/startup/AutoUpgrader.h"
#include "platform/registry/registry.h"
#include "platform/ui/messagebox.h"
#include "sim/update-server/update_server.h"

namespace {

namespace reg = platform::registry;
using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::WriteFile;

// The box text expected whenever the server's version is newer than the local one; both upgrade
// tests compare against it.
constexpr char kNewVersionText[] =
    "Fennimar有新版本可用！如果您安装了安全卫士和杀毒软件，请暂时禁用，否则可能会升级失败！";

class UpgradeWindow : public ::testing::Test {
protected:
    void SetUp() override {
        app_test::RegisterPrintControlClass();  // the window starts without a box
        server.Start();
        SetUpdateServer(server.BaseUrl());
    }
    // Writes the address under the settings key in the current user's hive; tests call it again
    // with an empty address to take the server away.
    static void SetUpdateServer(const std::string& address) {
        ASSERT_TRUE(reg::Key::Create(reg::Hive::CurrentUser, Globle::kSettingsKey)
                        ->SetString(startup::kUpdateServerValue, address));
    }
    std::filesystem::path Program(const std::string& name) const { return folder.program() / name; }
    // Collects the recorded box texts in the order they were shown, checking on the way that every
    // box is a topmost information box captioned 提示.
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

    app_test::TempProgramFolder folder{FENNIMAR_DIR};
    test_support::TempDir release;
    sim::update::Server server{release.path(), "1030"};
    platform::ui::ScopedRecordingBoxes boxes;
};

// A line reading "version 1025" without a leading '#' starts no check. With neither the file nor a
// server address, no request reaches the server and no box appears.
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

// With no AutoUpdate.inf the check compares with 1001, so a server at 1001 gives 0. "#Version =
// 1030", with spaces and another case, matches the server's 1030; each run fetches the file once.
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
    };
    const std::vector<Case> cases = {
        {sim::update::Fault::NotFound, true, "没有找到升级文件！"},
        {sim::update::Fault::CutBody, true, "无法连接升级服务器！"},
        {sim::update::Fault::None, false, "主机不可连接！升级将在下次进行。"},
    };
    for (const auto& c : cases) {
        TfrmMain w;
        boxes.Clear();
        server.SetFault("AutoUpdate.inf", c.fault);
        // The server is not restarted, so this case has to stay last in the list.
        if (!c.serverUp) server.Stop();
        EXPECT_EQ(w.CheckForUpgrade(), 0) << c.text;
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.text});
    }
}

// The fake updater, copied in as Wendrel, logs its arguments, asks the app to close and waits 50
// ms. EndProgram is replaced so the test process survives; the log must hold the app name, window
// handle name and this process id.
TEST_F(UpgradeWindow, NewerVersionHandsOverToTheUpdater) {
    std::filesystem::copy_file(FAKE_UPDATER, Program("Wendrel"));
    ScopedEnv log("FAKE_UPDATER_LOG", (folder.root() / "args.txt").string());
    ScopedEnv script("FAKE_UPDATER_SCRIPT", "closeapp");
    ScopedEnv wait("FAKE_UPDATER_WAIT_MS", "50");
    WriteFile(Program("AutoUpdate.inf"), "#version=1025\r\n");
    TfrmMain w;
    bool ended = false;
    w.EndProgram = [&] { ended = true; };
    EXPECT_EQ(w.CheckForUpgrade(), 1);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kNewVersionText});
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 30000));
    ASSERT_FALSE(w.WindowHandleName().empty());
    EXPECT_EQ(
        ReadFile(folder.root() / "args.txt"),
        "app=Fennimar;hwnd=" + w.WindowHandleName() + ";pid=" + std::to_string(::getpid()) + "\n");
}

// Without Wendrel the check still returns 1, but the new-version box is followed by the lost-file
// box.
TEST_F(UpgradeWindow, NoUpdaterShowsTheLostFileBox) {
    WriteFile(Program("AutoUpdate.inf"), "#version=1025\r\n");
    TfrmMain w;
    EXPECT_EQ(w.CheckForUpgrade(), 1);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kNewVersionText, "没有找到升级文件！"}));
}

}  // namespace
