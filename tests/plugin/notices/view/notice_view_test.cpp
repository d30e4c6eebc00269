// The notice and law views, the reply dialog and the reading list on the real
// browser engine offscreen, over a real message database: received content
// runs nothing and reaches nothing, read receipts and their states, replies
// with their pager, and the reading list's views.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWebEnginePage>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/browser/webview.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/process/processes.h"
#include "platform/ui/messagebox.h"
#include "plugin/app/HostLink.h"
#include "plugin/app/VostryApp.h"
#include "plugin/core/TaxData.h"
#include "plugin/core/TaxDataManager.h"
#include "plugin/dialogs/WebView.h"
#include "plugin/notices/view/HtmlPreScan.h"
#include "plugin/notices/view/HtmlSanitizer.h"
#include "plugin/notices/view/NoticeView.h"
#include "support/fixtures/browser_app.h"
#include "support/fixtures/temp_dir.h"
#include "support/fixtures/top_level_widgets.h"

namespace {

namespace fs = std::filesystem;
using namespace vostry;
using test_support::App;
using test_support::Eval;
using test_support::Pump;
using test_support::WaitFor;

// Runs a script in the dialog's page that returns the element's innerHTML, or an empty string when
// no element has that id, so WaitFor loops can poll until the view has filled a field.
std::string Html(CYVHtmlDialog& dialog, const std::string& id) {
    return Eval(dialog.View(), "(function(){var e=document.getElementById('" + id +
                                   "');return e?e.innerHTML:'';})()");
}

// Records every path it is handed instead of opening anything and reports success, so a test can
// check which files the view asked to open.
struct RecordingOpener : IFileOpener {
    std::vector<std::string> opened;
    bool Open(const std::string& path) override {
        opened.push_back(path);
        return true;
    }
};

// A gate a test opens to let a blocked worker go on.
struct Gate {
    // The predicate wait in Wait covers spurious wakeups and an Open that came before Wait; once
    // opened the gate stays open and notify_all releases every waiter.
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void Wait() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return open; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
};

// The host link takes plain functions with no context argument, so the fake host's services sit in
// a global table: HostCall returns the mapped value or VOSTRY_SERVICE_NOTFOUND, HostExists returns
// 1 or 0.
std::map<std::string, intptr_t> g_services;
intptr_t HostCall(const char* name, VostryWParam, VostryLParam) {
    auto it = g_services.find(name);
    return it == g_services.end() ? VOSTRY_SERVICE_NOTFOUND : it->second;
}
int HostExists(const char* name) { return g_services.count(name) ? 1 : 0; }

// Records each link command and element click, then passes it on to CNoticeView, so the view
// behaves as usual while a test can check whether page content reached these handlers.
class RecordingNoticeView : public CNoticeView {
public:
    std::vector<std::pair<std::string, std::string>> links;
    std::vector<std::string> clicks;
    void OnLinkCommand(const std::string& command, const std::string& argument) override {
        links.emplace_back(command, argument);
        CNoticeView::OnLinkCommand(command, argument);
    }
    void OnElementClick(const std::string& id) override {
        clicks.push_back(id);
        CNoticeView::OnElementClick(id);
    }
};

class NoticeViewTest : public ::testing::Test {
protected:
    // QApplication comes first; then the fake host link, a program folder in the temp directory
    // holding the shipped pages, and a fresh database built from the schema before the data
    // manager opens it.
    void SetUp() override {
        App();
        link_.cbSize = sizeof(PluginLink);
        link_.CallService = HostCall;
        link_.ServiceExists = HostExists;
        g_services = {{"Proto/TryLogin", 1}};
        host::SetLink(&link_);
        platform::process::SetProgramFolder(dir_.path());
        const fs::path html = dir_.path() / "Plugins/Vostry/Html";
        fs::create_directories(html);
        fs::copy(SHIPPED_HTML, html, fs::copy_options::recursive);
        // The filter program in the plug-in's folder, as installed.
        fs::create_symlink(NOTICE_HTML_FILTER,
                           dir_.path() / "Plugins/Vostry" / kReceivedHtmlFilterName);

        const std::string db = (dir_.path() / "TaxData.db").string();
        sqlite3* handle = nullptr;
        EXPECT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(handle, kTaxDataSchemaSql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(handle);
        CVostryApp& app = theApp();
        app.m_pDataManager = std::make_unique<CTaxDataManager>();
        ASSERT_TRUE(app.m_pDataManager->Open(db, "zhangwei@tax.example"));
        app.m_strSkin = "default";
        app.m_bBureauMode = 0;
        app.m_strMailAddress = "zhangwei@tax.example";
        app.m_strUserName = "张伟";
        app.m_strOrgId = "1001";
        app.m_strOrgName = "甲公司";
        opener_ = std::make_shared<RecordingOpener>();
        SetFileOpener(opener_);
        sent_.clear();
        // The first function sends read receipts and here always succeeds; the second, for
        // replies, is empty. The mutex guards sent_ because a blocked sender (see the Gate test)
        // leaves the test thread running, so the send runs off it while Sent reads from the test
        // thread.
        SetNoticeSendFunctions(
            {[this](const SNoticeReaderInfo& r, SErrorInfo&, const SNoticeInfo& n) {
                 std::lock_guard<std::mutex> lock(sentMutex_);
                 sent_.push_back(n.dataid + " " + r.user + " " + r.corpid);
                 return 1;
             },
             {}});
    }
    // Leftover dialogs and web views, such as the window a content web link opens, go before the
    // globals they use are reset; the rest undoes SetUp's settings.
    void TearDown() override {
        test_support::DeleteTopLevelWidgets([](QWidget* w) {
            return dynamic_cast<CYVHtmlDialog*>(w) || dynamic_cast<CWebView*>(w);
        });
        SetNoticeSendFunctions({});
        SetReceivedHtmlBudget(std::nullopt);
        SetFileOpener(nullptr);
        theApp().m_pDataManager.reset();
        host::SetLink(nullptr);
    }

    // Valid only between SetUp and TearDown, while the data manager exists.
    CTaxDataManager& Manager() { return *theApp().m_pDataManager; }

    // Stores an incoming, unread (state 0) item with a fixed sender and date; the ASSERT inside a
    // void helper only returns from the helper, so the calling test goes on after a failed insert.
    void StoreItem(int type, const std::string& id, const std::string& subject,
                   const std::string& body, const std::map<std::string, std::string>& headers = {},
                   const std::string& attachments = {}) {
        CTaxData data;
        data.SetDataId(id);
        data.SetDataType(type);
        data.SetDataState(0);
        data.IsOutData = false;
        data.Subject = subject;
        data.Body = body;
        data.From = "wangli@tax.example";
        data.Date = ParseDateTime("2026-03-15 10:00:00");
        data.Attachments = attachments;
        for (const auto& [name, value] : headers) data.SetHeader(name, value);
        ASSERT_TRUE(Manager().Insert(data)) << Manager().GetLastError();
    }
    // Each sub-item gets a fresh GUID as its id, so any number can hang under one parent; its date
    // falls one day after the parent's.
    void StoreSub(int type, const std::string& parent, const std::string& from,
                  const std::string& body, const std::map<std::string, std::string>& headers = {}) {
        CTaxData data;
        data.SetDataId(NewGuidString());
        data.SetParentId(parent);
        data.SetIsSubChild(true);
        data.SetDataType(type);
        data.IsOutData = false;
        data.From = from;
        data.Body = body;
        data.Date = ParseDateTime("2026-03-16 10:00:00");
        for (const auto& [name, value] : headers) data.SetHeader(name, value);
        ASSERT_TRUE(Manager().Insert(data)) << Manager().GetLastError();
    }
    // Reads the stored state; the tests use 0 for unread and 1 for read, and the EXPECT flags an
    // id with no item.
    int State(const std::string& id) {
        CTaxData data;
        EXPECT_EQ(Manager().QueryById(id, data), 1);
        return data.DataState;
    }
    // Returns a copy taken under the lock, so the caller never reads the vector while a sender
    // appends.
    std::vector<std::string> Sent() {
        std::lock_guard<std::mutex> lock(sentMutex_);
        return sent_;
    }

    // Declared first, so the temporary directory outlives every other member at destruction.
    test_support::TempDir dir_{"vostry-notice-view"};
    PluginLink link_{};
    std::shared_ptr<RecordingOpener> opener_;
    std::mutex sentMutex_;
    std::vector<std::string> sent_;
};

// The body carries an event handler, links to a file path and to an attachment index, a web
// address with a file fragment, a script and an element using a page button's id; the subject and
// the dispunits header carry markup too.
TEST_F(NoticeViewTest, ReceivedContentRunsNothingAndReachesNothing) {
    const fs::path secret = dir_.path() / "secret.txt";
    const fs::path paper = dir_.path() / "files" / "通知.doc";
    fs::create_directories(paper.parent_path());
    test_support::WriteFile(secret, "secret");
    test_support::WriteFile(paper, "doc");
    const std::string evil =
        "<img src=x onerror=\"window.ran=1\">"
        "<a id='evil' href='#file|" +
        secret.string() +
        "'>打开</a>"
        "<a id='evil2' href='#file|0'>也打开</a>"
        "<a href='http://127.0.0.1:9/#file|0'>网址</a>"
        "<script>window.ran=2</script>"
        "<b id='btnReply'>正文</b>";
    StoreItem(1, "N1", "<script>window.ran=3</script><img src=y onerror='window.ran=4'>", evil,
              {{"dispunits", "<img src=z onerror='window.ran=5'>"}}, paper.string());

    // WA_DeleteOnClose makes the view delete itself; the QPointer turns null when it does.
    auto* view = new RecordingNoticeView;
    QPointer<CNoticeView> alive(view);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->SetItemId("N1");
    view->show();
    ASSERT_TRUE(WaitFor([&] { return !Html(*view, "ctl_title").empty(); }));
    // Title text means the page is filled; the pump gives any surviving script or handler time to
    // set window.ran before the check.
    Pump(300);
    EXPECT_EQ(Eval(view->View(), "typeof window.ran"), "undefined");
    EXPECT_EQ(Html(*view, "ctl_title"),
              "&lt;script&gt;window.ran=3&lt;/script&gt;&lt;img src=y onerror='window.ran=4'&gt;");
    EXPECT_EQ(
        Eval(view->View(),
             "document.querySelectorAll('#ctl_content script,#ctl_content [onerror]').length"),
        "0");

    // The content's links reach no command and no file; the web address,
    // without its fragment, opens in a window without bridge.
    Eval(view->View(),
         "document.querySelectorAll('#ctl_content a').forEach(function(a){a.click();});"
         "document.querySelectorAll('#ctl_content b').forEach(function(b){b.click();}); 1");
    // The web address is the only content link expected to open anything: a top-level CWebView.
    ASSERT_TRUE(WaitFor([] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dynamic_cast<CWebView*>(w)) return true;
        return false;
    }));
    Pump(300);
    EXPECT_TRUE(view->links.empty());
    EXPECT_TRUE(view->clicks.empty());
    EXPECT_TRUE(opener_->opened.empty());

