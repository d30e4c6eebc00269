// The module windows' openers and registry on the fake messenger host: one
// window per name, closed windows made anew, work-panel windows handed to the
// host, the keyword table, and openers without a window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "platform/log/log.h"
#include "plugin/app/HostLink.h"
#include "plugin/app/VostryApp.h"
#include "plugin/panel/ModuleWindows.h"
#include "support/fake-messenger/fake_messenger.h"
#include "support/fixtures/temp_dir.h"

namespace vostry {
namespace {

using test_support::FakeMessengerHost;
using test_support::TempDir;

// Windows made by the test's factories, with what was asked of them.
struct Made {
    // The number of windows that `create` has built.
    int created = 0;
    // How many times `refresh` was called for each window.
    std::map<QWidget*, int> refreshed;
    // The last record id for each window, taken either from the create request or from a later
    // setRecordId.
    std::map<QWidget*, std::string> recordIds;
};

// The lambdas keep `made` by reference, so it must outlive the factory. TearDown resets the
// factories before the fixture's made_ goes away.
ModuleWindowFactory CountingFactory(Made& made) {
    ModuleWindowFactory factory;
    factory.create = [&made](QWidget* parent, const ModuleWindowRequest& request) {
        auto* window = new QWidget(parent);
        window->setWindowTitle("窗口");
        // With this attribute, closing the window deletes it, as happens when a user closes it.
        window->setAttribute(Qt::WA_DeleteOnClose);
        ++made.created;
        made.recordIds[window] = request.recordId;
        return window;
    };
    factory.refresh = [&made](QWidget* window) { ++made.refreshed[window]; };
    factory.setRecordId = [&made](QWidget* window, const std::string& id) {
        made.recordIds[window] = id;
    };
    return factory;
}

class ModuleRegistry : public ::testing::Test {
protected:
    void SetUp() override { Start({}); }
    void TearDown() override {
        // Deletes any window that is still registered, then empties the registry, because theApp
        // is shared by every test.
        for (TDialogInfo& entry : theApp().m_OpenWindows) delete entry.window.data();
        theApp().m_OpenWindows.clear();
        ResetModuleWindowFactories();
        // One test switches to bureau mode, so the mode is set back for the tests that follow.
        theApp().m_bBureauMode = 0;
        host::SetLink(nullptr);
    }

    // Rebuilds the fake host without the services named in `without`. The link is cleared first so
    // it never names a destroyed host.
    void Start(std::set<std::string> without) {
        host::SetLink(nullptr);
        host_.reset();
        FakeMessengerHost::Options options;
        options.profileDir = profile_.path();
        options.without = std::move(without);
        host_ = std::make_unique<FakeMessengerHost>(options);
        host::SetLink(host_->Link());
    }

    TempDir profile_{"vostry-registry"};
    std::unique_ptr<FakeMessengerHost> host_;
    Made made_;
};

TEST_F(ModuleRegistry, SecondRequestShowsTheOpenWindowAndRefreshesIt) {
    SetModuleWindowFactory(window_name::kNoticeList, CountingFactory(made_));
    // The first open creates the window and the second shows it again. The refresh count of 1
    // shows the first open does not refresh.
    EXPECT_EQ(OpenModule("Notices"), 1);
    EXPECT_EQ(OpenModule("Notices"), 1);
    EXPECT_EQ(made_.created, 1);
    ASSERT_EQ(theApp().m_OpenWindows.size(), 1u);
    QWidget* window = theApp().m_OpenWindows[0].window;
    EXPECT_EQ(made_.refreshed[window], 1);
    // A list window lives in the host's work panel, brought forward there
    // when asked for again.
    const auto names = host_->CallNames();
    // Each open calls WorkPanelAddPage, yet the work panel still holds one page.
    EXPECT_EQ(std::count(names.begin(), names.end(), "YVPlugin/WorkPanelAddPage"), 2);
    ASSERT_EQ(host_->WorkPanel().size(), 1u);
    EXPECT_EQ(host_->WorkPanel()[0].name, "NoticeList");
    EXPECT_EQ(host_->WorkPanel()[0].caption, "窗口");
    EXPECT_EQ(host_->WorkPanel()[0].window, host::WindowHandle(window));
}

TEST_F(ModuleRegistry, ClosedWindowIsMadeAnewAndItsEntryDropped) {
    SetModuleWindowFactory(window_name::kNoticeView, CountingFactory(made_));
    ASSERT_EQ(OpenNoticeViewWindow("id-1"), 1);
    QWidget* first = FindModuleWindow("NoticeView");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());  // not a work-panel window: shown itself
    EXPECT_TRUE(host_->WorkPanel().empty());

