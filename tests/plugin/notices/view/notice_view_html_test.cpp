// The HTML of the notice and law views, the reply list and the reading list,
// and the sanitiser of received content (TZ=Asia/Shanghai).
#include <gtest/gtest.h>
#include <gumbo.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/text.h"
#include "plugin/core/VostryUtils.h"
#include "plugin/notices/view/HtmlPreScan.h"
#include "plugin/notices/view/HtmlSanitizer.h"
#include "plugin/notices/view/NoticeViewHtml.h"

namespace {

using namespace vostry;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

SAttachment File(const std::string& name, int kb, const std::string& path = "/tmp/x") {
    SAttachment a;
    a.name = name;
    a.size = kb;
    a.path = path;
    return a;
}

TEST(NoticeViewHtml, EveryMessageTextIsEscaped) {
    SNoticeInfo n;
    n.dispunits = "<b>局</b>";
    n.sendername = "王立\"><script>x()</script>";
    n.refno = "税'1'号&";
    n.date = ParseDateTime("2026-03-15 10:00:00");
    const std::string info = NoticeInfoHtml(n, n.date);
    EXPECT_EQ(
        info,
        "<div><span>发文单位:&lt;b&gt;局&lt;/b&gt; - 王立&quot;&gt;&lt;script&gt;x()&lt;/script&gt;"
        "</span>&nbsp;&nbsp;&nbsp;&nbsp;<span>字轨号:税&#39;1&#39;号&amp;</span></div>"
        "<div><span>发布日期:2026年03月15日</span>&nbsp;&nbsp;&nbsp;&nbsp;</div>");

    n.dispunits.clear();
    EXPECT_TRUE(Has(NoticeInfoHtml(n, n.date), "<span>发布人:王立&quot;&gt;&lt;script"));
    EXPECT_EQ(LawInfoHtml(n),
              "发文单位：王立&quot;&gt;&lt;script&gt;x()&lt;/script&gt;<br>"
              "发布日期：2026-03-15");

    const std::string block = AttachmentBlockHtml({File("a<img src=x onerror=y>.doc", 3)});
    EXPECT_EQ(block,
              "<p>附件：</p><table cellpadding='0' cellspacing='0' border='0'><tr><td>"
              "<a href='#file|0'>a&lt;img src=x onerror=y&gt;.doc</a>&nbsp(3 KB)</td></tr>"
              "<tr><td colspan='3' height='10' background='Skin/Default/line_dot.gif'></td></tr>"
              "</table>");
    EXPECT_EQ(AttachmentBlockHtml({}), "");
}

TEST(NoticeViewHtml, ValidityRunsToTheEndOfItsDay) {
    const Time exp = ParseDateTime("2026-03-15");
    const struct {
        const char* now;
        bool expired;
    } cases[] = {
        {"2026-03-15 00:00:00", false},
        {"2026-03-15 23:59:59", false},
        {"2026-03-16 00:00:00", true},
        {"2027-01-01 00:00:00", true},
    };
    for (const auto& c : cases) {
        const Time now = ParseDateTime(c.now);
        EXPECT_EQ(IsValidityExpired(exp, now), c.expired) << c.now;
        SNoticeInfo n;
        n.date = exp;
        n.expdate = exp;
        const std::string info = NoticeInfoHtml(n, now);
        EXPECT_EQ(Has(info, "<span class='grayertext'>(已过期)</span>"), c.expired) << c.now;
        EXPECT_EQ(Has(info, "有效期:2026年03月15日"), !c.expired) << c.now;
    }
    EXPECT_FALSE(IsValidityExpired(0, ParseDateTime("2030-01-01")));
    SNoticeInfo none;
    EXPECT_FALSE(Has(NoticeInfoHtml(none, 0), "有效期"));
}

TEST(NoticeViewHtml, RepliesKeepTheirLinesAndLinkFilesByPosition) {
    EXPECT_EQ(ReplyBodyHtml("a<b>\r\nc\nd\re&"), "a&lt;b&gt;<br>c<br>d<br>e&amp;");

    SNoticeReplyInfo first;
    first.sender = "zw@corp.example";
    first.userrealname = "甲公司[张<伟>]";
    first.date = ParseDateTime("2026-03-15 10:00:00");
    first.body = "收到<script>alert(1)</script>\r\n谢谢";
    SNoticeReplyInfo second = first;
    second.body.clear();
    second.attachments = {File("a.doc", 1, "/home/u/a.doc"), File("b.xls", 2)};
    const std::string html = ReplyListHtml({first, second});
    EXPECT_TRUE(Has(html,
                    "<a href='#info|zw@corp.example'>甲公司[张&lt;伟&gt;]</a> &nbsp;&nbsp; "
                    "(2026-03-15)"));
    EXPECT_TRUE(Has(html, "收到&lt;script&gt;alert(1)&lt;/script&gt;<br>谢谢 </td></tr>"));
    EXPECT_FALSE(Has(html, "/home/u"));
    EXPECT_TRUE(Has(html, "<a href='#file|1-0'>a.doc</a>&nbsp(1 KB)"));
    EXPECT_TRUE(Has(html, "<a href='#file|1-1'>b.xls</a>&nbsp(2 KB)"));
    EXPECT_FALSE(Has(html, "#file|0-"));

    const struct {
        const char* argument;
        bool ok;
        int reply;
        int index;
    } links[] = {
        {"0", true, -1, 0},           {"12", true, -1, 12},
        {"3-4", true, 3, 4},          {"", false, 0, 0},
        {"-1", false, 0, 0},          {"1-", false, 0, 0},
        {"/etc/passwd", false, 0, 0}, {"1-2-3", false, 0, 0},
        {"99999999999", false, 0, 0},
    };
    for (const auto& l : links) {
        FileLinkTarget target;
        EXPECT_EQ(ParseFileLink(l.argument, target), l.ok) << l.argument;
        if (!l.ok) continue;
        EXPECT_EQ(target.reply, l.reply) << l.argument;
        EXPECT_EQ(target.index, l.index) << l.argument;
    }
}

// --- The reading list ----------------------------------------------------------

SNoticeReaderInfo Receipt(const std::string& user, const std::string& corpid,
                          const std::string& corpname, const char* date) {
    SNoticeReaderInfo r;
    r.user = user;
    r.userrealname = "读者 " + user;
    r.corpid = corpid;
    r.corpname = corpname;
    r.date = ParseDateTime(date);
    r.isread = 1;
    return r;
}

TEST(ReadingList, RowsStandInReverseOrderAndMatchByIdOrAddress) {
    std::vector<SReadingRow> rows =
        BuildReadingRows("甲公司< 1001 >;;\"张伟\"<ZW@Tax.Example>;乙公司<1002>;lina@tax.example");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].reader.user, "lina@tax.example");
    EXPECT_EQ(rows[0].reader.userrealname, "lina");
    EXPECT_EQ(rows[1].reader.corpid, "1002");
    EXPECT_EQ(rows[1].reader.corpname, "乙公司");
    EXPECT_EQ(rows[2].reader.user, "ZW@Tax.Example");
    EXPECT_EQ(rows[2].reader.userrealname, "张伟");
    EXPECT_EQ(rows[3].reader.corpid, "1001");
    EXPECT_TRUE(rows[3].IsEnterprise());
    EXPECT_FALSE(rows[2].IsEnterprise());

    MatchReceipts(rows, {
                            // Two users of one enterprise: one row, the later wins.
                            Receipt("a@corp.example", "1001", "甲公司(改名)", "2026-03-14"),
                            Receipt("b@corp.example", " 1001", "甲公司", "2026-03-15"),
                            // A person chosen by address, in another letter case.
                            Receipt("zw@tax.example", "", "", "2026-03-13"),
                            // Not chosen: same name as a chosen enterprise, other id.
                            Receipt("x@else.example", "9999", "乙公司", "2026-03-12"),
                            Receipt("nobody@else.example", "", "", "2026-03-12"),
                        });
    EXPECT_EQ(CountReadRows(rows), 2);
    EXPECT_FALSE(rows[0].reader.isread);
    EXPECT_FALSE(rows[1].reader.isread);
    EXPECT_EQ(rows[3].reader.user, "b@corp.example");
    EXPECT_EQ(rows[3].reader.date, ParseDateTime("2026-03-15"));
    EXPECT_EQ(rows[2].reader.user, "zw@tax.example");
    EXPECT_FALSE(rows[2].IsEnterprise());

    // A receipt that fits an enterprise by its id and a person by its
    // address marks both rows, as the list's count has it; so does an entry
    // given twice.
    std::vector<SReadingRow> both = BuildReadingRows("丙<1003>;b@corp.example;丙<1003>");
    MatchReceipts(both, {Receipt("\"乙\" <B@corp.example>", "1003", "丙", "2026-03-15")});
    EXPECT_EQ(CountReadRows(both), 3);
    // Each row stays the kind it was chosen as.
    EXPECT_TRUE(both[0].IsEnterprise() && both[2].IsEnterprise());
    EXPECT_FALSE(both[1].IsEnterprise());

    EXPECT_TRUE(BuildReadingRows(";;").empty());
}

