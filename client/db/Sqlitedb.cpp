#include "client/db/Sqlitedb.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <utility>

#include "platform/log/log.h"

// The schema text, embedded at build time from client/db/schema.sql.
extern const char kFennimarSchemaSql[];

namespace {

constexpr const char* kDatabaseNotOpen = "Database not open";
constexpr const char* kNullStatement = "Null Virtual Machine pointer";
constexpr const char* kInvalidFieldIndex = "Invalid field index requested";
constexpr const char* kInvalidFieldName = "Invalid field name requested";
constexpr const char* kInvalidScalarQuery = "Invalid scalar query";
constexpr const char* kValueCountMismatch = "Bound value count does not match the statement";

[[noreturn]] void ThrowWrapper(const char* text) {
    throw SqliteException(SqliteException::kWrapperError, text);
}

[[noreturn]] void ThrowConnection(int code, sqlite3* db) {
    throw SqliteException(code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

// SQLite's text length argument is an int.
int SqlLength(std::string_view sql) {
    if (sql.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        throw SqliteException(SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG));
    return static_cast<int>(sql.size());
}

void BindValue(sqlite3* db, sqlite3_stmt* statement, int index, const SqliteValue& value,
               bool copyText) {
    int rc = SQLITE_OK;
    switch (value.kind()) {
        case SqliteValue::Kind::Null:
            rc = sqlite3_bind_null(statement, index);
            break;
        case SqliteValue::Kind::Integer:
            rc = sqlite3_bind_int64(statement, index, value.integer());
            break;
        case SqliteValue::Kind::Text: {
            std::string_view text = value.text();
            // A text value is never NULL, not even when empty.
            rc = sqlite3_bind_text64(statement, index, text.empty() ? "" : text.data(), text.size(),
                                     copyText ? SQLITE_TRANSIENT : SQLITE_STATIC, SQLITE_UTF8);
            break;
        }
    }
    if (rc != SQLITE_OK) ThrowConnection(rc, db);
}

// Binds `values` in order to every parameter of `statement`; returns how many
// were used. Throws when fewer values remain than the statement has parameters.
size_t BindAll(sqlite3* db, sqlite3_stmt* statement, SqliteValues values, bool copyText) {
    int count = sqlite3_bind_parameter_count(statement);
    if (static_cast<size_t>(count) > values.size()) ThrowWrapper(kValueCountMismatch);
    for (int i = 0; i < count; ++i) BindValue(db, statement, i + 1, values[i], copyText);
    return static_cast<size_t>(count);
}

// Steps a statement to its end (rows are skipped). Returns SQLITE_DONE or the
// failing result.
int StepToEnd(sqlite3_stmt* statement) {
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    return rc;
}

// RAII holder for a statement being run once.
struct Finalizer {
    sqlite3_stmt* statement = nullptr;
    ~Finalizer() { sqlite3_finalize(statement); }
    sqlite3_stmt* Release() { return std::exchange(statement, nullptr); }
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// --- SqliteException ---------------------------------------------------------

SqliteException::SqliteException(int code, const char* text, bool ownsText) : code_(code) {
    message_ = CodeName(code);
    message_ += '[';
    message_ += std::to_string(code);
    message_ += "]: ";
    if (text) {
        message_ += text;
        if (ownsText) sqlite3_free(const_cast<char*>(text));
    }
}

SqliteException::SqliteException(int code, const std::string& text)
    : SqliteException(code, text.c_str(), false) {}

SqliteException::~SqliteException() = default;

const char* SqliteException::CodeName(int code) {
    static const char* const kNames[] = {
        "SQLITE_OK",       "SQLITE_ERROR",     "SQLITE_INTERNAL", "SQLITE_PERM",
        "SQLITE_ABORT",    "SQLITE_BUSY",      "SQLITE_LOCKED",   "SQLITE_NOMEM",
        "SQLITE_READONLY", "SQLITE_INTERRUPT", "SQLITE_IOERR",    "SQLITE_CORRUPT",
        "SQLITE_NOTFOUND", "SQLITE_FULL",      "SQLITE_CANTOPEN", "SQLITE_PROTOCOL",
        "SQLITE_EMPTY",    "SQLITE_SCHEMA",    "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
        "SQLITE_MISMATCH", "SQLITE_MISUSE",    "SQLITE_NOLFS",    "SQLITE_AUTH",
        "SQLITE_FORMAT",   "SQLITE_RANGE",
    };
    if (code >= 0 && code < static_cast<int>(std::size(kNames))) return kNames[code];
    if (code == 100) return "SQLITE_ROW";
    if (code == 101) return "SQLITE_DONE";
    if (code == kWrapperError) return "SQLITEDB_ERROR";
    return "UNKNOWN_ERROR";
}

// --- SqliteBuffer --------------------------------------------------------------

const char* SqliteBuffer::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* text = VPrintf(format, args);
    va_end(args);
    return text;
}

const char* SqliteBuffer::VPrintf(const char* format, va_list args) {
    Release();
    text_ = sqlite3_vmprintf(format, args);
    return text_;
}

void SqliteBuffer::Release() {
    sqlite3_free(text_);
    text_ = nullptr;
}

// --- SqliteQuery ---------------------------------------------------------------

SqliteQuery::SqliteQuery(sqlite3* db, sqlite3_stmt* statement, bool atEnd, bool ownsStatement)
    : db_(db),
      statement_(statement),
      atEnd_(atEnd),
      columnCount_(statement ? sqlite3_column_count(statement) : 0),
      ownsStatement_(ownsStatement) {}

SqliteQuery::SqliteQuery(SqliteQuery&& other) noexcept
    : db_(other.db_),
      statement_(std::exchange(other.statement_, nullptr)),
      atEnd_(other.atEnd_),
      columnCount_(other.columnCount_),
      ownsStatement_(other.ownsStatement_) {}

SqliteQuery& SqliteQuery::operator=(SqliteQuery&& other) noexcept {
    if (this != &other) {
        try {
            if (statement_) Close();
        } catch (...) {
        }
        db_ = other.db_;
        statement_ = std::exchange(other.statement_, nullptr);
        atEnd_ = other.atEnd_;
        columnCount_ = other.columnCount_;
        ownsStatement_ = other.ownsStatement_;
    }
    return *this;
}

SqliteQuery::~SqliteQuery() {
    try {
        if (statement_) Close();
    } catch (...) {
    }
}

void SqliteQuery::RequireStatement() const {
    if (!statement_) ThrowWrapper(kNullStatement);
}

int SqliteQuery::ColumnCount() const {
    RequireStatement();
    return columnCount_;
}

const char* SqliteQuery::ColumnText(int index) const {
    RequireStatement();
    if (index < 0 || index >= columnCount_) ThrowWrapper(kInvalidFieldIndex);
    if (atEnd_) return nullptr;
    return reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
}

int SqliteQuery::ColumnIndex(const char* name) const {
    RequireStatement();
    if (name) {
        for (int i = 0; i < columnCount_; ++i) {
            const char* columnName = sqlite3_column_name(statement_, i);
            if (columnName && strcmp(columnName, name) == 0) return i;
        }
    }
    ThrowWrapper(kInvalidFieldName);
}

const char* SqliteQuery::ColumnTextByName(const char* name) const {
    return ColumnText(ColumnIndex(name));
}

const char* SqliteQuery::ColumnName(int index) const {
    RequireStatement();
    if (index < 0 || index >= columnCount_) ThrowWrapper(kInvalidFieldIndex);
    return sqlite3_column_name(statement_, index);
}

std::string SqliteQuery::ColumnStr(int index) const {
    const char* text = ColumnText(index);
    return text ? std::string(text) : std::string();
}

std::string SqliteQuery::ColumnStrByName(const char* name) const {
    return ColumnStr(ColumnIndex(name));
}

bool SqliteQuery::AtEnd() const {
    RequireStatement();
    return atEnd_;
}

void SqliteQuery::Advance() {
    RequireStatement();
    // Stepping a finished statement would start it over.
    if (atEnd_) return;
    int rc = sqlite3_step(statement_);
    if (rc == SQLITE_DONE) {
        atEnd_ = true;
    } else if (rc != SQLITE_ROW) {
        Fail(rc);
    }
}

void SqliteQuery::Fail(int stepResult) {
    sqlite3_stmt* statement = std::exchange(statement_, nullptr);
    int rc = ownsStatement_ ? sqlite3_finalize(statement) : sqlite3_reset(statement);
    if (rc == SQLITE_OK) rc = stepResult;
    atEnd_ = true;
    ThrowConnection(rc, db_);
}

void SqliteQuery::Close() {
    RequireStatement();
    sqlite3_stmt* statement = std::exchange(statement_, nullptr);
    atEnd_ = true;
    if (!ownsStatement_) {
        // The statement belongs to a SqliteStatement; leave it ready for reuse.
        sqlite3_reset(statement);
        return;
    }
    int rc = sqlite3_finalize(statement);
    if (rc != SQLITE_OK) ThrowConnection(rc, db_);
}

// --- SqliteStatement -------------------------------------------------------------

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        Finalize();
        db_ = other.db_;
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

void SqliteStatement::Finalize() { sqlite3_finalize(std::exchange(statement_, nullptr)); }

void SqliteStatement::RequireStatement() const {
    if (!statement_) ThrowWrapper(kNullStatement);
}

void SqliteStatement::Bind(int index, const SqliteValue& value) {
    RequireStatement();
    BindValue(db_, statement_, index, value, true);
}

void SqliteStatement::Reset() {
    RequireStatement();
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

int SqliteStatement::Execute() {
    RequireStatement();
    sqlite3_reset(statement_);
    int rc = StepToEnd(statement_);
    if (rc != SQLITE_DONE) {
        int resetRc = sqlite3_reset(statement_);
        ThrowConnection(resetRc != SQLITE_OK ? resetRc : rc, db_);
    }
    sqlite3_reset(statement_);
    return sqlite3_changes(db_);
}

int SqliteStatement::Execute(SqliteValues values) {
    RequireStatement();
    sqlite3_reset(statement_);
    if (static_cast<size_t>(sqlite3_bind_parameter_count(statement_)) != values.size())
        ThrowWrapper(kValueCountMismatch);
    // The texts stay valid for the whole call, and the bindings are cleared
    // before it returns, so SQLite need not copy them.
    BindAll(db_, statement_, values, false);
    int rc = StepToEnd(statement_);
    int resetRc = sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    if (rc != SQLITE_DONE) ThrowConnection(resetRc != SQLITE_OK ? resetRc : rc, db_);
    return sqlite3_changes(db_);
}

SqliteQuery SqliteStatement::Query(SqliteValues values) {
    RequireStatement();
    sqlite3_reset(statement_);
    if (static_cast<size_t>(sqlite3_bind_parameter_count(statement_)) != values.size())
        ThrowWrapper(kValueCountMismatch);
    BindAll(db_, statement_, values, true);
    int rc = sqlite3_step(statement_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        int resetRc = sqlite3_reset(statement_);
        ThrowConnection(resetRc != SQLITE_OK ? resetRc : rc, db_);
    }
    return SqliteQuery(db_, statement_, rc == SQLITE_DONE, false);
}

// --- Transaction -------------------------------------------------------------------

namespace {
std::atomic<int> openTransactions{0};
}

void Transaction::Opened() { ++openTransactions; }
void Transaction::Closed() { --openTransactions; }
int Transaction::OpenCount() { return openTransactions.load(); }

void Transaction::Rollback() noexcept {
    if (!open_) return;
    open_ = false;
    try {
        db_.RunStatement("ROLLBACK TRANSACTION;");
    } catch (const std::exception& e) {
        // SQLite has rolled back by itself when the statement that failed made
        // it do so; otherwise the connection's close rolls back.
        platform::log::Warning("Sqlitedb", std::string("rollback failed: ") + e.what());
    }
    Closed();
}

// --- SqliteDb --------------------------------------------------------------------

SqliteDb::~SqliteDb() { CloseFile(); }

const char* SqliteDb::SchemaSql() { return kFennimarSchemaSql; }

void SqliteDb::OpenFile(const char* path) {
    CloseFile();
    if (!path || !*path) throw SqliteException(SQLITE_CANTOPEN, "no database file name given");
    if (strcmp(path, ":memory:") == 0) {
        OpenExisting(path);
        try {
            ApplySchema();
        } catch (...) {
            CloseFile();
            throw;
        }
        return;
    }
    struct stat st;
    if (stat(path, &st) != 0 && errno == ENOENT) {
        CreateFromSchema(path);
        return;
    }
    // An empty file is no database the user had, but neither is it ours to
    // fill: whatever emptied it may have taken the data with it, so it is
    // refused and left as it is for the user to restore.
    if (S_ISREG(st.st_mode) && st.st_size == 0)
        throw SqliteException(SQLITE_NOTADB, "file is not a database (it is empty)");
    OpenExisting(path);
    try {
        CheckReadable(path);
    } catch (...) {
        CloseFile();
        throw;
    }
    UpgradeSchema();
}

void SqliteDb::OpenExisting(const char* path) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        SqliteException error(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        throw error;
    }
    db_ = db;
    sqlite3_busy_timeout(db_, busyWaitMs_);
    try {
        ApplyDurability();
    } catch (...) {
        CloseFile();
        throw;
    }
}

// A committed transaction must survive a crash or a power cut. The rollback
// journal is used rather than WAL: the database is one file (DB/Fennimar.txt)
// that the suite delivers, backs up and copies as that one file, and a copy
// of it alone would miss what WAL keeps in its -wal side file until a
// checkpoint; WAL's -shm index also needs shared memory that a database on a
// network folder does not give to several processes. With the rollback
// journal, synchronous=FULL syncs the journal before the database is changed
// and the database before the journal is removed, so after a crash the file
// holds either the whole transaction or none of it. The setting belongs to
// the connection and is made on every open.
void SqliteDb::ApplyDurability() {
    {
        SqliteQuery mode = RunQuery("PRAGMA journal_mode=DELETE;");
        const std::string now = mode.AtEnd() ? std::string() : mode.ColumnStr(0);
        // An in-memory database keeps its own journal mode. A file that
        // another program holds open in WAL mode stays in it until that one
        // lets go; synchronous=FULL keeps it durable meanwhile.
        if (now != "delete" && now != "memory")
            platform::log::Warning("Sqlitedb", "journal mode stays \"" + now + "\"");
    }
    RunStatement("PRAGMA synchronous=FULL;");
}

// Reads the header and the schema, so that a file that is not a database, or
// is shorter than its header says, is refused at once rather than at the
// first write. A database file is always a whole number of pages: a file cut
// inside its last page is refused too.
void SqliteDb::CheckReadable(const char* path) {
    QueryInteger("SELECT COUNT(*) FROM sqlite_master");
    const int64_t pageSize = QueryInt64("PRAGMA page_size");
    struct stat st;
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && pageSize > 0 && st.st_size % pageSize != 0)
        throw SqliteException(SQLITE_CORRUPT,
                              "database disk image is malformed (file is cut short)");
}

namespace {

bool HasColumn(SqliteDb& db, const char* table, const char* column) {
    SqliteQuery q = db.RunQuery("SELECT 1 FROM pragma_table_info(?) WHERE name = ? COLLATE NOCASE",
                                {Bind::Text(table), Bind::Text(column)});
    return !q.AtEnd();
}

bool HasTable(SqliteDb& db, const char* table) {
    SqliteQuery q =
        db.RunQuery("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE",
                    {Bind::Text(table)});
    return !q.AtEnd();
}

}  // namespace

// Columns added to the schema after files were delivered. A file without one
// gets it here, once, in a transaction of its own; a file that lacks the
// whole table is left as it is (its statements fail as they always did). A
// file that cannot take the change (locked, read-only) is still opened: the
// failure is logged and the statements that need the column fail as database
// errors.
void SqliteDb::UpgradeSchema() {
    static const struct {
        const char* table;
        const char* column;
        const char* sql;
    } kAdded[] = {
        {"KVB_INVOICE_CANCEL", "FROM_SERVER",
         "ALTER TABLE KVB_INVOICE_CANCEL ADD COLUMN FROM_SERVER TEXT"},
    };
    for (const auto& added : kAdded) {
        try {
            if (!HasTable(*this, added.table) || HasColumn(*this, added.table, added.column))
                continue;
            RunStatement("BEGIN IMMEDIATE TRANSACTION;");
            try {
                // Another process may have added it meanwhile.
                if (!HasColumn(*this, added.table, added.column)) RunStatement(added.sql);
                RunStatement("COMMIT TRANSACTION;");
            } catch (...) {
                if (!sqlite3_get_autocommit(db_))
                    sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
                throw;
            }
        } catch (const SqliteException& e) {
            platform::log::Error("Sqlitedb", std::string("cannot add column ") + added.column +
                                                 " to " + added.table + ": " + e.Message());
        }
    }
}

void SqliteDb::ApplySchema() {
    std::string sql = "BEGIN IMMEDIATE TRANSACTION;\n";
    sql += kFennimarSchemaSql;
    sql += "\nCOMMIT TRANSACTION;";
    try {
        RunStatement(sql);
    } catch (...) {
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
        throw;
    }
}

// The database is built in a temporary file beside the target (owner-only, as
// mkstemp creates it) and linked into place only once complete, so that no
// process ever sees a half-made or empty database under the real name.
void SqliteDb::CreateFromSchema(const char* path) {
    std::string temp = std::string(path) + ".new-XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        std::string text =
            std::string("unable to create database file ") + path + ": " + strerror(errno);
        throw SqliteException(SQLITE_CANTOPEN, text);
    }
    close(fd);
    auto removeTemp = [&] {
        unlink(temp.c_str());
        unlink((temp + "-journal").c_str());
    };
    try {
        OpenExisting(temp.c_str());
        ApplySchema();
        CloseFile();
    } catch (...) {
        CloseFile();
        removeTemp();
        throw;
    }
    if (link(temp.c_str(), path) != 0) {
        int err = errno;
        // EEXIST: another opener created it first; theirs is used. A file system
        // without hard links gets a plain rename.
        if (err != EEXIST) {
            if ((err == EPERM || err == ENOTSUP || err == EOPNOTSUPP) &&
                rename(temp.c_str(), path) == 0)
                err = 0;
            else if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP)
                err = errno;
            if (err != 0) {
                removeTemp();
                std::string text =
                    std::string("unable to create database file ") + path + ": " + strerror(err);
                throw SqliteException(SQLITE_CANTOPEN, text);
            }
        }
    }
    removeTemp();
    OpenExisting(path);
}

