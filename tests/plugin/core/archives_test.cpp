// Online acceptance: the template files, the submission and its audit reply
// through the scripted mail library between an enterprise and its officer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "plugin/core/ArchiveMessages.h"
#include "plugin/core/TaxData.h"
#include "support/fixtures/exchange_fixture.h"

using namespace vostry;
using exchange_test::Account;

namespace {

// Each test gets a fresh plugin host folder, the scripted mail library loaded from it, and two
// accounts (corp and officer) under one temporary root. Template files, the mail script and both
// databases therefore start empty or as shipped.
class ArchivesTest : public ::testing::Test {
protected:
    // Members are built in declaration order, which this list relies on. host_ must exist before
    // mail_ is loaded from its path, and root_ must exist before the two accounts are made inside
    // it.
    ArchivesTest()
        : host_(FAKE_OSTREL),
          mail_(host_.path() / "Ostrel.so"),
          root_("vostry-accounts"),
          corp_(root_.path(), "corp", "corp@tax.example"),
          officer_(root_.path(), "officer", "officer@tax.example") {
        // The loaders read the templates from PluginDir()/Template. Copying the test tree there
        // means a test that deletes a template file only touches this copy.
        std::filesystem::copy(TEST_DATA "/Template", host_.PluginDir() / "Template",
                              std::filesystem::copy_options::recursive);
        // The fixture makes the folders a and b but writes no files into them. The submission only
        // carries their paths.
        files_ = root_ / "work";
        // Two folders so that two forms can share the file name report.xls and still be told
        // apart.
        std::filesystem::create_directories(files_ / "a");
        std::filesystem::create_directories(files_ / "b");
    }

    // The expected form and help paths are built by plain concatenation onto this string, so the
    // trailing slash is needed.
    std::string Files() const { return (host_.PluginDir() / "Template/Archives/Files/").string(); }

    // A submission of two filled forms of the same file name from two
    // folders, one attached file, one slot without a file.
    SArchivesInfo Submission() {
        SArchivesInfo info;
        // A new id on each call, so every submission is a record of its own.
        info.id = NewGuidString();
        info.templateid = "vat_return";
        info.templatename = "增值税纳税申报";
        info.sender = corp_.address;
        info.sendername = "张伟";
        info.corpid = "440301123456789";
        info.corpname = "深圳市甲公司";
        // wfid -1 travels in the mail headers as the text "wfid: -1", which the submission test
        // looks for.
        info.wfid = -1;
        // Each form is a name, two empty fields and the sender's path. Both paths end in
        // report.xls, in different folders.
        info.forms = {{"申报表主表", "", "", (files_ / "a/report.xls").string()},
                      {"附列资料", "", "", (files_ / "b/report.xls").string()}};
        // Attachments are "name|path" texts. One has a path, one is a name only, and one has an
        // empty name followed by text that is no path; the officer must read the last one back
        // unchanged.
        info.attachments = {"营业执照副本|" + (files_ / "a/licence.pdf").string(), "财务报表",
                            "|not a path"};
        // Returned by value, so a test may change its copy freely.
        return info;
    }

    exchange_test::HostFolder host_;
    exchange_test::FakeMail mail_;
    test_support::TempDir root_;
    Account corp_;
    Account officer_;
    std::filesystem::path files_;
};

TEST_F(ArchivesTest, TemplateListReadsChineseNamesAndDefaultsTheIcons) {
    std::vector<SArchivesTemplate> list;
    SErrorInfo error;
    // LoadArchiveTemplates answers 1 on success and fills the list in file order. The group
    // argument is copied into every entry.
    ASSERT_EQ(LoadArchiveTemplates(error, list, "group"), 1) << error.Message;
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, "vat_return");
    EXPECT_EQ(list[0].name, "增值税纳税申报");
    EXPECT_EQ(list[0].group, "group");
    EXPECT_EQ(list[0].hoverimage, "Icons/vat_hover.gif");
    // The second template names no icon, so both its image and hover image fall back to the
    // default icon.
    EXPECT_EQ(list[1].image, "Icons/icon_default.gif");
    EXPECT_EQ(list[1].hoverimage, "Icons/icon_default.gif");
    EXPECT_EQ(list[2].hoverimage, "Icons/one.gif");

    // Without the list file the load answers 0 with kDataError, and the message names the full
    // path it tried.
    std::filesystem::remove(host_.PluginDir() / "Template/Archives.xml");
    SErrorInfo missing;
    EXPECT_EQ(LoadArchiveTemplates(missing, list, ""), 0);
    EXPECT_EQ(missing.Code, kDataError);
    EXPECT_EQ(missing.Message,
              "Can't load xml '" + (host_.PluginDir() / "Template/Archives.xml").string() + "'!");
}

