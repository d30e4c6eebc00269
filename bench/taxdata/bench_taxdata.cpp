// The message database of the messenger plug-in and the reading of a received
// tax message, each against the bare library calls doing the same work, in one
// process.
//
// Insert: CTaxDataManager::Insert of a notice against a bare prepared INSERT
// of the same twelve values on the same schema (both durable,
// synchronous=FULL, each on its own file).
// Page/<filter>/<n>: QueryPage of 15 (the number of all matching rows from
// the count table, then the newest 15, turned into records) against the bare
// calls preparing, binding and stepping the same two statements and copying
// the 13 columns; SqlCount/<n> shows what counting the rows themselves
// (COUNT(*) over the index) would cost instead, against the count table;
// <filter> is "all" (the user's main records) or "type" (the notices among
// them). PageFlat/<filter>: QueryPage at 100,000 against 10,000 messages.
// ReadSubmission: AssignMail of a received submission and its body read
// through the XML wrapper against a bare libxml2 parse of the same body bytes.
//
// Batches of the two sides alternate; a ratio is the median of the
// per-batch ratios (bench/support/compare.h). The query plans of the page
// statements are printed and must use an index without a sort.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/compare.h"
#include "bench/support/sqlite_files.h"
#include "plugin/core/ArchiveMessages.h"
#include "plugin/core/TaxDataManager.h"

namespace {

using bench_support::Check;
using bench_support::Compare;
using bench_support::Results;

// Must match the literal address in the SQL of Database, which gives this user the even-numbered
// rows; every bare query and every manager Open binds this value.
constexpr char kUser[] = "qiye@corp.example";
// Every size has its own page-<n> file, built in main before timing, and its own Page and SqlCount
// benchmarks.
constexpr int kSizes[] = {10000, 100000};

// One static folder for the whole run, so Database finds files already built by earlier calls;
// TempFolder's destructor removes it at exit.
bench_support::TempFolder& Folder() {
    static bench_support::TempFolder folder("taxdata");
    return folder;
}

// A database of the schema with `n` main records of the user (types 1, 2, 3,
// 9 in turn, one a minute, every third handled), `n` of another user and a
// sub-record for every tenth record, by one bulk insert.
std::string Database(const std::string& name, int n) {
    const std::string path = Folder().File(name + ".db");
    // A file is built only once per name; main, CheckPlans and each benchmark reuse it, so
    // building never falls inside a timed loop.
    if (std::filesystem::exists(path)) return path;
    // The recursive counter c(i) runs from 1 to 2n. Even i goes to kUser and odd i to the other
    // user, so each has n rows. The type is chosen by (i / 2) % 4 and the state by i % 3, and the
    // date is i * 30 seconds, so one user's rows are a minute apart. For example, i = 6 gives
    // kUser, type 9, state 1 and a date 180 seconds after the start. The leading and trailing
    // BEGIN and COMMIT make the 2n inserts one transaction.
    sqlite3* db = bench_support::OpenWithSchema(path, vostry::kTaxDataSchemaSql);
    // With n = 0 the counters still produce their seed rows, so the "empty" file holds one main
    // record of the other user (i = 1) and one sub-record (i = 10).
    const std::string rows = std::to_string(2 * n);
    // The sub-record counter steps by 10 and stops at the first value not below 2n (for n = 10,000
    // that is 10 to 20,000, 2,000 rows). Its parent ids use the same zero-padded pattern, so
    // parent i is always even and belongs to kUser. The 'localtime' dates depend on TZ, which main
    // sets before any file is built.
    const std::string sql =
        "BEGIN; WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " + rows +
        ") INSERT INTO maindata (id, user, datatype, boxtype, state, date, \"from\", subject, "
        "body, headers, attachments, receiver) SELECT printf('00000000-0000-4000-8000-%012d', i), "
        "CASE i % 2 WHEN 0 THEN 'qiye@corp.example' ELSE 'other@corp.example' END, "
        "CASE (i / 2) % 4 WHEN 0 THEN 1 WHEN 1 THEN 2 WHEN 2 THEN 3 ELSE 9 END, 0, "
        "CASE WHEN i % 3 = 0 THEN 1 ELSE 0 END, "
        "datetime(1700000000 + i * 30, 'unixepoch', 'localtime'), 'bureau@bureau.example', "
        "'关于申报期的通知 ' || i, '<p>请于15日前完成申报。</p>' || i, "
        "'dataid: ' || printf('00000000-0000-4000-8000-%012d', i) || char(13, 10) || "
        "'datatype: 1' || char(13, 10) || 'datastate: 1' || char(13, 10) || 'sendername: 王科长', "
        "'', 'qiye@corp.example' FROM c; "
        "WITH RECURSIVE c(i) AS (SELECT 10 UNION ALL SELECT i + 10 FROM c WHERE i < " +
        rows +
        ") INSERT INTO subdata (id, parentid, issubchild, datatype, boxtype, state, date, "
        "\"from\", subject, body, headers, attachments, receiver) SELECT "
        "printf('10000000-0000-4000-8000-%012d', i), printf('00000000-0000-4000-8000-%012d', i), "
        "0, 1, 0, 0, datetime(1700000000 + i * 30, 'unixepoch', 'localtime'), "
        "'qiye@corp.example', '阅读回执', '', '', '', '' FROM c; COMMIT;";
    Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    return path;
}

// A bare connection: statements prepared on each call, values bound, every
// column of every row copied.
class Bare {
public:
    // Opened without SQLITE_OPEN_NOMUTEX. Synchronous is set to FULL so that a bare INSERT commits
    // as durably as the header comment states for the manager side.
    explicit Bare(const std::string& path) {
        Check(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), db_);
        Check(sqlite3_exec(db_, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr), db_);
    }
    ~Bare() { sqlite3_close(db_); }
    sqlite3* db() const { return db_; }

