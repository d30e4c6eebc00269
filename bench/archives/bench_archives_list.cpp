// One page of the enterprise side's archive list: LoadArchivesListPage (the
// submissions of the page, the replies of each, and the HTML of the table
// and the pager) against the bare SQLite calls reading the same rows (the
// count and the page of submissions, then the count and the replies of each
// of the 15), on databases of 1,000 and 10,000 submissions with five replies
// each. PageFlat: the page at 10,000 against 1,000 submissions.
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
#include "plugin/archives/ArchivesHtml.h"
#include "plugin/core/ArchiveMessages.h"
#include "plugin/core/DataResults.h"
#include "plugin/core/TaxDataManager.h"

namespace {

using bench_support::Check;
using bench_support::Compare;
using bench_support::Results;

constexpr char kUser[] = "qiye@corp.example";
constexpr int kSizes[] = {1000, 10000};

bench_support::TempFolder& Folder() {
    static bench_support::TempFolder folder("archives");
    return folder;
}

// A database with `n` submissions of the user (made from one submission that
// SendArchive stored, so headers and body are the real ones), one a minute,
// and five audit replies to each.
std::string Database(int n) {
    const std::string path = Folder().File("archives-" + std::to_string(n) + ".db");
    if (std::filesystem::exists(path)) return path;
    sqlite3_close(bench_support::OpenWithSchema(path, vostry::kTaxDataSchemaSql));
    {
        vostry::CTaxDataManager manager;
        if (!manager.Open(path, kUser)) throw std::runtime_error(manager.GetLastError());
        vostry::SArchivesInfo info;
        info.id = "SEED";
        info.templateid = "vat_return";
        info.templatename = "增值税纳税申报";
        info.sender = kUser;
        info.sendername = "张伟";
        info.corpid = "440301123456789";
        info.corpname = "深圳市甲科技有限公司";
        info.wfid = -1;
        info.forms = {{"增值税纳税申报表", "", "", "/home/qiye/Files/Archives/主表.xls"},
                      {"附列资料（一）", "", "", "/home/qiye/Files/Archives/附列一.xls"}};
        info.attachments = {"财务报表|/home/qiye/文档/财务报表.pdf", "营业执照"};
        vostry::SErrorInfo error;
        if (!vostry::SendArchive(manager, error, "wangli@tax.example", info, true))
            throw std::runtime_error(error.Message);
    }
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db);
    const std::string rows = std::to_string(n);
    const std::string sql =
        "BEGIN; WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " + rows +
        ") INSERT INTO maindata (id, user, datatype, boxtype, state, date, \"from\", subject, "
        "body, headers, attachments, receiver) SELECT printf('00000000-0000-4000-8000-%012d', i), "
        "s.user, 9, s.boxtype, 1, datetime(1700000000 + i * 60, 'unixepoch', 'localtime'), "
        "s.\"from\", s.subject, s.body, replace(s.headers, 'SEED', "
        "printf('00000000-0000-4000-8000-%012d', i)), s.attachments, s.receiver "
        "FROM c, (SELECT * FROM maindata WHERE id = 'SEED') AS s; "
        "DELETE FROM maindata WHERE id = 'SEED'; "
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
        std::to_string(5 * n) +
        ") INSERT INTO subdata (id, parentid, issubchild, datatype, boxtype, state, date, "
        "\"from\", subject, body, headers, attachments, receiver) SELECT "
        "printf('10000000-0000-4000-8000-%012d', i), "
        "printf('00000000-0000-4000-8000-%012d', (i + 4) / 5), 0, 9, 0, 1, "
        "datetime(1700000000 + ((i + 4) / 5) * 60 + i % 5, 'unixepoch', 'localtime'), "
        "'wangli@tax.example', '审核回复', '请补充第' || i || '号材料的原件扫描件。', "
        "'auditor: wangli@tax.example' || char(13, 10) || 'auditorname: 南山税务局 (王立)' || "
        "char(13, 10) || 'wfid: 1' || char(13, 10) || 'wfstate: 1', '', 'qiye@corp.example' "
        "FROM c; COMMIT;";
    Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    return path;
}

