/*
 * Turns pages of notice records into the HTML that the list windows show: bureau tables, with read
 * counts for notices, and the fuller enterprise lists, along with the tip and footer of the date
 * filter. Every record text goes through HtmlText before it enters the markup. Links use the
 * "#command|argument" form that the list window's OnLinkCommand handles. The date helpers decide
 * what counts as new, expired or inside a date range, and CountReaders matches a notice's
 * receivers against its read receipts.
 */
#include "plugin/notices/NoticeListRows.h"

#include <ctime>
#include <string_view>
#include <unordered_set>

#include "platform/text/text.h"
#include "plugin/core/ArchiveRecords.h"
#include "plugin/core/NoticeMessages.h"
#include "plugin/core/VostryUtils.h"

namespace vostry {

namespace {

using platform::text::kSpaceTab;
using platform::text::Trim;

// Formats in local time. If the result does not fit the 64-byte buffer, strftime returns 0 and the
// string is empty.
std::string FormatLocal(Time t, const char* format) {
    const std::time_t value = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&value, &tm);
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
    return std::string(buffer, n);
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

const char* const kRowStartEven = "<tr class='alternantrow'>\n";
const char* const kRowStartOdd = "<tr>\n";

// Received records (isoutdata 0) show the inbox icon; other records show the draft or outbox icon,
// as IsDraft decides.
std::string IconCell(const SNoticeInfo& n) {
    const char* file =
        n.isoutdata == 0 ? "inbox.gif" : (IsDraft(n) ? "draftbox.gif" : "outbox.gif");
    return std::string("<td height='30'><img src='Images/") + file +
           "' width='16' height='16' /></td>\n";
}

std::string TextCell(const std::string& html) { return "<td>" + html + "</td>\n"; }

// Drafts link to open2, which the list window turns into the publishing dialog; other records link
// to open, the view.
std::string TitleLink(const SNoticeInfo& n) {
    return std::string("<a href='#") + (IsDraft(n) ? "open2" : "open") + "|" + HtmlText(n.dataid) +
           "'>" + HtmlText(n.subject) + "</a>";
}

// BuildBureauRows picks an entry by ListDataType(kind) - 1, so the entries stay in the order
// notices, hints, laws.
const char* const kBureauHead[] = {
    // notices
    "<table width='100%' cellpadding='5' cellspacing='0'>\n<tr class='captionrow'><td "
    "width='5%'>&nbsp;</td><td width='70%'><span class='captionspan'>标题</span></td><td "
    "width='10%'><span class='captionspan'>阅读</span></td><td width='15%'><span "
    "class='captionspan'>时间</span></td></tr>\n",
    // hints
    "<table width='100%' cellpadding='5' cellspacing='0'>\n<tr class='captionrow'><td "
    "width='5%'>&nbsp;</td><td width='60%'><span class='captionspan'>提醒内容</span></td><td "
    "width='20%'><span class='captionspan'>发布人</span></td><td width='15%'><span "
    "class='captionspan'>时间</span></td></tr>\n",
    // laws
    "<table width='100%' cellpadding='5' cellspacing='0'>\n<tr class='captionrow'><td "
    "width='5%'>&nbsp;</td><td width='60%'><span class='captionspan'>标题</span></td><td "
    "width='15%'><span class='captionspan'>类别</span></td><td width='20%'><span "
    "class='captionspan'>时间</span></td></tr>\n",
};

// Each record is a nested table of four rows: the title, the type picture with publisher and time,
// the body extract, and the actions. Odd rows get a light background.
std::string CorpNoticeRows(const std::vector<SNoticeInfo>& records, Time now) {
    std::string html = "<table width='100%' cellpadding='0' cellspacing='0'>\n";
    int row = 0;
    for (const SNoticeInfo& n : records) {
        const std::string id = HtmlText(n.dataid);
        html += row % 2 == 0 ? "<tr><td>" : "<tr><td bgcolor='#EAF1FA'>";
        html += "<table width='98%' cellpadding='0' cellspacing='0'>\n";
        html += "<tr><td width='32' height='30' colspan='2'></td>\n";

        std::string title;
        if (n.hasattachments) title += "<img src='Images/attchment.gif' width='16' height='16' />";
        title += "<a href='#open|" + id + "' class='linktitle'>" + HtmlText(n.subject) + "</a>";
        // A record under 72 hours old shows the new image instead of the unread marker, even when
        // it is unread.
        if (IsNewRecord(n.date, now))
            title += "&nbsp;<img src='Images/new.gif' width='35' height='15' />";
        else if (n.datastate == 0)
            title += "<span style='color:red;'>&nbsp;[未阅读]</span>";
        html += "<td width='99%'>" + title + "</td></tr>\n";

        // Subjects are tested in this order, so a subject holding both 通知 and 公告 gets the first
        // picture.
        const char* picture = Contains(n.subject, "通知")   ? "Images/type_notice1.gif"
                              : Contains(n.subject, "通告") ? "Images/type_notice2.gif"
                              : Contains(n.subject, "公告") ? "Images/type_notice3.gif"
                                                            : "Images/empty.gif";
        html += "<tr><td width='22' rowspan='3' valign='top'>\n";
        html += std::string("<img src='") + picture + "' width='22' height='48' />";
        html += "</td><td width='10' rowspan='3'>&nbsp;</td>\n";

        std::string publisher =
            n.dispunits.empty()
                ? "<span style='width:300px;'>发布人:" + HtmlText(n.sendername) + "</span>"
                : "<span style='width:300px;'>发文单位:" + HtmlText(n.dispunits) + " (" +
                      HtmlText(n.sendername) + ")</span>";
        std::string time;
        // A record with an expiry date shows that date, or 已过期 once it has expired; a record
        // without one shows its relative publish date.
        if (n.expdate != 0)
            time = "有效期:" + (IsExpired(n.expdate, now)
                                    ? std::string("<span class='grayertext'>已过期</span>")
                                    : FormatLocal(n.expdate, "%Y年%m月%d日"));
        else
            time = "发布时间:" + FormatRelativeDate(n.date);
        html += "<td height='25' class='subtitletext'>" + publisher + time + "</td></tr>\n";

        // Basic entities in the shortened body are decoded and then escaped once by HtmlText, so
        // they are not escaped twice.
        const std::string extract = DecodeBasicEntities(ShortenText(300, n.body));
        html += "<tr><td style='line-height:24px;'><a class='linkcontent1' href='#open|" + id +
                "'>" + HtmlText(extract) + "</a></td></tr>\n";

        std::string actions;
        if (n.hasreceipt)
            actions +=
                "<input type='button' class='button2' value='发送回执' "
                "onClick='javascript:navigate(\"#open|" +
                HtmlText(platform::text::EscapeJsString(n.dataid)) + "\");' />&nbsp;&nbsp;";
        actions += "<a class='small_bluelink' href='#open|" + id + "'>阅读详细内容</a>";
        html += "<tr><td height='30' align='right'>" + actions + "</td></tr>\n";

        html += "</table>\n";
        html += "</td></tr>\r\n";
        ++row;
    }
    html += "</table>";
    return html;
}

// Records are separated by a dotted row, and unread ones (datastate 0) are bold. Hint rows carry
// no link, which matches the list window, where hint lists open nothing; law items link to open.
std::string CorpHintLawRows(NoticeListKind kind, const std::vector<SNoticeInfo>& records) {
    std::string html = "<table width='100%' cellpadding='10' cellspacing='0'>";
    bool first = true;
    for (const SNoticeInfo& n : records) {
        html += first ? "<tr><td>" : "<tr><td class='line_dot'></td></tr> <tr><td>";
        first = false;
        html += "<table width='100%' cellpadding='2' cellspacing='0'>\n";
        html += n.datastate != 0 ? "<tr>\n" : "<tr style='font-weight:bold;'>\n";
        if (kind == NoticeListKind::Hints) {
            const char* picture = Contains(n.subject, "发票")   ? "Images/type_hints1.gif"
                                  : Contains(n.subject, "申报") ? "Images/type_hints2.gif"
                                                                : "Images/type_hints3.gif";
            html += std::string("<td width='40' valign='top'><img src='") + picture +
                    "' width='25' height='31' /></td>";
            html += "<td style='line-height:22px' valign='top'><div style='color:#000000;'>" +
                    HintTextHtml(n.subject) + "</div></td>";
            html += "<td width='90' valign='top'><div style='color:#F05B01;'>" +
                    FormatRelativeDate(n.date) + "</div></td>";
        } else {
            std::string cell;
            if (!n.noticetype.empty())
                cell +=
                    "<span style='color:#F05B01;'>[" + HtmlText(n.noticetype) + "]&nbsp;</span>";
            if (n.hasattachments)
                cell += "<img src='Images/attchment.gif' width='16' height='16' />";
            cell += "<a class='linkcontent2' href='#open|" + HtmlText(n.dataid) + "'>" +
                    HtmlText(n.subject) + "</a>";
            html += TextCell(cell);
            html += "<td width='90'><div style='color:#F05B01;'>" + FormatRelativeDate(n.date) +
                    "</div></td>\n";
        }
        html += "</tr></table>";
        html += "</td></tr>\r\n";
    }
    html += "</table>";
    return html;
}

}  // namespace

// Attribute escaping is used for element text as well, so one function serves both.
std::string HtmlText(const std::string& text) { return platform::text::EscapeXmlAttribute(text); }

// Splits the plain text at each newline, escapes each piece and joins the pieces with <br />:
// "a\nb" gives "a<br />b", and a trailing newline gives a trailing <br />.
std::string HintTextHtml(const std::string& stored) {
    const std::string plain = HintPlainText(stored);
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = plain.find('\n', start);
        // For the last piece, at is npos, and substr takes the rest of the text.
        out += HtmlText(plain.substr(start, at - start));
        if (at == std::string::npos) break;
        out += "<br />";
        start = at + 1;
    }
    return out;
}

