// The exchange half of the data manager: sending and storing a built
// message, and receiving new mail into the database.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/text/text.h"
#include "plugin/core/ArchiveRecords.h"
#include "plugin/core/TaxDataManager.h"

namespace vostry {

namespace {

constexpr char kWhere[] = "vostry/exchange";

// Waits `pause` on the suite's clock (a test's clock moves on without real
// waiting).
void Pause(platform::clock::Duration pause) {
    const platform::clock::Deadline deadline(pause);
    while (!deadline.Expired())
        std::this_thread::sleep_for(std::min<platform::clock::Duration>(
            deadline.Remaining(), std::chrono::milliseconds(5)));
}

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

// Removes the files that the mail library stored for a mail that is not kept
// (skipped, held already, or not stored): they would only pile up, and the
// next poll stores them afresh. Only files directly in the Files folder.
// A file that a kept mail names stays.
void DropReceivedFiles(const CMailData& mail, const std::string& filesFolder,
                       const std::vector<const CMailData*>& kept) {
    std::vector<std::string> paths;
    SplitString(mail.Attachments, "\r\n", paths);
    const std::filesystem::path folder(filesFolder);
    for (const std::string& path : paths) {
        const std::filesystem::path file(path);
        const bool keptElsewhere = std::any_of(kept.begin(), kept.end(), [&](const CMailData* m) {
            return m->Attachments.find(path) != std::string::npos;
        });
        std::error_code ec;
        if (keptElsewhere || filesFolder.empty() || file.parent_path() != folder ||
            !std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec)))
            continue;
        std::filesystem::remove(file, ec);
    }
}

bool IsPublication(int type) {
    return type == taxtype::kNotice || type == taxtype::kTaxHint || type == taxtype::kLaw;
}

}  // namespace

// Stores a record the user sent or saved. A draft of the same id held
// already is the record's earlier version: it is replaced, so that a draft
// saved again keeps its new content and a sent draft no longer reads as one.
bool CTaxDataManager::StoreReplacingDraft(const CTaxData& data,
                                          const std::function<bool()>& alsoStore) {
    Transaction transaction(*this);
    if (!transaction.Begun()) return false;
    if (data.ParentId.empty()) {
        CTaxData held;
        const int rows = QueryById(data.DataId, held);
        if (rows < 0) return false;
        if (rows == 1 && held.DataState == taxstate::kDraft && !Delete(false, data.DataId))
            return false;
    }
    return Insert(data) && (!alsoStore || alsoStore()) && transaction.Commit();
}

bool CTaxDataManager::SendAndStore(bool localOnly, const CTaxData& data, std::string* error) {
    return SendAndStore(localOnly, data, nullptr, error, nullptr);
}

bool CTaxDataManager::SendAndStore(bool localOnly, const CTaxData& data,
                                   const std::function<bool()>& alsoStore, std::string* error,
                                   bool* wentOut) {
    if (wentOut) *wentOut = false;
    bool sent = localOnly;
    std::string why;
    for (int attempt = 1; !sent && attempt <= kSendTries; ++attempt) {
        if (attempt > 1) Pause(kSendPause);
        sent = m_smtp.Send(data, &why) != 0;
        if (!sent)
            platform::log::Warning(kWhere, "send try " + std::to_string(attempt) + " of " +
                                               data.DataId + " failed: " + why);
    }
    auto lock = Lock();
    if (!sent) {
        SetError(why.empty() ? "the mail could not be sent" : why);
        if (error) *error = m_strLastError;
        return false;
    }
    if (wentOut) *wentOut = !localOnly;
    if (StoreReplacingDraft(data, alsoStore)) return true;
    // The mail went out: sending it again would deliver it twice.
    if (!localOnly) {
        SetError("sent, not kept: " + m_strLastError);
        platform::log::Error(kWhere, data.DataId + ": " + m_strLastError);
    }
    if (error) *error = m_strLastError;
    return false;
}

int CTaxDataManager::ReceiveNew(const std::string& ownAddress) {
    return ReceiveNewFor(ownAddress, nullptr, nullptr);
}

int CTaxDataManager::ReceiveNew(const std::string& ownAddress, const std::string& user,
                                const std::atomic<bool>* stop) {
    return ReceiveNewFor(ownAddress, &user, stop);
}

