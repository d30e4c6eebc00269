// The local database wrapper: one connection (SqliteDb), a cursor over the rows
// of one SELECT (SqliteQuery), SQL text built by SQLite's formatted-print engine
// (SqliteBuffer), a reusable prepared statement with bound values
// (SqliteStatement, SqliteValue) and the one error type of the wrapper
// (SqliteException).
//
// Every failure, SQLite's or the wrapper's own, is thrown as a SqliteException.
// The wrapper does no character conversion: SQL text, bound texts and paths are
// UTF-8, and column texts come back as SQLite stores them (UTF-8).
//
// Values that come from outside (a page, a file, a server) go in as bound values
// (`?` parameters), never inside the statement's text:
//
//     SqliteDb db;
//     db.OpenFile(Printparams::LocalDatabasePath);
//     SqliteQuery q = db.RunQuery("SELECT TAXPAYER_ID FROM KVB_TAXPAYER WHERE TAXREGISTERNO = ?",
//                                 {Bind::TextOrNull(regNo)});
//     for (; !q.AtEnd(); q.Advance()) use(q.ColumnStrByName("TAXPAYER_ID"));
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

class SqliteException : public std::exception {
public:
    // The wrapper's own error code.
    static constexpr int kWrapperError = 1000;

    // The message becomes "<code name>[<code>]: <text>" (the empty text when
    // `text` is null). When `ownsText` is set, `text` was allocated by SQLite
    // and is freed here.
    SqliteException(int code, const char* text, bool ownsText = false);
    SqliteException(int code, const std::string& text);
    SqliteException(const SqliteException&) = default;
    SqliteException& operator=(const SqliteException&) = default;
    ~SqliteException() override;

    int Code() const { return code_; }
    const std::string& Message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    // "SQLITE_OK" .. "SQLITE_RANGE" for 0..25, "SQLITE_ROW" (100), "SQLITE_DONE"
    // (101), "SQLITEDB_ERROR" (1000), "UNKNOWN_ERROR" for anything else.
    static const char* CodeName(int code);

private:
    int code_;
    std::string message_;
};

// SQL text formatted by SQLite's formatted-print engine ("%Q": quoted literal
// with inner quotes doubled, NULL for a null text; "%q": quotes doubled only).
class SqliteBuffer {
public:
    SqliteBuffer() = default;
    SqliteBuffer(const SqliteBuffer&) = delete;
    SqliteBuffer& operator=(const SqliteBuffer&) = delete;
    ~SqliteBuffer() { Release(); }

    // Frees the text held so far and formats anew; returns the new text (owned by
    // the buffer), or null when the engine could not allocate it.
    const char* Printf(const char* format, ...);
    const char* VPrintf(const char* format, va_list args);
    void Release();

private:
    char* text_ = nullptr;
};

// One value bound to a `?` parameter: SQL NULL, a 64-bit integer or a UTF-8
// text. A text value refers to the caller's characters (it does not copy them):
// build values where they are used, e.g. in the braced list of a call.
class SqliteValue {
public:
    enum class Kind { Null, Integer, Text };

    SqliteValue() noexcept = default;
    SqliteValue(std::nullptr_t) noexcept {}
    SqliteValue(std::string_view text) noexcept : kind_(Kind::Text), text_(text) {}
    SqliteValue(const std::string& text) noexcept : kind_(Kind::Text), text_(text) {}
    // A null pointer is SQL NULL.
    SqliteValue(const char* text) noexcept
        : kind_(text ? Kind::Text : Kind::Null), text_(text ? text : "") {}
    template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
             (std::is_signed_v<T> || sizeof(T) < sizeof(int64_t))) SqliteValue(T value)
    noexcept : kind_(Kind::Integer), integer_(static_cast<int64_t>(value)) {}

    Kind kind() const { return kind_; }
    int64_t integer() const { return integer_; }
    std::string_view text() const { return text_; }

private:
    Kind kind_ = Kind::Null;
    int64_t integer_ = 0;
    std::string_view text_;
};

using SqliteValues = std::span<const SqliteValue>;