// An item expires at the local midnight that starts the day after its expiry date: dated any time
// on the 5th, it counts as expired from 00:00 on the 6th. An expiry of 0 never expires.
bool IsExpired(Time expdate, Time now) {
    if (expdate == 0) return false;
    const std::time_t value = static_cast<std::time_t>(expdate);
    std::tm tm{};
    localtime_r(&value, &tm);
    tm.tm_hour = 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    // mktime normalises a day past the month's end, and tm_isdst -1 lets it work out daylight
    // saving itself.
    tm.tm_mday += 1;
    tm.tm_isdst = -1;
    const std::time_t nextDay = std::mktime(&tm);
    return now >= static_cast<Time>(nextDay);
}

// Counts whole hours: a record 259199 seconds old gives 71 and is new, while 259200 seconds gives
// 72 and is not. A date after now also counts as new.
bool IsNewRecord(Time date, Time now) { return (now - date) / 3600 < 72; }

// Flag 0 starts at GetMonthStart(now, -1) and flag 1 at GetMonthStart(now, -3); any other flag
// gives 0, no lower bound, which is how a list shows every date.
Time SinceOfDateFlag(int dateFlag, Time now) {
    if (dateFlag == 0) return GetMonthStart(now, -1);
    if (dateFlag == 1) return GetMonthStart(now, -3);
    return 0;
}

