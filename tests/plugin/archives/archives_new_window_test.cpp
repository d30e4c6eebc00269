// The filing form on the real browser engine: the page shows the template,
// a file chosen for a slot appears through the page's script, and a submit
// goes to the officer that the tax service names, over a real message
// database and the scripted mail library; the slot is remembered.
#include <gtest/gtest.h>

// clang-format off
// Before Qt, whose "slots" keyword the fixture uses as a name.
#include "support/fixtures/exchange_fixture.h"
// clang-format on

#include <QApplication>
#include <QTimer>
#include <QWebEnginePage>
#include <atomic>
#include <functional>

#include "platform/browser/webview.h"
#include "platform/clock/clock.h"
#include "platform/http/http.h"
#include "platform/http/http_qt.h"
#include "platform/ini/ini.h"
#include "platform/ui/messagebox.h"
#include "plugin/app/VostryApp.h"
#include "plugin/archives/ArchivesNew.h"
#include "plugin/core/ArchiveMessages.h"
#include "plugin/dialogs/FileChooser.h"
#include "support/fixtures/browser_app.h"
#include "support/httpserver/http_server.h"

namespace {

namespace fs = std::filesystem;
using namespace vostry;
using test_support::App;
using test_support::Eval;
using test_support::WaitFor;

std::string Eval(CYVHtmlDialog* dialog, const std::string& script) {
    return test_support::Eval(dialog->View(), script);
}

class RecordingOpener : public IFileOpener {
public:
    bool Open(const std::string& path) override {
        opened.push_back(path);
        return failure.empty();
    }
    std::string Failure() const override { return failure; }
    std::vector<std::string> opened;
    std::string failure;  // set: every Open fails with it
};

class ArchivesNewWindow : public ::testing::Test {
protected:
    ArchivesNewWindow()
        : host_(FAKE_OSTREL),
          mail_(host_.path() / "Ostrel.so"),
          root_("archives-new-window"),
          corp_(root_.path(), "corp", "corp@tax.example") {}

    void SetUp() override {
        App();
        fs::copy(TEST_DATA "/Template", host_.PluginDir() / "Template",
                 fs::copy_options::recursive);
        fs::copy(SHIPPED_HTML, host_.PluginDir() / "Html", fs::copy_options::recursive);
        test_support::WriteFile(host_.PluginDir() / "Template/Archives/Files/vat_main.xls", "m");
        test_support::WriteFile(host_.PluginDir() / "Template/Archives/Files/vat_annex.xls", "a");
        SetFileOpener(opener_);
        SetFileChooser(chooser_);
        server_.HandleRequest("/svc/tax/K4/", [](const test_support::HttpServer::Request&) {
            return test_support::HttpServer::Reply{
                .contentType = "application/json",
                .body = R"({"ReponseBody":{"Result":"Success","result_TaxOffice":"wangli",
                    "result_TaxName":"王立","result_fullEmail":"officer@tax.example"}})"};
        });
        CVostryApp& app = theApp();
        app.m_strSkin = "default";
        app.m_strServiceUrl = server_.Url("/svc");
        app.m_strLoginName = "zhangwei";
        app.m_strUserName = "张伟";
        app.m_strOrgId = "1001";
        app.m_strOrgName = "甲科技";
        app.m_strMailAddress = corp_.address;
        app.m_strUserDataDir = corp_.folder.string();
        app.m_pDataManager = std::move(corp_.manager);
    }

    void TearDown() override {
        theApp().m_pDataManager.reset();
        SetFileOpener(nullptr);
        SetFileChooser(nullptr);
    }

    exchange_test::HostFolder host_;
    exchange_test::FakeMail mail_;
    test_support::TempDir root_;
    exchange_test::Account corp_;
    test_support::HttpServer server_;
    std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
    std::shared_ptr<RecordingFileChooser> chooser_ = std::make_shared<RecordingFileChooser>();
    platform::ui::ScopedRecordingBoxes boxes_;
};

