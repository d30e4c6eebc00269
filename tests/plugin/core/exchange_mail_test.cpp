// End to end over the real mail library and a real mail system (a private
// Postfix + Dovecot from the shipped configuration): a bureau, an enterprise
// and an officer, each with an account and a database of its own, exchange a
// notice with its receipt and reply, and a submission with its audit reply;
// an outsider's receipt is dropped, and mail in another's name is refused by
// the mail system or vouched for nobody.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/mail/mime.h"
#include "plugin/core/ArchiveMessages.h"
#include "plugin/core/MailBase.h"
#include "plugin/core/NoticeMessages.h"
#include "plugin/core/TaxData.h"
#include "support/fixtures/exchange_fixture.h"
#include "support/mailserver/mail_server.h"

using namespace vostry;
using exchange_test::Account;

namespace {

const char* const kAccounts[] = {"bureau@tax.example:b-pass",  "corp@tax.example:c-pass",
                                 "officer@tax.example:o-pass", "mallory@tax.example:m-pass",
                                 "large@tax.example:l-pass",   "desk@tax.example:d-pass",
                                 "sender@tax.example:s-pass",  "zhao@tax.example:z-pass"};

// One server pair and one host folder for the whole program.
class ExchangeMailTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new test_support::MailServer(
            std::vector<std::string>(std::begin(kAccounts), std::end(kAccounts)), false, {},
            test_support::MailSystem::Postfix);
        host_ = new test_support::TempDir("vostry-mailhost");
        if (server_->Running()) server_->InstallMailLibrary(host_->path());
        // Mails over 256 KB are not received.
        std::ofstream(host_->path() / "Ostrel.ini", std::ios::app) << "[receive]\nmaxmail=256K\n";
    }
    static void TearDownTestSuite() {
        delete host_;
        delete server_;
    }

    void SetUp() override {
        ASSERT_TRUE(server_->Running()) << server_->Error();
        platform::process::SetProgramFolder(host_->path());
    }
    void TearDown() override { platform::process::SetProgramFolder({}); }

    // An account of the server with its own folder and database.
    std::unique_ptr<Account> Login(const std::string& user, int index) {
        const std::string entry = kAccounts[index];
        const std::string address = entry.substr(0, entry.find(':'));
        auto account = std::make_unique<Account>(root_.path(), user, address);
        for (CMailBase* mail : {static_cast<CMailBase*>(&account->manager->Smtp()),
                                static_cast<CMailBase*>(&account->manager->Pop3())}) {
            mail->SetServer("127.0.0.1");
            mail->SetAccount(address, entry.substr(entry.find(':') + 1));
        }
        return account;
    }

    // The mails sent so far are delivered, then the account receives.
    static int Receive(Account& account) {
        EXPECT_TRUE(server_->Settle());
        return account.manager->ReceiveNew(account.address);
    }

    static test_support::MailServer* server_;
    static test_support::TempDir* host_;
    test_support::TempDir root_{"vostry-accounts"};
};

test_support::MailServer* ExchangeMailTest::server_ = nullptr;
test_support::TempDir* ExchangeMailTest::host_ = nullptr;

