// Issuing an offline invoice of 10 item rows, measured in one process.
//
// IssueVsBare: IssueOfflineInvoice on a database file against the bare
// SQLite C calls writing the same rows (the invoice row, 10 item rows, the
// terminal update) in one transaction with statements prepared once, on a
// twin file of the same schema with the same durability settings (rollback
// journal, synchronous FULL). Batches of the two alternate, so that a busy
// machine slows both alike; the ratio is the median of the per-batch ratios
// issue / bare.
//
// LargeVsSmall: IssueOfflineInvoice on a database that already holds 100,000
// invoices (10 items each) against one that holds 1,000, filled once by a
// bulk insert; the ratio is the median of the per-batch ratios large / small.
//
// Every database file lies in a temporary folder under /tmp that is removed
// at the end. Message boxes are recorded, never shown; there is no main
// window. A box or an issue that does not succeed stops the benchmark.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/compare.h"
#include "bench/support/sqlite_files.h"
#include "client/db/Sqlitedb.h"
#include "client/invoicing/ClientTerminals.h"
#include "client/invoicing/IssueInvoice.h"
#include "client/session/Printparams.h"
#include "platform/ui/messagebox.h"
#include "tests/support/fixtures/sample_session.h"

namespace {

using invoicing::IssueResult;
using invoicing::ItemPage;

constexpr char kCode[] = "144031300110";
constexpr char kRegNo[] = "440301123456789";
constexpr int kItems = 10;

using bench_support::Check;

void Exec(sqlite3* db, const char* sql) {
    Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db);
}

bench_support::TempFolder& Folder() {
    static bench_support::TempFolder folder("issue");
    return folder;
}

// A database file of the schema holding the taxpayer, its terminal 3001 and
// one range of 99,999,999 numbers, and `invoices` invoices of 10 items each
// (numbers 1 to `invoices` of the range), written by one bulk insert.
// Returns the first free number.
int64_t CreateDatabase(const std::string& path, int invoices) {
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db);
    Exec(db, SqliteDb::SchemaSql());
    Exec(db, "BEGIN");
    Exec(db,
         "INSERT INTO KVB_TAXPAYER (TAXPAYER_ID, TAXREGISTERNO, TAXPAYER_NAME) VALUES "
         "(1001, '440301123456789', '深圳市明远商贸有限公司');"
         "INSERT INTO KVB_TAXPAYER_CLIENT (ID, NO, TAXPAYERID, INVOICE_CODE, INVOICE_NO, STATE) "
         "VALUES (3001, 1, 1001, '144031300110', '00000000', 4);"
         "INSERT INTO KVB_INVOICE_CLIENT (ID, INVOICE_CODE, STARTNO, ENDNO, CLIENTID, "
         "TAXPAYER_ID, NUM, IFUSED) VALUES (6001, '144031300110', '00000001', '99999999', 3001, "
         "1001, '99999999', '0');");
    if (invoices > 0) {
        const std::string n = std::to_string(invoices);
        Exec(db, ("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " + n +
                  ") INSERT INTO KVB_INVOICE_MAIN (ISUPLOADED, INVOICE_ID, INVOICE_NO, "
                  "INVOICE_CODE, INVOICE_QUERY_CODE, INVOICE_RANDOM_CODE, INVOICE_SIGN_CODE, "
                  "IS_SIGN, INVOICE_START_DATE, TAXPAYER_ID, INVOICE_STATE, PAYEE, TEL, "
                  "TAXREGISTERNO, TAX_NO, PAYER, PAYER_MOBILE, SMALL_SUM, TAX_ITEM, OPERATOR, "
                  "TAX_CODE, TAX_NAME, CLIENTID, ISLOCAL, INVOICE_CHANNEL, IS_ONLINE, PAYER_TYPE, "
                  "INVOICE_NAME_CODE, INVOICE_PROJECT_CODE, IS_SELF) SELECT 1, i, "
                  "printf('%08d', i), '144031300110', printf('%020d', i * 7919), "
                  "printf('%06d', i % 999983), hex(randomblob(16)), 0, 1700000000000 + i * 60000, "
                  "1001, 1, '深圳市明远商贸有限公司', '0755-83001234', '440301123456789', "
                  "printf('%020d', i * 104729), '付款人' || i, '13800138000', '125.00', 'FWY', "
                  "'2001', '14403040000', '深圳市福田区国家税务局', 3001, '0', '1', '2', '1', "
                  "'N1', 'P1', '1' FROM c;")
                     .c_str());
        Exec(db, ("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
                  std::to_string(static_cast<int64_t>(invoices) * kItems) +
                  ") INSERT INTO KVB_INVOICE_ITEM (INVOICE_ITEM_ID, PRICE, AMOUNT, SUM, ITEM_NAME, "
                  "INVOICE_ID) SELECT i, '12.5', '1', '12.5', '咨询服务' || (i % 10), "
                  "(i - 1) / 10 + 1 FROM c;")
                     .c_str());
        Exec(db, ("UPDATE KVB_TAXPAYER_CLIENT SET INVOICE_NO = printf('%08d', " + n +
                  ") WHERE ID = 3001;")
                     .c_str());
    }
    Exec(db, "COMMIT");
    sqlite3_stmt* count = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM KVB_INVOICE_MAIN", -1, &count, nullptr), db);
    Check(sqlite3_step(count), db);
    const int64_t held = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    sqlite3_close(db);
    if (held != invoices) throw std::runtime_error(path + ": the bulk insert wrote too few rows");
    return invoices + 1;
}