void SqliteDb::CloseFile() {
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void SqliteDb::RequireOpen() const {
    if (!db_) ThrowWrapper(kDatabaseNotOpen);
}

void SqliteDb::SetBusyWait(int milliseconds) {
    busyWaitMs_ = milliseconds;
    if (db_) sqlite3_busy_timeout(db_, milliseconds);
}

int SqliteDb::RunStatement(const char* sql) {
    RequireOpen();
    char* error = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) throw SqliteException(rc, error, true);
    sqlite3_free(error);
    return sqlite3_changes(db_);
}

int SqliteDb::RunStatement(std::string_view sql, SqliteValues values) {
    RequireOpen();
    const char* next = sql.data();
    const char* end = sql.data() + sql.size();
    size_t used = 0;
    int changes = sqlite3_changes(db_);
    // Statements run one after the other, each taking its share of the values;
    // a statement lacking values is refused before it runs.
    while (next < end) {
        Finalizer f;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db_, next, SqlLength({next, size_t(end - next)}), &f.statement,
                                    &tail);
        if (rc != SQLITE_OK) ThrowConnection(rc, db_);
        if (f.statement) {
            used += BindAll(db_, f.statement, values.subspan(used), false);
            rc = StepToEnd(f.statement);
            if (rc != SQLITE_DONE) {
                int finalRc = sqlite3_finalize(f.Release());
                ThrowConnection(finalRc != SQLITE_OK ? finalRc : rc, db_);
            }
            changes = sqlite3_changes(db_);
        }
        if (!tail || tail <= next) break;
        next = tail;
    }
    if (used != values.size()) ThrowWrapper(kValueCountMismatch);
    return changes;
}