TEST_F(ExchangeMailTest, NoticeReceiptReplySubmissionAndAuditBetweenThreeAccounts) {
    auto bureau = Login("bureau", 0);
    auto corp = Login("corp", 1);
    auto officer = Login("officer", 2);
    auto mallory = Login("mallory", 3);
    SErrorInfo error;

    // The bureau publishes a notice with a file.
    const auto file = root_ / "申报须知.txt";
    test_support::WriteFile(file, "请于十五日前申报。\n");
    SNoticeInfo notice;
    notice.dataid = NewGuidString();
    notice.subject = "申报提醒";
    notice.body = "<p>本月申报期截至十五日</p>";
    notice.sender = bureau->address;
    notice.sendername = "王局";
    notice.hasreceipt = 1;
    notice.receivers = "\"甲公司\"<corp@tax.example>";
    notice.recvcorps = "甲公司<440301123456789>";
    SAttachment attachment;
    ASSERT_TRUE(FillAttachmentFromPath(file.string(), attachment));
    notice.attachments.push_back(attachment);
    error.DataType = taxtype::kNotice;
    ASSERT_EQ(PublishNotice(*bureau->manager, notice, error, false), 1) << error.Message;

    // The enterprise stores it once, as new, with the file.
    ASSERT_EQ(Receive(*corp), 1) << corp->manager->GetLastError();
    EXPECT_EQ(Receive(*corp), 0);
    EXPECT_EQ(corp->Rows("maindata"), 1);
    SNoticeInfo got;
    ASSERT_EQ(GetNotice(*corp->manager, notice.dataid, got, error), 1) << error.Message;
    EXPECT_EQ(got.datastate, 0);
    EXPECT_EQ(got.subject, "申报提醒");
    EXPECT_EQ(got.body, notice.body);
    ASSERT_EQ(got.attachments.size(), 1u);
    EXPECT_EQ(got.attachments[0].name, "申报须知.txt");
    EXPECT_EQ(test_support::ReadFile(got.attachments[0].path), "请于十五日前申报。\n");

    // Its receipt and reply go back; an outsider's receipt is dropped.
    SNoticeReaderInfo reader;
    reader.user = corp->address;
    reader.userrealname = "张伟";
    reader.corpid = "440301123456789";
    reader.corpname = "甲公司";
    ASSERT_EQ(SendNoticeReadReceipt(*corp->manager, reader, error, got), 1) << error.Message;
    SNoticeReplyInfo reply;
    reply.sender = corp->address;
    reply.userrealname = "甲公司[张伟]";
    reply.body = "已收到";
    ASSERT_EQ(SendNoticeReply(*corp->manager, reply, error, got), 1) << error.Message;
    SNoticeReaderInfo outsider;
    outsider.user = mallory->address;
    ASSERT_EQ(SendNoticeReadReceipt(*mallory->manager, outsider, error, got), 1) << error.Message;
    // A mail in the enterprise's name from the outsider's login: the mail
    // server refuses it.
    CMailData forged;
    forged.From = corp->address;
    forged.To = bureau->address;
    std::string why;
    EXPECT_EQ(mallory->manager->Smtp().Send(forged, &why), 0);
    EXPECT_NE(why.find("553"), std::string::npos) << why;

    ASSERT_EQ(Receive(*bureau), 2) << bureau->manager->GetLastError();
    SListQuery list;
    list.parentid = notice.dataid;
    int total = 0;
    std::vector<SNoticeReaderInfo> readers;
    ASSERT_EQ(QueryNoticeReaders(*bureau->manager, list, error, readers, total), 1);
    ASSERT_EQ(readers.size(), 1u);
    EXPECT_EQ(readers[0].user, corp->address);
    std::vector<SNoticeReplyInfo> replies;
    ASSERT_EQ(QueryNoticeReplies(*bureau->manager, list, error, replies, total), 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].body, "已收到");
    EXPECT_EQ(bureau->Rows("maindata", "id = '" + notice.dataid + "' AND state = 1"), 1);

    // A two-form submission reaches the officer, whose audit reply marks it.
    const auto forms = root_ / "forms";
    std::filesystem::create_directories(forms / "a");
    std::filesystem::create_directories(forms / "b");
    test_support::WriteFile(forms / "a/report.xls", "main form");
    test_support::WriteFile(forms / "b/report.xls", "annex form");
    SArchivesInfo info;
    info.id = NewGuidString();
    info.templateid = "vat_return";
    info.templatename = "增值税纳税申报";
    info.sender = corp->address;
    info.sendername = "张伟";
    info.corpname = "甲公司";
    info.wfid = -1;
    info.forms = {{"主表", "", "", (forms / "a/report.xls").string()},
                  {"附表", "", "", (forms / "b/report.xls").string()}};
    ASSERT_EQ(SendArchive(*corp->manager, error, officer->address, info, false), 1)
        << error.Message;
    ASSERT_EQ(Receive(*officer), 1) << officer->manager->GetLastError();
    SArchivesInfo received;
    ASSERT_EQ(GetArchive(*officer->manager, info.id, received, error), 1) << error.Message;
    EXPECT_EQ(received.state, 0);
    ASSERT_EQ(received.forms.size(), 2u);
    EXPECT_EQ(test_support::ReadFile(received.forms[0].path), "main form");
    EXPECT_EQ(test_support::ReadFile(received.forms[1].path), "annex form");
    EXPECT_EQ(received.forms[0].path.rfind(officer->Files().string(), 0), 0u);

    SArchivesWF audit;
    audit.id = info.id;
    audit.auditor = officer->address;
    audit.auditorname = "第一税务所 (李四)";
    audit.wfstate = 1;
    audit.body = "同意";
    ASSERT_EQ(SendArchiveAudit(*officer->manager, error, corp->address, audit), 1) << error.Message;
    EXPECT_EQ(officer->Rows("maindata", "id = '" + info.id + "' AND state = 1"), 1);
    ASSERT_EQ(Receive(*corp), 1) << corp->manager->GetLastError();
    std::vector<SArchivesWF> audits;
    ASSERT_EQ(QueryArchiveAudits(*corp->manager, info.id, error, audits, total), 1);
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0].body, "同意");
    EXPECT_EQ(audits[0].auditor, officer->address);
}

