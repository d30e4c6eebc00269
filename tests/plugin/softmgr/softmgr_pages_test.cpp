// The software manager's pages on the real browser engine offscreen: the
// list answers its links and keeps its changes when the save fails, the item
// form gives back what was put into it and takes the picked picture, and the
// web auto-login fills a real login page on 127.0.0.1 (and nothing after a
// move to another site).
#include <gtest/gtest.h>

#include <QApplication>
#include <QWebEnginePage>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/browser/webview.h"
#include "platform/process/process.h"
#include "platform/ui/messagebox.h"
#include "plugin/app/HostLink.h"
#include "plugin/app/VostryApp.h"
#include "plugin/softmgr/SoftManagerDlg.h"
#include "plugin/softmgr/SoftManagerRun.h"
#include "support/fake-messenger/fake_messenger.h"
#include "support/fixtures/browser_app.h"
#include "support/fixtures/temp_dir.h"
#include "support/fixtures/top_level_widgets.h"
#include "support/httpserver/http_server.h"

namespace {

namespace fs = std::filesystem;
using namespace vostry;
using test_support::App;
using test_support::Eval;
using test_support::WaitFor;

// Each test gets a fresh program folder holding a copy of the shipped HTML under
// Plugins/Vostry/Html, with the skin set to "default", so the dialogs load the real pages from
// there. Message boxes are recorded rather than shown.
class SoftPages : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        // The program folder points at the temp folder, so the Plugins/Vostry/Html copy made below
        // is the one the dialogs find.
        platform::process::SetProgramFolder(dir_.path());
        fs::create_directories(dir_.path() / "Plugins/Vostry");
        fs::copy(SHIPPED_HTML, dir_.path() / "Plugins/Vostry/Html", fs::copy_options::recursive);
        theApp().m_strSkin = "default";
    }
    void TearDown() override {
        // Windows go first. Then the login observer and icon picker hooks are reset, because the
        // tests' lambdas capture their own locals by reference and must not be reached once a test
        // ends.
        test_support::DeleteTopLevelWidgets();
        SetWebLoginObserver(nullptr);
        SetIconPicker(nullptr);
        // The emptied program folder keeps later tests away from the temp folder, which is removed
        // with the fixture.
        platform::process::SetProgramFolder({});
    }

    // The dialog's View() is taken as a QWebEngineView to reach the page that Eval runs script in
    // and clicks on.
    QWebEnginePage* PageOf(CYVHtmlDialog* dialog) {
        return reinterpret_cast<QWebEngineView*>(dialog->View())->page();
    }

    test_support::TempDir dir_{"softmgr-pages"};
    // Records each message box request, and answers with whatever was queued through QueueAnswer.
    platform::ui::ScopedRecordingBoxes boxes_;
};

// A web item (type 1), enabled, with its URL in path. It has a user field named "username" holding
// "me", an unnamed password field whose value carries both quote kinds, and "submit" as its login
// control.
TSoftInfo WebItem(const std::string& name, const std::string& url) {
    TSoftInfo item;
    item.name = name;
    item.type = 1;
    item.enabled = true;
    item.path = url;
    item.fields = {{0, "username", "", "me"}, {1, "", "", "p'w\"d"}};
    item.enterbtn = "submit";
    return item;
}

