#include "crash_paths.h"

#include <dlfcn.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "client/db/Sqlitedb.h"
#include "client/invoicing/ClientTerminals.h"
#include "client/invoicing/InvoiceCodes.h"
#include "client/invoicing/InvoiceLimits.h"
#include "client/invoicing/InvoiceVoiding.h"
#include "client/invoicing/IssueInvoice.h"
#include "client/login/TaxpayerDownload.h"
#include "client/session/Globle.h"
#include "client/session/Printparams.h"
#include "client/startup/DictionaryImport.h"
#include "client/sync/SubmitLocalData.h"
#include "client/sync/SyncConnection.h"
#include "client/sync/UpdateLocalData.h"
#include "platform/http/http.h"
#include "platform/messenger-host/host_core.h"
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "platform/ui/messagebox.h"
#include "plugin/core/ArchiveMessages.h"
#include "plugin/core/NoticeMessages.h"
#include "plugin/core/TaxData.h"
#include "plugin/core/TaxDataManager.h"
#include "plugin/core/VostryUtils.h"
#include "plugin/notices/PublishForms.h"
#include "sim/invoicing-server/invoicing_server.h"
#include "support/fixtures/exchange_fixture.h"
#include "tests/support/fixtures/sample_session.h"
#include "tests/support/fixtures/temp_dir.h"

namespace crash_test {

namespace {

constexpr char kRegistrationNo[] = "440301123456789";
constexpr char kLoginName[] = "zhangwei";

const char* const kDownloadTables[] = {"KVB_TAXPAYER_USER", "KVB_TAXPAYER", "KVB_TAXPAYER_CLIENT",
                                       "KVB_DUTYORGAN"};

int Count(SqliteDb& db, const char* table) {
    return db.QueryInteger(std::string("SELECT COUNT(*) FROM ") + table);
}

// Empty when the database file passes SQLite's integrity check, else what
// the check says (a hot journal is rolled back first, as any opener would).
std::string IntegrityCheck(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK) {
        out = std::string("the integrity check cannot run: ") + sqlite3_errmsg(db);
    } else {
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) + std::string(";");
        if (rc != SQLITE_DONE) out += std::string(" ") + sqlite3_errmsg(db);
        if (out == "ok;") out.clear();
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// ---- the rows of the local database ------------------------------------------
//
// Each test starts the stand-in invoicing server (its address is the
// registry's start page) and keeps one complete run on a database of its own
// as the reference; the child works on a local database that starts empty
// (Printparams::LocalDatabasePath is set to it).

// One run of the user action; throws when the run cannot go on.
using Run = void (*)(const Context& context);
// After a kill: empty when the path's invariants hold on `db`, else what is
// wrong. `reference` holds the database after one complete run.
using Check = std::string (*)(SqliteDb& db, SqliteDb& reference);

class LocalDatabaseWatch : public Watch {
public:
    LocalDatabaseWatch(const std::filesystem::path& dir, Run run, Check check)
        : check_(check), server_(sim::invoicing::LoadDataSet(SIM_INVOICING_DATA)) {
        server_.Start(0);
        if (!Globle::WriteHomePage(server_.BaseUrl()))
            throw std::runtime_error("the start page cannot be written to the registry");
        const std::string referencePath = (dir / "reference.db").string();
        Printparams::LocalDatabasePath = referencePath;
        run(Context{referencePath, {}});
        reference_.OpenFile(referencePath);
        context.databasePath = (dir / "Fennimar.txt").string();
        SqliteDb create;
        create.OpenFile(context.databasePath);
    }

