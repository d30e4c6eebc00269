// The records of notices, tax hints and law items, of read receipts and of
// replies to notices. Texts are UTF-8; times are seconds since 1970 (UTC),
// 0 meaning "none". Plain values: copies share nothing.
#pragma once

#include <string>
#include <vector>

#include "plugin/core/ArchiveRecords.h"

namespace vostry {

// One notice (data type 1), tax hint (2) or law item (3).
struct SNoticeInfo {
    std::string dataid;
    std::string noticetype;  // law items: the category; else empty
    std::string subject;     // title; for a hint the hint text itself
    std::string body;        // HTML (empty for a hint)
    std::string sender;      // publisher's mail address
    std::string sendername;  // publisher's display name; `sender` when none was stored
    Time date = 0;
    int hassmsmessage = 0;
    int hasreceipt = 0;
    std::string receivers;  // resolved receiver list
    std::string recvcorps;  // receivers as chosen, ";"-separated SMailAddress entries
    int datastate = 0;      // -1 draft, 0 new, 1 read or sent
    int isoutdata = 0;      // sent by the current user
    int hasattachments = 0;
    std::string dispunits;  // notices: issuing unit
    std::string refno;      // notices: reference number
    Time expdate = 0;       // notices: end of validity; 0 none
    std::vector<SAttachment> attachments;
};

// One read receipt of a notice; also one row of the reading list.
struct SNoticeReaderInfo {
    std::string user;  // the reader's mail address
    std::string userrealname;
    std::string corpid;
    std::string corpname;
    Time date = 0;
    int isread = 0;
};

// One reply to a notice.
struct SNoticeReplyInfo {
    std::string sender;
    std::string userrealname;  // organisation + "[" + user name + "]"
    Time date = 0;
    std::string body;
    std::vector<SAttachment> attachments;
};

}  // namespace vostry
