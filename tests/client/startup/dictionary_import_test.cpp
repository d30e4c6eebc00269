// The dictionary import on a real database file.
#include <gtest/gtest.h>

#include <string>

#include "client/db/Sqlitedb.h"
#include "client/startup/DictionaryImport.h"
#include "platform/log/log.h"
#include "platform/text/text.h"
#include "platform/xml/xml.h"
#include "tests/support/fixtures/temp_dir.h"

namespace {

using startup::ImportResult;
using Status = ImportResult::Status;

// Three rows: one with an empty REMARK, one whose NAME holds a quote (written
// in GBK, as declared).
const char kThreeRows[] = R"(<?xml version="1.0" encoding="GB2312"?>
<DICTIONARY UPDATED="1">
  <ROW><DICTIONARY_ID>1</DICTIONARY_ID><PARENT_DICTIONARY_ID>0</PARENT_DICTIONARY_ID>
       <CODE>HY01</CODE><NAME>餐饮业</NAME><DESCRIPTION>行业</DESCRIPTION><STATUS>1</STATUS>
       <ISENABLE>1</ISENABLE><OPERATOR>admin</OPERATOR><CREATEDATE>2011-11-13</CREATEDATE>
       <UPDATEDATE>2011-11-14</UPDATEDATE><REMARK></REMARK></ROW>
  <ROW><DICTIONARY_ID>2</DICTIONARY_ID><CODE>HY02</CODE><NAME>O'Brien's "bar"</NAME>
       <REMARK>note</REMARK></ROW>
  <ITEM><DICTIONARY_ID>3</DICTIONARY_ID><CODE>HY03</CODE><NAME>娱乐业</NAME></ITEM>
</DICTIONARY>
)";

std::string Gbk(const char* utf8) { return platform::text::Utf8ToGbk(utf8).value(); }

// Fixture: each test gets a fresh temporary folder that holds both the database file and the
// dictionary file, so no test sees another's rows.
class DictionaryImport : public ::testing::Test {
protected:
    // Seeds one old dictionary row and one KVB_TAXPAYER_AMOUNT row, so a test can tell whether the
    // import replaced the first and emptied the second.
    void SetUp() override {
        SqliteDb db;
        db.OpenFile(dbPath);
        db.RunStatement(
            "INSERT INTO KVB_DICTIONARY (DICTIONARY_ID, CODE, NAME) VALUES ('9', 'OLD', 'old');"
            "INSERT INTO KVB_TAXPAYER_AMOUNT (AMOUNT_ID, TAXPAYER_ID, MONTH_TO_DATE_SUM) "
            "VALUES (1, 7, 100);");
    }

    std::string Rows() {
        SqliteDb db;
        db.OpenFile(dbPath);
        std::string rows;
        // IFNULL turns NULL into '<null>' so an element stored as NULL is told apart from an empty
        // string; ORDER BY rowid keeps insertion order, so the expected text follows the file's
        // row order.
        for (auto q =
                 db.RunQuery("SELECT DICTIONARY_ID, CODE, NAME, "
                             "IFNULL(REMARK, '<null>'), IFNULL(PARENT_DICTIONARY_ID, '<null>') "
                             "FROM KVB_DICTIONARY ORDER BY rowid");
             !q.AtEnd(); q.Advance()) {
            rows += q.ColumnStr(0) + "|" + q.ColumnStr(1) + "|" + q.ColumnStr(2) + "|" +
                    q.ColumnStr(3) + "|" + q.ColumnStr(4) + "\n";
        }
        return rows;
    }
    // Counts the KVB_TAXPAYER_AMOUNT rows; the import is expected to empty this table in the same
    // run that replaces the dictionary.
    int LimitRows() {
        SqliteDb db;
        db.OpenFile(dbPath);
        return db.QueryInteger("SELECT COUNT(*) FROM KVB_TAXPAYER_AMOUNT");
    }
    // Reads the root's UPDATED attribute back from the file on disk, or "<unreadable>" if the
    // rewritten file no longer parses.
    std::string Updated() {
        auto doc = platform::xml::Document::LoadFile(file);
        return doc ? doc->Root().Attribute("UPDATED") : "<unreadable>";
    }

    test_support::TempDir dir;
    std::string dbPath = (dir / "Fennimar.txt").string();
    // The dictionary file sits in the same temporary folder, under the name the import looks for.
    std::filesystem::path file = dir / startup::kDictionaryFile;
};