// The date filter cycles 0, 1, 2, 0; an unknown flag goes back to 0.
int NextDateFlag(int dateFlag) { return dateFlag == 0 ? 1 : (dateFlag == 1 ? 2 : 0); }

ReadCount CountReaders(const std::string& recvcorps,
                       const std::vector<SNoticeReaderInfo>& receipts) {
    // One pass over the receipts into hash sets, one over the receivers:
    // linear in both. The enterprise ids are looked up in place; the set of
    // persons is made at the first receiver that is a person.
    std::unordered_set<std::string_view> corps;
    // The set holds views into the receipts' strings, so it is usable only while receipts lives,
    // which covers this call.
    corps.reserve(receipts.size());
    // An enterprise id counts without the blanks and tabs around it, as the reading list reads it.
    for (const SNoticeReaderInfo& r : receipts)
        if (const std::string_view id = Trim(r.corpid, kSpaceTab); !id.empty()) corps.insert(id);
    std::unordered_set<std::string> persons;
    bool personsMade = false;
    auto makePersons = [&] {
        personsMade = true;
        persons.reserve(receipts.size());
        for (const SNoticeReaderInfo& r : receipts) {
            if (r.user.empty()) continue;
            if (r.user.find('<') == std::string::npos)
                persons.insert(platform::text::AsciiLower(r.user));
            else
                persons.insert(platform::text::AsciiLower(SMailAddress(r.user).Address()));
        }
    };
    ReadCount count;
    SMailAddress address;
    // The entries between ";" (empty ones skipped).
    const std::string_view text = recvcorps;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view entry = text.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) continue;
        // Every non-empty entry counts as a receiver, even one whose parse gives no user and so
        // can never count as read: "X;;Y;" has two receivers.
        ++count.all;
        address.Parse(entry);
        if (address.user.empty()) continue;
        if (!address.valid) {  // an enterprise: name<corpid>
            if (corps.count(Trim(address.user, kSpaceTab))) ++count.read;
        } else {
            if (!personsMade) makePersons();
            // Persons match by lower-cased address. In makePersons, a receipt user containing '<'
            // is parsed for its address first, so both sides compare the same form.
            if (persons.count(platform::text::AsciiLower(address.Address()))) ++count.read;
        }
    }
    return count;
}