SqliteQuery SqliteDb::RunQuery(const char* sql) {
    return RunQuery(std::string_view(sql ? sql : ""), SqliteValues());
}

SqliteQuery SqliteDb::RunQuery(std::string_view sql, SqliteValues values) {
    RequireOpen();
    Finalizer f;
    int rc = sqlite3_prepare_v2(db_, sql.data(), SqlLength(sql), &f.statement, nullptr);
    if (rc != SQLITE_OK) ThrowConnection(rc, db_);
    if (!f.statement) ThrowWrapper(kNullStatement);  // the text held no statement
    if (static_cast<size_t>(sqlite3_bind_parameter_count(f.statement)) != values.size())
        ThrowWrapper(kValueCountMismatch);
    // The query may step again after this call returns: SQLite keeps copies.
    BindAll(db_, f.statement, values, true);
    rc = sqlite3_step(f.statement);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        int finalRc = sqlite3_finalize(f.Release());
        ThrowConnection(finalRc != SQLITE_OK ? finalRc : rc, db_);
    }
    return SqliteQuery(db_, f.Release(), rc == SQLITE_DONE, true);
}

SqliteStatement SqliteDb::PrepareStatement(std::string_view sql) {
    RequireOpen();
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), SqlLength(sql), &statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        ThrowConnection(rc, db_);
    }
    if (!statement) ThrowWrapper(kNullStatement);
    return SqliteStatement(db_, statement);
}

