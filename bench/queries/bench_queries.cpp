// The invoice list of QueryInvoice2, measured in one process at 1,000, 10,000
// and 100,000 invoices of the taxpayer, with no filter and with every filter
// set (tax item, number bounds, payer, date bounds).
//
// Page/<filters>/<n>: ReadInvoiceListPage (one page of 10 rows: statement,
// columns, date texts, names) against the bare SQLite calls preparing,
// binding and stepping the same statement and copying its 8 columns.
// Totals/<filters>/<n>: ReadInvoiceListTotals (count and exact decimal sum
// over every matching row) against the bare calls stepping the same
// statement and reading its amount column; SQLite's own COUNT/TOTAL over the
// same rows is shown beside it.
// PageFlat/<filters> and TotalsGrowth/<filters>: the same function at 100,000
// invoices against 1,000.
// Command/<filters>/<n>: the whole command (connection, both statements, the
// styled JSON, the list file written in its place) for information.
//
// Batches of the two sides alternate, so that a busy machine slows both
// alike; a ratio is the median of the per-batch ratios. Before measuring,
// EXPLAIN QUERY PLAN must show both statements served by the index
// KVB_INVOICE_MAIN_LIST without a sort. Database files lie in a temporary
// folder under /tmp, removed at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "bench/support/compare.h"
#include "bench/support/sqlite_files.h"
#include "client/db/Sqlitedb.h"
#include "client/invoicing/InvoiceQueries.h"
#include "client/session/Printparams.h"
#include "platform/process/process.h"
#include "platform/ui/messagebox.h"
#include "tests/support/fixtures/sample_session.h"

namespace {

using invoicing::InvoiceListArgs;

constexpr int64_t kFirstIssue = 1700000000000;  // 2023-11-15, one invoice a minute after it
constexpr int kSizes[] = {1000, 10000, 100000};

using bench_support::Check;

bench_support::TempFolder& Folder() {
    static bench_support::TempFolder folder("queries");
    return folder;
}

// A database of the schema holding `invoices` invoices of taxpayer 1001 (tax
// items in turn FWY, JZY, FWYAH, XSBDC; 50 payers; one a minute) and as many
// of taxpayer 1002, by one bulk insert.
std::string Database(int invoices) {
    const std::string path = Folder().File("list-" + std::to_string(invoices) + ".db");
    if (std::filesystem::exists(path)) return path;
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db);
    Check(sqlite3_exec(db, SqliteDb::SchemaSql(), nullptr, nullptr, nullptr), db);
    const std::string sql =
        "BEGIN; WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
        std::to_string(2 * invoices) +
        ") INSERT INTO KVB_INVOICE_MAIN (INVOICE_ID, INVOICE_NO, INVOICE_CODE, "
        "INVOICE_START_DATE, TAXPAYER_ID, INVOICE_STATE, PAYER, SMALL_SUM, TAX_ITEM, "
        "INVOICE_NAME_CODE, ISUPLOADED) SELECT i, printf('%08d', (i + 1) / 2), "
        "CASE i % 2 WHEN 1 THEN '144031300110' ELSE '244031300110' END, " +
        std::to_string(kFirstIssue) +
        " + ((i + 1) / 2) * 60000, CASE i % 2 WHEN 1 THEN 1001 ELSE 1002 END, "
        "CASE WHEN i % 7 = 0 THEN 3 ELSE 1 END, '付款人' || (((i + 1) / 2) % 50), "
        "printf('%d.%02d', i % 1000, i % 100), "
        "CASE ((i + 1) / 2) % 4 WHEN 1 THEN 'FWY' WHEN 2 THEN 'JZY' WHEN 3 THEN 'FWYAH' "
        "ELSE 'XSBDC' END, 'N1', 1 FROM c; COMMIT;";
    Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    return path;
}

std::string LocalDate(int64_t ms) {
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm t {};
    localtime_r(&seconds, &t);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return text;
}