// A notice with no receivers shows "-". Otherwise the cell shows read / all: 3 readers of 10 give
// a read link 3 and a readall link 10, while 0 readers give a plain 0 with no link. The list
// window turns these links into reading-list modes 0 and 2.
std::string ReadCountCell(const std::string& dataid, const ReadCount& count) {
    if (count.all < 1) return "-";
    const std::string id = HtmlText(dataid);
    const std::string read =
        count.read < 1 ? std::string("0")
                       : "<a href='#read|" + id + "'>" + std::to_string(count.read) + "</a>";
    const std::string all = "<a href='#readall|" + id + "'>" + std::to_string(count.all) + "</a>";
    return read + "&nbsp;/&nbsp;" + all;
}

std::string BuildBureauRows(NoticeListKind kind, const std::vector<SNoticeInfo>& records,
                            const std::vector<ReadCount>& counts) {
    std::string html = kBureauHead[ListDataType(kind) - 1];
    for (std::size_t row = 0; row < records.size(); ++row) {
        const SNoticeInfo& n = records[row];
        // Even rows (0, 2, ...) carry the alternate row class.
        html += row % 2 == 0 ? kRowStartEven : kRowStartOdd;
        html += IconCell(n);
        const std::string date =
            "<td align='center'>" + FormatLocal(n.date, "%Y-%m-%d") + "</td>\n";
        switch (kind) {
            case NoticeListKind::Notices:
                html += TextCell(TitleLink(n));
                html += TextCell(
                    ReadCountCell(n.dataid, row < counts.size() ? counts[row] : ReadCount{}));
                html += date;
                break;
            case NoticeListKind::Hints:
                html += TextCell(HintTextHtml(n.subject));
                html += TextCell(HtmlText(n.sendername));
                html += date;
                break;
            case NoticeListKind::Laws:
                html += TextCell(TitleLink(n));
                html += TextCell(HtmlText(n.noticetype));
                html += date;
                break;
        }
        html += "</tr>\n";
    }
    html += "</table>";
    return html;
}

std::string BuildCorpRows(NoticeListKind kind, const std::vector<SNoticeInfo>& records, Time now) {
    if (kind == NoticeListKind::Notices) return CorpNoticeRows(records, now);
    return CorpHintLawRows(kind, records);
}

// Law lists have no empty text; an empty page shows an empty table.
std::string EmptyListText(NoticeListKind kind) {
    switch (kind) {
        case NoticeListKind::Notices:
            return "无任何通知公告.";
        case NoticeListKind::Hints:
            return "无任何提醒信息";
        case NoticeListKind::Laws:
            break;
    }
    return {};
}

// The label follows the flag, and any flag other than 0 or 1 reads as the full list. Notices with
// flag 1 and 8 records give 最近三月(共8条).
std::string ListTipHtml(NoticeListKind kind, int dateFlag, int total) {
    const bool notices = kind == NoticeListKind::Notices;
    const char* label = dateFlag == 0   ? (notices ? "最新消息(共" : "最新提醒(共")
                        : dateFlag == 1 ? "最近三月(共"
                                        : (notices ? "通知公告(共" : "全部提醒(共");
    return std::string(label) + std::to_string(total) + "条)";
}

// Links to the next range in the cycle, with that range's count: from flag 0 the link is
// #dateflag|1, labelled 最近三月.
std::string ListFootHtml(NoticeListKind kind, int dateFlag, int nextCount) {
    const int next = NextDateFlag(dateFlag);
    const char* label = next == 1   ? "最近三月"
                        : next == 2 ? "查看全部"
                                    : (kind == NoticeListKind::Notices ? "最新消息" : "最新提醒");
    return "<a class='normallink' href='#dateflag|" + std::to_string(next) +
           "'><span style='font-weight:bold'>" + label + "(共" + std::to_string(nextCount) +
           "条)</span></a>";
}

}  // namespace vostry
