// The real Vostry.so in the in-process messenger host: its information
// record, the services and hook Load creates, the menus of each side, the
// main panel across changes of the online state, and what Unload leaves.
#include <dlfcn.h>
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
#include "support/fake-messenger/fake_messenger.h"
#include "support/fixtures/browser_app.h"
#include "support/fixtures/temp_dir.h"

namespace {

using Menu = test_support::FakeMessengerHost::Menu;
using test_support::App;
using test_support::FakeMessengerHost;
using test_support::TempDir;
using test_support::WriteFile;

const std::vector<std::string> kServices = {
    "Vostry/OnlineHelp",     "Vostry/CheckExitApp", "Vostry/ScreenCapture",
    "Vostry/GetHandleByJid", "Proto/OnlineChanged", "YVPlugin/OnLoadCompleted",
    "Vostry/SendNotices",    "Vostry/SendHints",    "Vostry/SendLaws"};

// Service creations as the plug-in makes them.
std::vector<std::string> g_created;
VostryHandle (*g_create)(const char*, VostryServiceProc) = nullptr;
VostryHandle RecordCreate(const char* name, VostryServiceProc proc) {
    g_created.push_back(name ? name : "");
    return g_create(name, proc);
}

// The loaded module that holds an address; null for none.
const void* ModuleOf(const void* address) {
    Dl_info info{};
    return dladdr(address, &info) ? info.dli_fbase : nullptr;
}

// A widget of the plug-in's classes: its virtual table is in the plug-in's
// module, or in none once that module is gone.
bool IsPluginWidget(const QWidget* widget, const void* plugin) {
    const void* module = ModuleOf(*reinterpret_cast<void* const*>(widget));
    return module == plugin || module == nullptr;
}

size_t PluginWidgets(const void* plugin) {
    size_t count = 0;
    for (QWidget* widget : QApplication::allWidgets())
        if (IsPluginWidget(widget, plugin)) ++count;
    return count;
}

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        const auto folder = program_.path();
        std::filesystem::create_directories(folder / "Config");
        std::filesystem::create_directory_symlink(VOSTRY_DIR "/Plugins", folder / "Plugins");
        std::filesystem::create_symlink(VOSTRY_DIR "/Ostrel.so", folder / "Ostrel.so");
        std::filesystem::copy_file(VOSTRY_DIR "/Config/SoftMgr.xml", folder / "Config/SoftMgr.xml");
        // No tax service listens on this port: the settings fetch fails fast.
        WriteFile(folder / "Config/Vostry.xml",
                  "<config><server><bossurl>http://127.0.0.1:9/</bossurl>"
                  "<server>127.0.0.1</server></server></config>");
        platform::process::SetProgramFolder(folder);
    }
    void TearDown() override {
        host_.reset();
        platform::process::SetProgramFolder({});
    }

    // A host with the plug-in loaded and its modules-loaded event fired.
    FakeMessengerHost& Start(bool bureau, std::set<std::string> without = {}) {
        WriteFile(program_.path() / "Config/Setting.ini",
                  std::string("[appsetting]\napptype=") + (bureau ? "1" : "0") + "\n");
        FakeMessengerHost::Options options;
        options.profileDir = profile_.path();
        options.without = std::move(without);
        host_ = std::make_unique<FakeMessengerHost>(options);
        host_->Core().SetAccount("user1", "pw", "用户一");
        std::string why;
        EXPECT_TRUE(host_->LoadPlugin(VOSTRY_PLUGIN, &why)) << why;
        host_->Core().FireModulesLoaded();
        return *host_;
    }
    size_t CallCount(const std::string& service) const {
        return host_->Core().CallsOf(service).size();
    }

    TempDir program_{"vostry-program"};
    TempDir profile_{"vostry-profile"};
    std::unique_ptr<FakeMessengerHost> host_;
    platform::ui::ScopedRecordingBoxes boxes_;
};

