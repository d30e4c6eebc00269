// The plug-in's HTML windows on the real browser engine offscreen: the link
// protocol, the paging bar, what frames and web views reach, the help search
// and the wait box, against a small host link that records service calls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/browser/webview.h"
#include "platform/process/process.h"
#include "plugin/app/HostLink.h"
#include "plugin/app/VostryApp.h"
#include "plugin/dialogs/HomePage.h"
#include "plugin/dialogs/OnlineHelp.h"
#include "plugin/dialogs/ProgressDlg.h"
#include "plugin/dialogs/WaitDlg.h"
#include "plugin/dialogs/WebView.h"
#include "plugin/dialogs/YVHtmlDialog.h"
#include "support/fixtures/browser_app.h"
#include "support/fixtures/temp_dir.h"
#include "support/fixtures/top_level_widgets.h"
#include "support/httpserver/http_server.h"

namespace {

namespace fs = std::filesystem;
using test_support::App;
using test_support::Eval;
using test_support::WaitFor;
using vostry::CYVHtmlDialog;

// --- A host link that records service calls -------------------------------

struct Host {
    // HostCall dispatches to these services by name.
    std::map<std::string, std::function<intptr_t(uintptr_t, intptr_t)>> services;
    // These are the window procedures registered through SetWindowProc. HostSend routes messages
    // to them by window.
    std::map<void*, VostryWindowProc> windows;
    struct Call {
        std::string name;
        uintptr_t wParam;
        intptr_t lParam;
    };
    // Every CallService is recorded in order, including calls to names that have no service.
    std::vector<Call> calls;
    // What reached "Skin/Windows/Dialog": the window, and whether the record's
    // message is the type of the event it points to.
    struct SkinMessage {
        void* window;
        bool typeMatches;
    };
    std::vector<SkinMessage> skinMessages;
    // The link starts value-initialized, and SetUp fills in its size and callbacks.
    PluginLink link{};
};
// The link's callbacks are plain function pointers with no context, so they reach the fixture's
// Host through this global. SetUp sets it and TearDown clears it.
Host* g_host = nullptr;

// The call is recorded before lookup, so calls to unregistered names are counted too. Those calls
// return VOSTRY_SERVICE_NOTFOUND.
intptr_t HostCall(const char* name, VostryWParam w, VostryLParam l) {
    g_host->calls.push_back({name, w, l});
    auto it = g_host->services.find(name);
    return it == g_host->services.end() ? VOSTRY_SERVICE_NOTFOUND : it->second(w, l);
}
int HostExists(const char* name) { return g_host->services.count(name) ? 1 : 0; }
// A message to a window with no registered procedure returns 0.
intptr_t HostSend(VostryWindow window, uint32_t message, VostryWParam w, VostryLParam l) {
    auto it = g_host->windows.find(window);
    return it == g_host->windows.end() ? 0 : it->second(window, message, w, l);
}
// A null procedure unregisters the window. The wait-box test relies on this to find the map empty
// once its boxes are gone.
int HostSetWindowProc(VostryWindow window, VostryWindowProc proc) {
    if (proc)
        g_host->windows[window] = proc;
    else
        g_host->windows.erase(window);
    return 0;
}

// The plug-in folder in a temporary program folder: the shipped pages and
// the test pages (REMOTE in them becomes the test server's address).
class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        g_host = &host_;
        host_.link.cbSize = sizeof(PluginLink);
        host_.link.CallService = HostCall;
        host_.link.ServiceExists = HostExists;
        host_.link.SendMessage = HostSend;
        host_.link.SetWindowProc = HostSetWindowProc;
        // The service reads wParam as a SkinDialogMessage and that message's wParam as a QEvent.
        // It records the window and whether the record's message equals the event's type, then
        // returns 0.
        host_.services["Skin/Windows/Dialog"] = [this](uintptr_t w, intptr_t) -> intptr_t {
            const auto* m = reinterpret_cast<const SkinDialogMessage*>(w);
            const auto* event = reinterpret_cast<const QEvent*>(m->wParam);
            host_.skinMessages.push_back(
                {m->window, event && static_cast<uintptr_t>(event->type()) == m->message});
            return 0;
        };
        vostry::host::SetLink(&host_.link);

