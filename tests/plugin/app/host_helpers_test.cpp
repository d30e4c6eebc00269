// The host contact and profile helpers and the main panel's creation and
// removal, on the in-process messenger host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <algorithm>

#include "plugin/app/HostHelpers.h"
#include "plugin/app/HostLink.h"
#include "plugin/app/VostryApp.h"
#include "support/fake-messenger/fake_messenger.h"
#include "support/fixtures/temp_dir.h"

namespace {

using test_support::FakeMessengerHost;
using test_support::TempDir;

QApplication* App() {
    static QApplication* app = [] {
        static int argc = 1;
        static char name[] = "host_helpers_test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return app;
}

class HostHelpersTest : public ::testing::Test {
protected:
    explicit HostHelpersTest(FakeMessengerHost::Options options = {})
        : host_(WithProfile(std::move(options))) {
        App();
        vostry::host::SetLink(host_.Link());
        vostry::theApp().m_strImDomain = "im.test";
    }
    ~HostHelpersTest() override {
        vostry::RemoveMainPanel();
        vostry::theApp().Reset();
        vostry::host::SetLink(nullptr);
    }
    FakeMessengerHost::Options WithProfile(FakeMessengerHost::Options options) {
        options.profileDir = dir_.path();
        return options;
    }
    messenger_host::ContactDb& Db() { return host_.Core().Contacts(); }
    VostryContact AddContact(const std::string& protocol, const std::string& jid,
                             const std::string& group) {
        const VostryContact contact = Db().Add(protocol);
        if (!jid.empty()) Db().SetSetting(contact, protocol, "jid", jid);
        if (!group.empty()) Db().SetSetting(contact, "CList", "Group", group);
        return contact;
    }
    std::string Setting(VostryContact contact, const std::string& module, const std::string& name) {
        return Db().Setting(contact, module, name).value_or("<none>");
    }

    TempDir dir_{"vostry-host"};
    FakeMessengerHost host_;
};

TEST_F(HostHelpersTest, AccountSettingsAndStatus) {
    host_.Core().SetAccount("user1", "s3cret", "");
    EXPECT_EQ(vostry::ReadAccountLoginName("JABBER"), "user1");
    EXPECT_EQ(vostry::ReadAccountPassword("JABBER"), "s3cret");  // decoded by the host
    EXPECT_EQ(vostry::ReadAccountNick("JABBER"), "user1");       // empty nick: the login name
    host_.Core().SetAccount("user1", "s3cret", "小王");
    EXPECT_EQ(vostry::ReadAccountNick("JABBER"), "小王");
    EXPECT_EQ(vostry::ReadContactSettingText("JABBER", "NoSuchSetting"), "");
    EXPECT_EQ(vostry::ReadAccountPassword("ICQ"), "");
    EXPECT_EQ(vostry::GetProfileFolder(), dir_.path().string());
    EXPECT_EQ(vostry::ActiveModuleName(), "JABBER");

    EXPECT_EQ(vostry::IsAccountOnline("JABBER"), 0);
    host_.GoOnline();
    EXPECT_EQ(vostry::IsAccountOnline("JABBER"), 1);
    EXPECT_EQ(vostry::IsAccountOnline(nullptr), 0);
    EXPECT_EQ(vostry::IsAccountOnline("ICQ"), 0);  // no status service: offline
}

TEST_F(HostHelpersTest, FindOrAddContact) {
    const VostryContact zhang = AddContact("JABBER", "zhang@im.test", "同事");
    const VostryContact other = AddContact("ICQ", "li@im.test", "同事");
    (void)other;

    // Found by the exact JID of the module; a bare JID gets the domain.
    EXPECT_EQ(vostry::FindOrAddContact("zhang@im.test", "JABBER", ""), zhang);
    EXPECT_EQ(vostry::FindOrAddContact("zhang", "JABBER", ""), zhang);
    EXPECT_EQ(vostry::FindOrAddContact("zhang@other.test", "JABBER", ""), 0);
    // A contact of another protocol with the same JID is not found.
    EXPECT_EQ(vostry::FindOrAddContact("li@im.test", "JABBER", ""), 0);

    struct Case {
        const char* jid;
        const char* nickAndGroup;
        const char* storedJid;
        const char* nick;
        const char* group;
    };
    const Case cases[] = {
        {"kefu", "在线客服", "kefu@im.test", "在线客服", "我的联系人"},
        {"@im.test", "无名", "@im.test@im.test", "无名", "我的联系人"},
        {"wang@elsewhere.test", "王五/客户", "wang@elsewhere.test", "王五", "客户"},
        {"zhao", "/客户", "zhao@im.test", "/客户", "我的联系人"},
        {"qian", "钱/", "qian@im.test", "钱", "我的联系人"},
        {"sun", "孙/客户/北区", "sun@im.test", "孙", "客户/北区"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jid);
        const VostryContact added = vostry::FindOrAddContact(c.jid, "JABBER", c.nickAndGroup);
        ASSERT_NE(added, 0u);
        EXPECT_EQ(Db().Protocol(added).value_or(""), "JABBER");
        EXPECT_EQ(Setting(added, "JABBER", "jid"), c.storedJid);
        EXPECT_EQ(Setting(added, "JABBER", "Nick"), c.nick);
        EXPECT_EQ(Setting(added, "CList", "Group"), c.group);
        // Asked again, the same contact comes back instead of a second one.
        EXPECT_EQ(vostry::FindOrAddContact(c.jid, "JABBER", c.nickAndGroup), added);
    }
    EXPECT_EQ(Db().All().size(), 2u + std::size(cases));
}

TEST_F(HostHelpersTest, RemoveTempContactsKeepsOtherGroupsAndProtocols) {
    const VostryContact temp1 = AddContact("JABBER", "a@im.test", "临时联系人");
    const VostryContact kept = AddContact("JABBER", "b@im.test", "临时联系人2");
    const VostryContact icq = AddContact("ICQ", "c@im.test", "临时联系人");
    const VostryContact temp2 = AddContact("JABBER", "d@im.test", "临时联系人");
    const VostryContact noGroup = AddContact("JABBER", "e@im.test", "");
    host_.Core().ClearCalls();
    EXPECT_EQ(vostry::RemoveTempContacts("JABBER"), 1);
    EXPECT_FALSE(Db().Exists(temp1));
    EXPECT_FALSE(Db().Exists(temp2));
    EXPECT_TRUE(Db().Exists(kept));
    EXPECT_TRUE(Db().Exists(icq));
    EXPECT_TRUE(Db().Exists(noGroup));
    // Last first, then the groups are rebuilt.
    const auto deletes = host_.Core().CallsOf("DB/Contact/Delete");
    ASSERT_EQ(deletes.size(), 2u);
    EXPECT_EQ(deletes[0].wParam, temp2);
    EXPECT_EQ(deletes[1].wParam, temp1);
    EXPECT_EQ(host_.Core().CallsOf("CList/GroupClearAll").size(), 1u);
}

TEST_F(HostHelpersTest, ActiveModuleNameIsCutTo67Bytes) {
    // A host that names a longer module than it should: the name is cut.
    static const std::string longName(70, 'M');
    host_.Core().DestroyService("Proto/GetActiveModule");
    host_.Core().CreateService("Proto/GetActiveModule", [](VostryWParam, VostryLParam) {
        return reinterpret_cast<intptr_t>(longName.c_str());
    });
    EXPECT_EQ(vostry::ActiveModuleName(), std::string(67, 'M'));
    host_.Core().SetAccountActive(false);
    host_.Core().DestroyService("Proto/GetActiveModule");
    EXPECT_EQ(vostry::ActiveModuleName(), "");
}

// The main panel on a host without the frame service: shown as an ordinary
// window on the bureau side, hidden on the enterprise side; creating it twice
// leaves one panel and closes the open module windows.
class NoFrameTest : public HostHelpersTest {
protected:
    static FakeMessengerHost::Options NoFrames() {
        FakeMessengerHost::Options options;
        options.without = {"CListFrames/AddFrame"};
        return options;
    }
    NoFrameTest() : HostHelpersTest(NoFrames()) {}
};

TEST_F(NoFrameTest, PanelShownOrHiddenByTheSideAndRecreatedCleanly) {
    for (int bureau : {1, 0}) {
        SCOPED_TRACE(bureau);
        vostry::theApp().m_bBureauMode = bureau;
        vostry::CreateMainPanel();
        QPointer<QWidget> first = vostry::g_pMainPanel;
        ASSERT_TRUE(first);
        EXPECT_EQ(first->isVisible(), bureau == 1);
        EXPECT_EQ(vostry::theApp().m_pMainWnd, first);

        QPointer<QWidget> module = new QWidget;
        module->show();
        vostry::theApp().m_OpenWindows.push_back({1, "NoticeList", module});
        vostry::CreateMainPanel();
        EXPECT_FALSE(first);   // the old panel is gone
        EXPECT_FALSE(module);  // and so is the module window
        EXPECT_TRUE(vostry::theApp().m_OpenWindows.empty());
        ASSERT_TRUE(vostry::g_pMainPanel);
        EXPECT_EQ(host_.TabPages().size(), bureau ? 0u : 1u);
        vostry::RemoveMainPanel();
        EXPECT_FALSE(vostry::g_pMainPanel);
        EXPECT_TRUE(host_.TabPages().empty());
    }
}

}  // namespace

namespace {

// Module windows beside the contact list: the enterprise side puts them on
// the roomier side of the list at the list's height, the bureau side centres
// them.
TEST_F(HostHelpersTest, PositionDialogBesideTheContactList) {
    QWidget list;
    host_.Core().DestroyService("CLUI/GetHwnd");
    host_.Core().CreateService("CLUI/GetHwnd", [&list](VostryWParam, VostryLParam) {
        return reinterpret_cast<intptr_t>(&list);
    });
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const int W = area.width();
    const int H = area.height();
    struct Case {
        int bureau;
        QRect list;
        int height, width;
        QRect want;
    };
    const Case cases[] = {
        // List at the left edge: the window goes to its right.
        {0, {0, 10, 200, 300}, 0, 250, {200, 10, 250, 300}},
        // List at the right edge: to its left.
        {0, {W - 200, 20, 200, 300}, 0, 250, {W - 450, 20, 250, 300}},
        // Too wide for the room on the left: at the screen's left edge.
        {0, {W - 100, 20, 100, 300}, 0, W, {0, 20, W, 300}},
        // Bureau: centred; height 0 is the list's height less 100.
        {1, {0, 0, 200, 400}, 0, 200, {(W - 200) / 2, (H - 300) / 2, 200, 300}},
        {1, {0, 0, 200, 400}, 100, 0, {(W - 120) / 2, (H - 100) / 2, 120, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want.x());
        vostry::theApp().m_bBureauMode = c.bureau;
        list.setGeometry(c.list);
        QWidget dialog;
        dialog.resize(120, 80);
        vostry::PositionDialog(c.height, c.width, &dialog);
        EXPECT_EQ(dialog.geometry(), c.want);
    }
}

// Whatever the list's size and place, a module window, frame and all, ends
// up on the work area: a list taller than the screen gives a window as tall
// as the screen, not one whose bottom runs off it.
TEST_F(HostHelpersTest, PositionDialogKeepsTheWindowOnTheScreen) {
    QWidget list;
    host_.Core().DestroyService("CLUI/GetHwnd");
    host_.Core().CreateService("CLUI/GetHwnd", [&list](VostryWParam, VostryLParam) {
        return reinterpret_cast<intptr_t>(&list);
    });
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const int W = area.width();
    const int H = area.height();
    struct Case {
        const char* what;
        int bureau;
        QRect list;
        int height, width;
    };
    const Case cases[] = {
        {"enterprise, list taller than the screen", 0, {0, 0, 200, H + 300}, 0, 300},
        {"enterprise, list low on the screen", 0, {W - 300, H - 200, 300, H}, 0, 300},
        {"bureau, height from a tall list", 1, {0, 0, 200, H + 400}, 0, 700},
        {"bureau, asked taller and wider than the screen", 1, {0, 0, 200, 300}, H + 50, W + 50},
    };
    list.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vostry::theApp().m_bBureauMode = c.bureau;
        list.setGeometry(c.list);
        QWidget dialog;
        dialog.resize(120, 80);
        dialog.show();
        vostry::PositionDialog(c.height, c.width, &dialog);
        const QRect placed = dialog.frameGeometry();
        EXPECT_TRUE(area.contains(placed))
            << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
        EXPECT_GE(placed.height(), std::min(H, 300));
    }
}

}  // namespace