InvoiceListArgs Args(bool filtered, int invoices) {
    InvoiceListArgs args;
    const std::string from = filtered ? LocalDate(kFirstIssue) : "";
    const std::string to =
        filtered ? LocalDate(kFirstIssue + static_cast<int64_t>(invoices) * 60000) : "";
    if (invoicing::ReadInvoiceListArgs("10", "0", filtered ? "FWY" : "", filtered ? "1" : "",
                                       filtered ? "99999999" : "", filtered ? "付款人1" : "", from,
                                       to, args) != invoicing::InvoiceListArgError::None)
        throw std::runtime_error("the benchmark's list arguments do not read");
    return args;
}

// The bare calls on an open connection, statements prepared on each run as
// the wrapper does.
class Bare {
public:
    explicit Bare(const std::string& path) {
        Check(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), db_);
    }
    ~Bare() { sqlite3_close(db_); }
    sqlite3* db() const { return db_; }

    // Steps `sql` with `values`; copies `columns` columns of each row.
    size_t Run(const std::string& sql, const std::vector<SqliteValue>& values, int columns) {
        sqlite3_stmt* st = nullptr;
        Check(sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr),
              db_);
        int k = 0;
        for (const SqliteValue& v : values) {
            ++k;
            if (v.kind() == SqliteValue::Kind::Integer)
                sqlite3_bind_int64(st, k, v.integer());
            else if (v.kind() == SqliteValue::Kind::Text)
                sqlite3_bind_text(st, k, v.text().data(), static_cast<int>(v.text().size()),
                                  SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(st, k);
        }
        size_t bytes = 0;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                const unsigned char* text = sqlite3_column_text(st, c);
                std::string copy(text ? reinterpret_cast<const char*>(text) : "");
                bytes += copy.size();
            }
        }
        sqlite3_finalize(st);
        Check(rc, db_);
        return bytes;
    }

private:
    sqlite3* db_ = nullptr;
};

std::vector<SqliteValue> PageValues(const std::string& taxpayer, const InvoiceListArgs& args) {
    std::vector<SqliteValue> values = invoicing::InvoiceListValues(taxpayer, args);
    values.push_back(Bind::Int(args.pageSize));
    values.push_back(Bind::Int(args.offset));
    return values;
}

// Stops the run unless both statements are served by the list index without
// a sort; prints the plans.
void CheckPlans(bool filtered) {
    const InvoiceListArgs args = Args(filtered, 1000);
    Bare bare(Database(1000));
    const std::string taxpayer = "1001";
    for (const auto& [name, sql, values] :
         {std::tuple{"page", invoicing::InvoiceListPageSql(args), PageValues(taxpayer, args)},
          std::tuple{"amounts", invoicing::InvoiceListAmountsSql(args),
                     invoicing::InvoiceListValues(taxpayer, args)}}) {
        const std::string explain = "EXPLAIN QUERY PLAN " + sql;
        sqlite3_stmt* st = nullptr;
        Check(sqlite3_prepare_v2(bare.db(), explain.c_str(), -1, &st, nullptr), bare.db());
        for (size_t k = 0; k < values.size(); ++k) {
            if (values[k].kind() == SqliteValue::Kind::Integer)
                sqlite3_bind_int64(st, static_cast<int>(k) + 1, values[k].integer());
            else
                sqlite3_bind_text(st, static_cast<int>(k) + 1, values[k].text().data(),
                                  static_cast<int>(values[k].text().size()), SQLITE_TRANSIENT);
        }
        std::string plan;
        while (sqlite3_step(st) == SQLITE_ROW)
            plan += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 3))) + "; ";
        sqlite3_finalize(st);
        std::printf("plan %-7s %-10s %s\n", name, filtered ? "filtered" : "unfiltered",
                    plan.c_str());
        if (plan.find("KVB_INVOICE_MAIN_LIST") == std::string::npos ||
            plan.find("TEMP B-TREE") != std::string::npos)
            throw std::runtime_error(std::string("the ") + name +
                                     " statement is not served by KVB_INVOICE_MAIN_LIST: " + plan);
    }
}

