// The mail library's MIME writer and reader.
#include "platform/mail/mime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "platform/text/text.h"

namespace {

// Bytes asked of operator new while `counting` is set.
std::atomic<bool> counting{false};
std::atomic<size_t> allocated{0};

}  // namespace

void* operator new(size_t size) {
    if (counting.load(std::memory_order_relaxed)) allocated += size;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using ostrel::MailTexts;

// A mail of one part with these header lines and the body "data".
std::string OnePartMail(const std::string& headers) {
    return "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n" + headers +
           "\r\n\r\ndata\r\n--b--\r\n";
}

// Everything a mail record carries comes back byte for byte, whatever bytes
// the texts hold: Chinese, line breaks, the body wrapper's own markers,
// MIME-looking lines, binary file data.
TEST(MailMime, ComposedMailReadsBackUnchanged) {
    MailTexts mail;
    mail.from = "\"税务局 办公室\" <bureau@tax.test>";
    mail.to = "a@corp.test; \"李四\" <b@corp.test>;某企业<91440300>";
    mail.extra1 = "bureau@tax.test";
    mail.extra2 = "";
    mail.headers =
        "dataid: 0B1E2C3D-0000-4000-8000-00000000000A\r\ndatatype: 1\r\n"
        "subject: 关于开展2026年度汇算清缴的通知\r\nreceivers: a@corp.test\r\n"
        "receivers: b@corp.test\r\nrefno: ";
    mail.subject =
        "Notice 通知 with a very long subject that needs more than one encoded word "
        "每个字都要完整地回来，不能在字中间断开";
    mail.body =
        "<TaxDataBody>\r\n<p>正文</p>\r\n</TaxDataBody>\r\n\r\n--=_ostrel_x\r\n"
        ".\r\n.line\r\nContent-Type: text/html\r\n\r\n</TaxDataBody>\r\n";
    std::string binary;
    for (int i = 0; i < 1000; ++i) binary += static_cast<char>(i * 7 % 256);
    mail.files = {{"报表 2026.xls", binary}, {"empty.txt", ""}};

    std::string raw = ostrel::ComposeMessage(mail, 1781481600, "0123456789abcdef");
    for (size_t pos = 0; (pos = raw.find('\n', pos)) != std::string::npos; ++pos)
        ASSERT_EQ(raw[pos - 1], '\r') << "bare LF at " << pos;
    // Only ASCII travels.
    for (char c : raw) ASSERT_LT(static_cast<unsigned char>(c), 0x80);

    MailTexts back = ostrel::ParseMessage(raw);
    EXPECT_EQ(back.from, mail.from);
    EXPECT_EQ(back.to, mail.to);
    EXPECT_EQ(back.extra1, mail.extra1);
    EXPECT_EQ(back.extra2, mail.extra2);
    EXPECT_EQ(back.headers, mail.headers);
    EXPECT_EQ(back.subject, mail.subject);
    EXPECT_EQ(back.body, mail.body);
    EXPECT_EQ(back.date, 1781481600);
    ASSERT_EQ(back.files.size(), 2u);
    EXPECT_EQ(back.files[0].name, "报表 2026.xls");
    EXPECT_EQ(back.files[0].data, binary);
    EXPECT_EQ(back.files[1].name, "empty.txt");
    EXPECT_EQ(back.files[1].data, "");
}

// A mail through a relaying server: no header line passes 998 characters,
// and none passes 78 where a fold can be made (a notice to 150 receivers, a
// long subject, long file names), and everything reads back, here and in
// Python's email package, which finds no defect in it.
TEST(MailMime, HeaderLinesAreFoldedWithinTheLineLimits) {
    MailTexts mail;
    mail.from = "\"税务局 第一税务所\" <bureau@tax.test>";
    std::vector<std::string> receivers;
    for (int i = 0; i < 150; ++i)
        receivers.push_back("enterprise" + std::to_string(i) + "@corp" + std::to_string(i % 7) +
                            ".test");
    for (const std::string& r : receivers) mail.to += r + "; ";
    // No mail system delivers to an address longer than a line: it is left
    // out of the plain To and kept in the suite's own header.
    mail.to += std::string(1200, 'x') + "@corp.test";
    mail.subject.clear();
    for (int i = 0; i < 60; ++i) mail.subject += "关于开展汇算清缴 ";
    std::string chineseName;
    for (int i = 0; i < 8; ++i) chineseName += "企业所得税年度纳税申报表";
    mail.files = {{chineseName + ".xls", "a"},
                  {std::string(300, 'n') + " (copy).pdf", "b"},
                  {"short.txt", "c"}};
    const std::string raw = ostrel::ComposeMessage(mail, 1781481600, "0123456789abcdef");

    for (size_t pos = 0; pos < raw.size();) {
        size_t end = raw.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - pos, 78u) << raw.substr(pos, 100);
        pos = end + 2;
    }
    MailTexts back = ostrel::ParseMessage(raw);
    EXPECT_EQ(back.to, mail.to);
    EXPECT_EQ(back.subject, mail.subject);
    ASSERT_EQ(back.files.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(back.files[i].name, mail.files[i].name);
    // The plain To, as a program that knows nothing of the suite reads it.
    std::string plain = raw;
    plain.replace(plain.find("X-Ostrel-To:"), 12, "X-Other-To:");
    EXPECT_EQ(ostrel::EnvelopeAddresses(ostrel::ParseMessage(plain).to), receivers);

    // A name too long for sections of 78 (15,000 bytes): longer sections, none
    // past 998.
    MailTexts huge;
    std::string hugeName;
    for (int i = 0; i < 5000; ++i) hugeName += "税";
    huge.files = {{hugeName, "x"}};
    const std::string hugeRaw = ostrel::ComposeMessage(huge, 1781481600, "t");
    for (size_t pos = 0, end; (end = hugeRaw.find("\r\n", pos)) != std::string::npos; pos = end + 2)
        ASSERT_LE(end - pos, 998u);
    ASSERT_EQ(ostrel::ParseMessage(hugeRaw).files.size(), 1u);
    EXPECT_EQ(ostrel::ParseMessage(hugeRaw).files[0].name, hugeName);

    const std::string path = testing::TempDir() + "folded-mail.eml";
    {
        std::ofstream file(path, std::ios::binary);
        file << raw;
    }
    const std::string script =
        "import sys, email, email.policy\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
        "defects = []\n"
        "for part in m.walk():\n"
        "    defects += part.defects\n"
        "    for name, value in part.items():\n"
        "        defects += [name + ': ' + repr(d) for d in getattr(value, 'defects', ())]\n"
        "print(defects)\n"
        "print(len(m['to'].addresses), m['to'].addresses[-1].addr_spec)\n"
        "print(m['subject'] == " +
        std::string("'") + "关于开展汇算清缴 " +
        "' * 60)\n"
        "for part in m.walk():\n"
        "    if part.get_content_disposition() == 'attachment': print(part.get_filename())\n";
    const std::string command = "PYTHONIOENCODING=utf-8 python3 -c \"$(cat <<'EOF'\n" + script +
                                "EOF\n)\" " + path + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << output;
    EXPECT_EQ(output, "[]\n150 enterprise149@corp2.test\nTrue\n" + mail.files[0].name + "\n" +
                          mail.files[1].name + "\nshort.txt\n");
    std::remove(path.c_str());
}

// Mails written by other programs: encoded words, quoted-printable, GB2312
// text, RFC 2231 file names, a nested multipart.
TEST(MailMime, ReadsMailsOfOtherSenders) {
    std::string plain =
        "From: =?GB2312?B?1cXI/Q==?= <zs@corp.test>\r\n"
        "To: a@corp.test\r\n"
        "Subject: =?UTF-8?Q?=E7=A8=8E_ok?= =?UTF-8?B?5Yqh?=\r\n"
        "Date: Tue, 1 Jul 2003 10:52:37 +0200\r\n"
        "Content-Type: text/plain; charset=gb2312\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "\r\n"
        "=C4=E3=BA=C3 soft=\r\nbreak\r\n";
    MailTexts a = ostrel::ParseMessage(plain);
    EXPECT_EQ(a.from, "张三 <zs@corp.test>");
    EXPECT_EQ(a.to, "a@corp.test");
    EXPECT_EQ(a.subject, "税 ok务");
    EXPECT_EQ(a.body, "你好 softbreak\r\n");
    EXPECT_EQ(a.date, 1057049557);
    EXPECT_TRUE(a.headers.empty());

    std::string nested =
        "Subject: files\r\n"
        "Content-Type: multipart/mixed; boundary=outer\r\n\r\n"
        "preamble\r\n--outer\r\n"
        "Content-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n"
        "--inner\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nfirst text\r\n"
        "--inner\r\nContent-Type: text/html\r\n\r\n<p>second</p>\r\n--inner--\r\n"
        "--outer\r\nContent-Type: application/pdf; name=\"=?UTF-8?B?5oql6KGoLnBkZg==?=\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n"
        "--outer\r\nContent-Disposition: attachment; filename*=gbk''%B1%A8%B1%ED.txt\r\n\r\n"
        "raw\r\n--outer--\r\nepilogue\r\n";
    MailTexts b = ostrel::ParseMessage(nested);
    EXPECT_EQ(b.body, "first text");
    ASSERT_EQ(b.files.size(), 2u);
    EXPECT_EQ(b.files[0].name, "报表.pdf");
    EXPECT_EQ(b.files[0].data, "%PDF");
    EXPECT_EQ(b.files[1].name, "报表.txt");
    EXPECT_EQ(b.files[1].data, "raw");
    EXPECT_EQ(b.date, 0);
}

// File names as common mail programs write them (RFC 2231): a long or
// non-ASCII name split into numbered sections, percent-encoded or quoted,
// in any order, joined before the charset is applied; a plain name on the
// Content-Type when the disposition names none.
TEST(MailMime, ReadsFileNamesSplitIntoSections) {
    struct Case {
        const char* headers;
        const char* name;
    } cases[] = {
        {"Content-Disposition: attachment;\r\n filename*0*=utf-8''%E6%8A%A5%E8%A1%A8;\r\n"
         " filename*1*=%E4%B8%80.xls",
         "报表一.xls"},
        // The charset applies to the joined bytes: a character split between sections.
        {"Content-Disposition: attachment; filename*0*=gbk''%B1%A8%B1; filename*1*=%ED.txt",
         "报表.txt"},
        {"Content-Disposition: attachment; filename*0=\"a long\"; filename*1=\" name.pdf\"",
         "a long name.pdf"},
        {"Content-Disposition: attachment; filename*0*=utf-8''%E7%A8%8E; filename*1=\"-2026.doc\"",
         "税-2026.doc"},
        {"Content-Disposition: attachment; filename*1*=%E8%A1%A8.xls;"
         " filename*0*=utf-8''%E6%8A%A5",
         "报表.xls"},
        // A missing section ends the name; a section past the gap is not part of it.
        {"Content-Disposition: attachment; filename*0=\"first\"; filename*2=\"third\"", "first"},
        // Without section 0 there is no extended name: the plain one serves.
        {"Content-Disposition: attachment; filename*1=\"x\"; filename=\"plain.txt\"", "plain.txt"},
        // The extended forms win over the plain name that is written beside them.
        {"Content-Disposition: attachment; filename=\"fallback.txt\";"
         " filename*0*=utf-8''%E7%A8%8E.txt",
         "税.txt"},
        {"Content-Type: application/pdf; name*0*=utf-8''%E6%8A%A5; name*1=\".pdf\"\r\n"
         "Content-Disposition: attachment",
         "报.pdf"},
        {"Content-Type: application/pdf; name=\"doc.pdf\"\r\nContent-Disposition: attachment",
         "doc.pdf"},
        {"Content-Disposition: attachment; filename*00=\"x\"; filename*0a=\"y\"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        MailTexts mail = ostrel::ParseMessage(OnePartMail(c.headers));
        ASSERT_EQ(mail.files.size(), 1u);
        EXPECT_EQ(mail.files[0].name, c.name);
        EXPECT_EQ(mail.files[0].data, "data");
    }
}

// Any sender may write a header of countless parameters: it is read in one
// pass that keeps nothing of the parameters not asked for, and only its first
// few hundred parameters count.
TEST(MailMime, AHeaderOfCountlessParametersCostsLittle) {
    std::string pairs;
    for (int i = 0; i < 200000; ++i) pairs += "; a=b";
    const std::string raw =
        OnePartMail("Content-Disposition: attachment" + pairs + "; filename=late.txt");
    allocated = 0;
    counting = true;
    const MailTexts late = ostrel::ParseMessage(raw);
    counting = false;
    EXPECT_LT(allocated.load(), 4 * raw.size() + (1 << 20));
    ASSERT_EQ(late.files.size(), 1u);
    EXPECT_EQ(late.files[0].name, "");
    EXPECT_EQ(late.files[0].data, "data");

    std::string dozens;
    for (int i = 0; i < 40; ++i) dozens += "; a=b";
    const MailTexts early =
        ostrel::ParseMessage(OnePartMail("Content-Disposition: attachment" + dozens +
                                         "; filename*0=early; filename*1=.txt" + pairs));
    ASSERT_EQ(early.files.size(), 1u);
    EXPECT_EQ(early.files[0].name, "early.txt");
}

// Header lines the reader has no use for, and repeats of those it uses, are
// not held: a flood of them costs about nothing, and the first of a name (the
// last of the suite's own X-Ostrel fields) is the one read.
TEST(MailMime, AFloodOfHeaderLinesCostsLittle) {
    std::string flood;
    for (int i = 0; i < 100000; ++i)
        flood += "a:\r\nSubject: later\r\nX-Ostrel-Extra1: e" + std::to_string(i % 10) + "\r\n";
    const std::string raw = "Subject: first\r\n" + flood + "X-Ostrel-Extra1: last\r\n\r\nbody";
    allocated = 0;
    counting = true;
    const MailTexts mail = ostrel::ParseMessage(raw);
    counting = false;
    EXPECT_LT(allocated.load(), 2 * raw.size() + (1 << 20));
    EXPECT_EQ(mail.subject, "first");
    EXPECT_EQ(mail.extra1, "last");
    EXPECT_EQ(mail.body, "body");
}

// A mail may hold any number of file parts (a 10 MB mail of 50-byte parts
// holds some 200,000): the first kMaxMailFiles are kept, the rest only
// counted, so that the receiver can refuse the mail.
TEST(MailMime, FilePartsPastTheLimitAreCountedNotKept) {
    const size_t kLimit = ostrel::kMaxMailFiles;
    for (size_t parts : {size_t{1}, kLimit, kLimit + 1, size_t{20000}}) {
        SCOPED_TRACE(parts);
        std::string raw = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
        for (size_t i = 0; i < parts; ++i)
            raw += "--b\r\nContent-Disposition: attachment; filename=f" + std::to_string(i) +
                   "\r\nContent-Transfer-Encoding: base64\r\n\r\nZGF0YQ==\r\n";
        raw += "--b--\r\n";
        const MailTexts mail = ostrel::ParseMessage(raw);
        EXPECT_EQ(mail.fileParts, parts);
        ASSERT_EQ(mail.files.size(), std::min(parts, kLimit));
        EXPECT_EQ(mail.files.back().name, "f" + std::to_string(mail.files.size() - 1));
        EXPECT_EQ(mail.files.back().data, "data");
    }
}

// Every text read is valid UTF-8 whatever charset the mail names, wrongly or
// not at all: the named one, else UTF-8, else GB18030, else U+FFFD for what
// reads in none; the files' bytes stay exact.
TEST(MailMime, EveryTextIsUtf8WhateverTheCharset) {
    const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        std::string raw;
        std::string subject;
        std::string body;
        std::string file;  // the one file's name; none when empty
    } cases[] = {
        // A word in ISO-8859-1 labelled UTF-8, and labelled right.
        {"Subject: =?UTF-8?Q?caf=E9?=\r\n\r\nx", "caf" + bad, "x", ""},
        {"Subject: =?ISO-8859-1?Q?caf=E9?=\r\n\r\nx", "café", "x", ""},
        // A character cut between two words of one charset.
        {"Subject: =?UTF-8?B?56g=?= =?utf-8?B?jg==?=\r\n\r\nx", "税", "x", ""},
        // Unlabelled Chinese text in a header and in a body.
        {"Subject: \xC4\xE3\xBA\xC3 =?UTF-8?B?5Yqh?=\r\n\r\n\xC4\xE3\xBA\xC3", "你好 务", "你好",
         ""},
        {"Content-Type: text/plain; charset=x-unknown\r\n\r\n\xC4\xE3", "", "你", ""},
        {"Content-Type: text/plain\r\n\r\n\xFF\xFEok", "", bad + bad + "ok", ""},
        // A base64 body of binary bytes.
        {"Content-Transfer-Encoding: base64\r\n\r\n" + ostrel::Base64Encode("\x80"
                                                                            "abc\xFF"),
         "", bad + "abc" + bad, ""},
        // Our own parts carry UTF-8; another writer's bytes in them are read too.
        {"Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nX-Ostrel-Part: body\r\n"
         "Content-Type: text/plain; charset=gb2312\r\n\r\n\xC4\xE3\r\n--b--\r\n",
         "", "你", ""},
        // File names in a charset the reader does not know, or in none.
        {OnePartMail("Content-Disposition: attachment; filename*=x-unknown''%B1%A8.txt"), "", "",
         "报.txt"},
        {OnePartMail("Content-Disposition: attachment; filename*=x-unknown''%E6%8A%A5.txt"), "", "",
         "报.txt"},
        {OnePartMail("Content-Disposition: attachment; filename*0*=''%FF; filename*1=.txt"), "", "",
         bad + ".txt"},
        {OnePartMail("Content-Disposition: attachment; filename=\"\xB1\xA8.txt\""), "", "",
         "报.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw.substr(0, 120));
        const MailTexts mail = ostrel::ParseMessage(c.raw);
        EXPECT_EQ(mail.subject, c.subject);
        EXPECT_EQ(mail.body, c.body);
        if (c.file.empty()) {
            EXPECT_TRUE(mail.files.empty());
        } else {
            ASSERT_EQ(mail.files.size(), 1u);
            EXPECT_EQ(mail.files[0].name, c.file);
            EXPECT_EQ(mail.files[0].data, "data");
        }
    }

    // Every slot of a mail in bytes of no charset at all; the file stays exact.
    const std::string junk = "\xFF\x80\xC0\xAF\xED\xA0\x80";
    const std::string raw = "From: " + junk + " <a@x.test>\r\nTo: " + junk +
                            "\r\nX-Ostrel-Extra1: " + junk +
                            "\r\nX-Ostrel-Extra2: =?utf-8?Q?=FF?=\r\nSubject: " + junk +
                            "\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                            "X-Ostrel-Part: headers\r\n\r\n" +
                            junk +
                            "\r\n--b\r\n"
                            "Content-Disposition: attachment; filename=" +
                            junk + "\r\n\r\n" + junk + "\r\n--b\r\n\r\n" + junk + "\r\n--b--\r\n";
    const MailTexts mail = ostrel::ParseMessage(raw);
    for (const std::string* text : {&mail.from, &mail.to, &mail.extra1, &mail.extra2, &mail.headers,
                                    &mail.subject, &mail.body})
        EXPECT_TRUE(platform::text::IsValidUtf8(*text)) << *text;
    EXPECT_FALSE(mail.body.empty());
    ASSERT_EQ(mail.files.size(), 1u);
    EXPECT_TRUE(platform::text::IsValidUtf8(mail.files[0].name));
    EXPECT_EQ(mail.files[0].data, junk);
}

// The sender the mail system vouches for is the From header's address, and
// only while the receiving server's Return-Path (the topmost, a line of its
// own, one address) agrees; the
// suite's own X-Ostrel-From, which anyone can write, gives `from` only.
TEST(MailMime, VouchedSenderIsTheFromHeaderThatTheReturnPathConfirms) {
    struct Case {
        const char* headers;
        const char* from;
        const char* vouched;
    } cases[] = {
        // The From the mail system checked, not the suite's own header.
        {"Return-Path: <mallory@x.test>\r\nFrom: mallory@x.test\r\n"
         "X-Ostrel-From: =?UTF-8?B?IuWxgCIgPG9mZmljZXJAeC50ZXN0Pg==?=",
         "\"局\" <officer@x.test>", "mallory@x.test"},
        {"Return-Path: <zs@corp.test>\r\nFrom: =?GB2312?B?1cXI/Q==?= <zs@corp.test>",
         "张三 <zs@corp.test>", "zs@corp.test"},
        {"Return-Path: <ZS@corp.test>\r\nFrom: \"张三\" <zs@corp.test>", "\"张三\" <zs@corp.test>",
         "zs@corp.test"},
        {"Return-path: <zs@corp.test>\r\nFrom: zs@corp.test", "zs@corp.test", "zs@corp.test"},
        {"Return-Path: <other@corp.test>\r\nFrom: zs@corp.test", "zs@corp.test", ""},
        {"Return-Path: <>\r\nFrom: zs@corp.test", "zs@corp.test", ""},
        // No Return-Path: nothing the mail system wrote.
        {"From: zs@corp.test", "zs@corp.test", ""},
        // A Return-Path lower down is the sender's own writing.
        {"Return-Path: <zs@corp.test>\r\nFrom: zs@corp.test\r\nReturn-Path: <boss@corp.test>",
         "zs@corp.test", "zs@corp.test"},
        {"Return-Path: <boss@corp.test>\r\nReturn-Path: <zs@corp.test>\r\nFrom: zs@corp.test",
         "zs@corp.test", ""},
        // The server's Return-Path is its line alone: the sender's mail that
        // starts with a blank does not extend it.
        {"Return-Path: <eve@corp.test>\r\n <boss@corp.test>\r\nFrom: boss@corp.test",
         "boss@corp.test", ""},
        {"Return-Path: <eve@corp.test>\r\n\t(x)\r\nFrom: eve@corp.test", "eve@corp.test", ""},
        // "From :" is no header field: the server checked the other From.
        {"Return-Path: <eve@corp.test>\r\nFrom : boss@corp.test\r\nFrom: eve@corp.test",
         "eve@corp.test", "eve@corp.test"},
        {"Return-Path: <boss@corp.test>\r\nFrom\t: boss@corp.test\r\nFrom: eve@corp.test",
         "eve@corp.test", ""},
        {"Return-Path: <eve@corp.test>\r\n <boss@corp.test>\r\nFrom : boss@corp.test\r\n"
         "From: eve@corp.test",
         "eve@corp.test", ""},
        // A Return-Path is one address in angle brackets, comments around.
        {"Return-Path: <eve@corp.test> <boss@corp.test>\r\nFrom: boss@corp.test", "boss@corp.test",
         ""},
        {"Return-Path: <eve@corp.test>, <boss@corp.test>\r\nFrom: boss@corp.test", "boss@corp.test",
         ""},
        {"Return-Path: eve <boss@corp.test>\r\nFrom: boss@corp.test", "boss@corp.test", ""},
        {"Return-Path: <boss@corp.test\r\nFrom: boss@corp.test", "boss@corp.test", ""},
        {"Return-Path: <eve<boss@corp.test>\r\nFrom: boss@corp.test", "boss@corp.test", ""},
        {"Return-Path: boss@corp.test\r\nFrom: boss@corp.test", "boss@corp.test", ""},
        {"Return-Path: <zs@corp.test>\r\nFrom: zs@corp.test, boss@corp.test",
         "zs@corp.test, boss@corp.test", ""},
        {"Return-Path: <zs@corp.test>\r\nFrom: not an address", "not an address", ""},
        // Comments are no part of an address: nested, with a comma or an
        // address in them, escaped brackets; a quoted name is no comment.
        {"Return-Path: <anne@peer.test>\r\nFrom: anne@peer.test (Anne)", "anne@peer.test (Anne)",
         "anne@peer.test"},
        {"Return-Path: <anne@peer.test> (via <boss@corp.test>)\r\nFrom: anne@peer.test (Peer, "
         "Anne (the \\) boss))",
         "anne@peer.test (Peer, Anne (the \\) boss))", "anne@peer.test"},
        {"Return-Path: <anne@peer.test>\r\nFrom: (Boss <boss@corp.test>) anne@peer.test",
         "(Boss <boss@corp.test>) anne@peer.test", "anne@peer.test"},
        {"Return-Path: <anne@peer.test>\r\nFrom: \"Anne (, <x@y.test>\" <anne@peer.test>",
         "\"Anne (, <x@y.test>\" <anne@peer.test>", "anne@peer.test"},
        {"Return-Path: <anne@peer.test>\r\nFrom: anne (A) @ peer.test", "anne (A) @ peer.test",
         "anne@peer.test"},
        {"Return-Path: <boss@corp.test>\r\nFrom: anne@peer.test (boss@corp.test)",
         "anne@peer.test (boss@corp.test)", ""},
        {"Return-Path: <anne@peer.test>\r\nFrom: anne@peer.test (A), bob@peer.test",
         "anne@peer.test (A), bob@peer.test", ""},
        {"Return-Path: <anne@peer.test>\r\nFrom: (anne@peer.test)", "(anne@peer.test)", ""},
        {"Return-Path: <\xFF@peer.test>\r\nFrom: \xFF@peer.test", "\xEF\xBF\xBD@peer.test", ""},
        {"Return-Path: <anne@peer.test>\r\nSubject: no sender", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        MailTexts mail = ostrel::ParseMessage(std::string(c.headers) + "\r\n\r\nbody\r\n");
        EXPECT_EQ(mail.from, c.from);
        EXPECT_EQ(mail.vouchedFrom, c.vouched);
    }
    // Our own mails say the same in both headers.
    MailTexts sent;
    sent.from = "\"税务局\" <bureau@tax.test>";
    sent.to = "a@corp.test";
    MailTexts back = ostrel::ParseMessage("Return-Path: <bureau@tax.test>\r\n" +
                                          ostrel::ComposeMessage(sent, 1781481600, "t"));
    EXPECT_EQ(back.from, sent.from);
    EXPECT_EQ(back.vouchedFrom, "bureau@tax.test");
}

// Truncated or broken mails read as far as they go.
TEST(MailMime, BrokenMailsDoNotFail) {
    const char* cases[] = {
        "",
        "Subject: only headers",
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n",
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain",
        "Content-Type: multipart/mixed\r\n\r\nno boundary",
        "Subject: =?UTF-8?B?\r\n\r\n",
        "Subject: =?x?Q?=E\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n=A",
    };
    for (const char* raw : cases) {
        MailTexts mail = ostrel::ParseMessage(raw);
        EXPECT_TRUE(mail.files.empty()) << raw;
    }
}

TEST(MailMime, ReceivedFileNamesStayInTheirFolder) {
    struct Case {
        const char* name;
        const char* safe;
    } cases[] = {
        {"报表.xls", "报表.xls"},
        {"../../x", "____x"},
        {"..", "_"},
        {"a/b\\c", "a_b_c"},
        {"/etc/passwd", "_etc_passwd"},
        {"tab\there\x01\x7f", "tab_here__"},
        {"...hidden", "_hidden"},
        {"", "attachment"},
        {".", "attachment"},
    };
    for (const Case& c : cases) EXPECT_EQ(ostrel::SanitiseFileName(c.name), c.safe) << c.name;

    // A long name keeps its end and is cut between characters.
    std::string longName;
    for (int i = 0; i < 150; ++i) longName += "税";
    longName += ".pdf";
    std::string safe = ostrel::SanitiseFileName(longName);
    EXPECT_LE(safe.size(), 200u);
    EXPECT_EQ(safe.substr(safe.size() - 4), ".pdf");
    EXPECT_EQ(safe.substr(0, 3), "税");
}

TEST(MailMime, EnvelopeAddressesOfAReceiversList) {
    struct Case {
        const char* list;
        std::vector<std::string> addresses;
    } cases[] = {
        {"a@x.test", {"a@x.test"}},
        {" a@x.test ; b@x.test,c@x.test;", {"a@x.test", "b@x.test", "c@x.test"}},
        {"\"王, 五; 六\" <w@x.test>", {"w@x.test"}},
        {"某企业<91440300>;d@x.test", {"d@x.test"}},
        {"bad address@x.test;<e@x.test>", {"e@x.test"}},
        {"a@x.test (A; B), (C) b@x.test, \"c, (d)\" <c@x.test>",
         {"a@x.test", "b@x.test", "c@x.test"}},
        {"(a@x.test); a(b)c@x.test; <a(b)@x.test>", {"a@x.test"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ostrel::EnvelopeAddresses(c.list), c.addresses) << c.list;
}

TEST(MailMime, MailDates) {
    struct Case {
        const char* text;
        int64_t seconds;
    } cases[] = {
        {"Tue, 1 Jul 2003 10:52:37 +0200", 1057049557},
        {"1 Jul 2003 08:52:37 GMT", 1057049557},
        {"Tue, 01 Jul 2003 03:52 -0500", 1057049520},
        {"Tue, 1 Foo 2003 10:52:37 +0200", 0},
        {"yesterday", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ostrel::ParseMailDate(c.text), c.seconds) << c.text;
}

}  // namespace
