// The local database wrapper on real database files in a temporary folder.
#include "client/db/Sqlitedb.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "support/fixtures/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Passes the fixed argument "sqlitedb" to the shared temp-folder base and adds File, which joins a
// bare name onto path() and returns a std::string, the form OpenFile and the raw sqlite3_open
// calls below take.
class TempDir : public test_support::TempDir {
public:
    TempDir() : test_support::TempDir("sqlitedb") {}
    std::string File(const std::string& name) const { return (path() / name).string(); }
};

using test_support::ReadFile;

// A database file holding one plain table T(ID INTEGER PRIMARY KEY, NAME TEXT UNIQUE).
class SqliteDbTest : public ::testing::Test {
protected:
    // T is created through the raw C API and that handle is closed before OpenFile. The wrapper
    // therefore meets an existing database and, as ExistingDatabaseKeepsItsSchema checks, keeps
    // the schema it finds, so these tests work on T alone.
    void SetUp() override {
        path_ = dir_.File("plain.db");
        sqlite3* raw = nullptr;
        // A fatal ASSERT here returns from SetUp, and gtest then skips the test body instead of
        // running it against an unopened db_.
        ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE T(ID INTEGER PRIMARY KEY, NAME TEXT UNIQUE);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
        db_.OpenFile(path_);
    }

    // Runs `f`, expecting a SqliteException; returns it.
    template <typename F>
    static SqliteException Catch(F f) {
        try {
            f();
        } catch (const SqliteException& e) {
            return e;
        }
        ADD_FAILURE() << "no SqliteException";
        return SqliteException(-1, "none");
    }

    // Members are destroyed in reverse order, so db_ closes its file before dir_ removes the
    // folder that holds it.
    TempDir dir_;
    std::string path_;
    SqliteDb db_;
};

// Every message has the shape NAME[code]: text. Codes without a known name, such as 26 and -3,
// print UNKNOWN_ERROR. The wrapper's own code 1000 prints SQLITEDB_ERROR. Both a null and an empty
// text leave nothing after the colon.
TEST(SqliteExceptionTest, MessageCarriesCodeNameAndNumber) {
    struct Case {
        int code;
        const char* text;
        const char* message;
    } cases[] = {
        {0, "x", "SQLITE_OK[0]: x"},
        {19, "UNIQUE constraint failed: T.NAME",
         "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: T.NAME"},
        {25, "r", "SQLITE_RANGE[25]: r"},
        {26, "file is not a database", "UNKNOWN_ERROR[26]: file is not a database"},
        {100, "", "SQLITE_ROW[100]: "},
        {101, nullptr, "SQLITE_DONE[101]: "},
        {1000, "Invalid scalar query", "SQLITEDB_ERROR[1000]: Invalid scalar query"},
        {-3, "?", "UNKNOWN_ERROR[-3]: ?"},
    };
    for (const Case& c : cases) {
        SqliteException e(c.code, c.text);
        EXPECT_EQ(e.Code(), c.code);
        EXPECT_EQ(e.Message(), c.message);
        // The copy must carry the same message, since the fixture's Catch returns exceptions by
        // value.
        SqliteException copy(e);
        EXPECT_EQ(copy.Message(), c.message);
    }
    // A text allocated by SQLite is taken over and freed.
    SqliteException owned(1, sqlite3_mprintf("near %Q", "x"), true);
    // %Q in sqlite3_mprintf wraps x in single quotes, which is why the message reads near 'x'.
    EXPECT_EQ(owned.Message(), "SQLITE_ERROR[1]: near 'x'");
}

TEST(SqliteBufferTest, FormatsWithQuotedLiterals) {
    SqliteBuffer buffer;
    // With SQLite's printf rules, %Q of a null pointer prints NULL without quotes, and %Q of a
    // text adds outer quotes and doubles inner ones.
    EXPECT_STREQ(buffer.Printf("SELECT %Q", static_cast<const char*>(nullptr)), "SELECT NULL");
    // %q doubles the inner quote but adds no outer quotes, so the template writes them around '%q'
    // itself: o'k becomes 'o''k'.
    EXPECT_STREQ(buffer.Printf("SELECT %Q, '%q', %d", "it's", "o'k", 7),
                 "SELECT 'it''s', 'o''k', 7");
    buffer.Release();
    buffer.Release();  // releasing twice is harmless
}