    std::string AfterKill() override {
        SqliteDb db;
        db.OpenFile(context.databasePath);
        const std::string integrity = IntegrityCheck(context.databasePath);
        const std::string invariant = check_(db, reference_);
        // For the report: how often the path was caught before its data.
        if (invariant.empty()) (Count(db, "KVB_TAXPAYER") ? whole_ : none_)++;
        return integrity + invariant;
    }
    std::string Summary() const override {
        return " (" + std::to_string(whole_) + " whole, " + std::to_string(none_) + " empty)";
    }

private:
    Check check_;
    test_support::TempRegistry registry_;
    platform::ui::ScopedRecordingBoxes boxes_;
    sim::invoicing::Server server_;
    SqliteDb reference_;
    int whole_ = 0, none_ = 0;
};

// The row of a path of the local database: its test is
// Paths/CrashTest.KilledAtRandomMomentsTheDatabaseStaysWhole/<name>.
Path LocalDatabaseRow(const char* name, Run run, Check check) {
    return {"Paths/CrashTest",
            std::string("KilledAtRandomMomentsTheDatabaseStaysWhole/") + name,
            name,
            {200, 30000, 20261214},
            Ready::BeforeFirstRound,
            [run](const Context& context) -> Round {
                Printparams::LocalDatabasePath = context.databasePath;
                return [run, context] { run(context); };
            },
            [run, check](const std::filesystem::path& dir) -> std::unique_ptr<Watch> {
                return std::make_unique<LocalDatabaseWatch>(dir, run, check);
            }};
}

// The taxpayer download: the local copy is emptied (one transaction, as a
// fresh install would be) and downloaded anew with its user sync.
void RunDownload(const Context& context) {
    {
        SqliteDb db;
        db.OpenFile(context.databasePath);
        Transaction tx(db);
        for (const char* table : kDownloadTables)
            db.RunStatement(std::string("DELETE FROM ") + table);
        tx.Commit();
    }
    if (!offline::DownloadTaxpayerData(kRegistrationNo, kLoginName))
        throw std::runtime_error("the download failed");
}

// The four tables hold the whole reply or nothing of it.
std::string CheckDownload(SqliteDb& db, SqliteDb& reference) {
    bool none = true, all = true;
    std::string counts;
    for (const char* table : kDownloadTables) {
        const int n = Count(db, table);
        const int full = Count(reference, table);
        none = none && n == 0;
        all = all && n == full;
        counts += std::string(table) + "=" + std::to_string(n) + "/" + std::to_string(full) + " ";
    }
    if (none || all) return {};
    return "the download is partly stored: " + counts;
}

// ---- issuing offline invoices ----------------------------------------------
//
// Terminal 3001 of taxpayer 1001 issues invoices one after the other from
// ranges of five numbers, so that ranges close and the terminal moves on (also
// to another code) all the time. Issuing does not touch the month-to-date sums
// (checkComputationAmount adds to them), so there is no sum to check here.

constexpr char kCodeA[] = "144031300110";
constexpr char kCodeB[] = "144031300120";
constexpr int64_t kTerminal = 3001;

void SetIssueSession() {
    test_support::UseSampleTaxpayerSession();
    Printparams::CurrentClientId = std::to_string(kTerminal);
}

void AddRange(SqliteDb& db, const char* code, int64_t start) {
    db.RunStatement(
        "INSERT INTO KVB_INVOICE_CLIENT (ID, INVOICE_CODE, STARTNO, ENDNO, CLIENTID, "
        "TAXPAYER_ID, IFUSED) VALUES ((SELECT IFNULL(MAX(ID), 6000) + 1 FROM KVB_INVOICE_CLIENT), "
        "?, ?, ?, ?, 1001, '0')",
        {Bind::Text(code), Bind::Text(invoicing::EightDigits(start)),
         Bind::Text(invoicing::EightDigits(start + 4)), Bind::Int(kTerminal)});
}

// Terminal 3001 of taxpayer 1001 (made with its first ranges on the first run)
// and its next free number; a range is added when none is left. `use` names
// what the number is for in the error.
invoicing::NumberSearch NextFreeNumber(const Context& context, const char* use) {
    SqliteDb db;
    db.OpenFile(context.databasePath);
    if (db.QueryInteger("SELECT COUNT(*) FROM KVB_TAXPAYER_CLIENT") == 0) {
        Transaction tx(db);
        db.RunStatement("INSERT INTO KVB_TAXPAYER (TAXPAYER_ID, TAXREGISTERNO) VALUES (1001, ?)",
                        {Bind::Text(kRegistrationNo)});
        db.RunStatement(
            "INSERT INTO KVB_TAXPAYER_CLIENT (ID, TAXPAYERID, INVOICE_CODE, INVOICE_NO, "
            "STATE) VALUES (?, 1001, ?, '00000000', 4)",
            {Bind::Int(kTerminal), Bind::Text(kCodeA)});
        AddRange(db, kCodeA, 1);
        AddRange(db, kCodeB, 1);
        AddRange(db, kCodeA, 6);
        tx.Commit();
    }
    for (int round = 0;; ++round) {
        const invoicing::NumberSearch search =
            invoicing::SearchNextNumber(db, kRegistrationNo, "1001", kTerminal);
        if (search.status == invoicing::NumberSearch::Status::Found) return search;
        if (search.status != invoicing::NumberSearch::Status::NoNumberLeft || round > 0)
            throw std::runtime_error(std::string("no number to ") + use + ": " + search.detail);
        AddRange(db, kCodeA,
                 db.QueryInt64("SELECT MAX(CAST(ENDNO AS INTEGER)) FROM KVB_INVOICE_CLIENT "
                               "WHERE INVOICE_CODE = '144031300110'") +
                     1);
    }
}

// One invoice of the terminal's next number; qtfwy (with an extension row,
// marked by PAYER_TYPE "1") and FWY in turn.
void RunIssue(const Context& context) {
    SetIssueSession();
    const invoicing::NumberSearch search = NextFreeNumber(context, "issue");
    const int64_t number = search.next;
    const std::string& code = search.code;
    const bool extension = number % 2 == 1;
    const std::string form =
        "\"INVOICE_CODE=" + code + "\"&\"INVOICE_NO=" + invoicing::EightDigits(number) +
        "\"&\"PAYER=张 三\"&\"PAYER_MOBILE=13800138000\"&\"SMALL_SUM=" +
        std::to_string(number % 1000) + ".005\"&\"PAYER_TYPE=" + (extension ? "1" : "0") +
        "\"&\"CAUSE_OF_PAYMENT=租金\"&\"CONSIGNEE_NAME=王五\"";
    const std::vector<invoicing::ItemPage> pages = {
        {{"XiangMu", "服务"}, {"DanJia2", "1"}, {"ShuLiang2", "1"}, {"JinE", "1"}},
        {{"XiangMu", "维修"}, {"JinE", "2"}}};
    if (invoicing::IssueOfflineInvoice(pages, form, extension ? "qtfwy" : "FWY") !=
        invoicing::IssueResult::Issued)
        throw std::runtime_error("the issue failed");
}

// Every invoice is whole (items, extension row, codes that verify), no row
// lies about without its invoice, every range whose last number was issued is
// closed, and the terminal stands past every number issued in its code.
std::string CheckIssue(SqliteDb& db, SqliteDb&) {
    std::string problems;
    const int orphans = db.QueryInteger(
        "SELECT (SELECT COUNT(*) FROM KVB_INVOICE_ITEM WHERE INVOICE_ID NOT IN (SELECT INVOICE_ID "
        "FROM KVB_INVOICE_MAIN)) + (SELECT COUNT(*) FROM KVB_INVOICE_EXTEND WHERE INVOICE_ID NOT "
        "IN (SELECT INVOICE_ID FROM KVB_INVOICE_MAIN))");
    if (orphans) problems += std::to_string(orphans) + " item or extension rows without invoice; ";
    const int partial = db.QueryInteger(
        "SELECT COUNT(*) FROM KVB_INVOICE_MAIN M WHERE (SELECT COUNT(*) FROM KVB_INVOICE_ITEM I "
        "WHERE I.INVOICE_ID = M.INVOICE_ID) <> 2 OR (SELECT COUNT(*) FROM KVB_INVOICE_EXTEND E "
        "WHERE E.INVOICE_ID = M.INVOICE_ID) <> (CASE WHEN M.PAYER_TYPE = '1' THEN 1 ELSE 0 END)");
    if (partial) problems += std::to_string(partial) + " invoices without all their rows; ";

    int badCodes = 0;
    {
        SqliteQuery q = db.RunQuery(
            "SELECT INVOICE_NO, INVOICE_CODE, INVOICE_START_DATE, PAYEE, TEL, TAXREGISTERNO, "
            "PAYER, PAYER_MOBILE, SMALL_SUM, TAX_NO, INVOICE_RANDOM_CODE, INVOICE_QUERY_CODE, "
            "INVOICE_SIGN_CODE FROM KVB_INVOICE_MAIN");
        for (; !q.AtEnd(); q.Advance()) {
            invoicing::InvoiceFieldMap fields;
            const char* keys[] = {"INVOICE_NO", "INVOICE_CODE", "INVOICE_START_DATE",
                                  "PAYEE",      "TEL",          "TAXREGISTERNO",
                                  "PAYER",      "PAYER_MOBILE"};
            for (int i = 0; i < 8; ++i) fields[keys[i]] = q.ColumnStr(i);
            const auto amount = invoicing::Amount::Parse(q.ColumnStr(8));
            fields["SMALL_SUM"] = amount ? amount->ToText2() : "?";
            invoicing::InvoiceFieldMap codes = invoicing::GenerateInvoiceCodes(fields);
            const bool taxNoMatches = codes["TAX_NO"] == q.ColumnStr(9);
            codes["INVOICE_RANDOM_CODE"] = q.ColumnStr(10);
            codes["INVOICE_QUERY_CODE"] = q.ColumnStr(11);
            codes["INVOICE_SIGN_CODE"] = q.ColumnStr(12);
            if (!taxNoMatches || !invoicing::VerifyInvoiceSignCode(codes)) ++badCodes;
        }
    }
    if (badCodes) problems += std::to_string(badCodes) + " invoices whose codes do not verify; ";

    const int openAfterEnd = db.QueryInteger(
        "SELECT COUNT(*) FROM KVB_INVOICE_CLIENT R WHERE IFUSED <> '1' AND EXISTS (SELECT 1 FROM "
        "KVB_INVOICE_MAIN M WHERE M.INVOICE_CODE = R.INVOICE_CODE AND M.INVOICE_NO = R.ENDNO)");
    if (openAfterEnd) problems += std::to_string(openAfterEnd) + " ranges open after their end; ";
    const int behind = db.QueryInteger(
        "SELECT COUNT(*) FROM KVB_TAXPAYER_CLIENT T WHERE EXISTS (SELECT 1 FROM KVB_INVOICE_MAIN "
        "M WHERE M.INVOICE_CODE = T.INVOICE_CODE AND CAST(M.INVOICE_NO AS INTEGER) > "
        "CAST(T.INVOICE_NO AS INTEGER))");
    if (behind) problems += "the terminal stands before an issued number; ";
    return problems;
}

// ---- voiding -----------------------------------------------------------------
//
// The taxpayer's oldest normal invoice is voided; when none is left, ten new
// ones are added in one transaction.

constexpr int kInvoiceBatch = 10;

void RunVoid(const Context& context) {
    test_support::UseSampleTaxpayerSession();
    std::string no;
    {
        SqliteDb db;
        db.OpenFile(context.databasePath);
        const char kOldestNormal[] =
            "SELECT INVOICE_NO FROM KVB_INVOICE_MAIN WHERE TAXPAYER_ID = 1001 AND INVOICE_STATE "
            "= 1 ORDER BY INVOICE_ID LIMIT 1";
        {
            SqliteQuery q = db.RunQuery(kOldestNormal);
            if (!q.AtEnd()) no = q.ColumnStr(0);
        }
        if (no.empty()) {
            Transaction tx(db);
            const int64_t last =
                db.QueryInt64("SELECT IFNULL(MAX(INVOICE_ID), 0) FROM KVB_INVOICE_MAIN");
            for (int64_t id = last + 1; id <= last + kInvoiceBatch; ++id)
                db.RunStatement(
                    "INSERT INTO KVB_INVOICE_MAIN (INVOICE_ID, INVOICE_NO, INVOICE_CODE, "
                    "TAXPAYER_ID, INVOICE_STATE, SMALL_SUM) VALUES (?, ?, ?, 1001, 1, '1.00')",
                    {Bind::Int(id), Bind::Text(invoicing::EightDigits(id)), Bind::Text(kCodeA)});
            tx.Commit();
            SqliteQuery q = db.RunQuery(kOldestNormal);
            no = q.ColumnStr(0);
        }
    }
    if (invoicing::VoidInvoice(kCodeA, no) != 1)
        throw std::runtime_error("invoice " + no + " was not voided");
}

// Every invoice is normal without a voiding time or void with one, the void
// ones are the oldest, and invoices come in whole batches.
std::string CheckVoid(SqliteDb& db, SqliteDb&) {
    std::string problems;
    const int between = db.QueryInteger(
        "SELECT COUNT(*) FROM KVB_INVOICE_MAIN WHERE NOT ((INVOICE_STATE = 1 AND INVALID_DATE IS "
        "NULL) OR (INVOICE_STATE = 3 AND typeof(INVALID_DATE) = 'integer' AND INVALID_DATE > 0))");
    if (between) problems += std::to_string(between) + " invoices half voided; ";
    const int outOfOrder = db.QueryInteger(
        "SELECT COUNT(*) FROM KVB_INVOICE_MAIN N WHERE INVOICE_STATE = 1 AND EXISTS (SELECT 1 "
        "FROM KVB_INVOICE_MAIN V WHERE V.INVOICE_STATE = 3 AND V.INVOICE_ID > N.INVOICE_ID)");
    if (outOfOrder) problems += "a void invoice after a normal one; ";
    const int count = Count(db, "KVB_INVOICE_MAIN");
    if (count % kInvoiceBatch)
        problems += "a partial batch of invoices (" + std::to_string(count) + "); ";
    return problems;
}

// ---- blank cancelling --------------------------------------------------------
//
// Terminal 3001 cancels its next free numbers two at a time from ranges of
// five, so that every third run ends at its range's last number and closes
// it; a new range is added when none is left.

void RunBlankCancel(const Context& context) {
    SetIssueSession();
    const invoicing::NumberSearch search = NextFreeNumber(context, "cancel");
    const int64_t end = std::min(search.next + 1, search.rangeEnd);
    if (invoicing::CancelBlankInvoices(
            invoicing::EightDigits(search.next), invoicing::EightDigits(end), search.code, "1001",
            std::to_string(kTerminal), "") != invoicing::BlankCancelResult::Recorded)
        throw std::runtime_error("the blank cancel failed");
}

// Every recorded run is whole and overlaps no other, its ids follow on, and a
// range is closed exactly when a recorded run ends at its last number.
std::string CheckBlankCancel(SqliteDb& db, SqliteDb&) {
    std::string problems;
    const int bad = db.QueryInteger(
        "SELECT COUNT(*) FROM KVB_INVOICE_CANCEL WHERE CANCEL_AMOUNT IS NOT CAST(CAST(END_NO AS "
        "INTEGER) - CAST(START_NO AS INTEGER) + 1 AS TEXT) OR TAXPAYER_ID IS NOT 1001 OR "
        "CLIENT_ID IS NOT 3001 OR length(CANCEL_DATE) <> 13");
    if (bad) problems += std::to_string(bad) + " cancel rows not as recorded; ";
    const int overlaps = db.QueryInteger(
        "SELECT COUNT(*) FROM KVB_INVOICE_CANCEL A JOIN KVB_INVOICE_CANCEL B ON A.CANCLE_ID < "
        "B.CANCLE_ID AND A.INVOICE_CODE = B.INVOICE_CODE AND CAST(A.START_NO AS INTEGER) <= "
        "CAST(B.END_NO AS INTEGER) AND CAST(B.START_NO AS INTEGER) <= CAST(A.END_NO AS INTEGER)");
    if (overlaps) problems += std::to_string(overlaps) + " overlapping runs; ";
    if (db.QueryInteger("SELECT IFNULL(MAX(CANCLE_ID), 0) FROM KVB_INVOICE_CANCEL") !=
        Count(db, "KVB_INVOICE_CANCEL"))
        problems += "the run ids have gaps; ";
    const int openAfterEnd = db.QueryInteger(
        "SELECT COUNT(*) FROM KVB_INVOICE_CLIENT R WHERE IFUSED <> '1' AND EXISTS (SELECT 1 FROM "
        "KVB_INVOICE_CANCEL C WHERE C.INVOICE_CODE = R.INVOICE_CODE AND C.END_NO = R.ENDNO)");
    if (openAfterEnd) problems += std::to_string(openAfterEnd) + " ranges open after their end; ";
    const int closedEarly = db.QueryInteger(
        "SELECT COUNT(*) FROM KVB_INVOICE_CLIENT R WHERE IFUSED = '1' AND NOT EXISTS (SELECT 1 "
        "FROM KVB_INVOICE_CANCEL C WHERE C.INVOICE_CODE = R.INVOICE_CODE AND C.END_NO = R.ENDNO)");
    if (closedEarly) problems += std::to_string(closedEarly) + " ranges closed without a run; ";
    const int terminals = Count(db, "KVB_TAXPAYER_CLIENT");
    const int ranges = Count(db, "KVB_INVOICE_CLIENT");
    if (!(terminals == 0 && ranges == 0) && !(terminals == 1 && ranges >= 3))
        problems += "the terminal's set-up is partly stored; ";
    return problems;
}

// ---- the upload's marks -------------------------------------------------------
//
// A batch of offline invoices is issued in one transaction, then every invoice
// not yet uploaded goes to the stand-in server, which takes it; the marking of
// the invoices sent is what a kill must find whole or not begun.

constexpr int kUploadBatch = 20;

// Logs the sample user in on the start page; the session's cookie line.
std::string UploadSessionCookie() {
    platform::http::Client client;
    client.options().followRedirects = false;
    client.options().cookies = false;
    const platform::http::Response r = client.Perform(platform::http::Request::Post(
        Globle::ReadHomePage() + "/login", "regno=440301123456789&login=zhangwei&password=123456",
        "application/x-www-form-urlencoded"));
    const std::string cookie = r.HeaderValue("Set-Cookie");
    if (r.status != 303 || cookie.rfind("JSESSIONID=", 0) != 0)
        throw std::runtime_error("the login on the start page failed");
    return cookie.substr(0, cookie.find(';'));
}

void RunUpload(const Context& context) {
    // BACKUP.zip goes beside the database.
    platform::process::SetProgramFolder(std::filesystem::path(context.databasePath).parent_path());
    {
        SqliteDb db;
        db.OpenFile(context.databasePath);
        Transaction tx(db);
        if (Count(db, "KVB_TAXPAYER") == 0)
            db.RunStatement(
                "INSERT INTO KVB_TAXPAYER (TAXPAYER_ID, TAXREGISTERNO) VALUES (1001, ?)",
                {Bind::Text(kRegistrationNo)});
        const int64_t last =
            db.QueryInt64("SELECT IFNULL(MAX(INVOICE_ID), 0) FROM KVB_INVOICE_MAIN");
        for (int64_t id = last + 1; id <= last + kUploadBatch; ++id) {
            db.RunStatement(
                "INSERT INTO KVB_INVOICE_MAIN (INVOICE_ID, INVOICE_NO, INVOICE_CODE, TAXPAYER_ID, "
                "TAXREGISTERNO, INVOICE_STATE, PAYER, SMALL_SUM, ISUPLOADED) VALUES (?, ?, ?, "
                "1001, "
                "?, 1, '张三', '1.00', 0)",
                {Bind::Int(id), Bind::Text(invoicing::EightDigits(id)), Bind::Text(kCodeA),
                 Bind::Text(kRegistrationNo)});
            db.RunStatement(
                "INSERT INTO KVB_INVOICE_ITEM (PRICE, AMOUNT, SUM, ITEM_NAME, INVOICE_ID) VALUES "
                "('1.00', '1', '1.00', '服务', ?)",
                {Bind::Int(id)});
        }
        tx.Commit();
    }
    datasync::SyncConnection connection;
    connection.SetHeader("Cookie", UploadSessionCookie());
    if (datasync::SubmitLocalData(connection, kRegistrationNo) != 1)
        throw std::runtime_error("the upload failed");
}

// Every invoice is marked or not, the invoices not marked are whole batches
// (an upload marks all it sent or none), and none is marked after one that is
// not (each upload sends every invoice not marked yet).
std::string CheckUpload(SqliteDb& db, SqliteDb&) {
    std::string problems;
    const int odd = db.QueryInteger(
        "SELECT COUNT(*) FROM KVB_INVOICE_MAIN WHERE ISUPLOADED IS NOT 0 AND ISUPLOADED IS NOT 1");
    if (odd) problems += std::to_string(odd) + " invoices neither marked nor unmarked; ";
    const int waiting =
        db.QueryInteger("SELECT COUNT(*) FROM KVB_INVOICE_MAIN WHERE ISUPLOADED = 0");
    if (waiting % kUploadBatch)
        problems += "an upload is partly marked (" + std::to_string(waiting) + " waiting); ";
    const int outOfOrder = db.QueryInteger(
        "SELECT COUNT(*) FROM KVB_INVOICE_MAIN M WHERE ISUPLOADED = 1 AND EXISTS (SELECT 1 FROM "
        "KVB_INVOICE_MAIN W WHERE W.ISUPLOADED = 0 AND W.INVOICE_ID < M.INVOICE_ID)");
    if (outOfOrder) problems += "an invoice marked after one left waiting; ";
    const int count = Count(db, "KVB_INVOICE_MAIN");
    if (count % kUploadBatch || Count(db, "KVB_INVOICE_ITEM") != count)
        problems += "a partial batch of invoices (" + std::to_string(count) + "); ";
    return problems;
}

// ---- the download and merge of the server's data ------------------------------
//
// The eight tables the merge writes are emptied (one transaction) and the
// taxpayer's data is downloaded anew from the stand-in server, with a session
// that the child logs in to once.

const char* const kMergeTables[] = {
    "KVB_INVOICE_CANCEL", "KVB_TAXPAYER_AMOUNT", "KVB_TAXPAYER",       "KVB_DUTYORGAN",
    "KVB_TAXPAYER_USER",  "KVB_TAXPAYER_CLIENT", "KVB_INVOICE_CLIENT", "KVB_INVOICE_REGISTER"};

void RunMerge(const Context& context) {
    // The cookie line's value: the merge takes what the browser's store gives.
    static const std::string session = [] {
        const std::string line = UploadSessionCookie();
        return line.substr(line.find('=') + 1);
    }();
    {
        SqliteDb db;
        db.OpenFile(context.databasePath);
        Transaction tx(db);
        for (const char* table : kMergeTables) db.RunStatement(std::string("DELETE FROM ") + table);
        tx.Commit();
    }
    datasync::SyncConnection connection;
    if (datasync::UpdateLocalData(connection, kRegistrationNo, "", session) != 1)
        throw std::runtime_error("the download failed");
}

// The eight tables hold the whole reply or nothing of it; when whole, the
// ranges that a cancel ends are closed and every cancel is marked as the
// server's, as after a complete run.
std::string CheckMerge(SqliteDb& db, SqliteDb& reference) {
    bool none = true, all = true;
    std::string counts;
    for (const char* table : kMergeTables) {
        const int n = Count(db, table);
        const int full = Count(reference, table);
        none = none && n == 0;
        all = all && n == full;
        counts += std::string(table) + "=" + std::to_string(n) + "/" + std::to_string(full) + " ";
    }
    if (none) return {};
    if (!all) return "the download is partly stored: " + counts;
    const char kState[] =
        "SELECT (SELECT group_concat(ID || '=' || IFUSED, ' ') FROM KVB_INVOICE_CLIENT) || ' | ' "
        "|| (SELECT group_concat(CANCLE_ID || '=' || FROM_SERVER, ' ') FROM KVB_INVOICE_CANCEL)";
    const std::string state = db.RunQuery(kState).ColumnStr(0);
    const std::string expected = reference.RunQuery(kState).ColumnStr(0);
    if (state != expected) return "ranges or cancels differ: " + state + " against " + expected;
    return {};
}

// ---- the dictionary import after an upgrade ----------------------------------
//
// Run g adds limit row g (its own statement), then imports a dictionary of
// kDictionaryRows rows marked g. The import replaces the dictionary and
// empties the limit rows in one transaction, so after a kill the dictionary is
// one whole generation and every limit row left is newer than it.

constexpr int kDictionaryRows = 200;

void RunDictionary(const Context& context) {
    int generation = 0;
    {
        SqliteDb db;
        db.OpenFile(context.databasePath);
        generation =
            db.QueryInteger(
                "SELECT MAX(IFNULL((SELECT MAX(AMOUNT_ID) FROM KVB_TAXPAYER_AMOUNT), 0), "
                "IFNULL((SELECT MAX(CAST(DESCRIPTION AS INTEGER)) FROM KVB_DICTIONARY), 0))") +
            1;
        db.RunStatement("INSERT INTO KVB_TAXPAYER_AMOUNT (AMOUNT_ID) VALUES (?)",
                        {Bind::Int(generation)});
    }
    std::string xml = "<DICTIONARY UPDATED=\"1\">";
    for (int i = 0; i < kDictionaryRows; ++i) {
        xml += "<ROW><DICTIONARY_ID>" + std::to_string(i) + "</DICTIONARY_ID><CODE>C" +
               std::to_string(i) + "</CODE><DESCRIPTION>" + std::to_string(generation) +
               "</DESCRIPTION></ROW>";
    }
    xml += "</DICTIONARY>";
    const std::filesystem::path file = context.databasePath + ".DICTIONARY.xml";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << xml;
        if (!out) throw std::runtime_error("the dictionary file cannot be written");
    }
    const auto result = startup::ImportDictionary(file, context.databasePath);
    if (result.status != startup::ImportResult::Status::Imported)
        throw std::runtime_error("the dictionary import failed");
}

std::string CheckDictionary(SqliteDb& db, SqliteDb&) {
    const int rows = Count(db, "KVB_DICTIONARY");
    const int generations =
        db.QueryInteger("SELECT COUNT(DISTINCT DESCRIPTION) FROM KVB_DICTIONARY");
    const int limits = Count(db, "KVB_TAXPAYER_AMOUNT");
    const std::string state = "dictionary rows " + std::to_string(rows) + ", generations " +
                              std::to_string(generations) + ", limit rows " +
                              std::to_string(limits);
    if ((rows != 0 && rows != kDictionaryRows) || generations > 1)
        return "the dictionary is partly replaced: " + state;
    const int dictionary =
        rows ? db.QueryInteger("SELECT CAST(DESCRIPTION AS INTEGER) FROM KVB_DICTIONARY") : 0;
    const int oldest =
        limits ? db.QueryInteger("SELECT MIN(AMOUNT_ID) FROM KVB_TAXPAYER_AMOUNT") : dictionary + 1;
    if (oldest <= dictionary)
        return "dictionary " + std::to_string(dictionary) + " beside limit row " +
               std::to_string(oldest) + ": " + state;
    return {};
}

// ---- the messenger plug-in's message database ------------------------------
//
// Each run is one write of the data manager, chosen by what the database holds,
// so that a fresh child reaches every write soon: a new notice with a new last
// mail id, its three replies one by one, the notice and its replies marked
// handled in one step, and the older of two notices deleted with its replies.
// The tables live beside Fennimar's in the crash test's file.

constexpr char kTaxUser[] = "crash@corp.example";
constexpr int kTaxReplies = 3;

vostry::CTaxDataManager& TaxManager(const std::string& path) {
    static std::unique_ptr<vostry::CTaxDataManager> manager;
    static std::string openPath;
    if (!manager || openPath != path) {
        {
            SqliteDb db;
            db.OpenFile(path);
            Transaction tx(db);
            db.RunStatement(vostry::kTaxDataSchemaSql);
            tx.Commit();
        }
        manager = std::make_unique<vostry::CTaxDataManager>();
        if (!manager->Open(path, kTaxUser))
            throw std::runtime_error("the message database does not open: " +
                                     manager->GetLastError());
        openPath = path;
    }
    return *manager;
}

vostry::CTaxData TaxRecord(const std::string& parent, int type) {
    vostry::CTaxData data;
    data.SetDataId(vostry::NewGuidString());
    if (!parent.empty()) data.SetParentId(parent);
    data.SetDataType(type);
    data.SetDataState(vostry::taxstate::kNew);
    data.IsOutData = false;
    data.From = "bureau@bureau.example";
    data.Subject = "关于申报期的通知";
    data.Body = std::string(2000, 'x');
    return data;
}

void RunTaxData(const Context& context) {
    vostry::CTaxDataManager& manager = TaxManager(context.databasePath);
    auto fail = [&manager](const char* what) {
        throw std::runtime_error(std::string(what) + ": " + manager.GetLastError());
    };
    vostry::SDataQuery all;
    all.PageSize = 0;
    std::vector<vostry::CTaxData> mains;
    int total = 0;
    if (manager.QueryPage(all, mains, total) < 0) fail("query");
    for (const vostry::CTaxData& notice : mains) {
        if (notice.DataState != vostry::taxstate::kNew) continue;
        vostry::SDataQuery replies;
        replies.ParentId = notice.DataId;
        const int count = manager.Count(replies);
        if (count < 0) fail("count");
        if (count < kTaxReplies) {
            if (!manager.Insert(TaxRecord(notice.DataId, vostry::taxtype::kReply))) fail("reply");
        } else if (!manager.UpdateState(-1, notice.DataId, vostry::taxstate::kHandled, true)) {
            fail("mark");
        }
        return;
    }
    if (mains.size() >= 2) {
        if (!manager.Delete(false, mains.back().DataId)) fail("delete");
        return;
    }
    if (!manager.SetLastId(vostry::NewGuidString())) fail("last id");
    if (!manager.Insert(TaxRecord({}, vostry::taxtype::kNotice))) fail("notice");
}

// The last id is never lost or doubled, no reply outlives its notice, and a
// notice and its replies are marked together.
std::string CheckTaxData(SqliteDb& db, SqliteDb&) {
    if (db.QueryInteger("SELECT COUNT(*) FROM sqlite_master WHERE name = 'maindata'") == 0)
        return {};  // killed before its tables were made
    const int lastIds = db.QueryInteger("SELECT COUNT(*) FROM lastidlist");
    const int mains = db.QueryInteger("SELECT COUNT(*) FROM maindata");
    if (lastIds > 1 || (mains > 0 && lastIds != 1))
        return std::to_string(lastIds) + " last ids beside " + std::to_string(mains) + " notices";
    if (mains > 2) return std::to_string(mains) + " notices: a delete was lost";
    const int orphans = db.QueryInteger(
        "SELECT COUNT(*) FROM subdata WHERE parentid NOT IN (SELECT id FROM maindata)");
    if (orphans != 0) return std::to_string(orphans) + " replies without their notice";
    const int mixed = db.QueryInteger(
        "SELECT COUNT(*) FROM subdata s JOIN maindata m ON s.parentid = m.id "
        "WHERE s.state <> m.state");
    if (mixed != 0) return std::to_string(mixed) + " replies in another state than their notice";
    const int partly = db.QueryInteger(
        "SELECT COUNT(*) FROM maindata m WHERE m.state = 1 AND "
        "(SELECT COUNT(*) FROM subdata s WHERE s.parentid = m.id) <> " +
        std::to_string(kTaxReplies));
    if (partly != 0) return "a notice was marked before all its replies were stored";
    const int counted = db.QueryInteger(
        "SELECT (SELECT IFNULL(SUM(n), 0) FROM maindata_count) * 1000000 + "
        "(SELECT IFNULL(SUM(n), 0) FROM subdata_count)");
    const int rows = db.QueryInteger(
        "SELECT (SELECT COUNT(*) FROM maindata) * 1000000 + (SELECT COUNT(*) FROM subdata)");
    if (counted != rows) return "the count tables do not match the rows";
    return {};
}

// ---- the rows of the messenger plug-in and its host ---------------------------
//
// The plug-in's paths work on a message database of their own, made empty from
// the shipped schema by the parent; those that send or receive mail do so
// through the scripted mail library (fake_ostrel) in a messenger host folder.

// The parent's side of a path of a message database.
class MessageDbWatch : public Watch {
public:
    explicit MessageDbWatch(const std::filesystem::path& dir) {
        context.databasePath = (dir / "TaxData.db").string();
        exchange_test::MakeTaxDataDb(context.databasePath);
    }

protected:
    int Query(const std::string& sql) const {
        return exchange_test::QueryInt(context.databasePath, sql);
    }
};

template <class W>
std::unique_ptr<Watch> Watching(const std::filesystem::path& dir) {
    return std::make_unique<W>(dir);
}

std::shared_ptr<vostry::CTaxDataManager> OpenManager(const Context& context, const char* user) {
    auto manager = std::make_shared<vostry::CTaxDataManager>();
    if (!manager->Open(context.databasePath, user))
        throw std::runtime_error("the message database does not open: " + manager->GetLastError());
    return manager;
}

// ---- receiving mail into the message database ----------------------------------
//
// The child polls an endless inbox of the scripted mail library into the
// message database. After each kill the next poll must leave every mail up to
// the stored last id in the database exactly once: none lost between the last
// id and the records, none twice. With `skipping` the inbox holds mails that
// the library skips as too large (some receives then return none and only
// move the last id on), which the last id passes and the database never holds.

const char* InboxMode(bool skipping) {
    return skipping ? "FakeOstrel_GenerateSkipping" : "FakeOstrel_Generate";
}

Round StartReceive(const Context& context, bool skipping) {
    platform::process::SetProgramFolder(context.hostFolder);
    const std::string library = context.hostFolder + "/Ostrel.so";
    void* fake = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto generate =
        fake ? reinterpret_cast<void (*)(const char*)>(dlsym(fake, InboxMode(skipping))) : nullptr;
    if (!generate) throw std::runtime_error("the scripted mail library has no endless inbox");
    generate("other@tax.example");
    auto manager = OpenManager(context, "corp");
    return [manager] { manager->ReceiveNew("corp@tax.example"); };
}

class ReceiveWatch : public MessageDbWatch {
public:
    ReceiveWatch(const std::filesystem::path& dir, bool skipping)
        : MessageDbWatch(dir), skipping_(skipping) {
        context.hostFolder = host_.path().string();
        void* fake = dlopen((host_.path() / "Ostrel.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        auto generate =
            fake ? reinterpret_cast<void (*)(const char*)>(dlsym(fake, InboxMode(skipping)))
                 : nullptr;
        skipped_ =
            fake ? reinterpret_cast<int (*)(long)>(dlsym(fake, "FakeOstrel_Skipped")) : nullptr;
        if (!generate || !skipped_)
            throw std::runtime_error("the scripted mail library has no endless inbox");
        generate("other@tax.example");
    }

    // The next poll, then every mail up to the last id once.
    std::string AfterKill() override {
        vostry::CTaxDataManager manager;
        if (!manager.Open(context.databasePath, "corp"))
            return "the message database does not open: " + manager.GetLastError();
        const int received = manager.ReceiveNew("corp@tax.example");
        const std::string last = manager.GetLastId();
        manager.Close();
        upTo_ = last.empty() ? 0 : std::stol(last.substr(1));
        int expected = 0;
        for (long k = 1; k <= upTo_; ++k)
            if (!skipping_ || !skipped_(k)) ++expected;
        const int stored = Query("SELECT COUNT(*) FROM maindata");
        const int distinct = Query("SELECT COUNT(DISTINCT id) FROM maindata");
        if (received < 0 || stored != expected || distinct != expected)
            return "poll " + std::to_string(received) + ", last id " + last + ", " +
                   std::to_string(stored) + " stored";
        return {};
    }
    // A receive of skipped mails only (mails 201 to 300) moved the last id on.
    std::string AtEnd() override {
        if (upTo_ > 300) return {};
        return "the last id stops at mail " + std::to_string(upTo_) + ", not past mail 300";
    }

private:
    exchange_test::HostFolder host_{FAKE_OSTREL};
    exchange_test::FakeMail mail_{host_.path() / "Ostrel.so"};
    bool skipping_;
    int (*skipped_)(long) = nullptr;
    long upTo_ = 0;
};

Path ReceiveRow(const char* test, bool skipping) {
    return {"CrashReceive",
            test,
            skipping ? "receive-skipping" : "receive",
            {120, 60000, 20261215},
            Ready::BeforeFirstRound,
            [skipping](const Context& context) { return StartReceive(context, skipping); },
            [skipping](const std::filesystem::path& dir) -> std::unique_ptr<Watch> {
                return std::make_unique<ReceiveWatch>(dir, skipping);
            }};
}

// ---- the messenger host's contact database --------------------------------------
//
// The child adds, changes and removes contacts. After each kill the database
// opens, keeps the account's settings, and holds no settings of a removed
// contact (a removal takes the contact and its settings at once).

constexpr char kTemporaryGroup[] = "临时联系人";

Round StartContacts(const Context& context) {
    auto contacts = std::make_shared<messenger_host::ContactDb>(context.databasePath);
    if (!contacts->SetSetting(0, "JABBER", "LoginName", "zhangwei"))
        throw std::runtime_error("the account's login name cannot be stored");
    return [contacts, i = 0ul]() mutable {
        const auto contact = contacts->Add();
        contacts->SetProtocol(contact, "JABBER");
        contacts->SetSetting(contact, "JABBER", "jid", "user" + std::to_string(i) + "@im.example");
        contacts->SetSetting(contact, "JABBER", "Nick", "用户" + std::to_string(i));
        contacts->SetSetting(contact, "CList", "Group", i % 2 ? kTemporaryGroup : "Taxpayers");
        // Every other round removes the oldest temporary contact again.
        if (i % 2) {
            for (auto c : contacts->All()) {
                if (contacts->Setting(c, "CList", "Group") == kTemporaryGroup) {
                    contacts->Remove(c);
                    break;
                }
            }
        }
        ++i;
    };
}

class ContactsWatch : public Watch {
public:
    explicit ContactsWatch(const std::filesystem::path& dir) {
        context.databasePath = (dir / "contacts.db").string();
    }

    std::string AfterKill() override {
        {
            const messenger_host::ContactDb contacts(context.databasePath);
            if (contacts.Setting(0, "JABBER", "LoginName") != "zhangwei")
                return "the account's login name is lost";
        }
        const std::string integrity = IntegrityCheck(context.databasePath);
        if (!integrity.empty()) return integrity;
        const int orphans = exchange_test::QueryInt(
            context.databasePath,
            "SELECT COUNT(*) FROM settings WHERE contact <> 0 AND contact NOT IN "
            "(SELECT id FROM contacts)");
        if (orphans != 0) return std::to_string(orphans) + " settings of removed contacts";
        return {};
    }
};

// ---- a notice draft saved over the draft it replaces ----------------------------
//
// The child stores a new notice draft and then deletes the one it replaces,
// again and again. After each kill the database still holds a draft (once one
// was stored) and nothing else: the old one goes only after the new one is
// stored, so no kill loses the user's text.

Round StartDraft(const Context& context) {
    struct Drafts {
        std::shared_ptr<vostry::CTaxDataManager> manager;
        vostry::PublishBackend backend;
        std::string previous;  // the draft that the next save replaces
        int round = 0;
    };
    auto drafts = std::make_shared<Drafts>();
    drafts->manager = OpenManager(context, "bureau");
    vostry::CTaxDataManager& manager = *drafts->manager;
    drafts->backend.publish = [&manager](const vostry::SNoticeInfo& notice,
                                         vostry::SErrorInfo& error, bool draft) {
        return vostry::PublishNotice(manager, notice, error, draft);
    };
    drafts->backend.deleteDraft = [&manager](const std::string& id, vostry::SErrorInfo& error) {
        return vostry::DeleteData(manager, false, id, error);
    };
    // The draft stored by the last child, if any, is the one the first save
    // replaces.
    vostry::SListQuery query;
    query.pagesize = 1;
    vostry::SErrorInfo error;
    error.DataType = vostry::kPublishNotice;
    std::vector<vostry::SNoticeInfo> list;
    int total = 0;
    if (vostry::QueryNotices(manager, query, error, list, total) && !list.empty())
        drafts->previous = list.front().dataid;
    return [drafts] {
        vostry::PublishTask task;
        task.dataType = vostry::kPublishNotice;
        task.draft = true;
        task.replacedDraft = drafts->previous;
        task.notice.dataid = vostry::NewGuidString();
        task.notice.subject = "草稿 " + std::to_string(drafts->round++);
        task.notice.body = "<p>正文</p>";
        task.notice.sender = "bureau@tax.example";
        task.notice.date = vostry::Now();
        if (!vostry::RunPublishTask(task, drafts->backend))
            throw std::runtime_error("the draft was not saved");
        drafts->previous = task.notice.dataid;
    };
}

class DraftWatch : public MessageDbWatch {
public:
    using MessageDbWatch::MessageDbWatch;

    std::string AfterKill() override {
        const std::string integrity = IntegrityCheck(context.databasePath);
        const int drafts = Query("SELECT COUNT(*) FROM maindata WHERE datatype = 1 AND state = -1");
        const int others = Query("SELECT COUNT(*) FROM maindata WHERE state <> -1");
        if (drafts > 0) stored_ = true;
        if (!integrity.empty() || (stored_ && drafts < 1) || others != 0)
            return integrity + " " + std::to_string(drafts) + " drafts, " + std::to_string(others) +
                   " other rows";
        return {};
    }
    std::string AtEnd() override { return stored_ ? "" : "no draft was ever stored"; }

private:
    bool stored_ = false;
};

// ---- a filing saved as a draft over its own stored draft --------------------------
//
// The child saves the same filing (the same id) as a draft again and again.
// After each kill the database holds, once a draft was stored, exactly that
// one draft, whose forms and files read back.

constexpr char kFilingId[] = "6F1C2B9A-0D3E-4F5A-8B7C-112233445566";

Round StartArchiveDraft(const Context& context) {
    auto manager = OpenManager(context, "corp");
    return [manager, i = 0]() mutable {
        vostry::SArchivesInfo info;
        info.id = kFilingId;
        info.templateid = "vat_return";
        info.templatename = "增值税纳税申报";
        info.sender = "corp@tax.example";
        info.sendername = "张伟";
        info.corpid = "1001";
        info.corpname = "甲科技";
        info.date = vostry::Now();
        info.wfid = -1;
        info.forms = {{"主表", "", "", "/data/Files/Archives/copy_" + std::to_string(i % 7)}};
        info.attachments = {"营业执照", "财务报表|/data/report" + std::to_string(i) + ".pdf"};
        ++i;
        vostry::SErrorInfo error;
        if (!vostry::SendArchive(*manager, error, "officer@tax.example", info, true))
            throw std::runtime_error("the filing was not saved as a draft");
    };
}

class ArchiveDraftWatch : public MessageDbWatch {
public:
    using MessageDbWatch::MessageDbWatch;

    std::string AfterKill() override {
        const int rows = Query("SELECT COUNT(*) FROM maindata");
        const int drafts = Query(std::string("SELECT COUNT(*) FROM maindata WHERE state = -1 AND "
                                             "id = '") +
                                 kFilingId + "'");
        if (drafts > 0) stored_ = true;
        bool readable = true;
        if (stored_) {
            vostry::CTaxDataManager manager;
            vostry::SArchivesInfo info;
            vostry::SErrorInfo error;
            readable = manager.Open(context.databasePath, "corp") &&
                       vostry::GetArchive(manager, kFilingId, info, error) == 1 &&
                       info.forms.size() == 1 && info.attachments.size() == 2;
        }
        if (rows != drafts || (stored_ && drafts != 1) || !readable)
            return std::to_string(rows) + " rows, " + std::to_string(drafts) +
                   " drafts, readable " + (readable ? "1" : "0");
        return {};
    }
    std::string AtEnd() override { return stored_ ? "" : "no draft was ever stored"; }

private:
    bool stored_ = false;
};

// ---- the officer's audit reply ------------------------------------------------------
//
// The child stores a received submission and answers it with its new state,
// again and again; the replies go out through the scripted mail library.
// After each kill every submission with a stored reply reads as handled and
// every handled one has its reply: the reply and the state are never kept
// apart.

// Kills fall up to 200 ms after the first whole reply: a reply under the
// sanitizers on a loaded machine can take longer than 40 ms, and then no kill
// would fall after a second one.
constexpr Schedule kArchiveReplySchedule{40, 200000, 20261215};

Round StartArchiveReply(const Context& context) {
    platform::process::SetProgramFolder(context.hostFolder);
    auto manager = OpenManager(context, "officer");
    return [manager] {
        vostry::CTaxData submission;
        submission.SetDataId(vostry::NewGuidString());
        submission.SetDataType(vostry::taxtype::kArchive);
        submission.SetDataState(vostry::taxstate::kNew);
        submission.From = "corp@tax.example";
        submission.Subject = "增值税纳税申报";
        submission.Body = "<body><forms/><attchments/></body>";
        if (!manager->Insert(submission))
            throw std::runtime_error("the submission was not stored: " + manager->GetLastError());

        vostry::SArchivesWF reply;
        reply.id = submission.DataId;
        reply.auditor = "officer@tax.example";
        reply.auditorname = "税务局 (李四)";
        reply.wfstate = 1;
        reply.body = "同意受理";
        vostry::SErrorInfo error;
        if (!vostry::SendArchiveAudit(*manager, error, "corp@tax.example", reply))
            throw std::runtime_error("the audit reply was not sent");
    };
}

class ArchiveReplyWatch : public MessageDbWatch {
public:
    explicit ArchiveReplyWatch(const std::filesystem::path& dir) : MessageDbWatch(dir) {
        context.hostFolder = host_.path().string();
    }

    std::string AfterKill() override {
        const int unhandledWithReply = Query(
            "SELECT COUNT(*) FROM maindata m WHERE m.state = 0 AND EXISTS "
            "(SELECT 1 FROM subdata s WHERE s.parentid = m.id)");
        const int handledWithoutReply = Query(
            "SELECT COUNT(*) FROM maindata m WHERE m.state = 1 AND NOT EXISTS "
            "(SELECT 1 FROM subdata s WHERE s.parentid = m.id)");
        vostry::CTaxDataManager manager;
        const bool opens = manager.Open(context.databasePath, "officer");
        if (unhandledWithReply != 0 || handledWithoutReply != 0 || !opens)
            return std::to_string(unhandledWithReply) + " unhandled with a reply, " +
                   std::to_string(handledWithoutReply) + " handled without one, opens " +
                   (opens ? "1" : "0");
        return {};
    }
    // Each child stores one whole reply before it says it is under way: more
    // replies than children show that kills also fell after replies of their
    // own.
    std::string AtEnd() override {
        const int replies = Query("SELECT COUNT(*) FROM subdata");
        if (replies > kArchiveReplySchedule.kills) return {};
        return "only " + std::to_string(replies) + " replies stored";
    }

private:
    exchange_test::HostFolder host_{FAKE_OSTREL};
};

}  // namespace

const std::vector<Path>& Paths() {
    static const std::vector<Path> paths = {
        LocalDatabaseRow("download", RunDownload, CheckDownload),
        LocalDatabaseRow("issue", RunIssue, CheckIssue),
        LocalDatabaseRow("void", RunVoid, CheckVoid),
        LocalDatabaseRow("blankcancel", RunBlankCancel, CheckBlankCancel),
        LocalDatabaseRow("upload", RunUpload, CheckUpload),
        LocalDatabaseRow("merge", RunMerge, CheckMerge),
        LocalDatabaseRow("dictionary", RunDictionary, CheckDictionary),
        LocalDatabaseRow("taxdata", RunTaxData, CheckTaxData),
        ReceiveRow("KilledAtRandomMomentsEveryMailIsStoredExactlyOnce", false),
        // Receives that return no mail, only a last id past skipped ones, are
        // killed as well.
        ReceiveRow("KilledWithSkippedMailsEveryOtherMailIsStoredExactlyOnce", true),
        {"CrashContacts",
         "KilledAtRandomMomentsTheContactDatabaseStaysWhole",
         "contacts",
         {40, 30000, 20261215},
         Ready::BeforeFirstRound,
         StartContacts,
         Watching<ContactsWatch>},
        {"CrashDraft",
         "KilledWhileReplacingADraftNoDraftIsLost",
         "draft",
         {60, 40000, 20261216},
         Ready::BeforeFirstRound,
         StartDraft,
         Watching<DraftWatch>},
        {"CrashArchiveDraft",
         "KilledWhileSavingAFilingItsDraftStaysWhole",
         "archive-draft",
         {40, 40000, 20261215},
         Ready::AfterFirstRound,
         StartArchiveDraft,
         Watching<ArchiveDraftWatch>},
        {"CrashArchiveReply", "KilledWhileReplyingTheReplyAndTheStateStayTogether", "archive-reply",
         kArchiveReplySchedule, Ready::AfterFirstRound, StartArchiveReply,
         Watching<ArchiveReplyWatch>},
    };
    return paths;
}

const Path* FindPath(const std::string& name) {
    for (const Path& path : Paths()) {
        if (name == path.name) return &path;
    }
    return nullptr;
}

}  // namespace crash_test