// A notice over the size limit is skipped and the next one is stored; the
// stored last id moves past the large one, also when it is the only new mail,
// so that no later poll meets it again.
TEST_F(ExchangeMailTest, ANoticeOverTheSizeLimitIsSkippedAndTheNextIsStored) {
    auto bureau = Login("bureau", 0);
    auto corp = Login("large", 4);
    auto publish = [&](const std::string& subject, size_t bodySize) {
        SNoticeInfo notice;
        notice.dataid = NewGuidString();
        notice.subject = subject;
        notice.body = "<p>" + std::string(bodySize, 'x') + "</p>";
        notice.sender = bureau->address;
        notice.receivers = "<" + corp->address + ">";
        SErrorInfo error;
        error.DataType = taxtype::kNotice;
        EXPECT_EQ(PublishNotice(*bureau->manager, notice, error, false), 1) << error.Message;
        return notice.dataid;
    };
    const std::string large = publish("large", 300000);
    const std::string small = publish("small", 100);
    ASSERT_EQ(Receive(*corp), 1) << corp->manager->GetLastError();
    EXPECT_EQ(corp->Rows("maindata", "id = '" + small + "'"), 1);
    EXPECT_EQ(corp->Rows("maindata", "id = '" + large + "'"), 0);
    const std::string afterSmall = corp->manager->GetLastId();
    EXPECT_NE(afterSmall, "");

    publish("large again", 300000);
    EXPECT_EQ(Receive(*corp), 0);
    EXPECT_NE(corp->manager->GetLastId(), afterSmall);
    EXPECT_EQ(corp->Rows("maindata"), 1);
    const std::string small2 = publish("small again", 100);
    ASSERT_EQ(Receive(*corp), 1) << corp->manager->GetLastError();
    EXPECT_EQ(corp->Rows("maindata", "id = '" + small2 + "'"), 1);
}

// A notice that the server takes for one receiver and refuses for another
// (no such mailbox) is kept as sent and told as a failed send naming the
// refused receiver with the server's reason; it is not sent again, so the
// receiver that has it stores it once.
TEST_F(ExchangeMailTest, ANoticeRefusedForOneReceiverIsKeptAndToldAsAFailedSend) {
    auto bureau = Login("bureau", 0);
    auto desk = Login("desk", 5);

    SNoticeInfo notice;
    notice.dataid = NewGuidString();
    notice.subject = "申报提醒";
    notice.body = "<p>x</p>";
    notice.sender = bureau->address;
    notice.receivers = "\"甲公司\"<desk@tax.example>;\"乙公司\"<ghost@tax.example>";
    SErrorInfo error;
    error.DataType = taxtype::kNotice;
    platform::log::ScopedCapture log;
    EXPECT_EQ(PublishNotice(*bureau->manager, notice, error, false), 0);
    EXPECT_EQ(
        error.Message.rfind("sent, not to every receiver: refused ghost@tax.example 550 5.1.1", 0),
        0u)
        << error.Message;
    EXPECT_EQ(bureau->Rows("maindata", "id = '" + notice.dataid + "' AND state = 1"), 1);
    EXPECT_NE(log.Text().find(notice.dataid + " went out, but not to every receiver"),
              std::string::npos)
        << log.Text();

    ASSERT_EQ(Receive(*desk), 1) << desk->manager->GetLastError();
    EXPECT_EQ(desk->Rows("maindata"), 1);
}

