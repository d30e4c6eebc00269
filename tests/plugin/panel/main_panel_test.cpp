// The main panel on the fake messenger host: the user's working state that
// its start-up sets up, the pending counts it shows, and what its page's
// links ask of the host. The page itself is not loaded here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/browser/webview.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/ui/messagebox.h"
#include "plugin/app/HostLink.h"
#include "plugin/app/VostryApp.h"
#include "plugin/core/TaxData.h"
#include "plugin/core/TaxDataManager.h"
#include "plugin/core/VostryUtils.h"
#include "plugin/panel/MainDlg.h"
#include "plugin/panel/ModuleCells.h"
#include "support/fake-messenger/fake_messenger.h"
#include "support/fixtures/temp_dir.h"

namespace vostry {
namespace {

namespace fs = std::filesystem;
using test_support::FakeMessengerHost;
using test_support::TempDir;

// Returns the permission bits, or 0 when stat fails, so a missing file can never pass a 0600
// check.
mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

class MainPanel : public ::testing::Test {
protected:
    // LoadConfig runs only after the program folder and the host link are in place.
    void SetUp() override {
        // The messenger's folder of the build: Config/, Plugins/Vostry/TaxData.db.
        platform::process::SetProgramFolder(VOSTRY_DIR);
        FakeMessengerHost::Options options;
        options.profileDir = profile_.path();
        host_ = std::make_unique<FakeMessengerHost>(options);
        host::SetLink(host_->Link());
        ASSERT_TRUE(theApp().LoadConfig());
    }
    // Teardown runs in reverse order of setup. The global panel pointer is cleared before the
    // panel it points at is destroyed. The link is cleared before the host behind it goes away.
    void TearDown() override {
        g_pMainPanel = nullptr;
        panel_.reset();
        theApp().Reset();
        host::SetLink(nullptr);
        host_.reset();
        platform::process::SetProgramFolder({});
    }

    // Each call replaces any earlier panel and points g_pMainPanel at the new one, so a loop can
    // start over with a fresh panel.
    CMainDlg& Panel() {
        panel_ = std::make_unique<CMainDlg>(nullptr);
        g_pMainPanel = panel_.get();
        return *panel_;
    }

    // Collects the lParam of every height request the fake core has recorded since the last
    // ClearCalls, in call order.
    std::vector<intptr_t> HeightsSet() const {
        std::vector<intptr_t> heights;
        for (const auto& call : host_->Core().CallsOf("CLUIFramesSetHeight"))
            heights.push_back(call.lParam);
        return heights;
    }

