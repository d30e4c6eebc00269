// The publishing dialogs and the HTML editor on the real browser engine
// offscreen: editing commands change the body that GetBodyHtml reports; a
// notice goes out with its files in list order while closing waits; a failed
// send keeps the input; a draft fills the form.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDateEdit>
#include <QFont>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWebEnginePage>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

#include "platform/browser/webview.h"
#include "platform/process/process.h"
#include "platform/ui/messagebox.h"
#include "plugin/notices/MyRichEditCtrl.h"
#include "plugin/notices/NoticeNewDlg.h"
#include "support/fixtures/browser_app.h"
#include "support/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;
using namespace vostry;
using test_support::App;
using test_support::WaitFor;

// Each test runs with the application up and the program folder pointed at a temporary directory
// holding a copy of the shipped HTML. Progress is off, receivers resolve to one fixed address
// unless the text is empty, and loading any draft fails.
class PublishDialogs : public ::testing::Test {
protected:
    PublishDialogs() : dir_("publish-host") {
        App();
        platform::process::SetProgramFolder(dir_.path());
        const fs::path html = dir_.path() / "Plugins/Vostry/Html";
        fs::create_directories(html);
        fs::copy(SHIPPED_HTML, html, fs::copy_options::recursive);
        ResetPublishEnv();
        PublishEnvironment& env = PublishEnv();
        env.showProgress = false;
        env.resolveReceivers = [](const std::string& text) {
            return text.empty() ? std::string() : "\"甲\"<a@corp.example>;";
        };
        env.loadDraft = [](const std::string&, SNoticeInfo&) { return false; };
    }
    // Clears the hooks and the program folder so no later test sees them.
    ~PublishDialogs() override {
        ResetPublishEnv();
        platform::process::SetProgramFolder({});
    }

    // Writes a small file named name in the temporary directory and returns its full path.
    std::string File(const std::string& name) {
        const fs::path path = dir_.path() / name;
        std::ofstream(path) << "data of " << name;
        return path.string();
    }

    // The editor's page loads asynchronously, so commands wait until it reports ready.
    static void WaitReady(CMyRichEditCtrl* editor) {
        ASSERT_TRUE(WaitFor([&] { return editor->IsReady(); }));
    }

    test_support::TempDir dir_;
};

TEST_F(PublishDialogs, EditorCommandsChangeTheBodyThatGetBodyHtmlReports) {
    CMyRichEditCtrl editor;
    editor.resize(400, 300);
    editor.show();
    // The body's attributes do not appear in GetBodyHtml, only the inner HTML of the body.
    editor.SetDocumentHTML("<html><body class='x'><p>税务</p></body></html>");
    WaitReady(&editor);
    ASSERT_TRUE(WaitFor([&] { return editor.GetBodyHtml() == "<p>税务</p>"; }))
        << editor.GetBodyHtml();

    // Selects the whole body through a DOM range, so each command that follows acts on all the
    // text.
    auto selectAll = [&] {
        editor.View()->RunPageScript(
            "var r = document.createRange(); r.selectNodeContents(document.body);"
            "var s = window.getSelection(); s.removeAllRanges(); s.addRange(r);");
    };
    selectAll();
    editor.OnCommand(editor_command::kBold);
    ASSERT_TRUE(WaitFor([&] {
        return editor.GetBodyHtml().find("<b>税务</b>") != std::string::npos;
    })) << editor.GetBodyHtml();

    // A cancelled colour choice changes nothing; a chosen one colours the text.
    int asked = 0;
    bool answer = false;
    EditorChoosers choosers;
    // Stands in for the colour dialog. It always offers red and returns answer, where false is a
    // cancel.
    choosers.chooseColour = [&](QWidget*, QColor& colour) {
        ++asked;
        colour = QColor(0xff, 0, 0);
        return answer;
    };
    // Stands in for the font dialog, choosing 24-point Serif.
    choosers.chooseFont = [&](QWidget*, QFont& font) {
        font = QFont(QStringLiteral("Serif"), 24);
        return true;
    };
    editor.SetChoosers(choosers);
    const std::string before = editor.GetBodyHtml();
    selectAll();
    editor.OnCommand(editor_command::kColour);
    EXPECT_EQ(asked, 1);
    // A script round trip through the page before the unchanged body is compared.
    editor.View()->RunPageScript("1;");
    EXPECT_EQ(editor.GetBodyHtml(), before);
    answer = true;
    selectAll();
    editor.OnCommand(editor_command::kColour);
    ASSERT_TRUE(WaitFor([&] { return editor.GetBodyHtml().find("#ff0000") != std::string::npos; }))
        << editor.GetBodyHtml();
    selectAll();
    editor.OnCommand(editor_command::kFont);
    // 24 points maps to HTML size 6. The face is compared without case because the page may report
    // the family name in another case.
    ASSERT_TRUE(WaitFor([&] {
        const std::string body = editor.GetBodyHtml();
        return body.find("size=\"6\"") != std::string::npos &&
               QString::fromStdString(body).contains(QStringLiteral("face=\"serif\""),
                                                     Qt::CaseInsensitive);
    })) << editor.GetBodyHtml();

    // The hyperlink runs on the selection with the address given.
    selectAll();
    // The link is created on the current selection with the given address as its value.
    editor.ExecEditCommand("createLink", "http://tax.example/", true);
    ASSERT_TRUE(WaitFor([&] {
        return editor.GetBodyHtml().find("http://tax.example/") != std::string::npos;
    })) << editor.GetBodyHtml();
}

