// The notice, hint and law lists without a window: the rows of both sides
// (markers, validity, escaping), the read counts of bureau notices, the date
// filter, the tip and foot, and one fill of a list from a real message
// database. Local time is Asia/Shanghai (set by the test's environment), the
// suite's clock is fixed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "plugin/core/NoticeMessages.h"
#include "plugin/core/TaxData.h"
#include "plugin/core/TaxDataManager.h"
#include "plugin/core/VostryUtils.h"
#include "plugin/notices/NoticeList.h"
#include "plugin/notices/NoticeListRows.h"
#include "support/fixtures/temp_dir.h"

using namespace vostry;

namespace {

bool Has(const std::string& html, const std::string& part) {
    return html.find(part) != std::string::npos;
}

class FixedClock {
public:
    explicit FixedClock(const char* local) {
        tzset();
        now = ParseDateTime(local);
        clock_.SetNowEpochMs(now * 1000);
    }
    Time now = 0;

private:
    platform::clock::ScopedFakeClock clock_;
};

SNoticeInfo Record(const std::string& id, const std::string& subject, Time date) {
    SNoticeInfo n;
    n.dataid = id;
    n.subject = subject;
    n.date = date;
    n.sendername = "王立";
    return n;
}

// --- Rows ---------------------------------------------------------------------

TEST(NoticeListRows, BureauTablesMarkDraftsAndCountReaders) {
    // The clock is pinned to 10:00 local time, so "today" is 2026-03-15 in every check below.
    FixedClock clock("2026-03-15 10:00:00");
    SNoticeInfo received = Record("A1", "收到的通知", clock.now);
    SNoticeInfo sent = Record("B2", "发出的通知", clock.now);
    // An outgoing record with datastate 1 is drawn as sent mail, with the outbox icon.
    sent.isoutdata = 1;
    sent.datastate = 1;
    SNoticeInfo draft = Record("C3", "草稿", ParseDateTime("2026-03-01"));
    // An outgoing record with datastate -1 is a draft: it gets the draft icon and an "#open2|"
    // link instead of "#open|".
    draft.isoutdata = 1;
    draft.datastate = -1;
    // Read counts pair with the records by position as {read, all}. Received {0,0} shows "-". Sent
    // {0,3} shows 0 as plain text and 3 as a "#readall" link. Draft {2,3} links both numbers.
    const std::string html =
        BuildBureauRows(NoticeListKind::Notices, {received, sent, draft}, {{0, 0}, {0, 3}, {2, 3}});

    // The table opens with its caption row before any record row.
    EXPECT_TRUE(
        html.starts_with("<table width='100%' cellpadding='5' cellspacing='0'>\n"
                         "<tr class='captionrow'>"));
    // A bureau table ends with "\n" before "</table>"; the enterprise table ends with "\r\n".
    EXPECT_TRUE(html.ends_with("</tr>\n</table>"));
    // Rows alternate from the first (0, even) on.
    EXPECT_TRUE(
        Has(html, "<tr class='alternantrow'>\n<td height='30'><img src='Images/inbox.gif'"));
    // The second record (index 1) gets a bare "<tr>", which shows the alternation the first row
    // starts.
    EXPECT_TRUE(Has(html, "<tr>\n<td height='30'><img src='Images/outbox.gif'"));
    EXPECT_TRUE(Has(html, "<img src='Images/draftbox.gif'"));
    EXPECT_TRUE(Has(html, "<td><a href='#open|A1'>收到的通知</a></td>\n<td>-</td>\n"));
    EXPECT_TRUE(Has(html, "<td>0&nbsp;/&nbsp;<a href='#readall|B2'>3</a></td>\n"));
    EXPECT_TRUE(Has(html,
                    "<td><a href='#open2|C3'>草稿</a></td>\n"
                    "<td><a href='#read|C3'>2</a>&nbsp;/&nbsp;<a href='#readall|C3'>3</a>"));
    // The draft's date prints as YYYY-MM-DD in a centred cell.
    EXPECT_TRUE(Has(html, "<td align='center'>2026-03-01</td>\n"));
}

// Markup in every text field, and in the id, must not reach any of the six pages as live tags or
// broken attributes.
TEST(NoticeListRows, EveryMessageTextIsEscaped) {
    FixedClock clock("2026-03-15 10:00:00");
    const std::string evil = "<script>alert(1)</script><img src=x onerror='bad()'>";
    // The id carries a single quote, a double quote and a parenthesis, so it tests both the href
    // attribute and the script string built from the id.
    SNoticeInfo n = Record("X' onclick='bad()\");bad(\"", evil, clock.now - 3600);
    n.sendername = evil;
    n.dispunits = evil;
    n.noticetype = evil;
    n.hasreceipt = 1;
    // The body already holds entities; the extract must show them decoded once, not escaped a
    // second time.
    n.body = "<p>&lt;script&gt;steal()&lt;/script&gt; &amp; more</p>";
    // Each list kind on each side. Only the bureau notice page gets a read count, {1,1}; the
    // others get none.
    const std::vector<std::string> pages = {
        BuildBureauRows(NoticeListKind::Notices, {n}, {{1, 1}}),
        BuildBureauRows(NoticeListKind::Hints, {n}, {}),
        BuildBureauRows(NoticeListKind::Laws, {n}, {}),
        BuildCorpRows(NoticeListKind::Notices, {n}, clock.now),
        BuildCorpRows(NoticeListKind::Hints, {n}, clock.now),
        BuildCorpRows(NoticeListKind::Laws, {n}, clock.now),
    };
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // Labels a failure with the page index: 0 to 2 are bureau pages, 3 to 5 enterprise pages.
        SCOPED_TRACE(i);
        EXPECT_FALSE(Has(pages[i], "<script")) << pages[i];
        EXPECT_FALSE(Has(pages[i], "<img src=x")) << pages[i];
        EXPECT_FALSE(Has(pages[i], "X' onclick")) << pages[i];
        // "|X'" would mean the raw id reached a link right after its separator.
        EXPECT_FALSE(Has(pages[i], "|X'")) << pages[i];
    }
    // The reply button's navigate() argument stays one quoted string, in the
    // attribute and in the script the attribute holds.
    const std::size_t call = pages[3].find("navigate(\"#open|");
    ASSERT_NE(call, std::string::npos);
    // Cuts from the call to the attribute's closing "' />", so only the attribute's text is
    // checked.
    const std::string args = pages[3].substr(call, pages[3].find("' />", call) - call);
    // A single quote would end the attribute. A backslash before a bare double quote would mean
    // the quote was escaped only for the script.
    EXPECT_FALSE(Has(args, "'")) << args;
    EXPECT_FALSE(Has(args, "\\\"")) << args;
    // The id's double quote appears as a script escape followed by the HTML entity, "\&quot;", so
    // it survives both the attribute decoding and the script parse.
    EXPECT_TRUE(Has(args, "\\&quot;);bad(\\&quot;")) << args;
    // The extract reads as the sender wrote it: entities shown once, not twice.
    EXPECT_TRUE(Has(pages[3], "&lt;script&gt;steal()&lt;/script&gt; &amp; more</a>"));
}