using bench_support::Compare;
using bench_support::Results;

platform::ui::RecordingBoxes& Boxes() {
    static platform::ui::ScopedRecordingBoxes boxes;
    return boxes;
}

void NoBox() {
    if (Boxes().Count() != 0)
        throw std::runtime_error("a box came up: " + Boxes().Requests()[0].text);
}

// An open wrapper connection and a bare one on the database of `invoices`.
struct Side {
    explicit Side(int invoices) : path(Database(invoices)), bare(path) { db.OpenFile(path); }
    std::string path;
    SqliteDb db;
    Bare bare;
};

const char* FilterName(bool filtered) { return filtered ? "filtered" : "unfiltered"; }

void Page(benchmark::State& state, bool filtered, int invoices) {
    Side side(invoices);
    const InvoiceListArgs args = Args(filtered, invoices);
    const std::string taxpayer = "1001", sql = invoicing::InvoiceListPageSql(args);
    const std::vector<SqliteValue> values = PageValues(taxpayer, args);
    Compare(
        state, std::string("Page/") + FilterName(filtered) + "/" + std::to_string(invoices),
        [&] { benchmark::DoNotOptimize(side.bare.Run(sql, values, 8)); },
        [&] {
            const auto rows = invoicing::ReadInvoiceListPage(side.db, taxpayer, args);
            if (rows.size() != 10) throw std::runtime_error("a page without 10 rows");
        },
        20);
}

void Totals(benchmark::State& state, bool filtered, int invoices) {
    Side side(invoices);
    const InvoiceListArgs args = Args(filtered, invoices);
    const std::string taxpayer = "1001", sql = invoicing::InvoiceListAmountsSql(args);
    const std::vector<SqliteValue> values = invoicing::InvoiceListValues(taxpayer, args);
    const int batch = invoices >= 100000 ? 1 : invoices >= 10000 ? 4 : 20;
    Compare(
        state, std::string("Totals/") + FilterName(filtered) + "/" + std::to_string(invoices),
        [&] { benchmark::DoNotOptimize(side.bare.Run(sql, values, 1)); },
        [&] {
            benchmark::DoNotOptimize(invoicing::ReadInvoiceListTotals(side.db, taxpayer, args));
        },
        batch);
}

// SQLite's aggregate over the same rows, against the bare reading of them.
void Aggregate(benchmark::State& state, bool filtered, int invoices) {
    Side side(invoices);
    const InvoiceListArgs args = Args(filtered, invoices);
    const std::string taxpayer = "1001", sql = invoicing::InvoiceListAmountsSql(args);
    const std::string aggregate =
        "SELECT COUNT(*), TOTAL(SMALL_SUM)" + sql.substr(sql.find(" FROM "));
    const std::vector<SqliteValue> values = invoicing::InvoiceListValues(taxpayer, args);
    const int batch = invoices >= 100000 ? 1 : invoices >= 10000 ? 4 : 20;
    Compare(
        state, std::string("SqlAggregate/") + FilterName(filtered) + "/" + std::to_string(invoices),
        [&] { benchmark::DoNotOptimize(side.bare.Run(sql, values, 1)); },
        [&] { benchmark::DoNotOptimize(side.bare.Run(aggregate, values, 2)); }, batch);
}

void LargeVsSmall(benchmark::State& state, const char* what, bool filtered) {
    Side small(1000), large(100000);
    const InvoiceListArgs smallArgs = Args(filtered, 1000), largeArgs = Args(filtered, 100000);
    const std::string taxpayer = "1001";
    const bool page = std::string(what) == "PageFlat";
    const auto run = [&](Side& side, const InvoiceListArgs& args) {
        if (page)
            benchmark::DoNotOptimize(invoicing::ReadInvoiceListPage(side.db, taxpayer, args));
        else
            benchmark::DoNotOptimize(invoicing::ReadInvoiceListTotals(side.db, taxpayer, args));
    };
    Compare(
        state, std::string(what) + "/" + FilterName(filtered), [&] { run(small, smallArgs); },
        [&] { run(large, largeArgs); }, page ? 20 : 1);
}

