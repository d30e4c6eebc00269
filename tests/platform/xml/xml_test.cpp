#include "platform/xml/xml.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/text/text.h"

namespace fs = std::filesystem;
using platform::xml::Document;
using platform::xml::Element;
using platform::xml::SaveOptions;

namespace {

class XmlTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "xmltest-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    fs::path Write(const std::string& name, const std::string& bytes) {
        fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static std::string Gbk(const std::string& utf8) {
        auto g = platform::text::Utf8ToGbk(utf8);
        EXPECT_TRUE(g.has_value()) << utf8;
        return g.value_or("");
    }
    size_t FileCount() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
    }
    fs::path dir_;
};

// A login file as Windows programs write it: declared GB2312, holding GBK bytes, including
// characters GB2312 itself lacks (發) and the code page 936 euro byte 0x80.
TEST_F(XmlTest, Gb2312FileRoundTripsAsGbk) {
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
    ASSERT_TRUE(added.AppendChild("LOGINNAME", "臺灣😀"));
    ASSERT_TRUE(added.SetAttribute("note", "税\"<&'"));
    ASSERT_TRUE(doc->SaveFile(path, {}, &error)) << error;

    std::string saved = Read(path);
    EXPECT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"GB2312\"?>", 0), 0u) << saved;
    EXPECT_NE(saved.find(Gbk("新密码")), std::string::npos);
    EXPECT_NE(saved.find(Gbk("企业端系统登录")), std::string::npos);
    EXPECT_NE(saved.find(Gbk("臺灣")), std::string::npos);
    EXPECT_EQ(saved.find("新密码"), std::string::npos);  // no UTF-8 bytes
    EXPECT_EQ(saved.find('?', 40), std::string::npos);   // nothing replaced by '?'

    auto again = Document::LoadFile(path, &error);
    ASSERT_TRUE(again) << error;
    auto rows = again->Root().Children("ROW");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].FirstChild("PASSWORD").Text(), "新密码<&>\"'");
    EXPECT_EQ(rows[0].FirstChild("TAXREGISTERNO").Text(), "税务123");
    EXPECT_EQ(rows[1].FirstChild("LOGINNAME").Text(), "臺灣😀");
    EXPECT_EQ(rows[1].Attribute("note"), "税\"<&'");
    EXPECT_EQ(again->Encoding(), "GB2312");
}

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
        EXPECT_EQ(saved.find("税务") != std::string::npos, c.utf8_body) << saved;
        EXPECT_EQ(saved.find(Gbk("税务")) != std::string::npos, !c.utf8_body) << saved;
        EXPECT_EQ(doc2->Encoding(), doc->Encoding());
    }
    // The standalone flag and the quote-free name survive as well.
    auto doc = Document::LoadFile(dir_ / "f.xml");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->Encoding(), "gb2312");
}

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
    EXPECT_EQ(saved.rfind("<ROOT>", 0), 0u) << saved;
    EXPECT_NE(saved.find("李四"), std::string::npos) << saved;
    auto again = Document::LoadFile(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Root().Name(), "ROOT");
    EXPECT_EQ(again->Root().Children("ROW").size(), 2u);

    // A UTF-8 byte order mark is read and the document still counts as undeclared.
    auto bom = Document::LoadBytes("\xEF\xBB\xBF<a>税</a>");
    ASSERT_TRUE(bom);
    EXPECT_EQ(bom->Root().Text(), "税");
}

TEST_F(XmlTest, LoadErrorsAreReported) {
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
        EXPECT_FALSE(Document::LoadBytes(bytes));
    }
    std::string error;
    EXPECT_FALSE(Document::LoadFile(dir_ / "missing.xml", &error));
    EXPECT_NE(error.find("missing.xml"), std::string::npos) << error;
}