// A hint's stored text in a page and as plain text (pop-ups, header lines);
// a sender that did not escape gives the same plain text.
TEST(NoticeListRows, HintTextKeepsOnlyItsLineBreaks) {
    // stored is the text as saved, shown is its page form and plain is the text form.
    const struct {
        const char* stored;
        const char* shown;
        const char* plain;
    } cases[] = {
        {"第一行<br />第二行", "第一行<br />第二行", "第一行\n第二行"},
        {"a &lt;b&gt; &amp; c", "a &lt;b&gt; &amp; c", "a <b> & c"},
        {"&quot;x&quot; &#39;y&#39;&nbsp;&amp;lt;", "&quot;x&quot; &apos;y&apos; &amp;lt;",
         "\"x\" 'y' &lt;"},
        {"<b>raw</b><br /><script>x()</script>",
         "&lt;b&gt;raw&lt;/b&gt;<br />&lt;script&gt;x()&lt;/script&gt;",
         "<b>raw</b>\n<script>x()</script>"},
        {"<br/>not ours", "&lt;br/&gt;not ours", "<br/>not ours"},
    };
    // Only the exact "<br />" stays a break; "<br/>" is escaped like any other tag. "&#39;" is
    // shown as "&apos;", "&nbsp;" turns into a space, and "&amp;lt;" decodes once to "&lt;" in
    // plain text.
    for (const auto& c : cases) {
        EXPECT_EQ(HintTextHtml(c.stored), c.shown) << c.stored;
        EXPECT_EQ(HintPlainText(c.stored), c.plain) << c.stored;
    }
}

