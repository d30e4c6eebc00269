// The exchange half of the data manager: sending and storing a built
// message, and receiving new mail into the database.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "plugin/core/MailAcceptance.h"
#include "plugin/core/MailBase.h"
#include "plugin/core/TaxDataManager.h"

namespace vostry {

namespace {

constexpr char kWhere[] = "vostry/exchange";

// Waits `pause` on the suite's clock (a test's clock moves on without real
// waiting), or until every mail call is stopped (the plug-in's unload).
void Pause(platform::clock::Duration pause) {
    const platform::clock::Deadline deadline(pause);
    while (!deadline.Expired() && !MailCallsStopped())
        std::this_thread::sleep_for(std::min<platform::clock::Duration>(
            deadline.Remaining(), std::chrono::milliseconds(5)));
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
    // The account the record belongs to: a window's send may end after an
    // account switch (the window does not hold the switch up), and the
    // record is then kept in neither account.
    uint64_t account = 0;
    {
        std::shared_lock<std::shared_mutex> accountLock(m_accountLock);
        auto lock = Lock();
        account = m_nAccountOpened;
    }
    bool sent = localOnly;
    std::string why;
    // The receivers the server refused while it took the mail for the
    // others, one a line with the server's reply. They are not tried again:
    // the mail record names every receiver, so another send would reach the
    // others twice, and a server that refused a receiver at once refuses it
    // the same way on a try that follows at once.
    std::string refused;
    for (int attempt = 1; !sent && attempt <= kSendTries; ++attempt) {
        if (attempt > 1) {
            Pause(kSendPause);
            // Every mail call stopped (the plug-in's unload): no further try,
            // so a window that waits for this send closes at once.
            if (MailCallsStopped()) break;
        }
        const int rc = m_smtp.Send(data, &why);
        sent = rc != 0;
        if (rc == kSentRefusedSome) refused = why;
        if (!sent)
            platform::log::Warning(kWhere, "send try " + std::to_string(attempt) + " of " +
                                               data.DataId + " failed: " + why);
    }
    std::shared_lock<std::shared_mutex> accountLock(m_accountLock);
    auto lock = Lock();
    if (!sent) {
        SetError(why.empty() ? "the mail could not be sent" : why);
        if (error) *error = m_strLastError;
        return false;
    }
    if (wentOut) *wentOut = !localOnly;
    if (!refused.empty()) {
        std::string list = refused;
        std::replace(list.begin(), list.end(), '\n', ';');
        platform::log::Warning(kWhere, data.DataId + " went out, but not to every receiver: " +
                                           "the server refused " + list);
    }
    if (account != m_nAccountOpened) {
        SetError(std::string(localOnly ? "not kept" : "sent, not kept") +
                 ": the account was switched");
        platform::log::Error(kWhere, data.DataId + ": " + m_strLastError);
        if (error) *error = m_strLastError;
        return false;
    }
    if (StoreReplacingDraft(data, alsoStore)) {
        if (refused.empty()) return true;
        // Kept as sent (the others have it), and told as a failed send for
        // the receivers it did not reach.
        std::string list = refused;
        std::replace(list.begin(), list.end(), '\n', ';');
        SetError(std::string(kSentNotToEveryReceiver) + "refused " + list);
        if (error) *error = m_strLastError;
        return false;
    }
    // The mail went out: sending it again would deliver it twice.
    if (!localOnly) {
        SetError("sent, not kept: " + m_strLastError);
        platform::log::Error(kWhere, data.DataId + ": " + m_strLastError);
    }
    if (error) *error = m_strLastError;
    return false;
}

// The mails of one receive: those stored and those not kept.
struct CTaxDataManager::ReceiveBatch {
    int fresh = 0;                       // stored, new, and not the user's own
    std::vector<CTaxData> freshRecords;  // those records, when asked for
    bool keepFresh = false;
    int failures = 0;                  // mails not stored and steps that failed
    std::vector<std::string> parents;  // of the stored sub-records
    std::vector<const CMailData*> stored, dropped;
};

int CTaxDataManager::ReceiveNew(const std::string& ownAddress) {
    return ReceiveNewFor(ownAddress, nullptr, nullptr, nullptr);
}

int CTaxDataManager::ReceiveNew(const std::string& ownAddress, const std::string& user,
                                const std::atomic<bool>* stop, std::vector<CTaxData>* fresh) {
    return ReceiveNewFor(ownAddress, &user, stop, fresh);
}

int CTaxDataManager::ReceiveNewFor(const std::string& ownAddress, const std::string* user,
                                   const std::atomic<bool>* stop, std::vector<CTaxData>* fresh) {
    // The account, its files and its last id as they are now. The mail
    // server is then asked without the account lock, so an account switch
    // (Open) never waits for a server; what comes back is kept only for the
    // account it was fetched for.
    std::string files;
    std::string lastId;
    uint64_t account = 0;
    {
        std::shared_lock<std::shared_mutex> accountLock(m_accountLock);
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
        lastId = GetLastId();
        account = m_nAccountOpened;
    }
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

    std::shared_lock<std::shared_mutex> accountLock(m_accountLock);
    const bool switched = account != m_nAccountOpened;
    if (switched || (stop && stop->load())) {
        for (const CMailData& mail : mails) DropReceivedFiles(mail, files, {});
        auto lock = Lock();
        if (switched) {
            platform::log::Info(kWhere, "the received mail is not kept: the account was switched");
            return 0;
        }
        SetError("receiving stopped");
        platform::log::Info(kWhere, "the received mail is not kept: receiving was stopped");
        return -1;
    }
    Transaction transaction(*this);
    if (!transaction.Begun()) {
        platform::log::Error(kWhere, "no transaction for the received mail: " + GetLastError());
        return -1;
    }
    ReceiveBatch batch;
    batch.keepFresh = fresh != nullptr;
    StoreReceived(mails, ownAddress, batch);
    FinishReceive(previousId, lastId, transaction, batch);
    for (const CMailData* mail : batch.dropped) DropReceivedFiles(*mail, files, batch.stored);
    if (batch.failures > 0) return -(1 + batch.failures);
    if (fresh) *fresh = std::move(batch.freshRecords);
    return batch.fresh;
}

// Stores every mail that the receiving rule accepts; inside the receive's
// transaction.
void CTaxDataManager::StoreReceived(const std::vector<CMailData>& mails,
                                    const std::string& ownAddress, ReceiveBatch& batch) {
    const HeldRecordLookup findHeld = [this](const std::string& id, CTaxData& record) {
        return QueryById(id, record) == 1;
    };
    for (const CMailData& mail : mails) {
        CTaxData data;
        const MailVerdict verdict = JudgeReceivedMail(mail, ownAddress, findHeld, data);
        if (verdict.kind == MailVerdict::Kind::Refused)
            platform::log::Warning(kWhere,
                                   "mail " + mail.MessageId + " skipped: " + verdict.reason);
        if (verdict.kind != MailVerdict::Kind::Accepted) {
            batch.dropped.push_back(&mail);
            continue;
        }
        bool isNew = false;
        if (!Insert(data, &isNew)) {
            ++batch.failures;
            platform::log::Error(kWhere,
                                 "mail " + mail.MessageId + " not stored: " + GetLastError());
            batch.dropped.push_back(&mail);
            continue;
        }
        (isNew ? batch.stored : batch.dropped).push_back(&mail);
        if (!data.ParentId.empty()) batch.parents.push_back(data.ParentId);
        if (isNew && data.DataState != taxstate::kHandled) {
            ++batch.fresh;
            if (batch.keepFresh) batch.freshRecords.push_back(std::move(data));
        }
    }
}

// Keeps the stored mails when nothing failed: the new last mail id, the
// parents marked as handled, the commit. Otherwise the transaction rolls back,
// nothing of the receive is kept, and the next one fetches the same mails.
void CTaxDataManager::FinishReceive(const std::string& previousId, const std::string& lastId,
                                    Transaction& transaction, ReceiveBatch& batch) {
    // Also with no mail returned: the library moved past mails it skipped.
    if (batch.failures == 0 && lastId != previousId && !SetLastId(lastId)) {
        ++batch.failures;
        platform::log::Error(kWhere, "the last mail id not stored: " + GetLastError());
    }
    for (const std::string& parent : batch.parents) {
        if (batch.failures > 0) break;
        if (!UpdateState(-1, parent, taxstate::kHandled, false)) {
            ++batch.failures;
            platform::log::Error(kWhere, "a parent not marked: " + GetLastError());
        }
    }
    if (batch.failures == 0 && !transaction.Commit()) {
        ++batch.failures;
        platform::log::Error(kWhere, "the received mail not stored: " + GetLastError());
    }
    if (batch.failures > 0) {
        batch.dropped.insert(batch.dropped.end(), batch.stored.begin(), batch.stored.end());
        batch.stored.clear();
    }
}

}  // namespace vostry