int64_t SqliteDb::ParseInteger(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (IsBlank(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    // Accumulate towards the sign's side so that INT64_MIN is reachable.
    int64_t value = 0;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    for (; *p >= '0' && *p <= '9'; ++p) {
        int digit = *p - '0';
        if (negative) {
            if (value < (kMin + digit) / 10) return kMin;
            value = value * 10 - digit;
        } else {
            if (value > (kMax - digit) / 10) return kMax;
            value = value * 10 + digit;
        }
    }
    return value;
}

int64_t SqliteDb::ScalarOf(SqliteQuery& query) {
    if (query.AtEnd() || query.ColumnCount() < 1) ThrowWrapper(kInvalidScalarQuery);
    int64_t value = ParseInteger(query.ColumnText(0));
    query.Close();
    return value;
}

namespace {
int ClampToInt(int64_t value) {
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}
}  // namespace

int SqliteDb::QueryInteger(const char* sql) {
    SqliteQuery query = RunQuery(sql);
    return ClampToInt(ScalarOf(query));
}

int SqliteDb::QueryInteger(std::string_view sql, std::initializer_list<SqliteValue> values) {
    SqliteQuery query = RunQuery(sql, values);
    return ClampToInt(ScalarOf(query));
}

int64_t SqliteDb::QueryInt64(const char* sql) {
    SqliteQuery query = RunQuery(sql);
    return ScalarOf(query);
}

int64_t SqliteDb::QueryInt64(std::string_view sql, std::initializer_list<SqliteValue> values) {
    SqliteQuery query = RunQuery(sql, values);
    return ScalarOf(query);
}
