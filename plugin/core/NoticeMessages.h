// Notices (type 1), tax hints (2) and law items (3) as tax messages, with the
// replies (type 0 sub-records) and read receipts (type 1 sub-records) of a
// notice.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plugin/core/ArchiveRecords.h"
#include "plugin/core/DataResults.h"
#include "plugin/core/NoticeRecords.h"

namespace vostry {

class CTaxDataManager;

// A hint's text travels and is stored as HTML (its "subject"): escaped at its
// sender, each line break written "<br />". Its plain text, for the places
// that show plain text (pop-ups, the text-message headers): each "<br />" a
// line feed, the entities of & < > " ' and &nbsp; read back to their
// characters. A hint whose sender did not escape it reads the same.
std::string HintPlainText(std::string_view stored);
// The title of a record of the data type as plain text: a hint's text by
// HintPlainText; a notice's or law item's title is plain text as it stands.
std::string PlainTitle(int dataType, const std::string& subject);
// The name of a kind of publication, as its list window is titled: "通知公告"
// (notices), "涉税提醒" (hints), "税法宣传" (law items); empty for any other
// data type.
const char* PublicationName(int dataType);

// Builds the publication of the type in error.DataType and sends and stores
// it; a draft is only stored (state -1).
int PublishNotice(CTaxDataManager& manager, const SNoticeInfo& notice, SErrorInfo& error,
                  bool draft);
// One page of main records of the type in error.DataType (any state).
int QueryNotices(CTaxDataManager& manager, const SListQuery& list, SErrorInfo& error,
                 std::vector<SNoticeInfo>& out, int& total);
// One record by id, attachments included.
int GetNotice(CTaxDataManager& manager, const std::string& id, SNoticeInfo& notice,
              SErrorInfo& error);
// Replies (type 0) under list.parentid.
int QueryNoticeReplies(CTaxDataManager& manager, const SListQuery& list, SErrorInfo& error,
                       std::vector<SNoticeReplyInfo>& out, int& total);
int SendNoticeReply(CTaxDataManager& manager, const SNoticeReplyInfo& reply, SErrorInfo& error,
                    const SNoticeInfo& notice);
// Read receipts (type 1) under list.parentid.
int QueryNoticeReaders(CTaxDataManager& manager, const SListQuery& list, SErrorInfo& error,
                       std::vector<SNoticeReaderInfo>& out, int& total);
int SendNoticeReadReceipt(CTaxDataManager& manager, const SNoticeReaderInfo& reader,
                          SErrorInfo& error, const SNoticeInfo& notice);

}  // namespace vostry
