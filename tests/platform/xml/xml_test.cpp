/*
 * Tests the XML layer's Document and Element types: loading from a file, raw bytes or decoded
 * text, keeping the declared encoding through edits and saves, refusing DOCTYPEs, deep nesting and
 * oversized input, editing through element handles, and saving atomically with the file's mode
 * kept. A fixture gives each test its own temporary folder and converts UTF-8 to GBK to build and
 * check legacy files byte for byte. Most tests load, inspect, edit, save, then load the saved
 * bytes again to show the round trip holds. Oversized inputs are tried in forked children with a
 * capped address space, so an unguarded expansion fails there instead of in the test process.
 */
#include "platform/xml/xml.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

#include "platform/text/text.h"
#include "support/fixtures/temp_dir.h"

namespace fs = std::filesystem;
using platform::xml::Document;
using platform::xml::Element;
using platform::xml::SaveOptions;

namespace {

// Each test gets a fresh folder named from "xmltest"; helpers write and read raw bytes there so
// tests can place GBK or invalid sequences unchanged.
class XmlTest : public ::testing::Test {
protected:
    // A test that takes the folder's write permission away leaves it
    // removable again.
    void TearDown() override {
        // The error_code overload keeps TearDown from throwing; adding the owner bits back undoes
        // the 0500 that the save test puts on the folder, so it can be removed.
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // Overwrites a file of the same name, which the looped tests rely on to reuse one path per
    // case.
    fs::path Write(const std::string& name, const std::string& bytes) {
        fs::path p = dir_ / name;
        test_support::WriteFile(p, bytes);
        return p;
    }
    static std::string Read(const fs::path& p) { return test_support::ReadFile(p); }
    // A text GBK cannot hold is recorded as a test failure and yields an empty string, so the
    // calling test still runs to its end.
    static std::string Gbk(const std::string& utf8) {
        auto g = platform::text::Utf8ToGbk(utf8);
        EXPECT_TRUE(g.has_value()) << utf8;
        return g.value_or("");
    }
    // Counts only the folder's direct entries; a count of one after a save shows no temporary file
    // was left beside the target.
    size_t FileCount() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
    }
    // temp_ is declared before dir_, so it is constructed first and dir_ can be initialised from
    // its path.
    test_support::TempDir temp_{"xmltest"};
    const fs::path dir_ = temp_.path();
};

// A login file as Windows programs write it: declared GB2312, holding GBK bytes, including
// characters GB2312 itself lacks (發) and the code page 936 euro byte 0x80.
TEST_F(XmlTest, Gb2312FileRoundTripsAsGbk) {
    // ASCII markup joined with GBK bodies, so the file as a whole is not UTF-8 and can only be
    // read through the declared encoding.
    std::string bytes =
        "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<root>\n  <ROW>\n"
        "    <TAXREGISTERNO>" +
        Gbk("税务123") +
        "</TAXREGISTERNO>\n"
        "    <LOGINNAME>" +
        Gbk("企业端系统登录") +
        "</LOGINNAME>\n"
        "    <PASSWORD>" +
        Gbk("發票€") +
        "</PASSWORD>\n"
        "    <DELFAULT>1</DELFAULT>\n  </ROW>\n</root>\n";
    // Guards the premise: if the bodies were plain UTF-8, the test would not exercise the GBK path
    // at all.
    ASSERT_FALSE(platform::text::IsValidUtf8(bytes));
    fs::path path = Write("UserInfo.xml", bytes);

    std::string error;
    auto doc = Document::LoadFile(path, &error);
    ASSERT_TRUE(doc) << error;
    EXPECT_TRUE(doc->HasDeclaration());
    EXPECT_EQ(doc->Encoding(), "GB2312");
    Element row = doc->Root().FirstChild("ROW");
    EXPECT_EQ(row.FirstChild("TAXREGISTERNO").Text(), "税务123");
    EXPECT_EQ(row.FirstChild("LOGINNAME").Text(), "企业端系统登录");
    EXPECT_EQ(row.FirstChild("PASSWORD").Text(), "發票€");

    // Edit: new texts, one of them with a character outside GBK, and a new row.
    ASSERT_TRUE(row.FirstChild("PASSWORD").SetText("新密码<&>\"'"));
    Element added = doc->Root().AppendChild("ROW");
    // 臺灣 exists in GBK but the emoji does not; the checks below require it to be written without a
    // '?' substitute and to load back as the same character.
    ASSERT_TRUE(added.AppendChild("LOGINNAME", "臺灣😀"));
    ASSERT_TRUE(added.SetAttribute("note", "税\"<&'"));
    ASSERT_TRUE(doc->SaveFile(path, {}, &error)) << error;

    std::string saved = Read(path);
    // rfind with position 0 is a starts-with test: the declaration, with its original encoding
    // name, is written first.
    EXPECT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"GB2312\"?>", 0), 0u) << saved;
    EXPECT_NE(saved.find(Gbk("新密码")), std::string::npos);
    EXPECT_NE(saved.find(Gbk("企业端系统登录")), std::string::npos);
    EXPECT_NE(saved.find(Gbk("臺灣")), std::string::npos);
    // The absence of the UTF-8 bytes of 新密码 shows the text was converted, not copied through.
    EXPECT_EQ(saved.find("新密码"), std::string::npos);  // no UTF-8 bytes
    // The search starts at 40 because the 39-character declaration ends at offset 38 with "?>" and
    // a newline follows; any later '?' would be a lost character.
    EXPECT_EQ(saved.find('?', 40), std::string::npos);   // nothing replaced by '?'

    auto again = Document::LoadFile(path, &error);
    ASSERT_TRUE(again) << error;
    auto rows = again->Root().Children("ROW");
    ASSERT_EQ(rows.size(), 2u);
    // Reading back the quotes, ampersand and angle brackets as plain text shows they were escaped
    // on save.
    EXPECT_EQ(rows[0].FirstChild("PASSWORD").Text(), "新密码<&>\"'");
    EXPECT_EQ(rows[0].FirstChild("TAXREGISTERNO").Text(), "税务123");
    EXPECT_EQ(rows[1].FirstChild("LOGINNAME").Text(), "臺灣😀");
    EXPECT_EQ(rows[1].Attribute("note"), "税\"<&'");
    EXPECT_EQ(again->Encoding(), "GB2312");
}