        // With the program folder in the temp dir, the plug-in's Html folder resolves here. The
        // shipped pages are copied in, and the test pages are copied with each "REMOTE" (6
        // characters) replaced by the server's URL.
        platform::process::SetProgramFolder(dir_.path());
        html_ = dir_.path() / "Plugins/Vostry/Html";
        fs::create_directories(html_);
        fs::copy(SHIPPED_HTML, html_, fs::copy_options::recursive);
        for (const auto& entry : fs::directory_iterator(TEST_PAGES)) {
            std::string text = test_support::ReadFile(entry.path());
            for (size_t at; (at = text.find("REMOTE")) != std::string::npos;)
                text.replace(at, 6, server_.Url(""));
            test_support::WriteFile(html_ / entry.path().filename(), text);
        }
        // The remote frame records whether window.external.VostryLink exists, calls it if it can,
        // and clicks a "#" link. It then posts what it saw to the parent, which the tests expect
        // to read "remote:undefined".
        server_.Serve("/frame.html", R"(<!DOCTYPE html><html><body>
<a id="r" href="#remote|2">r</a>
<script>
var t = (window.external && typeof window.external.VostryLink) || 'none';
try { window.external.VostryLink('#remote|1', '', '{}'); } catch (e) {}
document.getElementById('r').click();
parent.postMessage('remote:' + t, '*');
</script></body></html>)");
        server_.Serve("/away.html",
                      "<html><head><title>away</title></head><body>away</body></html>");
        // theApp() is shared across tests, so the skin and bureau mode are reset for each one.
        vostry::theApp().m_strSkin = "default";
        vostry::theApp().m_bBureauMode = 0;
    }
    // Web views and dialogs left open are deleted first, and only then is the link unhooked, while
    // host_ still exists.
    void TearDown() override {
        test_support::DeleteTopLevelWidgets([](QWidget* w) {
            return dynamic_cast<vostry::CWebView*>(w) || dynamic_cast<CYVHtmlDialog*>(w);
        });
        vostry::host::SetLink(nullptr);
        g_host = nullptr;
    }

    test_support::TempDir dir_{"vostry-dialogs"};
    test_support::HttpServer server_;
    fs::path html_;
    Host host_;
};

// A dialog that records what its page sends.
class RecordingDialog : public CYVHtmlDialog {
public:
    // ListenToClicks makes clicks on "btnGo" reach OnElementClick.
    explicit RecordingDialog(const std::string& page) : CYVHtmlDialog(page, nullptr) {
        ListenToClicks({"btnGo"});
    }
    std::vector<std::pair<std::string, std::string>> links;
    std::vector<std::string> clicks;
    std::string valueAtClick;
    int loaded = 0;

protected:
    void OnPageLoaded() override { ++loaded; }
    // Writing the argument back into the page lets tests check that it lands as text, not as
    // markup.
    void OnLinkCommand(const std::string& command, const std::string& argument) override {
        links.emplace_back(command, argument);
        // A handler that writes back what it got, as list windows do.
        PutElementHtml("ctl_content", argument);
    }
    void OnElementClick(const std::string& id) override {
        clicks.push_back(id);
        // The input's value is read at the moment of the click.
        valueAtClick = GetInputValue("txtName");
    }
};

// The top-level CWebView windows are collected, so a test can detect that a bridge-less web view
// was opened.
std::vector<vostry::CWebView*> WebViews() {
    std::vector<vostry::CWebView*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* v = dynamic_cast<vostry::CWebView*>(w)) out.push_back(v);
    return out;
}

// Text splits at the first "|" only. With no bar, or with a leading bar, the command is empty and
// the whole text is the argument. Percent escapes are left undecoded.
TEST(LinkText, SplitsCommandAndArgumentAsWritten) {
    const struct {
        const char* text;
        const char* command;
        const char* argument;
    } cases[] = {
        {"newplugin", "", "newplugin"}, {"|abc", "", "|abc"}, {"open|3|x", "open", "3|x"},
        {"page|2", "page", "2"},        {"", "", ""},         {"cmd|", "cmd", ""},
        {"a%20b|%E7", "a%20b", "%E7"},
    };
    for (const auto& c : cases) {
        const vostry::LinkCommand link = vostry::SplitLinkText(c.text);
        EXPECT_EQ(link.command, c.command) << c.text;
        EXPECT_EQ(link.argument, c.argument) << c.text;
    }
}