void SetSession(const std::string& dbPath) {
    Printparams::LocalDatabasePath = dbPath;
    test_support::UseSampleTaxpayerSession();
    Printparams::CurrentClientId = "3001";
}

const std::vector<ItemPage>& Pages() {
    static const std::vector<ItemPage> pages = [] {
        std::vector<ItemPage> out;
        for (int i = 0; i < kItems; ++i)
            out.push_back({{"XiangMu", "咨询服务" + std::to_string(i)},
                           {"DanJia2", "12.5"},
                           {"ShuLiang2", "1"},
                           {"JinE", "12.5"}});
        return out;
    }();
    return pages;
}

std::string FormText(const std::string& invoiceNo) {
    return std::string("INVOICE_CODE=") + kCode + "&INVOICE_NO=" + invoiceNo +
           "&PAYER=张三&PAYER_MOBILE=13800138000&SMALL_SUM=125&TAX_ITEM=FWY&PAYER_TYPE=1"
           "&INVOICE_NAME_CODE=N1&INVOICE_PROJECT_CODE=P1";
}

// Every box of the run lands here; main() installs it.
platform::ui::RecordingBoxes& Boxes() {
    static platform::ui::ScopedRecordingBoxes boxes;
    return boxes;
}

// Issues the next number on the database at `dbPath` through the command's
// function; anything but a silent success stops the run.
class Issuer {
public:
    Issuer(std::string dbPath, int64_t firstNumber)
        : path_(std::move(dbPath)), next_(firstNumber) {}

    void IssueOne() {
        Printparams::LocalDatabasePath = path_;
        const IssueResult result =
            invoicing::IssueOfflineInvoice(Pages(), FormText(invoicing::EightDigits(next_)), "FWY");
        if (result != IssueResult::Issued || Boxes().Count() != 0)
            throw std::runtime_error("issue of number " + std::to_string(next_) + " on " + path_ +
                                     " did not succeed" +
                                     (Boxes().Count() ? ": " + Boxes().Requests()[0].text : ""));
        ++next_;
    }

private:
    std::string path_;
    int64_t next_;
};