    // The attachment block's own link opens a copy of the stored file.
    Eval(view->View(), "document.querySelector('#ctl_filelist a').click(); 1");
    ASSERT_TRUE(WaitFor([&] { return !opener_->opened.empty(); }));
    EXPECT_EQ(view->links.back(), std::make_pair(std::string("file"), std::string("0")));
    EXPECT_EQ(fs::path(opener_->opened[0]).filename(), "通知.doc");
    EXPECT_NE(opener_->opened[0], paper.string());

    // The unread notice sent its receipt, then became read with its view open.
    ASSERT_TRUE(WaitFor([&] { return State("N1") == 1; }));
    EXPECT_EQ(Sent(), std::vector<std::string>{"N1 zhangwei@tax.example 1001"});
    EXPECT_FALSE(view->IsReceiptBusy());
}

// The gated sender holds the receipt in flight until the test opens the gate, then fails it.
TEST_F(NoticeViewTest, ReceiptStatesWithAFailingSend) {
    StoreItem(1, "N2", "通知", "<p>正文</p>");
    StoreSub(taxtype::kReadReceipt, "N2", "other@corp.example", "");
    auto gate = std::make_shared<Gate>();
    std::atomic<int> calls{0};
    SetNoticeSendFunctions(
        {[gate, &calls](const SNoticeReaderInfo&, SErrorInfo& e, const SNoticeInfo&) {
             ++calls;
             gate->Wait();
             e.Fail("mail down");
             return 0;
         },
         {}});
    // Message boxes are recorded here instead of shown.
    platform::ui::ScopedRecordingBoxes boxes;

    auto* view = new CNoticeView;
    QPointer<CNoticeView> alive(view);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->SetItemId("N2");
    view->show();
    ASSERT_TRUE(WaitFor([&] { return view->IsReceiptBusy(); }));

    // Refresh refuses while the receipt is under way; closing only hides.
    view->Refresh();
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Requests()[0].text, CNoticeView::kBusyText);
    // Despite WA_DeleteOnClose the busy view survives close and is only hidden.
    view->close();
    Pump(50);
    ASSERT_TRUE(alive);
    EXPECT_FALSE(view->isVisible());

    // Once the failed receipt ends, the hidden view deletes itself, an error box follows the busy
    // box and the notice stays unread; the sender ran exactly once.
    gate->Open();
    ASSERT_TRUE(WaitFor([&] { return alive.isNull(); }));
    ASSERT_EQ(boxes.Count(), 2u);
    EXPECT_EQ(boxes.Requests()[1].text, CNoticeView::kReceiptFailedText);
    EXPECT_EQ(boxes.Requests()[1].caption, "错误");
    EXPECT_EQ(State("N2"), 0);
    EXPECT_EQ(calls.load(), 1);

    // The next opening sends again; on the bureau side nothing is sent.
    theApp().m_bBureauMode = 1;
    SetNoticeSendFunctions({[&calls](const SNoticeReaderInfo&, SErrorInfo&, const SNoticeInfo&) {
                                ++calls;
                                return 1;
                            },
                            {}});
    // On the stack and without WA_DeleteOnClose, so the test scope owns it.
    CNoticeView bureau;
    bureau.SetItemId("N2");
    bureau.show();
    ASSERT_TRUE(WaitFor([&] { return State("N2") == 1; }));
    EXPECT_EQ(calls.load(), 1);

    // Reused while its receipt is under way (closed, then opened for another
    // notice): the page and its buttons keep the notice being receipted, and
    // the window stays to show the new one once the receipt is done.
    theApp().m_bBureauMode = 0;
    // Two unread notices for one view, with a sender that waits on a second gate.
    StoreItem(1, "N4", "第一条", "<p>一</p>");
    StoreItem(1, "N5", "第二条", "<p>二</p>");
    auto gate2 = std::make_shared<Gate>();
    SetNoticeSendFunctions({[gate2](const SNoticeReaderInfo&, SErrorInfo&, const SNoticeInfo&) {
                                gate2->Wait();
                                return 1;
                            },
                            {}});
    auto* reused = new CNoticeView;
    QPointer<CNoticeView> reusedAlive(reused);
    reused->setAttribute(Qt::WA_DeleteOnClose);
    reused->SetItemId("N4");
    reused->show();
    ASSERT_TRUE(WaitFor([&] { return reused->IsReceiptBusy(); }));
    reused->close();
    // While the receipt for N4 is in flight the view keeps N4 as its item and page, Refresh
    // included; the N5 request takes effect after the gate opens, the view still alive and
    // visible.
    reused->SetItemId("N5");  // as the module windows' opener does
    reused->show();
    reused->Refresh();
    EXPECT_EQ(reused->ItemId(), "N4");
    EXPECT_EQ(Html(*reused, "ctl_title"), "第一条");
    gate2->Open();
    ASSERT_TRUE(WaitFor([&] { return State("N5") == 1; }));
    ASSERT_TRUE(reusedAlive);
    EXPECT_TRUE(reused->isVisible());
    EXPECT_EQ(reused->ItemId(), "N5");
    EXPECT_EQ(Html(*reused, "ctl_title"), "第二条");
    EXPECT_EQ(State("N4"), 1);
}

