// The real Vostry.so in the in-process messenger host: its information
// record, the services and hook Load creates, the menus of each side, the
// main panel across changes of the online state, and what Unload leaves.
// What Unload does with the plug-in's windows is in plugin_windows_test.cpp.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWebEngineView>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/browser/webview.h"
#include "platform/process/process.h"
#include "platform/ui/messagebox.h"
#include "plugin_fixture.h"
#include "support/fake-messenger/fake_messenger.h"
#include "support/fixtures/browser_app.h"
#include "support/fixtures/temp_dir.h"

namespace {

using namespace plugin_test;

// Builds the host by hand instead of through Start, so that the service creations made during Load
// can be recorded before any module event fires; g_created must then equal kServices in names,
// order and count, so a duplicate or reordered creation fails.
TEST_F(PluginTest, InformationServicesAndHook) {
    FakeMessengerHost::Options options;
    options.profileDir = profile_.path();
    host_ = std::make_unique<FakeMessengerHost>(options);
    g_created.clear();
    g_create = host_->Link()->CreateServiceFunction;
    // RecordCreate appends each name (an empty string for null) to g_created and forwards to the
    // saved g_create; the original is put back as soon as Load returns, so only Load's creations
    // are recorded.
    host_->Link()->CreateServiceFunction = RecordCreate;
    ASSERT_TRUE(host_->LoadPlugin(VOSTRY_PLUGIN));
    host_->Link()->CreateServiceFunction = g_create;

    EXPECT_EQ(g_created, kServices);
    EXPECT_EQ(host_->Core().HookCount(VOSTRY_EVENT_MODULES_LOADED), 1u);

    // Info is called twice and must hand back the same pointer, so the record is one lasting
    // object and not rebuilt on each call.
    const PluginInfo* first = host_->Plugin()->Info();
    const PluginInfo* second = host_->Plugin()->Info();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->cbSize, static_cast<int>(sizeof(PluginInfo)));
    EXPECT_STREQ(second->shortName, "Vostry业务端");
    EXPECT_EQ(second->version, 0x01000000u);
    EXPECT_STREQ(second->description, "税务与企业办税业务端.");
    EXPECT_EQ(second->flags, 0);
    EXPECT_EQ(second->replacesDefaultModule, 0);
}

// The expected lists follow the order the host reports items in: the enterprise side has one
// main-menu item, while the bureau side has three on the contact menu followed by the same three
// on the group menu, with consecutive positions.
TEST_F(PluginTest, MenusOfEachSide) {
    struct Item {
        Menu menu;
        const char* name;
        uint32_t position;
        const char* service;
    };
    const std::vector<Item> enterprise = {
        {Menu::Main, "帮助中心", 2000080000u, "Vostry/OnlineHelp"}};
    std::vector<Item> bureau;
    for (Menu menu : {Menu::Contact, Menu::Group}) {
        bureau.push_back({menu, "发送通知公告", 0x88CD754Fu, "Vostry/SendNotices"});
        bureau.push_back({menu, "发送涉税提醒", 0x88CD7550u, "Vostry/SendHints"});
        bureau.push_back({menu, "发送税法消息", 0x88CD7551u, "Vostry/SendLaws"});
    }
    for (bool side : {false, true}) {
        SCOPED_TRACE(side ? "bureau" : "enterprise");
        FakeMessengerHost& host = Start(side);
        std::vector<Item> got;
        for (Menu menu : {Menu::Main, Menu::Contact, Menu::Group})
            for (const auto& item : host.MenuItems(menu)) {
                // got records only the menu and position; its size, less one, indexes the expected
                // list, so the first item reported is compared with want[0]. The ASSERT_LT stops
                // an extra item from reading past the end of want.
                got.push_back({menu, "", item.position, ""});
                EXPECT_TRUE(item.contactOwner.empty());
                const auto& want = side ? bureau : enterprise;
                const size_t i = got.size() - 1;
                ASSERT_LT(i, want.size());
                EXPECT_EQ(item.menu, want[i].menu);
                EXPECT_EQ(item.name, want[i].name);
                EXPECT_EQ(item.position, want[i].position);
                EXPECT_EQ(item.service, want[i].service);
                // Only the enterprise side's help item carries an icon; every bureau item has
                // none.
                EXPECT_EQ(item.icon != nullptr, !side);  // the help item's icon 220
            }
        EXPECT_EQ(got.size(), (side ? bureau : enterprise).size());
        EXPECT_EQ(boxes_.Count(), 0u);
        host_.reset();
    }
}