// Three enterprise rows: new and unread, old and unread, and old and read with an issuing unit.
TEST(NoticeListRows, EnterpriseNoticeMarkersAndValidity) {
    FixedClock clock("2026-03-15 10:00:00");
    SNoticeInfo yesterday = Record("N1", "关于申报的通知", ParseDateTime("2026-03-14 09:00:00"));
    yesterday.expdate = ParseDateTime("2026-03-15");  // valid to the end of today
    SNoticeInfo old = Record("N2", "公告", ParseDateTime("2026-03-11 09:00:00"));
    old.expdate = ParseDateTime("2026-03-14");  // ended yesterday
    // A copy of the old record with its own id, already read, with no expiry and with an issuing
    // unit.
    SNoticeInfo readOld = old;
    readOld.dataid = "N3";
    readOld.datastate = 1;
    readOld.expdate = 0;
    readOld.dispunits = "第一税务所";

    const std::string html =
        BuildCorpRows(NoticeListKind::Notices, {yesterday, old, readOld}, clock.now);
    // Rows are split at their openings. The second row starts with a shaded cell and the third
    // with a plain one, so shading alternates from the second row.
    const std::size_t second = html.find("<tr><td bgcolor='#EAF1FA'>");
    const std::size_t third = html.find("<tr><td>", second);
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(third, std::string::npos);
    const std::string row1 = html.substr(0, second);
    const std::string row2 = html.substr(second, third - second);
    const std::string row3 = html.substr(third);

    // Dated 25 hours before now, inside the 72-hour window, so the row shows the new marker. It
    // shows no unread text even though datastate is still 0.
    EXPECT_TRUE(Has(row1, "Images/new.gif"));
    EXPECT_FALSE(Has(row1, "[未阅读]"));
    EXPECT_TRUE(Has(row1, "Images/type_notice1.gif"));
    // The expiry date prints in year-month-day form after the sender.
    EXPECT_TRUE(Has(row1, "<span style='width:300px;'>发布人:王立</span>有效期:2026年03月15日"));
    // Four days old and unread, so the row shows the unread text and a different type icon than
    // the new row.
    EXPECT_TRUE(Has(row2, "[未阅读]"));
    EXPECT_TRUE(Has(row2, "Images/type_notice3.gif"));
    // An expiry date that ended yesterday prints the gray expired text instead of a date.
    EXPECT_TRUE(Has(row2, "有效期:<span class='grayertext'>已过期</span>"));
    EXPECT_FALSE(Has(row3, "[未阅读]"));
    // With an issuing unit, the row shows the unit with the sender in parentheses and the
    // publication time instead of validity.
    EXPECT_TRUE(Has(row3, "发文单位:第一税务所 (王立)</span>发布时间:"));
    EXPECT_TRUE(html.ends_with("</td></tr>\r\n</table>"));
}

TEST(NoticeListRows, ValidityEndsWithItsDay) {
    FixedClock clock("2026-03-15 10:00:00");
    // Midnight at the start of the 15th; expiry is compared by day, not by instant.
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
    // The record stays valid through 23:59:59 of its day and is expired from 00:00 of the next day
    // onward.
    for (const auto& c : cases) EXPECT_EQ(IsExpired(exp, ParseDateTime(c.now)), c.expired) << c.now;
    // An expiry date of 0 means the record never expires.
    EXPECT_FALSE(IsExpired(0, clock.now));
    // 72 full hours.
    EXPECT_TRUE(IsNewRecord(clock.now - 72 * 3600 + 1, clock.now));
    EXPECT_FALSE(IsNewRecord(clock.now - 72 * 3600, clock.now));
}

