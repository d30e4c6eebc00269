// One page of the bureau side's notice list: FillNoticeList (the notices of
// the page, the read receipts of each, the read counts and the HTML of the
// table) against the bare SQLite calls reading the same rows (the count and
// the page of notices, then the receipts of each of the 15), on
// databases of 1,000 and 10,000 notices with ten receipts each. PageFlat: the
// page at 10,000 against 1,000 notices. ReadCount: the read count of one
// notice with 1,000 receivers and 1,000 receipts against the bare query of
// those receipts (the matching must stay linear).
//
// Batches of the two sides alternate; a ratio is the median of the
// per-batch ratios (bench/support/compare.h).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/compare.h"
#include "bench/support/sqlite_files.h"
#include "plugin/core/TaxDataManager.h"
#include "plugin/core/VostryUtils.h"
#include "plugin/notices/NoticeList.h"

namespace {

using bench_support::Check;
using bench_support::Compare;
using bench_support::Results;

constexpr char kUser[] = "wangli@tax.example";
constexpr int kSizes[] = {1000, 10000};

bench_support::TempFolder& Folder() {
    static bench_support::TempFolder folder("notices");
    return folder;
}

// The recvcorps text of `n` enterprises 1..n.
std::string Receivers(int n) {
    std::string text;
    for (int i = 1; i <= n; ++i)
        text += "企业" + std::to_string(i) + "<44030100" + std::to_string(1000000 + i) + ">;";
    return text;
}

// `n` notices of the user, one a minute, each to ten enterprises with
// `receipts` read receipts from them (of enterprises 1..receipts).
std::string Database(const std::string& name, int n, int receivers, int receipts) {
    const std::string path = Folder().File(name + ".db");
    if (std::filesystem::exists(path)) return path;
    sqlite3* db = bench_support::OpenWithSchema(path, vostry::kTaxDataSchemaSql);
    const std::string id = "printf('00000000-0000-4000-8000-%012d', i)";
    const std::string sql =
        "BEGIN; WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
        std::to_string(n) +
        ") INSERT INTO maindata (id, user, datatype, boxtype, state, date, \"from\", subject, "
        "body, headers, attachments, receiver) SELECT " +
        id + ", '" + kUser +
        "', 1, 1, 1, datetime(1700000000 + i * 60, 'unixepoch', 'localtime'), '" + kUser +
        "', '关于申报期的通知 ' || i, '<p>请于15日前完成申报。</p>', 'dataid: ' || " + id +
        " || char(13, 10) || 'datatype: 1' || char(13, 10) || 'sendername: 王立' || "
        "char(13, 10) || 'hasreceipt: 1' || char(13, 10) || 'recvcorps: ' || ?1, '', '' FROM c; "
        "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < " +
        std::to_string(n * receipts - 1) +
        ") INSERT INTO subdata (id, parentid, issubchild, datatype, boxtype, state, date, "
        "\"from\", subject, body, headers, attachments, receiver) SELECT "
        "printf('10000000-0000-4000-8000-%012d', i), "
        "printf('00000000-0000-4000-8000-%012d', i / " +
        std::to_string(receipts) +
        " + 1), 1, 1, 0, 1, datetime(1700000000 + i, 'unixepoch', 'localtime'), "
        "'user' || (i % " +
        std::to_string(receipts) +
        ") || '@corp.example', '阅读回执', '', 'corpid: 44030100' || (1000001 + i % " +
        std::to_string(receipts) + "), '', '' FROM c; COMMIT;";
    sqlite3_stmt* st = nullptr;
    // The statements run one by one, binding the receivers into the first.
    const char* tail = sql.c_str();
    const std::string recv = Receivers(receivers);
    while (tail && *tail) {
        Check(sqlite3_prepare_v2(db, tail, -1, &st, &tail), db);
        if (!st) break;
        if (sqlite3_bind_parameter_count(st) > 0)
            sqlite3_bind_text(st, 1, recv.data(), static_cast<int>(recv.size()), SQLITE_TRANSIENT);
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        Check(rc, db);
    }
    sqlite3_close(db);
    return path;
}

// The bare calls of the page and of a read count.
class Bare : public bench_support::BareDb {
public:
    using BareDb::BareDb;

    // All the receipts of a notice (their number is the number read): every
    // column of each row copied out, as the reading list's bare query does.
    size_t Receipts(const std::string& parent) {
        const char* sql =
            "SELECT \"id\", \"parentid\", \"issubchild\", \"datatype\", \"boxtype\", "
            "\"state\", \"date\", \"from\", \"subject\", \"body\", \"headers\", "
            "\"attachments\", \"receiver\" FROM \"subdata\" WHERE \"parentid\" = ? AND "
            "+\"datatype\" = 1 ORDER BY \"date\" DESC, rowid DESC";
        sqlite3_stmt* st = nullptr;
        Check(sqlite3_prepare_v2(db(), sql, -1, &st, nullptr), db());
        sqlite3_bind_text(st, 1, parent.data(), static_cast<int>(parent.size()), SQLITE_STATIC);
        size_t n = 0;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            const int columns = sqlite3_column_count(st);
            cells_.resize(columns);
            for (int c = 0; c < columns; ++c) {
                const unsigned char* value = sqlite3_column_text(st, c);
                cells_[c].assign(value ? reinterpret_cast<const char*>(value) : "");
            }
            ++n;
        }
        sqlite3_finalize(st);
        Check(rc, db());
        return n;
    }

