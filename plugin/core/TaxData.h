// The tax message: a mail whose business fields travel as header lines
// ("name: value", CRLF between lines) and whose body travels wrapped in a
// TaxDataBody element (MailBase.h). CTaxData carries one message through the
// plug-in and is also the row of the message database (TaxDataManager.h).
#pragma once

#include <string>
#include <string_view>

#include "plugin/core/MailBase.h"

namespace vostry {

// Header names of the tax message format (lower-case ASCII).
namespace taxheader {
inline constexpr const char* kDataId = "dataid";
inline constexpr const char* kParentId = "parentid";
inline constexpr const char* kIsSubChild = "issubchild";
inline constexpr const char* kIsOutData = "isoutdata";
inline constexpr const char* kDataType = "datatype";
inline constexpr const char* kDataState = "datastate";
// Notices, tax hints and law items.
inline constexpr const char* kImPopMessage = "impopmessage";
inline constexpr const char* kHasImPopMessage = "hasimpopmessage";
inline constexpr const char* kSmsMessage = "smsmessage";
inline constexpr const char* kHasSmsMessage = "hassmsmessage";
inline constexpr const char* kSenderName = "sendername";
inline constexpr const char* kHasReceipt = "hasreceipt";
inline constexpr const char* kReceivers = "receivers";
inline constexpr const char* kRecvCorps = "recvcorps";
inline constexpr const char* kNoticeType = "noticetype";
inline constexpr const char* kSubject = "subject";
inline constexpr const char* kDispUnits = "dispunits";
inline constexpr const char* kRefNo = "refno";
inline constexpr const char* kExpDate = "expdate";
// Submissions and audit replies.
inline constexpr const char* kTemplateId = "templateid";
inline constexpr const char* kTemplateName = "templatename";
inline constexpr const char* kWfId = "wfid";
inline constexpr const char* kCorpId = "corpid";
inline constexpr const char* kCorpName = "corpname";
inline constexpr const char* kAuditor = "auditor";
inline constexpr const char* kAuditorName = "auditorname";
inline constexpr const char* kWfName = "wfname";
inline constexpr const char* kWfState = "wfstate";
// Replies and read receipts.
inline constexpr const char* kUserRealName = "userrealname";
}  // namespace taxheader

// Message types (DataType). Main records: notice, tax hint, law item,
// online-acceptance submission. Sub-records name their parent's type family:
// a reply and a read receipt belong to a notice, an audit reply to a
// submission.
namespace taxtype {
inline constexpr int kNotice = 1;
inline constexpr int kTaxHint = 2;
inline constexpr int kLaw = 3;
inline constexpr int kArchive = 9;
inline constexpr int kReply = 0;
inline constexpr int kReadReceipt = 1;
inline constexpr int kAuditReply = 9;
}  // namespace taxtype

// Message states (DataState).
namespace taxstate {
inline constexpr int kDraft = -1;   // kept locally, never sent
inline constexpr int kNew = 0;      // received, not yet read or handled
inline constexpr int kHandled = 1;  // read or handled; every record the user sent
}  // namespace taxstate

// The decimal number at the start of the text (blanks and a sign allowed), 0
// when there is none; values beyond int are clamped.
int ParseHeaderInt(std::string_view text);

class CTaxData : public CMailData {
public:
    // An empty mail (Date = now), no header lines, ids empty, not a
    // sub-record, sent by this user, type 0, state 0.
    CTaxData() = default;

    // Each setter sets the field and appends its header line.
    void SetDataId(const std::string& id);
    void SetParentId(const std::string& id);
    void SetIsSubChild(bool value);
    void SetDataType(int type);
    void SetDataState(int state);

    std::string GetDataId() const { return DataId; }
    std::string GetParentId() const { return ParentId; }

    // Copies the mail, then reads the business fields from its header lines
    // ("dataid", "parentid", "issubchild", "datatype", "isoutdata",
    // "datastate"); a missing int reads 0, a missing flag false.
    void AssignMail(const CMailData& mail);

    std::string DataId;
    std::string ParentId;  // empty for a main record
    bool IsSubChild = false;
    bool IsOutData = true;  // sent by this user (stored as "boxtype")
    int DataType = 0;
    int DataState = 0;  // stored as "state"
};

}  // namespace vostry
