// The archive view on the real browser engine: an officer's view of a
// received submission over a real message database, the scripted mail
// library and a K7 stand-in; the reply that fails and then goes out; the
// enterprise's own view through the window registry; a submission that is
// gone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QWebEnginePage>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/browser/webview.h"
#include "platform/clock/clock.h"
#include "platform/http/http.h"
#include "platform/http/http_qt.h"
#include "platform/ui/messagebox.h"
#include "plugin/app/HostLink.h"
#include "plugin/app/VostryApp.h"
#include "plugin/archives/ArchivesView.h"
#include "plugin/core/ArchiveMessages.h"
#include "plugin/panel/ModuleWindows.h"
#include "support/fixtures/browser_app.h"
#include "support/fixtures/exchange_fixture.h"
#include "support/httpserver/http_server.h"

namespace {

namespace fs = std::filesystem;
using namespace vostry;
using exchange_test::Account;
using test_support::App;
using test_support::Eval;
using test_support::WaitFor;

// Lets the tests pass a dialog where the shared helper wants its web view.
std::string Eval(CYVHtmlDialog* dialog, const std::string& script) {
    return test_support::Eval(dialog->View(), script);
}

// Reads innerHTML, so text comes back in escaped form (&amp;, &lt;) rather than as rendered.
std::string ElementText(CYVHtmlDialog* d, const std::string& id) {
    return Eval(d, "document.getElementById('" + id + "').innerHTML");
}

// The one host service the view calls.
PluginLink* Link() {
    // Built once on first call. Only "Proto/TryLogin" answers 1; any other service reports
    // VOSTRY_SERVICE_NOTFOUND and is reported as absent.
    static PluginLink link = [] {
        PluginLink l{};
        l.cbSize = sizeof(PluginLink);
        l.CallService = [](const char* name, VostryWParam, VostryLParam) -> intptr_t {
            return std::string(name) == "Proto/TryLogin" ? 1 : VOSTRY_SERVICE_NOTFOUND;
        };
        l.ServiceExists = [](const char* name) {
            return std::string(name) == "Proto/TryLogin" ? 1 : 0;
        };
        return l;
    }();
    return &link;
}

// Records each path instead of launching a program. Open and Opened share the mutex, so the test's
// polling always copies a whole list.
class RecordingOpener : public IFileOpener {
public:
    bool Open(const std::string& path) override {
        std::lock_guard<std::mutex> lock(mutex);
        opened.push_back(path);
        return true;
    }
    std::vector<std::string> Opened() {
        std::lock_guard<std::mutex> lock(mutex);
        return opened;
    }
    std::mutex mutex;
    std::vector<std::string> opened;
};

class ArchivesViewTest : public ::testing::Test {
protected:
    // Members are built in declaration order: mail_ needs host_'s folder and both accounts need
    // root_'s folder, so reordering the fields would break construction.
    ArchivesViewTest()
        : host_(FAKE_OSTREL),
          mail_(host_.path() / "Ostrel.so"),
          root_("vostry-view"),
          corp_(root_.path(), "corp", "corp@tax.example"),
          officer_(root_.path(), "officer", "officer@tax.example") {}

