// The tax message format: header lines written and read back, and a received
// mail turned into a tax record.
#include "plugin/core/TaxData.h"

#include <gtest/gtest.h>

#include <string>

using namespace vostry;

namespace {

// The header lines of a notice as its builder writes them, with a subject
// that looks like another header line.
CMailData NoticeMail() {
    CMailData mail;
    mail.SetHeader("dataid", "0F6C2A4E-1B7D-4C22-9E3A-5D8F1A2B3C4D");
    mail.SetHeader("datatype", "1");
    mail.SetHeader("datastate", "1");
    mail.SetHeader("impopmessage", "王科长: 关于申报期的通知");
    mail.SetHeader("hasimpopmessage", "1");
    mail.SetHeader("smsmessage", "请于15日前完成申报");
    mail.SetHeader("hassmsmessage", "1");
    mail.SetHeader("sendername", "  王科长  ");
    mail.SetHeader("subject", "refno: forged");
    mail.SetHeader("refno", "");
    mail.SetHeader("receivers", "\"张三\"<zhangsan@bureau.example>;qiye@corp.example");
    return mail;
}

TEST(TaxDataHeaders, ReadsTheFirstLineOfThatNameAtALineStart) {
    const CMailData mail = NoticeMail();
    EXPECT_EQ(mail.Headers.substr(0, 48), "dataid: 0F6C2A4E-1B7D-4C22-9E3A-5D8F1A2B3C4D\r\nda");
    EXPECT_EQ(mail.Headers.substr(mail.Headers.size() - 12), "corp.example")
        << "no CRLF at the end";

    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"smsmessage", "请于15日前完成申报"},  // not the "hassmsmessage" line
        {"hassmsmessage", "1"},
        {"impopmessage", "王科长: 关于申报期的通知"},  // a colon inside the value stays
        {"sendername", "王科长"},                      // trimmed
        {"subject", "refno: forged"},
        {"refno", ""},  // not read from inside the subject line
        {"receivers", "\"张三\"<zhangsan@bureau.example>;qiye@corp.example"},
        {"expdate", ""},  // not there
        {"data", ""},     // a prefix of a name is not the name
        {"DATAID", ""},   // names are exact
    };
    for (const auto& c : cases) EXPECT_EQ(mail.GetHeader(c.name), c.value) << c.name;
}

TEST(TaxDataHeaders, LineBreaksInAValueCannotStartAnotherLine) {
    CMailData mail;
    mail.SetHeader("dataid", "REAL");
    mail.SetHeader("subject", "hello\r\ndataid: FORGED\nparentid: X\r");
    EXPECT_EQ(mail.Headers, "dataid: REAL\r\nsubject: hello  dataid: FORGED parentid: X ");
    EXPECT_EQ(mail.GetHeader("parentid"), "");

    // A second line of a name is kept, the first one is read.
    CMailData twice;
    twice.Headers = "subject: a\r\nparentid: FIRST\r\nparentid: SECOND";
    EXPECT_EQ(twice.GetHeader("parentid"), "FIRST");
    // Lines that another program joined with a bare LF are lines too.
    twice.Headers = "subject: a\nrefno: 税[2026]7号 \n";
    EXPECT_EQ(twice.GetHeader("refno"), "税[2026]7号");
}

TEST(TaxDataRecord, SettersWriteTheirLinesAndAssignMailReadsThemBack) {
    CTaxData built;
    EXPECT_TRUE(built.Headers.empty());
    EXPECT_TRUE(built.IsOutData);
    EXPECT_FALSE(built.IsSubChild);
    EXPECT_EQ(built.DataType, 0);
    built.SetDataId("A1B2C3D4-0000-4000-8000-000000000001");
    built.SetParentId("A1B2C3D4-0000-4000-8000-000000000000");
    built.SetDataType(taxtype::kAuditReply);
    built.SetDataState(taxstate::kHandled);
    built.SetIsSubChild(true);
    EXPECT_EQ(built.Headers,
              "dataid: A1B2C3D4-0000-4000-8000-000000000001\r\n"
              "parentid: A1B2C3D4-0000-4000-8000-000000000000\r\n"
              "datatype: 9\r\ndatastate: 1\r\nissubchild: 1");
    built.From = "officer@bureau.example";
    built.Subject = "审核结果";
    built.Body = "<Audit/>";
    built.Date = 1700000000;

    CTaxData received;
    received.AssignMail(built);
    EXPECT_EQ(received.GetDataId(), "A1B2C3D4-0000-4000-8000-000000000001");
    EXPECT_EQ(received.GetParentId(), "A1B2C3D4-0000-4000-8000-000000000000");
    EXPECT_EQ(received.DataType, 9);
    EXPECT_EQ(received.DataState, 1);
    EXPECT_TRUE(received.IsSubChild);
    EXPECT_FALSE(received.IsOutData) << "a missing flag reads false";
    EXPECT_EQ(received.From, built.From);
    EXPECT_EQ(received.Subject, built.Subject);
    EXPECT_EQ(received.Body, built.Body);
    EXPECT_EQ(received.Date, built.Date);
    EXPECT_EQ(received.Headers, built.Headers);

    // A mail without a "dataid" line is not a tax message.
    CMailData plain;
    plain.Subject = "hello";
    plain.Headers = "subject: x";
    CTaxData other;
    other.SetDataId("LEFT-OVER");
    other.AssignMail(plain);
    EXPECT_EQ(other.DataId, "");
    EXPECT_EQ(other.DataType, 0);
    EXPECT_EQ(other.Headers, "subject: x");
}

TEST(TaxDataRecord, ReadsNumbersAndFlagsByTheFormatsRules) {
    const struct {
        const char* text;
        int number;
    } numbers[] = {{"", 0},
                   {"9", 9},
                   {" 12abc", 12},
                   {"-1", -1},
                   {"x9", 0},
                   {"+3", 3},
                   {"99999999999", 2147483647},
                   {"-99999999999", -2147483647 - 1}};
    for (const auto& c : numbers) {
        CMailData mail;
        mail.SetHeader("dataid", "ID");
        mail.SetHeader("datatype", c.text);
        CTaxData data;
        data.AssignMail(mail);
        EXPECT_EQ(data.DataType, c.number) << "\"" << c.text << "\"";
    }
    const struct {
        const char* text;
        bool flag;
    } flags[] = {{"1", true},    {"0", false}, {"TrUe", true},
                 {"yes", false}, {"", false},  {"2", false}};
    for (const auto& c : flags) {
        CMailData mail;
        mail.SetHeader("dataid", "ID");
        mail.SetHeader("isoutdata", c.text);
        CTaxData data;
        data.AssignMail(mail);
        EXPECT_EQ(data.IsOutData, c.flag) << "\"" << c.text << "\"";
    }
}

}  // namespace
