// The archive lists and the template chooser without windows: the HTML of
// both sides' tables, the template grid and the history from records, and
// the page loaders over a real message database.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "plugin/archives/ArchivesHtml.h"
#include "plugin/core/ArchiveMessages.h"
#include "plugin/core/DataResults.h"
#include "plugin/core/TaxData.h"
#include "support/fixtures/exchange_fixture.h"
#include "support/fixtures/temp_dir.h"

using namespace vostry;
using platform::text::EscapeHtml;

namespace {

// 2026-12-10 12:00:00 local time (the tests run with the suite's fixed zone
// or UTC; only the date part is read).
Time Noon(int day) {
    // Value-initialising the struct leaves minutes and seconds at zero; tm_year counts from 1900
    // and tm_mon from zero, so 11 is the last month of the year and only the day varies between
    // calls.
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    // -1 leaves it to mktime to work out whether daylight saving applies, so the hour stays 12 in
    // the local zone.
    tm.tm_isdst = -1;
    // mktime reads the fields as local time and returns seconds since the epoch, which is what
    // Time holds here.
    return static_cast<Time>(mktime(&tm));
}

// Reads a Time as whole seconds since the epoch and wraps it as the wall-clock value the fake
// clock is set with.
platform::clock::WallTime Wall(Time t) {
    return platform::clock::WallTime(std::chrono::seconds(t));
}

// The sender and company are fixed; a test clears or changes them where it needs to. The tests
// below rely on state -1 being a draft, 0 unhandled, and 1 or 2 replied.
SArchivesInfo Submission(const std::string& id, const std::string& name, int state, Time date) {
    SArchivesInfo s;
    s.id = id;
    s.templatename = name;
    s.sendername = "张伟";
    s.corpname = "深圳市甲公司";
    s.state = state;
    s.date = date;
    return s;
}

// Only the body, the auditor's name and the date are set; nothing links it to a submission.
SArchivesWF Reply(const std::string& body, const std::string& auditor, Time date) {
    SArchivesWF r;
    r.body = body;
    r.auditorname = auditor;
    r.date = date;
    return r;
}

// Each search starts one past the previous hit, so overlapping occurrences are counted too.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Every incoming table starts with this header; an empty list gives the header followed directly
// by the closing tag.
constexpr char kIncomingHeader[] =
    "<table width='100%' cellpadding='5' cellspacing='0'>\n<tr class='captionrow'>\n"
    "<td width='5%'>&nbsp;</td><td width='30%'><span class='captionspan'>类别</span></td>"
    "<td width='40%'><span class='captionspan'>提交企业</span></td>"
    "<td width='15%'><span class='captionspan'>提交时间</span></td>"
    "<td width='10%'><span class='captionspan'>状态</span></td></tr>\n";

TEST(ArchivesHtml, EscapesEveryMarkupCharacter) {
    // Both quote characters are escaped because the generated HTML quotes attributes with single
    // quotes and script arguments with double ones; non-ASCII text passes through unchanged.
    EXPECT_EQ(EscapeHtml("a&b<c>d'e\"f 中文"), "a&amp;b&lt;c&gt;d&#39;e&quot;f 中文");
}

TEST(ArchivesHtml, IncomingTableRowsByStateAndSender) {
    EXPECT_EQ(BuildIncomingArchivesTable({}), std::string(kIncomingHeader) + "</table>");

    // Without a company the sender cell holds only the escaped sender name; with one it reads
    // company-sender.
    SArchivesInfo noCorp = Submission("B", "个税<申报>", 1, Noon(11));
    noCorp.corpname.clear();
    noCorp.sendername = "李'四\"";
    const std::string html = BuildIncomingArchivesTable(
        {Submission("A", "增值税申报", 0, Noon(10)), noCorp, Submission("C", "其它", 2, Noon(12))});
    // The first and third rows carry alternantrow, so the stripes start with the first row. Only
    // state 0 shows the bold red 未处理, states 1 and 2 both show 已回复, and the date keeps only its
    // day part.
    const std::string expected =
        std::string(kIncomingHeader) +
        "<tr class='alternantrow'>\n<td height='30'>&nbsp;</td>\n"
        "<td><a href='#open1|A'>增值税申报</a></td>\n<td>深圳市甲公司-张伟</td>\n"
        "<td>2026-12-10</td>\n"
        "<td><div style='font-weight:bold;color:red;'>未处理</div></td>\n</tr>\n"
        "<tr>\n<td height='30'>&nbsp;</td>\n"
        "<td><a href='#open1|B'>个税&lt;申报&gt;</a></td>\n<td>李&#39;四&quot;</td>\n"
        "<td>2026-12-11</td>\n<td>已回复</td>\n</tr>\n"
        "<tr class='alternantrow'>\n<td height='30'>&nbsp;</td>\n"
        "<td><a href='#open1|C'>其它</a></td>\n<td>深圳市甲公司-张伟</td>\n"
        "<td>2026-12-12</td>\n<td>已回复</td>\n</tr>\n</table>";
    EXPECT_EQ(html, expected);
}

TEST(ArchivesHtml, OwnTableBlocksWithDraftsRepliesAndEscapes) {
    // With the clock at noon on day 20, day 19 reads 昨天 and day 17 reads 三天前, so the expected text
    // does not depend on when the test runs.
    platform::clock::ScopedFakeClock clock(Wall(Noon(20)));
    EXPECT_EQ(BuildOwnArchivesTable({}),
              "<table width='100%' cellpadding='10' cellspacing='0'></table>");

    // A draft links with #open2 and shows [暂未发送] in place of replies; sent submissions link with
    // #open1.
    SArchiveLine draft{Submission("D1", "草稿", -1, Noon(19)), {}};
    SArchiveLine waiting{Submission("S1", "等待", 1, Noon(18)), {}};
    SArchiveLine answered{Submission("S2", "已答", 1, Noon(17)),
                          {Reply("<b>补充</b>材料", "南山税务局 (王立)", Noon(19)),
                           Reply("收到", "南山税务局 (王立)", Noon(18))}};
    const std::string html = BuildOwnArchivesTable({draft, waiting, answered});

    const std::string block =
        "<tr><td><table width='100%' cellpadding='2' cellspacing='0'><tr bgcolor='#EAF1FA'>\n";
    // One outer block per line, whatever its state or number of replies.
    EXPECT_EQ(Count(html, block), 3u);
    EXPECT_NE(html.find("<td><a class='linktitle' href='#open2|D1'>草稿</a></td>"
                        "<td width='100'><div style='color:#943603;text-align:right;'>昨天"
                        "</div></td></tr></table>\n<table cellpadding='2' cellspacing='0'>\n"
                        "<tr><td width='30'>&nbsp;</td><td>[暂未发送]</td></tr></table>\n"
                        "</td></tr>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("href='#open1|S1'>等待</a>"), std::string::npos);
    EXPECT_NE(html.find("<td>[暂无回复]</td>"), std::string::npos);
    // Replies in the order given (newest first), bodies escaped.
    const std::string first =
        "<tr><td width='30'>&nbsp;</td><td width='80'>[昨天]</td>"
        "<td style='color:#C90101;'>&lt;b&gt;补充&lt;/b&gt;材料</td><td>南山税务局 "
        "(王立)</td></tr>\n";
    const std::string second =
        "<tr><td width='30'>&nbsp;</td><td width='80'>[三天前]</td>"
        "<td style='color:#C90101;'>收到</td><td>南山税务局 (王立)</td></tr>\n";
    ASSERT_NE(html.find(first), std::string::npos) << html;
    EXPECT_LT(html.find(first), html.find(second));
    // Only the waiting line lacks replies; the answered line lists its two replies instead.
    EXPECT_EQ(Count(html, "[暂无回复]"), 1u);
    EXPECT_EQ(ArchivesTipText(0), "共有0条受理记录");
}

TEST(ArchivesHtml, TemplateGridRowsAndFillers) {
    test_support::TempDir dir("archives-grid");
    // A program folder whose path carries both quote characters.
    const auto host = dir / "it's \"here\"";
    std::filesystem::create_directories(host);
    // The program folder is process-wide, so it is reset at the end of the test to keep later
    // tests from seeing it.
    platform::process::SetProgramFolder(host);

    auto templates = [](int n) {
        std::vector<SArchivesTemplate> out;
        for (int i = 0; i < n; ++i) {
            SArchivesTemplate t;
            t.id = "t" + std::to_string(i);
            t.name = "模板" + std::to_string(i);
            t.image = "Icons/icon_default.gif";
            t.hoverimage = "Icons/icon_default.gif";
            out.push_back(t);
        }
        return out;
    };
    struct Case {
        int templates;
        std::size_t rows;
        std::size_t fillers;
    };
    // Rows hold three templates each, so n templates give n/3 rounded up rows, and exactly one
    // filler cell appears whenever the last row is short, however many cells it lacks: 8 templates
    // give rows of 3, 3 and 2 plus one filler.
    for (const Case& c : {Case{0, 0, 0}, Case{1, 1, 1}, Case{3, 1, 0}, Case{4, 2, 1}, Case{6, 2, 0},
                          Case{8, 3, 1}}) {
        const std::string html = BuildTemplateGridHtml(templates(c.templates));
        SCOPED_TRACE(c.templates);
        EXPECT_EQ(html.rfind("<table width='90%' cellpadding='8' cellspacing='0' border='0' "
                             "align='center'>",
                             0),
                  0u);
        // A row can begin with a template cell or with the filler, so both row starts are added
        // up.
        EXPECT_EQ(Count(html, "<tr><td align='center' valign='middle'>") +
                      Count(html, "<tr><td>&nbsp;</td>"),
                  c.rows);
        EXPECT_EQ(Count(html, "<td>&nbsp;</td>"), c.fillers);
        EXPECT_EQ(Count(html, "<td align='center' valign='middle'>"),
                  static_cast<std::size_t>(c.templates));
    }

    SArchivesTemplate odd;
    odd.id = "x'y";
    odd.name = "<名称>";
    odd.image = "Icons/a.gif";
    odd.hoverimage = "Icons/b.gif";
    const std::string html = BuildTemplateGridHtml({odd});
    // The image source is a file URL under the program folder, HTML-escaped as a whole.
    const std::string base = "file://" + host.string() + "/Plugins/Vostry/Template/Archives/";
    const std::string escapedBase = EscapeHtml(base);
    // The script argument: a JSON string (its quote as \") in HTML-escaped form.
    const std::string scriptBase = "file://" + EscapeHtml((dir / "it's \\\"here\\\"").string()) +
                                   "/Plugins/Vostry/Template/Archives/";
    // The id and the name are escaped both in the link and in the title attribute.
    EXPECT_NE(html.find("<a href='#open|x&#39;y' title='&lt;名称&gt;'><img src='" + escapedBase +
                        "Icons/a.gif' border='0' onmouseover='changeImage(this, \"" + scriptBase +
                        "Icons/b.gif\")' onmouseout='changeImage(this, \"" + scriptBase +
                        "Icons/a.gif\")' /></a>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<a class='linktitle' href='#open|x&#39;y'>&lt;名称&gt;</a>"),
              std::string::npos);
    platform::process::SetProgramFolder({});
}

TEST(ArchivesHtml, HistoryShowsNewestReplyOrStateAndTheCountOfAll) {
    platform::clock::ScopedFakeClock clock(Wall(Noon(20)));
    const std::string longReply(20, 'x');  // plus 8 CJK characters: 36 bytes wide
    // The draft links with #openhistroy2 and shows [未发送], the sent ones link with #openhistroy1;
    // the last argument, 5, is the total in the 更多 link and is independent of the three lines
    // passed.
    const std::string html = BuildHistoryHtml(
        {{Submission("D", "草稿<1>", -1, Noon(19)), {}},
         {Submission("S", "等待", 1, Noon(10)), {}},
         {Submission("R", "已答", 1, Noon(1)),
          {Reply(longReply + "请补充财务报表&附件", "", Noon(18)), Reply("旧", "", Noon(2))}}},
        5);
    EXPECT_NE(html.find("<tr>\n<td width='30%'><a class='normallink' href='#openhistroy2|D'>"
                        "草稿&lt;1&gt;</a></td>\n"
                        "<td><span class='grayertext'>[未发送]</span></td>\n"
                        "<td width='15%'><div style='color:#F05B01;'>昨天</div></td></tr>"),
              std::string::npos)
        << html;
    // Ten days before the clock reads 一月内.
    EXPECT_NE(html.find("href='#openhistroy1|S'>等待</a></td>\n"
                        "<td><span class='grayertext'>[暂无回复]</span></td>\n"
                        "<td width='15%'><div style='color:#F05B01;'>一月内</div></td>"),
              std::string::npos)
        << html;
    // The newest reply's date and text (shortened to 30, then escaped).
    EXPECT_NE(html.find("href='#openhistroy1|R'>已答</a></td>\n<td>" +
                        EscapeHtml(ShortenText(30, longReply + "请补充财务报表&附件")) +
                        "</td>\n<td width='15%'><div style='color:#F05B01;'>三天前</div></td>"),
              std::string::npos)
        << html;
    // The ellipsis comes from shortening the long reply; the older reply 旧 is not shown at all.
    EXPECT_NE(html.find("..."), std::string::npos);
    EXPECT_EQ(html.find("旧"), std::string::npos);
    EXPECT_NE(html.find("</table><div style='height:25;'></div>\n<div style='font-weight:bold' "
                        "align='right'><a class='normallink' href='#histroymore'>更多(共5条)"
                        "&gt;&gt;</a>&nbsp;&nbsp;</div>\n"),
              std::string::npos);
}

// --- Loaders over a real database -----------------------------------------

class ArchivesLoaderTest : public ::testing::Test {
protected:
    // Members are built in declaration order, clock_ then dir_, host_ and account_, so host_ can
    // use dir_ here and the account's database lives inside the temporary folder.
    ArchivesLoaderTest() : host_(dir_ / "host"), account_(dir_.path(), "corp", "corp@tax.example") {
        std::filesystem::create_directories(host_ / "Plugins/Vostry");
        // The loaders resolve plug-in paths through the program folder; the destructor resets it.
        platform::process::SetProgramFolder(host_);
    }
    ~ArchivesLoaderTest() override { platform::process::SetProgramFolder({}); }

    // Stores a submission dated `date` in the given state.
    std::string Store(const std::string& name, int state, Time date) {
        // The record takes its date from the fake clock, so moving the clock first dates the
        // submission `date`.
        clock_.SetNow(Wall(date));
        SArchivesInfo info;
        info.id = NewGuidString();
        info.templateid = "vat_return";
        info.templatename = name;
        info.sender = account_.address;
        info.sendername = "张伟";
        info.corpid = "440301123456789";
        info.corpname = "深圳市甲公司";
        info.wfid = -1;
        SErrorInfo error;
        EXPECT_EQ(SendArchive(*account_.manager, error, "wangli@tax.example", info, true), 1)
            << error.Message;
        // The data layer keeps drafts as drafts: the state is set on the file.
        if (state != -1)
            exchange_test::ExecSql(account_.Db(),
                                   "UPDATE maindata SET state = " + std::to_string(state) +
                                       " WHERE id = '" + info.id + "'");
        return info.id;
    }
    // An incoming, already handled audit reply whose parent id ties it to the submission `parent`.
    void StoreReply(const std::string& parent, const std::string& body, Time date) {
        CTaxData data;
        data.SetDataId(NewGuidString());
        data.SetParentId(parent);
        data.SetDataType(taxtype::kAuditReply);
        data.IsOutData = false;
        data.SetDataState(taxstate::kHandled);
        data.From = "wangli@tax.example";
        data.SetHeader(taxheader::kAuditorName, "南山税务局 (王立)");
        data.Body = body;
        data.Date = date;
        ASSERT_TRUE(account_.manager->Insert(data)) << account_.manager->GetLastError();
    }

    // Declared first, the fake clock exists before the account is created and outlives it, as
    // members are destroyed in reverse order.
    platform::clock::ScopedFakeClock clock_{Wall(Noon(1))};
    test_support::TempDir dir_{"archives-list"};
    std::filesystem::path host_;
    exchange_test::Account account_;
};

TEST_F(ArchivesLoaderTest, PagesOfFifteenWithRepliesAndTheSearch) {
    std::vector<std::string> ids;
    // Seventeen submissions one minute apart, even ones in state 0 and odd ones in state 1; only
    // ids[3] has a name holding 汇算, for the search below.
    for (int i = 0; i < 17; ++i)
        ids.push_back(Store(i == 3 ? "企业所得税汇算" : "增值税申报" + std::to_string(i),
                            i % 2 ? 1 : 0, Noon(1) + i * 60));
    // Both replies go to the newest submission, the later reply being stored second.
    StoreReply(ids[16], "请补充<附件>", Noon(2));
    StoreReply(ids[16], "已受理", Noon(3));
    clock_.SetNow(Wall(Noon(20)));

    SArchivesListPage page;
    // Page 0 of the enterprise's own list holds 15 of the 17 lines, so a pager is produced.
    ASSERT_TRUE(LoadArchivesListPage(*account_.manager, "", 0, false, page));
    EXPECT_EQ(page.total, 17);
    EXPECT_EQ(Count(page.content, "<tr bgcolor='#EAF1FA'>"), 15u);
    EXPECT_NE(page.pager, "");
    // Newest first, its replies newest first and escaped.
    EXPECT_LT(page.content.find(ids[16]), page.content.find(ids[15]));
    const auto newest = page.content.find("已受理");
    ASSERT_NE(newest, std::string::npos);
    EXPECT_LT(newest, page.content.find("请补充&lt;附件&gt;"));
    // Page 0 holds ids[16] down to ids[2]; only ids[16] has replies, so the other 14 show [暂无回复].
    EXPECT_EQ(Count(page.content, "[暂无回复]"), 14u) << page.content;

    // Page 1 holds the two oldest, ids[1] and ids[0].
    ASSERT_TRUE(LoadArchivesListPage(*account_.manager, "", 1, false, page));
    EXPECT_EQ(Count(page.content, "<tr bgcolor='#EAF1FA'>"), 2u);
    EXPECT_NE(page.content.find(ids[0]), std::string::npos);

    // The bureau side: one row each, the state from the record.
    ASSERT_TRUE(LoadArchivesListPage(*account_.manager, "汇算", 0, true, page));
    EXPECT_EQ(page.total, 1);
    EXPECT_EQ(page.pager, "");
    EXPECT_NE(page.content.find("<a href='#open1|" + ids[3] + "'>企业所得税汇算</a>"),
              std::string::npos);
    EXPECT_NE(page.content.find("<td>已回复</td>"), std::string::npos);
    EXPECT_NE(page.content.find("深圳市甲公司-张伟"), std::string::npos);
}

TEST_F(ArchivesLoaderTest, HistoryOfTheThreeNewestAndFailures) {
    // A preset value shows whether a failed load leaves the output untouched.
    std::string html = "before";
    EXPECT_FALSE(LoadArchivesHistory(*account_.manager, html));  // no submissions
    EXPECT_EQ(html, "before");

    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(Store("申报" + std::to_string(i), i == 4 ? -1 : 1, Noon(1) + i * 60));
    StoreReply(ids[3], "通过", Noon(2));
    ASSERT_TRUE(LoadArchivesHistory(*account_.manager, html));
    // Only the three newest, ids[4], ids[3] and ids[2], are listed, while the 更多 link still counts
    // all five.
    EXPECT_EQ(Count(html, "<a class='normallink' href='#openhistroy"), 3u);
    EXPECT_NE(html.find("#openhistroy2|" + ids[4]), std::string::npos);
    EXPECT_NE(html.find("#openhistroy1|" + ids[3] + "'>申报3</a></td>\n<td>通过</td>"),
              std::string::npos);
    EXPECT_EQ(html.find(ids[1]), std::string::npos);
    EXPECT_NE(html.find("更多(共5条)"), std::string::npos);

    // A database that cannot be read: nothing changes, the history hides.
    SArchivesListPage page;
    page.content = "kept";
    // Closing the manager makes the next reads fail, which must leave the page unchanged and log
    // the failure.
    account_.manager->Close();
    platform::log::ScopedCapture log;
    EXPECT_FALSE(LoadArchivesListPage(*account_.manager, "", 0, false, page));
    EXPECT_EQ(page.content, "kept");
    EXPECT_NE(log.Text().find("Vostry/Archives: the submissions cannot be read"), std::string::npos)
        << log.Text();
    // The history load fails the same way on the closed database.
    EXPECT_FALSE(LoadArchivesHistory(*account_.manager, html));
}

}  // namespace