    void SetUp() override {
        App();
        host::SetLink(Link());
        // Templates and the shipped pages are copied into the plug-in folder because the view
        // loads both from there.
        fs::copy(TEST_DATA "/Template", host_.PluginDir() / "Template",
                 fs::copy_options::recursive);
        fs::copy(SHIPPED_HTML, host_.PluginDir() / "Html", fs::copy_options::recursive);
        opener_ = std::make_shared<RecordingOpener>();
        SetFileOpener(opener_);
        // Every enterprise look-up under /svc/tax/K7/ is recorded. The reply carries markup in the
        // long name so the page's escaping can be checked.
        server_.HandleRequest("/svc/tax/K7/", [this](const test_support::HttpServer::Request& q) {
            std::lock_guard<std::mutex> lock(k7Mutex_);
            k7Queries_.push_back(q.query);
            return test_support::HttpServer::Reply{
                .contentType = "application/json",
                .body = R"({"ReponseBody":{"Result":"Success","result_Items":[{
                    "result_shor_name":"甲公司","result_long_name":"深圳市甲公司<i>全称</i>",
                    "result_email":"a@corp.example","result_phone":"0755-1",
                    "result_taxnumber":"440301123456789"}]}})"};
        });
        CVostryApp& app = theApp();
        app.m_strSkin = "default";
        // The service URL points at the local server. The organisation and user names make up the
        // auditor name "某税务所 (李四)" on replies.
        app.m_strServiceUrl = server_.Url("/svc");
        app.m_strOrgName = "某税务所";
        app.m_strUserName = "李四";
        // Factories are reset before the archive view's parts are installed, so a registry left by
        // an earlier test does not leak in.
        ResetModuleWindowFactories();
        InstallArchivesViewParts(app.parts);
    }

    void TearDown() override {
        // The progress box is a top-level child of its view: deleting the
        // view deletes it too.
        std::vector<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dynamic_cast<CYVHtmlDialog*>(w)) windows.emplace_back(w);
        // The QPointers are gathered first: deleting a view also deletes its progress box, whose
        // pointer then reads null, and deleting null does nothing.
        for (const QPointer<QWidget>& w : windows) delete w.data();
        theApp().m_OpenWindows.clear();
        // Dropping the data manager closes the account database handed over by Use.
        theApp().m_pDataManager.reset();
        ResetModuleWindowFactories();
        SetFileOpener(nullptr);
        host::SetLink(nullptr);
    }

    // The enterprise submits two forms and a document; the officer receives
    // them as files of its own. Returns the submission's id.
    std::string Submit() {
        SArchivesInfo info;
        info.id = NewGuidString();
        info.templateid = "vat_return";
        info.templatename = "增值税纳税申报";
        info.sender = corp_.address;
        info.sendername = "张伟";
        info.corpid = "1001";
        info.corpname = "深圳市甲公司";
        // -1 marks the submission as not yet on a workflow step.
        info.wfid = -1;
        const fs::path own = root_ / "own";
        fs::create_directories(own);
        // Each file holds its own name as content.
        for (const char* name : {"main.xls", "annex.xls", "licence.pdf"})
            test_support::WriteFile(own / name, name);
        info.forms = {{"申报表主表", "", "", (own / "main.xls").string()},
                      {"附列资料", "", "", (own / "annex.xls").string()}};
        // The second slot has no "|" and so no file.
        info.attachments = {"营业执照副本|" + (own / "licence.pdf").string(), "财务报表"};
        SErrorInfo error;
        EXPECT_EQ(SendArchive(*corp_.manager, error, officer_.address, info, false), 1)
            << error.Message;

        // The officer's mail repeats the first mail the fake library sent, but its attachment list
        // names the officer's own received copies, joined by CRLF, so received paths differ from
        // the sender's.
        std::vector<std::string> mailSlots(kFakeSlotCount);
        for (int i = 0; i < kFakeSlotCount; ++i) mailSlots[i] = mail_.Sent(0, i);
        mailSlots[kMailSlotMessageId] = "m1";
        mailSlots[kMailSlotDate] = "2026-12-01 10:00:00";
        fs::create_directories(officer_.Files());
        received_.clear();
        for (const char* name : {"1a__main.xls", "1b__annex.xls", "1c__licence.pdf"}) {
            received_.push_back((officer_.Files() / name).string());
            test_support::WriteFile(received_.back(), name);
        }
        mailSlots[kMailSlotAttachments] =
            received_[0] + "\r\n" + received_[1] + "\r\n" + received_[2];
        mail_.DeliverSlots(mailSlots);
        // One new message must be stored from the delivered slots.
        EXPECT_EQ(officer_.manager->ReceiveNew(officer_.address), 1);
        return info.id;
    }

    // The account's manager is moved into the app, so each account can be used once per test, and
    // Submit must come before it.
    void Use(Account& account, bool bureau) {
        theApp().m_bBureauMode = bureau ? 1 : 0;
        theApp().m_strMailAddress = account.address;
        theApp().m_pDataManager = std::move(account.manager);
    }

    CArchivesView* Open(const std::string& id) {
        auto* view = new CArchivesView();
        // Closing the view deletes it, which is why later checks hold it in a QPointer.
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->SetArchiveId(id);
        view->Create();
        view->show();
        // Waits both for the page and for the loaded record, since the page can be ready before
        // the archive is read.
        EXPECT_TRUE(WaitFor([&] { return view->IsPageReady() && view->Archive().id == id; }));
        return view;
    }

    std::vector<std::string> K7Queries() {
        std::lock_guard<std::mutex> lock(k7Mutex_);
        return k7Queries_;
    }

    exchange_test::HostFolder host_;
    exchange_test::FakeMail mail_;
    test_support::TempDir root_;
    Account corp_;
    Account officer_;
    test_support::HttpServer server_;
    std::shared_ptr<RecordingOpener> opener_;
    std::vector<std::string> received_;
    std::mutex k7Mutex_;
    std::vector<std::string> k7Queries_;
};

