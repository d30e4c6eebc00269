// The archive view's page sections, built from records without a window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/archives/ArchivesView.h"

namespace {

using namespace vostry;

// Plain substring search, so a check passes wherever the fragment sits in the generated markup.
bool Has(const std::string& html, const std::string& part) {
    return html.find(part) != std::string::npos;
}

// Each builder returns an empty string for an empty record list, not even the section title, so a
// caller can leave the section out.
TEST(ArchivesViewHtml, EmptySectionsAreEmpty) {
    EXPECT_EQ(BuildArchiveFormsHtml({}), "");
    EXPECT_EQ(BuildArchiveAttachmentsHtml({}), "");
    EXPECT_EQ(BuildArchiveAuditsHtml({}), "");
}

// Links carry the form's position in the list, never its path, so the first form links to
// '#openform|0' whether or not it has a path. Rows 0 and 2 get class darkrow and row 1 none, so
// darkrow falls on even indexes.
TEST(ArchivesViewHtml, FormsLinkByIndexWithAlternatingRows) {
    const std::string html = BuildArchiveFormsHtml(
        {{"主表", "", "", "/x/a.xls"}, {"附表<b>", "", "", ""}, {"三", "", "", ""}});
    // rfind(prefix, 0) == 0 tests that the markup starts with the title div, the table opening and
    // the whole first row; the full markup is printed on failure.
    EXPECT_EQ(
        html.rfind("<div style='height:25px;'><span class='titletext'>相关表单</span></div>\r\n"
                   "<table width='100%' cellpadding='8' cellspacing='0'>\n<tr class='darkrow'>"
                   "<td><a class='normallink' href='#openform|0'>《主表》</a></td>"
                   "<td width='150'><a href='#openform|0'>查看</a></td></tr>\n<tr>",
                   0),
        0u)
        << html;
    EXPECT_TRUE(Has(html, "《附表&lt;b&gt;》"));
    EXPECT_TRUE(Has(html, "<tr class='darkrow'><td><a class='normallink' href='#openform|2'>"));
    // The table closes right after the last row, with no trailing line break.
    EXPECT_TRUE(html.ends_with("</tr>\n</table>"));
}

// Slot texts are "caption|path": text before the first "|" is shown, and a path after it makes a
// link.
TEST(ArchivesViewHtml, SlotsWithAndWithoutFiles) {
    const std::string html = BuildArchiveAttachmentsHtml(
        {"营业执照|/f/1__licence.pdf", "财务报表", "|/f/lone.pdf", "a'b\"c|/f/x"});
    // Slot 0 has a path, so its row gets a link to '#openfile|0', keyed by index like the forms.
    EXPECT_TRUE(Has(html,
                    "<tr class='darkrow'><td>营业执照</td><td width='150'>"
                    "<a href='#openfile|0'>查看</a></td></tr>\n"));
    // A text with no "|" is a caption only and is marked as not submitted in red.
    EXPECT_TRUE(Has(html,
                    "<tr><td>财务报表</td><td width='150'><span style='color:red;'>"
                    "未提交</span></td></tr>\n"));
    // A text that starts with "|" is a caption without a file.
    EXPECT_TRUE(Has(html, "<td>|/f/lone.pdf</td><td width='150'><span style='color:red;'>未提交"));
    // Slot 2 gets no link even though a path follows its "|".
    EXPECT_FALSE(Has(html, "#openfile|2"));
    // Single and double quotes become &#39; and &quot;, and the slot still links by its index.
    EXPECT_TRUE(Has(html, "<td>a&#39;b&quot;c</td><td width='150'><a href='#openfile|3'>"));
}

// The same reply twice checks the row layout with the body, the auditor and the date in
// fixed-width cells.
TEST(ArchivesViewHtml, RepliesAndEnterpriseTextsAreEscaped) {
    SArchivesWF reply;
    reply.body = "<img src=x onerror=alert(1)>同意";
    reply.auditorname = "局 & 所 (李四)";
    reply.date = Now();
    const std::string history = BuildArchiveAuditsHtml({reply, reply});
    EXPECT_TRUE(Has(history, "<span class='titletext'>回复意见</span>"));
    // The body keeps a trailing space before its cell closes, and "&" in the auditor name becomes
    // &amp;.
    EXPECT_TRUE(Has(history,
                    "<tr><td width='60%' style='color:#C90101;'>&lt;img src=x "
                    "onerror=alert(1)&gt;同意 </td><td width='25%'>局 &amp; 所 (李四)"
                    "</td><td width='15%'>"));
    EXPECT_FALSE(Has(history, "<img"));

    // Fields never set, such as the fax number here, still print their label with nothing after
    // it.
    SCorpInfo corp;
    corp[SCorpInfo::kFullName] = "甲<script>";
    corp[SCorpInfo::kTaxNumber] = "440301123456789";
    corp[SCorpInfo::kPhone] = "0755'1";
    const std::string info = BuildArchiveCorpHtml(&corp);
    EXPECT_TRUE(Has(info,
                    "<td width='50%'>企业名称：甲&lt;script&gt;</td>"
                    "<td width='50%'>税务登记证号：440301123456789</td>"));
    EXPECT_TRUE(Has(info, "<td>联系电话：0755&#39;1</td><td>传真号码：</td>"));
    // With no record the section holds only its title and an error line instead of a table.
    EXPECT_EQ(BuildArchiveCorpHtml(nullptr),
              "<div style='height:25px;'><span class='titletext'>企业信息</span></div>\r\n"
              "<div>&nbsp;&nbsp;&nbsp;&nbsp;取得发送企业的基本信息发生错误.</div>");
}

TEST(ArchivesViewHtml, CaptionPictureAndReplyRecord) {
    // An empty picture name falls back to the default caption image through setSkinImage.
    EXPECT_EQ(ArchiveCaptionImageScript(""), "setSkinImage('imgCaption', 'title_archives2.jpg');");
    // A template's picture name reaches the script only as a JSON string.
    const std::string script = ArchiveCaptionImageScript("Icons/a';alert(1);'.gif");
    // The name is put under /Template/Archives/ inside a double-quoted string, so its single
    // quotes cannot end the literal.
    EXPECT_TRUE(Has(script, "/Template/Archives/Icons/a';alert(1);'.gif\"; })();")) << script;
    EXPECT_FALSE(Has(script, "src='")) << script;

    // The auditor name joins organisation and user as "org (user)". The reply is stamped with the
    // current time, and wfstate 1 and wfid 0 are fixed.
    const SArchivesWF reply =
        MakeArchiveReply("ID-1", "同意受理", "li@tax.example", "某税务所", "李四");
    EXPECT_EQ(reply.id, "ID-1");
    EXPECT_EQ(reply.auditor, "li@tax.example");
    EXPECT_EQ(reply.auditorname, "某税务所 (李四)");
    EXPECT_EQ(reply.wfstate, 1);
    EXPECT_EQ(reply.wfid, 0);
    EXPECT_TRUE(reply.wfname.empty());
    EXPECT_EQ(reply.body, "同意受理");
    EXPECT_GT(reply.date, 0);
}

// Only an exact match with a listed entry counts. A shorter prefix and a path with ".." that
// reaches the same file are both refused, and an empty list refuses everything.
TEST(ArchivesViewHtml, OnlyListedPathsAreOpenable) {
    const std::vector<std::string> listed = {"/f/1__a.xls", "/f/2__b.pdf"};
    const struct {
        const char* path;
        bool open;
    } cases[] = {{"/f/1__a.xls", true}, {"/f/2__b.pdf", true},       {"", false},
                 {"/f/1__a", false},    {"/f/../f/1__a.xls", false}, {"/etc/passwd", false}};
    for (const auto& c : cases) EXPECT_EQ(IsListedAttachment(listed, c.path), c.open) << c.path;
    EXPECT_FALSE(IsListedAttachment({}, "/f/1__a.xls"));
}

}  // namespace