// Each declaration is loaded, edited and saved, and the saved bytes must follow the declared
// encoding whatever its spelling, quoting or extra fields.
TEST_F(XmlTest, DeclaredEncodingNamesAreKept) {
    struct Case {
        std::string decl;
        bool utf8_body;
    };
    const Case cases[] = {
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?>", true},
        {"<?xml version='1.0' encoding='UTF-8' standalone='yes'?>", true},
        {"<?xml version=\"1.0\" encoding=\"GBK\"?>", false},
        {"<?xml version=\"1.0\" encoding=\"gb2312\"?>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.decl);
        std::string body = "<DICT UPDATED=\"1\"><R><NAME>税务</NAME></R></DICT>";
        // Non-UTF-8 declarations get a GBK body; the whole line is ASCII apart from 税务.
        if (!c.utf8_body) body = Gbk(body);
        fs::path path = Write("f.xml", c.decl + "\n" + body);
        std::string error;
        auto doc = Document::LoadFile(path, &error);
        ASSERT_TRUE(doc) << error;
        EXPECT_EQ(doc->Root().FirstChild("R").FirstChild("NAME").Text(), "税务");
        doc->Root().SetAttribute("UPDATED", "0");
        ASSERT_TRUE(doc->SaveFile(path, {}, &error)) << error;
        std::string saved = Read(path);
        auto doc2 = Document::LoadFile(path, &error);
        ASSERT_TRUE(doc2) << error;
        EXPECT_EQ(doc2->Root().Attribute("UPDATED"), "0");
        EXPECT_EQ(doc2->Root().FirstChild("R").FirstChild("NAME").Text(), "税务");
        // Exactly one byte form of 税务 appears in the saved file: UTF-8 for utf-8 declarations, GBK
        // for the others.
        EXPECT_EQ(saved.find("税务") != std::string::npos, c.utf8_body) << saved;
        EXPECT_EQ(saved.find(Gbk("税务")) != std::string::npos, !c.utf8_body) << saved;
        // The encoding name is kept with its case as read, not normalised.
        EXPECT_EQ(doc2->Encoding(), doc->Encoding());
    }
    // The standalone flag and the quote-free name survive as well.
    auto doc = Document::LoadFile(dir_ / "f.xml");
    ASSERT_TRUE(doc);
    // After the loop the file holds the last case, so a lowercase gb2312 still reads back
    // lowercase after a save.
    EXPECT_EQ(doc->Encoding(), "gb2312");
}

// DeclaredEncoding scans the declaration text alone and returns the encoding name, or empty when
// none reads.
TEST(XmlDeclaredEncoding, TheFirstWellFormedEncodingAfterABlank) {
    // The scan does not track other attributes' quotes, so an encoding= inside another value
    // counts; nor does it require "<?xml", only a blank before the name.
    const std::pair<std::string, std::string> cases[] = {
        {"<?xml version=\"1.0\" encoding=\"GB2312\"", "GB2312"},
        {"<?xml version='1.0' encoding='utf-8' standalone='yes'", "utf-8"},
        {"<?xml\tencoding \r\n=\v\f'x.y_z-9'", "x.y_z-9"},
        {"<?xml version=\"1.0\"", ""},
        // No blank before the name, another case, no "=" or no quotes: not a declaration of it.
        {"<?xml version=\"1.0\"encoding=\"GBK\"", ""},
        {"<?xml xencoding=\"GBK\"", ""},
        {"<?xml ENCODING=\"GBK\"", ""},
        {"<?xml encoding \"GBK\"", ""},
        {"<?xml encoding=GBK", ""},
        // The name starts with a letter, holds only A-Z a-z 0-9 . _ - and ends at its own quote.
        {"<?xml encoding=\"8bit\"", ""},
        {"<?xml encoding=\"GB 2312\"", ""},
        {"<?xml encoding=\"GBK'", ""},
        {"<?xml encoding='GBK\"", ""},
        {"<?xml encoding=\"GBK", ""},
        {"<?xml encoding=\"\"", ""},
        {"<?xml encoding=\"税\"", ""},
        // A blank that is not one of isspace's in the C locale: the non-breaking space.
        {"<?xml\xC2\xA0"
         "encoding=\"GBK\"",
         ""},
        // The first that reads wins; one that does not read is passed over.
        {"<?xml encoding=\"A\" encoding=\"B\"", "A"},
        {"<?xml encoding=\"A B\" encoding=\"C\"", "C"},
        {"<?xml note=' encoding=\"inside\"' encoding=\"after\"", "inside"},
        {"encoding=\"GBK\"", ""},
        {" encoding=\"GBK\"", "GBK"},
    };
    for (const auto& [declaration, encoding] : cases) {
        EXPECT_EQ(platform::xml::detail::DeclaredEncoding(declaration), encoding) << declaration;
    }
}

// Without a declaration a document is read as UTF-8 and saved without one.
TEST_F(XmlTest, NoDeclarationStaysWithoutAndIsUtf8) {
    fs::path path =
        Write("UserInfo.xml",
              "<ROOT><ROW><LOGINNAME>张三</LOGINNAME><DELFAULT>1</DELFAULT></ROW></ROOT>");
    std::string error;
    auto doc = Document::LoadFile(path, &error);
    ASSERT_TRUE(doc) << error;
    EXPECT_FALSE(doc->HasDeclaration());
    EXPECT_EQ(doc->Root().Name(), "ROOT");
    EXPECT_EQ(doc->Root().FirstChild("ROW").FirstChild("LOGINNAME").Text(), "张三");
    Element row = doc->Root().AppendChild("ROW");
    row.AppendChild("LOGINNAME", "李四");
    ASSERT_TRUE(doc->SaveFile(path, {}, &error)) << error;
    std::string saved = Read(path);
    // The save adds no declaration: the file still begins with the root tag.
    EXPECT_EQ(saved.rfind("<ROOT>", 0), 0u) << saved;
    EXPECT_NE(saved.find("李四"), std::string::npos) << saved;
    auto again = Document::LoadFile(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Root().Name(), "ROOT");
    EXPECT_EQ(again->Root().Children("ROW").size(), 2u);

    // A UTF-8 byte order mark is read and the document still counts as undeclared.
    auto bom = Document::LoadBytes("\xEF\xBB\xBF<a>税</a>");
    // A UTF-8 byte order mark is accepted before the root.
    ASSERT_TRUE(bom);
    EXPECT_EQ(bom->Root().Text(), "税");
}

// Every case must fail through both LoadFile and LoadBytes, and the file route must fill the error
// text.
TEST_F(XmlTest, LoadErrorsAreReported) {
    // Undeclared GBK bytes fail because an undeclared body must be valid UTF-8.
    const std::pair<const char*, std::string> cases[] = {
        {"malformed", "<root><ROW></root>"},
        {"empty", ""},
        {"text only", "hello"},
        {"two roots", "<a/><b/>"},
        {"bad GBK bytes", "<?xml version=\"1.0\" encoding=\"GB2312\"?><a>\xFF\xFF</a>"},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"x-no-such\"?><a>b</a>"},
        {"GBK bytes undeclared", "<a>" + Gbk("税务") + "</a>"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        fs::path path = Write("bad.xml", bytes);
        std::string error;
        EXPECT_FALSE(Document::LoadFile(path, &error));
        EXPECT_FALSE(error.empty());
        // LoadBytes is called with no error pointer, so that argument is optional.
        EXPECT_FALSE(Document::LoadBytes(bytes));
    }
    std::string error;
    EXPECT_FALSE(Document::LoadFile(dir_ / "missing.xml", &error));
    // A missing file's error names the file.
    EXPECT_NE(error.find("missing.xml"), std::string::npos) << error;
}

// Builds depth nested "e" elements around one "x"; Nested(2) gives "<e><e>x</e></e>", 7 × depth +
// 1 bytes.
std::string Nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<e>";
    s += "x";
    for (int i = 0; i < depth; ++i) s += "</e>";
    return s;
}