// Sixteen replies with a page of fifteen: page 0 shows 15, page 1 shows the single rest. Reply
// markup appears escaped with the CRLF turned into a line break, and the hasreceipt header leaves
// the reply button shown.
TEST_F(NoticeViewTest, RepliesPageByFifteenAndTheReplyDialogSends) {
    StoreItem(1, "N3", "通知", "<p>正文</p>", {{"hasreceipt", "1"}});
    for (int i = 1; i <= 16; ++i)
        StoreSub(taxtype::kReply, "N3", "r" + std::to_string(i) + "@corp.example",
                 "第" + std::to_string(i) + "条<b>\r\n完</b>");
    CNoticeView view;
    view.SetItemId("N3");
    view.show();
    ASSERT_TRUE(WaitFor([&] { return !Html(view, "ctl_replylist").empty(); }));
    EXPECT_EQ(view.ShownReplies().size(), 15u);
    EXPECT_NE(Html(view, "ctl_replylist").find("&lt;b&gt;<br>完&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(Eval(view.View(), "document.getElementById('btnReply').style.display"), "");
    // The pager link carries the zero-based page number after "page|".
    Eval(view.View(), "document.querySelector('#ctl_page a[href=\"#page|1\"]').click(); 1");
    ASSERT_TRUE(WaitFor([&] { return view.ShownReplies().size() == 1; }));
    EXPECT_EQ(view.ReplyPage(), 1);

    // The reply dialog: a file that cannot be attached stops the send and is
    // named; a failed send keeps the dialog; a good one ends it.
    const fs::path file = dir_.path() / "回执.txt";
    test_support::WriteFile(file, "x");
    std::vector<SNoticeReplyInfo> replies;
    int result = 0;
    SetNoticeSendFunctions({{}, [&](const SNoticeReplyInfo& r, SErrorInfo&, const SNoticeInfo& n) {
                                EXPECT_EQ(n.dataid, "N3");
                                replies.push_back(r);
                                return result;
                            }});
    platform::ui::ScopedRecordingBoxes boxes;
    CNoticeReceiptDlg dialog(view.Notice(), &view);
    dialog.TextEdit()->setPlainText("收到\n谢谢");
    // A file that does not exist stops the send before the reply function is called, with a box
    // naming the file.
    dialog.AddFile((dir_.path() / "missing.txt").string());
    dialog.OnSend();
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_NE(boxes.Requests()[0].text.find("missing.txt"), std::string::npos);
    EXPECT_TRUE(replies.empty());

    // Removing the bad file and adding the good one twice leaves one entry, listed by its file
    // name only.
    dialog.FileList()->setCurrentRow(0);
    dialog.RemoveSelectedFile();
    dialog.AddFile(file.string());
    dialog.AddFile(file.string());
    EXPECT_EQ(dialog.Files(), std::vector<std::string>{file.string()});
    EXPECT_EQ(dialog.FileList()->item(0)->text().toStdString(), "回执.txt");
    // The reply function returns 0, so the send fails: the dialog stays open with result 0 after
    // the failure box. The reply carries LF turned into CRLF, the sender as "organisation[user]"
    // and the attachment's full path.
    dialog.OnSend();
    ASSERT_TRUE(WaitFor([&] { return !dialog.IsSending() && boxes.Count() == 2; }));
    EXPECT_EQ(boxes.Requests()[1].text, CNoticeReceiptDlg::kFailedText);
    EXPECT_EQ(dialog.result(), 0);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].body, "收到\r\n谢谢");
    EXPECT_EQ(replies[0].userrealname, "甲公司[张伟]");
    ASSERT_EQ(replies[0].attachments.size(), 1u);
    EXPECT_EQ(replies[0].attachments[0].path, file.string());

    // The same dialog sends again; with success it is accepted and the reply function has run
    // twice.
    result = 1;
    dialog.OnSend();
    ASSERT_TRUE(WaitFor([&] { return dialog.result() == QDialog::Accepted; }));
    EXPECT_EQ(replies.size(), 2u);
}