// Worked example: 31 items at 15 per page make 3 pages. On the middle page (index 1), two links
// point back to page 0 and two point on to page 2; on the last page only the back links remain. A
// total of 15 shows a one-page bar, while 14, a size of zero or below, or no items show none.
TEST(Pager, BarAndLinksByTotalSizeAndPage) {
    const struct {
        int total, size, current;
        const char* pageText;  // null: no bar
        std::vector<std::string> links;
    } cases[] = {
        {15, 15, 0, "共1页&nbsp;当前第1页", {}},
        {14, 15, 0, nullptr, {}},
        {31, 15, 1, "共3页&nbsp;当前第2页", {"#page|0", "#page|0", "#page|2", "#page|2"}},
        {30, 15, 1, "共2页&nbsp;当前第2页", {"#page|0", "#page|0"}},
        {45, 15, 0, "共3页&nbsp;当前第1页", {"#page|1", "#page|2"}},
        {10, 0, 0, nullptr, {}},
        {10, -3, 0, nullptr, {}},
        {0, 15, 0, nullptr, {}},
    };
    for (const auto& c : cases) {
        const std::string html = vostry::BuildPagerHtml(c.total, c.size, c.current);
        const std::string label = std::to_string(c.total) + "/" + std::to_string(c.size) + "/" +
                                  std::to_string(c.current);
        if (!c.pageText) {
            EXPECT_EQ(html, "") << label;
            continue;
        }
        EXPECT_NE(html.find(c.pageText), std::string::npos) << label << ": " << html;
        std::vector<std::string> links;
        // Each href='...' value is collected in order, so duplicate targets are counted.
        for (size_t at = 0; (at = html.find("href='", at)) != std::string::npos;) {
            at += 6;
            links.push_back(html.substr(at, html.find('\'', at) - at));
        }
        EXPECT_EQ(links, c.links) << label;
    }
}

// ScriptString escapes quotes, backslashes, newline and U+2028 inside a double-quoted literal, so
// the value cannot end the literal. The id, property and value all go through it, and "if (e)"
// skips a missing element.
TEST(ScriptText, ValuesStayValues) {
    // Quotes, backslashes and line separators stay inside the literal.
    EXPECT_EQ(vostry::ScriptString("a'b\"c\\\xE2\x80\xA8\n"), "\"a'b\\\"c\\\\\\u2028\\n\"");
    EXPECT_EQ(vostry::ElementPropertyScript("x')", "innerHTML", "<b>'"),
              "(function () { var e = document.getElementById(\"x')\"); if (e) "
              "e[\"innerHTML\"] = \"<b>'\"; })();");
}