TEST_F(ArchivesTest, TemplateFormsHelpAndSlots) {
    SArchivesTemplateDetail detail;
    SErrorInfo error;
    ASSERT_EQ(LoadArchiveTemplate("vat_return", detail, error), 1) << error.Message;
    EXPECT_EQ(detail.name, "增值税纳税申报");
    EXPECT_EQ(detail.help, "file://" + Files() + "vat_help.html");
    ASSERT_EQ(detail.forms.size(), 2u);
    EXPECT_EQ(detail.forms[0].file, Files() + "vat_main.xls");  // blanks trimmed
    EXPECT_EQ(detail.forms[0].help, "请按月填写");              // type "File" stays text
    EXPECT_EQ(detail.forms[1].help, "file://" + Files() + "annex_help.html");
    EXPECT_TRUE(detail.forms[0].path.empty());
    // Only the attachment names are listed here; the template holds no paths for them.
    EXPECT_EQ(detail.attachments, (std::vector<std::string>{"营业执照副本", "财务报表"}));

    SArchivesWFStep step;
    // LoadArchiveWorkflow answers 1 with the template's first step. It answers 0 for a template
    // without a workflow and for an empty id.
    ASSERT_EQ(LoadArchiveWorkflow("vat_return", step), 1);
    EXPECT_EQ(step.name, "受理");
    EXPECT_EQ(step.roleid, "12");
    EXPECT_EQ(step.passtpl, "同意受理");
    EXPECT_EQ(step.rejecttpl, "资料不全");
    EXPECT_EQ(LoadArchiveWorkflow("noflow", step), 0);
    EXPECT_EQ(LoadArchiveWorkflow("", step), 0);
    // An unknown template id answers 0 and sets kDataError.
    EXPECT_EQ(LoadArchiveTemplate("missing", detail, error), 0);
    EXPECT_EQ(error.Code, kDataError);
}

