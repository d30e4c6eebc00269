// Publishing without windows: the checks of each dialog kind in their order,
// the records they build, the send task with a replaced draft, and the
// editor's body text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/messagebox.h"
#include "plugin/core/NoticeMessages.h"
#include "plugin/core/TaxData.h"
#include "plugin/notices/NoticeListRows.h"
#include "plugin/notices/PublishForms.h"
#include "plugin/threads/TaxPopups.h"
#include "support/fixtures/exchange_fixture.h"
#include "support/fixtures/temp_dir.h"

using namespace vostry;
namespace ui = platform::ui;
namespace fs = std::filesystem;

namespace {

// 2026-12-15 10:00 in Shanghai (the tests run with TZ=Asia/Shanghai).
constexpr Time kNow = 1797300000;
// The local date of kNow, used where a form's validity must be compared with today.
constexpr LocalDate kToday{2026, 12, 15};

// The publishing user: address, name and unit, in that order. Hints use the name alone, and law
// items use "unit - name".
PublishUser User() { return {"bureau@tax.example", "王局", "第一税务所"}; }

// What one run of the checks produced: the record if the checks passed, the texts of the boxes
// shown and the texts given to the resolver.
struct Outcome {
    std::optional<SNoticeInfo> notice;
    std::vector<std::string> boxes;     // texts of the boxes shown, in order
    std::vector<std::string> resolved;  // receivers texts handed to the resolver
    // Set when the checks ask for focus to go back to the title.
    bool titleFocused = false;
};

// Runs the checks with scripted answers (Yes/No) and a resolver that answers
// `resolveTo`.
Outcome Prepare(const PublishForm& form, std::vector<ui::Answer> answers = {},
                const std::string& resolveTo = "\"甲\"<a@corp.example>;") {
    // Queued answers are used in order by the boxes that ask a question.
    ui::ScopedRecordingBoxes boxes;
    for (ui::Answer answer : answers) boxes.QueueAnswer(answer);
    Outcome run;
    PublishHooks hooks;
    hooks.resolveReceivers = [&](const std::string& text) {
        run.resolved.push_back(text);
        return resolveTo;
    };
    hooks.focusTitle = [&] { run.titleFocused = true; };
    // Without a record the checks stopped; boxes then ends with the reason.
    run.notice = PreparePublication(form, User(), kNow, hooks);
    for (const ui::MessageBoxRequest& request : boxes.Requests()) run.boxes.push_back(request.text);
    return run;
}

// A notice form that passes every check with no question asked.
PublishForm Notice() {
    PublishForm form;
    form.dataType = kPublishNotice;
    form.title = "申报提醒";
    form.body = "<p>请按时申报</p>";
    form.receivers = "甲公司<440301123456789>";
    return form;
}

// Makes a file in its own temporary directory. dir_ is declared before path_, so it exists when
// path_ is built from it.
class TempFile {
public:
    explicit TempFile(const std::string& name) : path_(dir_.path() / name) {
        std::ofstream(path_) << "content";
    }
    std::string path() const { return path_.string(); }

private:
    test_support::TempDir dir_{"publish-files"};
    fs::path path_;
};

}  // namespace

