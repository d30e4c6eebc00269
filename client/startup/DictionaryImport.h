// The dictionary import after an upgrade (Tfrmlogo::ImportDictionary without
// its window).
//
// "DICTIONARY.xml" in the program folder: the root element (any name) carries
// the attribute "UPDATED" ("1": the rows are still to be imported); each child
// element of the root is one row of KVB_DICTIONARY, its columns the texts of
// the row's child elements of the same names. An import replaces the whole
// dictionary and empties the taxpayers' limit rows (KVB_TAXPAYER_AMOUNT) in
// one transaction, then marks the file UPDATED="0" so it is imported once.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/db/Sqlitedb.h"

namespace startup {

inline constexpr char kDictionaryFile[] = "DICTIONARY.xml";

inline constexpr std::array<const char*, 11> kDictionaryColumns = {
    "DICTIONARY_ID", "PARENT_DICTIONARY_ID",
    "CODE",          "NAME",
    "DESCRIPTION",   "STATUS",
    "ISENABLE",      "OPERATOR",
    "CREATEDATE",    "UPDATEDATE",
    "REMARK"};

// One row: the column values in the order of kDictionaryColumns; an empty or
// missing element is the empty text, stored as SQL NULL.
using DictionaryRow = std::array<std::string, kDictionaryColumns.size()>;

struct DictionaryFile {
    std::string updated;  // the root's "UPDATED" attribute; empty when missing
    std::vector<DictionaryRow> rows;
    bool Due() const { return updated == "1"; }
};

// Reads the bytes of a dictionary file; nullopt (with the reason in `error`)
// when they do not load as XML.
std::optional<DictionaryFile> ParseDictionary(std::string_view bytes, std::string* error = nullptr);

// The file's bytes with the root element's UPDATED="1" changed to "0" in
// place, everything else unchanged; nullopt when the attribute is not written
// literally in the root's start tag (after the declaration, processing
// instructions and comments) with the value "1". The import then saves the
// whole document instead.
std::optional<std::string> MarkImportedBytes(std::string_view bytes);

// Replaces KVB_DICTIONARY by `rows` and empties KVB_TAXPAYER_AMOUNT, all in one
// transaction on `db`; throws SqliteException after rolling back.
void ReplaceDictionary(SqliteDb& db, const std::vector<DictionaryRow>& rows);

struct ImportResult {
    enum class Status {
        NoFile,         // no dictionary file: nothing to do
        Unreadable,     // the file does not load: nothing imported
        NotDue,         // UPDATED is not "1": nothing imported
        Imported,       // the rows are in the database (`rows` of them)
        DatabaseError,  // rolled back; `error` holds the database's error
    };
    Status status = Status::NoFile;
    size_t rows = 0;
    std::optional<SqliteException> error;
    // Imported, but the file could not be marked UPDATED="0" (logged).
    bool markFailed = false;
};

// The import of `file` into the database at `databasePath`. A database error
// rolls everything back and leaves the file as it was; failures are logged.
ImportResult ImportDictionary(const std::filesystem::path& file, const std::string& databasePath);

}  // namespace startup
