// Merging a download of the server's data, measured in one process.
//
// MergeVsBare/N: MergeDownloadReply of a read reply of N rows (a third
// number ranges, a third users, a third cancels, each cancel inside one of
// the new ranges and every other one ending it) on a database file, against
// the bare SQLite C calls inserting the same rows in one transaction with
// statements prepared once, on a twin file of the same schema and
// durability settings (rollback journal, synchronous FULL). Each batch brings
// new rows, so both files grow alike; the reply is built before the clock
// starts, so the merge is what is measured. Batches of the two alternate and
// the ratio is the median of the per-batch ratios merge / bare.
//
// Every database file lies in a temporary folder under /tmp that is removed
// at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/sqlite_files.h"
#include "client/db/Sqlitedb.h"
#include "client/sync/UpdateLocalData.h"

namespace {

constexpr char kRegNo[] = "440301123456789";
const char* const kCodes[] = {"144031300110", "144031300120", "144031300130", "144031300140"};
constexpr int kRangeSize = 100;

using bench_support::Check;

bench_support::TempFolder& Folder() {
    static bench_support::TempFolder folder("merge");
    return folder;
}

std::string Eight(int64_t n) {
    char text[24];
    std::snprintf(text, sizeof text, "%08lld", static_cast<long long>(n));
    return text;
}

// Batch `batch` of `n` rows: new ids and numbers every batch.
datasync::DownloadReply MakeReply(int batch, int n) {
    datasync::DownloadReply reply;
    const int each = n / 3;
    auto& ranges = reply.sections[datasync::kRanges];
    auto& users = reply.sections[datasync::kUsers];
    auto& cancels = reply.sections[datasync::kCancels];
    ranges.present = users.present = cancels.present = true;
    for (int i = 0; i < each; ++i) {
        const int64_t k = static_cast<int64_t>(batch) * each + i;
        const std::string code = kCodes[k % 4];
        const int64_t start = (k / 4) * kRangeSize + 1;
        const std::string id = std::to_string(100000 + k);
        const std::string time = std::to_string(1400000000000 + k);
        ranges.rows.push_back({id, code, Eight(start), Eight(start + kRangeSize - 1), "3001",
                               "1001", time, std::to_string(kRangeSize), "0", "5001"});
        users.rows.push_back({id, "1001", "用户" + id, "d41d8cd98f00b204e9800998ecf8427e", "1",
                              time, time, "user" + id, "0", "1"});
        cancels.rows.push_back({Eight(start + 10),
                                Eight(i % 2 ? start + kRangeSize - 1 : start + 20), code, "10",
                                "1001", time, "3001"});
    }
    return reply;
}

void CreateDatabase(const std::string& path) {
    std::filesystem::remove(path);
    SqliteDb db;
    db.OpenFile(path);
    db.RunStatement("INSERT INTO KVB_TAXPAYER (TAXPAYER_ID, TAXREGISTERNO) VALUES (1001, ?)",
                    {Bind::Text(kRegNo)});
}

class Merger {
public:
    explicit Merger(const std::string& path) { db_.OpenFile(path); }
    void Merge(const datasync::DownloadReply& reply) {
        datasync::MergeDownloadReply(db_, reply, kRegNo);
    }

private:
    SqliteDb db_;
};

// The same rows with the bare calls: one transaction, statements prepared once.
class BareWriter {
public:
    explicit BareWriter(const std::string& path) {
        Check(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), db_);
        Check(sqlite3_exec(db_, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;", nullptr,
                           nullptr, nullptr),
              db_);
        Prepare(&begin_, "BEGIN TRANSACTION");
        Prepare(&commit_, "COMMIT TRANSACTION");
        Prepare(&range_,
                "INSERT INTO KVB_INVOICE_CLIENT (ID, INVOICE_CODE, STARTNO, ENDNO, CLIENTID, "
                "TAXPAYER_ID, CREATETIME, NUM, IFUSED, INVOICE_REGISTERID) VALUES (?, ?, ?, ?, ?, "
                "?, ?, ?, ?, ?)");
        Prepare(&user_,
                "INSERT INTO KVB_TAXPAYER_USER (TAXPAYER_USER_ID, TAXPAYER_ID, NAME, PASSWORD, "
                "STATE, CREATE_DATE, UPDATE_DATE, LOGINNAME, IS_ADMIN, IS_MAKE_OUT_FORMAL) VALUES "
                "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        Prepare(&cancel_,
                "INSERT INTO KVB_INVOICE_CANCEL (CANCLE_ID, START_NO, END_NO, INVOICE_CODE, "
                "CANCEL_AMOUNT, TAXPAYER_ID, CANCEL_DATE, CLIENT_ID, FROM_SERVER) VALUES (?, ?, ?, "
                "?, ?, ?, ?, ?, '1')");
    }
    ~BareWriter() {
        for (sqlite3_stmt* st : {begin_, commit_, range_, user_, cancel_}) sqlite3_finalize(st);
        sqlite3_close(db_);
    }

