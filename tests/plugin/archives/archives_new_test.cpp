// The filing form without its window: the page's sections, the user's work
// on forms and document slots, the remembered attachments, and drafts on a
// real message database over the scripted mail library.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "platform/clock/clock.h"
#include "platform/text/text.h"
#include "platform/ui/messagebox.h"
#include "plugin/archives/ArchivesNew.h"
#include "plugin/core/ArchiveMessages.h"
#include "support/fixtures/exchange_fixture.h"
#include "support/fixtures/temp_dir.h"

using namespace vostry;
namespace fs = std::filesystem;

namespace {

// Stands in for the program that opens files. Each path handed to Open is recorded in order. Open
// succeeds while failure is empty, and Failure() passes that text on to the message the filing
// code shows. It is installed with SetFileOpener, so the filing's opens reach it instead of a real
// program.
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

using test_support::ReadFile;

// Writes a file, making its folders first.
void WriteFile(const fs::path& path, const std::string& text) {
    // The copy paths and the ini path lie in folders that a fresh temporary directory does not
    // have yet.
    fs::create_directories(path.parent_path());
    test_support::WriteFile(path, text);
}

// Builds a template with a fixed id and name. Each slot text is a caption, optionally followed by
// "|" and the path of the file attached to it, e.g. "营业执照|/home/u/证件/licence.pdf".
SArchivesTemplateDetail Template(std::vector<SArchivesForm> forms,
                                 std::vector<std::string> slotTexts) {
    SArchivesTemplateDetail tpl;
    tpl.id = "t1";
    tpl.name = "增值税纳税申报";
    tpl.forms = std::move(forms);
    tpl.attachments = std::move(slotTexts);
    return tpl;
}

// --- The page's sections ------------------------------------------------------

TEST(ArchiveNewPage, FormsSectionNamesTheFirstFormAndLinksEveryForm) {
    const SArchivesTemplateDetail tpl = Template(
        {{"主表", "", "file:///help/main.html", ""}, {"附表", "", "按明细填写", "/x/copy"}},
        {"营业执照"});
    EXPECT_EQ(
        BuildArchiveFormsHtml(tpl),
        "<div style='height:25px;'>第一步：<span class='titletext'>填写《主表》</span></div>\r\n"
        "<table width='100%' cellpadding='8' cellspacing='0'>\n"
        "<tr class='darkrow'><td><a class='normallink' href='#form|0'>《主表》</a></td>"
        "<td width='150'><a href='#form|0'><span onClick='this.innerHTML=\"修改\"'>填写</span>"
        "</a>&nbsp;<a href='file:///help/main.html' target='_blank'>帮助</a></td></tr>\n"
        "<tr><td><a class='normallink' href='#form|1'>《附表》</a></td>"
        "<td width='150'><a href='#form|1'>修改</a>&nbsp;<div>按明细填写</div></td></tr>\n"
        "</table>");

    // No slots: no step prefix, and no slot section; no forms: no form section.
    const std::string formsOnly = BuildArchiveFormsHtml(Template({{"主表", "", "", ""}}, {}));
    EXPECT_EQ(formsOnly.find("第一步："), std::string::npos);
    // An empty help field still leaves an empty div in the row.
    EXPECT_NE(formsOnly.find("<div></div>"), std::string::npos);
    EXPECT_EQ(BuildArchiveAttachmentsHtml(Template({{"主表", "", "", ""}}, {})), "");
    // Slots alone do not make a form section.
    EXPECT_EQ(BuildArchiveFormsHtml(Template({}, {"营业执照"})), "");
}

// A slot with a file shows only the last path part as an #openfile link and gets a #delfile link,
// both carrying the slot index. A bare slot gets an #addfile link. A hidden row always closes the
// table.
TEST(ArchiveNewPage, SlotSectionShowsTheAttachedFileOrAHiddenRow) {
    const SArchivesTemplateDetail tpl =
        Template({}, {"营业执照|/home/u/证件/licence.pdf", "财务报表"});
    EXPECT_EQ(
        BuildArchiveAttachmentsHtml(tpl),
        "<div style='height:25px;'>第二步：<span "
        "class='titletext'>提交其它相关资料或文件</span></div>"
        "\r\n<table width='100%' cellpadding='8' cellspacing='0'>\n"
        "<tr class='darkrow'><td>营业执照</td><td width='150'>&nbsp;</td></tr>\n"
        "<tr class='darkrow'><td>\n<table border='0' cellpadding='0' cellspacing='0'><tr>\n"
        "<td width='15'>&nbsp;</td>"
        "<td><img src='Images/attchment.gif' border='0' width='16' height='16' /></td>"
        "<td width='8'>&nbsp;</td><td><a class='normallink' href='#openfile|0'>licence.pdf</a></td>"
        "<td width='15'>&nbsp;</td><td><a href='#delfile|0'><span "
        "style='color:#ff0000;'>删除</span>"
        "</a></td>\n</tr></table>\n</td>\n<td>&nbsp;</td></tr>\n"
        "<tr><td>财务报表</td><td width='150'><a href='#addfile|1'><img border='0' "
        "src='Images/addfile.gif' width='37' height='19' /></a></td></tr>\n"
        "<tr style='display:none;'><td>&nbsp;</td><td>&nbsp;</td></tr>\n"
        "</table>");
}

TEST(ArchiveNewPage, TextsFromTemplatesAndFilesAreEscaped) {
    // The string carries a tag, a single-quoted attribute, an ampersand and a double quote, so any
    // unescaped use shows up in the searches below.
    const std::string evil = "<img src=x onerror='alert(1)'>&\"";
    const std::string escaped = platform::text::EscapeXmlAttribute(evil);
    const SArchivesTemplateDetail tpl =
        Template({{evil, "", evil, ""}}, {evil + "|/tmp/" + evil, evil});
    // Every builder's output, including a help URL that tries to close its href quote, must
    // contain neither the raw tag nor a broken-out attribute.
    for (const std::string& html :
         {BuildArchiveFormsHtml(tpl), BuildArchiveAttachmentsHtml(tpl), BuildArchiveHelpHtml(evil),
          BuildArchiveHelpHtml("file:///x' onclick='y")}) {
        EXPECT_EQ(html.find("<img src=x"), std::string::npos) << html;
        EXPECT_EQ(html.find("' onclick"), std::string::npos) << html;
    }
    EXPECT_NE(BuildArchiveFormsHtml(tpl).find("《" + escaped + "》"), std::string::npos);
    EXPECT_EQ(BuildArchiveHelpHtml(""), "");
    // A non-empty help URL becomes one 办事须知 link that opens in a new window.
    EXPECT_EQ(BuildArchiveHelpHtml("file:///a/help.html"),
              "<a href='file:///a/help.html' target='_blank'>办事须知</a>");

    // The file name reaches the page script as one string literal.
    const std::string script = AddAttachmentScript(2, "a'b\");alert(1);//</script>.pdf");
    // The literal is double-quoted, so only the double quote gets a backslash. The single quote
    // and "</script>" stay as they are, and the slot index comes first.
    EXPECT_EQ(script, R"(addAttachment(2, "a'b\");alert(1);//</script>.pdf");)");
}

// --- The user's work ----------------------------------------------------------

TEST(ArchiveFiling, CopyNamesTakeTheRecordIdAndTheFormFilesExtension) {
    CArchiveFiling filing;
    filing.recordId = "AB-CD-12";
    filing.userDataDir = "/data/u";
    // The copy name is the record id with its dashes removed, "_", the form index, then only the
    // last extension of the template file. For example, "AB-CD-12" with form 0 and
    // "archive.tar.gz" gives ABCD12_0.gz. A leading-dot name or a dot in a folder name gives no
    // extension.
    const struct {
        std::string file;
        std::string name;
    } cases[] = {{"/t/Files/main.xls", "ABCD12_0.xls"},
                 {"/t/Files/archive.tar.gz", "ABCD12_0.gz"},
                 {"/t/Files/noext", "ABCD12_0"},
                 {"/t/Files/.hidden", "ABCD12_0"},
                 {"/t/Fil.es/plain", "ABCD12_0"}};
    for (const auto& c : cases) {
        filing.tpl = Template({{"f", c.file, "", ""}}, {});
        EXPECT_EQ(filing.CopyPath(0), "/data/u/Files/Archives/" + c.name) << c.file;
    }
}

// Forms match by exact name, and for a repeated name the last draft entry wins (主表 takes /c/a, not
// /c/old). Slots match by exact caption, and for a repeated caption the first wins (/f/1.pdf).
// Draft entries whose name or caption is not in the template are dropped: "已删除的表", the
// caption-less "|/f/none", and "其它的", which is not "其它". A template form absent from the draft
// (新表) keeps an empty path.
TEST(ArchiveFiling, MergeDraftTakesFormsByNameAndSlotsByCaption) {
    CArchiveFiling filing;
    filing.tpl = Template({{"主表", "", "", ""}, {"附表", "", "", ""}, {"新表", "", "", ""}},
                          {"营业执照", "财务报表", "其它"});
    filing.draft.forms = {{"主表", "", "", "/c/old"},
                          {"附表", "", "", "/c/b"},
                          {"主表", "", "", "/c/a"},
                          {"已删除的表", "", "", "/c/x"}};
    filing.draft.attachments = {"营业执照|/f/1.pdf", "营业执照|/f/2.pdf", "财务报表", "|/f/none",
                                "其它的|/f/other"};
    filing.MergeDraft();
    EXPECT_EQ(filing.tpl.forms[0].path, "/c/a");  // the last equal name wins
    EXPECT_EQ(filing.tpl.forms[1].path, "/c/b");
    EXPECT_EQ(filing.tpl.forms[2].path, "");
    EXPECT_EQ(filing.tpl.attachments,
              (std::vector<std::string>{"营业执照|/f/1.pdf", "财务报表", "其它"}));
}

TEST(ArchiveFiling, RemembersTheLastFileOfEachSlotCaption) {
    test_support::TempDir dir("archives-ini");
    CArchiveFiling filing;
    filing.userDataDir = dir.path().string();
    // Written by an earlier version in the system code page, with a comment.
    const std::string ini =
        "; remembered files\r\n[Files]\r\n营业执照=/home/u/证件/licence.pdf\r\n财务报表=/a/b\r\n"
        "其它=" +
        std::string(300, 'x') + "\r\n";
    // The ini is written as GBK bytes with a comment line and CRLF endings, so loading has to
    // convert it and skip the comment.
    WriteFile(filing.IniPath(), *platform::text::Utf8ToGbk(ini));

    filing.tpl = Template({}, {"营业执照", "财务报表", "其它", "未记住"});
    filing.LoadLastAttachments();
    EXPECT_EQ(filing.tpl.attachments[0], "营业执照|/home/u/证件/licence.pdf");
    EXPECT_EQ(filing.tpl.attachments[1], "财务报表");  // shorter than 6 characters
    EXPECT_EQ(filing.tpl.attachments[2], "其它|" + std::string(259, 'x'));
    EXPECT_EQ(filing.tpl.attachments[3], "未记住");

    // Saving writes only slots that hold a file. The bare 营业执照 slot leaves its earlier entry in
    // place, as the reload below shows.
    filing.tpl = Template({}, {"营业执照", "未记住|/new/file.doc", "财务报表"});
    ASSERT_TRUE(filing.SaveLastAttachments());
    filing.tpl = Template({}, {"营业执照", "未记住", "财务报表"});
    filing.LoadLastAttachments();
    EXPECT_EQ(filing.tpl.attachments,
              (std::vector<std::string>{"营业执照|/home/u/证件/licence.pdf", "未记住|/new/file.doc",
                                        "财务报表"}));
    // Saving rewrites values but keeps the file's other lines, such as the comment.
    EXPECT_NE(ReadFile(filing.IniPath()).find("; remembered files"), std::string::npos);
}

// Only tpl/main.xls is written. Form 1 points at a template file that never exists, so its copy
// always fails. The recording boxes capture the messages the filing shows, and the opener is
// removed again when the fixture ends.
class ArchiveFilingFiles : public ::testing::Test {
protected:
    ArchiveFilingFiles() : dir_("archives-files") {
        SetFileOpener(opener_);
        filing_.recordId = "1111-2222";
        filing_.userDataDir = (dir_ / "data").string();
        WriteFile(dir_ / "tpl/main.xls", "blank form");
        filing_.tpl = Template({{"主表", (dir_ / "tpl/main.xls").string(), "", ""},
                                {"缺失", (dir_ / "tpl/missing.xls").string(), "", ""}},
                               {"营业执照", "财务报表"});
    }
    ~ArchiveFilingFiles() override { SetFileOpener(nullptr); }

    test_support::TempDir dir_;
    std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
    platform::ui::ScopedRecordingBoxes boxes_;
    CArchiveFiling filing_;
};

TEST_F(ArchiveFilingFiles, FormsOpenOnePrivateCopyAndAFailedCopyStaysUnfilled) {
    const std::string copy = filing_.CopyPath(0);
    // The first open copies the template file to CopyPath(0) and stores that path in the form.
    ASSERT_TRUE(filing_.OpenForm(0));
    EXPECT_EQ(filing_.tpl.forms[0].path, copy);
    EXPECT_EQ(ReadFile(copy), "blank form");
    WriteFile(copy, "filled in");
    // A second open reuses the stored copy, so the user's edits stay and the opener sees the same
    // path twice.
    ASSERT_TRUE(filing_.OpenForm(0));
    EXPECT_EQ(opener_->opened, (std::vector<std::string>{copy, copy}));
    EXPECT_EQ(ReadFile(copy), "filled in");

    // A copy left by an earlier dialog of the same record is kept.
    CArchiveFiling again = filing_;
    again.tpl.forms[0].path.clear();
    // Even with the form's path cleared, an existing copy file for the record is not overwritten
    // by the template.
    ASSERT_TRUE(again.OpenForm(0));
    EXPECT_EQ(ReadFile(copy), "filled in");

    // A missing template file fails before the opener is reached. The form stays unfilled and one
    // message names it.
    EXPECT_FALSE(filing_.OpenForm(1));
    EXPECT_EQ(filing_.tpl.forms[1].path, "");
    ASSERT_EQ(boxes_.Count(), 1u);
    EXPECT_NE(boxes_.Requests()[0].text.find("缺失"), std::string::npos);
    EXPECT_EQ(filing_.FirstUnfilledForm(), &filing_.tpl.forms[1]);
    // Indexes past either end fail without reaching the opener, so it saw only the three
    // successful opens.
    EXPECT_FALSE(filing_.OpenForm(2));
    EXPECT_FALSE(filing_.OpenForm(-1));
    EXPECT_EQ(opener_->opened.size(), 3u);
}

// A form that nothing could open is not filled: the person is told why, and
// the copy made for it goes again; a form opened before keeps its copy.
TEST_F(ArchiveFilingFiles, AFormThatNothingOpensStaysUnfilled) {
    const std::string copy = filing_.CopyPath(0);
    opener_->failure = "没有可以打开此类文件的程序";
    // The copy was made and then the opener failed, so the copy is deleted and the path cleared.
    // The message is "表单《name》无法打开：" followed by the opener's failure text, with caption 错误.
    EXPECT_FALSE(filing_.OpenForm(0));
    EXPECT_EQ(filing_.tpl.forms[0].path, "");
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(filing_.FirstUnfilledForm(), &filing_.tpl.forms[0]);
    ASSERT_EQ(boxes_.Count(), 1u);
    EXPECT_EQ(boxes_.Requests()[0].text, "表单《主表》无法打开：没有可以打开此类文件的程序");
    EXPECT_EQ(boxes_.Requests()[0].caption, "错误");

    opener_->failure.clear();
    ASSERT_TRUE(filing_.OpenForm(0));
    WriteFile(copy, "filled in");
    opener_->failure = "打开文件的程序运行失败";
    // Once the form has a copy, a later failed open leaves both the path and the edited file alone
    // and only adds a message.
    EXPECT_FALSE(filing_.OpenForm(0));
    EXPECT_EQ(filing_.tpl.forms[0].path, copy);
    EXPECT_EQ(ReadFile(copy), "filled in");
    EXPECT_EQ(boxes_.Count(), 2u);
}

TEST_F(ArchiveFilingFiles, ASlotHoldsOneFile) {
    // A slot without a file has nothing to open.
    EXPECT_FALSE(filing_.OpenSlotFile(0));
    ASSERT_TRUE(filing_.SetSlotFile(0, "/a/first.pdf"));
    ASSERT_TRUE(filing_.SetSlotFile(0, "/b/second.pdf"));
    EXPECT_EQ(filing_.tpl.attachments[0], "营业执照|/b/second.pdf");
    ASSERT_TRUE(filing_.OpenSlotFile(0));
    EXPECT_EQ(opener_->opened, (std::vector<std::string>{"/b/second.pdf"}));
    ASSERT_TRUE(filing_.ClearSlotFile(0));
    EXPECT_EQ(filing_.tpl.attachments[0], "营业执照");
    // Clearing a slot that already has no file reports false, and an index past the two slots
    // fails.
    EXPECT_FALSE(filing_.ClearSlotFile(0));
    EXPECT_FALSE(filing_.SetSlotFile(2, "/x"));
}

// editDraft decides whether DeleteFormCopies removes anything.
TEST_F(ArchiveFilingFiles, CancelDeletesOnlyTheCopiesOfANewFiling) {
    ASSERT_TRUE(filing_.OpenForm(0));
    const std::string copy = filing_.tpl.forms[0].path;
    // A draft keeps its copies.
    filing_.editDraft = true;
    filing_.DeleteFormCopies();
    EXPECT_TRUE(fs::exists(copy));
    // A new filing deletes its own copies, nothing else.
    filing_.editDraft = false;
    WriteFile(dir_ / "elsewhere.xls", "keep");
    // A form path outside the record's copies survives the delete, even though it is set on a
    // form.
    filing_.tpl.forms[1].path = (dir_ / "elsewhere.xls").string();
    filing_.DeleteFormCopies();
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(fs::exists(dir_ / "elsewhere.xls"));
}

// --- Drafts on a real message database --------------------------------------------

// Pauses between send tries pass at once.
class SteppingClock : public platform::clock::Clock {
public:
    // Installed as the process clock for this object's lifetime.
    SteppingClock() { platform::clock::SetClock(this); }
    ~SteppingClock() override { platform::clock::SetClock(nullptr); }
    platform::clock::WallTime Now() const override { return std::chrono::system_clock::now(); }
    // Each read moves monotonic time on by 500 ms, so a pause measured on it ends after a few
    // reads. The lock keeps concurrent reads from stepping the same value, and mutable lets the
    // const Monotonic change it.
    platform::clock::MonotonicTime Monotonic() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += std::chrono::milliseconds(500);
        return now_;
    }

private:
    mutable std::mutex mutex_;
    mutable platform::clock::MonotonicTime now_{};
};

class ArchiveDrafts : public ::testing::Test {
protected:
    // host_ is declared before mail_, so it is built first and mail_ can load Ostrel.so from its
    // folder. The two template files are written so that OpenForm has something to copy.
    ArchiveDrafts()
        : host_(FAKE_OSTREL),
          mail_(host_.path() / "Ostrel.so"),
          root_("archives-drafts"),
          corp_(root_.path(), "corp", "corp@tax.example") {
        fs::copy(TEST_DATA "/Template", host_.PluginDir() / "Template",
                 fs::copy_options::recursive);
        WriteFile(host_.PluginDir() / "Template/Archives/Files/vat_main.xls", "main");
        WriteFile(host_.PluginDir() / "Template/Archives/Files/vat_annex.xls", "annex");
        SetFileOpener(opener_);
    }
    ~ArchiveDrafts() override { SetFileOpener(nullptr); }

