/*
 * Builds the HTML fragments of the notice, law, reply and reading-list views by joining fixed
 * table markup with escaped record text. It also rebuilds a notice's receiver list and marks who
 * has read it. LoadReadingRows calls BuildReadingRows, then fetches every receipt and hands them
 * to MatchReceipts. CountReadRows and ReadingListHtml then read the same rows vector.
 * AttachmentBlockHtml and ReplyListHtml write "#file|n" and "#file|r-n" links, and ParseFileLink
 * decodes exactly these forms, so the writers and the parser must change together.
 */
#include "plugin/notices/view/NoticeViewHtml.h"

#include <cctype>
#include <charconv>
#include <ctime>
#include <unordered_map>

#include "platform/text/text.h"
#include "plugin/core/ArchiveRecords.h"
#include "plugin/core/NoticeMessages.h"
#include "plugin/notices/view/HtmlSanitizer.h"

namespace vostry {
namespace {

using platform::text::AppendEscapedHtml;
using platform::text::EscapeHtml;
using platform::text::kSpaceTab;
using platform::text::Trim;

// Only plain ASCII digits pass the loop, so a sign, a blank or an empty text is refused before
// from_chars runs. from_chars then refuses anything past int range: "007" gives 7, while
// "99999999999" gives false.
bool ParseIndex(std::string_view text, int& value) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

constexpr const char* kLineDot =
    "<tr><td colspan='3' height='10' background='Skin/Default/line_dot.gif'></td></tr>";
constexpr const char* kReadingSeparator =
    "<tr><td height='10' colspan='3' background='Skin/Default/line_1.gif'></td></tr>";

}  // namespace

// The text is escaped first so that the "<br>" tags added afterwards stay markup. The loop then
// turns each line break in the escaped text into a tag.
std::string ReplyBodyHtml(std::string_view body) {
    const std::string escaped = EscapeHtml(body);
    std::string out;
    out.reserve(escaped.size());
    for (size_t i = 0; i < escaped.size(); ++i) {
        const char c = escaped[i];
        if (c == '\r') {
            // A CR directly followed by LF counts as one break: "a\r\nb" gives "a<br>b", while
            // "a\r\rb" gives two breaks.
            if (i + 1 < escaped.size() && escaped[i + 1] == '\n') ++i;
            out += "<br>";
        } else if (c == '\n') {
            out += "<br>";
        } else {
            out += c;
        }
    }
    return out;
}

std::string FormatLocalTime(Time t, const char* format) {
    const std::time_t seconds = static_cast<std::time_t>(t);
    std::tm local{};
    // localtime_r fails for a time it cannot convert, and the result is then an empty string
    // rather than a formatted value.
    if (!localtime_r(&seconds, &local)) return {};
    char buffer[128];
    // strftime returns 0 when the text does not fit in the 128 bytes, so an overlong format also
    // yields an empty string.
    const size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

bool IsValidityExpired(Time expdate, Time now) {
    if (expdate == 0) return false;
    const std::time_t seconds = static_cast<std::time_t>(expdate);
    std::tm day{};
    if (!localtime_r(&seconds, &day)) return false;
    // Adding one day to the broken-down date and letting mktime normalise it rolls a 31st over
    // into the next month. tm_isdst = -1 lets mktime choose whether daylight saving applies at
    // that midnight.
    day.tm_mday += 1;
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    day.tm_isdst = -1;
    const std::time_t nextDay = std::mktime(&day);
    return now >= static_cast<Time>(nextDay);
}

std::string AttachmentLinkHtml(const SAttachment& attachment, const std::string& link) {
    return "<a href='#file|" + EscapeHtml(link) + "'>" + EscapeHtml(attachment.name) +
           "</a>&nbsp(" + std::to_string(attachment.size) + " KB)";
}

std::string AttachmentBlockHtml(const std::vector<SAttachment>& attachments) {
    if (attachments.empty()) return {};
    std::string html = "<p>附件：</p><table cellpadding='0' cellspacing='0' border='0'>";
    for (size_t i = 0; i < attachments.size(); ++i) {
        // The link argument is the attachment's position in this vector, which ParseFileLink reads
        // back with reply left at -1.
        html += "<tr><td>" + AttachmentLinkHtml(attachments[i], std::to_string(i)) + "</td></tr>";
        html += kLineDot;
    }
    html += "</table>";
    return html;
}

std::string LawInfoHtml(const SNoticeInfo& item) {
    return "发文单位：" + EscapeHtml(item.sendername) + "<br>发布日期：" +
           FormatLocalTime(item.date, "%Y-%m-%d");
}

std::string NoticeInfoHtml(const SNoticeInfo& notice, Time now) {
    std::string first;
    // A notice with dispatching units shows them joined to the sender as "units - sender"; without
    // units it shows the sender alone under a different label.
    if (!notice.dispunits.empty())
        first = "<span>发文单位:" + EscapeHtml(notice.dispunits) + " - " +
                EscapeHtml(notice.sendername) + "</span>";
    else
        first = "<span>发布人:" + EscapeHtml(notice.sendername) + "</span>";
    first += "&nbsp;&nbsp;&nbsp;&nbsp;<span>字轨号:" + EscapeHtml(notice.refno) + "</span>";

    std::string second = "<span>发布日期:" + FormatLocalTime(notice.date, "%Y年%m月%d日") +
                         "</span>&nbsp;&nbsp;&nbsp;&nbsp;";
    // An expdate of 0 adds no validity text at all, neither a date nor the expired mark.
    if (notice.expdate != 0) {
        if (IsValidityExpired(notice.expdate, now))
            second += "<span class='grayertext'>(已过期)</span>";
        else
            second += "有效期:" + FormatLocalTime(notice.expdate, "%Y年%m月%d日");
    }
    return "<div>" + first + "</div><div>" + second + "</div>";
}

std::string ReplyListHtml(const std::vector<SNoticeReplyInfo>& replies) {
    std::string html = "<table width='100%' cellpadding='0' cellspacing='0'>";
    for (size_t r = 0; r < replies.size(); ++r) {
        const SNoticeReplyInfo& reply = replies[r];
        html += "<tr><td><table width='100%' cellpadding='0' cellspacing='0'><tr><td>";
        // Each reply heads its own nested table with a "#info|" link carrying the sender's address
        // and showing the real name.
        html += "<a href='#info|" + EscapeHtml(reply.sender) + "'>" +
                EscapeHtml(reply.userrealname) + "</a> &nbsp;&nbsp; (" +
                FormatLocalTime(reply.date, "%Y-%m-%d") + ")</td></tr>";
        std::string inner =
            "<table width='90%' cellpadding='2' cellspacing='0' align='center'><tr><td>" +
            ReplyBodyHtml(reply.body) + " </td></tr>";
        if (!reply.attachments.empty()) {
            inner += "<tr><td height='10' background='Skin/Default/line_dot.gif'></td></tr>";
            inner += "<tr><td><table cellpadding='0' cellspacing='0' border='0'>";
            // Link arguments join the reply's position on this page and the attachment's position,
            // e.g. the third attachment of the second reply is "1-2".
            for (size_t i = 0; i < reply.attachments.size(); ++i)
                inner += "<tr><td>" +
                         AttachmentLinkHtml(reply.attachments[i],
                                            std::to_string(r) + "-" + std::to_string(i)) +
                         "</td></tr>";
            inner += "</table></td></tr>";
        }
        inner += "</table>";
        html += "<tr><td>" + inner + "</td></tr>";
        html += "</table></td></tr>";
        html += "<tr><td height='10' background='Skin/Default/line_1.gif'></td></tr>";
    }
    html += "</table>";
    return html;
}

bool ParseFileLink(std::string_view argument, FileLinkTarget& target) {
    // Only the first dash splits the text: "2-1-0" fails because "1-0" holds a dash, which
    // ParseIndex refuses.
    const size_t dash = argument.find('-');
    FileLinkTarget parsed;
    if (dash == std::string_view::npos) {
        if (!ParseIndex(argument, parsed.index)) return false;
    } else {
        if (!ParseIndex(argument.substr(0, dash), parsed.reply) ||
            !ParseIndex(argument.substr(dash + 1), parsed.index))
            return false;
    }
    // Results go into a local first, so `target` is left untouched whenever parsing fails. "3"
    // gives reply -1 and index 3.
    target = parsed;
    return true;
}

std::vector<SReadingRow> BuildReadingRows(std::string_view recvcorps) {
    // The entries between ";" (empty ones skipped), read from the last.
    std::vector<std::string_view> entries;
    // Empty pieces are dropped: "a;;b;" yields the entries "a" and "b", which become rows in the
    // order b, a.
    for (size_t start = 0; start < recvcorps.size();) {
        size_t end = recvcorps.find(';', start);
        if (end == std::string_view::npos) end = recvcorps.size();
        if (end > start) entries.push_back(recvcorps.substr(start, end - start));
        start = end + 1;
    }
    std::vector<SReadingRow> rows;
    rows.reserve(entries.size());
    SMailAddress address;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        address.Parse(*it);
        SReadingRow row;
        // An entry that parses as an address becomes a person row. Otherwise the trimmed user part
        // becomes the corpid. If that trims to empty, the row is neither kind, and MatchReceipts
        // never fills it.
        if (address.valid) {
            row.reader.user = address.Address();
            row.reader.userrealname = address.GetDisplayName();
        } else {
            row.reader.corpid = Trim(address.user, kSpaceTab);
            row.reader.corpname = address.name;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void MatchReceipts(std::vector<SReadingRow>& rows, const std::vector<SNoticeReaderInfo>& receipts) {
    // Each row is read when a receipt fits it, as the list's count has it:
    // enterprise rows by id, persons by address. The rows of one key are
    // chained from the first, so a receipt reaches all of them.
    constexpr size_t kNone = static_cast<size_t>(-1);
    std::unordered_map<std::string, size_t> byCorp, byUser;
    std::vector<size_t> next(rows.size(), kNone);
    // Walking backwards leaves each map entry on the lowest row of its key, and next[] links it to
    // the later rows of that key. For example, if rows 0 and 2 share corp "A", the map ends with
    // A=0, next[0]=2 and next[2]=kNone, so fill visits row 0 and then row 2.
    for (size_t i = rows.size(); i-- > 0;) {
        const SNoticeReaderInfo& reader = rows[i].reader;
        if (reader.corpid.empty() && reader.user.empty()) continue;  // fits nobody
        auto [at, added] = rows[i].IsEnterprise()
                               ? byCorp.try_emplace(reader.corpid, kNone)
                               : byUser.try_emplace(platform::text::AsciiLower(reader.user), kNone);
        next[i] = at->second;
        at->second = i;
    }
    auto fill = [&](size_t at, const SNoticeReaderInfo& receipt) {
        for (; at != kNone; at = next[at]) {
            SReadingRow& row = rows[at];
            const bool enterprise = row.IsEnterprise();
            // Each receipt overwrites the rows it reaches, so when several receipts hit one row
            // the last in `receipts` wins.
            row.reader.user = receipt.user;
            row.reader.userrealname = receipt.userrealname;
            // The row stays the kind it was chosen as.
            if (enterprise) {
                // An enterprise row keeps its corpid, so it stays an enterprise row. An empty
                // corpname in the receipt keeps the name taken from recvcorps.
                row.reader.corpname =
                    receipt.corpname.empty() ? row.reader.corpname : receipt.corpname;
            } else {
                row.reader.corpid.clear();
                row.reader.corpname = receipt.corpname;
            }
            row.reader.date = receipt.date;
            row.reader.isread = 1;
        }
    };
    for (const SNoticeReaderInfo& receipt : receipts) {
        const std::string corpid(Trim(receipt.corpid, kSpaceTab));
        // One receipt may hit both an enterprise chain, through its corpid, and a person chain,
        // through its user; both are then filled.
        if (!corpid.empty())
            if (auto it = byCorp.find(corpid); it != byCorp.end()) fill(it->second, receipt);
        // When no person rows exist, the address parsing below is skipped.
        if (receipt.user.empty() || byUser.empty()) continue;
        // A sender given as "name <address>" is read by its address.
        const std::string user =
            receipt.user.find('<') == std::string::npos
                ? platform::text::AsciiLower(receipt.user)
                : platform::text::AsciiLower(SMailAddress(receipt.user).Address());
        // A "<...>" text whose address parses empty matches nobody.
        if (user.empty()) continue;
        if (auto it = byUser.find(user); it != byUser.end()) fill(it->second, receipt);
    }
}

bool LoadReadingRows(CTaxDataManager& manager, const SNoticeInfo& notice,
                     std::vector<SReadingRow>& rows, std::string* error) {
    // The rows are built before the query, so on failure the caller already holds the full list
    // with every row unread.
    rows = BuildReadingRows(notice.recvcorps);
    // No receivers means no query is made at all.
    if (rows.empty()) return true;
    std::vector<SNoticeReaderInfo> receipts;
    int total = 0;
    SErrorInfo result;
    SListQuery query;
    // A page size of -1 together with the notice's dataid as parent asks for the receipts of this
    // notice only.
    query.pagesize = -1;
    query.parentid = notice.dataid;
    if (!QueryNoticeReaders(manager, query, result, receipts, total)) {
        if (error) *error = result.Message;
        return false;
    }
    MatchReceipts(rows, receipts);
    return true;
}

int CountReadRows(const std::vector<SReadingRow>& rows) {
    int n = 0;
    for (const SReadingRow& row : rows) n += row.reader.isread ? 1 : 0;
    return n;
}

const char* ReadingListCaption(int mode) {
    switch (mode) {
        case 0:
            return "已阅读名单";
        case 1:
            return "未阅读名单";
        default:
            return "阅读名单";
    }
}

namespace {

void AppendNameLink(std::string& html, const SReadingRow& row) {
    const SNoticeReaderInfo& r = row.reader;
    const bool enterprise = row.IsEnterprise();
    html += "<a href='#info|";
    // An enterprise row links its corpid and shows its corpname; a person row links its address
    // and shows the real name.
    AppendEscapedHtml(html, enterprise ? r.corpid : r.user);
    html += "'><b>";
    AppendEscapedHtml(html, enterprise ? r.corpname : r.userrealname);
    html += "</b></a>";
}

void AppendPersonLink(std::string& html, const SReadingRow& row) {
    const SNoticeReaderInfo& r = row.reader;
    html += "<a href='#info|";
    AppendEscapedHtml(html, r.user);
    html += "'>";
    // The link always carries row.reader.user. An enterprise row that no receipt has filled has an
    // empty user here, so its link and text are both empty.
    AppendEscapedHtml(html, row.IsEnterprise() ? r.userrealname : r.user);
    html += "</a>";
}

}  // namespace

std::string ReadingListHtml(int mode, const std::vector<SReadingRow>& rows) {
    std::string html = "<table width='95%' cellpadding='5' cellspacing='0' align='center'>";
    // 400 bytes per row is only a size estimate; the string still grows past it if needed.
    html.reserve(rows.size() * 400);
    for (const SReadingRow& row : rows) {
        // Mode 0 gives three columns (name, reader, read date) and mode 1 gives two (name, then
        // phone or person). Any other mode shows the read state as text.
        if (mode == 0) {
            if (!row.reader.isread) continue;
            html += "<tr><td width='40%'>";
            AppendNameLink(html, row);
            html += "</td><td width='30%'>";
            AppendPersonLink(html, row);
            html += "</td><td width='30%'>";
            html += FormatLocalTime(row.reader.date, "%Y-%m-%d");
            html += "</td></tr>";
        } else if (mode == 1) {
            if (row.reader.isread) continue;
            html += "<tr><td width='50%'>";
            AppendNameLink(html, row);
            html += "</td><td>";
            if (row.IsEnterprise()) {
                if (!row.phone.empty()) {
                    html += "电话：";
                    AppendEscapedHtml(html, row.phone);
                }
            } else {
                AppendPersonLink(html, row);
            }
            html += "</td></tr>";
        } else {
            html += "<tr><td width='50%'>";
            AppendNameLink(html, row);
            html += "</td><td width='30%'>";
            AppendPersonLink(html, row);
            html += "</td><td width='10%'>";
            html += row.reader.isread ? "(已读)" : "(未读)";
            html += "</td></tr>";
        }
        // The separator follows only the rows actually written, since skipped rows `continue`
        // before reaching it.
        html += kReadingSeparator;
    }
    html += "</table>";
    return html;
}

}  // namespace vostry