// "发布" pressed while the editor's report of a paste is still on its way
// (the page has changed, the dialog has not heard of it yet) checks and sends
// what the editor holds at the press.
TEST_F(PublishDialogs, PublishTakesWhatTheEditorHoldsAtThePress) {
    // Message boxes are recorded instead of shown. A count of 0 below means no check stopped the
    // send.
    ui::ScopedRecordingBoxes boxes;
    SNoticeInfo sent;
    // Captures what is sent and reports success (1).
    PublishEnv().backend.publish = [&](const SNoticeInfo& notice, SErrorInfo&, bool) {
        sent = notice;
        return 1;
    };
    CLawsNewDlg dialog;
    dialog.show();
    WaitReady(dialog.Editor());
    dialog.TitleBox()->setText(QStringLiteral("新政"));
    dialog.ReceiversBox()->setPlainText(QStringLiteral("x@corp.example"));
    // The paste: the page changes; its report needs the event loop, which has
    // not run when the press comes.
    dialog.Editor()->View()->page()->runJavaScript(
        QStringLiteral("document.body.innerHTML = '<p>粘贴的内容</p>';"));
    dialog.OnPublish();
    // The send runs on a worker. The test waits for it to end, then joins it before reading sent.
    ASSERT_TRUE(WaitFor([&] { return !dialog.IsSending(); }));
    dialog.JoinWorker();
    EXPECT_EQ(boxes.Count(), 0u) << (boxes.Count() ? boxes.Requests()[0].text : std::string());
    EXPECT_EQ(sent.body, "<p>粘贴的内容</p>");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(PublishDialogs, NoticeGoesOutWithItsFilesWhileClosingWaits) {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    // Atomic because the worker sets it while the test thread polls it.
    std::atomic<bool> inPublish{false};
    SNoticeInfo sent;
    bool sentDraft = true;
    // Holds the worker inside publish until the test releases it, so the dialog can be tried while
    // a send is under way.
    PublishEnv().backend.publish = [&](const SNoticeInfo& notice, SErrorInfo& error, bool draft) {
        inPublish = true;
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [&] { return release; });
        sent = notice;
        sentDraft = draft;
        EXPECT_EQ(error.DataType, kPublishNotice);
        return 1;
    };

    CNoticeNewDlg dialog;
    // Preset receivers end up as the notice's recvcorps.
    dialog.SetPresetReceivers("甲公司<440301123456789>");
    // Runs once DoModal's event loop has started, so the modal dialog is live while the lambda
    // works.
    QTimer::singleShot(0, &dialog, [&] {
        dialog.TitleBox()->setText(QStringLiteral("申报提醒"));
        dialog.ReceiptCheck()->setChecked(true);
        // Added in reverse name order, so the check below shows the list sorting them.
        dialog.AddFile(File("b-表.xls"));
        dialog.AddFile(File("a-通知.doc"));
        // Sorted by name, each entry keeping its whole path.
        EXPECT_EQ(dialog.FileList()->item(0)->text().toStdString(), "a-通知.doc");
        EXPECT_EQ(dialog.Files()[0], (dir_.path() / "a-通知.doc").string());
        dialog.OnPublish();
        ASSERT_TRUE(WaitFor([&] { return inPublish.load(); }));
        // The publish button stays disabled while the send runs.
        EXPECT_FALSE(dialog.PublishButton()->isEnabled());
        // Neither reject nor close ends the dialog while the send is in progress.
        dialog.reject();
        dialog.close();
        EXPECT_TRUE(dialog.isVisible());
        {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
        }
        released.notify_all();
    });
    // The dialog is accepted once the held send reports success.
    EXPECT_EQ(dialog.DoModal(), QDialog::Accepted);
    EXPECT_FALSE(sentDraft);
    EXPECT_EQ(sent.subject, "申报提醒");
    EXPECT_EQ(sent.recvcorps, "甲公司<440301123456789>");
    EXPECT_EQ(sent.hasreceipt, 1);
    ASSERT_EQ(sent.attachments.size(), 2u);
    // Attachments go out in the sorted list order, each with its full path.
    EXPECT_EQ(sent.attachments[0].path, (dir_.path() / "a-通知.doc").string());
    EXPECT_EQ(sent.attachments[1].path, (dir_.path() / "b-表.xls").string());
}

