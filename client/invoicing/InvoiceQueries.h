// doQueryInvoice, DetectQueryInvoice and QueryInvoice2: the invoices of the
// logged-in taxpayer read back from the local database.
//
// All three see only invoices whose TAXPAYER_ID is the session's
// (Printparams::TaxpayerId); without an offline login they find nothing. Each
// opens its own connection and only reads.
//
// The invoice list goes to the page as the file html/datagrid_data.json in
// the program folder: a JSON object with "footer" (one object: "NAME" and the
// exact sum of SMALL_SUM over every invoice that passes the filters, written
// as the nearest double), "rows" (the requested page, newest first) and
// "total" (the number of invoices that pass the filters). Voided invoices are
// listed and counted like the others. The file is written by jsoncpp's styled
// writer followed by CR LF, in UTF-8 without byte-order mark, and replaced
// whole (temporary file, then rename); a list without rows deletes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/db/Sqlitedb.h"
#include "client/invoicing/InvoiceLimits.h"

namespace invoicing {

// Check messages of QueryInvoice2.
inline constexpr char kListDateFromInvalid[] =
    "开始日期不是有效的日期，请按“年-月-日”格式输入，例如 2024-05-01！";
inline constexpr char kListDateToInvalid[] =
    "结束日期不是有效的日期，请按“年-月-日”格式输入，例如 2024-05-31！";
inline constexpr char kListNumberInvalid[] = "起止发票号码必须是不超过8位的数字！";
inline constexpr char kListFileNotWritten[] = "发票列表文件无法写入：";

// The list file: <program folder>/html/datagrid_data.json.
std::filesystem::path InvoiceListFilePath();

// doQueryInvoice: runs SetQueryInvoicePage in the page with the invoice's
// items, its main columns and its extension columns. 1 shown, 0 not found
// (also when the extension row cannot be read: logged, no box), -1 after the
// database error box.
int32_t ShowInvoiceDetail(const std::string& invoiceCode, const std::string& invoiceNo);

// DetectQueryInvoice: "0" no such invoice of the taxpayer (or its name code is
// empty), "-2" its state is not normal, "-1" a database error (logged, no
// box), else the invoice's INVOICE_NAME_CODE.
std::string GetInvoiceState(const std::string& invoiceCode, const std::string& invoiceNo);

// ---- QueryInvoice2 --------------------------------------------------------

// The page's texts of QueryInvoice2 read into query values.
struct InvoiceListArgs {
    int64_t pageSize = 0;
    int64_t offset = 0;
    std::string taxItem;     // empty: any
    std::string numberFrom;  // 8 digits, or empty: no bound
    std::string numberTo;    // 8 digits, or empty: no bound
    std::string payer;       // empty: any
    // INVOICE_START_DATE >= fromMs (local midnight starting "date from") and
    // < toMsExclusive (local midnight after "date to").
    std::optional<int64_t> fromMs;
    std::optional<int64_t> toMsExclusive;
};

enum class InvoiceListArgError { None, PageSize, Offset, NumberFrom, NumberTo, DateFrom, DateTo };

// Reads the texts (no database, no box). Page size and offset: decimal
// digits only, 1 to 18 of them. Numbers: empty, or 1 to 8 digits, widened to
// 8 with leading zeros. Dates: empty, or "yyyy-mm-dd" naming a real day.
// Blanks around numbers and dates are ignored; tax item and payer are taken
// as they stand. On an error `args` holds what was read so far.
InvoiceListArgError ReadInvoiceListArgs(std::string_view pageSize, std::string_view offset,
                                        std::string_view taxItem, std::string_view numberFrom,
                                        std::string_view numberTo, std::string_view payer,
                                        std::string_view dateFrom, std::string_view dateTo,
                                        InvoiceListArgs& args);

// The local midnight that starts the day named by a "yyyy-mm-dd" text, and the
// one that starts the next day; nullopt when the text is not such a date.
struct LocalDayBounds {
    int64_t startMs;
    int64_t nextStartMs;
};
std::optional<LocalDayBounds> LocalDayOfDate(std::string_view text);

// One row of the list as the file shows it.
struct InvoiceListRow {
    std::string nameCode, code, no, date, state, taxItemName, payer, sum;
};

// The two statements of the list for `args` (values bound in the order of
// InvoiceListValues): the page, newest first, and the amounts of every
// matching row. The (TAXPAYER_ID, INVOICE_START_DATE) index serves both.
std::string InvoiceListPageSql(const InvoiceListArgs& args);
std::string InvoiceListAmountsSql(const InvoiceListArgs& args);
// Their bound values; they refer to the texts of `taxpayerId` and `args`. The
// page statement takes the page size and the offset after them.
std::vector<SqliteValue> InvoiceListValues(const std::string& taxpayerId,
                                           const InvoiceListArgs& args);

// The page of rows on an open connection (SqliteException on errors).
std::vector<InvoiceListRow> ReadInvoiceListPage(SqliteDb& db, const std::string& taxpayerId,
                                                const InvoiceListArgs& args);

// The number of matching rows and the exact sum of their amounts. An amount
// text that is no decimal number (see Amount::Parse) adds 0 and is logged;
// NULL and the empty text add 0.
struct InvoiceListTotals {
    int64_t count = 0;
    Amount sum;
};
InvoiceListTotals ReadInvoiceListTotals(SqliteDb& db, const std::string& taxpayerId,
                                        const InvoiceListArgs& args);

enum class InvoiceListResult {
    Written,  // the list file holds the page
    Empty,    // no row on the page: the list file is deleted
    Refused,  // a bad argument: box, the list file unchanged
    Failed,   // a database or file error: box, the list file unchanged
};

// QueryInvoice2, page size before offset as the dispatcher hands them.
InvoiceListResult WriteInvoiceListJson(const std::string& pageSize, const std::string& offset,
                                       const std::string& taxItem, const std::string& numberFrom,
                                       const std::string& numberTo, const std::string& payer,
                                       const std::string& dateFrom, const std::string& dateTo);

}  // namespace invoicing