namespace Bind {
inline SqliteValue Null() { return SqliteValue(); }
inline SqliteValue Int(int64_t value) { return SqliteValue(value); }
inline SqliteValue Text(std::string_view text) { return SqliteValue(text); }
// The usual form for a value from outside: an empty text is written as SQL
// NULL, so an empty key matches no row.
inline SqliteValue TextOrNull(std::string_view text) {
    return text.empty() ? SqliteValue() : SqliteValue(text);
}
}  // namespace Bind

class SqliteQuery {
public:
    // No connection, no statement, at end, 0 columns, owns nothing.
    SqliteQuery() = default;
    SqliteQuery(sqlite3* db, sqlite3_stmt* statement, bool atEnd, bool ownsStatement);
    SqliteQuery(const SqliteQuery&) = delete;
    SqliteQuery& operator=(const SqliteQuery&) = delete;
    // Takes over the other query's statement; the other is left without one.
    SqliteQuery(SqliteQuery&& other) noexcept;
    // Closes its own statement (an error there is swallowed), then takes over
    // the other query's statement.
    SqliteQuery& operator=(SqliteQuery&& other) noexcept;
    // Closes the statement; an error there goes no further.
    virtual ~SqliteQuery();

    // Throws 1000 "Null Virtual Machine pointer" when the query holds no
    // statement; every operation below starts with it.
    void RequireStatement() const;

    int ColumnCount() const;
    // The text of a column of the current row; null for SQL NULL and when the
    // query is at end. Valid until the next Advance or Close.
    const char* ColumnText(int index) const;
    // Index of the first result column whose name equals `name` exactly
    // (case-sensitive).
    int ColumnIndex(const char* name) const;
    const char* ColumnTextByName(const char* name) const;
    const char* ColumnName(int index) const;
    // The same as std::string; SQL NULL reads as the empty text.
    std::string ColumnStr(int index) const;
    std::string ColumnStrByName(const char* name) const;

    bool AtEnd() const;
    // Moves to the next row; at end the query stays at end.
    void Advance();
    // Finalises the statement when the query owns it (a query that does not own
    // its statement only resets it) and forgets it.
    void Close();

private:
    void Fail(int stepResult);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
    bool atEnd_ = true;
    int columnCount_ = 0;
    bool ownsStatement_ = false;
};

// A compiled statement that can run many times with new values (bulk inserts,
// repeated lookups). Finalised by the destructor.
class SqliteStatement {
public:
    SqliteStatement() = default;
    SqliteStatement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    ~SqliteStatement() { Finalize(); }

    sqlite3_stmt* Handle() const { return statement_; }

    // Binds one value to parameter `index` (1-based); the value is copied.
    void Bind(int index, const SqliteValue& value);
    // Resets the statement and clears its bound values.
    void Reset();

    // Resets, binds `values` to the parameters in order (their number must equal
    // the statement's parameter count), runs the statement to its end and
    // returns SQLite's count of changed rows. Without values, runs with the
    // values bound by Bind().
    int Execute();
    int Execute(SqliteValues values);
    int Execute(std::initializer_list<SqliteValue> values) {
        return Execute(SqliteValues(values.begin(), values.size()));
    }

    // Resets, binds `values` (copied) and steps once. The query does not own the
    // statement: it stays valid while this statement lives and until the next
    // Execute or Query of it.
    SqliteQuery Query(SqliteValues values);
    SqliteQuery Query(std::initializer_list<SqliteValue> values) {
        return Query(SqliteValues(values.begin(), values.size()));
    }

    void Finalize();

private:
    void RequireStatement() const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
};

class SqliteDb {
public:
    static constexpr int kDefaultBusyWaitMs = 60000;

    SqliteDb() = default;
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;
    virtual ~SqliteDb();