TEST_F(DialogsTest, LinksGoToTheDialogAndOtherLinksToAWindowWithoutBridge) {
    RecordingDialog dialog("links.html");
    dialog.show();
    // The page clicked "#early|1" before loading finished, so after loading the list must still be
    // empty.
    ASSERT_TRUE(WaitFor([&] { return dialog.loaded == 1; }));
    EXPECT_EQ(dialog.windowTitle().toStdString(), "链接测试");
    // The page clicked "#early|1" while it was still loading: not interpreted.
    EXPECT_TRUE(dialog.links.empty());

    const struct {
        const char* id;
        const char* command;
        const char* argument;
    } cases[] = {
        {"single", "", "newplugin"}, {"barfirst", "", "|abc"}, {"twobars", "open", "3|x"},
        {"otherpage", "x", "y"},     {"quote", "say", "it's"},
    };
    auto* view = dialog.View();
    // The dialog's own URL is kept so the test can check later that no click navigated the dialog
    // away.
    const QUrl page = view->url();
    for (const auto& c : cases) {
        const size_t before = dialog.links.size();
        Eval(view, std::string("document.getElementById('") + c.id + "').click(); 1");
        // Each click must add exactly one link record, with the command and argument split as
        // written.
        ASSERT_TRUE(WaitFor([&] { return dialog.links.size() == before + 1; })) << c.id;
        EXPECT_EQ(dialog.links.back().first, c.command) << c.id;
        EXPECT_EQ(dialog.links.back().second, c.argument) << c.id;
    }
    // The handler's write-back of "it's" went into the page as text.
    EXPECT_EQ(Eval(view, "document.getElementById('ctl_content').innerHTML"), "it's");

    // A link whose handler returned false, and one into a named frame, reach
    // no handler; the frame navigates, the page stays.
    Eval(view, "document.getElementById('cancelled').click(); 1");
    Eval(view, "document.getElementById('inframe').click(); 1");
    EXPECT_TRUE(WaitFor([&] {
        return Eval(view, "document.getElementById('frm').contentDocument.title") == "f2";
    }));
    EXPECT_EQ(dialog.links.size(), std::size(cases));

    // A link without "#" opens a bridge-less web view; its quote runs nothing.
    EXPECT_TRUE(WebViews().empty());
    Eval(view, "document.getElementById('away').click(); 1");
    ASSERT_TRUE(WaitFor([&] { return WebViews().size() == 1; }));
    vostry::CWebView* opened = WebViews().front();
    EXPECT_TRUE(WaitFor([&] { return server_.Hits("/away.html") == 1; }));
    EXPECT_NE(opened->View()->url().toString().toStdString().find("(document.title="),
              std::string::npos);
    EXPECT_EQ(Eval(view, "document.title"), "链接测试");
    EXPECT_EQ(view->url(), page);
    EXPECT_EQ(dialog.links.size(), std::size(cases));
}

TEST_F(DialogsTest, ElementClicksCarryTheInputValuesOfTheirMoment) {
    RecordingDialog dialog("links.html");
    dialog.show();
    ASSERT_TRUE(WaitFor([&] { return dialog.loaded == 1; }));
    // Before any page event, the input value reads as empty.
    EXPECT_EQ(dialog.GetInputValue("txtName"), "");  // no event yet
    Eval(dialog.View(),
         "document.getElementById('txtName').value = '李四 \"x\"';"
         "document.getElementById('btnGo').click(); 1");
    ASSERT_TRUE(WaitFor([&] { return dialog.clicks.size() == 1; }));
    EXPECT_EQ(dialog.clicks[0], "btnGo");
    // The value with quotes and CJK characters arrives exactly as the page held it when "btnGo"
    // was clicked.
    EXPECT_EQ(dialog.valueAtClick, "李四 \"x\"");

    // A value containing a quote is written into the page verbatim and can be read back.
    dialog.SetInputValue("txtName", "a'b");
    EXPECT_EQ(Eval(dialog.View(), "document.getElementById('txtName').value"), "a'b");
    EXPECT_EQ(dialog.GetInputValue("txtName"), "a'b");
    // Elements the page does not have change nothing.
    dialog.SetInputValue("nothere", "x");
    dialog.PutElementHtml("nothere", "x");
    // For an element the page lacks, GetInputValue still returns the value last given to
    // SetInputValue.
    EXPECT_EQ(dialog.GetInputValue("nothere"), "x");
}

TEST_F(DialogsTest, PagerBarLinksComeBackAsPageCommands) {
    RecordingDialog dialog("links.html");
    dialog.show();
    ASSERT_TRUE(WaitFor([&] { return dialog.loaded == 1; }));
    auto* view = dialog.View();
    // 31 items at 15 per page on index 1 gives "当前第2页". Link index 2 is the first "#page|2", so it
    // comes back as command "page" with argument "2".
    dialog.ShowPager(31, 15, 1);
    EXPECT_NE(Eval(view, "document.getElementById('ctl_page').textContent").find("当前第2页"),
              std::string::npos);
    Eval(view, "document.querySelectorAll('#ctl_page a')[2].click(); 1");
    ASSERT_TRUE(WaitFor([&] { return dialog.links.size() == 1; }));
    EXPECT_EQ(dialog.links[0], std::make_pair(std::string("page"), std::string("2")));

    // A page size of 0 clears the bar instead of dividing by zero.
    dialog.ShowPager(31, 0, 0);  // no bar, nothing divided by zero
    EXPECT_EQ(Eval(view, "document.getElementById('ctl_page').innerHTML"), "");
}

