// The list windows on the real browser engine offscreen, over a message
// database: the bureau's table with its read-count links and search, and the
// enterprise's list whose reply button reaches the window through navigate()
// while markup in a received subject stays text, its lines laid out by the
// skin's style sheet.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QWebEnginePage>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/browser/webview.h"
#include "platform/messenger-host/plugin_link.h"
#include "platform/process/process.h"
#include "plugin/app/HostLink.h"
#include "plugin/app/VostryApp.h"
#include "plugin/core/TaxData.h"
#include "plugin/core/TaxDataManager.h"
#include "plugin/core/VostryUtils.h"
#include "plugin/notices/NoticeList.h"
#include "support/fixtures/browser_app.h"
#include "support/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vostry;
using test_support::App;
using test_support::Eval;
using test_support::WaitFor;

// Stands in for the messenger host: only "Proto/TryLogin" answers 1, every other service name gets
// VOSTRY_SERVICE_NOTFOUND.
intptr_t HostCall(const char* name, VostryWParam, VostryLParam) {
    return std::string(name) == "Proto/TryLogin" ? 1 : VOSTRY_SERVICE_NOTFOUND;
}
// Matches HostCall, so "Proto/TryLogin" is the only service reported as existing.
int HostExists(const char* name) { return std::string(name) == "Proto/TryLogin"; }

// One call to an opener as the fixture records it; mode stays -1 except for reading-list calls.
struct Opened {
    std::string what;
    std::string id;
    int mode = -1;
};

class NoticeListWindow : public ::testing::Test {
protected:
    // App() comes first so an application exists before any widget is built; the host link is
    // installed here because the plug-in reaches its host only through that link.
    void SetUp() override {
        App();
        link_.cbSize = sizeof(PluginLink);
        link_.CallService = HostCall;
        link_.ServiceExists = HostExists;
        host::SetLink(&link_);
        // With the program folder set to the temp dir, the shipped pages copied under
        // Plugins/Vostry/Html are the ones the list loads.
        platform::process::SetProgramFolder(dir_.path());
        const fs::path html = dir_.path() / "Plugins/Vostry/Html";
        fs::create_directories(html);
        fs::copy(SHIPPED_HTML, html, fs::copy_options::recursive);

        const std::string db = (dir_.path() / "TaxData.db").string();
        sqlite3* handle = nullptr;
        // Creates an empty database with the plug-in's schema before the data manager opens it as
        // the bureau user's store.
        ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(handle, kTaxDataSchemaSql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(handle);
        theApp().m_pDataManager = std::make_unique<CTaxDataManager>();
        ASSERT_TRUE(theApp().m_pDataManager->Open(db, "wangli@tax.example"));
        theApp().m_strSkin = "default";

        // The openers record their calls instead of opening windows, so tests can check which link
        // or button was pressed and with what id; publish returns false.
        NoticeListOpeners openers;
        openers.openView = [this](QWidget*, NoticeListKind, const std::string& id) {
            opened_.push_back({"view", id});
        };
        openers.publish = [this](QWidget*, NoticeListKind, const std::string& id) {
            opened_.push_back({"publish", id});
            return false;
        };
        openers.readingList = [this](QWidget*, const std::string& id, int mode) {
            opened_.push_back({"reading", id, mode});
        };
        SetNoticeListOpeners(openers);
    }
    // Deletes the list first, then undoes the shared app state that SetUp and Open set, so the
    // next test starts from the defaults.
    void TearDown() override {
        delete list_;
        theApp().m_pDataManager.reset();
        theApp().m_bBureauMode = 0;
        host::SetLink(nullptr);
    }

    // Inserts a notice (data type 1) from the bureau user; "hasreceipt" is set only when a receipt
    // is wanted, and recvcorps is stored as given, e.g. "甲<1001>;乙<1002>".
    void Store(const std::string& id, const std::string& subject, bool receipt,
               const std::string& recvcorps) {
        CTaxData data;
        data.SetDataId(id);
        data.SetDataType(1);
        data.Subject = subject;
        data.From = "wangli@tax.example";
        data.Date = Now();
        data.Body = "<p>正文</p>";
        if (receipt) data.SetHeader("hasreceipt", "1");
        data.SetHeader("recvcorps", recvcorps);
        ASSERT_TRUE(theApp().m_pDataManager->Insert(data));
    }

    // The side is chosen before the list is created; the wait ends only when the page is ready and
    // ctl_content has markup, since Eval hands back "0" for an empty one.
    void Open(bool bureau) {
        theApp().m_bBureauMode = bureau ? 1 : 0;
        list_ = new CNoticeList();
        list_->Create();
        list_->show();
        ASSERT_TRUE(WaitFor([&] {
            return list_->IsPageReady() &&
                   Eval(list_->View(), "document.getElementById('ctl_content').innerHTML.length") !=
                       "0";
        }));
    }
    // Runs the script in the list's page and returns its result as a string.
    std::string Js(const std::string& script) { return Eval(list_->View(), script); }

    test_support::TempDir dir_{"vostry-notice-list"};
    PluginLink link_{};
    std::vector<Opened> opened_;
    CNoticeList* list_ = nullptr;
};

// With one stored notice the bureau table holds two rows, and its read-count link opens the
// reading list in mode 2 for that id.
TEST_F(NoticeListWindow, BureauTableLinksAndSearch) {
    Store("N-1", "关于申报的通知", false, "甲<1001>;乙<1002>");
    Open(true);
    EXPECT_EQ(Js("document.querySelectorAll('#ctl_content tr').length"), "2");
    Js("document.querySelector(\"a[href='#readall|N-1']\").click()");
    ASSERT_TRUE(WaitFor([&] { return !opened_.empty(); }));
    EXPECT_EQ(opened_[0].what, "reading");
    EXPECT_EQ(opened_[0].id, "N-1");
    EXPECT_EQ(opened_[0].mode, 2);

    // The keyword is read only by the search button.
    Js("document.getElementById('txtKeyWord').value = '没有这个词'");
    // A keyword that matches nothing leaves only the empty-list text, and Keyword() reports what
    // the search button read.
    Js("document.getElementById('btnSearch').click()");
    ASSERT_TRUE(WaitFor([&] {
        return Js("document.getElementById('ctl_content').textContent") == "无任何通知公告.";
    }));
    EXPECT_EQ(list_->Keyword(), "没有这个词");
}

// The subject carries an img tag with an onerror handler; no img element and an undefined
// window.hit show it was rendered as text.
TEST_F(NoticeListWindow, EnterpriseReplyButtonNavigatesAndMarkupStaysText) {
    Store("N-2", "通知<img src=x onerror=\"window.hit=1\">", true, "");
    Open(false);
    EXPECT_EQ(Js("document.querySelectorAll('#ctl_content img[src=x]').length"), "0");
    EXPECT_EQ(Js("String(window.hit)"), "undefined");
    EXPECT_NE(Js("document.getElementById('txtTip').textContent"), "");
    // The publisher's part of a notice's line keeps the width that its markup
    // gives it, so that the time does not run into the name.
    EXPECT_EQ(Js("document.querySelector('#ctl_content .subtitletext span').offsetWidth"), "300");
    // The reply button goes through navigate() and ends in the view opener with the notice's id.
    Js("document.querySelector('#ctl_content input.button2').click()");
    ASSERT_TRUE(WaitFor([&] { return !opened_.empty(); }));
    EXPECT_EQ(opened_[0].what, "view");
    EXPECT_EQ(opened_[0].id, "N-2");
}

}  // namespace