// The page turns "填写" into "修改" as it is clicked; when nothing could open
// the form the person is told why, the link says "填写" again and the submit
// still asks for the form.
TEST_F(ArchivesNewWindow, AFormThatCannotOpenKeepsItsFillLink) {
    opener_->failure = "没有可以打开此类文件的程序";
    CArchivesNewDlg dialog("vat_return", nullptr);
    dialog.Create();
    dialog.show();
    ASSERT_TRUE(WaitFor([&] { return dialog.IsPageReady(); }));
    const std::string link = "document.querySelector(\"a[href='#form|0'] span\")";
    EXPECT_EQ(Eval(&dialog, link + ".textContent"), "填写");
    Eval(&dialog, link + ".click()");
    ASSERT_TRUE(WaitFor([&] { return boxes_.Count() == 1; }));
    EXPECT_EQ(boxes_.Requests()[0].text, "表单《申报表主表》无法打开：没有可以打开此类文件的程序");
    ASSERT_TRUE(WaitFor([&] { return Eval(&dialog, link + ".textContent") == "填写"; }));
    EXPECT_EQ(dialog.Filing().tpl.forms[0].path, "");

    Eval(&dialog, "document.getElementById('btnSubmit').click()");
    ASSERT_TRUE(WaitFor([&] { return boxes_.Count() == 2; }));
    EXPECT_EQ(boxes_.Requests()[1].text, "您还未填写《申报表主表》.");
    EXPECT_EQ(mail_.SentCount(), 0);

    // Opened: the link keeps the page's "修改".
    opener_->failure.clear();
    Eval(&dialog, link + ".click()");
    ASSERT_TRUE(WaitFor([&] { return opener_->opened.size() == 2; }));
    EXPECT_EQ(Eval(&dialog, link + ".textContent"), "修改");
    EXPECT_FALSE(dialog.Filing().tpl.forms[0].path.empty());
}

TEST_F(ArchivesNewWindow, FillsAttachesAndSubmitsToTheOfficer) {
    CArchivesNewDlg dialog("vat_return", nullptr);
    dialog.Create();
    dialog.show();
    ASSERT_TRUE(WaitFor([&] { return dialog.IsPageReady(); }));
    EXPECT_EQ(Eval(&dialog, "document.getElementById('divCaption').textContent"), "增值税纳税申报");
    EXPECT_EQ(Eval(&dialog, "document.querySelectorAll('#divForm a.normallink').length"), "2");

    // A submit before the forms are filled names the first one.
    Eval(&dialog, "document.getElementById('btnSubmit').click()");
    ASSERT_TRUE(WaitFor([&] { return boxes_.Count() == 1; }));
    EXPECT_EQ(boxes_.Requests()[0].text, "您还未填写《申报表主表》.");

    for (int i = 0; i < 2; ++i)
        Eval(&dialog,
             "document.querySelector(\"a[href='#form|" + std::to_string(i) + "']\").click()");
    ASSERT_TRUE(WaitFor([&] { return opener_->opened.size() == 2; }));

    // The chosen file's name reaches the page as text.
    const fs::path licence = root_ / "docs" / "证照'<b>&.pdf";
    test_support::WriteFile(licence, "pdf");
    chooser_->QueueAnswer(licence.string());
    Eval(&dialog, "document.querySelector(\"a[href='#addfile|0']\").click()");
    ASSERT_TRUE(WaitFor([&] { return chooser_->Requests().size() == 1; }));
    ASSERT_TRUE(WaitFor([&] {
        return Eval(&dialog,
                    "(document.querySelector(\"a[href='#openfile|0']\")||{})."
                    "textContent") == "证照'<b>&.pdf";
    }));
    EXPECT_EQ(dialog.Filing().tpl.attachments[0], "营业执照副本|" + licence.string());

    Eval(&dialog, "document.getElementById('btnSubmit').click()");
    ASSERT_TRUE(WaitFor([&] { return dialog.result() == QDialog::Accepted; }));
    EXPECT_EQ(boxes_.Count(), 1u);
    EXPECT_EQ(mail_.SentCount(), 1);
    SArchivesInfo stored;
    SErrorInfo error;
    ASSERT_EQ(GetArchive(*theApp().m_pDataManager, dialog.Filing().recordId, stored, error), 1)
        << error.Message;
    EXPECT_EQ(stored.state, 1);
    EXPECT_EQ(stored.corpid, "1001");
    EXPECT_EQ(
        platform::ini::GetString(corp_.folder / "ArchivesFiles.ini", "Files", "营业执照副本", ""),
        licence.string());
}

// --- A send under way --------------------------------------------------------

// The tax service's requests keep the host's windows alive (the plug-in's
// anti-freeze), so the dialog sees clicks while its officer is looked up and
// while the worker sends.
class ArchivesNewSending : public ArchivesNewWindow {
protected:
    void SetUp() override {
        ArchivesNewWindow::SetUp();
        platform::http::InstallAntiFreeze();
    }
    void TearDown() override {
        platform::http::SetBlockingRunner(nullptr);
        ArchivesNewWindow::TearDown();
    }

