// The HTML that the notice and law views, the reply list and the reading list
// put into their pages, built from records without any window. Every text
// that comes from a message (subjects, names, units, reference numbers,
// attachment names, reply bodies) is escaped; a body of a notice or law item
// goes through the received-content sanitiser. A "file" link carries the
// attachment's position in the record's own list, never a path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plugin/core/NoticeRecords.h"
#include "plugin/core/VostryUtils.h"

namespace vostry {

class CTaxDataManager;

// A reply as typed: escaped, then every line break (CR LF, or a lone LF or
// CR) becomes "<br>".
std::string ReplyBodyHtml(std::string_view body);

// t in local time with a strftime format ("" for 0 is not special: callers
// decide).
std::string FormatLocalTime(Time t, const char* format);

// A validity date means the whole of that day: true once `now` has reached
// the next day's 00:00 local time. 0 (no validity date) never expires.
bool IsValidityExpired(Time expdate, Time now);

// --- The views --------------------------------------------------------------

// One attachment: "<a href='#file|<link>'>name</a>&nbsp(<size> KB)".
std::string AttachmentLinkHtml(const SAttachment& attachment, const std::string& link);
// "ctl_filelist" of an item with attachments; links "#file|<index>". Empty
// for none (the element is then left as the page has it).
std::string AttachmentBlockHtml(const std::vector<SAttachment>& attachments);
// "ctl_info" of a law item: issuing organisation and date.
std::string LawInfoHtml(const SNoticeInfo& item);
// "ctl_info" of a notice: unit or publisher, reference number, date and
// validity (or "(已过期)" once it has passed) against `now`.
std::string NoticeInfoHtml(const SNoticeInfo& notice, Time now);
// "ctl_replylist" for one page of replies (non-empty); the attachments of the
// reply at position r of the page link as "#file|r-<index>".
std::string ReplyListHtml(const std::vector<SNoticeReplyInfo>& replies);

// A "file" link's argument: "n" (the item's attachment n) or "r-n" (the
// attachment n of the reply r of the shown page). False for anything else.
struct FileLinkTarget {
    int reply = -1;  // -1: the item's own attachment
    int index = 0;
};
bool ParseFileLink(std::string_view argument, FileLinkTarget& target);

// --- The reading list -------------------------------------------------------

// One receiver of a notice as the reading list shows it. The enterprise's
// phone number, when the unread view looked it up, is kept apart from the
// reader's name.
struct SReadingRow {
    SNoticeReaderInfo reader;
    std::string phone;
    bool IsEnterprise() const { return !reader.corpid.empty(); }
};

// The rows of a receivers-as-chosen text: one per non-empty ";" entry, from
// the last entry to the first. A mail address gives a person row, any other
// entry an enterprise row (id trimmed of blanks, name).
std::vector<SReadingRow> BuildReadingRows(std::string_view recvcorps);

// Marks the rows that the receipts answer: a receipt matches an enterprise
// row by its enterprise id and a person row by its address (letter case
// ignored); of the two, the earlier row. The row takes the receipt's reader,
// names and date (a later receipt of the same row wins). Receipts from
// anyone else count nowhere. Linear in rows + receipts.
void MatchReceipts(std::vector<SReadingRow>& rows, const std::vector<SNoticeReaderInfo>& receipts);

// The reading list of a stored notice: its receivers matched against every
// receipt stored for it. False (rows all unread, `error` set) when the
// receipts cannot be read.
bool LoadReadingRows(CTaxDataManager& manager, const SNoticeInfo& notice,
                     std::vector<SReadingRow>& rows, std::string* error = nullptr);

// The number of rows that were read.
int CountReadRows(const std::vector<SReadingRow>& rows);

// The reading list's views: 0 read, 1 not read, any other value all.
const char* ReadingListCaption(int mode);
std::string ReadingListHtml(int mode, const std::vector<SReadingRow>& rows);

}  // namespace vostry