// Each step calls the online-changed service with the step's lParam, then checks the frame and tab
// counts. In the first case, going online twice keeps one frame (no duplicate), and going offline
// twice leaves none.
TEST_F(PluginTest, OnlineChangeMatrix) {
    struct Step {
        int online;  // lParam of "Proto/OnlineChanged"
        size_t frames;
        size_t tabs;
    };
    struct Case {
        bool bureau;
        bool frameService;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        // Bureau: online creates the frame, offline removes it.
        {true, true, {{1, 1, 0}, {1, 1, 0}, {0, 0, 0}, {0, 0, 0}, {1, 1, 0}}},
        // Enterprise: every change re-creates the panel, offline included.
        {false, true, {{1, 1, 1}, {0, 1, 1}, {1, 1, 1}}},
        // Without the frame service only the enterprise tab page is there.
        {false, false, {{1, 0, 1}, {1, 0, 1}}},
        {true, false, {{1, 0, 0}, {0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bureau ? "bureau" : "enterprise") +
                     (c.frameService ? "" : " without frames"));
        std::set<std::string> without;
        // The host is built without the frame-adding service, so no frame can appear; only the
        // enterprise tab page remains.
        if (!c.frameService) without.insert("CListFrames/AddFrame");
        FakeMessengerHost& host = Start(c.bureau, without);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.online);
            host.Core().CallService("Proto/OnlineChanged", 0, step.online);
            ASSERT_EQ(host.Frames().size(), step.frames);
            ASSERT_EQ(host.TabPages().size(), step.tabs);
            if (step.frames) {
                const auto& frame = host.Frames()[0];
                EXPECT_EQ(frame.name, "Vostry");
                EXPECT_NE(frame.window, nullptr);
                // A bureau frame is top-aligned, 300 high, with flags 35; an enterprise frame is
                // client-aligned with height 0 and flags 34.
                EXPECT_EQ(frame.align,
                          c.bureau ? VOSTRY_FRAME_ALIGN_TOP : VOSTRY_FRAME_ALIGN_CLIENT);
                EXPECT_EQ(frame.height, c.bureau ? 300 : 0);
                EXPECT_EQ(frame.flags, c.bureau ? 35 : 34);
            }
            if (step.tabs) {
                EXPECT_EQ(host.TabPages()[0].name, "Vostry");
                EXPECT_EQ(host.TabPages()[0].title, "办税业务");
            }
        }
        // Each removal empties the host's work panel.
        EXPECT_GE(CallCount("YVPlugin/WorkPanelRemoveAll"), 1u);
        host_.reset();
    }
}

TEST_F(PluginTest, UnloadLeavesNothingBehind) {
    // Pending deferred deletes are flushed before the baseline count, so widgets left over from
    // earlier tests are not charged to this one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto widgetsBefore = QApplication::allWidgets().size();
    for (bool bureau : {true, false}) {
        SCOPED_TRACE(bureau);
        FakeMessengerHost& host = Start(bureau);
        host.Core().CallService("Proto/OnlineChanged", 0, 1);
        host.Core().CallService("YVPlugin/OnLoadCompleted", 0, 0);
        ASSERT_EQ(host.Frames().size(), 1u);

        // Unload must return 0 and take back every service it created, including
        // Vostry/SoftManager, which is not in kServices, as well as the modules-loaded hook, the
        // frame and the tab page.
        EXPECT_EQ(host.UnloadPlugin(), 0);
        for (const auto& name : kServices) EXPECT_FALSE(host.Core().ServiceExists(name)) << name;
        EXPECT_FALSE(host.Core().ServiceExists("Vostry/SoftManager"));
        EXPECT_EQ(host.Core().HookCount(VOSTRY_EVENT_MODULES_LOADED), 0u);
        EXPECT_TRUE(host.Frames().empty());
        EXPECT_TRUE(host.TabPages().empty());
        // Flushing deferred deletes again lets widgets that the plug-in queued for deletion go
        // before the count is compared with the baseline.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(QApplication::allWidgets().size(), widgetsBefore);
        host_.reset();
    }
}

TEST_F(PluginTest, ServicesOfTheContactHelpers) {
    FakeMessengerHost& host = Start(false);
    auto& db = host.Core().Contacts();
    // Two contacts sit in different groups: one in the temporary-contacts group, and one in an
    // ordinary group that must survive the exit check.
    const VostryContact temp = db.Add("JABBER");
    db.SetSetting(temp, "CList", "Group", "临时联系人");
    const VostryContact kept = db.Add("JABBER");
    db.SetSetting(kept, "CList", "Group", "同事");

    const std::string jid = "kefu@im.test";
    const std::string nick = "在线客服";
    // The first call, given a jid and a nick, adds a contact holding the jid under JABBER/jid. The
    // second call, with no nick, must find that contact and return the same handle rather than add
    // another.
    const intptr_t added =
        host.Core().CallService("Vostry/GetHandleByJid", reinterpret_cast<uintptr_t>(jid.c_str()),
                                reinterpret_cast<intptr_t>(nick.c_str()));
    ASSERT_NE(added, 0);
    EXPECT_EQ(db.Setting(added, "JABBER", "jid").value_or(""), jid);
    EXPECT_EQ(host.Core().CallService("Vostry/GetHandleByJid",
                                      reinterpret_cast<uintptr_t>(jid.c_str()), 0),
              added);

    // CheckExitApp returns 1 and deletes only the contact in the temporary group; the kept contact
    // and the one added by jid both remain.
    EXPECT_EQ(host.Core().CallService("Vostry/CheckExitApp", 0, 0), 1);
    EXPECT_FALSE(db.Exists(temp));
    EXPECT_TRUE(db.Exists(kept));
    EXPECT_TRUE(db.Exists(static_cast<VostryContact>(added)));
}

}  // namespace
