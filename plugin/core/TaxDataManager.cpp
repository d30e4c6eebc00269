#include "plugin/core/TaxDataManager.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string_view>

#include "platform/log/log.h"

namespace vostry {

namespace {

constexpr const char* kWhere = "TaxDataManager";
// How long a statement waits for another program's hold on the file (a second
// host of the account, a database tool reading it) before it fails.
constexpr int kBusyWaitMs = 2000;

// One prepared statement with its bound values, finalized when it goes.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) {
        m_rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &m_stmt, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return m_rc == SQLITE_OK || m_rc == SQLITE_ROW || m_rc == SQLITE_DONE; }

    Statement& Text(std::string_view text) {
        if (Ok())
            m_rc = sqlite3_bind_text(m_stmt, ++m_index, text.data(), static_cast<int>(text.size()),
                                     SQLITE_TRANSIENT);
        return *this;
    }
    Statement& Int(int64_t value) {
        if (Ok()) m_rc = sqlite3_bind_int64(m_stmt, ++m_index, value);
        return *this;
    }
    Statement& Values(const std::vector<SDataQuery::Value>& values) {
        for (const SDataQuery::Value& v : values) v.isText ? Text(v.text) : Int(v.integer);
        return *this;
    }

    // SQLITE_ROW, SQLITE_DONE or the error code.
    int Step() {
        if (!Ok()) return m_rc;
        m_rc = sqlite3_step(m_stmt);
        return m_rc;
    }
    // Runs a statement that returns no rows.
    bool Run() { return Step() == SQLITE_DONE; }

    std::string ColumnText(int column) const {
        const unsigned char* text = sqlite3_column_text(m_stmt, column);
        if (!text) return {};
        return std::string(reinterpret_cast<const char*>(text),
                           static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)));
    }
    // The text of the column, valid until the next step.
    std::string_view ColumnView(int column) const {
        const unsigned char* text = sqlite3_column_text(m_stmt, column);
        if (!text) return {};
        return std::string_view(reinterpret_cast<const char*>(text),
                                static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)));
    }
    int64_t ColumnInt(int column) const { return sqlite3_column_int64(m_stmt, column); }
    int ColumnType(int column) const { return sqlite3_column_type(m_stmt, column); }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = SQLITE_OK;
    int m_index = 0;
};

constexpr const char* kMainColumns =
    "\"id\", '', 0, \"datatype\", \"boxtype\", \"state\", \"date\", \"from\", \"subject\", "
    "\"body\", \"headers\", \"attachments\", \"receiver\"";
constexpr const char* kSubColumns =
    "\"id\", \"parentid\", \"issubchild\", \"datatype\", \"boxtype\", \"state\", \"date\", "
    "\"from\", \"subject\", \"body\", \"headers\", \"attachments\", \"receiver\"";

// The flag and the number of an integer column as ParseBool and
// ParseHeaderInt read its text; a column stored as text is read as text.
bool ColumnFlag(const Statement& row, int column) {
    if (row.ColumnType(column) == SQLITE_INTEGER) return row.ColumnInt(column) == 1;
    return ParseBool(row.ColumnText(column));
}

int ColumnNumber(const Statement& row, int column) {
    if (row.ColumnType(column) == SQLITE_INTEGER)
        return static_cast<int>(std::clamp<int64_t>(row.ColumnInt(column), INT_MIN, INT_MAX));
    return ParseHeaderInt(row.ColumnText(column));
}

// Fills every field of `data` from a row of the columns above. The stored
// header text is the record's own (the fields are not written into it
// again). `dates` reads the dates of one query.
void FillRecord(const Statement& row, DateTimeBatch& dates, CTaxData& data) {
    data.DataId = row.ColumnView(0);
    data.ParentId = row.ColumnView(1);
    data.IsSubChild = ColumnFlag(row, 2);
    data.DataType = ColumnNumber(row, 3);
    data.IsOutData = ColumnFlag(row, 4);
    data.DataState = ColumnNumber(row, 5);
    data.Date = dates.Parse(row.ColumnView(6));
    data.From = row.ColumnView(7);
    data.Subject = row.ColumnView(8);
    data.Body = row.ColumnView(9);
    data.Headers = row.ColumnView(10);
    data.Attachments = row.ColumnView(11);
    data.To = row.ColumnView(12);
    data.MessageId.clear();
    data.ExtraAddress1.clear();
    data.ExtraAddress2.clear();
    data.VouchedFrom.clear();
}