// The bare calls of the page.
class Bare : public bench_support::BareDb {
public:
    using BareDb::BareDb;

    // The page's rows: the count and the 15 newest submissions, then the
    // count and the replies of each.
    size_t Page() {
        size_t cells = 0;
        Run("SELECT COALESCE(SUM(\"n\"), 0) FROM \"maindata_count\" WHERE \"user\" = ? AND "
            "\"datatype\" = ?",
            {kUser}, 9);
        const auto page = Run(
            "SELECT \"id\", '', 0, \"datatype\", \"boxtype\", \"state\", \"date\", \"from\", "
            "\"subject\", \"body\", \"headers\", \"attachments\", \"receiver\" FROM \"maindata\" "
            "WHERE \"user\" = ? AND \"datatype\" = ? ORDER BY \"date\" DESC, rowid DESC "
            "LIMIT 15 OFFSET 0",
            {kUser}, 9);
        for (const auto& row : page) {
            Run("SELECT COUNT(*) FROM \"subdata\" WHERE \"parentid\" = ?", {row[0]});
            cells += Run("SELECT \"id\", \"parentid\", \"issubchild\", \"datatype\", "
                         "\"boxtype\", \"state\", \"date\", \"from\", \"subject\", \"body\", "
                         "\"headers\", \"attachments\", \"receiver\" FROM \"subdata\" WHERE "
                         "\"parentid\" = ? ORDER BY \"date\" DESC, rowid DESC LIMIT 15 OFFSET 0",
                         {row[0]})
                         .size();
        }
        if (page.size() != 15 || cells != 75) throw std::runtime_error("the bare page is short");
        return cells;
    }
};

void LoadPage(vostry::CTaxDataManager& manager) {
    vostry::SArchivesListPage page;
    if (!vostry::LoadArchivesListPage(manager, "", 0, false, page))
        throw std::runtime_error("the page did not load: " + manager.GetLastError());
    benchmark::DoNotOptimize(page.content.data());
}

void Page(benchmark::State& state, int n) {
    const std::string path = Database(n);
    vostry::CTaxDataManager manager;
    if (!manager.Open(path, kUser)) throw std::runtime_error(manager.GetLastError());
    Bare bare(path);
    Compare(
        state, "Page/" + std::to_string(n), [&] { benchmark::DoNotOptimize(bare.Page()); },
        [&] { LoadPage(manager); }, 5, "bare", "list");
}

void PageFlat(benchmark::State& state) {
    vostry::CTaxDataManager small, large;
    if (!small.Open(Database(kSizes[0]), kUser) || !large.Open(Database(kSizes[1]), kUser))
        throw std::runtime_error("the databases do not open");
    Compare(
        state, "PageFlat", [&] { LoadPage(small); }, [&] { LoadPage(large); }, 5, "small", "large");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int n : kSizes)
        benchmark::RegisterBenchmark(("Page/" + std::to_string(n)).c_str(), Page, n)
            ->Iterations(100);
    benchmark::RegisterBenchmark("PageFlat", PageFlat)->Iterations(100);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%-14s %12s %12s %9s   (median of alternating batches)\n", "benchmark",
                "base us/op", "other us/op", "ratio");
    for (const auto& [name, f] : Results())
        std::printf("%-14s %12.1f %12.1f %9.3f\n", name.c_str(), f.baseNs / 1000, f.otherNs / 1000,
                    f.ratio);
    std::printf(
        "Page: the list page (rows, replies and HTML) / the bare SQL of the same rows (aim: "
        "within 2x); PageFlat: 10,000 / 1,000 submissions (aim: flat)\n");
    benchmark::Shutdown();
    return 0;
}