TEST_F(SoftPages, ManagerAnswersLinksAndKeepsChangesWhenTheSaveFails) {
    const fs::path folder = dir_.path() / "user";
    fs::create_directories(folder);
    const std::string listPath = (folder / "SoftMgr.xml").string();
    TSoftInfo module;
    module.name = "通知公告";
    module.path = "Notices";
    // The starting list is written to disk first; the manager reads it when it opens.
    ASSERT_TRUE(CSoftManagerFile(listPath).SaveList({module, WebItem("<b>站点</b>", "http://s/")}));

    auto* manager = new CSoftManagerDlg(listPath, nullptr);
    int saved = 0;
    // onSaved counts the saves that succeed. runItemForm stands in for the modal item form: it
    // checks the form opens for an existing item, edits the description and reports Accepted as if
    // OK was pressed.
    manager->onSaved = [&] { ++saved; };
    manager->runItemForm = [](CSoftManagerItemDlg& form) {
        EXPECT_FALSE(form.IsNew());
        form.item.description = "edited";
        return static_cast<int>(QDialog::Accepted);
    };
    manager->Create();
    manager->show();
    // The page and the list fill asynchronously after show(), so both are polled.
    ASSERT_TRUE(WaitFor([&] { return manager->IsPageReady() && manager->List().size() == 2; }));
    QWebEnginePage* page = PageOf(manager);
    // The name is text on the page, not markup.
    EXPECT_EQ(Eval(page, "document.querySelectorAll('#ctl_content b').length"), "0");
    EXPECT_NE(Eval(page, "document.getElementById('ctl_content').innerText").find("<b>站点</b>"),
              std::string::npos);
    EXPECT_FALSE(manager->Changed());

    // Moving item 0 down swaps the two, so the list becomes [web item, module].
    Eval(page, "document.querySelector(\"a[href='#movedown|0']\").click()");
    ASSERT_TRUE(WaitFor([&] { return manager->List()[0].name == "<b>站点</b>"; }));
    // After the move, index 1 is the module, so this edit marks the module's description.
    Eval(page, "document.querySelector(\"a[href='#edit|1']\").click()");
    ASSERT_TRUE(WaitFor([&] { return manager->List()[1].description == "edited"; }));
    // The queued No answers the delete question. The item stays, and the box text shows that the
    // question was asked.
    boxes_.QueueAnswer(platform::ui::Answer::No);
    manager->OnLinkCommand("delete", "0");
    EXPECT_EQ(manager->List().size(), 2u);
    EXPECT_EQ(boxes_.Requests().back().text, "确实要删除该模块吗？");

    // The folder is gone: the save fails, is reported, and the window stays.
    fs::remove_all(folder);
    // remove_all, then a plain file created at the same path, makes the list's folder a file, so
    // writing SoftMgr.xml there fails.
    std::ofstream(folder.string()) << "in the way";
    boxes_.Clear();
    // Closing with unsaved changes tries the save. On failure it shows one error box, keeps the
    // window open, skips onSaved and keeps the edits in memory.
    manager->close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(manager->isVisible());
    ASSERT_EQ(boxes_.Count(), 1u);
    EXPECT_EQ(boxes_.Requests()[0].caption, "错误");
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(manager->List()[1].description, "edited");

    // With the folder back, the second close saves once. Reloading the file shows the moved order
    // and the edit, so the failed save lost nothing.
    fs::remove(folder);
    fs::create_directories(folder);
    manager->close();
    EXPECT_EQ(saved, 1);
    std::vector<TSoftInfo> stored;
    ASSERT_TRUE(CSoftManagerFile(listPath).LoadList(stored));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].name, "<b>站点</b>");
    EXPECT_EQ(stored[1].description, "edited");
}

// Beside the host's contact list the manager keeps its designed width (the
// list's height), its page fits without scrolling sideways, and the item form
// over it takes the same rectangle.
TEST_F(SoftPages, ManagerAndItsFormOpenAtTheManagersWidth) {
    // The fake host's "CLUI/GetHwnd" service is replaced to hand out the local list widget, so the
    // manager places itself beside that widget's rectangle.
    test_support::FakeMessengerHost host({.profileDir = dir_.path() / "profile"});
    host::SetLink(host.Link());
    QWidget list;
    // List at x 0, y 10, 200 wide, 500 tall. The manager is expected at (200, 10, kDesignedWidth,
    // 500): right of the list, with the same top and height.
    list.setGeometry(0, 10, 200, 500);
    host.Core().DestroyService("CLUI/GetHwnd");
    host.Core().CreateService("CLUI/GetHwnd", [&list](VostryWParam, VostryLParam) {
        return reinterpret_cast<intptr_t>(&list);
    });
    const std::string listPath = (dir_.path() / "SoftMgr.xml").string();
    ASSERT_TRUE(
        CSoftManagerFile(listPath).SaveList({WebItem("一个名称很长的网上办税站点", "http://s/")}));

    auto* manager = new CSoftManagerDlg(listPath, nullptr);
    manager->Create();
    manager->show();
    ASSERT_TRUE(WaitFor([&] { return manager->IsPageReady() && manager->List().size() == 1; }));
    EXPECT_EQ(manager->geometry(), QRect(200, 10, CSoftManagerDlg::kDesignedWidth, 500));
    EXPECT_EQ(Eval(PageOf(manager),
                   "document.documentElement.scrollWidth <= "
                   "document.documentElement.clientWidth"),
              "true");

    // An item form parented to the manager takes the manager's rectangle from Create() alone,
    // before any show().
    auto* form = new CSoftManagerItemDlg(TSoftInfo{}, true, manager);
    form->Create();
    EXPECT_EQ(form->geometry(), manager->geometry());
    // The form goes before its parent. The link is cleared before the local host is destroyed at
    // the end of scope.
    delete form;
    delete manager;
    host::SetLink(nullptr);
}