const char* TableOf(const SDataQuery& query) {
    return query.ParentId.empty() ? "\"maindata\"" : "\"subdata\"";
}

std::string WhereClause(const std::string& where) {
    return where.empty() ? std::string() : " WHERE " + where;
}

}  // namespace

// --- SDataQuery -------------------------------------------------------------

std::string SDataQuery::BuildWhere(const CTaxDataManager& manager,
                                   std::vector<Value>& values) const {
    std::string where;
    auto add = [&where](const char* condition) {
        if (!where.empty()) where += " AND ";
        where += condition;
    };
    if (ParentId.empty()) {
        add("\"user\" = ?");
        values.push_back({true, 0, manager.GetUser()});
    } else if (ParentId != "*") {
        add("\"parentid\" = ?");
        values.push_back({true, 0, ParentId});
    }
    if (DataType >= 0) {
        // Under one parent the type is only checked ("+" keeps it off the
        // type index): else the count of a parent's sub-records goes through
        // every sub-record of that type in the database.
        const bool oneParent = !ParentId.empty() && ParentId != "*";
        add(oneParent ? "+\"datatype\" = ?" : "\"datatype\" = ?");
        values.push_back({false, DataType, {}});
    }
    if (State >= 0) {
        add("\"state\" = ?");
        values.push_back({false, State, {}});
    }
    if (!Keyword.empty()) {
        // The keyword is a LIKE pattern of its own: "%" and "_" in it keep
        // their meaning; a quote is just a character of the bound value.
        add("(\"subject\" LIKE ? OR \"headers\" LIKE ? OR \"body\" LIKE ?)");
        const std::string pattern = "%" + Keyword + "%";
        for (int i = 0; i < 3; ++i) values.push_back({true, 0, pattern});
    }
    if (Since != 0) {
        add("\"date\" >= ?");
        values.push_back({true, 0, FormatDateTime(Since).substr(0, 10)});
    }
    return where;
}

// --- CTaxDataManager ----------------------------------------------------------

CTaxDataManager::CTaxDataManager() = default;

CTaxDataManager::~CTaxDataManager() { Close(); }

