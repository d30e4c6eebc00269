// doQueryInvoice, DetectQueryInvoice and QueryInvoice2.
#include "client/invoicing/InvoiceQueries.h"

#include <json/json.h>
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "client/db/Sqlitedb.h"
#include "client/invoicing/InvoiceLimits.h"
#include "client/session/MainWindowApi.h"
#include "client/session/OfflineBoxes.h"
#include "client/session/Printparams.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/text/text.h"

namespace invoicing {

namespace {

using platform::text::kSpaceTab;
using platform::text::Trim;

// Log locations, named after the three page commands.
constexpr char kDetailWhere[] = "doQueryInvoice";
constexpr char kStateWhere[] = "DetectQueryInvoice";
constexpr char kListWhere[] = "QueryInvoice2";

// 24 × 60 × 60 × 1000.
constexpr int64_t kMsPerDay = 86400000;
// Lets argument checks raise the same box the database shows for a LIMIT or OFFSET that is no
// integer.
constexpr int kSqliteMismatch = 20;  // SQLITE_MISMATCH

// The list is asked for again and again while a page pages through it. Its
// connection is kept from one query to the next (a new one reads the schema
// anew and starts with an empty page cache, which cost more than the query);
// it holds no lock between queries and sees every other connection's writes.
// It is opened again when the database path or the file under it changes,
// and dropped after an error. Page commands run on the user-interface thread
// only.
class ListConnection {
public:
    // Reopens when the connection is closed, the path differs, the file cannot be stat-ed, or its
    // device or inode differs from the last opening, as when the file was replaced under the same
    // name.
    SqliteDb& For(const std::string& path) {
        struct stat st {};
        const bool there = ::stat(path.c_str(), &st) == 0;
        if (!db_.IsOpen() || path != path_ || !there || st.st_dev != dev_ || st.st_ino != ino_) {
            db_.CloseFile();
            db_.OpenFile(path);
            path_ = path;
            // The identity is taken after opening; if this stat fails the old identity stays, and
            // the next call reopens because the file cannot be stat-ed.
            if (::stat(path.c_str(), &st) == 0) {
                dev_ = st.st_dev;
                ino_ = st.st_ino;
            }
        }
        return db_;
    }
    // Called after a database error so the next query reopens instead of reusing the failed
    // connection.
    void Drop() { db_.CloseFile(); }

private:
    SqliteDb db_;
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// One connection for the process, built on first use; only the list query uses it.
ListConnection& KeptListConnection() {
    static ListConnection connection;
    return connection;
}

// The invoice columns handed to the page, in this order (INVOICE_ID is read
// for the item and extension lookups only).
constexpr const char* kMainColumns[] = {"INVOICE_NO",
                                        "INVOICE_CODE",
                                        "INVOICE_QUERY_CODE",
                                        "INVOICE_RANDOM_CODE",
                                        "INVOICE_SIGN_CODE",
                                        "INVOICE_START_DATE",
                                        "TAXPAYER_ID",
                                        "INVOICE_STATE",
                                        "PAYEE",
                                        "TEL",
                                        "TAXREGISTERNO",
                                        "TAX_NO",
                                        "PAYER",
                                        "PAYER_MOBILE",
                                        "SMALL_SUM",
                                        "TAX_ITEM",
                                        "OPERATOR",
                                        "TAX_CODE",
                                        "TAX_NAME",
                                        "CLIENTID",
                                        "PAYER_TYPE",
                                        "PAYER_TAXREGISTERNO",
                                        "INVOICE_NAME_CODE",
                                        "INVOICE_PROJECT_CODE"};

// Values are paired with these names by position, and every name is sent even when the invoice has
// no extension row.
constexpr const char* kExtensionColumns[] = {"PROJECT_NAME",
                                             "PROJECT_NO",
                                             "ROOM_NO",
                                             "BUILDING_AREA",
                                             "PRICE",
                                             "FUNDS_PROPERTY",
                                             "TAX_RATE",
                                             "TAX_AMT",
                                             "TAX_EVIDENCE_NO",
                                             "IS_CHIEF_CONTRACT",
                                             "IS_BRANCH_CONTRACT",
                                             "PROJECT_ACCOUNTS",
                                             "PROXY_ARREST_TAX_AMT",
                                             "PROXY_INVOICE_APPLY_NO",
                                             "COVERAGE",
                                             "POLICY_NO",
                                             "END_NO",
                                             "PREMIUM_AMOUNT",
                                             "VESSEL_TAX",
                                             "OVERDUE_FINE",
                                             "RE_CHECK",
                                             "CAUSE_OF_PAYMENT",
                                             "ADDRESS",
                                             "BANK",
                                             "VESSEL",
                                             "DATE_ARRIVAL",
                                             "BANK_ACCOUNT",
                                             "ORIGIN",
                                             "LOAD_PORT",
                                             "DIS_PORT",
                                             "DESTINATION",
                                             "BL_NO",
                                             "DATE_SAILED",
                                             "BUSINESS_LICENSE_NO",
                                             "CONSIGNEE_NAME",
                                             "CONSIGNEE_TAXREGISTERNO",
                                             "REMARKS",
                                             "ISSUED_BY"};

// Joins names for a SELECT list: {"A", "B"} gives "A, B".
std::string ColumnList(const char* const* names, size_t count) {
    std::string list;
    for (size_t k = 0; k < count; ++k) {
        if (k) list += ", ";
        list += names[k];
    }
    return list;
}

std::string InvoiceName(const std::string& code, const std::string& no) {
    return "invoice " + code + "/" + no;
}

void LogDatabaseError(const char* where, const SqliteException& e) {
    platform::log::Error(
        where, "local database " + Printparams::LocalDatabasePath.str() + ": " + e.what());
}

// ---- the detail ------------------------------------------------------------

// "NAME=value;" for each name and value.
void AppendPair(std::string& text, const char* name, const std::string& value) {
    // Values go in as they are; the whole text is escaped once, when it is put into the script.
    text += name;
    text += '=';
    text += value;
    text += ';';
}

// stackN.push("a","b"); with each value escaped for its double-quoted string.
std::string PushList(int stack, const std::vector<std::string>& values) {
    // Example: stack 2 and {"1", "2.5"} give stack2.push("1","2.5");, and an empty list gives
    // stack2.push();.
    std::string text = "stack" + std::to_string(stack) + ".push(";
    for (size_t k = 0; k < values.size(); ++k) {
        if (k) text += ',';
        text += '"' + platform::text::EscapeJsString(values[k]) + '"';
    }
    return text + ");";
}

// ---- the list --------------------------------------------------------------

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An invoice number bound: empty, or 1 to 8 digits widened to 8.
bool ReadNumberBound(std::string_view text, std::string& out) {
    // Example: " 123 " trims to "123" and widens to "00000123", so a text comparison against
    // eight-digit numbers follows numeric order; a blank bound stays empty and adds no condition.
    text = Trim(text, kSpaceTab);
    out.clear();
    if (text.empty()) return true;
    int64_t number = 0;
    // More than 8 characters, or anything but digits, is refused.
    if (text.size() > 8 || !ParseDigits(text, number)) return false;
    out.assign(8 - text.size(), '0');
    out += text;
    return true;
}

// Codes outside these four return null, and the caller then lists the code itself.
const char* TaxItemName(const std::string& code) {
    if (code == "FWY") return "服务业";
    if (code == "FWYAH") return "其他服务业";
    if (code == "JZY") return "建筑业";
    if (code == "XSBDC") return "销售不动产";
    return nullptr;
}

// Only states "1" and "3" get names; any other state is listed as stored.
std::string StateName(const std::string& state) {
    if (state == "1") return "正常票";
    if (state == "3") return "作废票";
    return state;
}

// The WHERE clause of the list; InvoiceListValues binds its values in order.
std::string ListWhere(const InvoiceListArgs& args) {
    // Clauses must be added in the order InvoiceListValues pushes their values; the page SQL then
    // appends LIMIT ? OFFSET ?.
    std::string sql = " WHERE TAXPAYER_ID = ?";
    if (!args.taxItem.empty()) sql += " AND TAX_ITEM = ?";
    if (!args.numberFrom.empty()) sql += " AND INVOICE_NO >= ?";
    if (!args.numberTo.empty()) sql += " AND INVOICE_NO <= ?";
    if (!args.payer.empty()) sql += " AND PAYER = ?";
    // Times are stored as integers; integer bounds keep the comparison
    // numeric and let the (TAXPAYER_ID, INVOICE_START_DATE) index serve it.
    if (args.fromMs) sql += " AND INVOICE_START_DATE >= ?";
    // The bound is the start of the day after dateTo, so that whole day is included.
    if (args.toMsExclusive) sql += " AND INVOICE_START_DATE < ?";
    return sql;
}

// The list's date column: the local date and time of the stored instant, or
// the stored text itself when it is no such instant.
std::string ListDate(const std::string& stored, const std::string& code, const std::string& no) {
    try {
        // Any exception from the formatting falls back to the stored text, with a warning naming
        // the invoice.
        return Printparams::FormatEpochMs(stored);
    } catch (const std::exception& e) {
        platform::log::Warning(kListWhere, InvoiceName(code, no) + ": INVOICE_START_DATE '" +
                                               stored + "' is listed as stored: " + e.what());
        return stored;
    }
}

std::string StyledJson(const Json::Value& root) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    return writer.write(root);
#pragma GCC diagnostic pop
}

// Logs the reason, shows the file's path in a check box and reports Failed.
InvoiceListResult ListFileFailure(const std::string& why) {
    platform::log::Error(kListWhere, "list file: " + why);
    offline::ShowCheckBox(kListFileNotWritten + InvoiceListFilePath().string());
    return InvoiceListResult::Failed;
}

}  // namespace

std::filesystem::path InvoiceListFilePath() {
    // One fixed file that each list query either replaces or deletes.
    return platform::process::ProgramFolder() / "html" / "datagrid_data.json";
}

// ---- doQueryInvoice --------------------------------------------------------

int32_t ShowInvoiceDetail(const std::string& invoiceCode, const std::string& invoiceNo) {
    // Returns 0 when the invoice is not found or its extension row cannot be read, -1 on a
    // database error in the main or item read, and 1 once the script has been handed on, whether
    // or not a window took it.
    const std::string invoice = InvoiceName(invoiceCode, invoiceNo);
    std::string mainText, extensionText;
    std::vector<std::string> names, sums, prices, amounts;
    int64_t invoiceId = 0;
    try {
        SqliteDb db;
        try {
            db.OpenFile(Printparams::LocalDatabasePath.str());
            {
                // INVOICE_ID is column 0, so the page columns start at 1; the taxpayer filter
                // leaves out other taxpayers' invoices with the same code and number.
                SqliteQuery q = db.RunQuery(
                    "SELECT INVOICE_ID, " + ColumnList(kMainColumns, std::size(kMainColumns)) +
                        " FROM KVB_INVOICE_MAIN WHERE INVOICE_NO = ? AND INVOICE_CODE = ? AND "
                        "TAXPAYER_ID = ? LIMIT 1",
                    {Bind::TextOrNull(invoiceNo), Bind::TextOrNull(invoiceCode),
                     Bind::TextOrNull(Printparams::TaxpayerId)});
                if (q.AtEnd()) {
                    db.CloseFile();
                    platform::log::Info(kDetailWhere, invoice + " of taxpayer '" +
                                                          Printparams::TaxpayerId + "' not found");
                    return 0;
                }
                // The id links the item and extension rows read next.
                invoiceId = SqliteDb::ParseInteger(q.ColumnText(0));
                for (size_t k = 0; k < std::size(kMainColumns); ++k)
                    AppendPair(mainText, kMainColumns[k], q.ColumnStr(static_cast<int>(k) + 1));
            }
            AppendPair(mainText, "OPERATORNAME", Printparams::UserName);
            AppendPair(mainText, "MAINTAXBUREAUID", Printparams::MainTaxBureau);
            AppendPair(mainText, "MAINTAXBUREAUNAME", Printparams::DutyOrganName);

            // Items come in INVOICE_ITEM_ID order, and the four vectors stay parallel: index k of
            // each belongs to one item.
            for (SqliteQuery q =
                     db.RunQuery("SELECT ITEM_NAME, SUM, PRICE, AMOUNT FROM KVB_INVOICE_ITEM WHERE "
                                 "INVOICE_ID = ? ORDER BY INVOICE_ITEM_ID",
                                 {Bind::Int(invoiceId)});
                 !q.AtEnd(); q.Advance()) {
                names.push_back(q.ColumnStr(0));
                sums.push_back(q.ColumnStr(1));
                prices.push_back(q.ColumnStr(2));
                amounts.push_back(q.ColumnStr(3));
            }
        } catch (const SqliteException& e) {
            // Errors in the main or item read close the file, log, show the database box and
            // return -1.
            db.CloseFile();
            LogDatabaseError(kDetailWhere, e);
            offline::ShowErrorBox(e);
            return -1;
        }

        // The extension row; a failure here ends the command quietly with 0.
        try {
            // Sized before the read, so a missing extension row still yields every name with an
            // empty value.
            std::vector<std::string> values(std::size(kExtensionColumns));
            SqliteQuery q = db.RunQuery(
                "SELECT " + ColumnList(kExtensionColumns, std::size(kExtensionColumns)) +
                    " FROM KVB_INVOICE_EXTEND WHERE INVOICE_ID = ? LIMIT 1",
                {Bind::Int(invoiceId)});
            if (!q.AtEnd())
                for (size_t k = 0; k < values.size(); ++k)
                    values[k] = q.ColumnStr(static_cast<int>(k));
            for (size_t k = 0; k < values.size(); ++k)
                AppendPair(extensionText, kExtensionColumns[k], values[k]);
        } catch (const SqliteException& e) {
            db.CloseFile();
            platform::log::Error(kDetailWhere, invoice +
                                                   ": the extension row cannot be read, "
                                                   "the page is not called: " +
                                                   e.what());
            return 0;
        }
        db.CloseFile();
    } catch (const std::exception& e) {
        // Any other exception returns -1 with a log line but no box.
        platform::log::Error(kDetailWhere, invoice + ": failed: " + e.what());
        return -1;
    }

    // One script declares four arrays, fills them with PushList, then calls SetQueryInvoicePage
    // with the two "NAME=value;" texts as single-quoted strings.
    std::string script =
        "javascript:var stack1=new Array();var stack2=new Array();var stack3=new Array();"
        "var stack4=new Array();";
    script += PushList(1, names);
    script += PushList(2, sums);
    script += PushList(3, prices);
    script += PushList(4, amounts);
    script += "SetQueryInvoicePage(stack1, stack2, stack3, stack4, '" +
              platform::text::EscapeJsString(mainText) + "', '" +
              platform::text::EscapeJsString(extensionText) + "')";
    // Without a main window, or when the page refuses the script, only a warning is logged; the
    // result is still 1.
    if (MainWindowApi* window = frmMain()) {
        if (!window->RunPageScript(script))
            platform::log::Warning(kDetailWhere,
                                   invoice + ": the page did not take SetQueryInvoicePage");
    } else {
        platform::log::Warning(kDetailWhere, invoice + ": no main window to show it in");
    }
    return 1;
}

// ---- DetectQueryInvoice ----------------------------------------------------

std::string GetInvoiceState(const std::string& invoiceCode, const std::string& invoiceNo) {
    // Answers in text: "0" when not found or when the name code is empty, "-1" on any error, "-2"
    // when the state is not "1", else INVOICE_NAME_CODE.
    try {
        SqliteDb db;
        std::string state, nameCode;
        try {
            db.OpenFile(Printparams::LocalDatabasePath.str());
            SqliteQuery q = db.RunQuery(
                "SELECT INVOICE_STATE, INVOICE_NAME_CODE FROM KVB_INVOICE_MAIN WHERE "
                "TAXPAYER_ID = ? AND INVOICE_NO = ? AND INVOICE_CODE = ? LIMIT 1",
                {Bind::TextOrNull(Printparams::TaxpayerId), Bind::TextOrNull(invoiceNo),
                 Bind::TextOrNull(invoiceCode)});
            if (q.AtEnd()) return "0";
            state = q.ColumnStr(0);
            nameCode = q.ColumnStr(1);
        } catch (const SqliteException& e) {
            LogDatabaseError(kStateWhere, e);
            return "-1";
        }
        // Example: an invoice stored with state "3" gives "-2" although it exists.
        if (state != "1") return "-2";
        return nameCode.empty() ? "0" : nameCode;
    } catch (const std::exception& e) {
        platform::log::Error(kStateWhere,
                             InvoiceName(invoiceCode, invoiceNo) + ": failed: " + e.what());
        return "-1";
    }
}

// ---- QueryInvoice2 ---------------------------------------------------------

std::optional<LocalDayBounds> LocalDayOfDate(std::string_view text) {
    // Only the exact ten-character form yyyy-mm-dd is accepted; the caller trims blanks before
    // this.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    for (size_t k : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!IsDigit(text[k])) return std::nullopt;
    // Reads a run of digits already checked above: number(5, 2) is the month.
    const auto number = [&](size_t at, size_t digits) {
        int value = 0;
        for (size_t k = at; k < at + digits; ++k) value = value * 10 + (text[k] - '0');
        return static_cast<int16_t>(value);
    };
    try {
        // Noon of the day, clear of any daylight-saving change at midnight;
        // its day start is the day's true local midnight.
        const int64_t noon = Printparams::LocalEpochMsFromFields(number(0, 4), number(5, 2),
                                                                 number(8, 2), 12, 0, 0, 0);
        // Taking both starts from noons a day apart gives true local midnights even on 23- or
        // 25-hour days: noon plus 24 hours lands at 11:00 or 13:00 of the next day, still within
        // it.
        const LocalDayBounds bounds{Printparams::LocalDayStartEpochMs(noon),
                                    Printparams::LocalDayStartEpochMs(noon + kMsPerDay)};
        // A next start that is not after this start is treated as no valid day.
        if (bounds.nextStartMs <= bounds.startMs) return std::nullopt;
        return bounds;
    } catch (const std::exception&) {
        // Any exception from the conversion means no date.
        return std::nullopt;
    }
}

// Stops at the first bad argument and says which, possibly leaving args partly filled. Page size
// and offset are trimmed and need 1 to 18 digits, so negative or blank values are refused; tax
// item and payer are kept untrimmed.
InvoiceListArgError ReadInvoiceListArgs(std::string_view pageSize, std::string_view offset,
                                        std::string_view taxItem, std::string_view numberFrom,
                                        std::string_view numberTo, std::string_view payer,
                                        std::string_view dateFrom, std::string_view dateTo,
                                        InvoiceListArgs& args) {
    if (!ParseDigits(Trim(pageSize, kSpaceTab), args.pageSize))
        return InvoiceListArgError::PageSize;
    if (!ParseDigits(Trim(offset, kSpaceTab), args.offset)) return InvoiceListArgError::Offset;
    args.taxItem.assign(taxItem);
    args.payer.assign(payer);
    if (!ReadNumberBound(numberFrom, args.numberFrom)) return InvoiceListArgError::NumberFrom;
    if (!ReadNumberBound(numberTo, args.numberTo)) return InvoiceListArgError::NumberTo;
    // Cleared first so that a reused args keeps no date bound from an earlier call.
    args.fromMs.reset();
    args.toMsExclusive.reset();
    dateFrom = Trim(dateFrom, kSpaceTab);
    if (!dateFrom.empty()) {
        const std::optional<LocalDayBounds> day = LocalDayOfDate(dateFrom);
        if (!day) return InvoiceListArgError::DateFrom;
        args.fromMs = day->startMs;
    }
    dateTo = Trim(dateTo, kSpaceTab);
    if (!dateTo.empty()) {
        const std::optional<LocalDayBounds> day = LocalDayOfDate(dateTo);
        if (!day) return InvoiceListArgError::DateTo;
        // The same date given as both bounds therefore covers exactly that one local day.
        args.toMsExclusive = day->nextStartMs;
    }
    return InvoiceListArgError::None;
}

std::string InvoiceListPageSql(const InvoiceListArgs& args) {
    // INVOICE_ID breaks ties between equal dates, so the order is the same on every call and
    // OFFSET neither repeats nor skips rows sharing a date.
    return "SELECT INVOICE_NO, INVOICE_CODE, INVOICE_START_DATE, INVOICE_STATE, PAYER, "
           "SMALL_SUM, TAX_ITEM, INVOICE_NAME_CODE FROM KVB_INVOICE_MAIN" +
           ListWhere(args) + " ORDER BY INVOICE_START_DATE DESC, INVOICE_ID DESC LIMIT ? OFFSET ?";
}

std::string InvoiceListAmountsSql(const InvoiceListArgs& args) {
    // The same WHERE without LIMIT, so the totals cover every matching invoice, not only the page.
    return "SELECT SMALL_SUM, INVOICE_CODE, INVOICE_NO FROM KVB_INVOICE_MAIN" + ListWhere(args);
}

std::vector<SqliteValue> InvoiceListValues(const std::string& taxpayerId,
                                           const InvoiceListArgs& args) {
    std::vector<SqliteValue> values;
    // The taxpayer is always the first value, matching the first placeholder of ListWhere.
    values.push_back(Bind::TextOrNull(taxpayerId));
    if (!args.taxItem.empty()) values.push_back(Bind::Text(args.taxItem));
    if (!args.numberFrom.empty()) values.push_back(Bind::Text(args.numberFrom));
    if (!args.numberTo.empty()) values.push_back(Bind::Text(args.numberTo));
    if (!args.payer.empty()) values.push_back(Bind::Text(args.payer));
    if (args.fromMs) values.push_back(Bind::Int(*args.fromMs));
    if (args.toMsExclusive) values.push_back(Bind::Int(*args.toMsExclusive));
    return values;
}

std::vector<InvoiceListRow> ReadInvoiceListPage(SqliteDb& db, const std::string& taxpayerId,
                                                const InvoiceListArgs& args) {
    std::vector<SqliteValue> values = InvoiceListValues(taxpayerId, args);
    // LIMIT then OFFSET, matching the last two placeholders of the page SQL.
    values.push_back(Bind::Int(args.pageSize));
    values.push_back(Bind::Int(args.offset));
    std::vector<InvoiceListRow> rows;
    for (SqliteQuery q =
             db.RunQuery(InvoiceListPageSql(args), SqliteValues(values.data(), values.size()));
         !q.AtEnd(); q.Advance()) {
        InvoiceListRow row;
        row.no = q.ColumnStr(0);
        row.code = q.ColumnStr(1);
        // Formatted for display only; the sort used the stored integer.
        row.date = ListDate(q.ColumnStr(2), row.code, row.no);
        row.state = StateName(q.ColumnStr(3));
        row.payer = q.ColumnStr(4);
        row.sum = q.ColumnStr(5);
        std::string item = q.ColumnStr(6);
        const char* itemName = TaxItemName(item);
        // Falls back to the raw code when it has no known name.
        row.taxItemName = itemName ? std::string(itemName) : std::move(item);
        row.nameCode = q.ColumnStr(7);
        rows.push_back(std::move(row));
    }
    return rows;
}

InvoiceListTotals ReadInvoiceListTotals(SqliteDb& db, const std::string& taxpayerId,
                                        const InvoiceListArgs& args) {
    const std::vector<SqliteValue> values = InvoiceListValues(taxpayerId, args);
    InvoiceListTotals totals;
    for (SqliteQuery q =
             db.RunQuery(InvoiceListAmountsSql(args), SqliteValues(values.data(), values.size()));
         !q.AtEnd(); q.Advance()) {
        // Every matching row counts, including rows whose amount is empty or unreadable.
        ++totals.count;
        const char* text = q.ColumnText(0);
        if (!text || !*text) continue;
        if (const std::optional<Amount> amount = Amount::Parse(text)) {
            // Example: "10.50", NULL and "x" give a count of 3 and a sum of 10.50, with one
            // warning for "x".
            totals.sum = totals.sum + *amount;
        } else {
            // Issued amounts are always numbers; anything else adds nothing
            // rather than a guess.
            platform::log::Warning(kListWhere, InvoiceName(q.ColumnStr(1), q.ColumnStr(2)) +
                                                   ": SMALL_SUM '" + text +
                                                   "' is no amount and adds 0 to the sum");
        }
    }
    return totals;
}

// Returns Refused after a box for bad arguments, Empty after deleting the file when the page has
// no rows, Failed on a database or file error, and Written once the JSON has replaced the file.
InvoiceListResult WriteInvoiceListJson(const std::string& pageSize, const std::string& offset,
                                       const std::string& taxItem, const std::string& numberFrom,
                                       const std::string& numberTo, const std::string& payer,
                                       const std::string& dateFrom, const std::string& dateTo) {
    try {
        InvoiceListArgs args;
        switch (ReadInvoiceListArgs(pageSize, offset, taxItem, numberFrom, numberTo, payer,
                                    dateFrom, dateTo, args)) {
            case InvoiceListArgError::None:
                break;
            case InvoiceListArgError::PageSize:
            case InvoiceListArgError::Offset: {
                // As the list query itself fails on a LIMIT or OFFSET that is
                // no integer.
                platform::log::Warning(kListWhere, "page size '" + pageSize + "' or offset '" +
                                                       offset + "' is not a whole number");
                offline::ShowErrorBox(SqliteException(kSqliteMismatch, "datatype mismatch"));
                return InvoiceListResult::Refused;
            }
            case InvoiceListArgError::NumberFrom:
            case InvoiceListArgError::NumberTo:
                platform::log::Warning(kListWhere, "number bound '" + numberFrom + "' / '" +
                                                       numberTo + "' is not up to 8 digits");
                offline::ShowCheckBox(kListNumberInvalid);
                return InvoiceListResult::Refused;
            case InvoiceListArgError::DateFrom:
                platform::log::Warning(kListWhere,
                                       "date from '" + dateFrom + "' is no yyyy-mm-dd date");
                offline::ShowCheckBox(kListDateFromInvalid);
                return InvoiceListResult::Refused;
            case InvoiceListArgError::DateTo:
                platform::log::Warning(kListWhere,
                                       "date to '" + dateTo + "' is no yyyy-mm-dd date");
                offline::ShowCheckBox(kListDateToInvalid);
                return InvoiceListResult::Refused;
        }

        // Copied once so that both queries filter by the same taxpayer.
        const std::string taxpayerId = Printparams::TaxpayerId;
        std::vector<InvoiceListRow> page;
        InvoiceListTotals totals;
        ListConnection& connection = KeptListConnection();
        try {
            SqliteDb& db = connection.For(Printparams::LocalDatabasePath.str());
            page = ReadInvoiceListPage(db, taxpayerId, args);
            if (page.empty()) {
                std::error_code ec;
                std::filesystem::remove(InvoiceListFilePath(), ec);
                // A file that is already missing is not an error for remove, so Empty is returned
                // then as well.
                if (ec) return ListFileFailure("cannot delete: " + ec.message());
                return InvoiceListResult::Empty;
            }
            // Read only when the page has rows; an empty page returns before this.
            totals = ReadInvoiceListTotals(db, taxpayerId, args);
        } catch (const SqliteException& e) {
            // Drops the kept connection so the next query opens afresh.
            connection.Drop();
            LogDatabaseError(kListWhere, e);
            offline::ShowErrorBox(e);
            return InvoiceListResult::Failed;
        }

        Json::Value root(Json::objectValue);
        Json::Value& rows = root["rows"] = Json::Value(Json::arrayValue);
        // Row fields are moved into the JSON, which leaves page spent after this loop.
        for (InvoiceListRow& r : page) {
            Json::Value row(Json::objectValue);
            row["INVOICENAME"] = std::move(r.nameCode);
            row["INVOICE_CODE"] = std::move(r.code);
            row["INVOICE_NO"] = std::move(r.no);
            row["INVOICE_START_DATE"] = std::move(r.date);
            row["INVOICE_STATE"] = std::move(r.state);
            row["NAME"] = std::move(r.taxItemName);
            row["PAYER"] = std::move(r.payer);
            row["SMALL_SUM"] = std::move(r.sum);
            rows.append(std::move(row));
        }
        Json::Value footer(Json::objectValue);
        footer["NAME"] = "开票总金额:";
        // Only the footer sum is a JSON number, the exact total converted to the nearest double;
        // row amounts stay the stored text.
        footer["SMALL_SUM"] = totals.sum.ToDouble();
        root["footer"] = Json::Value(Json::arrayValue);
        root["footer"].append(std::move(footer));
        // The count of all matching rows, not the length of this page.
        root["total"] = Json::Value(static_cast<Json::Int64>(totals.count));

        // The file is rebuilt from the database by every query: replaced
        // atomically, but not flushed to the disk each time.
        std::string why;
        if (!platform::process::ReplaceFile(InvoiceListFilePath(), StyledJson(root) + "\r\n", false,
                                            &why, platform::process::Durability::Unsynced))
            return ListFileFailure(why);
        return InvoiceListResult::Written;
    } catch (const std::exception& e) {
        // Any other exception, including one from building the JSON, is logged and returns Failed
        // without a box.
        platform::log::Error(kListWhere, std::string("failed: ") + e.what());
        return InvoiceListResult::Failed;
    }
}

}  // namespace invoicing
