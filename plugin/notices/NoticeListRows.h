// The rows of the notice, hint and law lists as HTML text, built from stored
// records without any window: the bureau's tables (with the read counts of a
// notice) and the enterprise's lists, the tip, the foot and the date filter.
//
// Every text taken from a message (subject, sender name, issuing unit, type,
// the extract of the body) and every id put into a link is HTML-escaped; a
// hint's text keeps only the line breaks ("<br />") its sender put in.
#pragma once

#include <string>
#include <vector>

#include "plugin/core/NoticeRecords.h"

namespace vostry {

enum class NoticeListKind { Notices = 1, Hints = 2, Laws = 3 };

// The message data type of a list (1, 2, 3).
inline int ListDataType(NoticeListKind kind) { return static_cast<int>(kind); }

// Text for HTML element content and quoted attribute values: & < > " ' as
// entity references.
std::string HtmlText(const std::string& text);
// A hint's text as stored: escaped at its sender with its line breaks as
// "<br />"; shown with those line breaks kept and everything else escaped.
std::string HintTextHtml(const std::string& stored);

// --- Dates -----------------------------------------------------------------

// A validity date (end of validity) means the end of that local day: the
// notice is expired from the next day's 00:00 on. 0 never expires.
bool IsExpired(Time expdate, Time now);
// A record younger than 72 full hours counts as new.
bool IsNewRecord(Time date, Time now);
// The query's since-date of a date flag: 0 the month start 30 days back, 1 the
// month start 90 days back, any other flag 0 (no limit).
Time SinceOfDateFlag(int dateFlag, Time now);
// The next flag in the cycle 0, 1, 2, 0.
int NextDateFlag(int dateFlag);

// --- Read counts (bureau notices) -------------------------------------------

struct ReadCount {
    int read = 0;  // receivers with a receipt
    int all = 0;   // receivers (non-empty entries of recvcorps)
};
// The receivers of `recvcorps` and how many of them have read: an enterprise
// entry ("name<corpid>") is read when a receipt carries its corpid, a person
// ("name"<address>) when a receipt comes from that address (either letter
// case). A receipt from someone who is no receiver counts nowhere; each
// receiver counts once however many receipts it sent.
ReadCount CountReaders(const std::string& recvcorps,
                       const std::vector<SNoticeReaderInfo>& receipts);

// --- Tables ------------------------------------------------------------------

// A draft: sent by the user and still in state -1.
inline bool IsDraft(const SNoticeInfo& n) { return n.isoutdata != 0 && n.datastate == -1; }

// The bureau's table of one page; `counts` (notices only) holds the read
// counts of the records in the same order (missing entries count 0 / 0).
std::string BuildBureauRows(NoticeListKind kind, const std::vector<SNoticeInfo>& records,
                            const std::vector<ReadCount>& counts);
// The enterprise's list of one page at the time `now`.
std::string BuildCorpRows(NoticeListKind kind, const std::vector<SNoticeInfo>& records, Time now);
// The read-count cell text of a bureau notice row.
std::string ReadCountCell(const std::string& dataid, const ReadCount& count);

// What a list shows when a page holds no record (the law list builds its
// empty table instead: BuildBureauRows / BuildCorpRows with no records).
std::string EmptyListText(NoticeListKind kind);

// The tip ("txtTip") and the foot link ("ctl_foot") of the enterprise's
// notice and hint lists. `nextCount` is the number the next flag would show.
std::string ListTipHtml(NoticeListKind kind, int dateFlag, int total);
std::string ListFootHtml(NoticeListKind kind, int dateFlag, int nextCount);

}  // namespace vostry