// Recipients are companies 1001 and 1002 and one person; the receipts come from 1001 and from
// 9999, which is not a recipient, so the read list shows 甲公司 and not the 乙公司 named on the 9999
// receipt.
TEST_F(NoticeViewTest, ReadingListSwitchesViewsAndLooksUpPhonesOnce) {
    theApp().m_bBureauMode = 1;
    StoreItem(1, "N4", "通知", "",
              {{"recvcorps", "甲公司<1001>;乙公司<1002>;\"李娜\"<lina@tax.example>"}});
    StoreSub(taxtype::kReadReceipt, "N4", "zhangwei@corp.example", "",
             {{"corpid", "1001"}, {"corpname", "甲公司"}, {"userrealname", "张伟"}});
    StoreSub(taxtype::kReadReceipt, "N4", "x@else.example", "",
             {{"corpid", "9999"}, {"corpname", "乙公司"}});

    CNoticeReadingList list;
    std::vector<std::string> lookups;
    // Records each organisation id looked up and returns one fixed number.
    list.lookupPhone = [&](const std::string& id) {
        lookups.push_back(id);
        return std::string("0755-88");
    };
    list.SetNoticeId("N4");
    list.SetMode(0);
    list.show();
    ASSERT_TRUE(WaitFor([&] { return !Html(list, "ctl_content").empty(); }));
    std::string html = Html(list, "ctl_content");
    EXPECT_NE(html.find("甲公司"), std::string::npos);
    EXPECT_EQ(html.find("乙公司"), std::string::npos);
    EXPECT_EQ(list.windowTitle().toStdString(), "已阅读名单");
    EXPECT_EQ(Eval(list.View(), "document.getElementById('btnRead').className"), "current");

    // Two rounds through the unread view look up 1002's phone only once, so the number is kept
    // after the first lookup; the person recipient is never looked up.
    for (int round = 0; round < 2; ++round) {
        Eval(list.View(), "document.getElementById('btnNoRead').click(); 1");
        ASSERT_TRUE(WaitFor([&] { return list.Mode() == 1; }));
        ASSERT_TRUE(WaitFor(
            [&] { return Html(list, "ctl_content").find("电话：0755-88") != std::string::npos; }));
        EXPECT_EQ(list.windowTitle().toStdString(), "未阅读名单");
        Eval(list.View(), "document.getElementById('btnAll').click(); 1");
        ASSERT_TRUE(WaitFor([&] { return list.Mode() == 2; }));
    }
    EXPECT_EQ(lookups, std::vector<std::string>{"1002"});
    // The all view shows no phone numbers but marks each entry read or unread.
    html = Html(list, "ctl_content");
    EXPECT_EQ(html.find("0755"), std::string::npos);
    EXPECT_NE(html.find("(已读)"), std::string::npos);
    EXPECT_NE(html.find("(未读)"), std::string::npos);
    EXPECT_EQ(list.windowTitle().toStdString(), "阅读名单");
    EXPECT_EQ(Eval(list.View(), "document.getElementById('btnAll').className"), "current");
}