    // `text` selects which member gets bound; the other member is ignored.
    struct Value {
        bool text;
        int64_t integer;
        std::string string;
    };
    // The statement is prepared, bound and finalized on every call, so the baseline pays for
    // preparing each time. Values bind to positions 1, 2, … in order. The returned byte count of
    // all copied column texts gives DoNotOptimize a result that depends on the copying. A
    // statement that returns no rows, such as INSERT, gives 0, and NULL columns count as empty
    // text.
    size_t Run(const std::string& sql, const std::vector<Value>& values) {
        sqlite3_stmt* st = nullptr;
        Check(sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr),
              db_);
        int k = 0;
        for (const Value& v : values) {
            ++k;
            if (v.text)
                sqlite3_bind_text(st, k, v.string.data(), static_cast<int>(v.string.size()),
                                  SQLITE_TRANSIENT);
            else
                sqlite3_bind_int64(st, k, v.integer);
        }
        size_t bytes = 0;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const unsigned char* text = sqlite3_column_text(st, c);
                std::string copy(text ? reinterpret_cast<const char*>(text) : "");
                bytes += copy.size();
            }
        }
        sqlite3_finalize(st);
        // Checked after finalizing: SQLITE_DONE passes, while an error that ended the step loop
        // throws SQLite's message.
        Check(rc, db_);
        return bytes;
    }

private:
    sqlite3* db_ = nullptr;
};

// The 13 columns, with constants in the second and third place. The trailing space lets a WHERE
// clause be appended directly.
const char* const kPageColumns =
    "SELECT \"id\", '', 0, \"datatype\", \"boxtype\", \"state\", \"date\", \"from\", "
    "\"subject\", \"body\", \"headers\", \"attachments\", \"receiver\" FROM \"maindata\" ";

struct PageSql {
    std::string count, page;
    std::vector<Bare::Value> values;
};

// For typed, the WHERE clause becomes "user" = ? AND "datatype" = ?, with kUser and 1 bound in
// that order. The count sums the maindata_count table, and COALESCE turns no matching row into 0.
// The page statement sorts by date and then rowid, both descending, so rows with equal dates keep
// a fixed order. LIMIT 15 OFFSET 0 gives the first page.
PageSql BarePage(bool typed) {
    PageSql sql;
    std::string where = "WHERE \"user\" = ?";
    sql.values.push_back({true, 0, kUser});
    if (typed) {
        where += " AND \"datatype\" = ?";
        sql.values.push_back({false, 1, {}});
    }
    sql.count = "SELECT COALESCE(SUM(\"n\"), 0) FROM \"maindata_count\" " + where;
    sql.page = kPageColumns + where + " ORDER BY \"date\" DESC, rowid DESC LIMIT 15 OFFSET 0";
    return sql;
}

