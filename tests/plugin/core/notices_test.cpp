// Notices, tax hints and law items as tax messages, with the replies and
// read receipts of a notice, through the scripted mail library between a
// bureau and an enterprise.
#include <gtest/gtest.h>

#include "plugin/core/NoticeMessages.h"
#include "plugin/core/TaxData.h"
#include "support/fixtures/exchange_fixture.h"

using namespace vostry;
using exchange_test::Account;

namespace {

class NoticesTest : public ::testing::Test {
protected:
    // Members are built in declaration order, and that order is needed: mail_ loads its library
    // from inside host_'s folder, and both accounts are created under root_'s path, so the library
    // and the shared folder must exist before they are used.
    NoticesTest()
        : host_(FAKE_OSTREL),
          mail_(host_.path() / "Ostrel.so"),
          root_("vostry-accounts"),
          bureau_(root_.path(), "bureau", "bureau@tax.example"),
          corp_(root_.path(), "corp", "corp@tax.example") {}

    // Each call draws a fresh dataid, so notices published within one test are stored as separate
    // rows. Fields such as expdate, noticetype, hasreceipt and hassmsmessage keep their defaults,
    // and each test sets them itself.
    SNoticeInfo Notice() {
        SNoticeInfo notice;
        notice.dataid = NewGuidString();
        notice.subject = "关于申报期的通知";
        notice.body = "<p>请按时申报</p>";
        notice.sender = bureau_.address;
        notice.sendername = "王局";
        notice.receivers = "\"甲公司\"<corp@tax.example>";
        notice.recvcorps = "甲公司<440301123456789>";
        notice.dispunits = "第一税务所";
        notice.refno = "税通〔2026〕1号";
        return notice;
    }

    // DataType is copied into the error block before the call because PublishNotice reads the
    // notice type from it. A return other than 1 fails the test with the library's message, but rc
    // is still handed back to the caller.
    static int Publish(CTaxDataManager& manager, const SNoticeInfo& notice, int type,
                       bool draft = false) {
        SErrorInfo error;
        error.DataType = type;
        const int rc = PublishNotice(manager, notice, error, draft);
        EXPECT_EQ(rc, 1) << error.Message;
        return rc;
    }