TEST(ReadingList, ViewsShowTheirRowsWithThePhoneApart) {
    std::vector<SReadingRow> rows = BuildReadingRows("甲<1001>;乙<1002>;\"张'伟\"<zw@tax.example>");
    MatchReceipts(rows, {Receipt("a@corp.example", "1001", "甲", "2026-03-15")});
    rows[1].phone = "0755-1234";  // 乙, not read

    const std::string read = ReadingListHtml(0, rows);
    EXPECT_TRUE(Has(read, "<table width='95%' cellpadding='5' cellspacing='0' align='center'>"));
    EXPECT_TRUE(Has(read,
                    "<tr><td width='40%'><a href='#info|1001'><b>甲</b></a></td>"
                    "<td width='30%'><a href='#info|a@corp.example'>读者 a@corp.example</a>"
                    "</td><td width='30%'>2026-03-15</td></tr>"));
    EXPECT_FALSE(Has(read, "乙"));

    const std::string unread = ReadingListHtml(1, rows);
    EXPECT_TRUE(Has(unread,
                    "<tr><td width='50%'><a href='#info|1002'><b>乙</b></a></td>"
                    "<td>电话：0755-1234</td></tr>"));
    EXPECT_TRUE(Has(unread,
                    "<a href='#info|zw@tax.example'><b>张&#39;伟</b></a></td><td>"
                    "<a href='#info|zw@tax.example'>zw@tax.example</a></td>"));
    EXPECT_FALSE(Has(unread, ">甲<"));

    for (int mode : {2, 7, -1}) {
        const std::string all = ReadingListHtml(mode, rows);
        EXPECT_TRUE(Has(all, "<td width='10%'>(已读)</td>")) << mode;
        EXPECT_TRUE(Has(all, "<td width='10%'>(未读)</td>")) << mode;
        // The phone is no person's name.
        EXPECT_FALSE(Has(all, "0755")) << mode;
        EXPECT_STREQ(ReadingListCaption(mode), "阅读名单");
    }
    EXPECT_STREQ(ReadingListCaption(0), "已阅读名单");
    EXPECT_STREQ(ReadingListCaption(1), "未阅读名单");
    // Rows separated after each.
    EXPECT_TRUE(Has(read,
                    "</tr><tr><td height='10' colspan='3' "
                    "background='Skin/Default/line_1.gif'></td></tr></table>"));
}