TEST_F(XmlTest, LoadTextIgnoresDeclaredEncoding) {
    // A server reply taken as UTF-8 text although it declares GB2312.
    std::string error;
    auto doc = Document::LoadText(
        "<?xml version=\"1.0\" encoding=\"GB2312\"?><erp><KVB_TAXPAYER><R><C>税务局</C></R>"
        "</KVB_TAXPAYER></erp>",
        &error);
    ASSERT_TRUE(doc) << error;
    EXPECT_EQ(doc->Root().FirstChild("KVB_TAXPAYER").FirstChild().FirstChild().Text(), "税务局");
    EXPECT_EQ(doc->Encoding(), "GB2312");
    auto bytes = doc->ToBytes();
    ASSERT_TRUE(bytes);
    EXPECT_NE(bytes->find(Gbk("税务局")), std::string::npos);
}

TEST_F(XmlTest, NavigationAndEditing) {
    auto doc = Document::LoadBytes(
        "<list><ServerURL><URL>http://a</URL></ServerURL><!-- c --><Other><URL>http://b</URL>"
        "</Other>text<ServerURL><URL>http://c</URL></ServerURL></list>");
    ASSERT_TRUE(doc);
    Element root = doc->Root();
    EXPECT_FALSE(root.Parent());
    Element first = root.FirstChild("ServerURL");
    ASSERT_TRUE(first);
    EXPECT_EQ(first.Parent(), root);
    EXPECT_EQ(first.FirstChild("URL").Parent(), first);

    // Walking siblings of any name skips comments and text.
    std::vector<std::string> urls;
    for (Element e = first; e; e = e.NextSibling()) urls.push_back(e.FirstChild("URL").Text());
    EXPECT_EQ(urls, (std::vector<std::string>{"http://a", "http://b", "http://c"}));
    EXPECT_EQ(first.NextSibling("ServerURL").FirstChild().Text(), "http://c");
    EXPECT_EQ(root.Children().size(), 3u);
    EXPECT_EQ(root.Children("ServerURL").size(), 2u);
    EXPECT_EQ(root.FirstChild().Name(), "ServerURL");
    EXPECT_FALSE(root.FirstChild("Missing"));

    // Null handles answer empty and ignore changes.
    Element none = root.FirstChild("Missing");
    EXPECT_EQ(none.FirstChild("x").Text(), "");
    EXPECT_EQ(none.Attribute("ip"), "");
    EXPECT_FALSE(none.SetText("x"));
    EXPECT_FALSE(none.AppendChild("x"));

    // Attributes.
    EXPECT_FALSE(root.HasAttribute("ip"));
    EXPECT_EQ(root.Attribute("ip"), "");
    EXPECT_TRUE(root.SetAttribute("ip", "10.0.0.1"));
    EXPECT_TRUE(root.HasAttribute("ip"));
    EXPECT_TRUE(root.SetAttribute("ip", "&lt; stays literal"));
    EXPECT_EQ(root.Attribute("ip"), "&lt; stays literal");
    EXPECT_FALSE(root.SetAttribute("bad name", "x"));

    // Text: replaces child elements; entity-like text stays literal.
    Element other = root.FirstChild("Other");
    EXPECT_TRUE(other.SetText("&amp; <b>"));
    EXPECT_FALSE(other.FirstChild("URL"));
    EXPECT_EQ(other.Text(), "&amp; <b>");
    EXPECT_TRUE(other.SetText(""));
    EXPECT_EQ(other.Text(), "");
    // Texts XML cannot carry are refused and leave the element as it was.
    EXPECT_TRUE(other.SetText("keep"));
    for (std::string bad : {std::string("a\x01"
                                        "b"),
                            std::string("a\0b", 3), std::string("\xCE\xF1")}) {
        EXPECT_FALSE(other.SetText(bad));
        EXPECT_FALSE(other.AppendChild("x", bad));
    }
    EXPECT_EQ(other.Text(), "keep");
    EXPECT_TRUE(other.SetText("tab\tline\r\nend"));
    EXPECT_FALSE(root.AppendChild("1bad"));
    EXPECT_FALSE(root.AppendChild(""));

    // Remove: only a child of this element.
    EXPECT_FALSE(root.RemoveChild(root));
    EXPECT_FALSE(other.RemoveChild(first));
    EXPECT_TRUE(root.RemoveChild(first));
    EXPECT_EQ(root.Children("ServerURL").size(), 1u);

    auto bytes = doc->ToBytes();
    ASSERT_TRUE(bytes);
    auto again = Document::LoadBytes(*bytes);
    ASSERT_TRUE(again) << *bytes;
    EXPECT_EQ(again->Root().FirstChild("Other").Text(), "tab\tline\r\nend");
    EXPECT_EQ(again->Root().Attribute("ip"), "&lt; stays literal");
    EXPECT_EQ(again->Root().Children().size(), 2u);
}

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
    ASSERT_TRUE(doc->SaveFile(path, SaveOptions{.owner_only = true}, &error)) << error;
    std::string saved = Read(path);
    EXPECT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>", 0), 0u) << saved;
    EXPECT_NE(saved.find("管理员"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto again = Document::LoadFile(path);
    ASSERT_TRUE(again);
    std::vector<std::string> names;
    for (Element e : again->Root().FirstChild("ROW").Children()) names.push_back(e.Name());
    EXPECT_EQ(names,
              (std::vector<std::string>{"TAXREGISTERNO", "LOGINNAME", "PASSWORD", "DELFAULT"}));
    EXPECT_EQ(again->Root().FirstChild("ROW").FirstChild("PASSWORD").Text(), "p<&>\"' w");

    auto plain = Document::Create("ROOT", "");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->HasDeclaration());
    EXPECT_EQ(plain->ToBytes().value_or(""), "<ROOT/>\n");
    auto gbk = Document::Create("root", "GB2312");
    ASSERT_TRUE(gbk);
    gbk->Root().SetText("税务");
    EXPECT_EQ(gbk->ToBytes().value_or(""),
              "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<root>" + Gbk("税务") + "</root>\n");
    EXPECT_FALSE(Document::Create("no good"));
}