TEST_F(ArchivesViewTest, OfficerSeesTheSubmissionAndOpensOnlyListedFiles) {
    const std::string id = Submit();
    const fs::path db = officer_.Db();
    Use(officer_, true);
    // Proposed replies with markup in them.
    const fs::path tpl = host_.PluginDir() / "Template/Archives/TP_vat_return.xml";
    std::string xml = test_support::ReadFile(tpl);
    // Text is inserted just before each closing tag. The XML entities become " & <i>" and "<b>" in
    // the parsed templates.
    xml.replace(xml.find("</passtpl>"), 0, " &amp; &lt;i&gt;");
    xml.replace(xml.find("</rejecttpl>"), 0, "&lt;b&gt;");
    test_support::WriteFile(tpl, xml);
    CArchivesView* view = Open(id);

    EXPECT_EQ(ElementText(view, "divCaption"), "增值税纳税申报");
    EXPECT_NE(ElementText(view, "divForm").find("《申报表主表》"), std::string::npos);
    const std::string slotHtml = ElementText(view, "divAttchments");
    EXPECT_NE(slotHtml.find("营业执照副本"), std::string::npos);
    EXPECT_NE(slotHtml.find("未提交"), std::string::npos);
    // The enterprise by id and name; its details escaped; the proposed reply.
    const auto queries = K7Queries();
    // Exactly one look-up, carrying the enterprise id and its name percent-encoded.
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_NE(queries[0].find("par_CorpID=1001"), std::string::npos) << queries[0];
    EXPECT_NE(queries[0].find("par_CorpName=%E6%B7%B1%E5%9C%B3"), std::string::npos);
    const std::string corp = ElementText(view, "divCorpInfo");
    EXPECT_NE(corp.find("深圳市甲公司&lt;i&gt;全称&lt;/i&gt;"), std::string::npos) << corp;
    // An empty display value means the enterprise section is shown.
    EXPECT_EQ(Eval(view, "document.getElementById('divCorpInfo').style.display"), "");
    // The reply box gets the pass template as plain text, while the labels below show the escaped
    // markup.
    EXPECT_EQ(Eval(view, "document.getElementById('txtReplyText').value"), "同意受理 & <i>");
    EXPECT_EQ(ElementText(view, "lblPassTplText"), "同意受理 &amp; &lt;i&gt;");
    EXPECT_EQ(ElementText(view, "lblRejectTplText"), "资料不全&lt;b&gt;");

    // A click on the page's link opens a private copy of the received file.
    Eval(view, "document.querySelector(\"a[href='#openform|0']\").click()");
    ASSERT_TRUE(WaitFor([&] { return opener_->Opened().size() == 1; }));
    EXPECT_TRUE(opener_->Opened()[0].ends_with("/1a__main.xls"));
    // The opened file has the received file's name but is not the received path itself, so a copy
    // was opened.
    EXPECT_NE(opener_->Opened()[0], received_[0]);

    // Indexes out of range or not numbers are ignored.
    for (const char* arg : {"9", "-1", "x", "", "1x"}) view->OnLinkCommand("openform", arg);
    view->OnLinkCommand("openfile", "1");  // a slot without a file
    EXPECT_EQ(opener_->Opened().size(), 1u);

    // Only what the stored list names opens, whatever the view holds.
    exchange_test::ExecSql(db, "UPDATE maindata SET attachments = '" + received_[2] + "'");
    view->OnLinkCommand("openform", "0");
    view->OnLinkCommand("openform", "1");
    EXPECT_EQ(opener_->Opened().size(), 1u);
    view->OnLinkCommand("openfile", "0");
    ASSERT_EQ(opener_->Opened().size(), 2u);
    EXPECT_TRUE(opener_->Opened()[1].ends_with("/1c__licence.pdf"));

    // Switched to a submission whose template has no workflow: nothing of the
    // previous proposed reply stays.
    SArchivesInfo other;
    other.id = NewGuidString();
    other.templateid = "noflow";
    other.templatename = "其它事项";
    SErrorInfo error;
    ASSERT_EQ(SendArchive(*theApp().m_pDataManager, error, "", other, true), 1) << error.Message;
    view->SetArchiveId(other.id);
    view->Refresh();
    ASSERT_EQ(view->Archive().id, other.id);
    // Step -1 and an empty reply show that the previous template's proposed replies were cleared,
    // not carried over.
    EXPECT_EQ(view->WorkflowStep().step, -1);
    EXPECT_EQ(view->ReplyText(), "");
    EXPECT_EQ(Eval(view, "document.getElementById('txtReplyText').value"), "");
    EXPECT_EQ(ElementText(view, "lblPassTplText"), "");
    EXPECT_EQ(ElementText(view, "lblRejectTplText"), "");
}