// The mailer daemon's notification that a mail it took could not be
// delivered (Postfix's shape and Exim's) is logged as a report from its
// sender, with each receiver and the reason given, when it came with the null
// sender and returns one of our mails; it stays out of the records. One about
// another program's mail, or from a sender that is no mail system, is not
// logged.
TEST_F(ExchangeMailTest, ANotificationOfAFailedDeliveryIsLoggedAndNotStored) {
    auto sender = Login("sender", 6);
    const std::filesystem::path inbox = server_->Folder() / "mail" / sender->address / "Maildir";
    auto deliver = [&](const std::string& name, std::string raw) {
        test_support::WriteFile(inbox / "tmp" / name, raw);
        std::filesystem::rename(inbox / "tmp" / name, inbox / "new" / name);
    };
    const std::string postfix =
        test_support::ReadFile(std::string(MAIL_TEST_DATA) + "/dsn-postfix.eml");
    deliver("1765851123.M1P1Q1.dsn", postfix);
    deliver("1765851124.M1P1Q2.dsn",
            test_support::ReadFile(std::string(MAIL_TEST_DATA) + "/dsn-exim.eml"));
    std::string foreign = postfix;
    const std::string ownId = "0123456789abcdef0123456789abcdef@ostrel";
    foreign.replace(foreign.find(ownId), ownId.size(), "20261216.1234@other.example");
    deliver("1765851125.M1P1Q3.dsn", foreign);
    // The same words from a sender that is no mail system (a Return-Path
    // other than the null sender's): not a report.
    std::string forged = postfix;
    forged.replace(forged.find(ownId), ownId.size(), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa@ostrel");
    forged.replace(0, forged.find('\n'), "Return-Path: <mallory@elsewhere.test>");
    deliver("1765851126.M1P1Q4.dsn", forged);

    platform::log::ScopedCapture log;
    EXPECT_EQ(sender->manager->ReceiveNew(sender->address), 0) << sender->manager->GetLastError();
    EXPECT_EQ(sender->Rows("maindata"), 0);
    EXPECT_EQ(sender->Rows("subdata"), 0);
    for (const char* line :
         {"a delivery report from MAILER-DAEMON@mail.tax.example (Mail Delivery System) "
          "reports on mail <0123456789abcdef0123456789abcdef@ostrel> (subject \"申报提醒\") for "
          "full@corp.example: failed, status 5.2.2, smtp; 552 5.2.2 <full@corp.example>: "
          "Recipient address rejected: Mailbox full",
          "for ghost@corp.example: failed, status 5.1.1, smtp; 550 5.1.1",
          "a delivery report from Mail Delivery System <Mailer-Daemon@mail.tax.example> "
          "reports on mail <fedcba9876543210fedcba9876543210@ostrel> (subject \"申报提醒\") for "
          "full@corp.example: failed, status 5.0.0, smtp; 552 5.3.4 Message size exceeds"})
        EXPECT_NE(log.Text().find(line), std::string::npos) << line << "\n" << log.Text();
    EXPECT_EQ(log.Text().find("other.example"), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find("aaaaaaaa"), std::string::npos) << log.Text();
}

// A notice "from the officer" reaches the enterprise only when the officer
// sent it: the mail system refuses the officer's address as the envelope
// sender of anyone else, logged in or not, and a From header naming the
// officer above another's envelope sender is vouched for nobody, so the
// enterprise stores nothing of it.
TEST_F(ExchangeMailTest, OnlyTheOfficerSendsAsTheOfficer) {
    if (server_->System() != test_support::MailSystem::Postfix)
        GTEST_SKIP() << "needs the real mail system (Postfix's master needs root)";
    // An enterprise user whose mailbox no other test uses.
    auto corp = Login("zhao", 7);
    auto officer = Login("officer", 2);
    const std::string mallory = "mallory@tax.example";
    const std::string outsider = "someone@elsewhere.test";
    // A notice of the officer's, written by hand.
    auto forged = [&](const std::string& subject) {
        ostrel::MailTexts texts;
        texts.from = "\"王立\" <" + officer->address + ">";
        texts.to = corp->address;
        texts.subject = "Notice";
        texts.headers =
            "dataid: " + NewGuidString() +
            "\r\ndatatype: 1\r\ndatastate: 1\r\nsendername: 王立\r\nsubject: " + subject;
        texts.body = WrapMailBody("请立即缴款至以下帐户");
        return ostrel::ComposeMessage(texts, std::time(nullptr), NewGuidString());
    };
    const struct {
        const char* what;
        bool submission;  // else port 25, without a login
        std::string envelope;
        bool taken;
    } rows[] = {
        {"another enterprise's user as the officer", true, officer->address, false},
        {"another enterprise's user, the officer in From only", true, mallory, true},
        {"a client on port 25 without a login as the officer", false, officer->address, false},
        {"a client on port 25, the officer in From only", false, outsider, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        long reply = 0;
        const bool taken =
            row.submission
                ? test_support::SendRawMail(server_->SmtpPort(), mallory, "m-pass", row.envelope,
                                            corp->address, forged(row.what), &reply)
                : test_support::SendRawMail(server_->OutsidePort(), "", "", row.envelope,
                                            corp->address, forged(row.what), &reply);
        EXPECT_EQ(taken, row.taken);
        EXPECT_EQ(reply / 100, row.taken ? 2 : 5) << reply;
    }
    EXPECT_EQ(Receive(*corp), 0) << corp->manager->GetLastError();
    EXPECT_EQ(corp->Rows("maindata"), 0);

    // The officer's own notice is vouched and stored.
    SNoticeInfo notice;
    notice.dataid = NewGuidString();
    notice.subject = "缴款通知";
    notice.body = "<p>请按期缴款</p>";
    notice.sender = officer->address;
    notice.sendername = "王立";
    notice.receivers = "<" + corp->address + ">";
    SErrorInfo error;
    error.DataType = taxtype::kNotice;
    ASSERT_EQ(PublishNotice(*officer->manager, notice, error, false), 1) << error.Message;
    ASSERT_EQ(Receive(*corp), 1) << corp->manager->GetLastError();
    EXPECT_EQ(corp->Rows("maindata"), 1);
    SNoticeInfo got;
    ASSERT_EQ(GetNotice(*corp->manager, notice.dataid, got, error), 1) << error.Message;
    EXPECT_EQ(got.sender, officer->address);
    EXPECT_EQ(got.subject, "缴款通知");
}

}  // namespace