int CTaxDataManager::ReceiveNewFor(const std::string& ownAddress, const std::string* user,
                                   const std::atomic<bool>* stop) {
    // One account throughout: an account switch (Open) waits for this step.
    std::shared_lock<std::shared_mutex> account(m_accountLock);
    std::string files;
    {
        auto lock = Lock();
        if (!m_db) {
            SetError("the message database is not open");
            return -1;
        }
        if (user && *user != m_strUser) {
            platform::log::Info(kWhere, "receiving skipped: the account was switched");
            return 0;
        }
        files = m_strFilesDir;
    }
    std::string lastId = GetLastId();
    const std::string previousId = lastId;
    std::vector<CMailData> mails;
    std::string why;
    const int rc = m_pop3.Receive(lastId, mails, files, &why, stop);
    if (rc < 0) {
        auto lock = Lock();
        SetError(why.empty() ? "the mail could not be received" : why);
        platform::log::Warning(kWhere, "receiving failed: " + m_strLastError);
        return -1;
    }

    const std::string own = LocaleLower(ownAddress);
    const std::string ownDomain = LocaleLower(SMailAddress(ownAddress).domain);
    int fresh = 0, failures = 0;
    std::vector<std::string> parents;
    std::vector<const CMailData*> stored, dropped;
    Transaction transaction(*this);
    if (!transaction.Begun()) {
        platform::log::Error(kWhere, "no transaction for the received mail: " + GetLastError());
        return -1;
    }
    for (const CMailData& mail : mails) {
        CTaxData data;
        data.AssignMail(mail);
        if (data.DataId.empty()) {  // not a tax message
            dropped.push_back(&mail);
            continue;
        }
        // Every check below is of the sender the mail system vouches for;
        // the From that the sender wrote is only shown, so it must name the
        // same address.
        const std::string sender = AddressOf(mail.VouchedFrom);
        auto skip = [&](const std::string& reason) {
            platform::log::Warning(kWhere, "mail " + mail.MessageId + " skipped: " + reason);
            dropped.push_back(&mail);
        };
        if (!IsGuidString(data.DataId)) {
            skip("its record id is not a GUID");
            continue;
        }
        if (sender.empty()) {
            skip("the mail system vouches for no sender");
            continue;
        }
        if (AddressOf(mail.From) != sender) {
            skip("the sender it names (" + AddressOf(mail.From) +
                 ") is not the one the mail system vouches for (" + sender + ")");
            continue;
        }
        const bool isOwn = !own.empty() && sender == own;
        data.IsOutData = isOwn;
        data.DataState = isOwn ? taxstate::kHandled : taxstate::kNew;
        if (data.ParentId.empty()) {
            const SMailAddress from(sender);
            if (ownDomain.empty() || LocaleLower(from.domain) != ownDomain) {
                skip("a main record from outside the own mail domain");
                continue;
            }
        } else {
            if (!IsGuidString(data.ParentId)) {
                skip("its parent id is not a GUID");
                continue;
            }
            CTaxData parent;
            if (QueryById(data.ParentId, parent) != 1) {
                skip("its parent is not held");
                continue;
            }
            if (!parent.IsOutData || parent.DataState == taxstate::kDraft) {
                skip("its parent was not sent by this user");
                continue;
            }
            bool answers = false;
            if (parent.DataType == taxtype::kArchive)
                answers = data.DataType == taxtype::kAuditReply && ListNames(parent.To, sender);
            else if (IsPublication(parent.DataType))
                answers =
                    (data.DataType == taxtype::kReply || data.DataType == taxtype::kReadReceipt) &&
                    ListNames(parent.GetHeader(taxheader::kReceivers), sender);
            if (!answers) {
                skip("its sender is not one its parent went to");
                continue;
            }
        }
        bool isNew = false;
        if (!Insert(data, &isNew)) {
            ++failures;
            platform::log::Error(kWhere,
                                 "mail " + mail.MessageId + " not stored: " + GetLastError());
            dropped.push_back(&mail);
            continue;
        }
        (isNew ? stored : dropped).push_back(&mail);
        if (isNew && data.DataState != taxstate::kHandled) ++fresh;
        if (!data.ParentId.empty()) parents.push_back(data.ParentId);
    }
    // Also with no mail returned: the library moved past mails it skipped.
    if (failures == 0 && lastId != previousId && !SetLastId(lastId)) {
        ++failures;
        platform::log::Error(kWhere, "the last mail id not stored: " + GetLastError());
    }
    for (const std::string& parent : parents) {
        if (failures > 0) break;
        if (!UpdateState(-1, parent, taxstate::kHandled, false)) {
            ++failures;
            platform::log::Error(kWhere, "a parent not marked: " + GetLastError());
        }
    }
    if (failures == 0 && !transaction.Commit()) {
        ++failures;
        platform::log::Error(kWhere, "the received mail not stored: " + GetLastError());
    }
    // Without a commit the transaction rolls back: nothing of this call is
    // kept and the next call fetches the same mails again.
    if (failures > 0) {
        dropped.insert(dropped.end(), stored.begin(), stored.end());
        stored.clear();
    }
    for (const CMailData* mail : dropped) DropReceivedFiles(*mail, files, stored);
    return failures > 0 ? -(1 + failures) : fresh;
}

}  // namespace vostry