TEST_F(ArchivesViewTest, AFailedReplyKeepsTheViewAndASentOneClosesIt) {
    const std::string id = Submit();
    const fs::path db = officer_.Db();
    Use(officer_, true);
    // Message boxes are recorded instead of shown, so the test can count them and read their text.
    platform::ui::ScopedRecordingBoxes boxes;
    QPointer<CArchivesView> view = Open(id);
    const int sentBefore = mail_.SentCount();

    {
        // Each wait poll moves the fake clock one second, so retry delays pass without real
        // waiting. Every one of the kSendTries attempts is made to fail.
        platform::clock::ScopedFakeClock clock(std::chrono::system_clock::now());
        mail_.FailSends(CTaxDataManager::kSendTries);
        Eval(view,
             "document.getElementById('txtReplyText').value = '请补充 <b>报表</b>';"
             "document.getElementById('btnReply').click()");
        ASSERT_TRUE(WaitFor([&] { return view->IsSending(); }));
        // The view is disabled while the send runs, so a second click cannot start another.
        EXPECT_FALSE(view->isEnabled());
        ASSERT_TRUE(WaitFor([&] { return boxes.Count() == 1; },
                            [&] { clock.Advance(std::chrono::seconds(1)); }));
    }
    EXPECT_EQ(boxes.Requests()[0].text, "回复失败");
    EXPECT_EQ(boxes.Requests()[0].caption, "错误");
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(view->isEnabled());
    // After the failure the typed text is kept, nothing counts as sent and the stored state stays
    // 0.
    EXPECT_EQ(Eval(view, "document.getElementById('txtReplyText').value"), "请补充 <b>报表</b>");
    EXPECT_EQ(mail_.SentCount(), sentBefore);
    EXPECT_EQ(exchange_test::QueryInt(db, "SELECT state FROM maindata"), 0);

    mail_.FailSends(0);
    // The retry reuses the text kept in the box.
    Eval(view, "document.getElementById('btnReply').click()");
    // A successful reply closes the view, and the close may already have deleted it, hence the
    // null check.
    ASSERT_TRUE(WaitFor([&] { return !view || !view->isVisible(); }));
    EXPECT_EQ(boxes.Count(), 1u);
    ASSERT_EQ(mail_.SentCount(), sentBefore + 1);
    EXPECT_NE(std::string(mail_.Sent(sentBefore, kMailSlotBody)).find("请补充 <b>报表</b>"),
              std::string::npos);
    // The stored state moves to 1 only after the reply goes out.
    EXPECT_EQ(exchange_test::QueryInt(db, "SELECT state FROM maindata"), 1);

    // The enterprise's history then shows the reply, escaped.
    mail_.Forward(sentBefore, "m2");
    ASSERT_EQ(corp_.manager->ReceiveNew(corp_.address), 1);
    std::vector<SArchivesWF> audits;
    int total = 0;
    SErrorInfo error;
    ASSERT_EQ(QueryArchiveAudits(*corp_.manager, id, error, audits, total), 1);
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0].auditorname, "某税务所 (李四)");
    const std::string row = BuildArchiveAuditsHtml(audits);
    EXPECT_NE(row.find("请补充 &lt;b&gt;报表&lt;/b&gt; </td><td width='25%'>某税务所 (李四)"),
              std::string::npos);
}