TEST_F(XmlTest, SaveIsAtomicAndKeepsMode) {
    fs::path path = Write("t.xml", "<a/>");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    auto doc = Document::LoadFile(path);
    ASSERT_TRUE(doc);
    doc->Root().SetText("x");
    std::string error;
    ASSERT_TRUE(doc->SaveFile(path, {}, &error)) << error;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(FileCount(), 1u);  // no temporary file left behind

    // Owner-only narrows an existing file too.
    ASSERT_TRUE(doc->SaveFile(path, SaveOptions{.owner_only = true}, &error)) << error;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A folder that does not exist: error, nothing written.
    EXPECT_FALSE(doc->SaveFile(dir_ / "none" / "t.xml", {}, &error));
    EXPECT_FALSE(error.empty());

    // A read-only file is not replaced.
    ASSERT_EQ(chmod(path.c_str(), 0400), 0);
    doc->Root().SetText("changed");
    EXPECT_FALSE(doc->SaveFile(path, {}, &error));
    EXPECT_EQ(Read(path), "<a>x</a>\n");
    EXPECT_EQ(FileCount(), 1u);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);

    if (geteuid() != 0) {  // the superuser may write into any folder
        // A folder that may not be written: error, old file intact.
        ASSERT_EQ(chmod(dir_.c_str(), 0500), 0);
        EXPECT_FALSE(doc->SaveFile(path, {}, &error));
        ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
        EXPECT_EQ(Read(path), "<a>x</a>\n");
        EXPECT_EQ(FileCount(), 1u);
    }
}

TEST_F(XmlTest, DocumentsAreIndependentAndMovable) {
    auto a = Document::LoadBytes("<a><k>1</k></a>");
    auto b = Document::LoadBytes("<b><k>2</k></b>");
    ASSERT_TRUE(a && b);
    Element ka = a->Root().FirstChild("k");
    Document moved = std::move(*b);
    EXPECT_EQ(moved.Root().FirstChild("k").Text(), "2");
    EXPECT_EQ(ka.Text(), "1");
    EXPECT_FALSE(b->Root());
}

}  // namespace
