// The rule by which receiving keeps a mail: who may send which record.
//
// Every check is of the sender that the mail system vouches for; the From
// that the sender wrote is only shown, so it must name the same address. A
// main record comes from the user's own mail domain; a sub-record answers a
// record the user sent, and comes from one that record went to.
#pragma once

#include <functional>
#include <string>

#include "plugin/core/TaxData.h"

namespace vostry {

// What becomes of one received mail.
struct MailVerdict {
    enum class Kind {
        Accepted,    // stored
        NotTaxData,  // no tax message (no record id): passed over without a word
        Refused,     // skipped, for `reason`
    };
    Kind kind = Kind::Refused;
    std::string reason;  // why a refused mail is skipped, for the log
};

// Looks a held record up by its id: true, with `record` filled, when held.
using HeldRecordLookup = std::function<bool(const std::string& id, CTaxData& record)>;

// Judges `mail` for the user whose address is `ownAddress` (empty: none,
// then no mail is the user's own and no main record is from the own
// domain). `data` receives the record the mail carries; an accepted one is
// marked as the user's own (handled) or as received (new). `findHeld` is
// asked for the parent of a sub-record only.
MailVerdict JudgeReceivedMail(const CMailData& mail, const std::string& ownAddress,
                              const HeldRecordLookup& findHeld, CTaxData& data);

}  // namespace vostry
