// The dictionary import (file load, rows, one transaction of bound inserts,
// the file marked as imported and saved) against the baseline of parsing the
// same bytes and inserting the rows with the bare SQLite calls in one
// transaction, both on database files of their own, in alternating batches.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench/support/compare.h"
#include "bench/support/sqlite_files.h"
#include "client/db/Sqlitedb.h"
#include "client/startup/DictionaryImport.h"
#include "platform/log/log.h"

namespace {

// Builds `rows` rows of eleven fields each; the parent id is i / 100, so rows 0 to 99 share parent
// 0 and row 250 has parent 2, and REMARK is always left empty.
std::string DictionaryXml(int rows) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DICTIONARY UPDATED=\"1\">";
    for (int i = 0; i < rows; ++i) {
        const std::string n = std::to_string(i);
        xml += "<ROW><DICTIONARY_ID>" + n + "</DICTIONARY_ID><PARENT_DICTIONARY_ID>" +
               std::to_string(i / 100) + "</PARENT_DICTIONARY_ID><CODE>HY" + n +
               "</CODE><NAME>行业名称" + n + "</NAME><DESCRIPTION>说明 " + n +
               "</DESCRIPTION><STATUS>1</STATUS><ISENABLE>1</ISENABLE><OPERATOR>admin</OPERATOR>"
               "<CREATEDATE>2011-11-13</CREATEDATE><UPDATEDATE>2011-11-14</UPDATEDATE>"
               "<REMARK></REMARK></ROW>";
    }
    return xml + "</DICTIONARY>";
}

// Truncates any earlier content and writes in binary mode, so the bytes on disk are exactly the
// string's bytes.
void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Reads the whole file as raw bytes; a missing file gives an empty string, which the parse then
// rejects.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using bench_support::Check;

// Parsing plus bare inserts: the least an import has to do.
void BareImport(const std::filesystem::path& file, const std::string& dbPath) {
    // Parsing is part of the timed work, as the import also has to read and parse the file.
    const auto dictionary = startup::ParseDictionary(ReadFile(file));
    if (!dictionary) throw std::runtime_error("the file does not parse");
    sqlite3* db = nullptr;
    Check(sqlite3_open(dbPath.c_str(), &db), db);
    // Both tables are emptied inside the same transaction as the inserts, so every run starts from
    // empty tables and repeated runs do not pile up rows.
    Check(sqlite3_exec(db, "BEGIN; DELETE FROM KVB_DICTIONARY; DELETE FROM KVB_TAXPAYER_AMOUNT;",
                       nullptr, nullptr, nullptr),
          db);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db,
                             "INSERT INTO KVB_DICTIONARY (DICTIONARY_ID, PARENT_DICTIONARY_ID, "
                             "CODE, NAME, DESCRIPTION, STATUS, ISENABLE, OPERATOR, CREATEDATE, "
                             "UPDATEDATE, REMARK) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                             -1, &insert, nullptr),
          db);
    for (const auto& row : dictionary->rows) {
        // The single prepared statement is reused for every row; resetting it first lets it be
        // stepped again.
        sqlite3_reset(insert);
        // Fields are bound by position (i + 1), so the parser's field order must match the column
        // list of the insert, and a field that parses to an empty string is bound as NULL rather
        // than as empty text.
        for (size_t i = 0; i < row.size(); ++i) {
            if (row[i].empty())
                sqlite3_bind_null(insert, static_cast<int>(i + 1));
            else
                sqlite3_bind_text(insert, static_cast<int>(i + 1), row[i].data(),
                                  static_cast<int>(row[i].size()), SQLITE_TRANSIENT);
        }
        Check(sqlite3_step(insert), db);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
}

void ImportVsBare(benchmark::State& state) {
    platform::log::SetStandardError(false);
    // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable array rather than
    // a string literal.
    char pattern[] = "/tmp/bench-dictionary-XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    const std::string xml = DictionaryXml(static_cast<int>(state.range(0)));
    const auto bareFile = dir / "bare.xml";
    const auto importFile = dir / "DICTIONARY.xml";
    const std::string bareDb = (dir / "bare.db").string();
    const std::string importDb = (dir / "import.db").string();
    // Both database files are created through SqliteDb::OpenFile before timing starts, so neither
    // side pays for creating its file inside a batch.
    for (const std::string& path : {bareDb, importDb}) {
        SqliteDb create;
        create.OpenFile(path);
    }
    // The bare side only reads its file, so it is written once here.
    WriteFile(bareFile, xml);

    bench_support::Compare(
        state, "dictionary " + std::to_string(state.range(0)),
        [&] { BareImport(bareFile, bareDb); },
        [&] {
            // The import marks the file it has read, so each run rewrites the unmarked bytes
            // first; this write counts in the import side's time.
            WriteFile(importFile, xml);  // due again
            const auto result = startup::ImportDictionary(importFile, importDb);
            // Anything other than Imported, or a failed mark, stops the benchmark instead of
            // timing a partial import.
            if (result.status != startup::ImportResult::Status::Imported || result.markFailed)
                throw std::runtime_error("the import failed");
        },
        1, "bare", "import");
    // The folder and every file in it are removed only after Compare has returned.
    std::filesystem::remove_all(dir);
}

}  // namespace

// One size of 10,000 rows, 15 iterations, reported in milliseconds.
BENCHMARK(ImportVsBare)->Arg(10000)->Iterations(15)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // An argument that benchmark::Initialize did not consume ends the run with exit code 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& [name, f] : bench_support::Results())
        std::printf("%s: bare %.2f ms, import %.2f ms, ratio %.3f (aim: within 1.5x)\n",
                    name.c_str(), f.baseNs / 1e6, f.otherNs / 1e6, f.ratio);
    benchmark::Shutdown();
    return 0;
}
