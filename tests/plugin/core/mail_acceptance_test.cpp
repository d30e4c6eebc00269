// The receiving rule as a table: which received mails are kept, which are
// skipped and why, and which kept ones are the user's own.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "plugin/core/ArchiveRecords.h"
#include "plugin/core/MailAcceptance.h"
#include "plugin/core/VostryUtils.h"

using namespace vostry;

namespace {

// The user's own address; the cases treat its domain, tax.example, as the home domain from which
// main records are kept.
const std::string kOwn = "bureau@tax.example";
// These GUIDs differ only in their first digit; the first four are keys of HeldRecords, and
// kUnknown is held nowhere, so the lookup fails for it.
const std::string kNotice = "0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0";
const std::string kArchive = "1B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0";
const std::string kReceived = "2B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0";
const std::string kDraft = "3B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0";
const std::string kUnknown = "4B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0";

// A received tax message: its From as written and the sender the mail
// system vouches for (null: the address its From names).
CMailData Mail(int type, const std::string& from, const std::string& parent = {},
               const char* vouched = nullptr, const std::string& id = NewGuidString()) {
    CTaxData data;
    data.SetDataId(id);
    if (!parent.empty()) data.SetParentId(parent);
    data.SetDataType(type);
    data.From = from;
    CMailData mail = data;
    // A null vouched sender stands for the bare address in From, so a mail passes the sender check
    // unless a case says otherwise. An explicit empty string, as in "no sender vouched for", means
    // the mail system vouches for nobody.
    mail.VouchedFrom = vouched ? vouched : SMailAddress(from).Address();
    return mail;
}

// The records the user holds: a notice and a submission the user sent, a
// record received, a draft.
std::map<std::string, CTaxData> HeldRecords() {
    std::map<std::string, CTaxData> held;
    CTaxData& notice = held[kNotice];
    notice.DataType = taxtype::kNotice;
    notice.DataState = taxstate::kHandled;
    notice.SetHeader(taxheader::kReceivers, "\"甲\"<corp@tax.example>;other@tax.example");
    // A sent, handled submission whose To is the officer. The cases keep only an audit (type 9)
    // from the officer; a receipt (type 1) from the officer, or an audit from anyone else, is
    // refused.
    CTaxData& archive = held[kArchive];
    archive.DataType = taxtype::kArchive;
    archive.DataState = taxstate::kHandled;
    archive.To = "officer@tax.example";
    // IsOutData false makes this a record the user received, so a child of it is refused as not
    // sent by this user.
    CTaxData& received = held[kReceived];
    received.DataType = taxtype::kNotice;
    received.IsOutData = false;
    received.SetHeader(taxheader::kReceivers, "other@tax.example");
    // A draft was never sent, so it is refused for the same reason as a received parent.
    CTaxData& draft = held[kDraft];
    draft.DataType = taxtype::kNotice;
    draft.DataState = taxstate::kDraft;
    draft.SetHeader(taxheader::kReceivers, "corp@tax.example");
    return held;
}

// kNew and kOwnMail both expect Accepted and differ in IsOutData and DataState; kSkipped expects
// Refused with a reason; kPassedOver expects NotTaxData.
enum Outcome { kNew, kOwnMail, kSkipped, kPassedOver };

TEST(MailAcceptance, WhoMaySendWhichRecord) {
    const std::string notFromParentsReceiver = "its sender is not one its parent went to";
    const std::string notOwnDomain = "a main record from outside the own mail domain";
    const struct {
        const char* what;
        CMailData mail;
        Outcome outcome;
        // Compared only for kSkipped rows; accepted rows leave it empty, and a failing ASSERT
        // prints it.
        std::string reason = {};  // of a skipped mail
        // An empty own address gives no home domain. A main record from corp is then refused, yet
        // a receipt to the notice is still kept, because the parent check does not need the
        // domain.
        std::string own = kOwn;
    } cases[] = {
        // Main records: from the own mail domain only.
        {"main record from a colleague", Mail(1, "other@tax.example"), kNew},
        {"own mail, case ignored", Mail(1, "Bureau@TAX.example"), kOwnMail},
        {"own mail with a display name", Mail(1, "\"局\"<bureau@tax.example>"), kOwnMail},
        {"own address as a substring", Mail(1, "xbureau@tax.example"), kNew},
        {"own address with a domain after it", Mail(1, "bureau@tax.example.evil"), kSkipped,
         notOwnDomain},
        {"main record from another domain", Mail(1, "boss@evil.example"), kSkipped, notOwnDomain},
        {"no own address: no home domain", Mail(1, "corp@tax.example"), kSkipped, notOwnDomain, ""},
        // Sub-records: answers to a record the user sent, from one it went to.
        {"receipt from a receiver", Mail(1, "CORP@tax.example", kNotice), kNew},
        {"reply from a receiver", Mail(0, "other@tax.example", kNotice), kNew},
        {"no own address: a receipt is still kept", Mail(1, "corp@tax.example", kNotice), kNew, "",
         ""},
        {"audit from the submission's receiver", Mail(9, "officer@tax.example", kArchive), kNew},
        {"audit whose From has a display name",
         Mail(9, "\"李四\" <Officer@tax.example>", kArchive, "officer@tax.example"), kNew},
        {"receipt from an outsider", Mail(1, "mallory@tax.example", kNotice), kSkipped,
         notFromParentsReceiver},
        {"audit from another officer", Mail(9, "corp@tax.example", kArchive), kSkipped,
         notFromParentsReceiver},
        {"audit reply to a notice", Mail(9, "corp@tax.example", kNotice), kSkipped,
         notFromParentsReceiver},
        {"receipt to a submission", Mail(1, "officer@tax.example", kArchive), kSkipped,
         notFromParentsReceiver},
        {"parent not held", Mail(1, "corp@tax.example", kUnknown), kSkipped,
         "its parent is not held"},
        {"parent received, not sent", Mail(1, "other@tax.example", kReceived), kSkipped,
         "its parent was not sent by this user"},
        {"parent a draft", Mail(1, "corp@tax.example", kDraft), kSkipped,
         "its parent was not sent by this user"},
        {"parent id not a GUID", Mail(1, "corp@tax.example", "x' OR 1=1"), kSkipped,
         "its parent id is not a GUID"},
        // The record and the sender themselves.
        {"id not a GUID", Mail(1, "other@tax.example", {}, nullptr, "../../etc/passwd"), kSkipped,
         "its record id is not a GUID"},
        {"no sender vouched for", Mail(1, "corp@tax.example", kNotice, ""), kSkipped,
         "the mail system vouches for no sender"},
        // The From a sender writes may name anyone; the mail system's word holds.
        {"main record naming the officer, from an outsider",
         Mail(1, "officer@tax.example", {}, "mallory@evil.example"), kSkipped,
         "the sender it names (officer@tax.example) is not the one the mail system vouches for "
         "(mallory@evil.example)"},
        {"own mail, from another user", Mail(1, kOwn, {}, "mallory@tax.example"), kSkipped,
         "the sender it names (bureau@tax.example) is not the one the mail system vouches for "
         "(mallory@tax.example)"},
        {"receipt in one receiver's name, from another",
         Mail(1, "corp@tax.example", kNotice, "other@tax.example"), kSkipped,
         "the sender it names (corp@tax.example) is not the one the mail system vouches for "
         "(other@tax.example)"},
        {"no tax message", CMailData{}, kPassedOver},
    };
    const std::map<std::string, CTaxData> held = HeldRecords();
    // Copies a held record into `record` and returns true, or returns false for an id not in the
    // map, which gives "its parent is not held".
    const HeldRecordLookup findHeld = [&](const std::string& id, CTaxData& record) {
        const auto it = held.find(id);
        if (it == held.end()) return false;
        record = it->second;
        return true;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CTaxData data;
        // `data` starts empty each round and is checked only when the verdict is Accepted.
        const MailVerdict verdict = JudgeReceivedMail(c.mail, c.own, findHeld, data);
        switch (c.outcome) {
            case kNew:
            case kOwnMail:
                // ASSERT rather than EXPECT, so the field checks below never read a record that
                // was not filled.
                ASSERT_EQ(verdict.kind, MailVerdict::Kind::Accepted) << verdict.reason;
                EXPECT_EQ(data.GetDataId(), c.mail.GetHeader(taxheader::kDataId));
                EXPECT_EQ(data.IsOutData, c.outcome == kOwnMail);
                // A mail the user sent is stored as already handled; anyone else's arrives as new.
                EXPECT_EQ(data.DataState,
                          c.outcome == kOwnMail ? taxstate::kHandled : taxstate::kNew);
                break;
            case kSkipped:
                EXPECT_EQ(verdict.kind, MailVerdict::Kind::Refused);
                EXPECT_EQ(verdict.reason, c.reason);
                break;
            // An empty CMailData has no tax headers, so it is passed over rather than refused, and
            // no reason is given.
            case kPassedOver:
                EXPECT_EQ(verdict.kind, MailVerdict::Kind::NotTaxData);
                EXPECT_EQ(verdict.reason, "");
                break;
        }
    }
}

}  // namespace