TEST(NoticeListRows, EnterpriseHintsAndLaws) {
    FixedClock clock("2026-03-15 10:00:00");
    // An unread hint gets a bold row with the type_hints1 icon; a read hint gets a plain row with
    // type_hints2.
    SNoticeInfo unread = Record("H1", "发票领用提醒", clock.now);
    SNoticeInfo read = Record("H2", "申报期限", clock.now);
    read.datastate = 1;
    const std::string hints = BuildCorpRows(NoticeListKind::Hints, {unread, read}, clock.now);
    EXPECT_TRUE(hints.starts_with("<table width='100%' cellpadding='10' cellspacing='0'><tr><td>"));
    EXPECT_TRUE(Has(hints,
                    "<tr style='font-weight:bold;'>\n<td width='40' valign='top'><img "
                    "src='Images/type_hints1.gif'"));
    // Hint rows are separated by a dotted-line row.
    EXPECT_TRUE(Has(hints, "<tr><td class='line_dot'></td></tr> <tr><td>"));
    EXPECT_TRUE(Has(hints, "<tr>\n<td width='40' valign='top'><img src='Images/type_hints2.gif'"));

    SNoticeInfo law = Record("L1", "企业所得税法", clock.now);
    // The law's type prints in brackets in orange before the title. hasattachments adds the
    // attachment icon.
    law.noticetype = "法律";
    law.hasattachments = 1;
    const std::string laws = BuildCorpRows(NoticeListKind::Laws, {law}, clock.now);
    EXPECT_TRUE(Has(laws,
                    "<td><span style='color:#F05B01;'>[法律]&nbsp;</span><img "
                    "src='Images/attchment.gif' width='16' height='16' /><a "
                    "class='linkcontent2' href='#open|L1'>企业所得税法</a></td>\n"));

    // An empty law list is its bare table; the others show their text.
    EXPECT_EQ(BuildCorpRows(NoticeListKind::Laws, {}, clock.now),
              "<table width='100%' cellpadding='10' cellspacing='0'></table>");
    // An empty bureau list still carries its caption row, so it ends like a full table.
    EXPECT_TRUE(BuildBureauRows(NoticeListKind::Laws, {}, {}).ends_with("</tr>\n</table>"));
    EXPECT_EQ(EmptyListText(NoticeListKind::Hints), "无任何提醒信息");
}

// --- Read counts ----------------------------------------------------------------

TEST(NoticeListRows, ReadCountsMatchReceiversOnly) {
    // Builds a read receipt from a user address and an enterprise id.
    auto receipt = [](const char* user, const char* corpid) {
        SNoticeReaderInfo r;
        r.user = user;
        r.corpid = corpid;
        return r;
    };
    // Entries are split on ';'. The empty entry between ";;" is skipped, which leaves two
    // enterprises, known by the id in angle brackets, and one person, known by address, so all is
    // 3 in every case.
    const std::string receivers =
        "甲公司<440301000000001>;;乙公司<440301000000002>;\"张伟\"<ZhangWei@tax.example>;";
    const struct {
        const char* what;
        std::vector<SNoticeReaderInfo> receipts;
        int read;
    } cases[] = {
        {"none", {}, 0},
        {"three users of one enterprise count once",
         {receipt("a@corp1.example", "440301000000001"),
          receipt("b@corp1.example", "440301000000001"),
          receipt("c@corp1.example", "440301000000001")},
         1},
        {"a person by address in any letter case",
         {receipt("\"张\"<zhangwei@TAX.example>", "")},
         1},
        {"one receipt fitting an enterprise and a person marks both, as the reading list does",
         {receipt("zhangwei@tax.example", " 440301000000001")},
         2},
        {"non-receivers count nowhere",
         {receipt("x@other.example", "999"), receipt("y@other.example", "")},
         0},
        {"everyone",
         {receipt("a@corp1.example", "440301000000001"),
          receipt("b@corp2.example", "440301000000002"), receipt("zhangwei@tax.example", "")},
         3},
    };
    for (const auto& c : cases) {
        // read counts receivers that have a receipt, not receipts. Three receipts from one
        // enterprise give 1, and one receipt fitting two receivers gives 2.
        const ReadCount count = CountReaders(receivers, c.receipts);
        EXPECT_EQ(count.all, 3) << c.what;
        EXPECT_EQ(count.read, c.read) << c.what;
    }
    // With no receivers, all is 0 whatever receipts exist.
    EXPECT_EQ(CountReaders("", {receipt("a@b.example", "1")}).all, 0);
}

// --- Dates, tip and foot --------------------------------------------------------