TEST_F(PluginTest, InformationServicesAndHook) {
    FakeMessengerHost::Options options;
    options.profileDir = profile_.path();
    host_ = std::make_unique<FakeMessengerHost>(options);
    g_created.clear();
    g_create = host_->Link()->CreateServiceFunction;
    host_->Link()->CreateServiceFunction = RecordCreate;
    ASSERT_TRUE(host_->LoadPlugin(VOSTRY_PLUGIN));
    host_->Link()->CreateServiceFunction = g_create;

    EXPECT_EQ(g_created, kServices);
    EXPECT_EQ(host_->Core().HookCount(VOSTRY_EVENT_MODULES_LOADED), 1u);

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
                got.push_back({menu, "", item.position, ""});
                EXPECT_TRUE(item.contactOwner.empty());
                const auto& want = side ? bureau : enterprise;
                const size_t i = got.size() - 1;
                ASSERT_LT(i, want.size());
                EXPECT_EQ(item.menu, want[i].menu);
                EXPECT_EQ(item.name, want[i].name);
                EXPECT_EQ(item.position, want[i].position);
                EXPECT_EQ(item.service, want[i].service);
                EXPECT_EQ(item.icon != nullptr, !side);  // the help item's icon 220
            }
        EXPECT_EQ(got.size(), (side ? bureau : enterprise).size());
        EXPECT_EQ(boxes_.Count(), 0u);
        host_.reset();
    }
}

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
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto widgetsBefore = QApplication::allWidgets().size();
    for (bool bureau : {true, false}) {
        SCOPED_TRACE(bureau);
        FakeMessengerHost& host = Start(bureau);
        host.Core().CallService("Proto/OnlineChanged", 0, 1);
        host.Core().CallService("YVPlugin/OnLoadCompleted", 0, 0);
        ASSERT_EQ(host.Frames().size(), 1u);

        EXPECT_EQ(host.UnloadPlugin(), 0);
        for (const auto& name : kServices) EXPECT_FALSE(host.Core().ServiceExists(name)) << name;
        EXPECT_FALSE(host.Core().ServiceExists("Vostry/SoftManager"));
        EXPECT_EQ(host.Core().HookCount(VOSTRY_EVENT_MODULES_LOADED), 0u);
        EXPECT_TRUE(host.Frames().empty());
        EXPECT_TRUE(host.TabPages().empty());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(QApplication::allWidgets().size(), widgetsBefore);
        host_.reset();
    }
}