TEST_F(ArchivesViewTest, EnterpriseViewThroughTheRegistryAndAMissingSubmission) {
    const std::string first = Submit();
    Use(corp_, false);
    platform::ui::ScopedRecordingBoxes boxes;

    // Opening through the registry creates the window and registers it under kArchivesView.
    ASSERT_EQ(OpenArchivesViewWindow(first), 1);
    QPointer<CArchivesView> view =
        dynamic_cast<CArchivesView*>(FindModuleWindow(window_name::kArchivesView));
    ASSERT_TRUE(view);
    ASSERT_TRUE(WaitFor([&] { return view->IsPageReady() && view->Archive().id == first; }));
    // The sender's own paths; no enterprise section, no proposed reply.
    EXPECT_NE(ElementText(view, "divForm").find("《附列资料》"), std::string::npos);
    EXPECT_EQ(Eval(view, "document.getElementById('divCorpInfo').style.display"), "none");
    EXPECT_EQ(ElementText(view, "divCorpInfo"), "");
    EXPECT_EQ(Eval(view, "document.getElementById('txtReplyText').value"), "");
    // Outside bureau mode no enterprise look-up is made.
    EXPECT_TRUE(K7Queries().empty());
    view->OnLinkCommand("openform", "1");
    ASSERT_EQ(opener_->Opened().size(), 1u);
    EXPECT_TRUE(opener_->Opened()[0].ends_with("/annex.xls"));

    // A second submission from a pop-up switches the open view; one that is
    // not there leaves it as it was.
    SArchivesInfo draft;
    draft.id = NewGuidString();
    draft.templateid = "noflow";
    draft.templatename = "其它事项";
    SErrorInfo error;
    ASSERT_EQ(SendArchive(*theApp().m_pDataManager, error, "", draft, true), 1) << error.Message;
    // A second open reuses the registered window rather than creating another.
    ASSERT_EQ(OpenArchivesViewWindow(draft.id), 1);
    ASSERT_TRUE(WaitFor([&] { return view->Archive().id == draft.id; }));
    EXPECT_EQ(FindModuleWindow(window_name::kArchivesView), view.data());
    EXPECT_EQ(ElementText(view, "divCaption"), "其它事项");
    EXPECT_EQ(ElementText(view, "divForm"), "");
    // Refreshing to an unknown id keeps the loaded archive and shows no message box.
    view->SetArchiveId("gone");
    view->Refresh();
    EXPECT_EQ(view->Archive().id, draft.id);
    EXPECT_EQ(boxes.Count(), 0u);

    // Gone at the first load: told after a moment, then the view closes.
    QPointer<CArchivesView> missing = new CArchivesView();
    missing->setAttribute(Qt::WA_DeleteOnClose);
    missing->SetArchiveId(NewGuidString());
    missing->Create();
    missing->show();
    ASSERT_TRUE(WaitFor([&] { return missing->IsMissingTimerActive(); }));
    ASSERT_TRUE(WaitFor([&] { return !missing || !missing->isVisible(); }));
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Requests()[0].text, "数据不存在或已被删除。");
    EXPECT_EQ(boxes.Requests()[0].caption, "提示");
}

