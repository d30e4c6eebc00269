/*
 * Turns archive records into the HTML fragments that the online-acceptance windows put into their
 * pages, and reads those records from the data manager. ReadLines runs the submission query and,
 * when asked, one reply query per submission. LoadArchivesListPage and LoadArchivesHistory hand
 * the resulting lines to the table builders and return the finished fragments. The builders only
 * concatenate strings: every stored text passes through EscapeHtml, and dates through
 * FormatListDate or FormatRelativeDate. Each link's href has the form '#command|id', which the
 * windows receive as a command and an argument.
 */
#include "plugin/archives/ArchivesHtml.h"

#include <ctime>

#include "platform/log/log.h"
#include "platform/text/text.h"
#include "plugin/core/ArchiveMessages.h"
#include "plugin/core/DataResults.h"
#include "plugin/core/TaxData.h"
#include "plugin/core/VostryUtils.h"
#include "plugin/dialogs/YVHtmlDialog.h"

namespace vostry {

namespace {

using platform::text::EscapeHtml;

constexpr char kLogWhere[] = "Vostry/Archives";

// A state of -1 marks a draft, stored but not sent. The lists link a draft to its own command and
// show it as not yet sent rather than as awaiting a reply.
bool IsDraft(const SArchivesInfo& info) { return info.state == -1; }

// A text for a double-quoted script string inside an HTML attribute: the
// JSON string literal without its quotes, then HTML-escaped.
std::string AttributeScriptString(const std::string& text) {
    // ScriptString yields a quoted JSON literal; dropping its first and last character leaves the
    // encoded body, so the caller can wrap it in its own double quotes inside a single-quoted
    // attribute.
    const std::string literal = ScriptString(text);
    return EscapeHtml(std::string_view(literal).substr(1, literal.size() - 2));
}

}  // namespace

std::string FormatListDate(Time t) {
    std::tm tm{};
    const std::time_t tt = static_cast<std::time_t>(t);
    // The day is taken in the machine's local time zone, so a time near midnight can fall on a
    // different day than in UTC.
    localtime_r(&tt, &tm);
    char buf[32];
    // strftime returns 0 when the text does not fit, which gives an empty string; a normal result
    // is ten characters, well inside the 32-byte buffer.
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return std::string(buf, n);
}

std::string BuildIncomingArchivesTable(const std::vector<SArchivesInfo>& submissions) {
    std::string html =
        "<table width='100%' cellpadding='5' cellspacing='0'>\n<tr class='captionrow'>\n"
        "<td width='5%'>&nbsp;</td><td width='30%'><span class='captionspan'>类别</span></td>"
        "<td width='40%'><span class='captionspan'>提交企业</span></td>"
        "<td width='15%'><span class='captionspan'>提交时间</span></td>"
        "<td width='10%'><span class='captionspan'>状态</span></td></tr>\n";
    for (std::size_t i = 0; i < submissions.size(); ++i) {
        const SArchivesInfo& s = submissions[i];
        // Rows 0, 2, 4 and so on get the alternate style, so the striping starts with the first
        // submission.
        html += i % 2 == 0 ? "<tr class='alternantrow'>\n" : "<tr>\n";
        html += "<td height='30'>&nbsp;</td>\n";
        // The '#open1|id' link makes the list window open the archive view of this submission.
        html += "<td><a href='#open1|" + EscapeHtml(s.id) + "'>" + EscapeHtml(s.templatename) +
                "</a></td>\n";
        // With an organisation name the sender reads 'organisation-person': corpname A and
        // sendername B give 'A-B'. Without one, the person's name stands alone.
        const std::string sender =
            s.corpname.empty() ? s.sendername : s.corpname + "-" + s.sendername;
        html += "<td>" + EscapeHtml(sender) + "</td>\n";
        html += "<td>" + FormatListDate(s.date) + "</td>\n";
        // Only state 0 is shown as unprocessed, in red; any other state, the draft value -1
        // included, shows as replied.
        html += s.state != 0 ? "<td>已回复</td>\n"
                             : "<td><div style='font-weight:bold;color:red;'>未处理</div></td>\n";
        html += "</tr>\n";
    }
    html += "</table>";
    return html;
}

std::string BuildOwnArchivesTable(const std::vector<SArchiveLine>& lines) {
    std::string html = "<table width='100%' cellpadding='10' cellspacing='0'>";
    for (const SArchiveLine& line : lines) {
        const SArchivesInfo& s = line.info;
        const bool draft = IsDraft(s);
        html +=
            "<tr><td><table width='100%' cellpadding='2' cellspacing='0'>"
            "<tr bgcolor='#EAF1FA'>\n";
        // Drafts link with open2, which reopens the new-archive dialog on the draft; sent
        // submissions link with open1, the archive view.
        html += std::string("<td><a class='linktitle' href='#") + (draft ? "open2" : "open1") +
                "|" + EscapeHtml(s.id) + "'>" + EscapeHtml(s.templatename) + "</a></td>";
        html += "<td width='100'><div style='color:#943603;text-align:right;'>" +
                FormatRelativeDate(s.date) + "</div></td>";
        html += "</tr></table>\n";
        html += "<table cellpadding='2' cellspacing='0'>\n";
        // With no replies, one placeholder row tells a draft that was never sent from a submission
        // still awaiting a reply.
        if (line.replies.empty()) {
            html += draft ? "<tr><td width='30'>&nbsp;</td><td>[暂未发送]</td></tr>"
                          : "<tr><td width='30'>&nbsp;</td><td>[暂无回复]</td></tr>";
        }
        // Each reply gets its own row with date, body and auditor, in the order the query returned
        // them.
        for (const SArchivesWF& reply : line.replies) {
            html += "<tr><td width='30'>&nbsp;</td><td width='80'>[" +
                    FormatRelativeDate(reply.date) + "]</td><td style='color:#C90101;'>" +
                    EscapeHtml(reply.body) + "</td><td>" + EscapeHtml(reply.auditorname) +
                    "</td></tr>\n";
        }
        html += "</table>\n</td></tr>";
    }
    html += "</table>";
    return html;
}

std::string ArchivesTipText(int total) { return "共有" + std::to_string(total) + "条受理记录"; }

std::string BuildTemplateGridHtml(const std::vector<SArchivesTemplate>& templates) {
    std::string html =
        "<table width='90%' cellpadding='8' cellspacing='0' border='0' align='center'>";
    const std::size_t n = templates.size();
    // Rows round up: n templates need (n+2)/3 rows. For example, 7 templates give 3 rows, and the
    // last row holds one template and a single filler cell.
    const std::size_t rows = (n + 2) / 3;
    for (std::size_t row = 0; row < rows; ++row) {
        html += "<tr>";
        for (std::size_t col = 0; col < 3; ++col) {
            const std::size_t i = row * 3 + col;
            if (i >= n) {
                // One filler cell closes a short last row.
                html += "<td>&nbsp;</td>";
                break;
            }
            const SArchivesTemplate& t = templates[i];
            const std::string id = EscapeHtml(t.id);
            const std::string name = EscapeHtml(t.name);
            // The image URLs are HTML-escaped for the src attribute but script-encoded for the
            // mouse handlers, which swap between the hover image and the normal image.
            const std::string image = TemplateImageUrl(t.image);
            const std::string hover = TemplateImageUrl(t.hoverimage);
            html +=
                "<td align='center' valign='middle'>"
                "<table cellpadding='4' cellspacing='0' border='0'><tr><td align='center'>";
            html += "<a href='#open|" + id + "' title='" + name + "'><img src='" +
                    EscapeHtml(image) + "' border='0' onmouseover='changeImage(this, \"" +
                    AttributeScriptString(hover) + "\")' onmouseout='changeImage(this, \"" +
                    AttributeScriptString(image) + "\")' /></a>";
            html += "</td></tr><tr><td align='center'><a class='linktitle' href='#open|" + id +
                    "'>" + name + "</a></td></tr></table></td>";
        }
        html += "</tr>";
    }
    html += "</table>";
    return html;
}

std::string BuildHistoryHtml(const std::vector<SArchiveLine>& lines, int count) {
    std::string html =
        "<table width='95%' cellpadding='10' cellspacing='0' border='0' align='center'>\n";
    for (const SArchiveLine& line : lines) {
        const SArchivesInfo& s = line.info;
        const bool draft = IsDraft(s);
        // History links carry their own commands, one for drafts and one for sent submissions,
        // distinct from the list's open1 and open2.
        html += std::string("<tr>\n<td width='30%'><a class='normallink' href='#") +
                (draft ? "openhistroy2" : "openhistroy1") + "|" + EscapeHtml(s.id) + "'>" +
                EscapeHtml(s.templatename) + "</a></td>\n";
        // The date shown is the newest reply's date when there is a reply (replies come newest
        // first); otherwise it is the submission's own date.
        Time shown = s.date;
        if (!line.replies.empty()) {
            shown = line.replies.front().date;
            // Only the newest reply's body is shown. ShortenText cuts it to kHistoryReplyWidth
            // before escaping, so the cut works on the raw text and never splits an entity.
            html += "<td>" +
                    EscapeHtml(ShortenText(kHistoryReplyWidth, line.replies.front().body)) +
                    "</td>\n";
        } else if (draft) {
            html += "<td><span class='grayertext'>[未发送]</span></td>\n";
        } else {
            html += "<td><span class='grayertext'>[暂无回复]</span></td>\n";
        }
        html += "<td width='15%'><div style='color:#F05B01;'>" + FormatRelativeDate(shown) +
                "</div></td></tr>";
    }
    html += "</table>";
    html += "<div style='height:25;'></div>\n";
    // The 'more' line always follows. It shows the count passed in, which covers all submissions
    // and not only the lines shown.
    html +=
        "<div style='font-weight:bold' align='right'><a class='normallink' "
        "href='#histroymore'>更多(共" +
        std::to_string(count) + "条)&gt;&gt;</a>&nbsp;&nbsp;</div>\n";
    return html;
}

namespace {

// The submissions of one page with, when asked, the replies of each.
bool ReadLines(CTaxDataManager& manager, const SListQuery& query, bool withReplies,
               std::vector<SArchiveLine>& lines, int& total) {
    SErrorInfo error;
    std::vector<SArchivesInfo> submissions;
    // total is zeroed first, so a failed query reports 0.
    total = 0;
    if (!QueryArchives(manager, query, error, submissions, total)) {
        platform::log::Warning(kLogWhere, "the submissions cannot be read: " + error.Message);
        return false;
    }
    // lines is cleared only after the query has succeeded, so a failure leaves the caller's vector
    // as it was.
    lines.clear();
    lines.reserve(submissions.size());
    for (SArchivesInfo& info : submissions) {
        SArchiveLine line;
        line.info = std::move(info);
        if (withReplies) {
            SErrorInfo replyError;
            int replyTotal = 0;
            // One reply query runs per submission when replies are asked for: a full page of 15
            // costs 16 queries in all.
            if (!QueryArchiveAudits(manager, line.info.id, replyError, line.replies, replyTotal)) {
                platform::log::Warning(kLogWhere,
                                       "the replies cannot be read: " + replyError.Message);
                line.replies.clear();  // counts as no reply
            }
        }
        // A line whose reply query failed is still listed, with no replies.
        lines.push_back(std::move(line));
    }
    return true;
}

}  // namespace

bool LoadArchivesListPage(CTaxDataManager& manager, const std::string& keyword, int pageIndex,
                          bool bureau, SArchivesListPage& page) {
    SListQuery query;
    query.pagesize = kArchivesPageSize;
    query.pageindex = pageIndex;
    query.keyword = keyword;
    std::vector<SArchiveLine> lines;
    int total = 0;
    // Only the enterprise side reads replies. The bureau table shows each submission's state, so
    // the reply queries are skipped there.
    if (!ReadLines(manager, query, !bureau, lines, total)) return false;
    if (bureau) {
        // The bureau table takes bare records, so each info is moved out of its line; the lines
        // are not used afterwards.
        std::vector<SArchivesInfo> submissions;
        submissions.reserve(lines.size());
        for (SArchiveLine& line : lines) submissions.push_back(std::move(line.info));
        page.content = BuildIncomingArchivesTable(submissions);
    } else {
        page.content = BuildOwnArchivesTable(lines);
    }
    // The pager gets the total of all matches, not the count of this page's rows, so it can number
    // every page.
    page.pager = BuildPagerHtml(total, kArchivesPageSize, pageIndex);
    page.total = total;
    return true;
}

bool LoadArchivesHistory(CTaxDataManager& manager, std::string& html) {
    SListQuery query;
    // Only the three newest submissions are read; the page index is left as SListQuery sets it.
    query.pagesize = kArchivesHistorySize;
    std::vector<SArchiveLine> lines;
    int total = 0;
    // A successful query with no submissions at all still returns false, which hides the history
    // block.
    if (!ReadLines(manager, query, true, lines, total) || total == 0) return false;
    // For the 'more' count, a copy of the query with page size 0 goes to CountData; a negative
    // result falls back to the first query's total.
    SListQuery all = query;
    all.pagesize = 0;
    const int count = CountData(manager, all, taxtype::kArchive);
    html = BuildHistoryHtml(lines, count < 0 ? total : count);
    return true;
}

}  // namespace vostry