// Both a web item and a program (type 2) go through the form unchanged and come back field for
// field.
TEST_F(SoftPages, ItemFormGivesBackWhatItShowsAndChecksTheName) {
    TSoftInfo program;
    program.name = "开票 'x'";
    program.type = 2;
    program.enabled = false;
    program.path = "Fennimar";
    program.image = "/p/icon.png";
    // Values with markup-like text and quotes check that they come back as typed.
    program.fields = {{0, "", "", "u<1>"}, {1, "", "", "p'w"}, {2, "txtAppExtField1", "", "9132"}};
    for (const TSoftInfo& source : {WebItem("站点", "http://s/login"), program}) {
        auto* form = new CSoftManagerItemDlg(source, false, nullptr);
        form->Create();
        form->show();
        ASSERT_TRUE(WaitFor([&] { return form->IsPageReady(); }));
        QWebEnginePage* page = PageOf(form);
        // The inputs are filled after the page is ready, so the name is polled for separately.
        ASSERT_TRUE(WaitFor(
            [&] { return Eval(page, "document.getElementById('txtName').value") == source.name; }));
        // The caption's textContent equals the raw name, so the name was set as text, not parsed
        // as markup.
        EXPECT_EQ(Eval(page, "document.getElementById('divCaption').textContent"), source.name);
        Eval(page, "document.getElementById('btnOk').click()");
        ASSERT_TRUE(WaitFor([&] { return form->result() == QDialog::Accepted; })) << source.name;
        const TSoftInfo& item = form->item;
        EXPECT_EQ(item.name, source.name);
        EXPECT_EQ(item.type, source.type);
        EXPECT_EQ(item.enabled, source.enabled);
        EXPECT_EQ(item.path, source.path);
        EXPECT_EQ(item.image, source.image);
        EXPECT_EQ(item.enterbtn, source.enterbtn);
        ASSERT_EQ(item.fields.size(), source.fields.size()) << source.name;
        // Only each field's name and value are compared.
        for (size_t i = 0; i < item.fields.size(); ++i) {
            EXPECT_EQ(item.fields[i].name, source.fields[i].name);
            EXPECT_EQ(item.fields[i].value, source.fields[i].value);
        }
        delete form;
    }

    // A new item with an empty name: OK gives exactly one box with the empty-name message, and the
    // form is not accepted.
    auto* fresh = new CSoftManagerItemDlg(TSoftInfo{}, true, nullptr);
    fresh->Create();
    fresh->show();
    ASSERT_TRUE(WaitFor([&] { return fresh->IsPageReady(); }));
    Eval(PageOf(fresh), "document.getElementById('btnOk').click()");
    ASSERT_TRUE(WaitFor([&] { return boxes_.Count() == 1; }));
    EXPECT_EQ(boxes_.Requests()[0].text, "软件名称不能为空!");
    EXPECT_NE(fresh->result(), QDialog::Accepted);
}