    // A filing that edits a draft takes its template from the draft, so it carries no template id.
    // A new filing names vat_return.
    CArchiveFiling Filing(const std::string& id, bool editDraft) {
        CArchiveFiling filing;
        filing.recordId = id;
        filing.editDraft = editDraft;
        filing.templateId = editDraft ? "" : "vat_return";
        filing.userDataDir = corp_.folder.string();
        return filing;
    }

    // The record carries the sender's address, name, organisation id and name, plus the current
    // time. task.draft chooses between storing a draft and sending it.
    int Send(const CArchiveFiling& filing, bool draft, SErrorInfo& error) {
        ArchiveSendTask task;
        task.draft = draft;
        task.receivers = "officer@tax.example";
        task.record = filing.BuildRecord({corp_.address, "张伟", "1001", "甲科技"}, Now());
        return RunArchiveSend(*corp_.manager, task, error);
    }

    exchange_test::HostFolder host_;
    exchange_test::FakeMail mail_;
    test_support::TempDir root_;
    exchange_test::Account corp_;
    std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
    platform::ui::ScopedRecordingBoxes boxes_;
};

TEST_F(ArchiveDrafts, ADraftWhoseSendFailsSurvivesAndASentOneReplacesIt) {
    SteppingClock clock;
    const std::string id = NewGuidString();
    CArchiveFiling first = Filing(id, false);
    SErrorInfo error;
    ASSERT_TRUE(first.Load(*corp_.manager, error)) << error.Message;
    ASSERT_TRUE(first.OpenForm(0));
    ASSERT_TRUE(first.OpenForm(1));
    first.SetSlotFile(0, (corp_.folder / "licence.pdf").string());
    WriteFile(corp_.folder / "licence.pdf", "pdf");
    // Storing a draft makes no call to the mail library.
    ASSERT_EQ(Send(first, true, error), 1) << error.Message;
    EXPECT_EQ(mail_.SendCalls(), 0);

    // Opened again: the forms and the slot come back from the draft.
    CArchiveFiling edit = Filing(id, true);
    ASSERT_TRUE(edit.Load(*corp_.manager, error)) << error.Message;
    EXPECT_EQ(edit.tpl.forms[0].path, first.tpl.forms[0].path);
    EXPECT_EQ(edit.tpl.forms[1].path, first.tpl.forms[1].path);
    EXPECT_EQ(edit.tpl.attachments[0], first.tpl.attachments[0]);
    // The cleared slot exists only in this filing until a send stores it.
    edit.ClearSlotFile(0);

    mail_.FailSends(CTaxDataManager::kSendTries);
    SErrorInfo failed;
    // With every try failing, the send returns 0 with kDataError. The stored record stays a draft
    // (state -1) and keeps the attachments saved earlier.
    EXPECT_EQ(Send(edit, false, failed), 0);
    EXPECT_EQ(failed.Code, kDataError);
    SArchivesInfo kept;
    ASSERT_EQ(GetArchive(*corp_.manager, id, kept, error), 1) << error.Message;
    EXPECT_EQ(kept.state, -1);
    EXPECT_EQ(kept.attachments, first.tpl.attachments);

    ASSERT_EQ(Send(edit, false, error), 1) << error.Message;
    EXPECT_EQ(mail_.SentCount(), 1);
    // The sent record takes the draft's id and replaces it, so maindata still holds one row, now
    // with state 1 and the edited attachments.
    EXPECT_EQ(corp_.Rows("maindata"), 1);
    SArchivesInfo sent;
    ASSERT_EQ(GetArchive(*corp_.manager, id, sent, error), 1) << error.Message;
    EXPECT_EQ(sent.state, 1);
    EXPECT_EQ(sent.attachments, edit.tpl.attachments);
}

TEST_F(ArchiveDrafts, AMissingDraftOrTemplateFailsTheLoad) {
    SErrorInfo error;
    CArchiveFiling draft = Filing(NewGuidString(), true);
    EXPECT_FALSE(draft.Load(*corp_.manager, error));
    EXPECT_EQ(error.Code, kDataError);
    CArchiveFiling bad = Filing(NewGuidString(), false);
    // A template id with path parts is refused with the same error code as a missing draft.
    bad.templateId = "../../etc/passwd";
    SErrorInfo refused;
    EXPECT_FALSE(bad.Load(*corp_.manager, refused));
    EXPECT_EQ(refused.Code, kDataError);
}

}  // namespace