TEST(NoticeListRows, DateFlagsTipsAndFeet) {
    FixedClock clock("2026-03-15 10:00:00");
    // On 2026-03-15, flag 0 reaches back to the first of the previous month (02-01), flag 1 to the
    // first of the month three back (2025-12-01), and flag 2 or any other flag gives 0, no lower
    // bound.
    EXPECT_EQ(SinceOfDateFlag(0, clock.now), ParseDateTime("2026-02-01"));
    EXPECT_EQ(SinceOfDateFlag(1, clock.now), ParseDateTime("2025-12-01"));
    EXPECT_EQ(SinceOfDateFlag(2, clock.now), 0);
    EXPECT_EQ(SinceOfDateFlag(7, clock.now), 0);

    // The tip names the current filter with the list's count; hints and notices word filter 2
    // differently.
    EXPECT_EQ(ListTipHtml(NoticeListKind::Notices, 0, 4), "最新消息(共4条)");
    EXPECT_EQ(ListTipHtml(NoticeListKind::Hints, 1, 0), "最近三月(共0条)");
    EXPECT_EQ(ListTipHtml(NoticeListKind::Hints, 2, 12), "全部提醒(共12条)");
    // The foot links to the next filter with that filter's count: 0 leads to 1, 1 to 2, and 2 back
    // to 0.
    EXPECT_EQ(ListFootHtml(NoticeListKind::Notices, 0, 7),
              "<a class='normallink' href='#dateflag|1'><span "
              "style='font-weight:bold'>最近三月(共7条)</span></a>");
    EXPECT_TRUE(Has(ListFootHtml(NoticeListKind::Notices, 1, 9),
                    "'#dateflag|2'><span "
                    "style='font-weight:bold'>查看全部(共9条)"));
    EXPECT_TRUE(Has(ListFootHtml(NoticeListKind::Hints, 2, 1),
                    "'#dateflag|0'><span "
                    "style='font-weight:bold'>最新提醒(共1条)"));
}

// --- One fill from a message database --------------------------------------------

class NoticeListData : public ::testing::Test {
protected:
    // Creates the database file with the schema through sqlite directly, then opens it through the
    // manager as the bureau user.
    NoticeListData() : dir_("vostry-notice-lists"), clock_("2026-03-15 10:00:00") {
        const std::string path = (dir_.path() / "TaxData.db").string();
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, kTaxDataSchemaSql, nullptr, nullptr, nullptr), SQLITE_OK);
        // The raw handle is closed before the manager opens the file, so only the manager holds
        // it.
        sqlite3_close(db);
        EXPECT_TRUE(manager_.Open(path, "wangli@tax.example")) << manager_.GetLastError();
    }

    // Type 1, 2 and 3 records feed the notice, hint and law lists in these tests. A state of 0 is
    // unread, and receivers are written only when given.
    void Store(int type, const std::string& id, Time date, const std::string& recvcorps = {},
               int state = 0) {
        CTaxData data;
        data.SetDataId(id);
        data.SetDataType(type);
        data.SetDataState(state);
        data.Subject = "主题 " + id;
        data.From = "wangli@tax.example";
        data.Date = date;
        if (!recvcorps.empty()) data.SetHeader(taxheader::kRecvCorps, recvcorps);
        ASSERT_TRUE(manager_.Insert(data)) << manager_.GetLastError();
    }

    // Stores an incoming read receipt as a child of the parent record. Each receipt gets a fresh
    // GUID, so repeated senders are stored as separate receipts.
    void StoreReceipt(const std::string& parent, const std::string& from,
                      const std::string& corpid) {
        CTaxData data;
        data.SetDataId(NewGuidString());
        data.SetParentId(parent);
        data.SetIsSubChild(true);
        data.SetDataType(taxtype::kReadReceipt);
        data.IsOutData = false;
        data.From = from;
        data.Date = clock_.now;
        if (!corpid.empty()) data.SetHeader(taxheader::kCorpId, corpid);
        ASSERT_TRUE(manager_.Insert(data)) << manager_.GetLastError();
    }

    // Reads a record's state back; QueryById gives 1 when the id is found.
    int State(const std::string& id) {
        CTaxData data;
        EXPECT_EQ(manager_.QueryById(id, data), 1);
        return data.DataState;
    }

    // Members are built in this order and destroyed in reverse, so the manager closes its database
    // before the temporary directory goes.
    test_support::TempDir dir_;
    FixedClock clock_;
    CTaxDataManager manager_;
};