// Every kind of window the plug-in opens, whatever opened it, is gone when
// Unload returns: once the host closes the library none may be left for it to
// close. Nothing runs between Unload and the look (no deferred deletion).
TEST_F(PluginTest, UnloadDestroysEveryWindowOfThePlugin) {
    // The modules, and a web application whose login page opens in the
    // plug-in's own browser window. Nothing of this keeps the library mapped
    // once the host has closed it.
    const std::vector<std::pair<std::string, std::string>> modules = {
        {"Notices", "通知公告"}, {"Archives", "网上受理"}, {"TaxHints", "涉税提醒"},
        {"TaxLaws", "税法速递"}, {"Tools", "财税工具"},    {"LawsDist", "法规库"},
        {"Map", "办税地图"}};
    std::string list = "<list>";
    for (const auto& [keyword, name] : modules)
        list += "<item><name>" + name + "</name><enabled>1</enabled><type>0</type><modulename>" +
                keyword + "</modulename></item>";
    list += "<item><name>网页办税</name><enabled>1</enabled><type>1</type><pathtype>0</pathtype>"
            "<path>http://127.0.0.1:9/login.html</path></item></list>\n";
    WriteFile(program_.path() / "Config/SoftMgr.xml", list);

    for (bool bureau : {false, true}) {
        SCOPED_TRACE(bureau ? "bureau" : "enterprise");
        FakeMessengerHost& host = Start(bureau);
        const void* plugin = ModuleOf(host.Plugin()->Info());
        ASSERT_NE(plugin, nullptr);
        host.Core().CallService("Proto/OnlineChanged", 0, 1);
        ASSERT_EQ(host.Frames().size(), 1u);
        auto* panel = static_cast<QWidget*>(host.Frames()[0].window);
        auto* view = panel->findChild<QWebEngineView*>();
        ASSERT_NE(view, nullptr);
        // The panel's page is ready once it lists the modules.
        ASSERT_TRUE(test_support::WaitFor([&] {
            return test_support::Eval(view, "document.querySelectorAll(\"a[href^='#open|']\")"
                                            ".length") != "0";
        }));

        const auto clickLink = [&](const std::string& find) {
            test_support::Eval(view, "(function(){var a=" + find + ";a.click();return 1;})()");
        };
        const auto module = [&](const std::string& name) {
            return [&clickLink, name] {
                clickLink("Array.prototype.find.call(document.querySelectorAll(\"a[href^='#open|']"
                          "\"),function(a){return a.textContent.indexOf('" +
                          name + "')>=0})");
            };
        };
        struct Opening {
            std::string what;
            std::function<void()> open;
        };
        std::vector<Opening> openings = {
            {"help centre", [&] { host.Core().CallService("Vostry/OnlineHelp", 0, 0); }},
            {"software manager", [&] { host.Core().CallService("Vostry/SoftManager", 0, 0); }},
            {"web application login", module("网页办税")},
            {"a plain link of the panel",
             [&] {
                 clickLink("(function(){var a=document.createElement('a');"
                           "a.href='http://127.0.0.1:9/plain.html';a.textContent='x';"
                           "document.body.appendChild(a);return a;})()");
             }},
        };
        for (const auto& [keyword, name] : modules) openings.push_back({keyword, module(name)});
        if (bureau)
            openings.push_back(
                {"home page", [&] { host.Core().CallService("YVPlugin/OnLoadCompleted", 0, 0); }});
        openings.push_back({"a window the panel's page opens", [&] {
                                test_support::Eval(view, "window.open('about:blank') ? 1 : 0");
                            }});
        QWidget* opened = nullptr;
        for (const Opening& opening : openings) {
            SCOPED_TRACE(opening.what);
            const QWidgetList windows = QApplication::topLevelWidgets();
            opening.open();
            opened = nullptr;
            EXPECT_TRUE(test_support::WaitFor([&] {
                for (QWidget* window : QApplication::topLevelWidgets())
                    if (!windows.contains(window) && IsPluginWidget(window, plugin))
                        opened = window;
                return opened != nullptr;
            }));
        }
        // A window its user closed is deleted later, by the event loop.
        ASSERT_NE(opened, nullptr);
        opened->close();

        EXPECT_EQ(host.UnloadPlugin(), 0);
        EXPECT_EQ(PluginWidgets(plugin), 0u);
        // What the browser engine deletes later is none of the plug-in's.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        host_.reset();
    }
}

TEST_F(PluginTest, ServicesOfTheContactHelpers) {
    FakeMessengerHost& host = Start(false);
    auto& db = host.Core().Contacts();
    const VostryContact temp = db.Add("JABBER");
    db.SetSetting(temp, "CList", "Group", "临时联系人");
    const VostryContact kept = db.Add("JABBER");
    db.SetSetting(kept, "CList", "Group", "同事");

    const std::string jid = "kefu@im.test";
    const std::string nick = "在线客服";
    const intptr_t added =
        host.Core().CallService("Vostry/GetHandleByJid", reinterpret_cast<uintptr_t>(jid.c_str()),
                                reinterpret_cast<intptr_t>(nick.c_str()));
    ASSERT_NE(added, 0);
    EXPECT_EQ(db.Setting(added, "JABBER", "jid").value_or(""), jid);
    EXPECT_EQ(host.Core().CallService("Vostry/GetHandleByJid",
                                      reinterpret_cast<uintptr_t>(jid.c_str()), 0),
              added);

    EXPECT_EQ(host.Core().CallService("Vostry/CheckExitApp", 0, 0), 1);
    EXPECT_FALSE(db.Exists(temp));
    EXPECT_TRUE(db.Exists(kept));
    EXPECT_TRUE(db.Exists(static_cast<VostryContact>(added)));
}

}  // namespace
