// The XML document wrapper over real files: GB2312-declared documents with
// Chinese texts, the selections the messenger plug-in makes, and the
// last-error rules.
#include "platform/xml/XMLParse.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/text.h"
#include "support/fixtures/temp_dir.h"

namespace {

using platform::xml::CXMLParse;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

// The sample stays UTF-8 in the source but declares GB2312, so the file tests must convert it on
// the way to disk. Its tax element has an attribute, direct text and a child element with text.
const std::string kConfigUtf8 =
    "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n"
    "<config><server><bossurl>http://税务.example/</bossurl></server>"
    "<tax vemmickjid=\"国税局\">申报<b>通知</b></tax></config>\n";

// value() unwraps the conversion result, so a failed conversion ends the test with an exception
// instead of writing partial bytes.
std::string Gbk(const std::string& utf8) { return platform::text::Utf8ToGbk(utf8).value(); }

TEST(VostryXml, ReadsAndWritesGb2312Files) {
    TempDir dir;
    const auto path = (dir / "Vostry.xml").string();
    // The bytes on disk are GBK, as the declaration says, so reading them back exercises decoding
    // by the declaration.
    WriteFile(path, Gbk(kConfigUtf8));

    CXMLParse xml;
    // With true the first argument is a file path; with false (see the second test) it is the XML
    // text itself. The second argument names the root element the document must have.
    auto root = xml.Load(path, "config", true);
    ASSERT_TRUE(root) << xml.GetLastError();
    // Relative, dot-relative and absolute paths must all reach the same element.
    EXPECT_EQ(xml.GetNodeText(root, "server/bossurl"), "http://税务.example/");
    EXPECT_EQ(xml.GetNodeText(root, "./server/bossurl"), "http://税务.example/");
    EXPECT_EQ(xml.GetNodeText(root, "/config/server/bossurl"), "http://税务.example/");
    const auto tax = xml.SelectNode(root, "tax");
    EXPECT_EQ(xml.GetAttribute(tax, "vemmickjid"), "国税局");
    EXPECT_EQ(xml.GetAttribute(tax, ""), "申报通知");  // joined text of the descendants
    EXPECT_EQ(xml.GetAttribute(tax, "missing"), "");
    EXPECT_EQ(xml.GetNodeText(root, "server/none"), "");
    EXPECT_EQ(xml.GetNodeText(root, "server[1]/bossurl"), "");  // beyond simple child paths
    // GetXml returns UTF-8 whatever the file's declared encoding.
    EXPECT_NE(xml.GetXml().find("国税局"), std::string::npos);  // UTF-8 text

    // The edits go through handles from SelectNode. SetAttribute overwrites an existing attribute,
    // and AppendElement adds a child element with text.
    xml.SetNodeText(xml.SelectNode(root, "server/bossurl"), "http://新地址/");
    xml.SetAttribute(tax, "vemmickjid", "地税局");
    xml.AppendElement(root, "备注", "中文");
    // Save reports success as 1. The last test shows it gives 0 when nothing is loaded.
    ASSERT_EQ(xml.Save(path), 1) << xml.GetLastError();

    // Still GBK on disk, declared as before.
    const std::string bytes = ReadFile(path);
    EXPECT_NE(bytes.find("encoding=\"GB2312\""), std::string::npos);
    EXPECT_NE(bytes.find(Gbk("地税局")), std::string::npos);
    // The whole file failing UTF-8 validation shows the Chinese text was really written as GBK,
    // not only that the declaration was kept.
    EXPECT_FALSE(platform::text::IsValidUtf8(bytes));

    CXMLParse again;
    // A root name with a leading slash is accepted too.
    auto reread = again.Load(path, "/config", true);
    ASSERT_TRUE(reread);
    EXPECT_EQ(again.GetNodeText(reread, "server/bossurl"), "http://新地址/");
    EXPECT_EQ(again.GetAttribute(again.SelectNode(reread, "tax"), "vemmickjid"), "地税局");
    // An element with a non-ASCII name survives the GBK round trip.
    EXPECT_EQ(again.GetNodeText(reread, "备注"), "中文");
}

TEST(VostryXml, LoadsTextWhateverItsDeclaration) {
    CXMLParse xml;
    // The GB2312 declaration does not stop a UTF-8 string from loading.
    auto root = xml.Load(kConfigUtf8, "config", false);
    ASSERT_TRUE(root) << xml.GetLastError();
    EXPECT_EQ(xml.GetNodeText(root, "server/bossurl"), "http://税务.example/");
    // The text of one wrapper loads in another.
    CXMLParse copy;
    // GetXml output goes straight into another Load. Root() then returns the loaded root.
    ASSERT_TRUE(copy.Load(xml.GetXml(), "config", false));
    EXPECT_EQ(copy.GetAttribute(copy.SelectNode(copy.Root(), "tax"), "vemmickjid"), "国税局");
}

TEST(VostryXml, FailuresAndTheLastError) {
    TempDir dir;
    CXMLParse xml;
    const auto missing = (dir / "missing.xml").string();
    EXPECT_FALSE(xml.Load(missing, "config", true));
    // A failed file load quotes the path in the last error.
    EXPECT_EQ(xml.GetLastError(), "Can't load xml '" + missing + "'!");

    // An empty source and another root name leave the last error as it was.
    EXPECT_FALSE(xml.Load("", "config", true));
    EXPECT_FALSE(xml.Load("<list/>", "config", false));
    EXPECT_EQ(xml.GetLastError(), "Can't load xml '" + missing + "'!");

    EXPECT_FALSE(xml.Load("<config><a></config>", "config", false));
    // For malformed text the error quotes the text itself.
    EXPECT_EQ(xml.GetLastError(), "Can't load xml '<config><a></config>'!");

    // A name with spaces is not a valid element name, so Create fails.
    EXPECT_FALSE(xml.Create("not a name"));
    EXPECT_EQ(xml.GetLastError(), "Can't create xml string not a name!");

    CXMLParse empty;
    // A wrapper with no document: Save gives 0, GetXml gives empty text, AppendElement gives a
    // null handle, and Close still reports 1.
    EXPECT_EQ(empty.Save((dir / "x.xml").string()), 0);
    EXPECT_EQ(empty.GetXml(), "");
    EXPECT_FALSE(empty.AppendElement(empty.Root(), "a", "b"));
    EXPECT_EQ(empty.Close(), 1);
}

TEST(VostryXml, CreateAppendAndAttributes) {
    TempDir dir;
    CXMLParse xml;
    // Create starts a document with the given root and, as the next checks show, no XML
    // declaration.
    auto root = xml.Create("list");
    ASSERT_TRUE(root);
    // An empty text gives a self-closing element.
    auto item = xml.AppendElement(root, "item", "");
    xml.SetAttribute(item, "name", "第一");
    // Setting the same attribute twice leaves one attribute holding the later value.
    xml.SetAttribute(item, "name", "第二");
    xml.AppendElement(root, "item", "正文");
    EXPECT_EQ(xml.GetXml().find("<?xml"), std::string::npos);
    const std::string text = xml.GetXml();
    EXPECT_NE(text.find("<item name=\"第二\"/>"), std::string::npos) << text;
    EXPECT_EQ(text.find("第一"), std::string::npos);
    EXPECT_NE(text.find("<item>正文</item>"), std::string::npos);

    const auto path = (dir / "list.xml").string();
    ASSERT_EQ(xml.Save(path), 1);
    // With no declaration to follow, Save writes UTF-8.
    EXPECT_TRUE(platform::text::IsValidUtf8(ReadFile(path)));  // no declaration: UTF-8
    EXPECT_NE(ReadFile(path).find("正文"), std::string::npos);
}

}  // namespace
