// What a mail server says: its replies during a session (refused receivers
// and the reason of a refusal) and the delivery status notifications that
// Postfix and Exim send back.
#include "platform/mail/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures/temp_dir.h"

namespace {

using ostrel::DeliveryReport;
using ostrel::SessionReplies;

// MAIL_TEST_DATA is a build-time directory that holds the sample notifications.
std::string Fixture(const std::string& name) {
    return test_support::ReadFile(std::string(MAIL_TEST_DATA) + "/" + name);
}

// ServerText turns each control character into a space, so CR LF becomes two spaces. Each byte
// that is not part of valid UTF-8 becomes U+FFFD: the lone trailing C3, each byte of the encoded
// surrogate, and each byte above U+10FFFF. max counts bytes, including the "..." mark. "554 邮箱已满"
// is 16 bytes. With max 12, "554 邮箱" plus "..." would be 13, so only 邮 stays, for 10 bytes. 300
// x's with max 10 give 7 x's plus "...".
TEST(ServerText, KeepsItReadableUtf8AndShort) {
    const struct {
        std::string in;
        size_t max;
        std::string out;
    } cases[] = {
        {"552 5.2.2 Mailbox full", 200, "552 5.2.2 Mailbox full"},
        {"550\tno\r\nsuch\x01user", 200, "550 no  such user"},
        {"550 \xff\xfe bad \xc3", 200, "550 \xEF\xBF\xBD\xEF\xBF\xBD bad \xEF\xBF\xBD"},
        {"550 \xed\xa0\x80 surrogate", 200, "550 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD surrogate"},
        {"550 \xf5\x80\x80 past U+10FFFF", 200,
         "550 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD past U+10FFFF"},
        {"554 邮箱已满", 200, "554 邮箱已满"},
        // Cut between characters, the cut marked.
        {"554 邮箱已满", 12, "554 邮..."},
        {std::string(300, 'x'), 10, "xxxxxxx..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(ostrel::ServerText(c.in, c.max), c.out);
    }
}

// A session as libcurl shows it: lines in pieces, multi-line replies, and
// each RCPT paired with its own reply.
TEST(SessionReplies, PairsEachRefusedReceiverWithItsReply) {
    // SessionReplies takes the commands sent and the text received in any chunks, and pairs each
    // RCPT with the reply that follows it.
    SessionReplies replies;
    replies.Received("220 mail.test ESMTP\r\n");
    replies.Sent("EHLO client\r\n");
    replies.Received("250-mail.test\r\n250-SIZE 1000\r\n250 AUTH PLAIN\r\n");
    replies.Sent("AUTH PLAIN AGJ1cmVhdQBzZWNyZXQ=\r\n");
    replies.Received("235 2.7.0 Authentication successful\r\n");
    replies.Sent("MAIL FROM:<a@test>\r\n");
    replies.Received("250 OK\r\n");
    replies.Sent("RCPT TO:<full@test>\r\n");
    // The reply arrives in two chunks. The continuation line's "552 " code is dropped and its text
    // is joined to the first line with a space.
    replies.Received("552-5.2.2 The mailbox of <full@test>\r\n552 5.2.2 is ");
    replies.Received("full\r\n");
    replies.Sent("RCPT TO:<ok@test>\r\n");
    replies.Received("250 OK\r\n");
    // A lower-case command with no angle brackets is still read as a RCPT, and the bare address is
    // kept.
    replies.Sent("rcpt to: ghost@test\r\n");
    replies.Received("550 5.1.1 no such user\r\n");
    replies.Sent("RCPT TO:<later@test>\r\n");
    // A 4xx reply counts as refused, just as a 5xx does.
    replies.Received("451 4.3.0 try again later\r\n");
    replies.Sent("DATA\r\n");
    replies.Received("354 go on\r\n");
    // The replies after DATA pair with no receiver, and the 250 for ok@test adds nothing.
    replies.Received("250 queued\r\n");

    const std::vector<ostrel::RefusedReceiver> expected = {
        {"full@test", "552 5.2.2 The mailbox of <full@test> 5.2.2 is full"},
        {"ghost@test", "550 5.1.1 no such user"},
        {"later@test", "451 4.3.0 try again later"},
    };
    ASSERT_EQ(replies.Refused().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(replies.Refused()[i].address, expected[i].address);
        EXPECT_EQ(replies.Refused()[i].reply, expected[i].reply);
    }
    // LastRefusal holds the text of the latest refusing reply, without its line end.
    EXPECT_EQ(replies.LastRefusal(), "451 4.3.0 try again later");
}

// A refused AUTH updates LastRefusal but lists no receiver, because no RCPT was sent. The 334
// challenge is not a refusal.
TEST(SessionReplies, KeepsTheLastRefusalOfSmtpAndPop3AndNoLogin) {
    SessionReplies smtp;
    smtp.Sent("AUTH LOGIN\r\n");
    smtp.Received("334 VXNlcm5hbWU6\r\n");
    smtp.Sent("c2VjcmV0\r\n");
    smtp.Received("535 5.7.8 Authentication credentials invalid\r\n");
    EXPECT_EQ(smtp.LastRefusal(), "535 5.7.8 Authentication credentials invalid");
    EXPECT_TRUE(smtp.Refused().empty());

    SessionReplies pop3;
    pop3.Received("+OK Dovecot ready.\r\n");
    pop3.Sent("PASS secret\r\n");
    // A POP3 -ERR counts as a refusal; the +OK greeting does not.
    pop3.Received("-ERR [AUTH] Authentication failed.\r\n");
    EXPECT_EQ(pop3.LastRefusal(), "-ERR [AUTH] Authentication failed.");
}

// Real notifications in the shapes Postfix and Exim write: each receiver with
// the server's reason, and the mail they return.
TEST(DeliveryReport, ReadsPostfixAndEximNotifications) {
    DeliveryReport postfix;
    // ReadDeliveryReport fills the record from the notification's headers and returns true.
    ASSERT_TRUE(ostrel::ReadDeliveryReport(Fixture("dsn-postfix.eml"), postfix));
    EXPECT_EQ(postfix.messageId, "<0123456789abcdef0123456789abcdef@ostrel>");
    // An id in angle brackets with 32 hex characters at ostrel is taken as one this program wrote.
    EXPECT_TRUE(ostrel::IsOwnMessageId(postfix.messageId));
    EXPECT_EQ(postfix.subject, "申报提醒");
    EXPECT_EQ(postfix.returnPath, "<>");
    EXPECT_EQ(postfix.from, "MAILER-DAEMON@mail.tax.example (Mail Delivery System)");
    // There is one entry for each receiver in the delivery-status part, in file order.
    ASSERT_EQ(postfix.receivers.size(), 2u);
    EXPECT_EQ(postfix.receivers[0].recipient, "full@corp.example");
    EXPECT_EQ(postfix.receivers[0].action, "failed");
    EXPECT_EQ(postfix.receivers[0].status, "5.2.2");
    EXPECT_EQ(postfix.receivers[0].diagnostic,
              "smtp; 552 5.2.2 <full@corp.example>: Recipient address rejected: Mailbox full");
    EXPECT_EQ(postfix.receivers[1].recipient, "ghost@corp.example");
    EXPECT_EQ(postfix.receivers[1].status, "5.1.1");

    DeliveryReport exim;
    ASSERT_TRUE(ostrel::ReadDeliveryReport(Fixture("dsn-exim.eml"), exim));
    EXPECT_EQ(exim.messageId, "<fedcba9876543210fedcba9876543210@ostrel>");
    EXPECT_EQ(exim.returnPath, "<>");
    EXPECT_EQ(exim.from, "Mail Delivery System <Mailer-Daemon@mail.tax.example>");
    ASSERT_EQ(exim.receivers.size(), 1u);
    EXPECT_EQ(exim.receivers[0].recipient, "full@corp.example");
    // Exim's Status field is kept as written (5.0.0), even though its diagnostic carries 5.3.4.
    EXPECT_EQ(exim.receivers[0].status, "5.0.0");
    EXPECT_EQ(exim.receivers[0].diagnostic,
              "smtp; 552 5.3.4 Message size exceeds fixed maximum message size");
}

// Only a multipart/report of report-type delivery-status with a boundary counts as a report. It
// also needs a message/delivery-status part that names at least one Final-Recipient. Parameter
// names and values match in any case, quoted or not and in any order.
TEST(DeliveryReport, OnlyADeliveryStatusReportNamingAReceiverIsOne) {
    const std::string status =
        "Content-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; m\r\n\r\n"
        "Final-Recipient: rfc822; a@b\r\nAction: failed\r\nStatus: 5.0.0\r\n";
    // The lambda builds a minimal mail whose single part sits between "--b" and "--b--".
    auto mail = [](const std::string& type, const std::string& part) {
        return "From: x@y\r\nContent-Type: " + type + "\r\n\r\n--b\r\n" + part + "\r\n--b--\r\n";
    };
    const struct {
        const char* what;
        std::string raw;
        bool report;
    } cases[] = {
        {"a report", mail("multipart/report; report-type=delivery-status; boundary=b", status),
         true},
        {"quoted, upper case",
         mail("Multipart/Report; Boundary=\"b\"; Report-Type=\"Delivery-Status\"", status), true},
        {"a read receipt",
         mail("multipart/report; report-type=disposition-notification; boundary=b", status), false},
        {"a mixed mail", mail("multipart/mixed; boundary=b", status), false},
        {"no boundary", mail("multipart/report; report-type=delivery-status", status), false},
        {"no status part",
         mail("multipart/report; report-type=delivery-status; boundary=b",
              "Content-Type: text/plain\r\n\r\nFinal-Recipient: rfc822; a@b"),
         false},
        {"no receiver",
         mail("multipart/report; report-type=delivery-status; boundary=b",
              "Content-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; m\r\n"),
         false},
        {"not a mail", "garbage without a head", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh record, so fields left over from an earlier case cannot make it
        // pass.
        DeliveryReport report;
        EXPECT_EQ(ostrel::ReadDeliveryReport(c.raw, report), c.report);
    }
    // These ids are refused: another domain, an empty local part, missing angle brackets, and a
    // space in the local part.
    for (const char* id : {"<0123456789abcdef0123456789abcdef@mail.test>", "<@ostrel>",
                           "0123456789abcdef@ostrel", "<01234 56789@ostrel>"})
        EXPECT_FALSE(ostrel::IsOwnMessageId(id)) << id;
}

}  // namespace