TEST_F(DialogsTest, RemoteFramesAndWebViewsReachNothing) {
    RecordingDialog dialog("links.html");
    dialog.show();
    ASSERT_TRUE(WaitFor([&] { return dialog.loaded == 1; }));
    // The remote frame saw no VostryLink and reached no handler, as the empty link list at the end
    // confirms.
    ASSERT_TRUE(WaitFor([&] {
        return Eval(dialog.View(), "document.getElementById('frameResult').textContent") ==
               "remote:undefined";
    }));

    // A local page in a web view: no bridge, and the caption is its title.
    host_.skinMessages.clear();
    // The view has no parent, so TearDown deletes it.
    auto* web = new vostry::CWebView();
    web->Open("probe.html", QSize(500, 400));
    ASSERT_TRUE(WaitFor([&] { return web->windowTitle().startsWith("probe:"); }));
    // The probe page puts the type of the bridge into its title, and here that type is undefined.
    EXPECT_EQ(web->windowTitle().toStdString(), "probe:undefined");
    EXPECT_EQ(web->View()->url(),
              QUrl::fromLocalFile(QString::fromStdString((html_ / "probe.html").string())));
    EXPECT_TRUE(dialog.links.empty());
    // On the enterprise side its events are offered to the host's skin first.
    ASSERT_FALSE(host_.skinMessages.empty());
    EXPECT_EQ(host_.skinMessages[0].window, static_cast<QWidget*>(web));
    EXPECT_TRUE(host_.skinMessages[0].typeMatches);
}

TEST_F(DialogsTest, HelpSearchGoesToTheSearchPageWithTheKeywordEncoded) {
    std::vector<std::string> searches;
    server_.Serve("/help/home.html", "<html><body>home</body></html>");
    server_.Handle(
        "/help/search.jsp", [&](const std::string&, const std::string& query, const std::string&) {
            searches.push_back(query);
            return test_support::HttpServer::Reply{200, "text/html", "<html>found</html>", {}};
        });
    // The help host is pointed at the test server, so both the home and search pages are served
    // locally.
    vostry::theApp().m_strHelpHost = "127.0.0.1:" + std::to_string(server_.Port());

    host_.skinMessages.clear();
    auto* help = new vostry::COnlineHelp();
    help->show();
    ASSERT_TRUE(WaitFor([&] { return server_.Hits("/help/home.html") == 1; }));
    EXPECT_EQ(help->windowTitle().toStdString(), "帮助中心");
    EXPECT_FALSE(host_.skinMessages.empty());

    Eval(help->View(),
         "document.getElementById('txtKeyWord').value = '税';"
         "document.getElementById('btnSearch').click(); 1");
    ASSERT_TRUE(WaitFor([&] { return searches.size() == 1; }));
    // The keyword reaches the search page as UTF-8, percent-encoded with uppercase hex, while
    // m_strKeyWord keeps the plain text.
    EXPECT_EQ(searches[0], "word=%E7%A8%8E");
    EXPECT_EQ(help->m_strKeyWord, "税");

    // An empty keyword shows the home again.
    Eval(help->View(),
         "document.getElementById('txtKeyWord').value = '';"
         "document.getElementById('btnSearch').click(); 1");
    // An empty keyword loads the home page again, making it the second hit.
    EXPECT_TRUE(WaitFor([&] { return server_.Hits("/help/home.html") == 2; }));
}