TEST_F(NoticeListData, BureauPageCountsReceiptsAndShowsEveryDate) {
    Store(1, "OLD", ParseDateTime("2024-01-01"), "甲<1001>;乙<1002>");
    Store(1, "NEW", clock_.now, "甲<1001>;\"张伟\"<zw@tax.example>;丙<1003>");
    // Two receipts from enterprise 1001 count once, and the upper-case address matches the person.
    // The stranger is no receiver, so NEW reads 2 of 3.
    StoreReceipt("NEW", "a@corp.example", "1001");
    StoreReceipt("NEW", "b@corp.example", "1001");
    StoreReceipt("NEW", "ZW@tax.example", "");
    StoreReceipt("NEW", "stranger@else.example", "9999");

    // Date flag 0 is ignored on the bureau side: the old notice lists too.
    const NoticeListFill fill =
        FillNoticeList(manager_, NoticeListKind::Notices, true, "", 0, 0, clock_.now);
    ASSERT_TRUE(fill.ok);
    EXPECT_EQ(fill.total, 2);
    EXPECT_TRUE(Has(fill.contentHtml,
                    "<a href='#read|NEW'>2</a>&nbsp;/&nbsp;<a href='#readall|NEW'>3</a>"));
    // OLD has two receivers and no receipts, so its count shows a bare 0 of a linked 2.
    EXPECT_TRUE(Has(fill.contentHtml, "<td>0&nbsp;/&nbsp;<a href='#readall|OLD'>2</a></td>"));
    // The bureau side shows no tip.
    EXPECT_TRUE(fill.tipHtml.empty());

    // The enterprise side filters by date and offers the next filter's count.
    const NoticeListFill corp =
        FillNoticeList(manager_, NoticeListKind::Notices, false, "", 0, 0, clock_.now);
    ASSERT_TRUE(corp.ok);
    // Flag 0 starts at 2026-02-01, so only NEW lists. The foot offers flag 1, which still excludes
    // OLD from 2024, with 1.
    EXPECT_EQ(corp.total, 1);
    EXPECT_EQ(corp.tipHtml, "最新消息(共1条)");
    EXPECT_TRUE(Has(corp.footHtml, "最近三月(共1条)"));
    const NoticeListFill all =
        FillNoticeList(manager_, NoticeListKind::Notices, false, "", 0, 2, clock_.now);
    // Flag 2 has no lower bound, so both records list, and the foot offers flag 0 with its count
    // of 1.
    EXPECT_EQ(all.total, 2);
    EXPECT_TRUE(Has(all.footHtml, "最新消息(共1条)"));
}

TEST_F(NoticeListData, HintMarkingSparesHintsArrivingAfterTheQuery) {
    Store(2, "H1", clock_.now - 100);
    Store(2, "H2", clock_.now - 50);
    const NoticeListFill fill =
        FillNoticeList(manager_, NoticeListKind::Hints, false, "", 0, 2, clock_.now);
    ASSERT_TRUE(fill.ok);
    // The fill returns the ids of the unread hints it listed, for marking them read afterwards.
    EXPECT_EQ(fill.unreadHintIds.size(), 2u);
    // A hint arrives between the fill and the marking, even one dated earlier.
    Store(2, "H3", clock_.now - 200);
    EXPECT_TRUE(MarkHintsRead(manager_, fill.unreadHintIds));
    EXPECT_EQ(State("H1"), 1);
    EXPECT_EQ(State("H2"), 1);
    EXPECT_EQ(State("H3"), 0);
}

TEST_F(NoticeListData, FailedQueryKeepsThePage) {
    Store(3, "L1", clock_.now);
    // With the manager closed, the query fails.
    manager_.Close();
    const NoticeListFill fill =
        FillNoticeList(manager_, NoticeListKind::Laws, true, "", 0, 0, clock_.now);
    EXPECT_FALSE(fill.ok);
    // A failed fill returns no content, so a caller can leave the page it already shows.
    EXPECT_TRUE(fill.contentHtml.empty());
}

}  // namespace