// --- Received content ----------------------------------------------------------

TEST(Sanitizer, KeepsFormattingAndDropsWhatRunsOrReachesTheWindow) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<p align=\"center\"><b>通知</b><br><font color=\"red\" size=\"4\">正文</font></p>",
         "<p align=\"center\"><b>通知</b><br><font color=\"red\" size=\"4\">正文</font></p>"},
        {"a<script>alert(1)</script>b", "ab"},
        {"<img src=x onerror=\"alert(1)\">", "<img>"},
        {"<img src=\"https://tax.example/a.png\" onload=x>",
         "<img src=\"https://tax.example/a.png\">"},
        {"<a href=\"#file|/etc/passwd\">f</a>", "<a>f</a>"},
        {"<a href=\"http://x.example/#file|0\">f</a><img src=\"https://x.example/a.png&#35;t\">",
         "<a href=\"http://x.example/\">f</a><img src=\"https://x.example/a.png\">"},
        {"<a href=\"http://#file|0\">f</a>", "<a>f</a>"},
        {"<a href=\"javascript:alert(1)\">j</a>", "<a>j</a>"},
        {"<a href=\" JaVa&#x09;Script:alert(1)\">j</a>", "<a>j</a>"},
        {"<a href=\"data:text/html,<script>x</script>\">d</a>", "<a>d</a>"},
        {"<a href=\"file:///etc/passwd\">d</a>", "<a>d</a>"},
        {"<a href=\"page.html\">r</a>", "<a>r</a>"},
        {"<a href=\"HTTPS://tax.example/x?a=1&amp;b='2'\" target=_top>w</a>",
         "<a href=\"HTTPS://tax.example/x?a=1&amp;b=&#39;2&#39;\">w</a>"},
        {"<div id=\"btnReply\" name=n class=\"c\" onclick=\"x()\">t</div>",
         "<div class=\"c\">t</div>"},
        {"<iframe src=\"https://x.example\"></iframe><object data=x></object><embed src=x>z", "z"},
        {"<form action=x><input value=1><button>b</button></form>t", "t"},
        {"<svg><g><a href=\"https://x.example\">x</a></g></svg><math><mi>1</mi></math>s", "s"},
        {"<style>body{display:none}</style><link rel=stylesheet href=x>c", "c"},
        {"<span style=\"color:red\">r</span><span style=\"background:url(javascript:x)\">u</span>",
         "<span style=\"color:red\">r</span><span>u</span>"},
        {"<custom onclick=x>k</custom><!-- c -->", "k"},
        {"1 < 2 & 3 > \"2\"", "1 &lt; 2 &amp; 3 &gt; &quot;2&quot;"},
        {"<table><tr><td colspan=2>x</td></tr></table>",
         "<table><tbody><tr><td colspan=\"2\">x</td></tr></tbody></table>"},
        {"<b>unclosed", "<b>unclosed</b>"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(SanitizeReceivedHtml(c.in), c.out) << c.in;
}