TEST_F(ArchivesTest, TemplateIdsNameFilesOnlyInsideTheTemplateFolder) {
    // A file that a crafted id would reach from the templates folder.
    test_support::WriteFile(host_.PluginDir() / "Template/TP_x.xml",
                            "<template><name>outside</name></template>");
    // Parent references, separators of both kinds, a double dot, empty, a space and non-ASCII text
    // must all be refused. The check happens both by IsSafeTemplateId and inside each loader. The
    // empty detail.name shows nothing was read, not even the planted TP_x.xml.
    for (const char* id : {"../TP_x", "..", "a/b", "a\\b", "x..y", "", "a b", "名"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(IsSafeTemplateId(id));
        SArchivesTemplateDetail detail;
        SErrorInfo error;
        EXPECT_EQ(LoadArchiveTemplate(id, detail, error), 0);
        EXPECT_TRUE(detail.name.empty());
        SArchivesWFStep step;
        EXPECT_EQ(LoadArchiveWorkflow(id, step), 0);
    }
    // Letters, digits, '-', '_' and a single '.' between other characters are accepted.
    for (const char* id : {"vat_return", "A-1.b_2"}) EXPECT_TRUE(IsSafeTemplateId(id)) << id;
}

TEST_F(ArchivesTest, MatchReceivedFile) {
    // The received list as the receiving library reports it: CRLF-separated, with blanks around
    // the second entry, and stored names prefixed "<n>__".
    const std::string received =
        "/f/Files/17__report.xls\r\n /f/Files/18__report.xls \r\n/f/Files/19__a__b.txt\r\n"
        "/own/c/plain.doc";
    const struct {
        const char* senderPath;
        const char* expected;
    } cases[] = {
        {"/own/c/plain.doc", "/own/c/plain.doc"},  // the very path
        {"/home/u/x/report.xls", "/f/Files/17__report.xls"},
        {"/home/u/x/a__b.txt", "/f/Files/19__a__b.txt"},  // up to the first "__"
        {"/home/u/x/Report.xls", ""},                     // names match exactly
        {"/home/u/x/missing.xls", ""},
        {"", ""},
    };
    // The sender's own path is matched first. Otherwise the file name is compared,
    // case-sensitively, with the received name after its first "__". No match gives "", and the
    // surrounding blanks are dropped from the answer.
    for (const auto& c : cases)
        EXPECT_EQ(MatchReceivedFile(received, c.senderPath), c.expected) << c.senderPath;
    // Equal names from two folders take the received files in order.
    std::vector<std::string> taken;
    // With a taken list each received file is handed out once. The third report.xls finds both 17
    // and 18 already taken and gets "".
    EXPECT_EQ(MatchReceivedFile(received, "/a/report.xls", &taken), "/f/Files/17__report.xls");
    EXPECT_EQ(MatchReceivedFile(received, "/b/report.xls", &taken), "/f/Files/18__report.xls");
    EXPECT_EQ(MatchReceivedFile(received, "/c/report.xls", &taken), "");
}

TEST_F(ArchivesTest, ADraftIsStoredOnlyAndReadBackWithItsOwnPaths) {
    const SArchivesInfo info = Submission();
    SErrorInfo error;
    // The last argument true stores a draft without sending, so the mail library is never called.
    ASSERT_EQ(SendArchive(*corp_.manager, error, officer_.address, info, true), 1) << error.Message;
    EXPECT_EQ(mail_.SendCalls(), 0);
    SArchivesInfo back;
    ASSERT_EQ(GetArchive(*corp_.manager, info.id, back, error), 1) << error.Message;
    // A draft reads back with state -1 and keeps the sender's own form and attachment paths.
    EXPECT_EQ(back.state, -1);
    EXPECT_EQ(back.wfid, -1);
    ASSERT_EQ(back.forms.size(), 2u);
    EXPECT_EQ(back.forms[0].path, info.forms[0].path);
    EXPECT_EQ(back.forms[1].path, info.forms[1].path);
    EXPECT_EQ(back.attachments, info.attachments);
}

TEST_F(ArchivesTest, SubmissionReachesTheOfficerWhoseAuditMarksIt) {
    const SArchivesInfo info = Submission();
    SErrorInfo error;
    // Not a draft, so exactly one mail goes to the officer.
    ASSERT_EQ(SendArchive(*corp_.manager, error, officer_.address, info, false), 1)
        << error.Message;
    ASSERT_EQ(mail_.SentCount(), 1);
    EXPECT_STREQ(mail_.Sent(0, kMailSlotSubject), "增值税纳税申报");
    // The attachment slot lists the form paths, then the attachment paths, joined by CRLF. Entries
    // without a path add nothing.
    EXPECT_EQ(std::string(mail_.Sent(0, kMailSlotAttachments)),
              info.forms[0].path + "\r\n" + info.forms[1].path + "\r\n" + files_.string() +
                  "/a/licence.pdf");
    const std::string headers = mail_.Sent(0, kMailSlotHeaders);
    // The headers are written in a fixed order: sender name, then template id, then company name.
    EXPECT_LT(headers.find("sendername: 张伟"), headers.find("templateid: vat_return"));
    EXPECT_LT(headers.find("templateid:"), headers.find("corpname: 深圳市甲公司"));
    EXPECT_NE(headers.find("wfid: -1"), std::string::npos);

    // The server hands the mail on; the library stores the two forms and the
    // licence in the officer's Files folder (the licence was not received).
    std::vector<std::string> slots(kFakeSlotCount);
    // Every slot of the sent mail is copied, then the parts the server and the receiving library
    // add are set: the message id, the date, and the files as stored in the officer's Files
    // folder.
    for (int i = 0; i < kFakeSlotCount; ++i) slots[i] = mail_.Sent(0, i);
    slots[kMailSlotMessageId] = "m1";
    slots[kMailSlotDate] = "2026-12-01 10:00:00";
    const std::string f1 = (officer_.Files() / "1a__report.xls").string();
    const std::string f2 = (officer_.Files() / "1b__report.xls").string();
    slots[kMailSlotAttachments] = f1 + "\r\n" + f2;
    mail_.DeliverSlots(slots);
    // ReceiveNew answers 1 for the one new mail.
    ASSERT_EQ(officer_.manager->ReceiveNew(officer_.address), 1);

    SArchivesInfo got;
    ASSERT_EQ(GetArchive(*officer_.manager, info.id, got, error), 1) << error.Message;
    // On the officer's side the received submission is new, state 0.
    EXPECT_EQ(got.state, 0);
    EXPECT_EQ(got.sender, corp_.address);
    EXPECT_EQ(got.corpname, "深圳市甲公司");
    ASSERT_EQ(got.forms.size(), 2u);
    EXPECT_EQ(got.forms[0].name, "申报表主表");
    // The two forms of equal name each get their own received file, in order.
    EXPECT_EQ(got.forms[0].path, f1);
    EXPECT_EQ(got.forms[1].path, f2);
    // No received file for the licence: no path, never the sender's path.
    EXPECT_EQ(got.attachments,
              (std::vector<std::string>{"营业执照副本", "财务报表", "|not a path"}));

    std::vector<SArchivesInfo> page;
    int total = 0;
    // A default query lists the one received submission.
    ASSERT_EQ(QueryArchives(*officer_.manager, SListQuery{}, error, page, total), 1);
    ASSERT_EQ(total, 1);
    EXPECT_EQ(page[0].templatename, "增值税纳税申报");

    // The audit reply: stored and sent by the officer, the submission handled.
    SArchivesWF audit;
    audit.id = info.id;
    audit.auditor = officer_.address;
    audit.auditorname = "税务局 (李四)";
    audit.wfstate = 1;
    audit.body = "同意受理";
    // The officer sends the audit reply to the company. The shown checks confirm that it also
    // marks the submission handled (state 1) in the officer's maindata.
    ASSERT_EQ(SendArchiveAudit(*officer_.manager, error, corp_.address, audit), 1) << error.Message;
    ASSERT_EQ(GetArchive(*officer_.manager, info.id, got, error), 1);
    EXPECT_EQ(officer_.Rows("maindata", "state = 1"), 1);
    ASSERT_EQ(mail_.SentCount(), 2);
    // The second sent mail, the reply, is handed to the company as m2.
    mail_.Forward(1, "m2");
    EXPECT_EQ(corp_.manager->ReceiveNew(corp_.address), 1);

    // Each of these keys must find the one audit reply on the company's side with all its fields.
    for (const std::string& key : std::vector<std::string>{"*", "*0", "*1", info.id}) {
        SCOPED_TRACE(key);
        std::vector<SArchivesWF> audits;
        ASSERT_EQ(QueryArchiveAudits(*corp_.manager, key, error, audits, total), 1);
        ASSERT_EQ(audits.size(), 1u);
        EXPECT_EQ(audits[0].id, info.id);
        EXPECT_EQ(audits[0].auditorname, "税务局 (李四)");
        EXPECT_EQ(audits[0].wfstate, 1);
        EXPECT_EQ(audits[0].body, "同意受理");
    }
}

// The reply and the submission's handled state are kept together. When they
// cannot be kept after the mail went out, the reply still counts as sent: a
// failure would invite the officer to send it twice.
TEST_F(ArchivesTest, AReplyIsKeptWithTheHandledStateOrNotAtAll) {
    SArchivesInfo info = Submission();
    SErrorInfo error;
    // A draft stored on the officer's own side, with no recipient.
    ASSERT_EQ(SendArchive(*officer_.manager, error, "", info, true), 1) << error.Message;
    // Setting it to 0 makes the draft stand as an unhandled submission waiting for a reply.
    exchange_test::ExecSql(officer_.Db(), "UPDATE maindata SET state = 0");
    // The trigger refuses any write of the state column, so the handled mark cannot be kept.
    exchange_test::ExecSql(officer_.Db(),
                           "CREATE TRIGGER refuse_state BEFORE UPDATE OF state ON maindata "
                           "BEGIN SELECT RAISE(ABORT, 'state write refused'); END");
    SArchivesWF audit;
    audit.id = info.id;
    audit.auditor = officer_.address;
    audit.auditorname = "税务局 (李四)";
    audit.wfstate = 1;
    audit.body = "同意受理";

    platform::log::ScopedCapture log;
    // The mail went out, so the call answers 1. The error still carries the database's reason, and
    // the log says the reply was not kept.
    EXPECT_EQ(SendArchiveAudit(*officer_.manager, error, corp_.address, audit), 1);
    EXPECT_EQ(mail_.SentCount(), 1);
    EXPECT_NE(error.Message.find("state write refused"), std::string::npos) << error.Message;
    EXPECT_NE(log.Text().find("went out but was not kept"), std::string::npos) << log.Text();
    // Neither the reply row nor the handled state is stored.
    EXPECT_EQ(officer_.Rows("subdata"), 0);
    EXPECT_EQ(officer_.Rows("maindata", "state = 0"), 1);

    // A mail that does not go out: a failure, nothing kept.
    exchange_test::ExecSql(officer_.Db(), "DROP TRIGGER refuse_state");
    // Every one of the send tries fails.
    mail_.FailSends(CTaxDataManager::kSendTries);
    SErrorInfo failed;
    {
        // The pauses between the tries pass at once.
        platform::clock::ScopedFakeClock clock;
        std::atomic<bool> done{false};
        // The thread moves the fake clock on by one pause every 2 ms, so the waits between tries
        // end quickly. done stops it once the call has returned.
        std::thread advance([&clock, &done] {
            while (!done) {
                clock.Advance(CTaxDataManager::kSendPause);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        EXPECT_EQ(SendArchiveAudit(*officer_.manager, failed, corp_.address, audit), 0);
        done = true;
        advance.join();
    }
    // A reply that never went out is a kDataError, and nothing is stored.
    EXPECT_EQ(failed.Code, kDataError);
    EXPECT_EQ(officer_.Rows("subdata"), 0);
    EXPECT_EQ(officer_.Rows("maindata", "state = 0"), 1);
}

}  // namespace