// A wParam of 0 accepts the box and stores lParam as the result, while a non-zero wParam rejects
// it. In text mode, lParam is read as a C string.
TEST_F(DialogsTest, WaitBoxEndsOnTheServiceAnswer) {
    const struct {
        uintptr_t wParam;
        intptr_t lParam;
        bool textResult;
        int dialogResult;
        intptr_t result;
    } cases[] = {
        {0, 7, false, QDialog::Accepted, 7},
        {1, 7, false, QDialog::Rejected, 0},
        {0, 0, true, QDialog::Accepted, 0},  // lParam replaced by the reply text below
    };
    for (const auto& c : cases) {
        VostryWindow answerTo = nullptr;
        std::string askedFor;
        // The service receives the WParam text as a pointer in wParam and the box's window in
        // lParam. It records both, and the reply is sent later.
        host_.services["Test/Members"] = [&](uintptr_t w, intptr_t l) -> intptr_t {
            askedFor = reinterpret_cast<const char*>(w);
            answerTo = reinterpret_cast<VostryWindow>(l);
            return 0;
        };
        // A new box is created in each iteration. It is destroyed at the end of the loop body,
        // which unregisters its window procedure.
        vostry::CWaitDlg box(nullptr);
        box.m_strText = "正在获取群组成员,请稍候...";
        box.m_strService = "Test/Members";
        box.m_strWParam = "room-1";
        box.m_nMode = 1;
        box.m_bTextResult = c.textResult;
        // The answer comes later, from the host's side, while the box waits.
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(WaitFor([&] { return answerTo != nullptr; }));
            if (c.textResult) {
                // The reply string is freed when the lambda returns. Checking m_strResult after
                // exec() therefore shows the box copied the text during the message.
                auto reply = std::make_unique<std::string>("<query><item jid='a'/></query>");
                host_.link.SendMessage(answerTo, vostry::WM_WAITDLG_RESULT, 0,
                                       reinterpret_cast<intptr_t>(reply->c_str()));
            } else {
                host_.link.SendMessage(answerTo, vostry::WM_WAITDLG_RESULT, c.wParam, c.lParam);
            }
        });
        EXPECT_EQ(box.exec(), c.dialogResult);
        EXPECT_EQ(askedFor, "room-1");
        EXPECT_EQ(answerTo, static_cast<QWidget*>(&box));
        if (c.textResult) {
            EXPECT_EQ(box.m_strResult, "<query><item jid='a'/></query>");
        } else if (c.dialogResult == QDialog::Accepted) {
            EXPECT_EQ(box.m_nResult, c.result);
        }
    }
    // A box that is gone takes no more messages.
    EXPECT_TRUE(host_.windows.empty());
}