    void Write(const datasync::DownloadReply& reply) {
        Step(begin_);
        // Ids as integers, the rest as texts, as the merge binds them.
        for (const auto& row : reply.sections[datasync::kRanges].rows) {
            sqlite3_bind_int64(range_, 1, std::stoll(row[0]));
            for (int c = 1; c < 10; ++c) Text(range_, c + 1, row[c]);
            Step(range_);
        }
        for (const auto& row : reply.sections[datasync::kUsers].rows) {
            sqlite3_bind_int64(user_, 1, std::stoll(row[0]));
            sqlite3_bind_int64(user_, 2, std::stoll(row[1]));
            for (int c = 2; c < 10; ++c) Text(user_, c + 1, row[c]);
            Step(user_);
        }
        for (const auto& row : reply.sections[datasync::kCancels].rows) {
            sqlite3_bind_int64(cancel_, 1, ++cancelId_);
            for (int c = 0; c < 7; ++c) {
                if (c == 4)
                    sqlite3_bind_int64(cancel_, c + 2, std::stoll(row[c]));
                else
                    Text(cancel_, c + 2, row[c]);
            }
            Step(cancel_);
        }
        Step(commit_);
    }

private:
    void Prepare(sqlite3_stmt** st, const char* sql) {
        Check(sqlite3_prepare_v2(db_, sql, -1, st, nullptr), db_);
    }
    static void Text(sqlite3_stmt* st, int index, const std::string& text) {
        sqlite3_bind_text(st, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void Step(sqlite3_stmt* st) {
        const int rc = sqlite3_step(st);
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        Check(rc, db_);
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt *begin_ = nullptr, *commit_ = nullptr, *range_ = nullptr, *user_ = nullptr,
                 *cancel_ = nullptr;
    int64_t cancelId_ = 0;
};

struct Figures {
    double bareMs, mergeMs, ratio;
};
std::map<int, Figures>& Results() {
    static std::map<int, Figures> results;
    return results;
}

void MergeVsBare(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const int n = static_cast<int>(state.range(0));
    const std::string tag = std::to_string(n);
    const std::string mergePath = Folder().File("merge-" + tag + ".db");
    const std::string barePath = Folder().File("bare-" + tag + ".db");
    std::vector<double> ratios;
    double bareNs = 0, mergeNs = 0;
    try {
        CreateDatabase(mergePath);
        CreateDatabase(barePath);
        Merger merger(mergePath);
        BareWriter bare(barePath);
        int batch = 0;
        for (auto _ : state) {
            state.PauseTiming();
            const datasync::DownloadReply reply = MakeReply(batch, n);
            state.ResumeTiming();
            double t[2];
            const bool bareFirst = batch % 2 == 0;
            for (int pass = 0; pass < 2; ++pass) {
                const bool runBare = (pass == 0) == bareFirst;
                const auto start = Clock::now();
                if (runBare)
                    bare.Write(reply);
                else
                    merger.Merge(reply);
                t[runBare ? 0 : 1] =
                    std::chrono::duration<double, std::nano>(Clock::now() - start).count();
            }
            ++batch;
            bareNs += t[0];
            mergeNs += t[1];
            ratios.push_back(t[1] / t[0]);
        }
        // Both files hold the same rows; the merge closed every other range.
        SqliteDb check;
        check.OpenFile(mergePath);
        const int rows = check.QueryInteger("SELECT COUNT(*) FROM KVB_INVOICE_CLIENT");
        const int closed =
            check.QueryInteger("SELECT COUNT(*) FROM KVB_INVOICE_CLIENT WHERE IFUSED = '1'");
        if (rows != batch * (n / 3) || closed != batch * (n / 3 / 2))
            throw std::runtime_error("the merge did not write what it was given");
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (ratios.empty()) return;
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    const double batches = static_cast<double>(state.iterations());
    const Figures f{bareNs / batches / 1e6, mergeNs / batches / 1e6, ratios[ratios.size() / 2]};
    state.counters["bare_ms"] = f.bareMs;
    state.counters["merge_ms"] = f.mergeMs;
    state.counters["ratio"] = f.ratio;
    Results()[n] = f;
}

}  // namespace

BENCHMARK(MergeVsBare)->Arg(1000)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(MergeVsBare)->Arg(10000)->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(MergeVsBare)->Arg(100000)->Iterations(6)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%-8s %12s %12s %8s   (median of alternating batches)\n", "rows", "bare ms",
                "merge ms", "ratio");
    for (const auto& [n, f] : Results())
        std::printf("%-8d %12.2f %12.2f %8.3f\n", n, f.bareMs, f.mergeMs, f.ratio);
    std::printf("MergeVsBare: merge / bare inserts of the same rows (aim: within 2x)\n");
    benchmark::Shutdown();
    return 0;
}