    TempDir profile_{"vostry-panel"};
    std::unique_ptr<FakeMessengerHost> host_;
    std::unique_ptr<CMainDlg> panel_;
    platform::ui::ScopedRecordingBoxes boxes_;
};

TEST_F(MainPanel, StartUpMakesTheUsersFolderAndTheTabCountsPendingRecords) {
    // The account is given as login, password and display name. The display name is what ends up
    // in m_strUserName.
    host_->Core().SetAccount("zhang", "pw", "张伟");
    CMainDlg& panel = Panel();
    ASSERT_TRUE(panel.StartupInit());

    // The user's folder is named by the login and sits under the profile's Data folder.
    const fs::path user = profile_.path() / "Data" / "zhang";
    EXPECT_EQ(theApp().m_strUserDataDir, user.string());
    EXPECT_EQ(theApp().m_strUserName, "张伟");
    EXPECT_EQ(ModeOf(user / "TaxData.db"), 0600u);
    EXPECT_EQ(ModeOf(user / "SoftMgr.xml"), 0600u);
    // The user's module list starts as a byte-for-byte copy of the shipped list in Config.
    EXPECT_EQ(test_support::ReadFile(user / "SoftMgr.xml"),
              test_support::ReadFile(fs::path(VOSTRY_DIR) / "Config" / "SoftMgr.xml"));

    // Before any record exists, the tab shows its label without a count.
    ASSERT_EQ(panel.RefreshModules(false), 1);
    EXPECT_EQ(host_->TabText("Vostry"), "办税业务");

    CTaxDataManager& manager = *theApp().m_pDataManager;
    // Three records of type 1 and two of type 2 are in state 0, and the type-3 record is in state
    // 1. The total comes out as 3 + 2 = 5, so the state-1 record is not counted.
    const int types[] = {1, 1, 1, 2, 2, 3};
    const int states[] = {0, 0, 0, 0, 0, 1};
    for (int n = 0; n < 6; ++n) {
        CTaxData record;
        record.SetDataId(NewGuidString());
        record.SetDataType(types[n]);
        record.SetDataState(states[n]);
        record.Subject = "s" + std::to_string(n);
        ASSERT_TRUE(manager.Insert(record)) << manager.GetLastError();
    }
    // The worker's message: counts rebuilt, the list kept.
    EXPECT_EQ(SendToMainPanel(WM_SOFTLIST_CHANGED, 0, 1), 1);
    EXPECT_EQ(panel.PendingTotal(), 5);
    EXPECT_EQ(host_->TabText("Vostry"), "办税业务(5)");

    // An unreadable list keeps the table and counts as they were.
    test_support::WriteFile(user / "SoftMgr.xml", "<list>");
    // A list file that cannot be read makes the refresh return 0, and g_SoftList keeps the items
    // it held before.
    EXPECT_EQ(panel.RefreshModules(false), 0);
    EXPECT_EQ(g_SoftList.size(), 9u);
}

TEST_F(MainPanel, LoginNameThatIsNoFolderNameStopsTheStartUp) {
    // Each of these logins would either climb out of Data, make a nested folder, or name no folder
    // at all.
    for (const char* login : {"../evil", "a/b", "..", ""}) {
        SCOPED_TRACE(login);
        host_->Core().SetAccount(login, "pw", "n");
        platform::log::ScopedCapture log;
        // Each round builds a fresh panel through Panel().
        EXPECT_FALSE(Panel().StartupInit());
        EXPECT_TRUE(theApp().m_strUserDataDir.empty());
        EXPECT_NE(log.Text().find("cannot name a data folder"), std::string::npos);
    }
    // After the refused start-ups, every path under the profile must begin with Data or contacts.
    // `rfind(..., 0) == 0` is a starts-with test.
    std::vector<std::string> made;
    for (const auto& entry : fs::recursive_directory_iterator(profile_.path()))
        made.push_back(entry.path().lexically_relative(profile_.path()).string());
    for (const std::string& path : made)
        EXPECT_TRUE(path.rfind("Data", 0) == 0 || path.rfind("contacts", 0) == 0) << path;
    EXPECT_FALSE(fs::exists(profile_.path() / "evil"));
    EXPECT_FALSE(fs::exists(profile_.path() / "Data" / "a"));
}

TEST_F(MainPanel, PageLinksReachTheHost) {
    CMainDlg& panel = Panel();
    // A link with an empty command and "systemmenu" as its argument opens the host's main menu
    // exactly once.
    panel.OnLinkCommand("", "systemmenu");
    EXPECT_EQ(host_->MainMenuShown(), 1);
    panel.OnLinkCommand("searchcontact", "张%20三");
    // The search text reaches the host as written; its "%20" is not decoded.
    EXPECT_EQ(host_->FilterTexts(), std::vector<std::string>{"张%20三"});
    panel.OnLinkCommand("open", "99");  // past the list: nothing
    panel.OnLinkCommand("unknown", "x");
    // The recorded calls are cleared so that HeightsSet sees only the heights sent by the showhide
    // links.
    host_->Core().ClearCalls();

    // Hiding and showing the module panel restores the layout.
    ASSERT_TRUE(g_bPanelShown && g_bSearchRowShown);
    // Argument 0 toggles the module panel. Hiding it sends height 122 and showing it again sends
    // 300.
    panel.OnLinkCommand("showhide", "0");
    panel.OnLinkCommand("showhide", "0");
    EXPECT_TRUE(g_bPanelShown && g_bSearchRowShown);
    EXPECT_EQ(HeightsSet(), (std::vector<intptr_t>{122, 300}));

    // With the search row hidden, hiding the panel brings the search row back.
    host_->Core().ClearCalls();
    // Argument 1 hides the search row. Hiding the panel after that sends 90 and then 122, and the
    // search row is shown again.
    panel.OnLinkCommand("showhide", "1");
    panel.OnLinkCommand("showhide", "0");
    EXPECT_FALSE(g_bPanelShown);
    EXPECT_TRUE(g_bSearchRowShown);
    EXPECT_EQ(HeightsSet(), (std::vector<intptr_t>{90, 122}));
    panel.OnLinkCommand("showhide", "0");
    EXPECT_TRUE(g_bPanelShown && g_bSearchRowShown);
}

}  // namespace
}  // namespace vostry

int main(int argc, char** argv) {
    // The last argument 0 keeps any value the environment has already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The web engine's Chromium sandbox does not start under root, so it is turned off only in
    // that case.
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    // Scheme registration and the shared-context attribute both have to come before the
    // QApplication is built.
    platform::browser::RegisterSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // Closing a window during a test must not make the application quit.
    app.setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
