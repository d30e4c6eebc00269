// The data manager: the account's message database TaxData.db (storage) and
// the message exchange over the mail road (sending and receiving).
//
// One instance serves every thread of the plug-in. One lock guards the
// connection, the account (user, Files folder) and the last error text; a
// caller that needs the error of a failed call holds Lock() across the call
// and GetLastError(), so another thread's failure cannot slip in between.
// Every value reaches SQL as a bound parameter.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "plugin/core/TaxData.h"
#include "plugin/core/VostryUtils.h"

struct sqlite3;

namespace vostry {

class CTaxDataManager;

// The schema of TaxData.db (TaxData.sql): every statement creates only what is
// missing, so it may run on an existing file.
extern const char kTaxDataSchemaSql[];

// Filter and page of a query.
struct SDataQuery {
    int PageSize = 15;     // rows per page; 0 or less: all rows
    int PageIndex = 0;     // zero-based page
    int DataType = -1;     // negative: any type
    int State = -1;        // negative: any state
    std::string ParentId;  // empty: the user's main records; "*": all sub-records;
                           // else the sub-records of that parent
    std::string Keyword;   // searched (LIKE, "%" and "_" keep their meaning) in the
                           // subject, the header lines and the body; empty: none
    Time Since = 0;        // only records dated on or after that day; 0: none

    // A value bound to one "?" of the filter.
    struct Value {
        bool isText = false;
        int64_t integer = 0;
        std::string text;
    };
    // The filter ("cond and cond ...", empty for none) of this query for the
    // manager's current user; its values are appended to `values` in the
    // order of their "?".
    std::string BuildWhere(const CTaxDataManager& manager, std::vector<Value>& values) const;
};

class CTaxDataManager {
public:
    // Limit of the database path in UTF-8 bytes; a longer path is refused,
    // never cut.
    static constexpr size_t kMaxPath = 255;

    CTaxDataManager();
    ~CTaxDataManager();
    CTaxDataManager(const CTaxDataManager&) = delete;
    CTaxDataManager& operator=(const CTaxDataManager&) = delete;

    // --- Storage ---------------------------------------------------------

    // Opens the account's database file (it must exist: the main panel
    // copies the empty template first) after closing a previous one, makes
    // `user` the current user and the database's folder + "Files" the Files
    // folder (created when missing; failing that returns false with the
    // database open). Waits until a running exchange step (AccountLock) ends.
    bool Open(const std::string& path, const std::string& user);
    // Closes the connection (also done by the destructor).
    void Close();
    bool IsOpen() const;

    std::string GetLastError() const;
    std::string GetUser() const;
    std::string GetFilesDir() const;

    // Stores the record: into "subdata" when it has a parent id, else into
    // "maindata" for the current user. A record whose id is held already
    // counts as success; `isNew` (when given) tells whether a row was added.
    // Any other failure (another constraint among them) is a failure. The
    // record's To (who it went to) is kept in a local column and read back.
    bool Insert(const CTaxData& data, bool* isNew = nullptr);

    // The current user's last received mail id; empty when there is none or
    // it cannot be read (no error is set).
    std::string GetLastId();
    // Replaces the current user's last id (one transaction).
    bool SetLastId(const std::string& lastId);

    // Appends the page of matching records, newest first, to `out`; `total`
    // receives the number of all matching rows. Returns the number appended,
    // 0 when none, -1 on a database error.
    int QueryPage(const SDataQuery& query, std::vector<CTaxData>& out, int& total);
    // The same rows handed one by one to `each` instead of collected: the
    // record is filled again for the next row (`each` may move from it). A
    // failure (-1) may come after some rows were handed over.
    int QueryEach(const SDataQuery& query, const std::function<void(CTaxData&)>& each, int& total);
    // The number of the current user's main records with that id (-1 on
    // error); `out` is filled only when exactly one matches.
    int QueryById(const std::string& id, CTaxData& out);
    // The number of matching rows; -1 on error.
    int Count(const SDataQuery& query);
    // The current user's main records of that type in state 0.
    int CountUnhandled(int dataType);

    // Sets the state of the main records of that type (negative: any) and id
    // (empty: any) whose state differs; drafts (-1) stay drafts. With
    // `alsoSubRecords` and an id, the same on that record's sub-records (one
    // transaction).
    bool UpdateState(int dataType, const std::string& id, int state, bool alsoSubRecords);
    // Deletes a sub-record, or a main record with its sub-records (one
    // transaction).
    bool Delete(bool isSubRecord, const std::string& id);

    // --- Exchange (TaxExchange.cpp) --------------------------------------

    // The two transport objects; server and account are set once after
    // start-up, before the first send or receive.
    CMailSmtp& Smtp() { return m_smtp; }
    CMailPop3& Pop3() { return m_pop3; }