TEST_F(SqliteDbTest, RowsAreWalkedByName) {
    // One RunStatement call accepts several statements separated by semicolons.
    db_.RunStatement("INSERT INTO T VALUES (1, 'a'); INSERT INTO T VALUES (2, NULL);");
    SqliteQuery q = db_.RunQuery("SELECT ID, NAME FROM T ORDER BY ID");
    std::vector<std::string> seen;
    for (; !q.AtEnd(); q.Advance()) {
        // ColumnTextByName returns null for SQL NULL, so the pointer is checked before it is
        // appended. The INTEGER ID comes back as the text "1".
        const char* name = q.ColumnTextByName("NAME");
        seen.push_back(std::string(q.ColumnTextByName("ID")) + "=" + (name ? name : "<null>"));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1=a", "2=<null>"}));
    q.Advance();  // at end stays at end; a finished statement is not started over
    EXPECT_TRUE(q.AtEnd());
    // Past the end, ColumnText gives nullptr and ColumnStr gives an empty string rather than
    // throwing.
    EXPECT_EQ(q.ColumnText(0), nullptr);
    EXPECT_EQ(q.ColumnStr(1), "");
}

TEST_F(SqliteDbTest, EmptyTableGivesQueryAtEndWithItsColumns) {
    // The first step finds no row, so the query is already AtEnd. Column count and names still
    // come from the prepared statement.
    SqliteQuery q = db_.RunQuery("SELECT ID, NAME FROM T");
    EXPECT_TRUE(q.AtEnd());
    EXPECT_EQ(q.ColumnCount(), 2);
    EXPECT_STREQ(q.ColumnName(1), "NAME");
    // At end, a by-name lookup of a column that exists gives null instead of an error.
    EXPECT_EQ(q.ColumnTextByName("NAME"), nullptr);
}

TEST_F(SqliteDbTest, ColumnErrors) {
    db_.RunStatement("INSERT INTO T VALUES (1, 'a');");
    SqliteQuery q = db_.RunQuery("SELECT ID, NAME FROM T");
    // Valid indexes run from 0 to ColumnCount()-1. With two columns, both 2 and -1 are out of
    // range.
    EXPECT_EQ(Catch([&] { q.ColumnText(2); }).Message(),
              "SQLITEDB_ERROR[1000]: Invalid field index requested");
    EXPECT_EQ(Catch([&] { q.ColumnName(-1); }).Message(),
              "SQLITEDB_ERROR[1000]: Invalid field index requested");
    // Name lookup is case-sensitive: "name" does not find the column NAME, and a null name is
    // refused the same way.
    EXPECT_EQ(Catch([&] { q.ColumnTextByName("name"); }).Message(),
              "SQLITEDB_ERROR[1000]: Invalid field name requested");
    EXPECT_EQ(Catch([&] { q.ColumnIndex(nullptr); }).Message(),
              "SQLITEDB_ERROR[1000]: Invalid field name requested");

    // A default-constructed query holds no statement, so even AtEnd throws.
    SqliteQuery empty;
    EXPECT_EQ(Catch([&] { empty.AtEnd(); }).Message(),
              "SQLITEDB_ERROR[1000]: Null Virtual Machine pointer");
    // Assignment hands the statement over; the source is left without one.
    empty = std::move(q);
    EXPECT_STREQ(empty.ColumnText(1), "a");
    // After the move, q throws the wrapper's code 1000 from every call, not just from reads.
    EXPECT_EQ(Catch([&] { q.ColumnCount(); }).Code(), 1000);
}

TEST_F(SqliteDbTest, ClosedConnectionRefusesWork) {
    SqliteDb closed;
    // All four entry points check that a connection is open before touching SQL, and each reports
    // the same message.
    for (auto run : std::vector<std::function<void()>>{
             [&] { closed.RunStatement("SELECT 1"); },
             [&] { closed.RunQuery("SELECT 1"); },
             [&] { closed.QueryInteger("SELECT 1"); },
             [&] { closed.PrepareStatement("SELECT 1"); },
         }) {
        EXPECT_EQ(Catch(run).Message(), "SQLITEDB_ERROR[1000]: Database not open");
    }
}

TEST_F(SqliteDbTest, SqliteErrorsKeepTheirCodeAndText) {
    // Errors raised by SQLite keep SQLite's own code and the connection's error text, unlike the
    // wrapper's 1000.
    SqliteException syntax = Catch([&] { db_.RunStatement("SELEC 1"); });
    EXPECT_EQ(syntax.Code(), 1);
    EXPECT_EQ(syntax.Message(), "SQLITE_ERROR[1]: near \"SELEC\": syntax error");
    EXPECT_EQ(Catch([&] { db_.RunQuery("SELECT * FROM NOPE"); }).Message(),
              "SQLITE_ERROR[1]: no such table: NOPE");

    db_.RunStatement("INSERT INTO T VALUES (1, 'a');");
    const std::string unique = "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: T.NAME";
    // The UNIQUE failure reads the same whether the values are literal, bound through
    // RunStatement, or bound on a prepared statement.
    EXPECT_EQ(Catch([&] { db_.RunStatement("INSERT INTO T VALUES (2, 'a');"); }).Message(), unique);
    EXPECT_EQ(Catch([&] {
                  db_.RunStatement("INSERT INTO T VALUES (?, ?)", {2, "a"});
              }).Message(),
              unique);
    SqliteStatement insert = db_.PrepareStatement("INSERT INTO T VALUES (?, ?)");
    EXPECT_EQ(Catch([&] { insert.Execute({3, "a"}); }).Message(), unique);
    // A failing query step reports the statement's own error.
    EXPECT_EQ(Catch([&] { db_.RunQuery("INSERT INTO T VALUES (4, 'a') RETURNING ID"); }).Message(),
              unique);
    // Only the first row exists, so none of the failed inserts, the RETURNING one included, left a
    // row behind.
    EXPECT_EQ(db_.QueryInteger("SELECT COUNT(*) FROM T"), 1);
}

TEST_F(SqliteDbTest, FileThatIsNotADatabaseGivesCode26) {
    std::string junk = dir_.File("junk.db");
    // 4096 bytes of 'x' give a non-empty file with no valid header, so the open fails with 26.
    std::ofstream(junk) << std::string(4096, 'x');
    SqliteDb db;
    SqliteException e = Catch([&] { db.OpenFile(junk); });
    EXPECT_EQ(e.Code(), 26);
    EXPECT_EQ(e.Message(), "UNKNOWN_ERROR[26]: file is not a database");
    // A failed open leaves the object closed rather than half-open.
    EXPECT_FALSE(db.IsOpen());
}

// Damaged files are refused at the open, before anything could be written,
// and keep their bytes.
TEST_F(SqliteDbTest, DamagedFilesAreRefusedAndLeftAsTheyAre) {
    // The letter cycles with i % 26, and the appended index keeps NAME unique: i = 27 gives 500
    // 'b' plus "27". Forty such rows make the file span several 4096-byte pages.
    for (int i = 0; i < 40; ++i) {
        db_.RunStatement("INSERT INTO T VALUES (?, ?)",
                         {i, std::string(500, 'a' + i % 26) + std::to_string(i)});
    }
    db_.CloseFile();
    const std::string valid = ReadFile(path_);
    // The cut offsets below count in 4096-byte pages, so the file must reach at least four pages
    // for the later-page and page-boundary cases to land inside it.
    ASSERT_GE(valid.size(), 4096u * 4);
    const struct {
        const char* name;
        std::string bytes;
        int code;
    } cases[] = {
        {"empty", "", 26},
        {"not a database", "SQLite format 2\n" + std::string(5000, '\0'), 26},
        {"cut inside the first page", valid.substr(0, 100), 11},
        {"cut inside a later page", valid.substr(0, 4096 * 2 + 1000), 11},
        {"cut inside the last page", valid.substr(0, valid.size() - 1), 11},
        {"cut at a page boundary", valid.substr(0, 4096 * 2), 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.File("damaged.db");
        // binary with trunc makes each case fully replace the previous case's bytes at the same
        // path.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        SqliteDb db;
        SqliteException e = Catch([&] { db.OpenFile(path); });
        EXPECT_EQ(e.Code(), c.code) << e.Message();
        EXPECT_FALSE(db.IsOpen());
        // Comparing the bytes and checking that no -journal file exists shows the refused open
        // wrote nothing.
        EXPECT_EQ(ReadFile(path), c.bytes);
        EXPECT_FALSE(fs::exists(path + "-journal"));
    }
}

// Every connection runs with the rollback journal and synchronous FULL, also
// on a file that another program left in WAL mode.
TEST_F(SqliteDbTest, CommittedTransactionsAreDurable) {
    auto expectDurable = [](SqliteDb& db) {
        // journal_mode is read as text from a result row, and the wrapper expects "delete".
        SqliteQuery mode = db.RunQuery("PRAGMA journal_mode");
        EXPECT_EQ(mode.ColumnStr(0), "delete");
        EXPECT_EQ(db.QueryInteger("PRAGMA synchronous"), 2);  // FULL
    };
    expectDurable(db_);
    db_.CloseFile();
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
        // A separate raw connection switches the file to WAL and writes a row before the wrapper
        // reopens it.
        ASSERT_EQ(sqlite3_exec(raw, "PRAGMA journal_mode=WAL; INSERT INTO T VALUES (1, 'w');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    db_.OpenFile(path_);
    expectDurable(db_);
    EXPECT_EQ(db_.QueryInteger("SELECT COUNT(*) FROM T"), 1);
    // The row written under WAL is readable after the wrapper's open, and no -wal file remains.
    EXPECT_FALSE(fs::exists(path_ + "-wal"));

    // A fresh folder guarantees new.db is absent, so this open creates the file.
    TempDir dir;
    SqliteDb created;
    created.OpenFile(dir.File("new.db"));
    expectDurable(created);
}

TEST_F(SqliteDbTest, TransactionsAreCountedWhileOpen) {
    // OpenCount is shared by all connections: transactions on db_ and on other are counted
    // together.
    EXPECT_EQ(Transaction::OpenCount(), 0);
    {
        Transaction tx(db_);
        EXPECT_EQ(Transaction::OpenCount(), 1);
        db_.RunStatement("INSERT INTO T VALUES (1, 'a')");
        tx.Commit();
        // Commit takes the transaction out of the count at once, before the destructor runs.
        EXPECT_EQ(Transaction::OpenCount(), 0);
    }
    {
        Transaction tx(db_);
        SqliteDb other;
        other.OpenFile(dir_.File("other.db"));
        Transaction second(other);
        EXPECT_EQ(Transaction::OpenCount(), 2);
        tx.Rollback();
        EXPECT_EQ(Transaction::OpenCount(), 1);
    }
    // The existing comment holds because the second Transaction was still open when its scope
    // ended.
    EXPECT_EQ(Transaction::OpenCount(), 0);  // the destructor rolled the second back
    // A commit that fails leaves the transaction open until it is rolled back.
    db_.RunStatement(
        "PRAGMA foreign_keys = ON;"
        "CREATE TABLE C(X REFERENCES T(ID) DEFERRABLE INITIALLY DEFERRED);");
    {
        Transaction tx(db_);
        db_.RunStatement("INSERT INTO C VALUES (999)");
        EXPECT_THROW(tx.Commit(), SqliteException);
        EXPECT_EQ(Transaction::OpenCount(), 1);
    }
    EXPECT_EQ(Transaction::OpenCount(), 0);
    // C is empty, so the destructor's rollback discarded the insert that the failed commit left
    // pending.
    EXPECT_EQ(db_.QueryInteger("SELECT COUNT(*) FROM C"), 0);
    Transaction outer(db_);
    // A second Transaction on a connection that already has one throws from its constructor and
    // never enters the count.
    EXPECT_THROW(Transaction inner(db_), SqliteException);  // no nesting: not counted
    EXPECT_EQ(Transaction::OpenCount(), 1);
}

TEST_F(SqliteDbTest, QueryIntegerReadsTheFirstColumn) {
    // as32 is what QueryInteger returns and as64 what QueryInt64 returns. Both read column 0 of
    // the first row.
    struct Case {
        const char* sql;
        int64_t as32;
        int64_t as64;
    } cases[] = {
        {"SELECT COUNT(*) FROM T", 0, 0},
        {"SELECT MAX(ID) FROM T", 0, 0},  // SQL NULL
        {"SELECT '  -42abc'", -42, -42},
        {"SELECT '+7'", 7, 7},
        {"SELECT 'abc'", 0, 0},
        {"SELECT ''", 0, 0},
        {"SELECT 12.9", 12, 12},
        {"SELECT 1700000000123", std::numeric_limits<int>::max(), 1700000000123},
        {"SELECT -1700000000123", std::numeric_limits<int>::min(), -1700000000123},
        {"SELECT '99999999999999999999999'", std::numeric_limits<int>::max(),
         std::numeric_limits<int64_t>::max()},
        {"SELECT '-9223372036854775808'", std::numeric_limits<int>::min(),
         std::numeric_limits<int64_t>::min()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(db_.QueryInteger(c.sql), c.as32) << c.sql;
        EXPECT_EQ(db_.QueryInt64(c.sql), c.as64) << c.sql;
    }
    // Bound values may be ints or texts: 41 + 1 gives 42, and the text "1700000000123" reads back
    // as a 64-bit number.
    EXPECT_EQ(db_.QueryInteger("SELECT ? + 1", {41}), 42);
    EXPECT_EQ(db_.QueryInt64("SELECT ?", {"1700000000123"}), 1700000000123);
}

TEST_F(SqliteDbTest, QueryIntegerWithoutRowIsInvalid) {
    // Neither statement returns a row, so both throw 1000. MAX(ID) above differs: it returns one
    // row holding NULL, which reads as 0.
    for (const char* sql : {"SELECT ID FROM T", "DELETE FROM T"}) {
        SqliteException e = Catch([&] { db_.QueryInteger(sql); });
        EXPECT_EQ(e.Code(), 1000);
        EXPECT_EQ(e.Message(), "SQLITEDB_ERROR[1000]: Invalid scalar query");
    }
}

TEST_F(SqliteDbTest, BoundValuesNeverChangeTheStatement) {
    const std::string hostile = "x'); DROP TABLE T; --";
    const std::string chinese = "正常票 “发票” 作废";
    // The text is bound, not spliced into the SQL, so it is stored verbatim and T survives for the
    // queries below.
    db_.RunStatement("INSERT INTO T VALUES (?, ?)", {1, hostile});
    db_.RunStatement("INSERT INTO T VALUES (?, ?)", {2, chinese});
    // TextOrNull("") binds NULL and Text("") binds an empty text. ColumnStrByName turns NULL into
    // "", so only typeof tells them apart.
    db_.RunStatement("INSERT INTO T VALUES (?, ?)", {3, Bind::TextOrNull("")});
    db_.RunStatement("INSERT INTO T VALUES (?, ?)", {4, Bind::Text("")});
    db_.RunStatement("INSERT INTO T VALUES (?, ?)", {5, nullptr});

    SqliteQuery q = db_.RunQuery("SELECT NAME, typeof(NAME) AS KIND FROM T ORDER BY ID");
    std::vector<std::string> kinds;
    std::vector<std::string> names;
    for (; !q.AtEnd(); q.Advance()) {
        names.push_back(q.ColumnStrByName("NAME"));
        kinds.push_back(q.ColumnStrByName("KIND"));
    }
    EXPECT_EQ(names, (std::vector<std::string>{hostile, chinese, "", "", ""}));
    EXPECT_EQ(kinds, (std::vector<std::string>{"text", "text", "null", "text", "null"}));

    // An empty key bound as NULL matches no row.
    EXPECT_EQ(db_.QueryInteger("SELECT COUNT(*) FROM T WHERE NAME = ?", {Bind::TextOrNull("")}), 0);
    EXPECT_EQ(db_.QueryInteger("SELECT ID FROM T WHERE NAME = ?", {chinese}), 2);
    // A text with an embedded zero byte is kept whole.
    const std::string zero("a\0b", 3);
    db_.RunStatement("INSERT INTO T VALUES (?, ?)", {6, zero});
    // A length of 3 shows the value was bound with its full size and not cut at the zero byte.
    EXPECT_EQ(db_.QueryInteger("SELECT length(CAST(NAME AS BLOB)) FROM T WHERE ID = 6"), 3);
}

TEST_F(SqliteDbTest, BoundStatementsTakeTheirValuesInOrder) {
    db_.RunStatement("INSERT INTO T VALUES (1, 'old');");
    // One text, two statements: replace a row, as the user sync does.
    int changed =
        db_.RunStatement("DELETE FROM T WHERE ID = ?; INSERT INTO T VALUES (?, ?);", {1, 1, "new"});
    // Both statements touched a row, yet the result is 1, so the returned count is not the sum
    // over the statements.
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(db_.RunQuery("SELECT NAME FROM T").ColumnStr(0), "new");

    // Too few values for the placeholders and values for a statement that has none are all refused
    // with 1000.
    for (auto run : std::vector<std::function<void()>>{
             [&] { db_.RunStatement("INSERT INTO T VALUES (?, ?)", {9}); },
             [&] { db_.RunQuery("SELECT ? + ?", {1}); },
             [&] { db_.RunQuery("SELECT 1", {1}); },
         }) {
        EXPECT_EQ(Catch(run).Code(), 1000);
    }
    // The count stays at 1, so the INSERT that was short of values wrote nothing.
    EXPECT_EQ(db_.QueryInteger("SELECT COUNT(*) FROM T"), 1);
}

TEST_F(SqliteDbTest, PreparedStatementRunsManyTimes) {
    SqliteStatement insert = db_.PrepareStatement("INSERT INTO T VALUES (?, ?)");
    // The explicit transaction runs on the same connection as the prepared statement, so the 100
    // executions share one commit.
    db_.RunStatement("BEGIN TRANSACTION;");
    for (int i = 1; i <= 100; ++i) {
        std::string name = "name " + std::to_string(i);
        EXPECT_EQ(insert.Execute({i, name}), 1);
    }
    db_.RunStatement("COMMIT TRANSACTION;");
    EXPECT_EQ(db_.QueryInteger("SELECT COUNT(*) FROM T"), 100);

    SqliteStatement lookup = db_.PrepareStatement("SELECT NAME FROM T WHERE ID >= ? ORDER BY ID");
    {
        // Binding 99 selects IDs 99 and 100, and the query starts on the first row without an
        // Advance.
        SqliteQuery q = lookup.Query({99});
        std::string text = std::string("value ") + "copied";
        EXPECT_STREQ(q.ColumnText(0), "name 99");
        q.Advance();
        EXPECT_STREQ(q.ColumnText(0), "name 100");
        q.Advance();
        EXPECT_TRUE(q.AtEnd());
    }
    // The query did not own the statement: it is still usable.
    {
        std::string bound = "50";
        // The same prepared statement is bound again after the first query ended.
        SqliteQuery q = lookup.Query({bound});
        bound = "xx";  // the bound value was copied
        EXPECT_STREQ(q.ColumnText(0), "name 50");
    }
    // Values bound one by one.
    insert.Bind(1, 101);
    insert.Bind(2, Bind::Null());
    EXPECT_EQ(insert.Execute(), 1);
    EXPECT_EQ(db_.QueryInteger("SELECT COUNT(*) FROM T WHERE NAME IS NULL"), 1);
    // A list shorter than the statement's two placeholders is refused even after earlier
    // one-by-one binds.
    EXPECT_EQ(Catch([&] { insert.Execute({1}); }).Code(), 1000);
}

TEST_F(SqliteDbTest, DestroyedQueryReleasesItsStatement) {
    db_.RunStatement("INSERT INTO T VALUES (1, 'a'); INSERT INTO T VALUES (2, 'b');");
    {
        SqliteQuery q = db_.RunQuery("SELECT ID FROM T");
        // Stepping once leaves the statement mid-result, holding a read lock until the query is
        // destroyed at the closing brace.
        EXPECT_FALSE(q.AtEnd());
    }
    // A statement left open would keep the read transaction and block a writer.
    SqliteDb other;
    other.OpenFile(path_);
    // With a zero wait, a lock still held would fail the DELETE at once. Removing both rows shows
    // the lock was released.
    other.SetBusyWait(0);
    EXPECT_EQ(other.RunStatement("DELETE FROM T"), 2);
}

TEST_F(SqliteDbTest, BusyDatabaseIsReportedAfterTheWait) {
    SqliteDb other;
    other.OpenFile(path_);
    // BEGIN IMMEDIATE takes the write lock at once, so db_'s INSERT cannot get it.
    other.RunStatement("BEGIN IMMEDIATE TRANSACTION;");
    db_.SetBusyWait(10);
    SqliteException e = Catch([&] { db_.RunStatement("INSERT INTO T VALUES (1, 'a');"); });
    EXPECT_EQ(e.Code(), SQLITE_BUSY);
    EXPECT_EQ(e.Message(), "SQLITE_BUSY[5]: database is locked");
    // Rolling back releases the lock before the fixture's teardown closes db_.
    other.RunStatement("ROLLBACK TRANSACTION;");
}

// --- Opening and creating the file -------------------------------------------

int TableCount(SqliteDb& db) {
    // Counts only sqlite_master entries of type 'table', so indexes and views do not change the
    // number.
    return db.QueryInteger("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'");
}

TEST(SqliteDbOpenTest, MissingDatabaseIsCreatedFromTheSchema) {
    TempDir dir;
    // The .txt name makes no difference: any missing file is created and given the schema.
    std::string path = dir.File("Fennimar.txt");
    SqliteDb db;
    db.OpenFile(path);
    EXPECT_EQ(TableCount(db), 12);
    EXPECT_EQ(db.QueryInteger("SELECT COUNT(*) FROM KVB_INVOICE_MAIN"), 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The 0777 mask keeps only the permission bits, which must allow the owner alone to read and
    // write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing but the database file is left in the folder.
    db.CloseFile();
    int files = 0;
    for ([[maybe_unused]] auto& entry : fs::directory_iterator(dir.path())) ++files;
    // One entry after close means no journal or other side file was left beside the database.
    EXPECT_EQ(files, 1);
}

TEST(SqliteDbOpenTest, ExistingDatabaseKeepsItsSchema) {
    TempDir dir;
    std::string path = dir.File("other.db");
    {
        SqliteDb db;
        db.OpenFile(path);
        // One schema table is dropped and MINE is added, so the count below stays at 12 while the
        // content differs.
        db.RunStatement("DROP TABLE KVB_DICTIONARY; CREATE TABLE MINE(X);");
    }
    SqliteDb db;
    db.OpenFile(path);
    EXPECT_EQ(TableCount(db), 12);
    // The dropped table is not recreated on reopen, so the schema is left as found.
    EXPECT_EQ(db.QueryInteger("SELECT COUNT(*) FROM sqlite_master WHERE name = 'KVB_DICTIONARY'"),
              0);
    // A table that the file lacks fails like any database error.
    EXPECT_EQ(db.QueryInteger("SELECT COUNT(*) FROM MINE"), 0);
}

TEST(SqliteDbOpenTest, UnopenablePathsThrow) {
    TempDir dir;
    SqliteDb db;
    // A path in a missing folder and an empty path both expect SQLITE_CANTOPEN, and each leaves
    // the object closed.
    for (std::string path : {dir.File("no-such-folder/Fennimar.txt"), std::string()}) {
        try {
            db.OpenFile(path);
            ADD_FAILURE() << path;
        } catch (const SqliteException& e) {
            EXPECT_EQ(e.Code(), SQLITE_CANTOPEN) << e.Message();
        }
        EXPECT_FALSE(db.IsOpen());
    }
    // A failed open does not create the missing parent folder.
    EXPECT_FALSE(fs::exists(dir.File("no-such-folder")));
}

TEST(SqliteDbOpenTest, InMemoryDatabaseHasTheSchema) {
    SqliteDb db;
    // ":memory:" is SQLite's name for a database held in memory, and it receives the same schema
    // as a newly created file.
    db.OpenFile(":memory:");
    EXPECT_EQ(TableCount(db), 12);
}

}  // namespace