// Documents that would cost far more than their size are refused with a clear error, through
// every way in. A document type declaration is refused before any entity is declared: in a
// child process whose address space is capped, an expansion would run out of memory and fail
// with another error.
TEST_F(XmlTest, OversizedNestedOrEntityLadenDocumentsAreRefused) {
    // Ten references per level over nine levels: l9 stands for 10^9 copies of "lol", about 3 GB
    // from under 1 KB of input.
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
    laughs += "<!ENTITY l1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
    for (int i = 2; i <= 9; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">\n";
    }
    laughs += "]>\n<lolz>&l9;</lolz>";
    // Linear expansion: one 64 KB entity referenced 40,000 times (2.6 GB of text).
    std::string linear = "<!DOCTYPE r [<!ENTITY a \"" + std::string(64 * 1024, 'a') + "\">]><r>";
    // About 184 KB of input (65,536 bytes plus 40,000 three-byte references) would expand to
    // 40,000 × 65,536 ≈ 2.6 GB.
    for (int i = 0; i < 40000; ++i) linear += "&a;";
    linear += "</r>";
    // 16 MiB of text plus 7 bytes of tags is 16,777,223 bytes, just over the limit that "largest"
    // below sits on exactly.
    std::string huge = "<r>" + std::string(16 * 1024 * 1024, 'x') + "</r>";

    const std::pair<std::string, std::string> cases[] = {
        {"billion laughs", laughs},
        {"linear expansion", linear},
        {"external DTD", "<!DOCTYPE r SYSTEM \"http://127.0.0.1:1/r.dtd\"><r>x</r>"},
        {"empty DOCTYPE", "<?xml version=\"1.0\" encoding=\"GB2312\"?><!DOCTYPE r><r/>"},
        {"nested 257 deep", Nested(257)},
        {"nested 100,000 deep", Nested(100000)},
        {"over 16 MiB", huge},
    };
    // The error fragment each case must produce, in the same order as cases; all three loaders
    // must report it.
    const std::pair<std::string, std::string> expected[] = {
        {"billion laughs", "<!DOCTYPE>"},      {"linear expansion", "<!DOCTYPE>"},
        {"external DTD", "<!DOCTYPE>"},        {"empty DOCTYPE", "<!DOCTYPE>"},
        {"nested 257 deep", "256 levels"},     {"nested 100,000 deep", "depth"},
        {"over 16 MiB", "larger than 16 MiB"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& [name, bytes] = cases[i];
        SCOPED_TRACE(name);
        fs::path path = Write("big.xml", bytes);
        // Each case runs in its own child so the memory cap and any crash stay out of the test
        // process.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child's address space is capped at its current size plus 256 MiB (256u << 20 =
        // 268,435,456 bytes), far below any expansion above.
        if (pid == 0) {
            rlimit limit{};
            ::getrlimit(RLIMIT_AS, &limit);
            // The first field of statm is the process's total size in pages, multiplied by the
            // page size to get bytes.
            std::ifstream statm("/proc/self/statm");
            size_t pages = 0;
            statm >> pages;
            limit.rlim_cur = pages * ::sysconf(_SC_PAGESIZE) + (256u << 20);
            ::setrlimit(RLIMIT_AS, &limit);
            // The || chain stops at the first loader that accepts; the later error strings then
            // stay empty, miss the fragment and force a non-zero exit.
            std::string errors[3];
            bool loaded = Document::LoadBytes(bytes, &errors[0]).has_value() ||
                          Document::LoadText(bytes, &errors[1]).has_value() ||
                          Document::LoadFile(path, &errors[2]).has_value();
            // 0 means all three refused; 1 means one accepted; 2 means some error lacked the
            // expected fragment.
            int rc = loaded ? 1 : 0;
            for (const auto& e : errors) {
                if (e.find(expected[i].second) == std::string::npos) {
                    std::fprintf(stderr, "unexpected error: %s\n", e.substr(0, 200).c_str());
                    rc = 2;
                }
            }
            ::_exit(rc);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child killed by a signal, for example on running out of memory, fails here with the
        // signal number.
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    // At the limits, and a DOCTYPE only mentioned in text, are fine.
    auto deep = Document::LoadBytes(Nested(256));
    // 256 levels load while 257 are refused, so the depth limit is exactly 256.
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->Root().Text(), "x");
    auto mention = Document::LoadBytes(
        "<r><!-- <!DOCTYPE r> --><![CDATA[<!DOCTYPE r [<!ENTITY a \"b\">]>]]></r>");
    // DOCTYPE text inside a comment or a CDATA section is not a declaration and is accepted.
    ASSERT_TRUE(mention);
    // The CDATA content becomes the root's text verbatim; the comment contributes nothing.
    EXPECT_EQ(mention->Root().Text(), "<!DOCTYPE r [<!ENTITY a \"b\">]>");
    // 16,777,209 x's plus the 7 bytes of "<r></r>" make exactly 16 MiB, which is still accepted.
    std::string largest = "<r>" + std::string(16 * 1024 * 1024 - 7, 'x') + "</r>";
    EXPECT_TRUE(Document::LoadBytes(largest));
}

// LoadText reads already-decoded UTF-8 whatever the declaration says, but keeps the declared name,
// so ToBytes then writes GBK.
TEST_F(XmlTest, LoadTextIgnoresDeclaredEncoding) {
    // A server reply taken as UTF-8 text although it declares GB2312.
    std::string error;
    auto doc = Document::LoadText(
        "<?xml version=\"1.0\" encoding=\"GB2312\"?><erp><KVB_TAXPAYER><R><C>税务局</C></R>"
        "</KVB_TAXPAYER></erp>",
        &error);
    ASSERT_TRUE(doc) << error;
    // FirstChild() with no name returns the first element child of any name.
    EXPECT_EQ(doc->Root().FirstChild("KVB_TAXPAYER").FirstChild().FirstChild().Text(), "税务局");
    EXPECT_EQ(doc->Encoding(), "GB2312");
    auto bytes = doc->ToBytes();
    ASSERT_TRUE(bytes);
    EXPECT_NE(bytes->find(Gbk("税务局")), std::string::npos);
}

// A document is saved only in a form that loads again: a reply declared UTF-7 and taken as text
// would be written with even its declaration in UTF-7, which no reader recognises; a name holding
// a character GBK lacks cannot be written in GB2312 (a name cannot carry a character reference).
TEST_F(XmlTest, SavesOnlyWhatLoadsAgain) {
    // Each case is a declared encoding, the child markup, and whether saving must succeed.
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"utf-7", "<b/>", false},
        {"UTF-16", "<b/>", true},
        {"GB2312", "<b/>", true},
        {"GB2312", "<b😀/>", false},
        {"utf-8", "<b😀/>", true},
        // A name starting with U+FEFF, which the converter of this spelling drops.
        {"GB23-12", "<b \xEF\xBB\xBFid=\"1\"/>", false},
        {"utf-8", "<b \xEF\xBB\xBFid=\"1\"/>", true},
    };
    for (const auto& [encoding, child, ok] : cases) {
        SCOPED_TRACE(encoding + child);
        // LoadText accepts any declared name, so whether the encoding can be written is only
        // decided at save time.
        auto doc = Document::LoadText("<?xml version=\"1.0\" encoding=\"" + encoding +
                                      "\"?><a n=\"值\">税" + child + "</a>");
        ASSERT_TRUE(doc);
        std::string error;
        // ToBytes and SaveFile must agree: both succeed or both fail.
        auto bytes = doc->ToBytes(&error);
        fs::path path = dir_ / "saved.xml";
        EXPECT_EQ(doc->SaveFile(path, {}, &error), ok);
        // A failed save creates no file at the target path.
        EXPECT_EQ(fs::exists(path), ok);
        if (!ok) {
            EXPECT_FALSE(bytes);
            // The error names the encoding that could not be written.
            EXPECT_NE(error.find(encoding), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(bytes) << error;
        auto again = Document::LoadBytes(*bytes, &error);
        ASSERT_TRUE(again) << error;
        EXPECT_EQ(again->Root().Text(), "税");
        EXPECT_EQ(again->Root().Attribute("n"), "值");
        // Comparing the child's name shows names survive the save and load in the chosen encoding.
        EXPECT_EQ(again->Root().FirstChild().Name(), doc->Root().FirstChild().Name());
        // Removed so the next case's exists check starts from no file.
        fs::remove(path);
    }

    // A namespace name holding "<" is written escaped, as it was read.
    const std::string ns = "xmlns:p=\"http://x/?a=1&#38;b=&lt;2\"";
    // The input spells the ampersand "&amp;" but the saved form is "&#38;"; two rounds show that
    // form reads back and is written identically again.
    auto doc = Document::LoadBytes("<a xmlns:p=\"http://x/?a=1&amp;b=&lt;2\"><p:b/></a>");
    ASSERT_TRUE(doc);
    for (int round = 0; round < 2; ++round) {
        auto bytes = doc->ToBytes();
        ASSERT_TRUE(bytes);
        EXPECT_NE(bytes->find(ns), std::string::npos) << *bytes;
        doc = Document::LoadBytes(*bytes);
        ASSERT_TRUE(doc) << *bytes;
    }
}

// Element handles navigate, read and edit the tree; a null handle answers empty and refuses every
// change.
TEST_F(XmlTest, NavigationAndEditing) {
    auto doc = Document::LoadBytes(
        "<list><ServerURL><URL>http://a</URL></ServerURL><!-- c --><Other><URL>http://b</URL>"
        "</Other>text<ServerURL><URL>http://c</URL></ServerURL></list>");
    ASSERT_TRUE(doc);
    Element root = doc->Root();
    // The root has no parent, so Parent() returns a null handle, which tests false.
    EXPECT_FALSE(root.Parent());
    Element first = root.FirstChild("ServerURL");
    ASSERT_TRUE(first);
    EXPECT_EQ(first.Parent(), root);
    EXPECT_EQ(first.FirstChild("URL").Parent(), first);

    // Walking siblings of any name skips comments and text.
    std::vector<std::string> urls;
    // NextSibling() with no name steps to the next element of any name, past comments and text.
    for (Element e = first; e; e = e.NextSibling()) urls.push_back(e.FirstChild("URL").Text());
    EXPECT_EQ(urls, (std::vector<std::string>{"http://a", "http://b", "http://c"}));
    EXPECT_EQ(first.NextSibling("ServerURL").FirstChild().Text(), "http://c");
    // Children() counts elements only: three, although the list also holds a comment and text.
    EXPECT_EQ(root.Children().size(), 3u);
    EXPECT_EQ(root.Children("ServerURL").size(), 2u);
    EXPECT_EQ(root.FirstChild().Name(), "ServerURL");
    EXPECT_FALSE(root.FirstChild("Missing"));

    // Null handles answer empty and ignore changes.
    Element none = root.FirstChild("Missing");
    // Chained calls through a null handle keep returning null or empty values.
    EXPECT_EQ(none.FirstChild("x").Text(), "");
    EXPECT_EQ(none.Attribute("ip"), "");
    EXPECT_FALSE(none.SetText("x"));
    EXPECT_FALSE(none.AppendChild("x"));

    // Attributes.
    EXPECT_FALSE(root.HasAttribute("ip"));
    EXPECT_EQ(root.Attribute("ip"), "");
    EXPECT_TRUE(root.SetAttribute("ip", "10.0.0.1"));
    EXPECT_TRUE(root.HasAttribute("ip"));
    // Attribute values are stored literally; "&lt;" is not decoded and reads back unchanged, also
    // after the save below.
    EXPECT_TRUE(root.SetAttribute("ip", "&lt; stays literal"));
    EXPECT_EQ(root.Attribute("ip"), "&lt; stays literal");
    // An attribute name containing a space is refused.
    EXPECT_FALSE(root.SetAttribute("bad name", "x"));

    // Text: replaces child elements; entity-like text stays literal.
    Element other = root.FirstChild("Other");
    // SetText removes the element children, and entity-like text stays literal.
    EXPECT_TRUE(other.SetText("&amp; <b>"));
    EXPECT_FALSE(other.FirstChild("URL"));
    EXPECT_EQ(other.Text(), "&amp; <b>");
    EXPECT_TRUE(other.SetText(""));
    EXPECT_EQ(other.Text(), "");
    // Texts XML cannot carry are refused and leave the element as it was.
    EXPECT_TRUE(other.SetText("keep"));
    // A control character, an embedded NUL (the length-3 constructor keeps it) and a byte pair
    // that isn't valid UTF-8.
    for (std::string bad : {std::string("a\x01"
                                        "b"),
                            std::string("a\0b", 3), std::string("\xCE\xF1")}) {
        EXPECT_FALSE(other.SetText(bad));
        EXPECT_FALSE(other.AppendChild("x", bad));
    }
    // Refused edits leave the earlier text in place.
    EXPECT_EQ(other.Text(), "keep");
    // Tab and CR LF are allowed; the reload below shows the CR survives.
    EXPECT_TRUE(other.SetText("tab\tline\r\nend"));
    // Element names starting with a digit, or empty, are refused.
    EXPECT_FALSE(root.AppendChild("1bad"));
    EXPECT_FALSE(root.AppendChild(""));

    // Remove: only a child of this element.
    EXPECT_FALSE(root.RemoveChild(root));
    // RemoveChild refuses an element that is not its own child: first belongs to root.
    EXPECT_FALSE(other.RemoveChild(first));
    EXPECT_TRUE(root.RemoveChild(first));
    EXPECT_EQ(root.Children("ServerURL").size(), 1u);

    auto bytes = doc->ToBytes();
    ASSERT_TRUE(bytes);
    auto again = Document::LoadBytes(*bytes);
    ASSERT_TRUE(again) << *bytes;
    EXPECT_EQ(again->Root().FirstChild("Other").Text(), "tab\tline\r\nend");
    EXPECT_EQ(again->Root().Attribute("ip"), "&lt; stays literal");
    // After removing the first ServerURL, root keeps Other and the last ServerURL.
    EXPECT_EQ(again->Root().Children().size(), 2u);
}

// Create builds a document with the given root; the default declaration is utf-8 and an empty
// encoding means none.
TEST_F(XmlTest, CreateNewDocument) {
    auto doc = Document::Create("root");
    ASSERT_TRUE(doc);
    Element row = doc->Root().AppendChild("ROW");
    for (auto [name, value] : {std::pair{"TAXREGISTERNO", "4401"},
                               {"LOGINNAME", "管理员"},
                               {"PASSWORD", "p<&>\"' w"},
                               {"DELFAULT", "1"}}) {
        ASSERT_TRUE(row.AppendChild(name, value));
    }
    fs::path path = dir_ / "UserInfo.xml";
    std::string error;
    // owner_only makes the saved file 0600.
    ASSERT_TRUE(doc->SaveFile(path, SaveOptions{.owner_only = true}, &error)) << error;
    std::string saved = Read(path);
    // The default declaration is lowercase utf-8, followed by a newline before the root.
    EXPECT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>", 0), 0u) << saved;
    EXPECT_NE(saved.find("管理员"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto again = Document::LoadFile(path);
    ASSERT_TRUE(again);
    std::vector<std::string> names;
    // Children come back in the order they were appended.
    for (Element e : again->Root().FirstChild("ROW").Children()) names.push_back(e.Name());
    EXPECT_EQ(names,
              (std::vector<std::string>{"TAXREGISTERNO", "LOGINNAME", "PASSWORD", "DELFAULT"}));
    EXPECT_EQ(again->Root().FirstChild("ROW").FirstChild("PASSWORD").Text(), "p<&>\"' w");

    auto plain = Document::Create("ROOT", "");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->HasDeclaration());
    // An empty root is written self-closed, with a trailing newline.
    EXPECT_EQ(plain->ToBytes().value_or(""), "<ROOT/>\n");
    auto gbk = Document::Create("root", "GB2312");
    ASSERT_TRUE(gbk);
    gbk->Root().SetText("税务");
    EXPECT_EQ(gbk->ToBytes().value_or(""),
              "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<root>" + Gbk("税务") + "</root>\n");
    // An invalid root name yields no document.
    EXPECT_FALSE(Document::Create("no good"));
}

TEST_F(XmlTest, SaveIsAtomicAndKeepsMode) {
    fs::path path = Write("t.xml", "<a/>");
    // The file's 0640 mode must survive being replaced by the save.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    auto doc = Document::LoadFile(path);
    ASSERT_TRUE(doc);
    doc->Root().SetText("x");
    std::string error;
    ASSERT_TRUE(doc->SaveFile(path, {}, &error)) << error;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A single file left in the folder shows the temporary file was renamed over the target.
    EXPECT_EQ(FileCount(), 1u);  // no temporary file left behind

    // Owner-only narrows an existing file too.
    ASSERT_TRUE(doc->SaveFile(path, SaveOptions{.owner_only = true}, &error)) << error;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // owner_only narrows the mode of an existing file as well.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A folder that does not exist: error, nothing written.
    EXPECT_FALSE(doc->SaveFile(dir_ / "none" / "t.xml", {}, &error));
    // Saving into a folder that does not exist fails with an error.
    EXPECT_FALSE(error.empty());

    // A read-only file is not replaced.
    ASSERT_EQ(chmod(path.c_str(), 0400), 0);
    // The text is changed in memory while the file must keep its previous content.
    doc->Root().SetText("changed");
    EXPECT_FALSE(doc->SaveFile(path, {}, &error));
    EXPECT_EQ(Read(path), "<a>x</a>\n");
    EXPECT_EQ(FileCount(), 1u);
    // Write permission is restored so the folder test below and TearDown can proceed.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);

    // The folder test is skipped for the superuser, for whom 0500 would not block the save.
    if (geteuid() != 0) {  // the superuser may write into any folder
        // A folder that may not be written: error, old file intact.
        ASSERT_EQ(chmod(dir_.c_str(), 0500), 0);
        EXPECT_FALSE(doc->SaveFile(path, {}, &error));
        // The folder is made writable again before the content checks, so a failed check leaves it
        // removable.
        ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
        EXPECT_EQ(Read(path), "<a>x</a>\n");
        EXPECT_EQ(FileCount(), 1u);
    }
}

// Documents share no state: moving one leaves the source empty and other documents untouched.
TEST_F(XmlTest, DocumentsAreIndependentAndMovable) {
    auto a = Document::LoadBytes("<a><k>1</k></a>");
    auto b = Document::LoadBytes("<b><k>2</k></b>");
    ASSERT_TRUE(a && b);
    Element ka = a->Root().FirstChild("k");
    // Moving out of *b leaves b holding no tree, so its Root() is null, while the handle into a
    // still reads its own text.
    Document moved = std::move(*b);
    EXPECT_EQ(moved.Root().FirstChild("k").Text(), "2");
    EXPECT_EQ(ka.Text(), "1");
    EXPECT_FALSE(b->Root());
}

}  // namespace