    // Asked again: the same window, now showing the other record.
    ASSERT_EQ(OpenNoticeViewWindow("id-2"), 1);
    EXPECT_EQ(made_.created, 1);
    // The second request does not make a window. It passes the new id through setRecordId and
    // refreshes the existing window.
    EXPECT_EQ(made_.recordIds[first], "id-2");
    EXPECT_EQ(made_.refreshed[first], 1);

    delete first;  // the user closed it
    // Deleting the window removes its registry entry, so the next request has to make a new one.
    EXPECT_EQ(FindModuleWindow("NoticeView"), nullptr);
    EXPECT_TRUE(theApp().m_OpenWindows.empty());
    ASSERT_EQ(OpenNoticeViewWindow("id-3"), 1);
    EXPECT_EQ(made_.created, 2);
    ASSERT_EQ(theApp().m_OpenWindows.size(), 1u);
    // The new window takes its record id from the create request.
    EXPECT_EQ(made_.recordIds[theApp().m_OpenWindows[0].window.data()], "id-3");
}

TEST_F(ModuleRegistry, WithoutTheWorkPanelServiceWindowsAreShownThemselves) {
    // The host is rebuilt without the work-panel service.
    Start({"YVPlugin/WorkPanelAddPage"});
    SetModuleWindowFactory(window_name::kLawsList, CountingFactory(made_));
    ASSERT_EQ(OpenModule("TaxLaws"), 1);
    QWidget* window = theApp().m_OpenWindows.at(0).window;
    EXPECT_TRUE(window->isVisible());
    // The window still carries the work-panel mark, even though the host could not take it.
    EXPECT_EQ(window->property(kWorkPanelMarkProperty).toInt(), kWorkPanelMark);
}

TEST_F(ModuleRegistry, KeywordsOpenTheirWindowsOnTheirSide) {
    // Only these three factories are set. NoticeList has none, which is what the Notices case
    // relies on.
    for (const char* name :
         {window_name::kArchivesList, window_name::kArchivesTplList, window_name::kHintsList}) {
        SetModuleWindowFactory(name, CountingFactory(made_));
    }
    struct Case {
        const char* keyword;
        int bureau;
        int result;
        const char* window;  // the window name opened, or null
    };
    const Case cases[] = {
        {"Archives", 1, 1, "ArchivesList"},
        {"Archives", 0, 1, "ArchivesTplList"},
        {"TaxHints", 0, 1, "HintsList"},
        {"archives", 0, 0, nullptr},
        {"", 1, 0, nullptr},
        {"Notices", 0, 0, nullptr},  // no window of that kind yet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keyword) + " " + std::to_string(c.bureau));
        // Each case starts with an empty registry, so any registered window is the one this case
        // opened.
        for (TDialogInfo& entry : theApp().m_OpenWindows) delete entry.window.data();
        theApp().m_OpenWindows.clear();
        theApp().m_bBureauMode = c.bureau;
        platform::log::ScopedCapture log;
        EXPECT_EQ(OpenModule(c.keyword), c.result);
        if (c.window) {
            ASSERT_EQ(theApp().m_OpenWindows.size(), 1u);
            EXPECT_EQ(theApp().m_OpenWindows[0].name, c.window);
        } else {
            EXPECT_TRUE(theApp().m_OpenWindows.empty());
        }
        if (std::string(c.keyword) == "Notices") {
            // A keyword whose window has no factory returns 0 and logs the missing window name.
            EXPECT_NE(log.Text().find("NoticeList is not available"), std::string::npos);
        }
    }
    // The hint list for one record is the same window as the list, not in the
    // work panel's request this time, with the record set.
    theApp().m_OpenWindows.clear();
    // The record id arrives through the create request, because no hint list window is open at
    // this point.
    ASSERT_EQ(OpenHintsListForRecord("h-1"), 1);
    QWidget* window = theApp().m_OpenWindows.at(0).window;
    EXPECT_EQ(made_.recordIds[window], "h-1");
    EXPECT_TRUE(window->isVisible());
    // The window is deleted here so TearDown does not meet it again.
    delete window;
}

TEST_F(ModuleRegistry, ServiceChatOnlyWhileLoggedIn) {
    host_->Core().SetAccount("zhang", "pw", "张");
    host_->SetLoggedIn(false);
    // While logged out, Service opens nothing and the host records no message window.
    EXPECT_EQ(OpenModule("Service"), 0);
    EXPECT_TRUE(host_->MessageWindows().empty());

    host_->SetLoggedIn(true);
    ASSERT_EQ(OpenModule("Service"), 1);
    ASSERT_EQ(host_->MessageWindows().size(), 1u);
    // Asked again: the same contact, not a second one.
    ASSERT_EQ(OpenModule("Service"), 1);
    // The second request adds a second entry to the host's message-window list, and both entries
    // name the same contact.
    ASSERT_EQ(host_->MessageWindows().size(), 2u);
    EXPECT_EQ(host_->MessageWindows()[0], host_->MessageWindows()[1]);
}

TEST_F(ModuleRegistry, OpenersWithoutAWindowAndEmptyNamesDoNothing) {
    platform::log::ScopedCapture log;
    // With no window or dialog registered, both openers return 0 and log what is missing.
    EXPECT_EQ(SoftManagerService(0, 0), 0);
    EXPECT_EQ(ShowNoticeNewDlg("a@b"), 0);
    EXPECT_NE(log.Text().find("SoftManagerDlg is not available"), std::string::npos);
    EXPECT_NE(log.Text().find("publishing dialog for notices"), std::string::npos);

    QWidget loose;
    // A window with an empty name and a null window are both left out of the registry.
    RegisterModuleWindow(&loose, "", false);
    RegisterModuleWindow(nullptr, "X", false);
    EXPECT_TRUE(theApp().m_OpenWindows.empty());
    EXPECT_EQ(FindModuleWindow(""), nullptr);

    // The dialog gets the receivers text as written, and its return value is passed back
    // unchanged, here 7.
    SetPublishDialog(PublishKind::Hints,
                     [](const std::string& receivers) { return receivers == "企业<1>" ? 7 : 0; });
    EXPECT_EQ(ShowHintsNewDlg("企业<1>"), 7);
}

// This test has no fixture, so it clears the hosts by hand at the end, because theApp is shared.
TEST(ModuleAddresses, MapValuesArePercentEncoded) {
    theApp().m_strMapHost = "map.example";
    // Each character is encoded as its UTF-8 bytes and a space becomes "+". "&", "=" and "#" are
    // escaped so a value cannot split the query. Port 8080 is added when the host names no port.
    EXPECT_EQ(MapUrl("张 三", "p&ss=1#"),
              "http://map.example:8080/taxdemo/map/auth.jsp?user=%E5%BC%A0+%E4%B8%89"
              "&pass=p%26ss%3D1%23");
    theApp().m_strMapHost = "map.example:9000";
    // A host that already names a port is used as it is.
    EXPECT_EQ(MapUrl("u", "p").rfind("http://map.example:9000/taxdemo/", 0), 0u);
    theApp().m_strLawHost = "law.example";
    // The law host gets the fixed "/fgk/" path.
    EXPECT_EQ(LawDatabaseUrl(), "http://law.example/fgk/");
    theApp().m_strMapHost.clear();
    theApp().m_strLawHost.clear();
}

}  // namespace
}  // namespace vostry

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