    // Sends the record (up to kSendTries tries, a short pause between them)
    // and stores it; a local-only record (a draft) is only stored. False when
    // every try failed (nothing stored) or the store failed; a record that
    // went out is never sent again, its store failure reads "sent, not kept".
    // A mail the server took for some receivers and refused for others is
    // kept as sent and not sent again; the result is false all the same, the
    // text "sent, not to every receiver: refused " and each refused receiver
    // with the server's reply. `error` (when given) receives the failure's
    // text.
    bool SendAndStore(bool localOnly, const CTaxData& data, std::string* error = nullptr);
    // The same, and `alsoStore` (when set) runs in the transaction that stores
    // the record, after the record: both are kept or neither (it leaves its
    // reason as the last error when it fails). `wentOut` (when given) tells
    // whether the mail went out, also when keeping it failed.
    bool SendAndStore(bool localOnly, const CTaxData& data, const std::function<bool()>& alsoStore,
                      std::string* error, bool* wentOut);
    static constexpr int kSendTries = 5;
    // The start of the failure text of a mail kept as sent that the server
    // refused for some receivers.
    static constexpr const char* kSentNotToEveryReceiver = "sent, not to every receiver: ";
    static constexpr std::chrono::milliseconds kSendPause{1000};

    // Fetches the mails after the last id and stores the tax messages among
    // them together with the new last id, in one transaction. Returns the
    // number of new unhandled records; -1 when receiving failed; minus (1 +
    // failures) when storing failed (nothing is kept, the next call fetches
    // the same mails again). Mails that fail the sender checks are skipped
    // and logged.
    int ReceiveNew(const std::string& ownAddress);
    // The same for the account `user` only, checked under the account lock:
    // when the current user is another one (the account was switched), nothing
    // is fetched and 0 is returned, so no mail lands in another account. The
    // server is asked without the lock (a switch never waits for it); mail
    // that comes back after a switch is not kept either (0).
    // Once `stop` (when given) is set, a receive under way ends at once as a
    // failure that keeps nothing (the polling thread's stop request).
    // `fresh` (when given) receives the new unhandled records themselves,
    // main records and sub-records, in the order they came, once they are
    // kept (the pop-ups of a poll are of what that poll brought).
    int ReceiveNew(const std::string& ownAddress, const std::string& user,
                   const std::atomic<bool>* stop = nullptr, std::vector<CTaxData>* fresh = nullptr);

    // --- Locking ---------------------------------------------------------

    // The lock of connection, account and last error (recursive: the calls
    // above take it again).
    std::unique_lock<std::recursive_mutex> Lock() const {
        return std::unique_lock<std::recursive_mutex>(m_lock);
    }
    // Held shared by an exchange step that must see one account (receiving,
    // before and after it asks the server); Open takes it exclusively.
    std::shared_mutex& AccountLock() const { return m_accountLock; }

    // One transaction over several calls (savepoints, so calls that open
    // their own transaction nest inside it). Holds Lock() for its life;
    // rolls back unless committed.
    class Transaction {
    public:
        explicit Transaction(CTaxDataManager& manager);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        // False when the transaction could not start (the last error says why).
        bool Begun() const { return m_begun; }
        bool Commit();

    private:
        CTaxDataManager& m_manager;
        std::unique_lock<std::recursive_mutex> m_guard;
        bool m_begun = false;
        bool m_done = false;
    };

private:
    friend struct SDataQuery;
    friend class Transaction;

    bool BeginSavepoint();
    bool ReleaseSavepoint();
    void RollbackSavepoint();
    bool RequireOpen();
    void SetError(const std::string& text);
    void SetSqliteError();
    bool Exec(const char* sql);
    int QueryRows(const char* table, const std::string& where,
                  const std::vector<SDataQuery::Value>& values, const std::string& tail,
                  std::vector<CTaxData>& out);
    int QueryRows(const char* table, const std::string& where,
                  const std::vector<SDataQuery::Value>& values, const std::string& tail,
                  const std::function<void(CTaxData&)>& each);
    int CountRows(const SDataQuery& query, const std::string& where,
                  const std::vector<SDataQuery::Value>& values);

    bool StoreReplacingDraft(const CTaxData& data, const std::function<bool()>& alsoStore);
    int ReceiveNewFor(const std::string& ownAddress, const std::string* user,
                      const std::atomic<bool>* stop, std::vector<CTaxData>* fresh);
    struct ReceiveBatch;
    void StoreReceived(const std::vector<CMailData>& mails, const std::string& ownAddress,
                       ReceiveBatch& batch);
    void FinishReceive(const std::string& previousId, const std::string& lastId,
                       Transaction& transaction, ReceiveBatch& batch);

    CMailSmtp m_smtp;
    CMailPop3 m_pop3;
    mutable std::recursive_mutex m_lock;
    mutable std::shared_mutex m_accountLock;
    sqlite3* m_db = nullptr;
    std::string m_strLastError;
    std::string m_strFilesDir;
    std::string m_strUser;
    uint64_t m_nAccountOpened = 0;  // counts the Open calls: which account a step saw
};

}  // namespace vostry