std::string Times(std::string_view unit, size_t n) {
    std::string text;
    text.reserve(unit.size() * n);
    for (size_t i = 0; i < n; ++i) text += unit;
    return text;
}

// The nesting of gumbo's tree for a body, as the sanitiser parses it.
int ParsedDepth(const std::string& html) {
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    std::vector<std::pair<const GumboNode*, int>> stack{{output->root, 0}};
    int deepest = 0;
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (node->type != GUMBO_NODE_ELEMENT) continue;
        deepest = std::max(deepest, depth);
        for (unsigned i = 0; i < node->v.element.children.length; ++i)
            stack.push_back(
                {static_cast<const GumboNode*>(node->v.element.children.data[i]), depth + 1});
    }
    gumbo_destroy_output(&options, output);
    return deepest;
}

// The pre-scan counts nesting as the parser could build it: never below the
// parser's tree, exactly for well-formed markup, and what the tokenizer reads
// as text or comment is no markup.
TEST(ReceivedHtmlPreScan, CountsNestingAsTheParserCouldBuildIt) {
    const struct {
        std::string in;
        int depth;  // -1: refused
    } cases[] = {
        {"<div><p>a<b>b</b></p><ul><li>c</li></ul></div>", 3},
        {"<table><tbody><tr><td>x</td></tr></tbody></table>", 4},
        // Implied ends: paragraphs, list items, cells.
        {Times("<p>a", 1000), 1},
        {"<ul>" + Times("<li>a", 1000) + "</ul>", 2},
        {"<table>" + Times("<tr><td>a<td>b", 1000) + "</table>", 4},
        // Tables without their sections and rows, closed by the table's end.
        {Times("<table><tr><td>x</td></tr></table>", 1000), 4},
        {"<table><td>x", 4},
        {"<table><col>", 3},
        // A table closes the paragraph it starts in; a template stays inside
        // a column group.
        {"<p>a<table><td>x</table><p>b", 4},
        {"</br><table>'</br><colgroup><template><hr></table><foo:bar><mi><!--<script><textarea>",
         5},
        // A column opens its group, which stays open for a template.
        {"<table><col><template><r>", 4},
        {"<table><col><col><template></template><tr><td>x", 4},
        // Void elements hold nothing; "</p>" and "</br>" make elements.
        {"<br><img src=x><hr><input>", 1},
        {"<span></p></br></span>", 2},
        // Unclosed and misnested elements stay counted.
        {Times("<div><b>x</div>", 3), 6},
        {Times("<b>", kMaxReceivedHtmlDepth), kMaxReceivedHtmlDepth},
        {Times("<b>", kMaxReceivedHtmlDepth + 1), -1},
        // Markup inside comments, attribute values and raw text is text.
        {"<!-- <div><div> --><div title='<b><b>'>x</div>", 1},
        {"<!-- --!><div>x</div>", 1},
        {"<!--><div></div>", 1},
        {"<script><div></script><textarea><b><b></textarea><style></div></div></style>", 1},
        {"<script><!--<script></script><b><b>--></script>", 1},
        {"<div></><math></></math><b></b></div>", 3},
        // In foreign content an end tag with more than its name closes no
        // foreign element; "</p >" makes a paragraph there.
        {"<svg><p></p\n>", 3},
        {"<math><mi></mi ><b></b></math>", 3},
        {"<svg><g></g/><b></b></svg>", 3},
        {"<svg><g></G><b></b></svg>", 2},
        // Markup whose reading the tokenizer leaves open is refused.
        {"<svg><style><div></style></svg>", -1},
        {"<select><textarea><div></textarea></select>", -1},
        {"<svg><![CDATA[<div>]]></svg>", -1},
        {"<div " + Times("a ", kMaxReceivedHtmlAttributes) + ">", 1},
        {"<div " + Times("a ", kMaxReceivedHtmlAttributes + 1) + ">", -1},
    };
    for (const auto& c : cases) {
        const ReceivedHtmlScan scan = ScanReceivedHtml(c.in);
        const std::string shown = c.in.substr(0, 80);
        if (c.depth < 0) {
            EXPECT_NE(scan.refused, nullptr) << shown;
            continue;
        }
        EXPECT_EQ(scan.refused, nullptr) << shown << ": " << scan.refused;
        EXPECT_EQ(scan.depth, c.depth) << shown;
        EXPECT_LE(ParsedDepth(c.in), scan.depth) << shown;
    }
}