// A body that once ended the host at every opening (1.6 MB of nested <b>):
// shown as text below the note, the notice read, its stored body unchanged.
TEST_F(NoticeViewTest, BodyTooDeepForTheParserIsShownAsText) {
    // 546133 copies of "<b>" make a body of 1638399 bytes.
    std::string hostile;
    for (int i = 0; i < 1600 * 1024 / 3; ++i) hostile += "<b>";
    StoreItem(1, "N1", "深", hostile);
    CNoticeView view;
    view.SetItemId("N1");
    view.show();
    ASSERT_TRUE(WaitFor([&] { return !Html(view, "ctl_title").empty(); }));
    ASSERT_TRUE(WaitFor([&] { return State("N1") == 1; }));
    // The text shown is cut to kMaxReceivedHtmlBytes characters, with no bold element left in the
    // content, while the stored body keeps every byte.
    EXPECT_EQ(Eval(view.View(), "document.querySelector('#ctl_content p').textContent"),
              kReceivedHtmlAsTextNote);
    EXPECT_EQ(Eval(view.View(), "document.querySelector('#ctl_content pre').textContent.length"),
              std::to_string(kMaxReceivedHtmlBytes));
    EXPECT_EQ(Eval(view.View(), "document.querySelectorAll('#ctl_content b').length"), "0");
    CTaxData stored;
    ASSERT_EQ(Manager().QueryById("N1", stored), 1);
    EXPECT_EQ(stored.Body, hostile);
}

