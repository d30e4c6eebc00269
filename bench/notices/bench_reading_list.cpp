// The reading list of one notice with 1,000 receivers and 1,000 receipts:
// LoadReadingRows (the receipts read through the data layer, matched to the
// receivers) and the HTML of the all view, against the bare SQLite calls that
// read the same receipts. The matching must stay linear: aim within 2x.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench/support/compare.h"
#include "bench/support/sqlite_files.h"
#include "plugin/core/TaxDataManager.h"
#include "plugin/notices/view/NoticeViewHtml.h"

namespace {

using bench_support::Check;
using bench_support::Compare;
using bench_support::Results;

constexpr char kUser[] = "wangli@tax.example";
// The same id is the parentid of every receipt and the dataid of the notice, so both the bare
// query and LoadReadingRows find all the receipts.
constexpr char kNotice[] = "00000000-0000-4000-8000-000000000001";
// Both sides check for exactly this many rows, so a short or failed read throws instead of being
// timed.
constexpr int kCount = 1000;

// Each receiver is written as name<corp id>; with the id 44030100 followed by 1000000 + i, so for
// i = 5 the entry is 企业5<440301001000005>;, the same digits the receipt of user 5 carries in its
// corpid header.
std::string Receivers() {
    std::string text;
    for (int i = 0; i < kCount; ++i)
        text += "企业" + std::to_string(i) + "<44030100" + std::to_string(1000000 + i) + ">;";
    return text;
}

// One notice and a receipt from each of its enterprises.
std::string Database() {
    // The folder is static and the file is kept, so the database is built on the first call only
    // and reused after that.
    static bench_support::TempFolder folder("reading-list");
    const std::string path = folder.File("readers.db");
    if (std::filesystem::exists(path)) return path;
    sqlite3* db = bench_support::OpenWithSchema(path, vostry::kTaxDataSchemaSql);
    // The recursive CTE yields i from 0 to kCount - 1 and inserts one receipt per i inside one
    // transaction. Each receipt gets a distinct id (i padded to 12 digits), a date one second
    // later than the previous one, and headers of corpid and userrealname joined by CRLF.
    const std::string sql =
        "BEGIN; WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < " +
        std::to_string(kCount - 1) +
        ") INSERT INTO subdata (id, parentid, issubchild, datatype, boxtype, state, date, "
        "\"from\", subject, body, headers, attachments, receiver) SELECT "
        "printf('10000000-0000-4000-8000-%012d', i), '" +
        std::string(kNotice) +
        "', 1, 1, 0, 1, datetime(1700000000 + i, 'unixepoch', 'localtime'), "
        "'user' || i || '@corp.example', '阅读回执', '', 'corpid: 44030100' || (1000000 + i) || "
        "char(13, 10) || 'userrealname: 读者' || i, '', '' FROM c; COMMIT;";
    Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    return path;
}

// The bare calls: prepare, bind, step, copy every column of the receipts.
size_t BareReceipts(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    const char* sql =
        "SELECT \"id\", \"parentid\", \"issubchild\", \"datatype\", \"boxtype\", \"state\", "
        "\"date\", \"from\", \"subject\", \"body\", \"headers\", \"attachments\", \"receiver\" "
        "FROM \"subdata\" WHERE \"parentid\" = ? AND +\"datatype\" = 1 ORDER BY \"date\" DESC";
    Check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db);
    // SQLITE_STATIC is enough here, because kNotice is a constant array that outlives the
    // statement.
    sqlite3_bind_text(st, 1, kNotice, -1, SQLITE_STATIC);
    size_t n = 0;
    std::string copy;
    // Every column is copied, as the data layer must do; a NULL column is copied as empty text.
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            const unsigned char* v = sqlite3_column_text(st, c);
            copy.assign(v ? reinterpret_cast<const char*>(v) : "");
        }
        ++n;
    }
    sqlite3_finalize(st);
    return n;
}

void ReadingList(benchmark::State& state) {
    const std::string path = Database();
    // The data manager opens its own handle on the same file, beside the bare read-only one below.
    vostry::CTaxDataManager manager;
    if (!manager.Open(path, kUser)) throw std::runtime_error(manager.GetLastError());
    sqlite3* db = nullptr;
    // Opened as the data manager opens its file (no per-call locking).
    Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr),
          db);
    vostry::SNoticeInfo notice;
    notice.dataid = kNotice;
    notice.recvcorps = Receivers();
    Compare(
        state, "ReadingList",
        [&] {
            if (BareReceipts(db) != kCount) throw std::runtime_error("short receipts");
        },
        [&] {
            std::vector<vostry::SReadingRow> rows;
            // CountReadRows must reach kCount, so each receipt has to be matched to a receiver
            // from the recvcorps text.
            if (!vostry::LoadReadingRows(manager, notice, rows) ||
                vostry::CountReadRows(rows) != kCount)
                throw std::runtime_error("wrong reading list");
            // The HTML is kept from being optimised away, so its building is part of the timed
            // list side.
            benchmark::DoNotOptimize(vostry::ReadingListHtml(2, rows).data());
        },
        5, "bare", "list");
    sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // A fixed count of 100 iterations gives both sides the same number of rounds.
    benchmark::RegisterBenchmark("ReadingList", ReadingList)->Iterations(100);
    benchmark::RunSpecifiedBenchmarks();
    // The results hold nanoseconds; they are divided by 1000 to print microseconds per operation.
    for (const auto& [name, f] : Results())
        std::printf("%-14s bare %10.1f us/op, list %10.1f us/op, ratio %.3f (aim: within 2x)\n",
                    name.c_str(), f.baseNs / 1000, f.otherNs / 1000, f.ratio);
    benchmark::Shutdown();
    return 0;
}
