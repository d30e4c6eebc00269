// The shipped database file DB/Fennimar.txt, checked on a copy in a temporary
// folder: the twelve tables with their columns, and the type rules, keys,
// defaults and indexes that the client's statements rely on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "client/db/Sqlitedb.h"
#include "support/fixtures/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Column lists follow the schema's column order. std::map keeps the names in byte order, the same
// order that ORDER BY name gives in SQLite for these upper-case names.
const std::map<std::string, std::vector<std::string>>& ExpectedTables() {
    static const std::map<std::string, std::vector<std::string>> tables = {
        {"KVB_TAXPAYER",
         {"TAXPAYER_ID", "TAXREGISTERNO", "PAYER_NUMBER", "TRADE", "ADDRESS", "TEL",
          "COLLECTIONWAY", "PIN", "TAXPAYER_NAME", "APPROVED_TURNOVER", "CREAT_DATE",
          "MASTERTAXMAN_ID", "MAINTAXBUREAU", "PRINT_FLAG", "FREEZE_STATE", "ISOFFLINE"}},
        {"KVB_TAXPAYER_USER",
         {"TAXPAYER_USER_ID", "TAXPAYER_ID", "NAME", "PASSWORD", "PIN", "STATE", "CREATE_DATE",
          "UPDATE_DATE", "EMAIL", "LOGINNAME", "TEL", "REMARK", "DELETE_TYPE", "IS_ADMIN",
          "INVOICE_CODE", "INVOICE_NO", "IS_MAKE_OUT_FORMAL", "CLIENTID"}},
        {"KVB_TAXPAYER_CLIENT",
         {"ID", "NO", "CLIENTNAME", "DUTYMAN", "PHONE", "INVOICE_CODE", "INVOICE_NO", "CREATETIME",
          "UPDATETIME", "IFDELETE", "TAXPAYERID", "CLIENTTYPE", "STATE"}},
        {"KVB_TAXPAYER_AMOUNT",
         {"AMOUNT_ID", "TAXPAYER_ID", "MONTH_TO_DATE_SUM", "LAST_INVOICEDATE", "INVOICE_AMOUNT",
          "INVOICE_AMOUNT_BY", "CREATE_DATE", "MASTERTAXMAN_ID", "INVOICE_TYPE", "UNITS", "TRADE",
          "IS_AMOUNT", "IS_AMOUNT_BY"}},
        {"KVB_DUTYORGAN",
         {"DUTYORGAN_ID", "DUTYORGAN_CODE", "DUTYORGAN_NAME", "DUTYORGAN_EASY_NAME",
          "DUTYORGAN_UPCODE", "AREACODE", "SEQ", "DUTYORGAN_LEVEL", "ISENABLE", "REMARK"}},
        {"KVB_DICTIONARY",
         {"DICTIONARY_ID", "PARENT_DICTIONARY_ID", "CODE", "NAME", "DESCRIPTION", "STATUS",
          "ISENABLE", "OPERATOR", "CREATEDATE", "UPDATEDATE", "REMARK"}},
        {"KVB_INVOICE_REGISTER",
         {"INVOICE_REGISTER_ID", "STARTNO", "ENDNO", "CREATEDATE", "TAXPAYER_ID", "INVOICE_CODE",
          "INVOICE_NAME", "INVOICETYPE", "IFUSED", "TAX_ITEM"}},
        {"KVB_INVOICE_CLIENT",
         {"ID", "INVOICE_CODE", "STARTNO", "ENDNO", "CLIENTID", "TAXPAYER_ID", "CREATETIME", "NUM",
          "IFUSED", "INVOICE_REGISTERID"}},
        {"KVB_INVOICE_CANCEL",
         {"CANCLE_ID", "START_NO", "END_NO", "INVOICE_CODE", "CANCEL_AMOUNT", "TAXPAYER_ID",
          "CANCEL_DATE", "CLIENT_ID", "FROM_SERVER"}},
        {"KVB_INVOICE_MAIN",
         {"INVOICE_ID",
          "INVOICE_NO",
          "INVOICE_CODE",
          "INVOICE_QUERY_CODE",
          "INVOICE_RANDOM_CODE",
          "INVOICE_SIGN_CODE",
          "IS_SIGN",
          "INVOICE_START_DATE",
          "TAXPAYER_ID",
          "INVOICE_STATE",
          "PAYEE",
          "TEL",
          "TAXREGISTERNO",
          "TAX_NO",
          "PAYER",
          "PAYER_MOBILE",
          "SMALL_SUM",
          "TAX_ITEM",
          "OPERATOR",
          "TAX_CODE",
          "TAX_NAME",
          "CLIENTID",
          "ISLOCAL",
          "INVOICE_CHANNEL",
          "IS_ONLINE",
          "PAYER_TYPE",
          "PAYER_TAXREGISTERNO",
          "INVOICE_NAME_CODE",
          "INVOICE_PROJECT_CODE",
          "IS_SELF",
          "ISUPLOADED",
          "INVALID_DATE"}},
        {"KVB_INVOICE_ITEM",
         {"INVOICE_ITEM_ID", "PRICE", "AMOUNT", "SUM", "ITEM_NAME", "INVOICE_ID"}},
        {"KVB_INVOICE_EXTEND",
         {"INVOICE_EXTEND_ID",
          "INVOICE_ID",
          "PROJECT_NAME",
          "PROJECT_NO",
          "ROOM_NO",
          "BUILDING_AREA",
          "PRICE",
          "FUNDS_PROPERTY",
          "TAX_RATE",
          "TAX_AMT",
          "TAX_EVIDENCE_NO",
          "IS_CHIEF_CONTRACT",
          "IS_BRANCH_CONTRACT",
          "PROJECT_ACCOUNTS",
          "PROXY_ARREST_TAX_AMT",
          "PROXY_INVOICE_APPLY_NO",
          "COVERAGE",
          "POLICY_NO",
          "END_NO",
          "PREMIUM_AMOUNT",
          "VESSEL_TAX",
          "OVERDUE_FINE",
          "RE_CHECK",
          "CAUSE_OF_PAYMENT",
          "ADDRESS",
          "BANK",
          "VESSEL",
          "DATE_ARRIVAL",
          "BANK_ACCOUNT",
          "ORIGIN",
          "LOAD_PORT",
          "DIS_PORT",
          "DESTINATION",
          "BL_NO",
          "DATE_SAILED",
          "BUSINESS_LICENSE_NO",
          "CONSIGNEE_NAME",
          "CONSIGNEE_TAXREGISTERNO",
          "REMARKS",
          "ISSUED_BY"}},
    };
    // The map is built once, on the first call, and is shared by every test after that.
    return tables;
}