// The picture button: a cancelled pick leaves the path as it was, a picked
// file becomes the item's picture.
TEST_F(SoftPages, ItemFormTakesThePickedPicture) {
    // An empty pick stands for a cancelled dialog. The picker counts its calls and returns
    // whatever pick holds when the button is clicked.
    std::optional<std::string> pick;
    int picks = 0;
    SetIconPicker([&](QWidget*) {
        ++picks;
        return pick;
    });
    TSoftInfo source = WebItem("站点", "http://s/login");
    source.image = "/p/old.png";
    auto* form = new CSoftManagerItemDlg(source, false, nullptr);
    form->Create();
    form->show();
    ASSERT_TRUE(WaitFor([&] { return form->IsPageReady(); }));
    QWebEnginePage* page = PageOf(form);
    const std::string path = "document.getElementById('txtIconPath').value";
    ASSERT_TRUE(WaitFor([&] { return Eval(page, path) == "/p/old.png"; }));

    Eval(page, "document.getElementById('btnSelectIcon').click()");
    ASSERT_TRUE(WaitFor([&] { return picks == 1; }));
    // The cancelled pick leaves the old path in the input.
    EXPECT_EQ(Eval(page, path), "/p/old.png");

    // A path with non-ASCII text, a space and single quotes checks that it reaches the page input
    // exactly.
    pick = "/图片/新 'icon'.png";
    Eval(page, "document.getElementById('btnSelectIcon').click()");
    ASSERT_TRUE(WaitFor([&] { return Eval(page, path) == *pick; }));
    Eval(page, "document.getElementById('btnOk').click()");
    ASSERT_TRUE(WaitFor([&] { return form->result() == QDialog::Accepted; }));
    // OK takes the input's path into item.image, and the picker ran once per click.
    EXPECT_EQ(form->item.image, *pick);
    EXPECT_EQ(picks, 2);
}

// A login page with a hidden token, the two inputs and the login button; the
// form posts to /done, which records what arrived.
class WebLoginPages : public SoftPages {
protected:
    // Serves /login and records what reaches /done. Every login outcome is collected, and the
    // account password is set for fields left empty.
    void SetUp() override {
        SoftPages::SetUp();
        server_.Serve("/login", R"(<!DOCTYPE html><html><body>
<form method="post" action="/done">
<input type="hidden" id="hidstate" name="hidstate" value="tok">
<input type="text" id="username" name="username">
<input type="password" id="password" name="password">
<input type="text" id="extra" name="extra" style="display:none">
<button type="submit" id="submit" name="submit" value="go">登录</button>
<input type="text" id="after" name="after">
</form></body></html>)");
        // posted_ is only written and read under mutex_, since the request handler and Posted()
        // may run apart.
        server_.HandleRequest("/done", [this](const test_support::HttpServer::Request& r) {
            std::lock_guard<std::mutex> lock(mutex_);
            posted_ = r.body;
            return test_support::HttpServer::Reply{.body = "<html><body>ok</body></html>"};
        });
        SetWebLoginObserver([this](const WebLoginOutcome& o) { outcomes_.push_back(o); });
        // The account password fills the empty password field; the post is checked for
        // password=acct-pw.
        theApp().m_strPassword = "acct-pw";
    }
    void TearDown() override {
        // The shared account password is cleared before the base teardown.
        theApp().m_strPassword.clear();
        SoftPages::TearDown();
    }
    std::string Posted() {
        std::lock_guard<std::mutex> lock(mutex_);
        return posted_;
    }

    test_support::HttpServer server_;
    std::mutex mutex_;
    std::string posted_;
    std::vector<WebLoginOutcome> outcomes_;
};

TEST_F(WebLoginPages, FillsVisibleInputsAndClicksTheLoginControl) {
    TSoftInfo item;
    item.name = "站点";
    item.type = 1;
    item.path = server_.Url("/login");
    // "me&you" has to arrive URL-encoded as me%26you, and the empty password is filled from the
    // account password.
    item.fields = {{0, "", "", "me&you"}, {1, "", "", ""}};
    CSoftManagerRun().Run(item);
    ASSERT_TRUE(WaitFor([&] { return !outcomes_.empty(); }));
    EXPECT_EQ(outcomes_[0].state, WebLoginOutcome::State::Filled);
    // Exactly two inputs are filled: username and password.
    EXPECT_EQ(outcomes_[0].filled, 2);
    EXPECT_TRUE(outcomes_[0].clicked);
    ASSERT_TRUE(WaitFor([&] { return !Posted().empty(); }));
    const std::string body = Posted();
    EXPECT_NE(body.find("hidstate=tok"), std::string::npos) << body;  // hidden: untouched
    EXPECT_NE(body.find("username=me%26you"), std::string::npos) << body;
    EXPECT_NE(body.find("password=acct-pw"), std::string::npos) << body;  // the default
    EXPECT_NE(body.find("extra=&"), std::string::npos) << body;           // not shown: untouched
    EXPECT_NE(body.find("submit=go"), std::string::npos) << body;         // the control clicked
    EXPECT_TRUE(body.ends_with("&after=")) << body;                       // after the control
}

