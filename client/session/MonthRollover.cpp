// The month-to-date roll-over of unit Printparams.
#include <utility>
#include <vector>

#include "client/db/Sqlitedb.h"
#include "client/session/Printparams.h"
#include "platform/log/log.h"

namespace Printparams {

// Zeroes MONTH_TO_DATE_SUM on each counted row (IS_AMOUNT '1') of the taxpayer whose last invoice
// date lies before monthStartMs, and returns how many rows were reset. A NULL date reads as 0, so
// such a row is reset whenever monthStartMs is positive. Example: with monthStartMs 1000, a row
// dated 999 is reset and a row dated 1000 is kept.
int RollOverMonthToDateSums(SqliteDb& db, std::string_view taxpayerId, int64_t monthStartMs) {
    // Read the rows first, then update: no cursor stays open over the table
    // while it changes.
    std::vector<std::pair<std::string, int64_t>> rows;
    {
        SqliteQuery q = db.RunQuery(
            "SELECT AMOUNT_ID, IFNULL(LAST_INVOICEDATE, 0) AS LAST_INVOICEDATE "
            "FROM KVB_TAXPAYER_AMOUNT WHERE TAXPAYER_ID = ? AND IS_AMOUNT = '1'",
            {Bind::TextOrNull(taxpayerId)});
        for (; !q.AtEnd(); q.Advance()) {
            rows.emplace_back(q.ColumnStrByName("AMOUNT_ID"),
                              SqliteDb::ParseInteger(q.ColumnTextByName("LAST_INVOICEDATE")));
        }
    }
    int reset = 0;
    for (const auto& [amountId, lastDate] : rows) {
        if (lastDate >= monthStartMs) continue;
        db.RunStatement("UPDATE KVB_TAXPAYER_AMOUNT SET MONTH_TO_DATE_SUM = 0 WHERE AMOUNT_ID = ?",
                        {Bind::TextOrNull(amountId)});
        ++reset;
    }
    return reset;
}

// Uses the local database file, the session's TaxpayerId and the start of the current local month.
// Returns 1 when all of it ran, and -1 after logging on any exception; the number of reset rows is
// dropped.
int ResetMonthToDateSums() {
    try {
        SqliteDb db;
        db.OpenFile(LocalDatabasePath.str());
        RollOverMonthToDateSums(db, TaxpayerId, LocalMonthStartEpochMs(NowEpochMs()));
        db.CloseFile();
        return 1;
    } catch (const std::exception& e) {
        platform::log::Error("ResetMonthToDateSums", std::string("failed: ") + e.what());
        return -1;
    } catch (...) {
        platform::log::Error("ResetMonthToDateSums", "failed with an unknown exception");
        return -1;
    }
}

}  // namespace Printparams
