// The database wrapper against the bare SQLite C calls on the same statements,
// measured in the same process. Each benchmark runs the bare form and the
// wrapper form in alternating batches on twin databases, so that a busy
// machine slows both alike; it reports both times per operation and the median
// of the per-batch ratios wrapper / bare, and a table of the ratios is printed
// at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/sqlite_files.h"
#include "client/db/Sqlitedb.h"

namespace {

// Table B gets 100 rows, ID 1 to 100, NAME 'name <ID>', N 0; the inserts below start their IDs at
// 1001, so they never collide with these rows.
const char* const kSetup =
    "CREATE TABLE B(ID INTEGER PRIMARY KEY, NAME TEXT, N INTEGER);"
    "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 100)"
    " INSERT INTO B SELECT i, 'name ' || i, 0 FROM c;";

using bench_support::Check;

// Twin databases: one opened with the bare calls, one through the wrapper, both
// in memory with the same tables.
struct Twins {
    sqlite3* bare = nullptr;
    SqliteDb wrapped;

    // Each ":memory:" open makes a separate private database, so the bare and wrapped sides never
    // see each other's rows or updates.
    Twins() {
        Check(sqlite3_open(":memory:", &bare), bare);
        Check(sqlite3_exec(bare, SqliteDb::SchemaSql(), nullptr, nullptr, nullptr), bare);
        Check(sqlite3_exec(bare, kSetup, nullptr, nullptr, nullptr), bare);
        wrapped.OpenFile(":memory:");
        wrapped.RunStatement(kSetup);
    }
    ~Twins() { sqlite3_close(bare); }
};

// A function-local static keyed by benchmark name; a later run under the same name overwrites the
// earlier ratio, and main prints the map after every benchmark has run.
std::map<std::string, double>& Ratios() {
    static std::map<std::string, double> ratios;
    return ratios;
}

// Runs `bare` and `wrapper` in alternating batches of `batch` operations.
void Compare(benchmark::State& state, const char* name, const std::function<void()>& bare,
             const std::function<void()>& wrapper, int batch) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> ratios;
    double bareNs = 0, wrapperNs = 0;
    // Flipped after each iteration, so the bare batch runs first in iterations 1, 3, 5 and second
    // in 2, 4, 6; any advantage of going first, such as a warm cache, falls on both sides alike.
    bool bareFirst = true;
    for (auto _ : state) {
        double t[2];
        for (int pass = 0; pass < 2; ++pass) {
            // True on pass 0 when bare goes first, and on pass 1 when it goes second; t[0] always
            // holds the bare time and t[1] the wrapper time.
            const bool runBare = (pass == 0) == bareFirst;
            auto start = Clock::now();
            for (int i = 0; i < batch; ++i) runBare ? bare() : wrapper();
            t[runBare ? 0 : 1] =
                std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        }
        bareFirst = !bareFirst;
        bareNs += t[0];
        wrapperNs += t[1];
        // One ratio per iteration over equal batches, e.g. a wrapper batch of 1.2 ms against a
        // bare one of 1.0 ms gives 1.2.
        ratios.push_back(t[1] / t[0]);
    }
    // With zero iterations no counters are set and the name is left out of the final table.
    if (ratios.empty()) return;
    // Only the middle position is placed, not a full sort; with an even count the upper middle is
    // taken, e.g. 4 ratios give index 2, the third smallest.
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    // Totals are per operation: 100 iterations with a batch of 50 divide by 5,000.
    const double ops = static_cast<double>(state.iterations()) * batch;
    state.counters["bare_ns"] = bareNs / ops;
    state.counters["wrapper_ns"] = wrapperNs / ops;
    state.counters["ratio"] = ratios[ratios.size() / 2];
    Ratios()[name] = ratios[ratios.size() / 2];
}

// RunStatement: one statement text through the execute-all function.
void RunStatement(benchmark::State& state) {
    Twins db;
    // Every run updates the same row, so each call changes exactly one row while N keeps growing.
    const char* sql = "UPDATE B SET N = N + 1 WHERE ID = 7";
    Compare(
        state, "RunStatement",
        [&] {
            Check(sqlite3_exec(db.bare, sql, nullptr, nullptr, nullptr), db.bare);
            benchmark::DoNotOptimize(sqlite3_changes(db.bare));
        },
        [&] { benchmark::DoNotOptimize(db.wrapped.RunStatement(sql)); }, 50);
}

// RunQuery: walk 100 rows reading two columns, by index and by name.
const char* const kSelect = "SELECT ID, NAME FROM B";

// A linear scan of the column names; the by-name walk calls it for both columns on every row, so
// its cost is paid 200 times per walk. A missing name throws with that name as the message.
int BareColumnIndex(sqlite3_stmt* st, const char* name) {
    for (int i = 0, n = sqlite3_column_count(st); i < n; ++i)
        if (std::strcmp(sqlite3_column_name(st, i), name) == 0) return i;
    throw std::runtime_error(name);
}