TEST(PublishChecks, EachFailingCheckStopsWithItsMessage) {
    struct Case {
        const char* name;
        PublishForm form;
        std::vector<ui::Answer> answers;
        std::string resolveTo;
        std::vector<std::string> boxes;
    };
    PublishForm emptyHint;
    emptyHint.dataType = kPublishHint;
    emptyHint.receivers = "x@corp.example";
    PublishForm emptyLaw = Notice();
    emptyLaw.dataType = kPublishLaw;
    emptyLaw.body.clear();
    PublishForm noTitle = Notice();
    noTitle.title.clear();
    PublishForm noReceivers = Notice();
    noReceivers.receivers.clear();
    PublishForm today = Notice();
    today.validUntil = kToday;
    PublishForm yesterday = Notice();
    yesterday.validUntil = LocalDate{2026, 12, 14};
    PublishForm lostFile = Notice();
    lostFile.files = {"/nonexistent/目录/税表.xls"};

    const std::string resolved = "\"甲\"<a@corp.example>;";
    // Every case shows exactly one box and builds no record, so the first failing check stops the
    // rest. Today is too early for validity: the date must come after kToday.
    const Case cases[] = {
        {"empty hint", emptyHint, {}, resolved, {publish_text::kEmptyContent}},
        {"law without body or file", emptyLaw, {}, resolved, {publish_text::kEmptyContent}},
        {"no title, answered No", noTitle, {ui::Answer::No}, resolved, {publish_text::kNoTitle}},
        {"no receivers, answered No",
         noReceivers,
         {ui::Answer::No},
         resolved,
         {publish_text::kNoReceivers}},
        {"receivers not resolved", Notice(), {}, "", {publish_text::kResolveFailed}},
        {"valid until today", today, {}, resolved, {publish_text::kBadValidity}},
        {"valid until yesterday", yesterday, {}, resolved, {publish_text::kBadValidity}},
        {"file that cannot be attached",
         lostFile,
         {},
         resolved,
         {std::string(publish_text::kBadAttachment) + "/nonexistent/目录/税表.xls"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = Prepare(c.form, c.answers, c.resolveTo);
        EXPECT_FALSE(run.notice);
        EXPECT_EQ(run.boxes, c.boxes);
    }
    // Answering No to the missing title sends focus back to the title field.
    EXPECT_TRUE(Prepare(noTitle, {ui::Answer::No}).titleFocused);
    // Nothing is resolved for a file that stops the send.
    EXPECT_TRUE(Prepare(lostFile).resolved.empty());
}

TEST(PublishChecks, QuestionsAnsweredYesGoOnAndEmptyReceiversMeanAllEnterprises) {
    PublishForm form = Notice();
    form.title.clear();
    form.receivers.clear();
    // Each Yes lets the checks go on; the title question comes before the one about receivers.
    const Outcome run = Prepare(form, {ui::Answer::Yes, ui::Answer::Yes});
    ASSERT_TRUE(run.notice);
    EXPECT_EQ(run.boxes,
              (std::vector<std::string>{publish_text::kNoTitle, publish_text::kNoReceivers}));
    // Empty receivers are still resolved, as "", which stands for all enterprises. recvcorps stays
    // empty while receivers takes the resolver's answer.
    EXPECT_EQ(run.resolved, std::vector<std::string>{""});
    EXPECT_EQ(run.notice->recvcorps, "");
    EXPECT_EQ(run.notice->receivers, "\"甲\"<a@corp.example>;");
}

TEST(PublishChecks, ValidityRunsToTheEndOfTheChosenDay) {
    PublishForm form = Notice();
    form.validUntil = LocalDate{2026, 12, 16};
    const Outcome tomorrow = Prepare(form);
    ASSERT_TRUE(tomorrow.notice) << (tomorrow.boxes.empty() ? "" : tomorrow.boxes[0]);
    // 2026-12-16 23:59:59 in Shanghai.
    EXPECT_EQ(tomorrow.notice->expdate, 1797436799);
    EXPECT_EQ(LocalDateOf(tomorrow.notice->expdate), (LocalDate{2026, 12, 16}));
    // Without a chosen date, expdate stays 0, meaning no expiry.
    EXPECT_EQ(Prepare(Notice()).notice->expdate, 0);
}

TEST(PublishRecords, EachKindFillsItsFields) {
    // A hint: escaped, its line breaks (CR LF or LF) as "<br />".
    PublishForm hint;
    hint.dataType = kPublishHint;
    // Both CR LF and a lone LF become "<br />", including the trailing LF, and markup is escaped
    // once.
    hint.hintText = "第一行 <b>&\r\n第二行\r\n第三行\n";
    hint.receivers = "x@corp.example";
    const Outcome h = Prepare(hint);
    ASSERT_TRUE(h.notice);
    EXPECT_EQ(h.notice->subject, "第一行 &lt;b&gt;&amp;<br />第二行<br />第三行<br />");
    EXPECT_EQ(h.notice->body, "");
    // A hint goes out under the user's name alone, with a text message wanted and no receipt.
    EXPECT_EQ(h.notice->sendername, "王局");
    EXPECT_EQ(h.notice->hassmsmessage, 1);
    EXPECT_EQ(h.notice->hasreceipt, 0);
    EXPECT_EQ(h.notice->recvcorps, "x@corp.example");

    // A law item with only a file passes the content check.
    TempFile file("政策解读.pdf");
    PublishForm law;
    law.dataType = kPublishLaw;
    law.title = "新政";
    law.category = "法规";
    law.files = {file.path()};
    law.receivers = "x@corp.example";
    const Outcome l = Prepare(law);
    ASSERT_TRUE(l.notice);
    EXPECT_EQ(l.notice->noticetype, "法规");
    // A law item's sender is the unit and the name joined by " - ".
    EXPECT_EQ(l.notice->sendername, "第一税务所 - 王局");
    ASSERT_EQ(l.notice->attachments.size(), 1u);
    EXPECT_EQ(l.notice->attachments[0].path, file.path());
    EXPECT_EQ(l.notice->hasreceipt, 0);

    // A notice with a receipt wanted.
    PublishForm notice = Notice();
    notice.receipt = true;
    notice.dispunits = "第一税务所";
    notice.refno = "税通〔2026〕1号";
    const Outcome n = Prepare(notice);
    ASSERT_TRUE(n.notice);
    EXPECT_TRUE(IsGuidString(n.notice->dataid));
    EXPECT_EQ(n.notice->sender, "bureau@tax.example");
    // The record is dated at the time handed to the checks.
    EXPECT_EQ(n.notice->date, kNow);
    EXPECT_EQ(n.notice->hasreceipt, 1);
    EXPECT_EQ(n.notice->hassmsmessage, 1);
    EXPECT_EQ(n.notice->dispunits, "第一税务所");
    EXPECT_EQ(n.notice->refno, "税通〔2026〕1号");
    EXPECT_NE(Prepare(notice).notice->dataid, n.notice->dataid);
}

// A title with markup characters, typed into each kind of dialog, through
// every place that shows it: plain text where the text is plain (the pop-up's
// title, the pop-up notification and text-message header lines), escaped
// once where it enters a page (both sides' lists). What is stored is what a
// send carries: a hint's text as escaped HTML, a title as typed.
TEST(PublishRoad, MarkupCharactersShowAsTypedWhereverTheTitleIsShown) {
    struct Case {
        int type;
        std::string typed;
        std::string wire;   // the "subject" header
        std::string plain;  // the pop-up's title
        std::string line;   // in the header lines ("" : none sent)
        std::string html;   // in the list rows
    } cases[] = {
        {kPublishHint, "请于<5月31日>前完成申报 & 缴款", "请于&lt;5月31日&gt;前完成申报 &amp; 缴款",
         "请于<5月31日>前完成申报 & 缴款", "请于<5月31日>前完成申报 & 缴款",
         "请于&lt;5月31日&gt;前完成申报 &amp; 缴款"},
        // Quotes, two lines, and an entity typed as text.
        {kPublishHint, "\"增值税\"与'附加'\r\n&lt;已核&gt;",
         "&quot;增值税&quot;与&#39;附加&#39;<br />&amp;lt;已核&amp;gt;",
         "\"增值税\"与'附加'\n&lt;已核&gt;", "\"增值税\"与'附加' &lt;已核&gt;",
         "&quot;增值税&quot;与&apos;附加&apos;<br />&amp;lt;已核&amp;gt;"},
        {kPublishNotice, "关于<2026>年度\"汇算\" & '清缴'", "关于<2026>年度\"汇算\" & '清缴'",
         "关于<2026>年度\"汇算\" & '清缴'", "关于<2026>年度\"汇算\" & '清缴'",
         "关于&lt;2026&gt;年度&quot;汇算&quot; &amp; &apos;清缴&apos;"},
        // A title is plain text: an entity in it is text too.
        {kPublishLaw, "<b>新政</b> &amp; \"解读\"", "<b>新政</b> &amp; \"解读\"",
         "<b>新政</b> &amp; \"解读\"", "", "&lt;b&gt;新政&lt;/b&gt; &amp;amp; &quot;解读&quot;"},
    };
    test_support::TempDir root("publish-road");
    // A message account on disk, so the send, the stored headers and the reading back are all
    // real.
    exchange_test::Account account(root.path(), "bureau", "bureau@tax.example");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        PublishForm form = Notice();
        // The same text is typed as both hint text and title; the data type decides which one the
        // record uses.
        form.dataType = c.type;
        form.hintText = c.typed;
        form.title = c.typed;
        form.category = "法规";
        form.receipt = true;
        const Outcome prepared = Prepare(form);
        ASSERT_TRUE(prepared.notice);
        SErrorInfo error;
        error.DataType = c.type;
        // The fourth argument is the draft flag, so the record is stored as a draft.
        ASSERT_EQ(PublishNotice(*account.manager, *prepared.notice, error, true), 1)
            << error.Message;

        CTaxData stored;
        ASSERT_EQ(account.manager->QueryById(prepared.notice->dataid, stored), 1);
        // The stored subject header holds the wire form: hint text is escaped HTML, a title is
        // kept as typed.
        EXPECT_EQ(stored.GetHeader(taxheader::kSubject), c.wire);
        EXPECT_EQ(MakeRecordPopupText(stored).title, c.plain);
        // Law items carry no header lines. The others get a pop-up line of the sender's name and a
        // colon, and a text message ending with the login prompt and the name.
        if (c.line.empty()) {
            EXPECT_EQ(stored.GetHeader(taxheader::kSmsMessage), "");
        } else {
            EXPECT_EQ(stored.GetHeader(taxheader::kImPopMessage), "王局: " + c.line);
            EXPECT_EQ(stored.GetHeader(taxheader::kSmsMessage),
                      c.line + ".(请登录客户端查看详情) - 王局");
        }

        SNoticeInfo record;
        ASSERT_EQ(GetNotice(*account.manager, prepared.notice->dataid, record, error), 1);
        const NoticeListKind kind = static_cast<NoticeListKind>(c.type);
        for (const std::string& rows :
             {BuildBureauRows(kind, {record}, {}), BuildCorpRows(kind, {record}, kNow)})
            EXPECT_NE(rows.find(">" + c.html + "<"), std::string::npos) << rows;
    }
}

TEST(PublishTaskRun, TheReplacedDraftGoesOnlyOnceTheNewRecordIsStored) {
    struct Case {
        int publishResult;
        bool deleteResult;
        int expected;
        std::vector<std::string> deleted;
    };
    const Case cases[] = {
        {0, true, 0, {}},  // a failed send keeps the draft
        {1, true, 1, {"old-draft"}},
        {1, false, 1, {"old-draft"}},  // a draft left over is logged, the item is out
    };
    for (const Case& c : cases) {
        std::vector<std::string> deleted;
        bool draftFlag = false;
        int type = 0;
        PublishBackend backend;
        backend.publish = [&](const SNoticeInfo&, SErrorInfo& error, bool draft) {
            draftFlag = draft;
            type = error.DataType;
            if (!c.publishResult) error.Fail("send failed");
            return c.publishResult;
        };
        backend.deleteDraft = [&](const std::string& id, SErrorInfo&) {
            deleted.push_back(id);
            return c.deleteResult;
        };
        PublishTask task;
        task.dataType = kPublishLaw;
        task.draft = true;
        task.replacedDraft = "old-draft";
        EXPECT_EQ(RunPublishTask(task, backend), c.expected);
        EXPECT_EQ(deleted, c.deleted);
        // The task's draft flag and data type reach publish unchanged.
        EXPECT_TRUE(draftFlag);
        EXPECT_EQ(type, kPublishLaw);
    }
}

TEST(PublishTaskRun, SavingAnOpenedDraftStoresANewDraftAndDeletesTheOld) {
    test_support::TempDir root("publish-db");
    exchange_test::Account account(root.path(), "bureau", "bureau@tax.example");
    PublishBackend backend;
    backend.publish = [&](const SNoticeInfo& notice, SErrorInfo& error, bool draft) {
        return PublishNotice(*account.manager, notice, error, draft);
    };
    backend.deleteDraft = [&](const std::string& id, SErrorInfo& error) {
        return DeleteData(*account.manager, false, id, error);
    };

    PublishForm form = Notice();
    const Outcome first = Prepare(form);
    ASSERT_TRUE(first.notice);
    // Fields in order: the record, its type, the draft flag and the draft it replaces, none here.
    PublishTask task{*first.notice, kPublishNotice, true, {}};
    ASSERT_EQ(RunPublishTask(task, backend), 1);

    SNoticeInfo stored;
    SErrorInfo error;
    ASSERT_EQ(GetNotice(*account.manager, first.notice->dataid, stored, error), 1);
    // A datastate of -1 marks the stored record as a draft.
    EXPECT_EQ(stored.datastate, -1);

    form.title = "申报提醒（修改）";
    const Outcome second = Prepare(form);
    ASSERT_TRUE(second.notice);
    // Replaces the first draft. Its id is deleted only after the new record is stored.
    PublishTask resave{*second.notice, kPublishNotice, true, first.notice->dataid};
    ASSERT_EQ(RunPublishTask(resave, backend), 1);
    // The old draft is gone (0 found) and the new one holds the edited title.
    EXPECT_EQ(GetNotice(*account.manager, first.notice->dataid, stored, error), 0);
    ASSERT_EQ(GetNotice(*account.manager, second.notice->dataid, stored, error), 1);
    EXPECT_EQ(stored.subject, "申报提醒（修改）");
    EXPECT_EQ(stored.datastate, -1);
}

TEST(EditorText, BodyInnerHtmlOfADocument) {
    struct Case {
        std::string document;
        std::string body;
    };
    const Case cases[] = {
        {"<html><body><p>a</p></body></html>", "<p>a</p>"},
        {"<HTML><BODY class=\"x\" onload='a>b'><b>x</b></BODY></HTML>", "<b>x</b>"},
        {"<html><Body\n style='x'>中文</body></html>", "中文"},
        {"<html><bodyx>no body</bodyx></html>", "<html><bodyx>no body</bodyx></html>"},
        {"<p>fragment</p>", "<p>fragment</p>"},
        {"<body><p>open", "<p>open"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(BodyInnerHtml(c.document), c.body) << c.document;
}

TEST(EditorText, FileEntriesFontSizesAndCloseQuestion) {
    // The entry is the part after the last "/" or "\". A path whose only separator is the first
    // character stays whole.
    EXPECT_EQ(FileEntryText("/home/u/报表/税表.xls"), "税表.xls");
    EXPECT_EQ(FileEntryText("C:\\docs\\a.doc"), "a.doc");
    EXPECT_EQ(FileEntryText("/a.doc"), "/a.doc");
    EXPECT_EQ(FileEntryText("a.doc"), "a.doc");

    int last = 0;
    // Sizes never shrink as points grow and stay within HTML font sizes 1 to 7.
    for (double points : {1.0, 8.0, 9.0, 10.0, 12.0, 14.0, 18.0, 24.0, 36.0, 72.0}) {
        const int size = HtmlFontSize(points);
        EXPECT_GE(size, last);
        EXPECT_GE(size, 1);
        EXPECT_LE(size, 7);
        last = size;
    }
    EXPECT_EQ(HtmlFontSize(12), 3);
    EXPECT_EQ(HtmlFontSize(72), 7);

    // Closing asks only when the text is longer than 200 characters or a file is listed; 200
    // characters exactly does not ask.
    EXPECT_FALSE(CloseNeedsConfirmation(std::string(200, 'x'), 0));
    EXPECT_TRUE(CloseNeedsConfirmation(std::string(201, 'x'), 0));
    EXPECT_TRUE(CloseNeedsConfirmation("", 1));
}