// The enterprise look-up keeps the host's windows alive (the plug-in's
// anti-freeze): a refresh to another submission that comes meanwhile is done
// after it, and a reply clicked meanwhile is not sent.
TEST_F(ArchivesViewTest, ARefreshDuringTheEnterpriseLookUpShowsTheNewSubmissionWhole) {
    // The look-up now runs the event loop while it waits. Restore resets the blocking runner even
    // when an assertion returns early.
    platform::http::InstallAntiFreeze();
    struct Restore {
        ~Restore() { platform::http::SetBlockingRunner(nullptr); }
    } restore;
    const std::string id = Submit();
    Use(officer_, true);
    SArchivesInfo other;
    other.id = NewGuidString();
    other.templateid = "vat_return";
    other.templatename = "增值税纳税申报";
    other.corpid = "2002";
    other.corpname = "乙公司";
    SErrorInfo error;
    ASSERT_EQ(SendArchive(*theApp().m_pDataManager, error, "", other, true), 1) << error.Message;
    const int sentBefore = mail_.SentCount();

    QPointer<CArchivesView> view = new CArchivesView();
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->SetArchiveId(id);
    std::atomic<int> lookUps{0};
    // On the first look-up, a refresh and a reply are queued onto the view. The server then blocks
    // until that code releases it, so both happen while the look-up is still running.
    server_.HandleRequest("/svc/tax/K7/", [&](const test_support::HttpServer::Request& q) {
        if (++lookUps == 1) {
            QMetaObject::invokeMethod(
                view.data(),
                [&] {
                    EXPECT_TRUE(view->IsLoading());
                    view->SetArchiveId(other.id);
                    view->Refresh();
                    // A reply asked for during loading must not start a send.
                    view->OnReply();
                    EXPECT_FALSE(view->IsSending());
                    server_.Release();
                },
                Qt::QueuedConnection);
            server_.WaitForRelease();
        }
        // The second submission's look-up is told apart by its enterprise id 2002.
        const bool second = q.query.find("par_CorpID=2002") != std::string::npos;
        return test_support::HttpServer::Reply{
            .contentType = "application/json",
            .body = std::string(R"({"ReponseBody":{"Result":"Success","result_Items":[{)") +
                    R"("result_long_name":")" + (second ? "乙公司全称" : "甲公司全称") +
                    R"("}]}})"};
    });
    view->Create();
    view->show();
    // Two look-ups show that the queued refresh ran after the first one finished. The page then
    // shows the second submission and its enterprise, and no mail went out.
    ASSERT_TRUE(WaitFor([&] { return view && !view->IsLoading() && lookUps == 2; }));
    EXPECT_EQ(view->Archive().id, other.id);
    EXPECT_NE(ElementText(view, "divCorpInfo").find("乙公司全称"), std::string::npos);
    EXPECT_EQ(mail_.SentCount(), sentBefore);
}

}  // namespace