    // Opens the database file (UTF-8 path) read-write and applies the busy
    // time-out and the durability settings (rollback journal, synchronous FULL:
    // a committed transaction survives a crash or a power cut). An existing
    // file is opened as it is, after a check that it reads as a database: a
    // file that is empty, not a database, or shorter than its header says is
    // refused (SQLITE_NOTADB or SQLITE_CORRUPT with SQLite's reason) and left
    // untouched; a readable file made before a column was added to the schema
    // gets that column (a failure there is logged, the file still opens). A
    // missing file is created from the shipped schema in
    // one transaction, readable and writable by its owner only, and appears
    // only once complete; ":memory:" gives a new in-memory database with the
    // schema.
    void OpenFile(const char* path);
    void OpenFile(const std::string& path) { OpenFile(path.c_str()); }
    // Closes the connection when one is open.
    void CloseFile();
    bool IsOpen() const { return db_ != nullptr; }
    sqlite3* Handle() const { return db_; }

    // Runs one or more statements that need no result rows; returns the number
    // of rows changed by the last one.
    int RunStatement(const char* sql);
    int RunStatement(const std::string& sql) { return RunStatement(sql.c_str()); }
    // The same with bound values: each statement of the text takes as many of
    // `values`, in order, as it has parameters; all values must be used.
    int RunStatement(std::string_view sql, SqliteValues values);
    int RunStatement(std::string_view sql, std::initializer_list<SqliteValue> values) {
        return RunStatement(sql, SqliteValues(values.begin(), values.size()));
    }

    // Prepares the first statement of `sql` and steps it once; the query owns
    // the statement and is positioned on the first row, or at end.
    SqliteQuery RunQuery(const char* sql);
    SqliteQuery RunQuery(const std::string& sql) { return RunQuery(sql.c_str()); }
    SqliteQuery RunQuery(std::string_view sql, SqliteValues values);
    SqliteQuery RunQuery(std::string_view sql, std::initializer_list<SqliteValue> values) {
        return RunQuery(sql, SqliteValues(values.begin(), values.size()));
    }

    // The first column of the first row as a decimal integer (leading blanks,
    // an optional sign, digits up to the first non-digit; no digits and SQL
    // NULL give 0), clamped to the 32-bit range. No row or no column throws 1000
    // "Invalid scalar query".
    int QueryInteger(const char* sql);
    int QueryInteger(const std::string& sql) { return QueryInteger(sql.c_str()); }
    int QueryInteger(std::string_view sql, std::initializer_list<SqliteValue> values);
    // The same clamped to the 64-bit range (millisecond times).
    int64_t QueryInt64(const char* sql);
    int64_t QueryInt64(const std::string& sql) { return QueryInt64(sql.c_str()); }
    int64_t QueryInt64(std::string_view sql, std::initializer_list<SqliteValue> values);

    void SetBusyWait(int milliseconds);
    // Throws 1000 "Database not open" when no connection is open.
    void RequireOpen() const;
    // Compiles the first statement of `sql`.
    SqliteStatement PrepareStatement(std::string_view sql);

    // The schema text that a missing database is created from.
    static const char* SchemaSql();
    // Parses a decimal integer the way QueryInteger/QueryInt64 read their
    // result (C locale), saturating at the 64-bit range.
    static int64_t ParseInteger(const char* text);

private:
    void OpenExisting(const char* path);
    void ApplyDurability();
    void CheckReadable(const char* path);
    void UpgradeSchema();
    void CreateFromSchema(const char* path);
    void ApplySchema();
    static int64_t ScalarOf(SqliteQuery& query);

    sqlite3* db_ = nullptr;
    int busyWaitMs_ = kDefaultBusyWaitMs;
};

// A transaction that rolls back unless committed; the rollback runs before
// any message about the failure is shown.
//
// No message box is shown and no request is sent while a transaction is open
// (another process would wait on the database meanwhile): OpenCount() tells
// how many are open in this process.
class Transaction {
public:
    explicit Transaction(SqliteDb& db) : db_(db) {
        db_.RunStatement("BEGIN TRANSACTION;");
        open_ = true;
        Opened();
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() { Rollback(); }

    void Commit() {
        db_.RunStatement("COMMIT TRANSACTION;");
        open_ = false;
        Closed();
    }
    void Rollback() noexcept;

    // Transactions of this process that are open now (begun, neither committed
    // nor rolled back).
    static int OpenCount();

private:
    static void Opened();
    static void Closed();

    SqliteDb& db_;
    bool open_ = false;
};
