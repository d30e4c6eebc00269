/*
 * Maps notices, tax hints, law items and their replies and read receipts between the SNotice*
 * structures and CTaxData records whose fields travel as tax-message header lines. Publishing and
 * sending build a CTaxData, set its headers, and hand it to SendAndStoreData. Queries fetch rows
 * through QueryDataPage or the manager's QueryEach and map them back. Replies and receipts are
 * linked to their notice by parent id and addressed to the notice's sender.
 */
#include "plugin/core/NoticeMessages.h"

#include <ctime>
#include <iterator>

#include "platform/text/text.h"
#include "plugin/core/DataResults.h"
#include "plugin/core/TaxData.h"
#include "plugin/core/TaxDataManager.h"

namespace vostry {

namespace {

using platform::text::Trim;

// "%Y-%m-%d" of the local day.
std::string FormatDay(Time t) {
    // localtime_r fills the caller's own tm instead of shared static storage. The 32-byte buffer
    // easily holds the 10 characters of a four-digit-year day.
    const std::time_t seconds = static_cast<std::time_t>(t);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// The kSubject header overrides the mail Subject, because a published record's mail subject is
// always "Notice". A missing sender name falls back to the sender address, and a missing expiry
// gives 0. Only the attachment flag is set here; GetNotice fills the list.
void FillNotice(const CTaxData& data, SNoticeInfo& notice) {
    notice.dataid = Trim(data.DataId);
    notice.sender = data.From;
    notice.date = data.Date;
    notice.subject = data.Subject;
    const std::string subject = data.GetHeader(taxheader::kSubject);
    if (!subject.empty()) notice.subject = subject;
    notice.datastate = data.DataState;
    notice.isoutdata = data.IsOutData ? 1 : 0;
    notice.sendername = data.GetHeader(taxheader::kSenderName);
    if (notice.sendername.empty()) notice.sendername = notice.sender;
    notice.hasreceipt = ParseBool(data.GetHeader(taxheader::kHasReceipt)) ? 1 : 0;
    notice.hassmsmessage = ParseBool(data.GetHeader(taxheader::kHasSmsMessage)) ? 1 : 0;
    notice.receivers = data.GetHeader(taxheader::kReceivers);
    notice.recvcorps = data.GetHeader(taxheader::kRecvCorps);
    notice.noticetype = data.GetHeader(taxheader::kNoticeType);
    notice.dispunits = data.GetHeader(taxheader::kDispUnits);
    notice.refno = data.GetHeader(taxheader::kRefNo);
    const std::string expdate = data.GetHeader(taxheader::kExpDate);
    notice.expdate = expdate.empty() ? 0 : ParseDateTime(expdate);
    notice.body = data.Body;
    notice.hasattachments = data.Attachments.empty() ? 0 : 1;
}

// A reply or read receipt to `notice`, sent by `from`.
CTaxData SubRecord(int type, const SNoticeInfo& notice, const std::string& from) {
    // Each call takes a fresh GUID, so sending twice makes two distinct records. The record is
    // outgoing and already handled, since it is the user's own.
    CTaxData data;
    data.SetDataId(NewGuidString());
    data.SetParentId(notice.dataid);
    data.SetDataType(type);
    data.IsOutData = true;
    data.SetDataState(taxstate::kHandled);
    data.From = from;
    data.ExtraAddress1 = from;
    data.To = notice.sender;
    return data;
}

}  // namespace

// Example: "a&amp;b<br />c" finds the break at 7, decodes "a&amp;b" to "a&b" and appends '\n'.
// Searching from 13 then gives npos, and substr with a length past the end takes the rest, "c",
// which gives "a&b\nc".
std::string HintPlainText(std::string_view stored) {
    static constexpr std::string_view kBreak = "<br />";
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = stored.find(kBreak, start);
        out += DecodeBasicEntities(stored.substr(start, at - start));
        if (at == std::string_view::npos) break;
        out += '\n';
        start = at + kBreak.size();
    }
    return out;
}

std::string PlainTitle(int dataType, const std::string& subject) {
    return dataType == taxtype::kTaxHint ? HintPlainText(subject) : subject;
}

const char* PublicationName(int dataType) {
    switch (dataType) {
        case taxtype::kNotice:
            return "通知公告";
        case taxtype::kTaxHint:
            return "涉税提醒";
        case taxtype::kLaw:
            return "税法宣传";
        default:
            return "";
    }
}

int PublishNotice(CTaxDataManager& manager, const SNoticeInfo& notice, SErrorInfo& error,
                  bool draft) {
    // Only types 1, 2 and 3 pass; any other type fails before the manager is touched.
    if (error.DataType != taxtype::kNotice && error.DataType != taxtype::kTaxHint &&
        error.DataType != taxtype::kLaw) {
        error.Fail("no notice type (1, 2 or 3) was given: " + IntToStr(error.DataType));
        return 0;
    }
    CTaxData data;
    data.SetDataId(notice.dataid);
    data.SetDataType(error.DataType);
    data.IsOutData = true;
    // A draft gets state -1, and the same flag tells SendAndStoreData to store the record without
    // sending it.
    data.SetDataState(draft ? taxstate::kDraft : taxstate::kHandled);
    data.From = notice.sender;
    data.ExtraAddress1 = notice.sender;
    data.To = notice.receivers;
    data.Subject = "Notice";
    // The message texts come before their flags: a reader takes the first
    // line of a name. They are plain text (a hint's line breaks become blanks
    // in a header line).
    if (notice.hassmsmessage) {
        const std::string title = PlainTitle(error.DataType, notice.subject);
        data.SetHeader(taxheader::kImPopMessage, notice.sendername + ": " + title);
        data.SetHeader(taxheader::kHasImPopMessage, "1");
        data.SetHeader(taxheader::kSmsMessage,
                       title + ".(请登录客户端查看详情) - " + notice.sendername);
        data.SetHeader(taxheader::kHasSmsMessage, "1");
    }
    data.SetHeader(taxheader::kSenderName, notice.sendername);
    data.SetHeader(taxheader::kHasReceipt, notice.hasreceipt ? "1" : "0");
    data.SetHeader(taxheader::kReceivers, notice.receivers);
    data.SetHeader(taxheader::kRecvCorps, notice.recvcorps);
    data.SetHeader(taxheader::kNoticeType, notice.noticetype);
    data.SetHeader(taxheader::kSubject, notice.subject);
    data.SetHeader(taxheader::kDispUnits, notice.dispunits);
    data.SetHeader(taxheader::kRefNo, notice.refno);
    // The expiry travels as a local day only, so the time of day is lost when FillNotice parses it
    // back.
    if (notice.expdate != 0) data.SetHeader(taxheader::kExpDate, FormatDay(notice.expdate));
    data.Body = notice.body;
    data.Attachments = JoinAttachmentPaths(notice.attachments);
    return SendAndStoreData(manager, draft, data, error);
}

int QueryNotices(CTaxDataManager& manager, const SListQuery& list, SErrorInfo& error,
                 std::vector<SNoticeInfo>& out, int& total) {
    std::vector<CTaxData> rows;
    // The data type comes from error.DataType, so one function serves all three kinds of
    // publication.
    if (!QueryDataPage(manager, QueryFromList(list, error.DataType), rows, total, error)) return 0;
    for (const CTaxData& row : rows) {
        SNoticeInfo notice;
        FillNotice(row, notice);
        out.push_back(std::move(notice));
    }
    return 1;
}

int GetNotice(CTaxDataManager& manager, const std::string& id, SNoticeInfo& notice,
              SErrorInfo& error) {
    CTaxData data;
    if (!QueryOneById(manager, id, "record", data, error)) return 0;
    FillNotice(data, notice);
    // The list is cleared before parsing, so a reused SNoticeInfo does not collect attachments
    // from earlier calls.
    notice.attachments.clear();
    ParseAttachmentList(data.Attachments, notice.attachments);
    return 1;
}

int QueryNoticeReplies(CTaxDataManager& manager, const SListQuery& list, SErrorInfo& error,
                       std::vector<SNoticeReplyInfo>& out, int& total) {
    std::vector<CTaxData> rows;
    if (!QueryDataPage(manager, QueryFromList(list, taxtype::kReply), rows, total, error)) return 0;
    for (const CTaxData& row : rows) {
        SNoticeReplyInfo reply;
        reply.sender = row.From;
        reply.userrealname = row.GetHeader(taxheader::kUserRealName);
        reply.date = row.Date;
        reply.body = row.Body;
        ParseAttachmentList(row.Attachments, reply.attachments);
        out.push_back(std::move(reply));
    }
    return 1;
}

int SendNoticeReply(CTaxDataManager& manager, const SNoticeReplyInfo& reply, SErrorInfo& error,
                    const SNoticeInfo& notice) {
    CTaxData data = SubRecord(taxtype::kReply, notice, reply.sender);
    data.SetHeader(taxheader::kUserRealName, reply.userrealname);
    data.Body = reply.body;
    data.Attachments = JoinAttachmentPaths(reply.attachments);
    return SendAndStoreData(manager, false, data, error);
}

int QueryNoticeReaders(CTaxDataManager& manager, const SListQuery& list, SErrorInfo& error,
                       std::vector<SNoticeReaderInfo>& out, int& total) {
    // The receipts are read straight from the rows (no list of records in
    // between); a failure leaves `out` as it was.
    std::vector<SNoticeReaderInfo> readers;
    // The manager lock is held through QueryEach. Each header view is read while its row is
    // current and is stored into the reader at once.
    auto lock = manager.Lock();
    const int rows = manager.QueryEach(
        QueryFromList(list, taxtype::kReadReceipt),
        [&readers](CTaxData& row) {
            SNoticeReaderInfo& reader = readers.emplace_back();
            reader.user = row.From;
            reader.userrealname = row.HeaderView(taxheader::kUserRealName);
            reader.corpid = Trim(row.HeaderView(taxheader::kCorpId));
            reader.corpname = row.HeaderView(taxheader::kCorpName);
            reader.date = row.Date;
            reader.isread = 1;
        },
        total);
    // A negative count is a failure; the partly filled `readers` is dropped and `out` stays
    // untouched.
    if (rows < 0) {
        error.Fail(manager.GetLastError());
        return 0;
    }
    // An empty `out` takes the whole vector by swap; otherwise the readers are moved onto its end.
    if (out.empty())
        out.swap(readers);
    else
        out.insert(out.end(), std::make_move_iterator(readers.begin()),
                   std::make_move_iterator(readers.end()));
    return 1;
}

int SendNoticeReadReceipt(CTaxDataManager& manager, const SNoticeReaderInfo& reader,
                          SErrorInfo& error, const SNoticeInfo& notice) {
    // The receipt is sent as the reading user, with that user's name and company in headers.
    CTaxData data = SubRecord(taxtype::kReadReceipt, notice, reader.user);
    data.SetHeader(taxheader::kUserRealName, reader.userrealname);
    data.SetHeader(taxheader::kCorpId, reader.corpid);
    data.SetHeader(taxheader::kCorpName, reader.corpname);
    return SendAndStoreData(manager, false, data, error);
}

}  // namespace vostry