void Command(benchmark::State& state, bool filtered, int invoices) {
    Side side(invoices);
    const InvoiceListArgs args = Args(filtered, invoices);
    const std::string taxpayer = "1001";
    const std::string pageSql = invoicing::InvoiceListPageSql(args),
                      amountsSql = invoicing::InvoiceListAmountsSql(args);
    const std::vector<SqliteValue> pageValues = PageValues(taxpayer, args),
                                   values = invoicing::InvoiceListValues(taxpayer, args);
    const std::string from = filtered ? LocalDate(kFirstIssue) : "";
    const std::string to =
        filtered ? LocalDate(kFirstIssue + static_cast<int64_t>(invoices) * 60000) : "";
    Compare(
        state, std::string("Command/") + FilterName(filtered) + "/" + std::to_string(invoices),
        [&] {
            benchmark::DoNotOptimize(side.bare.Run(pageSql, pageValues, 8));
            benchmark::DoNotOptimize(side.bare.Run(amountsSql, values, 1));
        },
        [&] {
            Printparams::LocalDatabasePath = side.path;
            const auto result = invoicing::WriteInvoiceListJson(
                "10", "0", filtered ? "FWY" : "", filtered ? "1" : "", filtered ? "99999999" : "",
                filtered ? "付款人1" : "", from, to);
            NoBox();
            if (result != invoicing::InvoiceListResult::Written)
                throw std::runtime_error("the list was not written");
        },
        1);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Boxes();
    std::filesystem::create_directories(Folder().path() / "html");  // for the list file
    platform::process::SetProgramFolder(Folder().path());
    test_support::UseSampleTaxpayerSession();
    try {
        for (int n : kSizes) Database(n);
        CheckPlans(false);
        CheckPlans(true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_queries: %s\n", e.what());
        return 1;
    }
    for (bool filtered : {false, true}) {
        const std::string f = FilterName(filtered);
        for (int n : kSizes) {
            benchmark::RegisterBenchmark(("Page/" + f + "/" + std::to_string(n)).c_str(), Page,
                                         filtered, n)
                ->Iterations(200);
            benchmark::RegisterBenchmark(("Totals/" + f + "/" + std::to_string(n)).c_str(), Totals,
                                         filtered, n)
                ->Iterations(n >= 100000 ? 30 : 60);
            benchmark::RegisterBenchmark(("SqlAggregate/" + f + "/" + std::to_string(n)).c_str(),
                                         Aggregate, filtered, n)
                ->Iterations(n >= 100000 ? 30 : 60);
            benchmark::RegisterBenchmark(("Command/" + f + "/" + std::to_string(n)).c_str(),
                                         Command, filtered, n)
                ->Iterations(20);
        }
        benchmark::RegisterBenchmark(("PageFlat/" + f).c_str(), LargeVsSmall, "PageFlat", filtered)
            ->Iterations(200);
        benchmark::RegisterBenchmark(("TotalsGrowth/" + f).c_str(), LargeVsSmall, "TotalsGrowth",
                                     filtered)
            ->Iterations(20);
    }
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%-26s %12s %12s %9s   (median of alternating batches)\n", "benchmark",
                "base us/op", "other us/op", "ratio");
    for (const auto& [name, f] : Results())
        std::printf("%-26s %12.1f %12.1f %9.3f\n", name.c_str(), f.baseNs / 1000, f.otherNs / 1000,
                    f.ratio);
    std::printf(
        "Page, Totals: ours / bare on the same statement (aim: within 1.5x); SqlAggregate: "
        "COUNT/TOTAL / bare reading; PageFlat: 100,000 / 1,000 invoices (aim: flat); "
        "TotalsGrowth: 100,000 / 1,000; Command: the whole command / both bare statements\n");
    benchmark::Shutdown();
    return 0;
}