// Bodies the pre-scan accepts but the filter cannot sanitise within its
// budget (a test-only lower one), or at all: shown as text below the note
// and logged with the item's id, the item read, its stored body unchanged.
// The law view shares the road.
TEST_F(NoticeViewTest, BodyOverTheBudgetOrWithAFailingFilterIsShownAsText) {
    // Plain, repeated markup of at least 204800 bytes, which the pre-scan lets through to the
    // filter.
    std::string accepted;
    while (accepted.size() < 200 * 1024)
        accepted += "<p>Article <b>1</b></p><table><tr><td>item</td></tr></table>";
    ASSERT_EQ(ScanReceivedHtml(accepted).refused, nullptr);
    // Type 1 opens a notice view and type 3 a law view. The budget holds the filter program, a
    // time limit and, in the first rows, a 1 MiB memory limit; the reason is the text expected in
    // the log.
    struct Row {
        int type;
        ReceivedHtmlBudget budget;
        const char* reason;
    } rows[] = {
        {1, {"", std::chrono::milliseconds(5000), 1u << 20}, "over its memory budget"},
        {3, {"", std::chrono::milliseconds(5000), 1u << 20}, "over its memory budget"},
        {1, {(dir_.path() / "missing").string()}, "cannot start the filter"},
        {1, {"/bin/false"}, "the filter failed with exit status 1"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        // Each row stores its own item (B1 to B4), so one row's read state cannot satisfy
        // another's wait.
        const std::string id = "B" + std::to_string(++n);
        StoreItem(row.type, id, "预算", accepted);
        SetReceivedHtmlBudget(row.budget);
        // Log capture lasts for one row, so each search only sees that row's messages.
        platform::log::ScopedCapture log;
        std::unique_ptr<CYVHtmlDialog> view;
        if (row.type == 1) {
            auto notice = std::make_unique<CNoticeView>();
            notice->SetItemId(id);
            view = std::move(notice);
        } else {
            auto law = std::make_unique<CLawsView>();
            law->SetItemId(id);
            view = std::move(law);
        }
        view->show();
        ASSERT_TRUE(WaitFor([&] { return !Html(*view, "ctl_title").empty(); }));
        ASSERT_TRUE(WaitFor([&] { return State(id) == 1; }));
        EXPECT_EQ(Eval(view->View(), "document.querySelector('#ctl_content p').textContent"),
                  kReceivedHtmlAsTextNote);
        // Here the whole body is shown as text, its length equal to the stored body's.
        EXPECT_EQ(
            Eval(view->View(), "document.querySelector('#ctl_content pre').textContent.length"),
            std::to_string(accepted.size()));
        EXPECT_EQ(Eval(view->View(), "document.querySelectorAll('#ctl_content b').length"), "0");
        EXPECT_NE(log.Text().find("the body of item " + id + " is shown as text: " + row.reason),
                  std::string::npos)
            << log.Text();
        CTaxData stored;
        ASSERT_EQ(Manager().QueryById(id, stored), 1);
        EXPECT_EQ(stored.Body, accepted);
    }
}

// A view closed while its body is in the filter ends the filter and goes at
// once; nothing is left of it.
TEST_F(NoticeViewTest, ClosingAViewStopsItsFilter) {
    // The script replaces itself with sleep, so the filter process is a direct child of this test
    // process named sleep, which the count below looks for.
    const fs::path hangs = dir_.path() / "hangs";
    test_support::WriteFile(hangs, "#!/bin/sh\nexec sleep 60\n");
    fs::permissions(hangs, fs::perms::owner_all);
    // A 60-second time limit, so only closing the view can end the filter within the test.
    SetReceivedHtmlBudget(ReceivedHtmlBudget{hangs.string(), std::chrono::milliseconds(60000)});
    StoreItem(1, "N1", "慢", "<p>正文</p>");
    auto filters = [] {
        int n = 0;
        for (const auto& p : platform::process::ProcessSnapshot())
            n += p.parent == ::getpid() && p.name == "sleep";
        return n;
    };
    auto view = std::make_unique<CNoticeView>();
    view->SetItemId("N1");
    view->show();
    ASSERT_TRUE(WaitFor([&] { return filters() == 1; }));
    // While the body is in the filter the title is still empty.
    EXPECT_EQ(Html(*view, "ctl_title"), "");
    // The count is checked right after destruction, without pumping events, and the notice is
    // still unread after the pump.
    view.reset();
    EXPECT_EQ(filters(), 0);
    Pump(50);
    EXPECT_EQ(State("N1"), 0);
}

// A type 3 item whose title holds markup and whose body holds a script; the sendername header
// appears in the info block.
TEST_F(NoticeViewTest, LawViewMarksReadOnce) {
    StoreItem(3, "L1", "法规<1>", "<p>条文</p><script>window.ran=1</script>",
              {{"sendername", "局 - 王立"}});
    CLawsView view;
    view.SetItemId("L1");
    view.show();
    ASSERT_TRUE(WaitFor([&] { return !Html(view, "ctl_title").empty(); }));
    // The title appears escaped and the script is gone from the content, while the paragraph
    // stays.
    EXPECT_EQ(Html(view, "ctl_title"), "法规&lt;1&gt;");
    EXPECT_EQ(Html(view, "ctl_content"), "<p>条文</p>");
    EXPECT_NE(Html(view, "ctl_info").find("局 - 王立"), std::string::npos);
    // Read as soon as the page is filled, with no receipt to wait for.
    EXPECT_EQ(State("L1"), 1);
    EXPECT_EQ(view.windowTitle().toStdString(), CLawsView::kCaption);
}

}  // namespace
