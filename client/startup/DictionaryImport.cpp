/*
 * Imports the dictionary file into the local database when its root marks it as due, then marks it
 * as imported. The file's bytes are loaded as XML once; the root's attribute decides whether the
 * file is due, and the root's children become rows. Those rows replace the dictionary table in one
 * transaction. After a successful import the mark is flipped in the raw bytes when the attribute
 * can be found there literally, which keeps every other byte as it was; otherwise the parsed
 * document is saved again. The outcome is returned as an ImportResult, and failures are logged.
 */
#include "client/startup/DictionaryImport.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/xml/xml.h"

namespace startup {

namespace {

constexpr char kWhere[] = "ImportDictionary";

DictionaryFile ReadDictionary(const platform::xml::Document& document) {
    // Every child of the root becomes a row whatever its element name; each column is taken from
    // the row's first child element with that column's name.
    DictionaryFile file;
    const platform::xml::Element root = document.Root();
    file.updated = root.Attribute("UPDATED");
    for (const platform::xml::Element& row : root.Children()) {
        DictionaryRow values;
        for (size_t i = 0; i < kDictionaryColumns.size(); ++i)
            values[i] = row.FirstChild(kDictionaryColumns[i]).Text();
        file.rows.push_back(std::move(values));
    }
    return file;
}

std::string InsertSql() {
    // Builds "INSERT INTO KVB_DICTIONARY (DICTIONARY_ID, PARENT_DICTIONARY_ID, ..., REMARK) VALUES
    // (?, ?, ..., ?)" with one placeholder for each of the 11 columns, in the same order as
    // DictionaryRow.
    std::string sql = "INSERT INTO KVB_DICTIONARY (";
    std::string marks;
    for (size_t i = 0; i < kDictionaryColumns.size(); ++i) {
        sql += (i ? ", " : "") + std::string(kDictionaryColumns[i]);
        marks += i ? ", ?" : "?";
    }
    return sql + ") VALUES (" + marks + ")";
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::optional<std::string> MarkImportedBytes(std::string_view bytes) {
    // Only ASCII delimiters are looked for: in UTF-8 and in GBK no byte of a
    // multi-byte character is one of them.
    size_t i = 0;
    // A UTF-8 byte order mark is skipped so that the scan starts at the first markup.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
    for (;;) {
        while (i < bytes.size() && IsSpace(bytes[i])) ++i;
        const std::string_view rest = bytes.substr(i);
        size_t end = std::string_view::npos;
        // Declarations, processing instructions and comments are skipped whole; an unterminated
        // one, text before the root, or empty input gives nullopt.
        if (rest.starts_with("<?"))
            end = rest.find("?>", 2), end = end == rest.npos ? end : end + 2;
        else if (rest.starts_with("<!--"))
            end = rest.find("-->", 4), end = end == rest.npos ? end : end + 3;
        else if (rest.starts_with("<") && !rest.starts_with("<!"))
            break;
        else
            return std::nullopt;  // a document type may give attribute defaults
        if (end == rest.npos) return std::nullopt;
        i += end;
    }
    // Skips the '<' and then the root's name; the loop below walks the attributes one by one.
    ++i;  // the root's start tag
    while (i < bytes.size() && !IsSpace(bytes[i]) && bytes[i] != '>' && bytes[i] != '/') ++i;
    for (;;) {
        while (i < bytes.size() && IsSpace(bytes[i])) ++i;
        // Reaching the end of the start tag without having seen UPDATED means there is nothing to
        // change in place.
        if (i >= bytes.size() || bytes[i] == '>' || bytes[i] == '/') return std::nullopt;
        const size_t nameStart = i;
        while (i < bytes.size() && !IsSpace(bytes[i]) && bytes[i] != '=' && bytes[i] != '>') ++i;
        const std::string_view name = bytes.substr(nameStart, i - nameStart);
        while (i < bytes.size() && IsSpace(bytes[i])) ++i;
        if (i >= bytes.size() || bytes[i] != '=') return std::nullopt;
        ++i;
        while (i < bytes.size() && IsSpace(bytes[i])) ++i;
        if (i >= bytes.size() || (bytes[i] != '"' && bytes[i] != '\'')) return std::nullopt;
        const char quote = bytes[i++];
        const size_t valueEnd = bytes.find(quote, i);
        if (valueEnd == bytes.npos) return std::nullopt;
        if (name == "UPDATED") {
            // Only the exact value "1" is flipped. For example, in <Root A='x' UPDATED="1"> the
            // attribute A is skipped, and the single byte '1' becomes '0', so the length stays the
            // same.
            if (bytes.substr(i, valueEnd - i) != "1") return std::nullopt;
            std::string marked(bytes);
            marked[i] = '0';
            return marked;
        }
        i = valueEnd + 1;
    }
}

std::optional<DictionaryFile> ParseDictionary(std::string_view bytes, std::string* error) {
    auto document = platform::xml::Document::LoadBytes(bytes, error);
    if (!document) return std::nullopt;
    return ReadDictionary(*document);
}

void ReplaceDictionary(SqliteDb& db, const std::vector<DictionaryRow>& rows) {
    // The two deletes and all inserts persist only through the Commit at the end; an exception
    // leaves before it is reached.
    Transaction transaction(db);
    db.RunStatement("DELETE FROM KVB_DICTIONARY");
    db.RunStatement("DELETE FROM KVB_TAXPAYER_AMOUNT");
    SqliteStatement insert = db.PrepareStatement(InsertSql());
    std::array<SqliteValue, kDictionaryColumns.size()> values;
    for (const DictionaryRow& row : rows) {
        // The values array is reused for every row; each of its slots is overwritten before
        // Execute.
        for (size_t i = 0; i < row.size(); ++i) values[i] = Bind::TextOrNull(row[i]);
        insert.Execute(SqliteValues(values.data(), values.size()));
    }
    insert.Finalize();
    transaction.Commit();
}

ImportResult ImportDictionary(const std::filesystem::path& file, const std::string& databasePath) {
    ImportResult result;
    std::error_code ec;
    // A failure to check for the file, reported through ec, is treated as no file, and the result
    // keeps its default status NoFile.
    if (!std::filesystem::exists(file, ec)) return result;

    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        // After a read error the bytes are cleared, so the file then reaches the load below as
        // empty input.
        if (!in.good() && !in.eof()) bytes.clear();
    }
    std::string error;
    // The document is loaded here rather than through ParseDictionary because it is kept for the
    // fallback save.
    auto document = platform::xml::Document::LoadBytes(bytes, &error);
    if (!document) {
        platform::log::Warning(kWhere, file.string() + " does not load: " + error);
        result.status = ImportResult::Status::Unreadable;
        return result;
    }
    const DictionaryFile dictionary = ReadDictionary(*document);
    // The database is opened only for a due file, so a file already marked leaves the database
    // untouched.
    if (!dictionary.Due()) {
        result.status = ImportResult::Status::NotDue;
        return result;
    }

    try {
        SqliteDb db;
        db.OpenFile(databasePath);
        ReplaceDictionary(db, dictionary.rows);
    } catch (const SqliteException& e) {
        platform::log::Error(kWhere, std::string("the import is rolled back: ") + e.what());
        result.status = ImportResult::Status::DatabaseError;
        result.error = e;
        return result;
    }
    result.status = ImportResult::Status::Imported;
    // The status stays Imported even when marking fails; only markFailed records that failure.
    result.rows = dictionary.rows.size();

    // Saved atomically: the file is either still marked for import or marked
    // done, never half written. Where the mark is plainly written, only it
    // changes; otherwise the document is written anew.
    bool marked = false;
    if (auto done = MarkImportedBytes(bytes))
        marked = platform::process::ReplaceFile(file, *done, false, &error);
    else
        marked =
            document->Root().SetAttribute("UPDATED", "0") && document->SaveFile(file, {}, &error);
    if (!marked) {
        platform::log::Error(
            kWhere, "imported, but " + file.string() + " cannot be marked as imported: " + error);
        result.markFailed = true;
    }
    return result;
}

}  // namespace startup