// An untyped query is left default-constructed; a typed one asks for type 1, matching BarePage's
// second bound value.
vostry::SDataQuery Query(bool typed) {
    vostry::SDataQuery query;
    if (typed) query.DataType = 1;
    return query;
}

// Runs EXPLAIN QUERY PLAN on the count and page statements for both filters against the 10,000
// file. Column 3 is the detail text. A plan that names neither an INDEX nor a PRIMARY KEY, or that
// needs a TEMP B-TREE (a sort), throws, and main then exits with 1.
void CheckPlans() {
    Bare bare(Database("page-10000", 10000));
    for (bool typed : {false, true}) {
        const PageSql sql = BarePage(typed);
        for (const std::string& statement : {sql.count, sql.page}) {
            const std::string explain = "EXPLAIN QUERY PLAN " + statement;
            sqlite3_stmt* st = nullptr;
            Check(sqlite3_prepare_v2(bare.db(), explain.c_str(), -1, &st, nullptr), bare.db());
            sqlite3_bind_text(st, 1, kUser, -1, SQLITE_STATIC);
            if (typed) sqlite3_bind_int(st, 2, 1);
            std::string plan;
            while (sqlite3_step(st) == SQLITE_ROW)
                plan +=
                    std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 3))) + "; ";
            sqlite3_finalize(st);
            std::printf("plan %-5s %s\n", typed ? "type" : "all", plan.c_str());
            if ((plan.find("INDEX") == std::string::npos &&
                 plan.find("PRIMARY KEY") == std::string::npos) ||
                plan.find("TEMP B-TREE") != std::string::npos)
                throw std::runtime_error("a page statement is not served by a key: " + plan);
        }
    }
}

// The "2" prefix keeps these ids apart from the "0" and "1" prefixes of the built rows. Callers
// count n from 1, so each side's ids are distinct within its own file.
vostry::CTaxData Notice(int n) {
    vostry::CTaxData data;
    char id[40];
    std::snprintf(id, sizeof id, "20000000-0000-4000-8000-%012d", n);
    data.SetDataId(id);
    data.SetDataType(1);
    data.SetDataState(0);
    data.SetHeader("sendername", "王科长");
    data.SetHeader("subject", "关于申报期的通知");
    data.IsOutData = false;
    data.From = "bureau@bureau.example";
    data.To = kUser;
    data.Subject = "Notice";
    data.Body = "<p>请于15日前完成申报。</p>";
    return data;
}

