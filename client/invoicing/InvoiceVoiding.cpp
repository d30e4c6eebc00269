// invoiceCancel and invoiceBlankCancel.
#include "client/invoicing/InvoiceVoiding.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

#include "client/db/Sqlitedb.h"
#include "client/invoicing/ClientTerminals.h"
#include "client/session/MainWindowApi.h"
#include "client/session/OfflineBoxes.h"
#include "client/session/Printparams.h"
#include "platform/log/log.h"
#include "platform/text/text.h"

namespace invoicing {

namespace {

constexpr char kVoidWhere[] = "invoiceCancel";
constexpr char kBlankWhere[] = "invoiceBlankCancel";

bool EightDigitText(const std::string& text) {
    if (text.size() != 8) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

BlankRunCheck Refused(const char* box, std::string reason) {
    BlankRunCheck check;
    check.box = box;
    check.reason = std::move(reason);
    return check;
}

// The clock's time as 13 decimal digits, so that it orders as text among the
// millisecond times that the server sends for its cancel records.
std::string CancelTimeText() {
    char text[32];
    std::snprintf(text, sizeof text, "%013lld", static_cast<long long>(Printparams::NowEpochMs()));
    return text;
}

std::string Run(const std::string& code, const std::string& startNo, const std::string& endNo) {
    return "run " + code + "/" + startNo + "-" + endNo;
}

// A run of blanks to cancel, its page values checked.
struct BlankRun {
    const std::string& startNo;
    const std::string& endNo;
    const std::string& code;
    const std::string& terminalId;
    const std::string& taxpayerId;  // the session's
    const BlankRunCheck& check;
};

// Why the database refuses a run: the check box and the log's reason; no box
// when it takes the run.
struct RunRefusal {
    const char* box = nullptr;
    std::string reason;
};

// The range of the run's terminal that holds the whole run; an open one first.
struct HoldingRange {
    int64_t rowid = 0;
    bool closedByRun = false;
};

std::optional<HoldingRange> FindHoldingRange(SqliteDb& db, const BlankRun& run) {
    SqliteQuery q = db.RunQuery(
        "SELECT rowid, ENDNO, IFUSED IS NOT NULL AND IFUSED <> '1' FROM "
        "KVB_INVOICE_CLIENT WHERE TAXPAYER_ID = ? AND CLIENTID = ? AND "
        "INVOICE_CODE = ? AND CAST(STARTNO AS INTEGER) <= ? AND "
        "CAST(ENDNO AS INTEGER) >= ? ORDER BY 3 DESC, rowid LIMIT 1",
        {Bind::TextOrNull(run.taxpayerId), Bind::Int(run.check.terminal),
         Bind::TextOrNull(run.code), Bind::Int(run.check.start), Bind::Int(run.check.end)});
    if (q.AtEnd()) return std::nullopt;
    HoldingRange range;
    range.rowid = SqliteDb::ParseInteger(q.ColumnText(0));
    // Closed by the run when it ends at the range's last number as stored,
    // leading zeros included.
    range.closedByRun = q.ColumnStr(2) == "1" && q.ColumnStr(1) == run.endNo;
    return range;
}

// The checks of the run against the database: it lies in one range of its
// terminal, holds no issued number and overlaps no run cancelled before.
RunRefusal CheckRunInDatabase(SqliteDb& db, const BlankRun& run,
                              const std::optional<HoldingRange>& range) {
    if (!range)
        return {kBlankRunNotInRange,
                "no range of terminal " + run.terminalId + " holds the whole run"};
    if (db.QueryInteger(
            "SELECT COUNT(*) FROM KVB_INVOICE_MAIN WHERE INVOICE_CODE = ? AND "
            "CAST(INVOICE_NO AS INTEGER) BETWEEN ? AND ?",
            {Bind::TextOrNull(run.code), Bind::Int(run.check.start), Bind::Int(run.check.end)}) > 0)
        return {kBlankRunHoldsIssued, "the run holds an issued number"};
    if (db.QueryInteger("SELECT COUNT(*) FROM KVB_INVOICE_CANCEL WHERE TAXPAYER_ID = ? AND "
                        "INVOICE_CODE = ? AND CAST(START_NO AS INTEGER) <= ? AND "
                        "CAST(END_NO AS INTEGER) >= ?",
                        {Bind::TextOrNull(run.taxpayerId), Bind::TextOrNull(run.code),
                         Bind::Int(run.check.end), Bind::Int(run.check.start)}) > 0)
        return {kBlankRunCancelledBefore, "the run overlaps a run cancelled before"};
    return {};
}

// Writes the run's cancel record, numbered after the highest held.
void InsertCancelRecord(SqliteDb& db, const BlankRun& run, const std::string& cancelTime) {
    int64_t id = 0;
    {
        SqliteQuery q =
            db.RunQuery("SELECT IFNULL(MAX(CANCLE_ID), 0) AS CANCLE_ID FROM KVB_INVOICE_CANCEL");
        id = SqliteDb::ParseInteger(q.AtEnd() ? nullptr : q.ColumnTextByName("CANCLE_ID")) + 1;
    }
    db.RunStatement(
        "INSERT INTO KVB_INVOICE_CANCEL (CANCLE_ID, START_NO, END_NO, INVOICE_CODE, "
        "CANCEL_AMOUNT, TAXPAYER_ID, CANCEL_DATE, CLIENT_ID) VALUES (?, ?, ?, ?, ?, ?, "
        "?, ?)",
        {Bind::Int(id), Bind::Text(run.startNo), Bind::Text(run.endNo), Bind::TextOrNull(run.code),
         Bind::Text(std::to_string(run.check.count)), Bind::TextOrNull(run.taxpayerId),
         Bind::Text(cancelTime), Bind::Int(run.check.terminal)});
}

// Checks and records the run in the open database. The checks and the writes
// see the same rows: all in one transaction, rolled back on a refusal (before
// its box). Database errors are thrown.
RunRefusal RecordBlankRun(SqliteDb& db, const BlankRun& run, const std::string& cancelTime) {
    Transaction tx(db);
    const std::optional<HoldingRange> range = FindHoldingRange(db, run);
    RunRefusal refusal = CheckRunInDatabase(db, run, range);
    if (refusal.box) return refusal;
    InsertCancelRecord(db, run, cancelTime);
    if (range->closedByRun)
        db.RunStatement("UPDATE KVB_INVOICE_CLIENT SET IFUSED = '1' WHERE rowid = ?",
                        {Bind::Int(range->rowid)});
    tx.Commit();
    return refusal;
}

}  // namespace

BlankRunCheck CheckBlankRun(const std::string& startNo, const std::string& endNo,
                            const std::string& pageTaxpayerId, const std::string& terminalId,
                            const std::string& sessionTaxpayerId) {
    if (sessionTaxpayerId.empty()) return Refused(kBlankCancelNoLogin, "no offline login");
    if (!pageTaxpayerId.empty() && pageTaxpayerId != sessionTaxpayerId)
        return Refused(kBlankCancelOtherTaxpayer,
                       "taxpayer '" + pageTaxpayerId + "' is not the session's");
    if (!EightDigitText(startNo) || !EightDigitText(endNo))
        return Refused(kBlankNoNotEightDigits,
                       "start '" + startNo + "' or end '" + endNo + "' is not 8 decimal digits");
    BlankRunCheck check;
    ParseNumber(startNo, check.start);
    ParseNumber(endNo, check.end);
    if (check.start > check.end)
        return Refused(kBlankStartAfterEnd, "start " + startNo + " lies after end " + endNo);
    if (!ParseNumber(terminalId, check.terminal))
        return Refused(kBlankBadTerminalId, "terminal id '" + terminalId + "' is no integer");
    check.count = check.end - check.start + 1;
    check.ok = true;
    return check;
}

int32_t VoidInvoice(const std::string& code, const std::string& no) {
    try {
        const std::string taxpayerId = Printparams::TaxpayerId;
        if (taxpayerId.empty()) {
            platform::log::Warning(
                kVoidWhere, "no offline login; invoice " + code + "/" + no + " left as it is");
            return 0;
        }
        const int64_t now = Printparams::NowEpochMs();
        SqliteDb db;
        int changed = 0;
        try {
            db.OpenFile(Printparams::LocalDatabasePath.str());
            // Only a normal invoice of the session's taxpayer: a void one
            // keeps its first time of voiding.
            changed = db.RunStatement(
                "UPDATE KVB_INVOICE_MAIN SET INVOICE_STATE = 3, INVALID_DATE = ? WHERE "
                "INVOICE_CODE = ? AND INVOICE_NO = ? AND TAXPAYER_ID = ? AND INVOICE_STATE = 1",
                {Bind::Int(now), Bind::TextOrNull(code), Bind::TextOrNull(no),
                 Bind::TextOrNull(taxpayerId)});
        } catch (const SqliteException& e) {
            db.CloseFile();
            platform::log::Error(kVoidWhere,
                                 "invoice " + code + "/" + no + " not voided: local database " +
                                     Printparams::LocalDatabasePath.str() + ": " + e.what());
            return 0;
        }
        db.CloseFile();
        if (changed == 0) {
            platform::log::Info(kVoidWhere, "invoice " + code + "/" + no +
                                                " not voided: no normal invoice of taxpayer " +
                                                taxpayerId + " has that code and number");
            return 0;
        }
        return 1;
    } catch (const std::exception& e) {
        platform::log::Error(kVoidWhere, std::string("failed: ") + e.what());
        return 0;
    }
}

BlankCancelResult CancelBlankInvoices(const std::string& startNo, const std::string& endNo,
                                      const std::string& code, const std::string& taxpayerId,
                                      const std::string& terminalId, const std::string&) {
    try {
        const std::string sessionTaxpayer = Printparams::TaxpayerId;
        const BlankRunCheck check =
            CheckBlankRun(startNo, endNo, taxpayerId, terminalId, sessionTaxpayer);
        if (!check.ok) {
            platform::log::Warning(kBlankWhere,
                                   Run(code, startNo, endNo) + " refused: " + check.reason);
            offline::ShowCheckBox(check.box);
            return BlankCancelResult::Refused;
        }
        const std::string cancelTime = CancelTimeText();
        const std::string count = std::to_string(check.count);
        const BlankRun run{startNo, endNo, code, terminalId, sessionTaxpayer, check};

        RunRefusal refusal;
        SqliteDb db;
        try {
            db.OpenFile(Printparams::LocalDatabasePath.str());
            refusal = RecordBlankRun(db, run, cancelTime);
        } catch (const SqliteException& e) {
            // The transaction, if open, is rolled back before the box.
            db.CloseFile();
            platform::log::Error(kBlankWhere,
                                 Run(code, startNo, endNo) + " not recorded: local database " +
                                     Printparams::LocalDatabasePath.str() + ": " + e.what());
            offline::ShowErrorBox(e);
            return BlankCancelResult::Failed;
        }
        db.CloseFile();
        if (refusal.box) {
            platform::log::Warning(kBlankWhere,
                                   Run(code, startNo, endNo) + " refused: " + refusal.reason);
            offline::ShowCheckBox(refusal.box);
            return BlankCancelResult::Refused;
        }
        platform::log::Info(kBlankWhere, Run(code, startNo, endNo) + " recorded (" + count +
                                             " forms, terminal " + terminalId + ")");
        // The command gives the page no result: a page that wants to know
        // that the run was recorded defines the function below.
        if (MainWindowApi* window = frmMain()) {
            window->RunPageScript(std::string("javascript:if (typeof ") + kBlankRecordedFunction +
                                  " === 'function') " + kBlankRecordedFunction + "('" +
                                  platform::text::EscapeJsString(startNo) + "', '" +
                                  platform::text::EscapeJsString(endNo) + "', '" +
                                  platform::text::EscapeJsString(code) + "');");
        }
        return BlankCancelResult::Recorded;
    } catch (const std::exception& e) {
        platform::log::Error(kBlankWhere, std::string("failed: ") + e.what());
        return BlankCancelResult::Failed;
    }
}

}  // namespace invoicing