void CTaxDataManager::Close() {
    auto guard = Lock();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

bool CTaxDataManager::IsOpen() const {
    auto guard = Lock();
    return m_db != nullptr;
}

std::string CTaxDataManager::GetLastError() const {
    auto guard = Lock();
    return m_strLastError;
}

std::string CTaxDataManager::GetUser() const {
    auto guard = Lock();
    return m_strUser;
}

std::string CTaxDataManager::GetFilesDir() const {
    auto guard = Lock();
    return m_strFilesDir;
}

void CTaxDataManager::SetError(const std::string& text) { m_strLastError = text; }

void CTaxDataManager::SetSqliteError() {
    m_strLastError = m_db ? sqlite3_errmsg(m_db) : "the message database is not open";
}

bool CTaxDataManager::RequireOpen() {
    if (m_db) return true;
    SetError("the message database is not open");
    return false;
}

bool CTaxDataManager::Exec(const char* sql) {
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    SetSqliteError();
    return false;
}

bool CTaxDataManager::Open(const std::string& path, const std::string& user) {
    std::unique_lock<std::shared_mutex> account(m_accountLock);
    auto guard = Lock();
    Close();
    ++m_nAccountOpened;
    m_strUser = user;
    m_strFilesDir.clear();
    if (path.empty() || path.size() > kMaxPath || path.find('\0') != std::string::npos) {
        SetError(path.empty() ? "no message database path"
                              : "the message database path is longer than " +
                                    std::to_string(kMaxPath) + " bytes");
        platform::log::Error(kWhere, m_strLastError);
        return false;
    }
    // The file must be there: an empty file made here would hide the missing
    // template from the main panel and leave the account without tables.
    sqlite3* db = nullptr;
    // Every use of the connection holds Lock(): SQLite's own locking per call
    // is left out.
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        SetError(std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + ": " + path);
        sqlite3_close_v2(db);
        platform::log::Error(kWhere, m_strLastError);
        return false;
    }
    sqlite3_extended_result_codes(db, 1);
    // SQLite's own default fails a write at once while anyone else reads the
    // file: a received mail's commit was then rolled back until the next poll.
    sqlite3_busy_timeout(db, kBusyWaitMs);
    m_db = db;
    // Durable writes, and a file that is a message database (tables and
    // columns as the statements use them).
    static const char* const kChecks[] = {
        "PRAGMA synchronous = FULL",
        "SELECT \"id\", \"user\", \"datatype\", \"boxtype\", \"state\", \"date\", \"from\", "
        "\"subject\", \"body\", \"headers\", \"attachments\", \"receiver\" FROM \"maindata\" LIMIT "
        "0",
        "SELECT \"id\", \"parentid\", \"issubchild\", \"datatype\", \"boxtype\", \"state\", "
        "\"date\", \"from\", \"subject\", \"body\", \"headers\", \"attachments\", \"receiver\" "
        "FROM \"subdata\" LIMIT 0",
        "SELECT \"user\", \"lastid\" FROM \"lastidlist\" LIMIT 0",
        "SELECT \"user\", \"datatype\", \"state\", \"n\" FROM \"maindata_count\" LIMIT 0",
        "SELECT \"datatype\", \"state\", \"n\" FROM \"subdata_count\" LIMIT 0",
        "SELECT \"user\", \"datatype\", \"state\", \"n\" FROM \"maindata_count\" LIMIT 0",
        "SELECT \"datatype\", \"state\", \"n\" FROM \"subdata_count\" LIMIT 0",
    };
    for (const char* sql : kChecks) {
        if (!Exec(sql)) {
            m_strLastError += ": " + path;
            platform::log::Error(kWhere, m_strLastError);
            Close();
            return false;
        }
    }

    // The Files folder holds the account's received files: private to the user.
    std::filesystem::path folder = std::filesystem::path(path).parent_path() / "Files";
    m_strFilesDir = folder.string();
    if (::mkdir(m_strFilesDir.c_str(), 0700) != 0 && errno != EEXIST) {
        SetError("the Files folder cannot be created: " + m_strFilesDir + ": " +
                 std::strerror(errno));
        platform::log::Error(kWhere, m_strLastError);
        return false;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        SetError("the Files folder is not a folder: " + m_strFilesDir);
        platform::log::Error(kWhere, m_strLastError);
        return false;
    }
    return true;
}

bool CTaxDataManager::Insert(const CTaxData& data, bool* isNew) {
    auto guard = Lock();
    if (isNew) *isNew = false;
    if (!RequireOpen()) return false;
    if (data.DataId.empty()) {
        SetError("the record has no id");
        return false;
    }
    const bool sub = !data.ParentId.empty();
    Statement insert(
        m_db, sub ? "INSERT INTO \"subdata\" (\"id\", \"parentid\", \"issubchild\", \"datatype\", "
                    "\"boxtype\", \"state\", \"date\", \"from\", \"subject\", \"body\", "
                    "\"headers\", \"attachments\", \"receiver\") "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                  : "INSERT INTO \"maindata\" (\"id\", \"user\", \"datatype\", \"boxtype\", "
                    "\"state\", \"date\", \"from\", \"subject\", \"body\", \"headers\", "
                    "\"attachments\", \"receiver\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.Text(data.DataId);
    if (sub)
        insert.Text(data.ParentId).Int(data.IsSubChild ? 1 : 0);
    else
        insert.Text(m_strUser);
    insert.Int(data.DataType)
        .Int(data.IsOutData ? 1 : 0)
        .Int(data.DataState)
        .Text(FormatDateTime(data.Date))
        .Text(data.From)
        .Text(data.Subject)
        .Text(data.Body)
        .Text(data.Headers)
        .Text(data.Attachments)
        .Text(data.To);
    const int rc = insert.Step();
    if (rc == SQLITE_DONE) {
        if (isNew) *isNew = true;
        return true;
    }
    // Only the id's key means "held already"; NOT NULL and the like fail.
    if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY) return true;
    SetSqliteError();
    return false;
}

std::string CTaxDataManager::GetLastId() {
    auto guard = Lock();
    if (!m_db) return {};
    Statement select(m_db, "SELECT \"lastid\" FROM \"lastidlist\" WHERE \"user\" = ? LIMIT 1");
    select.Text(m_strUser);
    return select.Step() == SQLITE_ROW ? select.ColumnText(0) : std::string();
}