    exchange_test::HostFolder host_;
    exchange_test::FakeMail mail_;
    test_support::TempDir root_;
    Account bureau_;
    Account corp_;
};

// Three notices go out in this order: type 2 with its SMS flag set, type 3 with a noticetype, and
// type 1 with an expiry date. Sent mails 0, 1 and 2 are then checked in that same order.
TEST_F(NoticesTest, HeaderLinesOfEachKind) {
    SNoticeInfo hint = Notice();
    hint.hassmsmessage = 1;
    Publish(*bureau_.manager, hint, 2);
    SNoticeInfo law = Notice();
    law.noticetype = "法规";
    Publish(*bureau_.manager, law, 3);
    SNoticeInfo dated = Notice();
    dated.expdate = ParseDateTime("2026-12-31");
    Publish(*bureau_.manager, dated, 1);
    ASSERT_EQ(mail_.SentCount(), 3);

    // The CMailData is used only to parse the raw header text through GetHeader.
    CMailData sent;
    sent.Headers = mail_.Sent(0, kMailSlotHeaders);
    EXPECT_STREQ(mail_.Sent(0, kMailSlotSubject), "Notice");
    // The texts come before their flags, so the first line of the name is the text.
    EXPECT_EQ(sent.GetHeader("smsmessage"), "关于申报期的通知.(请登录客户端查看详情) - 王局");
    EXPECT_EQ(sent.GetHeader("impopmessage"), "王局: 关于申报期的通知");
    EXPECT_EQ(sent.GetHeader("hassmsmessage"), "1");
    EXPECT_LT(sent.Headers.find("hassmsmessage"), sent.Headers.find("sendername"));

    // The type 3 notice did not set the SMS flag or an expiry date, so neither line appears in its
    // headers.
    sent.Headers = mail_.Sent(1, kMailSlotHeaders);
    EXPECT_EQ(sent.Headers.find("smsmessage"), std::string::npos);
    EXPECT_EQ(sent.Headers.find("expdate"), std::string::npos);
    EXPECT_EQ(sent.GetHeader("noticetype"), "法规");

    sent.Headers = mail_.Sent(2, kMailSlotHeaders);
    EXPECT_EQ(sent.GetHeader("expdate"), "2026-12-31");
    EXPECT_EQ(sent.GetHeader("refno"), "税通〔2026〕1号");

    // Reading back on the bureau side, an expdate that was never set comes back as 0. The bureau's
    // own sent copy is stored with datastate 1 and isoutdata 1, while the enterprise's received
    // copy later shows 0 and 0.
    SNoticeInfo back;
    SErrorInfo error;
    ASSERT_EQ(GetNotice(*bureau_.manager, law.dataid, back, error), 1);
    EXPECT_EQ(back.expdate, 0);
    ASSERT_EQ(GetNotice(*bureau_.manager, dated.dataid, back, error), 1);
    EXPECT_EQ(back.expdate, dated.expdate);
    EXPECT_EQ(back.datastate, 1);
    EXPECT_EQ(back.isoutdata, 1);
}

// A draft is never handed to the mail library. It is stored with datastate -1, and its fields are
// kept as written.
TEST_F(NoticesTest, ADraftIsOnlyStoredAndFoundForEditing) {
    const SNoticeInfo notice = Notice();
    Publish(*bureau_.manager, notice, 1, true);
    EXPECT_EQ(mail_.SendCalls(), 0);
    SNoticeInfo back;
    SErrorInfo error;
    ASSERT_EQ(GetNotice(*bureau_.manager, notice.dataid, back, error), 1);
    EXPECT_EQ(back.datastate, -1);
    EXPECT_EQ(back.subject, notice.subject);
    EXPECT_EQ(back.recvcorps, notice.recvcorps);
}

// A default SErrorInfo carries DataType -1. Publishing with it returns 0 with kDataError, and
// nothing is sent or stored.
TEST_F(NoticesTest, PublishingWithoutATypeFails) {
    SErrorInfo error;  // DataType left unset
    EXPECT_EQ(error.DataType, -1);
    EXPECT_EQ(PublishNotice(*bureau_.manager, Notice(), error, false), 0);
    EXPECT_EQ(error.Code, kDataError);
    EXPECT_EQ(mail_.SendCalls(), 0);
    EXPECT_EQ(bureau_.Rows("maindata"), 0);
}

TEST_F(NoticesTest, NoticeWithAFileReachesTheEnterpriseWhoseReceiptAndReplyComeBack) {
    // The file the bureau attaches, and the copy the library stores on the
    // enterprise side.
    const auto original = root_ / "通知附件.pdf";
    test_support::WriteFile(original, std::string(3000, 'x'));
    SNoticeInfo notice = Notice();
    notice.hasreceipt = 1;
    SAttachment file;
    ASSERT_TRUE(FillAttachmentFromPath(original.string(), file));
    notice.attachments.push_back(file);
    Publish(*bureau_.manager, notice, 1);

    // The enterprise-side copy has a prefixed file name, and GetNotice later reports the name
    // without that prefix.
    const auto copy = corp_.Files() / "7f__通知附件.pdf";
    test_support::WriteFile(copy, std::string(3000, 'x'));
    // Every slot of the bureau's first sent mail is copied into the delivered mail. Only the
    // message id, the date and the attachment path are then replaced, so the mail looks as the
    // library would deliver it.
    std::vector<std::string> mailSlots(kFakeSlotCount);
    for (int i = 0; i < kFakeSlotCount; ++i) mailSlots[i] = mail_.Sent(0, i);
    mailSlots[kMailSlotMessageId] = "m1";
    mailSlots[kMailSlotDate] = "2026-12-01 09:30:00";
    mailSlots[kMailSlotAttachments] = copy.string();
    // Without a "sendername" the sender's address stands in.
    mailSlots[kMailSlotHeaders].replace(mailSlots[kMailSlotHeaders].find("sendername: 王局"),
                                        std::string("sendername: 王局").size(), "x-other: 1");
    mail_.DeliverSlots(mailSlots);
    ASSERT_EQ(corp_.manager->ReceiveNew(corp_.address), 1);

    // A default query with DataType 1 lists received notices. In the list, hasattachments is 1 but
    // the attachments vector stays empty; only GetNotice fills it.
    SListQuery list;
    SErrorInfo error;
    error.DataType = 1;
    std::vector<SNoticeInfo> page;
    int total = 0;
    ASSERT_EQ(QueryNotices(*corp_.manager, list, error, page, total), 1) << error.Message;
    ASSERT_EQ(total, 1);
    EXPECT_EQ(page[0].subject, notice.subject);
    // The sendername header was removed, so the sender's address shows here instead.
    EXPECT_EQ(page[0].sendername, bureau_.address);
    EXPECT_EQ(page[0].datastate, 0);
    EXPECT_EQ(page[0].isoutdata, 0);
    EXPECT_EQ(page[0].hasreceipt, 1);
    EXPECT_EQ(page[0].hasattachments, 1);
    EXPECT_TRUE(page[0].attachments.empty());

    SNoticeInfo got;
    ASSERT_EQ(GetNotice(*corp_.manager, notice.dataid, got, error), 1);
    ASSERT_EQ(got.attachments.size(), 1u);
    EXPECT_EQ(got.attachments[0].name, "通知附件.pdf");
    EXPECT_EQ(got.attachments[0].path, copy.string());
    EXPECT_EQ(got.attachments[0].size, 2);
    EXPECT_EQ(got.body, notice.body);

    SNoticeReaderInfo reader;
    reader.user = corp_.address;
    reader.userrealname = "张伟";
    // The corpid is given with spaces around it, and the bureau's reader list shows it trimmed.
    reader.corpid = " 440301123456789 ";
    reader.corpname = "甲公司";
    ASSERT_EQ(SendNoticeReadReceipt(*corp_.manager, reader, error, got), 1) << error.Message;
    SNoticeReplyInfo reply;
    reply.sender = corp_.address;
    reply.userrealname = "甲公司[张伟]";
    reply.body = "收到\r\n谢谢";
    ASSERT_EQ(SendNoticeReply(*corp_.manager, reply, error, got), 1) << error.Message;
    // Three mails have now been sent: the notice, the read receipt and the reply. The receipt,
    // mail 1, goes to the bureau's address.
    ASSERT_EQ(mail_.SentCount(), 3);
    EXPECT_STREQ(mail_.Sent(1, kMailSlotTo), bureau_.address.c_str());
    // Forward passes the receipt and the reply into the bureau's inbox under new message ids, and
    // ReceiveNew reports both as imported.
    mail_.Forward(1, "m2");
    mail_.Forward(2, "m3");
    EXPECT_EQ(bureau_.manager->ReceiveNew(bureau_.address), 2);

    // Setting parentid to the notice's dataid narrows both the reader query and the reply query to
    // this notice.
    list.parentid = notice.dataid;
    std::vector<SNoticeReaderInfo> readers;
    ASSERT_EQ(QueryNoticeReaders(*bureau_.manager, list, error, readers, total), 1);
    ASSERT_EQ(readers.size(), 1u);
    EXPECT_EQ(readers[0].user, corp_.address);
    EXPECT_EQ(readers[0].corpid, "440301123456789");
    EXPECT_EQ(readers[0].isread, 1);
    std::vector<SNoticeReplyInfo> replies;
    ASSERT_EQ(QueryNoticeReplies(*bureau_.manager, list, error, replies, total), 1);
    ASSERT_EQ(replies.size(), 1u);
    // The CR LF inside the reply body survives the round trip unchanged.
    EXPECT_EQ(replies[0].body, "收到\r\n谢谢");
    EXPECT_EQ(replies[0].userrealname, "甲公司[张伟]");
}

}  // namespace