// The item's URL is on the other server. That server redirects with a 302 to the login page under
// localhost, whose origin differs from the item's.
TEST_F(WebLoginPages, AMoveToAnotherSiteGetsNothing) {
    test_support::HttpServer other;
    other.Handle("/start", [this](const std::string&, const std::string&, const std::string&) {
        // localhost is another origin than 127.0.0.1
        return test_support::HttpServer::Reply{
            .status = 302,
            .headers = {
                {"Location", "http://localhost:" + std::to_string(server_.Port()) + "/login"}}};
    });
    TSoftInfo item;
    item.name = "站点";
    item.type = 1;
    item.path = other.Url("/start");
    item.fields = {{0, "", "", "me"}, {1, "", "", "pw"}};
    CSoftManagerRun().Run(item);
    ASSERT_TRUE(WaitFor([&] { return !outcomes_.empty(); }));
    EXPECT_EQ(outcomes_[0].state, WebLoginOutcome::State::OtherOrigin);
    EXPECT_EQ(outcomes_[0].filled, 0);
    // /login was loaded once through the redirect, yet /done was never posted.
    EXPECT_EQ(server_.Hits("/login"), 1);
    EXPECT_EQ(server_.Hits("/done"), 0);
}

TEST_F(WebLoginPages, APageThatCannotLoadIsReportedAtOnce) {
    std::string url;
    {
        // The server goes away at the end of this block, leaving a URL with nothing listening.
        test_support::HttpServer gone;
        url = gone.Url("/login");
    }
    TSoftInfo item;
    item.name = "站点";
    item.type = 1;
    item.path = url;
    item.fields = {{0, "", "", "me"}, {1, "", "", "pw"}};
    CSoftManagerRun().Run(item);
    // A longer wait is given for the failed load to be reported.
    ASSERT_TRUE(WaitFor([&] { return !outcomes_.empty(); }, 60000));
    EXPECT_EQ(outcomes_[0].state, WebLoginOutcome::State::LoadFailed);
    ASSERT_EQ(boxes_.Count(), 1u);
    EXPECT_EQ(boxes_.Requests()[0].text, "站点加载失败，请重试");
}

// The origin an item's URL gives is the one the page's script builds from its
// location: international names, IPv6 addresses, default ports, case.
TEST_F(WebLoginPages, OriginsMatchAsThePageSeesThem) {
    // setHtml with a base URL gives the page that location without any network. The helpers stub
    // the two functions the apply script calls, so only the origin check decides the result.
    QWebEnginePage page;
    const std::string helpers =
        "function vostryLoginElements() { return []; }\n"
        "function vostryFillable() { return false; }\n";
    for (const char* url :
         {"http://例子.测试:8080/login", "http://[::1]:8080/", "https://Example.COM/a",
          "http://127.0.0.1:80/x", "http://xn--fsqu00a.xn--0zwm56d/"}) {
        bool loaded = false;
        // Connected each round and disconnected after it, so an earlier round's lambda, which
        // captures that round's local, is not called again.
        QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool) { loaded = true; });
        page.setHtml("<html><body></body></html>", QUrl(QString::fromUtf8(url)));
        ASSERT_TRUE(WaitFor([&] { return loaded; })) << url;
        QObject::disconnect(&page, &QWebEnginePage::loadFinished, nullptr, nullptr);
        const std::string origin = WebLoginOrigin(url);
        // With the item's own origin, the empty plan gives "filled:0:0". Any other origin gives
        // "origin".
        EXPECT_EQ(Eval(&page, helpers + CSoftManagerRunWeb::ApplyPlanScript({}, origin)),
                  "filled:0:0")
            << url << " as " << origin << " on " << Eval(&page, "location.host");
        EXPECT_EQ(Eval(&page, helpers + CSoftManagerRunWeb::ApplyPlanScript(
                                            {}, WebLoginOrigin("http://other.example:8080/"))),
                  "origin");
    }
}

}  // namespace
