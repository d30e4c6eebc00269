#include "plugin/core/MailAcceptance.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/text/text.h"
#include "plugin/core/ArchiveRecords.h"
#include "plugin/core/VostryUtils.h"

namespace vostry {

namespace {

using platform::text::LocaleLower;

// The bare address of a receivers entry or a mail's From, lower case; empty
// when it is no mail address.
std::string AddressOf(std::string_view text) {
    const SMailAddress address(text);
    if (!address.valid || address.domain.empty()) return {};
    return LocaleLower(address.Address());
}

// Whether a ";"-separated receivers text names `address` (lower case).
bool ListNames(std::string_view receivers, const std::string& address) {
    std::vector<std::string> entries;
    SplitString(receivers, ";", entries);
    return std::any_of(entries.begin(), entries.end(),
                       [&](const std::string& entry) { return AddressOf(entry) == address; });
}

bool IsPublication(int type) {
    return type == taxtype::kNotice || type == taxtype::kTaxHint || type == taxtype::kLaw;
}

MailVerdict Accepted() { return {MailVerdict::Kind::Accepted, {}}; }

MailVerdict Refused(std::string reason) { return {MailVerdict::Kind::Refused, std::move(reason)}; }

// A main record: only from the user's own mail domain.
MailVerdict JudgeMainRecord(const std::string& sender, const std::string& ownAddress) {
    const std::string ownDomain = LocaleLower(SMailAddress(ownAddress).domain);
    if (ownDomain.empty() || LocaleLower(SMailAddress(sender).domain) != ownDomain)
        return Refused("a main record from outside the own mail domain");
    return Accepted();
}

// A sub-record: it answers a record the user sent, and comes from one that
// record went to (an audit reply from a submission's receiver; a reply or a
// read receipt from a publication's receiver).
MailVerdict JudgeSubRecord(const CTaxData& data, const std::string& sender,
                           const HeldRecordLookup& findHeld) {
    if (!IsGuidString(data.ParentId)) return Refused("its parent id is not a GUID");
    CTaxData parent;
    if (!findHeld(data.ParentId, parent)) return Refused("its parent is not held");
    if (!parent.IsOutData || parent.DataState == taxstate::kDraft)
        return Refused("its parent was not sent by this user");
    bool answers = false;
    if (parent.DataType == taxtype::kArchive)
        answers = data.DataType == taxtype::kAuditReply && ListNames(parent.To, sender);
    else if (IsPublication(parent.DataType))
        answers = (data.DataType == taxtype::kReply || data.DataType == taxtype::kReadReceipt) &&
                  ListNames(parent.GetHeader(taxheader::kReceivers), sender);
    if (!answers) return Refused("its sender is not one its parent went to");
    return Accepted();
}

}  // namespace

MailVerdict JudgeReceivedMail(const CMailData& mail, const std::string& ownAddress,
                              const HeldRecordLookup& findHeld, CTaxData& data) {
    data.AssignMail(mail);
    if (data.DataId.empty()) return {MailVerdict::Kind::NotTaxData, {}};
    if (!IsGuidString(data.DataId)) return Refused("its record id is not a GUID");
    const std::string sender = AddressOf(mail.VouchedFrom);
    if (sender.empty()) return Refused("the mail system vouches for no sender");
    if (AddressOf(mail.From) != sender)
        return Refused("the sender it names (" + AddressOf(mail.From) +
                       ") is not the one the mail system vouches for (" + sender + ")");
    const std::string own = LocaleLower(ownAddress);
    const bool isOwn = !own.empty() && sender == own;
    data.IsOutData = isOwn;
    data.DataState = isOwn ? taxstate::kHandled : taxstate::kNew;
    return data.ParentId.empty() ? JudgeMainRecord(sender, ownAddress)
                                 : JudgeSubRecord(data, sender, findHeld);
}

}  // namespace vostry