bool CTaxDataManager::SetLastId(const std::string& lastId) {
    Transaction tx(*this);
    if (!tx.Begun()) return false;
    Statement remove(m_db, "DELETE FROM \"lastidlist\" WHERE \"user\" = ?");
    if (!remove.Text(m_strUser).Run()) {
        SetSqliteError();
        return false;
    }
    Statement insert(m_db, "INSERT INTO \"lastidlist\" (\"user\", \"lastid\") VALUES (?, ?)");
    if (!insert.Text(m_strUser).Text(lastId).Run()) {
        SetSqliteError();
        return false;
    }
    return tx.Commit();
}

// A filter of owner, type and state alone is counted from the count tables
// (kept by the schema's triggers), which hold one row per owner, type and
// state: the count costs the same at any number of messages. A keyword or a
// date is counted over the rows.
int CTaxDataManager::CountRows(const SDataQuery& query, const std::string& where,
                               const std::vector<SDataQuery::Value>& values) {
    std::string sql;
    if (query.Keyword.empty() && query.Since == 0 && query.ParentId.empty())
        sql = "SELECT COALESCE(SUM(\"n\"), 0) FROM \"maindata_count\"";
    else if (query.Keyword.empty() && query.Since == 0 && query.ParentId == "*")
        sql = "SELECT COALESCE(SUM(\"n\"), 0) FROM \"subdata_count\"";
    else
        sql = std::string("SELECT COUNT(*) FROM ") + TableOf(query);
    Statement count(m_db, sql + WhereClause(where));
    if (count.Values(values).Step() != SQLITE_ROW) {
        SetSqliteError();
        return -1;
    }
    return static_cast<int>(count.ColumnInt(0));
}

int CTaxDataManager::QueryRows(const char* table, const std::string& where,
                               const std::vector<SDataQuery::Value>& values,
                               const std::string& tail,
                               const std::function<void(CTaxData&)>& each) {
    const bool main = std::string_view(table) == "\"maindata\"";
    Statement select(m_db, std::string("SELECT ") + (main ? kMainColumns : kSubColumns) + " FROM " +
                               table + WhereClause(where) + tail);
    select.Values(values);
    // One record is filled again for each row, so its texts keep their
    // memory from row to row (a new record would also read the clock).
    CTaxData record;
    DateTimeBatch dates;
    int rows = 0;
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW) {
        FillRecord(select, dates, record);
        each(record);
        ++rows;
    }
    if (rc != SQLITE_DONE) {
        SetSqliteError();
        return -1;
    }
    return rows;
}

int CTaxDataManager::QueryRows(const char* table, const std::string& where,
                               const std::vector<SDataQuery::Value>& values,
                               const std::string& tail, std::vector<CTaxData>& out) {
    return QueryRows(table, where, values, tail,
                     [&out](CTaxData& record) { out.push_back(std::move(record)); });
}

int CTaxDataManager::QueryPage(const SDataQuery& query, std::vector<CTaxData>& out, int& total) {
    // A failure leaves the array as it was.
    std::vector<CTaxData> page;
    const int rows = QueryEach(
        query, [&page](CTaxData& record) { page.push_back(std::move(record)); }, total);
    if (rows < 0) return -1;
    if (out.empty())
        out.swap(page);
    else
        out.insert(out.end(), std::make_move_iterator(page.begin()),
                   std::make_move_iterator(page.end()));
    return rows;
}

int CTaxDataManager::QueryEach(const SDataQuery& query, const std::function<void(CTaxData&)>& each,
                               int& total) {
    auto guard = Lock();
    total = 0;
    if (!RequireOpen()) return -1;
    std::vector<SDataQuery::Value> values;
    const std::string where = query.BuildWhere(*this, values);
    // Equal dates keep one order (the newer row first), so pages neither
    // repeat nor skip a record.
    std::string tail = " ORDER BY \"date\" DESC, rowid DESC";
    if (query.PageSize >= 1) {
        const int count = CountRows(query, where, values);
        if (count < 0) return -1;
        total = count;
        if (count == 0) return 0;
        tail += " LIMIT ? OFFSET ?";
        values.push_back({false, query.PageSize, {}});
        const int64_t offset = static_cast<int64_t>(query.PageSize) * std::max(query.PageIndex, 0);
        values.push_back({false, offset, {}});
    }
    const int rows = QueryRows(TableOf(query), where, values, tail, each);
    if (rows < 0) return -1;
    // All rows at once: their number is the total (read under the same lock).
    if (query.PageSize < 1) total = rows;
    return rows;
}