// Bodies that would end the host or freeze its window (a tree freed
// recursively, work growing with the square of the nesting, formatting
// elements re-created or compared without bound) are shown as escaped text
// below a note, never parsed; a typical body is sanitised as before.
TEST(Sanitizer, ShowsBodiesTooLargeOrTooDeepForTheParserAsText) {
    const std::string cap(kMaxReceivedHtmlBytes, 'a');
    std::string lingering = "<div>";
    for (int i = 0; i < 30; ++i) lingering += "<b class=\"c" + std::to_string(i) + "\">";
    lingering += "</div>" + Times("<p>x</p>", 5000);
    // Formatting elements in a paragraph that a table (or "</p>") closes,
    // re-created, attributes and all, for the text of every table.
    std::string formatting = "<p>";
    for (int i = 0; i < 500; ++i) formatting += "<b title=" + std::to_string(i) + ">";
    // Every <br> below an open <b> searches the open elements for it.
    std::string breaks = Times("<div>", 510) + "<b>";
    breaks += Times("<br>", (kMaxReceivedHtmlBytes - breaks.size()) / 4);
    std::string compared;
    for (int i = 0; i < 200; ++i)
        compared += "<font size=\"" + std::to_string(i) + "\" a b c d e f g>";
    const struct {
        const char* name;
        std::string in;
        const char* reason;  // a word of the logged reason
    } refused[] = {
        {"1.6 MB of nested <b>", Times("<b>", 1600 * 1024 / 3), "larger"},
        {"320 KB of nested <div>", Times("<div>", 320 * 1024 / 5), "deeper"},
        {"512 KB of nested <ul><li>", Times("<ul><li>", 512 * 1024 / 8), "deeper"},
        {"formatting closed and re-created", lingering, "re-create"},
        {"formatting closed by tables", formatting + Times("<table>x</table>", 4000), "re-create"},
        {"formatting closed by </p>", formatting + Times("</p><table>x</table>", 4000),
         "re-create"},
        {"<br> below deep formatting", breaks, "search"},
        {"formatting compared", Times(compared + Times("</font>", 200), 20), "compare"},
        {"attributes", "<p " + Times("a ", 1000) + ">", "attributes"},
        // Read as raw text or as markup, depending on where the parser is.
        {"script in foreign content", "<svg><script>x()</script></svg>s", "raw text"},
        {"over the cap", cap + "TAIL", "larger"},
        {"a character across the cap", cap.substr(1) + "通", "larger"},
    };
    const std::string head = std::string("<p>") + kReceivedHtmlAsTextNote + "</p><pre";
    for (const auto& c : refused) {
        std::string reason;
        const std::string out = SanitizeReceivedHtml(c.in, &reason);
        EXPECT_TRUE(Has(reason, c.reason)) << c.name << ": " << reason;
        ASSERT_EQ(out.compare(0, head.size(), head), 0) << c.name;
        // Escaped text to the end: at most the cap of the body, whole characters.
        const size_t text = out.find('>', head.size()) + 1;
        EXPECT_EQ(out.find('<', text), out.size() - 6) << c.name;
        EXPECT_TRUE(out.ends_with("</pre>")) << c.name;
        EXPECT_TRUE(platform::text::IsValidUtf8(out)) << c.name;
        EXPECT_FALSE(Has(out, "TAIL")) << c.name;
        EXPECT_EQ(out.substr(text, 4), c.in[0] == '<' ? "&lt;" : "aaaa") << c.name;
    }

    // Typical bodies, and the deepest nesting let through, are parsed.
    const std::string notice =
        "<p align=\"center\"><font "
        "size=\"4\"><b>关于2026年度企业所得税汇算清缴的通知</b></font></p>" +
        Times("<p>各纳税人：<br>请于<span style=\"color:red\">5月31日</span>前完成申报。</p>", 20) +
        "<table border=\"1\"><tr><td>事项</td><td>期限</td></tr><tr><td>申报<td>5月</table>"
        "<ul><li>一<li>二</ul>";
    for (const std::string& in : {notice, Times("<div>", 500) + "x" + Times("</div>", 500)}) {
        std::string reason;
        const std::string out = SanitizeReceivedHtml(in, &reason);
        EXPECT_EQ(reason, "");
        EXPECT_FALSE(Has(out, kReceivedHtmlAsTextNote));
        EXPECT_FALSE(Has(out, "&lt;"));
    }
}

}  // namespace