    // A dialog on its page with both forms filled.
    std::unique_ptr<CArchivesNewDlg> OpenFilled(const std::string& draftId = {}) {
        auto dialog = draftId.empty() ? std::make_unique<CArchivesNewDlg>("vat_return", nullptr)
                                      : std::make_unique<CArchivesNewDlg>();
        if (!draftId.empty()) {
            dialog->SetRecordId(draftId);
            dialog->SetEditDraft(true);
        }
        dialog->Create();
        dialog->show();
        EXPECT_TRUE(WaitFor([&] { return dialog->IsPageReady(); }));
        EXPECT_EQ(dialog->Filing().tpl.forms.size(), 2u);
        for (int i = 0; i < 2; ++i)
            if (dialog->Filing().tpl.forms[i].path.empty()) dialog->Filing().OpenForm(i);
        return dialog;
    }

    // Submits from the event loop, as a click does; true once Submit returned.
    bool SubmitFromLoop(CArchivesNewDlg& dialog) {
        bool returned = false;
        QTimer::singleShot(0, &dialog, [&] {
            dialog.Submit(false);
            returned = true;
        });
        return WaitFor([&] { return returned; });
    }
};

TEST_F(ArchivesNewSending, ClicksDuringTheOfficerLookUpStartNoSecondSendAndCancelWins) {
    auto dialog = OpenFilled();
    const std::string copy = dialog->Filing().tpl.forms[0].path;
    ASSERT_TRUE(fs::exists(copy));
    // The look-up stalls until the second click and the cancel have come.
    std::atomic<int> lookUps{0};
    server_.HandleRequest("/svc/tax/K4/", [&](const test_support::HttpServer::Request&) {
        if (++lookUps > 1) return test_support::HttpServer::Reply{.status = 500};
        QMetaObject::invokeMethod(
            dialog.get(),
            [&] {
                EXPECT_TRUE(dialog->IsSending());
                dialog->Submit(false);
                dialog->Submit(true);
                static_cast<QDialog*>(dialog.get())->reject();
                EXPECT_TRUE(dialog->isVisible());  // cancel waits for the look-up
                server_.Release();
            },
            Qt::QueuedConnection);
        server_.WaitForRelease();
        return test_support::HttpServer::Reply{
            .contentType = "application/json",
            .body =
                R"({"ReponseBody":{"Result":"Success","result_fullEmail":"officer@tax.example"}})"};
    });

    ASSERT_TRUE(SubmitFromLoop(*dialog));
    EXPECT_EQ(server_.Hits("/svc/tax/K4/"), 1);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(dialog->IsSending());
    EXPECT_EQ(mail_.SendCalls(), 0);
    EXPECT_EQ(corp_.Rows("maindata"), 0);
    EXPECT_FALSE(fs::exists(copy));  // a new filing's copies go with the cancel
    EXPECT_EQ(boxes_.Count(), 0u);
}

TEST_F(ArchivesNewSending, AFailedSendKeepsTheDialogAndItsDraftAndCancelWaitsForTheWorker) {
    // A draft saved in the dialog, then opened again.
    std::string id;
    {
        auto first = OpenFilled();
        id = first->Filing().recordId;
        first->Submit(true);
        ASSERT_TRUE(WaitFor([&] { return first->result() == QDialog::Accepted; }));
    }
    ASSERT_EQ(corp_.Rows("maindata", "state = -1"), 1);
    auto dialog = OpenFilled(id);
    const std::string copy = dialog->Filing().tpl.forms[0].path;

    // Every try fails; the pauses between them pass as the test waits.
    platform::clock::ScopedFakeClock clock(std::chrono::system_clock::now());
    auto waitAdvancing = [&](const std::function<bool()>& done) {
        return WaitFor([&] {
            clock.Advance(CTaxDataManager::kSendPause);
            return done();
        });
    };
    mail_.FailSends(CTaxDataManager::kSendTries);
    ASSERT_TRUE(SubmitFromLoop(*dialog));
    EXPECT_TRUE(dialog->IsSending());
    ASSERT_TRUE(waitAdvancing([&] { return boxes_.Count() == 1; }));
    EXPECT_EQ(boxes_.Requests()[0].text, "操作失败");
    EXPECT_FALSE(dialog->IsSending());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), 0);
    EXPECT_EQ(corp_.Rows("maindata", "state = -1 AND id = '" + id + "'"), 1);

    // Cancel while the worker sends: the dialog ends once the send has failed,
    // silently, and the draft with its copies stays.
    mail_.FailSends(CTaxDataManager::kSendTries);
    ASSERT_TRUE(SubmitFromLoop(*dialog));
    static_cast<QDialog*>(dialog.get())->reject();
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_TRUE(waitAdvancing([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(boxes_.Count(), 1u);
    EXPECT_EQ(corp_.Rows("maindata", "state = -1 AND id = '" + id + "'"), 1);
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(mail_.SentCount(), 0);
}

}  // namespace