TEST_F(PublishDialogs, FailedSendWarnsAndKeepsTheInputAndTheDraft) {
    ui::ScopedRecordingBoxes boxes;
    std::vector<std::string> deleted;
    // The send fails with a message and returns 0.
    PublishEnv().backend.publish = [](const SNoticeInfo&, SErrorInfo& error, bool) {
        error.Fail("no server");
        return 0;
    };
    PublishEnv().backend.deleteDraft = [&](const std::string& id, SErrorInfo&) {
        deleted.push_back(id);
        return true;
    };
    CLawsNewDlg dialog;
    // A draft id is set, and the empty deleted list below shows it is kept after the failed send.
    dialog.SetDraftId("draft-1");
    dialog.show();
    // A new law item starts in the news category.
    EXPECT_EQ(dialog.findChild<QComboBox*>("category")->currentText(), QStringLiteral("新闻"));
    dialog.TitleBox()->setText(QStringLiteral("新政"));
    dialog.AddFile(File("解读.pdf"));
    dialog.ReceiversBox()->setPlainText(QStringLiteral("x@corp.example"));
    dialog.OnPublish();
    ASSERT_TRUE(WaitFor([&] { return !dialog.IsSending(); }));
    ASSERT_EQ(boxes.Count(), 1u);
    // A failed law send shows its own failure text under the error caption.
    EXPECT_EQ(boxes.Requests()[0].text, publish_text::kLawsFailed);
    EXPECT_EQ(boxes.Requests()[0].caption, publish_text::kErrorCaption);
    EXPECT_TRUE(dialog.isVisible());
    // After the failure the dialog stays open with the publish button usable and the title kept.
    EXPECT_TRUE(dialog.PublishButton()->isEnabled());
    EXPECT_EQ(dialog.TitleBox()->text(), QStringLiteral("新政"));
    EXPECT_TRUE(deleted.empty());

    // With a file in the list, closing asks; No keeps the dialog.
    boxes.Clear();
    boxes.QueueAnswer(ui::Answer::No);
    dialog.OnClose();
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Requests()[0].text, publish_text::kDiscardQuestion);
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(PublishDialogs, ADraftFillsTheNoticeForm) {
    const std::string path = File("附件.txt");
    // Only the id "draft-7" loads; any other id fails as in the fixture.
    PublishEnv().loadDraft = [&](const std::string& id, SNoticeInfo& notice) {
        if (id != "draft-7") return false;
        notice.subject = "草稿标题";
        notice.body = "<p>草稿</p>";
        notice.dispunits = "第二税务所";
        notice.refno = "7号";
        notice.hasreceipt = 1;
        notice.recvcorps = "x@corp.example";
        // Stored as the end of the chosen local day, which is what the validity date box reads
        // back as 2030-01-31.
        notice.expdate = EndOfLocalDay({2030, 1, 31});
        SAttachment attachment;
        attachment.path = path;
        notice.attachments.push_back(attachment);
        return true;
    };
    CNoticeNewDlg dialog;
    dialog.SetDraftId("draft-7");
    dialog.show();
    EXPECT_EQ(dialog.TitleBox()->text(), QStringLiteral("草稿标题"));
    EXPECT_EQ(dialog.UnitBox()->text(), QStringLiteral("第二税务所"));
    EXPECT_EQ(dialog.RefNoBox()->text(), QStringLiteral("7号"));
    EXPECT_TRUE(dialog.ReceiptCheck()->isChecked());
    // A stored expiry date ticks the validity box and enables its date field.
    EXPECT_TRUE(dialog.ValidityCheck()->isChecked());
    EXPECT_TRUE(dialog.ValidityDate()->isEnabled());
    EXPECT_EQ(dialog.ValidityDate()->date(), QDate(2030, 1, 31));
    EXPECT_EQ(dialog.Files(), std::vector<std::string>{path});
    EXPECT_EQ(dialog.ReceiversBox()->toPlainText(), QStringLiteral("x@corp.example"));
    // The draft's body is reported even before the editor is ready, and still after, as the next
    // two lines show.
    EXPECT_EQ(dialog.Editor()->GetBodyHtml(), "<p>草稿</p>");
    WaitReady(dialog.Editor());
    ASSERT_TRUE(WaitFor([&] { return dialog.Editor()->GetBodyHtml() == "<p>草稿</p>"; }));

    // Saving it stores a new draft; the old one goes once that is stored.
    std::vector<std::string> deleted;
    bool stored = false;
    // Succeeds only when sent as a draft under a new id and with the same end-of-day expiry.
    PublishEnv().backend.publish = [&](const SNoticeInfo& notice, SErrorInfo&, bool draft) {
        stored =
            draft && notice.dataid != "draft-7" && notice.expdate == EndOfLocalDay({2030, 1, 31});
        return 1;
    };
    PublishEnv().backend.deleteDraft = [&](const std::string& id, SErrorInfo&) {
        deleted.push_back(id);
        return true;
    };
    dialog.OnSaveDraft();
    ASSERT_TRUE(WaitFor([&] { return !dialog.IsSending(); }));
    EXPECT_TRUE(stored);
    // The old draft is deleted exactly once, after the new one is stored.
    EXPECT_EQ(deleted, std::vector<std::string>{"draft-7"});
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

}  // namespace