int CTaxDataManager::QueryById(const std::string& id, CTaxData& out) {
    auto guard = Lock();
    if (!RequireOpen()) return -1;
    std::vector<CTaxData> rows;
    const int count = QueryRows("\"maindata\"", "\"user\" = ? AND \"id\" = ?",
                                {{true, 0, m_strUser}, {true, 0, id}}, "", rows);
    if (count == 1) out = std::move(rows.front());
    return count;
}

int CTaxDataManager::Count(const SDataQuery& query) {
    auto guard = Lock();
    if (!RequireOpen()) return -1;
    std::vector<SDataQuery::Value> values;
    const std::string where = query.BuildWhere(*this, values);
    return CountRows(query, where, values);
}

int CTaxDataManager::CountUnhandled(int dataType) {
    SDataQuery query;
    query.DataType = dataType;
    query.State = taxstate::kNew;
    return Count(query);
}

bool CTaxDataManager::UpdateState(int dataType, const std::string& id, int state,
                                  bool alsoSubRecords) {
    Transaction tx(*this);
    if (!tx.Begun()) return false;
    std::string sql =
        "UPDATE \"maindata\" SET \"state\" = ? WHERE \"state\" <> ? AND \"state\" <> ?";
    if (dataType >= 0) sql += " AND \"datatype\" = ?";
    if (!id.empty()) sql += " AND \"id\" = ?";
    Statement update(m_db, sql);
    update.Int(state).Int(state).Int(taxstate::kDraft);
    if (dataType >= 0) update.Int(dataType);
    if (!id.empty()) update.Text(id);
    if (!update.Run()) {
        SetSqliteError();
        return false;
    }
    if (alsoSubRecords && !id.empty()) {
        Statement subs(m_db,
                       "UPDATE \"subdata\" SET \"state\" = ? WHERE \"state\" <> ? AND \"state\" "
                       "<> ? AND \"parentid\" = ?");
        if (!subs.Int(state).Int(state).Int(taxstate::kDraft).Text(id).Run()) {
            SetSqliteError();
            return false;
        }
    }
    return tx.Commit();
}

bool CTaxDataManager::Delete(bool isSubRecord, const std::string& id) {
    Transaction tx(*this);
    if (!tx.Begun()) return false;
    if (!isSubRecord) {
        Statement subs(m_db, "DELETE FROM \"subdata\" WHERE \"parentid\" = ?");
        if (!subs.Text(id).Run()) {
            SetSqliteError();
            return false;
        }
    }
    Statement remove(m_db, isSubRecord ? "DELETE FROM \"subdata\" WHERE \"id\" = ?"
                                       : "DELETE FROM \"maindata\" WHERE \"id\" = ?");
    if (!remove.Text(id).Run()) {
        SetSqliteError();
        return false;
    }
    return tx.Commit();
}

// --- Transactions --------------------------------------------------------------

// Savepoints nest: an operation with a transaction of its own runs inside a
// caller's Transaction as a part of it.
bool CTaxDataManager::BeginSavepoint() { return Exec("SAVEPOINT \"taxdata\""); }

bool CTaxDataManager::ReleaseSavepoint() { return Exec("RELEASE \"taxdata\""); }

void CTaxDataManager::RollbackSavepoint() {
    if (!m_db) return;
    // The error of the failed step stays the last error.
    sqlite3_exec(m_db, "ROLLBACK TO \"taxdata\"; RELEASE \"taxdata\"", nullptr, nullptr, nullptr);
}

CTaxDataManager::Transaction::Transaction(CTaxDataManager& manager)
    : m_manager(manager), m_guard(manager.Lock()) {
    m_begun = m_manager.RequireOpen() && m_manager.BeginSavepoint();
}

CTaxDataManager::Transaction::~Transaction() {
    if (m_begun && !m_done) m_manager.RollbackSavepoint();
}

bool CTaxDataManager::Transaction::Commit() {
    if (!m_begun || m_done) return false;
    m_done = true;
    if (m_manager.ReleaseSavepoint()) return true;
    m_manager.RollbackSavepoint();
    return false;
}

}  // namespace vostry