TEST_F(DialogsTest, HomePageLinksOpenOnlyWhileLoggedIn) {
    std::vector<std::string> opened;
    // The openers record which module or plug-in a link asked for instead of opening anything.
    vostry::CHomePage::SetOpeners([&](const std::string& m) { opened.push_back("module:" + m); },
                                  [&](const std::string& p) { opened.push_back("plugin:" + p); });
    bool loggedIn = false;
    host_.services["Proto/TryLogin"] = [&](uintptr_t, intptr_t) -> intptr_t { return loggedIn; };
    auto* home = new vostry::CHomePage();
    home->show();
    ASSERT_TRUE(WaitFor([&] { return home->IsPageReady(); }));
    auto* view = home->View();
    Eval(view, "document.getElementById('lnkNotices').click(); 1");
    Eval(view, "document.getElementById('lnkFennimar').click(); 1");
    // The test waits until both clicks have asked "Proto/TryLogin", so the empty list below is not
    // checked too early.
    EXPECT_TRUE(WaitFor([&] {
        int asked = 0;
        for (const auto& c : host_.calls) asked += c.name == "Proto/TryLogin";
        return asked == 2;
    }));
    EXPECT_TRUE(opened.empty());

    loggedIn = true;
    Eval(view, "document.getElementById('lnkNotices').click(); 1");
    Eval(view, "document.getElementById('lnkFennimar').click(); 1");
    // Once logged in, each link opens its own target, in click order.
    ASSERT_TRUE(WaitFor([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened, (std::vector<std::string>{"module:Notices", "plugin:Fennimar"}));
    // The static openers are cleared so that no later test calls into this test's lambdas.
    vostry::CHomePage::SetOpeners(nullptr, nullptr);
}

TEST_F(DialogsTest, ProgressBoxShowsItsTextAndOnlyItsOwnerClosesIt) {
    QPointer<vostry::CProgressDlg> box = new vostry::CProgressDlg(nullptr);
    box->CreateModeless("正在发送回复...");
    ASSERT_TRUE(WaitFor([&] { return box->IsPageReady(); }));
    EXPECT_TRUE(WaitFor([&] {
        return Eval(box->View(), "document.getElementById('lblText').innerText") ==
               "正在发送回复...";
    }));
    // sendEvent delivers synchronously, so both keys have been handled before the visibility
    // check.
    for (int key : {Qt::Key_Escape, Qt::Key_Return}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(box.data(), &press);
    }
    EXPECT_TRUE(box->isVisible());
    // Closing the box deletes it, which the QPointer shows by becoming null.
    box->close();
    EXPECT_TRUE(WaitFor([&] { return box.isNull(); }));
}

// A window removed while its code runs (offline, an account switch, the
// unload) stays until that code returns. Meanwhile its page may still send a
// click it made before it knew: the click reaches none of the window's code,
// and no modal dialog runs for the window, since nothing would ever end it.
// The same holds for a dialog whose modal run the removal ended.
TEST_F(DialogsTest, ARemovedWindowTakesNoMoreClicksAndRunsNoModalDialog) {
    // A modal dialog that ran where none should: ended at once, and counted.
    int strayModals = 0;
    // Every 20 ms this timer rejects and counts any active modal dialog, so a wrongly started
    // modal run ends instead of hanging the test.
    QTimer stray;
    QObject::connect(&stray, &QTimer::timeout, [&] {
        if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            ++strayModals;
            modal->reject();
        }
    });
    stray.start(20);

    QPointer<RecordingDialog> window = new RecordingDialog("links.html");
    window->show();
    ASSERT_TRUE(WaitFor([&] { return window->loaded == 1; }));
    {
        // While the guard lives, removal hides the window and marks it removed but does not delete
        // it. DestroyPluginWindows reports one window.
        const vostry::WindowInUse inUse(window);  // its code is on the stack
        EXPECT_EQ(vostry::DestroyPluginWindows(), 1);
        ASSERT_FALSE(window.isNull());
        EXPECT_FALSE(window->isVisible());
        EXPECT_TRUE(vostry::IsWindowRemoved(window));
        // Both handlers return false for a removed window and record nothing.
        EXPECT_FALSE(window->HandleLinkClick("#open|1", "file:///x#open|1"));
        EXPECT_FALSE(window->HandleElementClick("btnGo"));
        EXPECT_TRUE(window->links.empty());
        EXPECT_TRUE(window->clicks.empty());
        QDialog late(window);
        // RunModalFor refuses to run the dialog and returns Rejected at once, and the stray timer
        // confirms that no modal loop started.
        EXPECT_EQ(vostry::RunModalFor(window, late), QDialog::Rejected);
        EXPECT_EQ(strayModals, 0);
    }
    // Deleted once its code has returned (a deletion posted outside any event
    // loop runs when one is asked to).
    const auto deleted = [](const QPointer<RecordingDialog>& w) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return w.isNull();
    };
    // Once the guard is gone, the window's deferred deletion runs when posted events are
    // processed.
    EXPECT_TRUE(WaitFor([&] { return deleted(window); }));

    // A modal dialog of a window, ended by the window's removal while it runs:
    // a click its page sent meanwhile opens nothing.
    QPointer<RecordingDialog> owner = new RecordingDialog("links.html");
    owner->show();
    ASSERT_TRUE(WaitFor([&] { return owner->loaded == 1; }));
    RecordingDialog modal("links.html");
    bool clickTaken = true;
    QTimer removal;
    removal.setSingleShot(true);
    // The timer polls every 10 ms until the modal dialog is visible and loaded. It then removes
    // all plug-in windows and hands the modal dialog a late link click.
    QObject::connect(&removal, &QTimer::timeout, [&] {
        if (!modal.isVisible() || modal.loaded == 0) {
            removal.start(10);
            return;
        }
        vostry::DestroyPluginWindows();
        clickTaken = modal.HandleLinkClick("#open|2", "file:///x#open|2");
    });
    removal.start(10);
    // The stray timer is stopped so that it cannot reject the legitimate modal run below.
    stray.stop();
    // The removal ends the modal run as Rejected, and the late click is refused.
    EXPECT_EQ(vostry::RunModalFor(owner, modal), QDialog::Rejected);
    EXPECT_FALSE(clickTaken);
    EXPECT_TRUE(modal.links.empty());
    // The owner is deleted after the modal run has returned.
    EXPECT_TRUE(WaitFor([&] { return deleted(owner); }));
    EXPECT_EQ(strayModals, 0);
}

}  // namespace