    // The count and the 15 newest notices, then the receipts of each.
    size_t Page() {
        Run("SELECT COALESCE(SUM(\"n\"), 0) FROM \"maindata_count\" WHERE \"user\" = ? AND "
            "\"datatype\" = ?",
            {kUser}, 1);
        const auto page = Run(
            "SELECT \"id\", '', 0, \"datatype\", \"boxtype\", \"state\", \"date\", \"from\", "
            "\"subject\", \"body\", \"headers\", \"attachments\", \"receiver\" FROM \"maindata\" "
            "WHERE \"user\" = ? AND \"datatype\" = ? ORDER BY \"date\" DESC, rowid DESC "
            "LIMIT 15 OFFSET 0",
            {kUser}, 1);
        size_t cells = 0;
        for (const auto& row : page) cells += Receipts(row[0]);
        if (page.size() != 15 || cells != 150) throw std::runtime_error("the bare page is short");
        return cells;
    }

private:
    std::vector<std::string> cells_;
};

void LoadPage(vostry::CTaxDataManager& manager) {
    const vostry::NoticeListFill fill = vostry::FillNoticeList(
        manager, vostry::NoticeListKind::Notices, true, "", 0, 2, vostry::Now());
    if (!fill.ok || fill.records.size() != 15 ||
        fill.contentHtml.find("<a href='#read|") == std::string::npos)
        throw std::runtime_error("the page did not load: " + manager.GetLastError());
    benchmark::DoNotOptimize(fill.contentHtml.data());
}

std::string PageDatabase(int n) { return Database("page-" + std::to_string(n), n, 10, 10); }

void Page(benchmark::State& state, int n) {
    const std::string path = PageDatabase(n);
    vostry::CTaxDataManager manager;
    if (!manager.Open(path, kUser)) throw std::runtime_error(manager.GetLastError());
    Bare bare(path);
    Compare(
        state, "Page/" + std::to_string(n), [&] { benchmark::DoNotOptimize(bare.Page()); },
        [&] { LoadPage(manager); }, 5, "bare", "list");
}

void PageFlat(benchmark::State& state) {
    vostry::CTaxDataManager small, large;
    if (!small.Open(PageDatabase(kSizes[0]), kUser) || !large.Open(PageDatabase(kSizes[1]), kUser))
        throw std::runtime_error("the databases do not open");
    Compare(
        state, "PageFlat", [&] { LoadPage(small); }, [&] { LoadPage(large); }, 5, "small", "large");
}

void ReadCount(benchmark::State& state) {
    const std::string path = Database("readers", 1, 1000, 1000);
    vostry::CTaxDataManager manager;
    if (!manager.Open(path, kUser)) throw std::runtime_error(manager.GetLastError());
    Bare bare(path);
    vostry::SNoticeInfo notice;
    notice.dataid = "00000000-0000-4000-8000-000000000001";
    notice.recvcorps = Receivers(1000);
    Compare(
        state, "ReadCount",
        [&] {
            if (bare.Receipts(notice.dataid) != 1000) throw std::runtime_error("short receipts");
        },
        [&] {
            const auto counts = vostry::QueryReadCounts(manager, {notice});
            if (counts[0].read != 1000 || counts[0].all != 1000)
                throw std::runtime_error("wrong read count");
        },
        5, "bare", "count");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int n : kSizes)
        benchmark::RegisterBenchmark(("Page/" + std::to_string(n)).c_str(), Page, n)
            ->Iterations(100);
    benchmark::RegisterBenchmark("PageFlat", PageFlat)->Iterations(100);
    benchmark::RegisterBenchmark("ReadCount", ReadCount)->Iterations(100);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%-14s %12s %12s %9s   (median of alternating batches)\n", "benchmark",
                "base us/op", "other us/op", "ratio");
    for (const auto& [name, f] : Results())
        std::printf("%-14s %12.1f %12.1f %9.3f\n", name.c_str(), f.baseNs / 1000, f.otherNs / 1000,
                    f.ratio);
    std::printf(
        "Page: the bureau's notice page (rows, read counts and HTML) / the bare SQL of the same "
        "rows (aim: within 2x); PageFlat: 10,000 / 1,000 notices (aim: flat); ReadCount: 1,000 "
        "receivers against 1,000 receipts / their bare query (aim: within 2x)\n");
    benchmark::Shutdown();
    return 0;
}
