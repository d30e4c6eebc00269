// What Unload does with the windows of the real Vostry.so in the in-process
// messenger host. The windows start the browser engine, so these tests carry
// the "browser" label.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWebEngineView>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "plugin_fixture.h"
#include "support/fixtures/browser_app.h"

namespace {

using namespace plugin_test;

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
    list +=
        "<item><name>网页办税</name><enabled>1</enabled><type>1</type><pathtype>0</pathtype>"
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
            return test_support::Eval(view,
                                      "document.querySelectorAll(\"a[href^='#open|']\")"
                                      ".length") != "0";
        }));

        const auto clickLink = [&](const std::string& find) {
            test_support::Eval(view, "(function(){var a=" + find + ";a.click();return 1;})()");
        };
        const auto module = [&](const std::string& name) {
            return [&clickLink, name] {
                clickLink(
                    "Array.prototype.find.call(document.querySelectorAll(\"a[href^='#open|']"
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
                 clickLink(
                     "(function(){var a=document.createElement('a');"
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

}  // namespace