// The same rows written with the bare calls on an open connection: the
// invoice row, the item rows and the terminal update in one transaction, the
// statements prepared once.
class BareWriter {
public:
    BareWriter(const std::string& dbPath, int64_t firstNumber) : next_(firstNumber) {
        Check(sqlite3_open_v2(dbPath.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), db_);
        Exec(db_, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
        Prepare(&begin_, "BEGIN TRANSACTION");
        Prepare(&commit_, "COMMIT TRANSACTION");
        Prepare(&main_, invoicing::kInsertInvoiceMainSql);
        Prepare(&item_, invoicing::kInsertInvoiceItemSql);
        Prepare(&terminal_,
                "UPDATE KVB_TAXPAYER_CLIENT SET INVOICE_CODE = ?, INVOICE_NO = ? WHERE ID = ?");
        sqlite3_stmt* ids = nullptr;
        Prepare(&ids,
                "SELECT (SELECT IFNULL(MAX(INVOICE_ID),0) FROM KVB_INVOICE_MAIN), "
                "(SELECT IFNULL(MAX(INVOICE_ITEM_ID),0) FROM KVB_INVOICE_ITEM)");
        Check(sqlite3_step(ids), db_);
        invoiceId_ = sqlite3_column_int64(ids, 0);
        itemId_ = sqlite3_column_int64(ids, 1);
        sqlite3_finalize(ids);
    }
    ~BareWriter() {
        for (sqlite3_stmt* st : {begin_, commit_, main_, item_, terminal_}) sqlite3_finalize(st);
        sqlite3_close(db_);
    }

    void WriteOne() {
        const std::string no = invoicing::EightDigits(next_++);
        const int64_t invoiceId = ++invoiceId_;
        Step(begin_);
        int k = 0;
        sqlite3_bind_int64(main_, ++k, invoiceId);
        Text(main_, ++k, no);
        Text(main_, ++k, kCode);
        Text(main_, ++k, "12345678901234567890");  // query code
        Text(main_, ++k, "123456");                // random code
        Text(main_, ++k, "0123456789ABCDEF0123456789ABCDEF");
        Text(main_, ++k, "1700000000000");
        Text(main_, ++k, "1001");
        Text(main_, ++k, "深圳市明远商贸有限公司");
        Text(main_, ++k, "0755-83001234");
        Text(main_, ++k, kRegNo);
        Text(main_, ++k, "98765432109876543210");  // tax number
        Text(main_, ++k, "张三");
        Text(main_, ++k, "13800138000");
        Text(main_, ++k, "125");
        Text(main_, ++k, "FWY");
        Text(main_, ++k, "2001");
        Text(main_, ++k, "14403040000");
        Text(main_, ++k, "深圳市福田区国家税务局");
        Text(main_, ++k, "3001");
        Text(main_, ++k, "1");
        sqlite3_bind_null(main_, ++k);
        Text(main_, ++k, "N1");
        Text(main_, ++k, "P1");
        Step(main_);
        for (const ItemPage& page : Pages()) {
            sqlite3_bind_int64(item_, 1, ++itemId_);
            Text(item_, 2, page[1].value);
            Text(item_, 3, page[2].value);
            Text(item_, 4, page[3].value);
            Text(item_, 5, page[0].value);
            sqlite3_bind_int64(item_, 6, invoiceId);
            Step(item_);
        }
        Text(terminal_, 1, kCode);
        Text(terminal_, 2, no);
        sqlite3_bind_int64(terminal_, 3, 3001);
        Step(terminal_);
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
    sqlite3_stmt *begin_ = nullptr, *commit_ = nullptr, *main_ = nullptr, *item_ = nullptr,
                 *terminal_ = nullptr;
    int64_t next_, invoiceId_ = 0, itemId_ = 0;
};

using bench_support::Compare;
using bench_support::Results;

void IssueVsBare(benchmark::State& state) {
    const std::string issuePath = Folder().File("issue.db"), barePath = Folder().File("bare.db");
    const int64_t first = CreateDatabase(issuePath, 0);
    CreateDatabase(barePath, 0);
    SetSession(issuePath);
    Issuer issuer(issuePath, first);
    BareWriter bare(barePath, first);
    Compare(
        state, "IssueVsBare", [&] { bare.WriteOne(); }, [&] { issuer.IssueOne(); }, 5, "bare",
        "issue");
}

void LargeVsSmall(benchmark::State& state) {
    const std::string smallPath = Folder().File("small.db"), largePath = Folder().File("large.db");
    const int64_t smallFirst = CreateDatabase(smallPath, 1000);
    const int64_t largeFirst = CreateDatabase(largePath, 100000);
    SetSession(smallPath);
    Issuer small(smallPath, smallFirst);
    Issuer large(largePath, largeFirst);
    Compare(
        state, "LargeVsSmall", [&] { small.IssueOne(); }, [&] { large.IssueOne(); }, 5, "small",
        "large");
}

}  // namespace

BENCHMARK(IssueVsBare)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(LargeVsSmall)->Iterations(40)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Boxes();
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%-14s %12s %12s %8s   (median of alternating batches)\n", "benchmark",
                "base us/op", "other us/op", "ratio");
    for (const auto& [name, f] : Results())
        std::printf("%-14s %12.1f %12.1f %8.3f\n", name.c_str(), f.baseNs / 1000, f.otherNs / 1000,
                    f.ratio);
    std::printf(
        "IssueVsBare: issue / bare (aim: within 2x); "
        "LargeVsSmall: 100,000 / 1,000 invoices (aim: within 1.2x)\n");
    benchmark::Shutdown();
    return 0;
}