// A private copy of the shipped file, opened.
class ShippedDbTest : public ::testing::Test {
protected:
    // The test works on a copy, so the shipped file is never written; the ASSERT ends the test
    // before the copy when the file is missing.
    void SetUp() override {
        ASSERT_TRUE(fs::exists(FENNIMAR_SHIPPED_DB)) << FENNIMAR_SHIPPED_DB;
        fs::copy_file(FENNIMAR_SHIPPED_DB, dir_ / "Fennimar.txt");
        db_.OpenFile((dir_ / "Fennimar.txt").string());
    }
    void TearDown() override { db_.CloseFile(); }

    // Returns true only when the statement throws SqliteException, and checks that its code is 19,
    // SQLite's constraint error. A statement that succeeds gives false. Other exception types pass
    // through to the test.
    bool Refused(const std::string& sql, std::initializer_list<SqliteValue> values) {
        try {
            db_.RunStatement(sql, values);
        } catch (const SqliteException& e) {
            EXPECT_EQ(e.Code(), 19) << e.Message();
            return true;
        }
        return false;
    }

    test_support::TempDir temp_{"shipped-db"};
    // Declared after temp_, so it is initialised from a directory that already exists.
    const fs::path dir_ = temp_.path();
    SqliteDb db_;
};

// Compares the sorted table names with the map, then each table's columns in cid order, then
// checks that every table holds no rows.
TEST_F(ShippedDbTest, HoldsTheTwelveTablesWithTheirColumnsAndNoRows) {
    std::vector<std::string> tables;
    SqliteQuery q =
        db_.RunQuery("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    for (; !q.AtEnd(); q.Advance()) tables.push_back(q.ColumnStr(0));
    std::vector<std::string> expectedNames;
    for (const auto& [name, columns] : ExpectedTables()) expectedNames.push_back(name);
    EXPECT_EQ(tables, expectedNames);

    for (const auto& [name, columns] : ExpectedTables()) {
        std::vector<std::string> actual;
        SqliteQuery info =
            db_.RunQuery("SELECT name FROM pragma_table_info(?) ORDER BY cid", {name});
        for (; !info.AtEnd(); info.Advance()) actual.push_back(info.ColumnStrByName("name"));
        EXPECT_EQ(actual, columns) << name;
        // A table name cannot be bound, so it is joined into the text; the names come only from
        // the fixed map.
        EXPECT_EQ(db_.QueryInteger("SELECT COUNT(*) FROM " + name), 0) << name;
    }
}

TEST_F(ShippedDbTest, ColumnNamesAreReadBackInUpperCase) {
    // Statements may spell a column in lower case; SQLite still reports the
    // schema's name for a plain column, and that name is upper case.
    SqliteQuery q = db_.RunQuery("SELECT * FROM KVB_INVOICE_MAIN");
    // ISUPLOADED is the 31st column of KVB_INVOICE_MAIN, so its index is 30.
    EXPECT_EQ(q.ColumnIndex("ISUPLOADED"), 30);
    SqliteQuery lower = db_.RunQuery("SELECT isUpLoaded FROM KVB_INVOICE_MAIN");
    EXPECT_EQ(lower.ColumnIndex("ISUPLOADED"), 0);
}

// Each statement's first column is the row's server id and must reject a second row with the same
// id.
TEST_F(ShippedDbTest, ServerIdsCannotBeStoredTwice) {
    struct Case {
        const char* insert;
    } cases[] = {
        {"INSERT INTO KVB_TAXPAYER (TAXPAYER_ID, TAXREGISTERNO) VALUES (?, ?)"},
        {"INSERT INTO KVB_TAXPAYER_USER (TAXPAYER_USER_ID, LOGINNAME) VALUES (?, ?)"},
        {"INSERT INTO KVB_TAXPAYER_CLIENT (ID, CLIENTNAME) VALUES (?, ?)"},
        {"INSERT INTO KVB_TAXPAYER_AMOUNT (AMOUNT_ID, TRADE) VALUES (?, ?)"},
        {"INSERT INTO KVB_DUTYORGAN (DUTYORGAN_ID, DUTYORGAN_CODE) VALUES (?, ?)"},
        {"INSERT INTO KVB_INVOICE_REGISTER (INVOICE_REGISTER_ID, STARTNO) VALUES (?, ?)"},
        {"INSERT INTO KVB_INVOICE_CLIENT (ID, STARTNO) VALUES (?, ?)"},
        {"INSERT INTO KVB_INVOICE_CANCEL (CANCLE_ID, START_NO) VALUES (?, ?)"},
        {"INSERT INTO KVB_INVOICE_ITEM (INVOICE_ITEM_ID, ITEM_NAME) VALUES (?, ?)"},
        {"INSERT INTO KVB_INVOICE_EXTEND (INVOICE_EXTEND_ID, REMARKS) VALUES (?, ?)"},
    };
    for (const Case& c : cases) {
        // After "12" is stored, the text "12", the integer 12 and the text "012" are all refused,
        // so the column compares them as the same number.
        db_.RunStatement(c.insert, {"12", "first"});
        // The server may send an id as text or as a number, with or without a
        // leading zero: it is the same id.
        EXPECT_TRUE(Refused(c.insert, {"12", "second"})) << c.insert;
        EXPECT_TRUE(Refused(c.insert, {12, "third"})) << c.insert;
        EXPECT_TRUE(Refused(c.insert, {"012", "fourth"})) << c.insert;
    }
    // A taxpayer is also unique by its registration number.
    EXPECT_TRUE(Refused("INSERT INTO KVB_TAXPAYER (TAXPAYER_ID, TAXREGISTERNO) VALUES (?, ?)",
                        {13, "first"}));
    // A row without its server id is refused too.
    EXPECT_TRUE(Refused("INSERT INTO KVB_TAXPAYER_USER (TAXPAYER_USER_ID) VALUES (?)", {nullptr}));
}

// The refused insert does not end the transaction; the ROLLBACK that follows removes the
// KVB_DUTYORGAN row, and the user stored before BEGIN stays with "a".
TEST_F(ShippedDbTest, RepeatedUserRollsBackTheWholeDownload) {
    db_.RunStatement("INSERT INTO KVB_TAXPAYER_USER (TAXPAYER_USER_ID, LOGINNAME) VALUES (7, 'a')");
    db_.RunStatement("BEGIN TRANSACTION;");
    db_.RunStatement("INSERT INTO KVB_DUTYORGAN (DUTYORGAN_ID) VALUES (1)");
    EXPECT_TRUE(Refused("INSERT INTO KVB_TAXPAYER_USER (TAXPAYER_USER_ID, LOGINNAME) VALUES (?, ?)",
                        {"7", "b"}));
    db_.RunStatement("ROLLBACK TRANSACTION;");
    EXPECT_EQ(db_.QueryInteger("SELECT COUNT(*) FROM KVB_DUTYORGAN"), 0);
    EXPECT_EQ(db_.RunQuery("SELECT LOGINNAME FROM KVB_TAXPAYER_USER").ColumnStr(0), "a");
}

// Uniqueness is on the pair of code and number: the same number with another code, or the same
// code with another number, is accepted.
TEST_F(ShippedDbTest, InvoiceCodeAndNumberAreUnique) {
    const char* insert =
        "INSERT INTO KVB_INVOICE_MAIN (INVOICE_ID, INVOICE_CODE, INVOICE_NO) VALUES (?, ?, ?)";
    db_.RunStatement(insert, {1, "144031500110", "00000001"});
    db_.RunStatement(insert, {2, "144031500110", "00000002"});
    db_.RunStatement(insert, {3, "244031500110", "00000001"});
    EXPECT_TRUE(Refused(insert, {4, "144031500110", "00000001"}));
}

// The next local id is MAX plus 1, and it must be worked out on numbers even when the ids were
// written as text.
TEST_F(ShippedDbTest, LocalIdMaximaCompareAsNumbers) {
    for (const char* table : {"KVB_INVOICE_MAIN", "KVB_INVOICE_ITEM", "KVB_INVOICE_CANCEL"}) {
        std::string id = std::string(table) == "KVB_INVOICE_MAIN"   ? "INVOICE_ID"
                         : std::string(table) == "KVB_INVOICE_ITEM" ? "INVOICE_ITEM_ID"
                                                                    : "CANCLE_ID";
        // IFNULL turns the NULL MAX of an empty table into 0, so the first id is 1.
        std::string next = "SELECT IFNULL(MAX(" + id + "), 0) + 1 FROM " + table;
        EXPECT_EQ(db_.QueryInteger(next), 1) << table;
        // Ids written as text, the way a statement built from texts writes them.
        for (const char* value : {"8", "9"}) {
            db_.RunStatement("INSERT INTO " + std::string(table) + " (" + id + ") VALUES (?)",
                             {value});
        }
        // From the texts "8" and "9" the maximum is 9, so the next id is 10.
        EXPECT_EQ(db_.QueryInteger(next), 10) << table;
        db_.RunStatement("INSERT INTO " + std::string(table) + " (" + id + ") VALUES ('10')");
        // Compared as text, "9" would sort after "10"; getting 10 back shows the column stores
        // numbers.
        EXPECT_EQ(db_.QueryInteger("SELECT MAX(" + id + ") FROM " + table), 10) << table;
        EXPECT_EQ(db_.QueryInteger(next), 11) << table;
    }
}

// These number columns keep text such as "00001201" with its leading zeros instead of turning it
// into 1201.
TEST_F(ShippedDbTest, EightDigitNumbersKeepTheirLeadingZeros) {
    db_.RunStatement(
        "INSERT INTO KVB_INVOICE_CLIENT (ID, INVOICE_CODE, STARTNO, ENDNO, CLIENTID, TAXPAYER_ID,"
        " IFUSED) VALUES (1, '144', ?, ?, 5, 9, '0')",
        {"00001201", "00001250"});
    db_.RunStatement(
        "INSERT INTO KVB_INVOICE_CANCEL (CANCLE_ID, START_NO, END_NO, INVOICE_CODE, TAXPAYER_ID)"
        " VALUES (1, ?, ?, '144', 9)",
        {"00001240", 1250});
    // Passing the integer 1250 checks how a number written into END_NO compares with the text
    // stored elsewhere.
    db_.RunStatement("INSERT INTO KVB_INVOICE_MAIN (INVOICE_ID, INVOICE_NO) VALUES (1, ?)",
                     {"00012345"});
    db_.RunStatement(
        "INSERT INTO KVB_INVOICE_REGISTER (INVOICE_REGISTER_ID, STARTNO, ENDNO) "
        "VALUES (1, ?, ?)",
        {"00000001", "00001000"});
    EXPECT_EQ(db_.RunQuery("SELECT STARTNO || '/' || ENDNO FROM KVB_INVOICE_CLIENT").ColumnStr(0),
              "00001201/00001250");
    EXPECT_EQ(db_.RunQuery("SELECT STARTNO || '/' || ENDNO FROM KVB_INVOICE_REGISTER").ColumnStr(0),
              "00000001/00001000");
    EXPECT_EQ(db_.RunQuery("SELECT INVOICE_NO FROM KVB_INVOICE_MAIN").ColumnStr(0), "00012345");
    // The number 1250 and the text 00001250 differ as texts and agree as numbers.
    EXPECT_EQ(db_.QueryInteger("SELECT COUNT(*) FROM KVB_INVOICE_CLIENT c, KVB_INVOICE_CANCEL x"
                               " WHERE c.ENDNO = x.END_NO"),
              0);
    // Cast to integers, 1201 <= 1240 and 1250 = 1250 hold, so the client range and the cancel row
    // match once.
    EXPECT_EQ(db_.QueryInteger("SELECT COUNT(*) FROM KVB_INVOICE_CLIENT c, KVB_INVOICE_CANCEL x"
                               " WHERE CAST(c.STARTNO AS INTEGER) <= CAST(x.START_NO AS INTEGER)"
                               " AND CAST(c.ENDNO AS INTEGER) = CAST(x.END_NO AS INTEGER)"),
              1);
    // Text order of the 8-digit numbers is their numeric order.
    EXPECT_EQ(db_.QueryInteger("SELECT COUNT(*) FROM KVB_INVOICE_MAIN"
                               " WHERE INVOICE_NO >= ? AND INVOICE_NO <= ?",
                               {"00009999", "00100000"}),
              1);
}

// Columns the download leaves out get defaults: FREEZE_STATE 0, the terminal's STATE 4, ISOFFLINE
// NULL and ISUPLOADED 0.
TEST_F(ShippedDbTest, DefaultsMakeADownloadedTaxpayerAndTerminalUsable) {
    // The login's data download writes neither the freeze state nor the state.
    db_.RunStatement("INSERT INTO KVB_TAXPAYER (TAXPAYER_ID, TAXREGISTERNO) VALUES (?, ?)",
                     {"101", "440300123456789"});
    db_.RunStatement("INSERT INTO KVB_TAXPAYER_CLIENT (ID, TAXPAYERID) VALUES (?, ?)",
                     {"5", "101"});
    EXPECT_EQ(db_.QueryInteger("SELECT TAXPAYER_ID FROM KVB_TAXPAYER"
                               " WHERE FREEZE_STATE = 0 AND TAXREGISTERNO = ?",
                               {"440300123456789"}),
              101);
    EXPECT_EQ(db_.QueryInteger("SELECT COUNT(*) FROM KVB_TAXPAYER_CLIENT WHERE STATE = 4 AND"
                               " TAXPAYERID = (SELECT TAXPAYER_ID FROM KVB_TAXPAYER"
                               " WHERE TAXREGISTERNO = ?)",
                               {"440300123456789"}),
              1);
    // ColumnText gives a null pointer for SQL NULL, which is different from an empty string.
    EXPECT_EQ(db_.RunQuery("SELECT ISOFFLINE FROM KVB_TAXPAYER").ColumnText(0), nullptr);
    // A freeze state written as text by the merge still compares with the number.
    db_.RunStatement("UPDATE KVB_TAXPAYER SET FREEZE_STATE = ?", {"1"});
    EXPECT_EQ(db_.QueryInteger("SELECT COUNT(*) FROM KVB_TAXPAYER WHERE FREEZE_STATE = 0"), 0);
    db_.RunStatement("UPDATE KVB_TAXPAYER SET FREEZE_STATE = ?", {"0"});
    EXPECT_EQ(db_.QueryInteger("SELECT COUNT(*) FROM KVB_TAXPAYER WHERE FREEZE_STATE = 0"), 1);
    // A new invoice is to be uploaded unless the writer says otherwise.
    db_.RunStatement("INSERT INTO KVB_INVOICE_MAIN (INVOICE_ID, TAXPAYER_ID) VALUES (1, '101')");
    EXPECT_EQ(db_.QueryInteger("SELECT COUNT(*) FROM KVB_INVOICE_MAIN"
                               " WHERE ISUPLOADED = 0 AND TAXPAYER_ID = ?",
                               {"101"}),
              1);
}

TEST_F(ShippedDbTest, FlagsAndNullsCompareAsTheStatementsExpect) {
    const char* insert =
        "INSERT INTO KVB_INVOICE_CLIENT (ID, CLIENTID, STARTNO, IFUSED) VALUES (?, 5, ?, ?)";
    db_.RunStatement(insert, {1, "00000001", "1"});
    db_.RunStatement(insert, {2, "00000101", "0"});
    // TextOrNull binds NULL for an empty string. A stored "" would have passed both <> tests, so
    // the count of 1 below shows it went in as NULL.
    db_.RunStatement(insert, {3, "00000201", Bind::TextOrNull("")});
    // A range whose IFUSED is NULL is neither used nor free.
    EXPECT_EQ(db_.QueryInteger("SELECT COUNT(*) FROM KVB_INVOICE_CLIENT WHERE IFUSED <> '1'"), 1);
    EXPECT_EQ(db_.QueryInteger("SELECT COUNT(*) FROM KVB_INVOICE_CLIENT WHERE IFUSED <> 1"), 1);
    // Row 1 is used and row 3 is NULL, so the lowest free start number is row 2's "00000101".
    EXPECT_EQ(db_.RunQuery("SELECT MIN(STARTNO) FROM KVB_INVOICE_CLIENT"
                           " WHERE CLIENTID = ? AND IFUSED <> '1'",
                           {"5"})
                  .ColumnStr(0),
              "00000101");
}

// Each lookup's plan must name the expected index. When a case lists the columns in brackets, it
// also checks which columns of the index the lookup uses.
TEST_F(ShippedDbTest, InvoiceListAndLookupsUseIndexes) {
    struct Case {
        const char* sql;
        const char* index;
    } cases[] = {
        {"SELECT INVOICE_NO FROM KVB_INVOICE_MAIN WHERE TAXPAYER_ID = 1 AND"
         " INVOICE_START_DATE >= 0 AND INVOICE_START_DATE <= 2 ORDER BY INVOICE_START_DATE DESC"
         " LIMIT 20 OFFSET 0",
         "KVB_INVOICE_MAIN_LIST"},
        {"SELECT INVOICE_ID FROM KVB_INVOICE_MAIN WHERE INVOICE_CODE = '1' AND INVOICE_NO = '2'",
         "sqlite_autoindex_KVB_INVOICE_MAIN_1"},
        {"SELECT INVOICE_ID FROM KVB_INVOICE_MAIN WHERE ISUPLOADED = 0", "KVB_INVOICE_MAIN_UPLOAD"},
        {"SELECT * FROM KVB_INVOICE_ITEM WHERE INVOICE_ID = 1", "KVB_INVOICE_ITEM_INVOICE"},
        {"SELECT * FROM KVB_INVOICE_EXTEND WHERE INVOICE_ID = 1",
         "sqlite_autoindex_KVB_INVOICE_EXTEND_1"},
        {"SELECT * FROM KVB_TAXPAYER_USER WHERE TAXPAYER_ID = 1 AND LOGINNAME = 'a'",
         "KVB_TAXPAYER_USER_LOGIN"},
        {"SELECT * FROM KVB_TAXPAYER_CLIENT WHERE TAXPAYERID = 1", "KVB_TAXPAYER_CLIENT_TAXPAYER"},
        {"SELECT * FROM KVB_INVOICE_CLIENT WHERE CLIENTID = 1 AND IFUSED <> '1'",
         "KVB_INVOICE_CLIENT_TERMINAL"},
        {"SELECT COUNT(*) FROM KVB_INVOICE_CANCEL WHERE TAXPAYER_ID = 1 AND INVOICE_CODE = 'c'",
         "KVB_INVOICE_CANCEL_CODE"},
        {"SELECT 1 FROM KVB_INVOICE_CANCEL WHERE TAXPAYER_ID = 1 AND INVOICE_CODE = 'c' AND"
         " START_NO = '1' AND END_NO = '2'",
         "KVB_INVOICE_CANCEL_CODE (TAXPAYER_ID=? AND INVOICE_CODE=? AND START_NO=? AND END_NO=?)"},
        {"SELECT ID FROM KVB_INVOICE_CLIENT WHERE TAXPAYER_ID = 1 AND INVOICE_CODE = 'c' AND"
         " ENDNO = '2' AND IFUSED <> '1'",
         "KVB_INVOICE_CLIENT_TAXPAYER (TAXPAYER_ID=? AND INVOICE_CODE=? AND ENDNO=?)"},
        {"SELECT * FROM KVB_TAXPAYER_AMOUNT WHERE TAXPAYER_ID = 1 AND INVOICE_TYPE = 't'"
         " AND TRADE = 'x'",
         "KVB_TAXPAYER_AMOUNT_TRADE"},
        {"SELECT DUTYORGAN_NAME FROM KVB_DUTYORGAN WHERE DUTYORGAN_CODE = 'x'",
         "KVB_DUTYORGAN_CODE"},
    };
    for (const Case& c : cases) {
        std::string plan;
        // EXPLAIN QUERY PLAN gives one row per step, and its detail column holds the text that is
        // searched here.
        SqliteQuery q = db_.RunQuery(std::string("EXPLAIN QUERY PLAN ") + c.sql);
        for (; !q.AtEnd(); q.Advance()) plan += q.ColumnStrByName("detail") + "\n";
        EXPECT_NE(plan.find(c.index), std::string::npos) << c.sql << "\n" << plan;
        // SQLite reports USE TEMP B-TREE when it has to sort or group without an index, so the
        // expected index must also give the order.
        EXPECT_EQ(plan.find("USE TEMP B-TREE"), std::string::npos) << c.sql << "\n" << plan;
    }
}

// A file made before the cancel table had FROM_SERVER gets the column when it
// is opened, with its rows kept; a file without the table is left as it is.
TEST(OlderDatabaseFile, GetsTheColumnsAddedSince) {
    // Opening a new path creates the full schema, which is why DROP TABLE succeeds on a file that
    // was never written before.
    test_support::TempDir temp("older-db");
    const std::string older = (temp.path() / "older.txt").string();
    const std::string bare = (temp.path() / "bare.txt").string();
    for (const std::string& path : {older, bare}) {
        SqliteDb db;
        db.OpenFile(path);
        db.RunStatement("DROP TABLE KVB_INVOICE_CANCEL");
        // The older file gets the cancel table without FROM_SERVER and one row; the bare file
        // keeps no cancel table at all.
        if (path == older)
            db.RunStatement(
                "CREATE TABLE KVB_INVOICE_CANCEL (CANCLE_ID INTEGER PRIMARY KEY, START_NO TEXT, "
                "END_NO TEXT, INVOICE_CODE TEXT, CANCEL_AMOUNT TEXT, TAXPAYER_ID INTEGER, "
                "CANCEL_DATE TEXT, CLIENT_ID INTEGER);"
                "INSERT INTO KVB_INVOICE_CANCEL (CANCLE_ID, START_NO) VALUES (1, '00000001');");
    }
    // The first open adds FROM_SERVER. The second must find the column already there and open
    // without error, with the row kept and its FROM_SERVER NULL.
    for (int open = 0; open < 2; ++open) {  // the second open finds it there
        SqliteDb db;
        db.OpenFile(older);
        EXPECT_EQ(db.RunQuery("SELECT START_NO || '/' || IFNULL(FROM_SERVER, 'null') FROM "
                              "KVB_INVOICE_CANCEL")
                      .ColumnStr(0),
                  "00000001/null");
    }
    SqliteDb db;
    db.OpenFile(bare);
    // A file that has no cancel table does not get one when it is opened.
    EXPECT_EQ(db.QueryInteger("SELECT COUNT(*) FROM sqlite_master WHERE name = "
                              "'KVB_INVOICE_CANCEL'"),
              0);
}

}  // namespace