template <bool kByName>
void RunQueryWalk(benchmark::State& state) {
    Twins db;
    Compare(
        state, kByName ? "RunQueryByName" : "RunQuery",
        [&] {
            sqlite3_stmt* st = nullptr;
            Check(sqlite3_prepare_v2(db.bare, kSelect, -1, &st, nullptr), db.bare);
            size_t total = 0;
            while (sqlite3_step(st) == SQLITE_ROW) {
                int id = kByName ? BareColumnIndex(st, "ID") : 0;
                int name = kByName ? BareColumnIndex(st, "NAME") : 1;
                // ID is an integer column, which sqlite3_column_text converts to text; only the
                // first byte of each text is summed, enough to force both columns to be read.
                total += sqlite3_column_text(st, id)[0] + sqlite3_column_text(st, name)[0];
            }
            sqlite3_finalize(st);
            benchmark::DoNotOptimize(total);
        },
        [&] {
            size_t total = 0;
            for (SqliteQuery q = db.wrapped.RunQuery(kSelect); !q.AtEnd(); q.Advance()) {
                if (kByName)
                    total += q.ColumnTextByName("ID")[0] + q.ColumnTextByName("NAME")[0];
                else
                    total += q.ColumnText(0)[0] + q.ColumnText(1)[0];
            }
            benchmark::DoNotOptimize(total);
        },
        5);
}

void QueryInteger(benchmark::State& state) {
    Twins db;
    // Every N is 0 here, so the count covers all 100 rows and the statement yields one row.
    const char* sql = "SELECT COUNT(*) FROM B WHERE N >= 0";
    Compare(
        state, "QueryInteger",
        [&] {
            sqlite3_stmt* st = nullptr;
            Check(sqlite3_prepare_v2(db.bare, sql, -1, &st, nullptr), db.bare);
            Check(sqlite3_step(st), db.bare);
            benchmark::DoNotOptimize(sqlite3_column_int(st, 0));
            sqlite3_finalize(st);
        },
        [&] { benchmark::DoNotOptimize(db.wrapped.QueryInteger(sql)); }, 20);
}

const char* const kInsert = "INSERT INTO B (ID, NAME, N) VALUES (?, ?, ?)";
const std::string kName = "纳税人名称 with a longer text than the small-string buffer";

// Bound insert prepared once and reset for every row (bulk download).
void BulkInsert(benchmark::State& state) {
    Twins db;
    // Prepared once for the whole benchmark; only binding, stepping and resetting are timed,
    // unlike BoundStatement.
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(db.bare, kInsert, -1, &st, nullptr), db.bare);
    SqliteStatement insert = db.wrapped.PrepareStatement(kInsert);
    // Both sides run inside one open transaction, so no insert pays for its own commit.
    Check(sqlite3_exec(db.bare, "BEGIN", nullptr, nullptr, nullptr), db.bare);
    db.wrapped.RunStatement("BEGIN");
    // Each side counts its own IDs from 1000, so its primary keys stay unique across all
    // iterations.
    int64_t bareId = 1000, wrappedId = 1000;
    Compare(
        state, "BulkInsert",
        [&] {
            sqlite3_bind_int64(st, 1, ++bareId);
            // SQLITE_STATIC needs no copy because kName lives for the whole program.
            sqlite3_bind_text(st, 2, kName.data(), static_cast<int>(kName.size()), SQLITE_STATIC);
            sqlite3_bind_null(st, 3);
            Check(sqlite3_step(st), db.bare);
            // Reset and cleared bindings leave the statement ready for the next row's values.
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
        },
        [&] {
            insert.Execute({++wrappedId, kName, nullptr});
        },
        200);
    // The statement is finalized before both transactions commit, ending the benchmark with all
    // inserted rows kept.
    sqlite3_finalize(st);
    sqlite3_exec(db.bare, "COMMIT", nullptr, nullptr, nullptr);
    db.wrapped.RunStatement("COMMIT");
}

// Bound statement prepared for a single run.
void BoundStatement(benchmark::State& state) {
    Twins db;
    Check(sqlite3_exec(db.bare, "BEGIN", nullptr, nullptr, nullptr), db.bare);
    db.wrapped.RunStatement("BEGIN");
    int64_t bareId = 1000, wrappedId = 1000;
    Compare(
        state, "BoundStatement",
        [&] {
            sqlite3_stmt* st = nullptr;
            // Prepared and finalized on every call, so the timing includes the cost of compiling
            // the statement each time.
            Check(sqlite3_prepare_v2(db.bare, kInsert, -1, &st, nullptr), db.bare);
            sqlite3_bind_int64(st, 1, ++bareId);
            sqlite3_bind_text(st, 2, kName.data(), static_cast<int>(kName.size()), SQLITE_STATIC);
            sqlite3_bind_null(st, 3);
            Check(sqlite3_step(st), db.bare);
            sqlite3_finalize(st);
        },
        [&] {
            db.wrapped.RunStatement(kInsert, {++wrappedId, kName, nullptr});
        },
        50);
    sqlite3_exec(db.bare, "COMMIT", nullptr, nullptr, nullptr);
    db.wrapped.RunStatement("COMMIT");
}

}  // namespace

BENCHMARK(RunStatement);
// The name set here matches the one passed to Compare, so the Google Benchmark row and the ratio
// table agree.
BENCHMARK(RunQueryWalk<false>)->Name("RunQuery");
BENCHMARK(RunQueryWalk<true>)->Name("RunQueryByName");
BENCHMARK(QueryInteger);
BENCHMARK(BulkInsert);
BENCHMARK(BoundStatement);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Unknown flags end the program with status 1 before any benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%-16s %8s   (wrapper / bare, median of alternating batches)\n", "benchmark",
                "ratio");
    // The map prints its rows in name order, not in registration order.
    for (const auto& [name, ratio] : Ratios()) std::printf("%-16s %8.3f\n", name.c_str(), ratio);
    benchmark::Shutdown();
    return 0;
}