// Each side copies the "empty" file into its own file, so the two sides start alike and never
// share a file. overwrite_existing resets them on every run of this benchmark.
void Insert(benchmark::State& state) {
    std::filesystem::copy_file(Database("empty", 0), Folder().File("insert-ours.db"),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(Database("empty", 0), Folder().File("insert-bare.db"),
                               std::filesystem::copy_options::overwrite_existing);
    vostry::CTaxDataManager manager;
    if (!manager.Open(Folder().File("insert-ours.db"), kUser))
        throw std::runtime_error(manager.GetLastError());
    Bare bare(Folder().File("insert-bare.db"));
    int ours = 0, theirs = 0;
    const std::string sql =
        "INSERT INTO \"maindata\" (\"id\", \"user\", \"datatype\", \"boxtype\", \"state\", "
        "\"date\", \"from\", \"subject\", \"body\", \"headers\", \"attachments\", \"receiver\") "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    Compare(
        state, "Insert",
        [&] {
            // The bare side builds the same notice, so both sides pay for Notice(). It binds the
            // twelve values in the INSERT's column order, with boxtype fixed at 0.
            const vostry::CTaxData d = Notice(++theirs);
            bare.Run(sql, {{true, 0, d.DataId},
                           {true, 0, kUser},
                           {false, d.DataType, {}},
                           {false, 0, {}},
                           {false, d.DataState, {}},
                           {true, 0, vostry::FormatDateTime(d.Date)},
                           {true, 0, d.From},
                           {true, 0, d.Subject},
                           {true, 0, d.Body},
                           {true, 0, d.Headers},
                           {true, 0, d.Attachments},
                           {true, 0, d.To}});
        },
        [&] {
            bool isNew = false;
            // A failed insert, or one the manager reports as not new, throws; Compare turns that
            // into a skipped benchmark.
            if (!manager.Insert(Notice(++ours), &isNew) || !isNew)
                throw std::runtime_error("the insert failed: " + manager.GetLastError());
        },
        5);
}

// Both sides read the same file. Anything but 15 records from QueryPage ends the run. For the
// typed filter at n = 10,000, kUser has 2,500 type-1 rows.
void Page(benchmark::State& state, bool typed, int n) {
    const std::string path = Database("page-" + std::to_string(n), n);
    vostry::CTaxDataManager manager;
    if (!manager.Open(path, kUser)) throw std::runtime_error(manager.GetLastError());
    Bare bare(path);
    const PageSql sql = BarePage(typed);
    const vostry::SDataQuery query = Query(typed);
    Compare(
        state, std::string("Page/") + (typed ? "type/" : "all/") + std::to_string(n),
        [&] {
            // The count's result is dropped; only the page read feeds DoNotOptimize.
            bare.Run(sql.count, sql.values);
            benchmark::DoNotOptimize(bare.Run(sql.page, sql.values));
        },
        [&] {
            std::vector<vostry::CTaxData> rows;
            int total = 0;
            if (manager.QueryPage(query, rows, total) != 15)
                throw std::runtime_error("a page without 15 rows");
        },
        10);
}

// The count table against COUNT(*) over the rows of the user, both bare.
void SqlCount(benchmark::State& state, int n) {
    Bare bare(Database("page-" + std::to_string(n), n));
    const PageSql sql = BarePage(false);
    Compare(
        state, "SqlCount/" + std::to_string(n),
        [&] { benchmark::DoNotOptimize(bare.Run(sql.count, sql.values)); },
        [&] {
            benchmark::DoNotOptimize(
                bare.Run("SELECT COUNT(*) FROM \"maindata\" WHERE \"user\" = ?", sql.values));
        },
        10);
}

// Both sides are the manager, on 10,000 and on 100,000 messages, so a ratio near 1 means the page
// cost does not grow with the table.
void PageFlat(benchmark::State& state, bool typed) {
    vostry::CTaxDataManager small, large;
    if (!small.Open(Database("page-10000", 10000), kUser) ||
        !large.Open(Database("page-100000", 100000), kUser))
        throw std::runtime_error("the databases do not open");
    const vostry::SDataQuery query = Query(typed);
    const auto run = [&](vostry::CTaxDataManager& manager) {
        std::vector<vostry::CTaxData> rows;
        int total = 0;
        benchmark::DoNotOptimize(manager.QueryPage(query, rows, total));
    };
    Compare(
        state, std::string("PageFlat/") + (typed ? "type" : "all"), [&] { run(small); },
        [&] { run(large); }, 10);
}

// A received submission as the mail library hands it over: header lines of a
// submission, its body with two forms and two attached files.
vostry::CMailData ReceivedSubmission() {
    vostry::CMailData mail;
    mail.MessageId = "000000015f3a1c2b";
    mail.From = "qiye@corp.example";
    mail.To = "officer@bureau.example";
    mail.ExtraAddress1 = "qiye@corp.example";
    mail.Subject = "增值税纳税申报";
    mail.SetHeader("dataid", "0F6C2A4E-1B7D-4C22-9E3A-5D8F1A2B3C4D");
    mail.SetHeader("datatype", "9");
    mail.SetHeader("datastate", "1");
    mail.SetHeader("sendername", "深圳市某某科技有限公司 张三");
    mail.SetHeader("templateid", "TP_ZZS01");
    mail.SetHeader("templatename", "增值税纳税申报");
    mail.SetHeader("wfid", "1");
    mail.SetHeader("corpid", "91440300MA5XXXXX0X");
    mail.SetHeader("corpname", "深圳市某某科技有限公司");
    // The body lists two forms; ReadSubmission requires exactly two.
    mail.Body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<body><forms>"
        "<item><name>增值税纳税申报表（一般纳税人适用）</name>"
        "<path>/home/qiye/.vostry/qiye/Files/Archives/增值税纳税申报表.xls</path></item>"
        "<item><name>增值税纳税申报表附列资料（一）</name>"
        "<path>/home/qiye/.vostry/qiye/Files/Archives/附列资料一.xls</path></item></forms>"
        "<attchments><item>财务报表|/home/qiye/文档/财务报表2026.pdf</item>"
        "<item>说明|/home/qiye/文档/说明.docx</item></attchments></body>";
    // Four paths joined by CRLF, with no separator after the last.
    mail.Attachments =
        "/home/officer/.vostry/officer/Files/0001__增值税纳税申报表.xls\r\n"
        "/home/officer/.vostry/officer/Files/0002__附列资料一.xls\r\n"
        "/home/officer/.vostry/officer/Files/0003__财务报表2026.pdf\r\n"
        "/home/officer/.vostry/officer/Files/0004__说明.docx";
    return mail;
}

// Only the other side runs AssignMail, so its cost counts against the wrapper. The bare side only
// parses the body with XML_PARSE_NONET and frees it. Batches of 100 suit how small each operation
// is.
void ReadSubmission(benchmark::State& state) {
    const vostry::CMailData mail = ReceivedSubmission();
    Compare(
        state, "ReadSubmission",
        [&] {
            xmlDocPtr doc = xmlReadMemory(mail.Body.data(), static_cast<int>(mail.Body.size()),
                                          nullptr, nullptr, XML_PARSE_NONET);
            if (!doc) throw std::runtime_error("libxml2 does not read the body");
            benchmark::DoNotOptimize(xmlDocGetRootElement(doc));
            xmlFreeDoc(doc);
        },
        [&] {
            vostry::CTaxData data;
            data.AssignMail(mail);
            vostry::SubmissionBody body;
            if (data.DataId.empty() || !vostry::ReadSubmissionBody(data.Body, body, nullptr) ||
                body.forms.size() != 2)
                throw std::runtime_error("the submission does not read");
            benchmark::DoNotOptimize(body);
        },
        100);
}

}  // namespace