TEST_F(DictionaryImport, ReplacesTheDictionaryOnceAndEmptiesTheLimitRows) {
    test_support::WriteFile(file, Gbk(kThreeRows));
    const ImportResult first = startup::ImportDictionary(file, dbPath);
    ASSERT_EQ(first.status, Status::Imported);
    // All three elements count, including the ITEM one, so rows are not picked by the element name
    // ROW.
    EXPECT_EQ(first.rows, 3u);
    // Row 1's empty REMARK comes back as NULL, and the rows without PARENT_DICTIONARY_ID get NULL
    // there; the seeded row 9 is gone.
    const std::string imported =
        "1|HY01|餐饮业|<null>|0\n"
        "2|HY02|O'Brien's \"bar\"|note|<null>\n"
        "3|HY03|娱乐业|<null>|<null>\n";
    EXPECT_EQ(Rows(), imported);
    EXPECT_EQ(LimitRows(), 0);
    // The import rewrites UPDATED from "1" to "0" in the file itself, which is what stops a second
    // import.
    EXPECT_EQ(Updated(), "0");
    // The file keeps its declaration and GBK bytes.
    auto doc = platform::xml::Document::LoadFile(file);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->Encoding(), "GB2312");

    // Marked as done: a second start imports nothing, even after new rows
    // appeared in the database meanwhile.
    {
        SqliteDb db;
        db.OpenFile(dbPath);
        // A limit row added after the import; the second run must leave it, showing nothing is
        // emptied when the file is not due.
        db.RunStatement("INSERT INTO KVB_TAXPAYER_AMOUNT (AMOUNT_ID) VALUES (2)");
    }
    EXPECT_EQ(startup::ImportDictionary(file, dbPath).status, Status::NotDue);
    EXPECT_EQ(LimitRows(), 1);
    EXPECT_EQ(Rows(), imported);
}

TEST_F(DictionaryImport, ABadRowRollsEverythingBackAndKeepsTheFileDue) {
    test_support::WriteFile(file, Gbk(kThreeRows));
    {
        SqliteDb db;
        db.OpenFile(dbPath);
        // The trigger aborts the insert of the third row (CODE HY03), after the first two rows
        // already went in.
        db.RunStatement(
            "CREATE TRIGGER refuse BEFORE INSERT ON KVB_DICTIONARY WHEN NEW.CODE = 'HY03' "
            "BEGIN SELECT RAISE(ABORT, 'refused row'); END;");
    }
    platform::log::ScopedCapture log;
    const ImportResult result = startup::ImportDictionary(file, dbPath);
    ASSERT_EQ(result.status, Status::DatabaseError);
    ASSERT_TRUE(result.error);
    EXPECT_NE(std::string(result.error->what()).find("refused row"), std::string::npos);
    // Only the seeded row remains: the deletion and both inserted rows are undone together, and
    // the kept limit row shows the emptying sits in the same rolled-back unit.
    EXPECT_EQ(Rows(), "9|OLD|old|<null>|<null>\n");
    EXPECT_EQ(LimitRows(), 1);
    // UPDATED stays "1", so the file is still due and the next start tries again.
    EXPECT_EQ(Updated(), "1");
    EXPECT_NE(log.Text().find("rolled back"), std::string::npos);
}

TEST_F(DictionaryImport, NothingIsImportedWithoutADueFile) {
    struct Case {
        const char* name;
        const char* bytes;  // null: no file
        Status status;
    };
    // A leading blank in " 1" makes the file not due: only an UPDATED of exactly "1" leads to an
    // import, and none of these cases touches the database.
    const Case cases[] = {
        {"no file", nullptr, Status::NoFile},
        {"not XML", "<DICTIONARY UPDATED=\"1\"><ROW>", Status::Unreadable},
        {"no UPDATED", "<D><ROW><CODE>X</CODE></ROW></D>", Status::NotDue},
        {"UPDATED 0", "<D UPDATED=\"0\"><ROW><CODE>X</CODE></ROW></D>", Status::NotDue},
        {"UPDATED ' 1'", "<D UPDATED=\" 1\"><ROW><CODE>X</CODE></ROW></D>", Status::NotDue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a file; the "no file" case then writes nothing.
        std::filesystem::remove(file);
        if (c.bytes) test_support::WriteFile(file, c.bytes);
        EXPECT_EQ(startup::ImportDictionary(file, dbPath).status, c.status);
        EXPECT_EQ(Rows(), "9|OLD|old|<null>|<null>\n");
        EXPECT_EQ(LimitRows(), 1);
    }
}

}  // namespace

namespace {

TEST(DictionaryMark, OnlyTheRootsPlainMarkChanges) {
    struct Case {
        const char* bytes;
        const char* marked;  // null: the document is written anew instead
    };
    // The second case puts a comment holding UPDATED="1" and an attribute value holding '>' before
    // the root's mark and keeps the spaces around '=' and the single quotes; XUPDATED is not taken
    // for UPDATED; a mark only on a child, a character reference, an already-0 mark, a DTD default
    // and a cut-off tag give no result.
    const Case cases[] = {
        {"<D UPDATED=\"1\"><R/></D>", "<D UPDATED=\"0\"><R/></D>"},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- UPDATED=\"1\" -->\n<D a='x>' UPDATED = '1'>",
         "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- UPDATED=\"1\" -->\n<D a='x>' UPDATED = '0'>"},
        {"<D XUPDATED=\"1\" UPDATED=\"1\"/>", "<D XUPDATED=\"1\" UPDATED=\"0\"/>"},
        {"<D><R UPDATED=\"1\"/></D>", nullptr},
        {"<D UPDATED=\"&#49;\"/>", nullptr},
        {"<D UPDATED=\"0\"/>", nullptr},
        {"<!DOCTYPE D [<!ATTLIST D UPDATED CDATA \"1\">]><D/>", nullptr},
        {"<D UPDATED=\"1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto marked = startup::MarkImportedBytes(c.bytes);
        // A result must exist exactly when a rewritten text is expected, and then match it byte
        // for byte.
        ASSERT_EQ(marked.has_value(), c.marked != nullptr);
        if (c.marked) {
            EXPECT_EQ(*marked, c.marked);
        }
    }
}

}  // namespace