int main(int argc, char** argv) {
    // Set before any database is built, so the 'localtime' dates in the files do not depend on the
    // machine's zone.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        // Building every file and checking the plans happens before registration, so a failure
        // exits with 1 before any timing.
        for (int n : kSizes) Database("page-" + std::to_string(n), n);
        CheckPlans();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_taxdata: %s\n", e.what());
        return 1;
    }
    // Fixed counts: Insert does 20 iterations of batch 5, which is 100 inserts per side. Page does
    // 100 of 10, which is 1,000 page reads per side.
    benchmark::RegisterBenchmark("Insert", Insert)->Iterations(20);
    for (bool typed : {false, true}) {
        for (int n : kSizes)
            benchmark::RegisterBenchmark(
                (std::string("Page/") + (typed ? "type/" : "all/") + std::to_string(n)).c_str(),
                Page, typed, n)
                ->Iterations(100);
        benchmark::RegisterBenchmark((std::string("PageFlat/") + (typed ? "type" : "all")).c_str(),
                                     PageFlat, typed)
            ->Iterations(100);
    }
    for (int n : kSizes)
        benchmark::RegisterBenchmark(("SqlCount/" + std::to_string(n)).c_str(), SqlCount, n)
            ->Iterations(50);
    benchmark::RegisterBenchmark("ReadSubmission", ReadSubmission)->Iterations(200);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%-22s %12s %12s %9s   (median of alternating batches)\n", "benchmark",
                "base us/op", "other us/op", "ratio");
    // Results() is a map, so the summary lists benchmarks sorted by name.
    for (const auto& [name, f] : Results())
        std::printf("%-22s %12.1f %12.1f %9.3f\n", name.c_str(), f.baseNs / 1000, f.otherNs / 1000,
                    f.ratio);
    std::printf(
        "Insert, Page: ours / bare SQLite on the same schema (aim: within 1.5x); PageFlat: "
        "100,000 / 10,000 messages (aim: flat); SqlCount: COUNT(*) over the rows / the count "
        "table; ReadSubmission: AssignMail + body through the wrapper / "
        "bare libxml2 parse (aim: within 2x)\n");
    benchmark::Shutdown();
    return 0;
}
