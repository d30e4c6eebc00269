/*
 * Keeps the month-to-date invoiced sums and the terminals' invoice positions in the local SQLite
 * database, and reads amounts as exact decimals. Each command opens its own connection to
 * Printparams::LocalDatabasePath. The two sum commands parse their text arguments before opening
 * anything, then roll the sums into the current local month and check or add inside one
 * transaction. Amount holds a signed count of 10^-12 units in a 128-bit integer, and sums go
 * between stored text and arithmetic through Parse, + and ToText2. Failures are logged under the
 * command's name, most of them with a box.
 */
#include "client/invoicing/InvoiceLimits.h"

#include <charconv>
#include <exception>
#include <utility>
#include <vector>

#include "client/db/Sqlitedb.h"
#include "client/session/OfflineBoxes.h"
#include "client/session/Printparams.h"
#include "platform/log/log.h"

namespace invoicing {

namespace {

// Log locations, named after the commands they serve.
constexpr char kCheckWhere[] = "checkComputationAmount";
constexpr char kRecordWhere[] = "UpdateTaxpayerClientInvoiceNo";
constexpr char kFreezeWhere[] = "UpdateFreezeTaxpayer";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A failure that ends a command before anything is written: why, for the log.
struct CheckFailure {
    // Shown to the user in the check box.
    std::string boxText;
    // Written to the log only.
    std::string reason;
};

// The month-to-date sums of the session's taxpayer start anew in a new local
// month.
void RollOver(SqliteDb& db) {
    // Runs before any sum is compared or grown, so a sum from an earlier month is already reset
    // when it is used.
    Printparams::RollOverMonthToDateSums(
        db, Printparams::TaxpayerId,
        Printparams::LocalMonthStartEpochMs(Printparams::NowEpochMs()));
}

// Adds |amount| to the sums of the limit rows that keep one (IS_AMOUNT "1").
// A NULL sum stays NULL (that row has no sum to keep); a sum that is no number
// counts as 0.
void AddToMonthToDateSums(SqliteDb& db, const std::string& invoiceType, const std::string& trade,
                          const Amount& amount) {
    const int64_t now = Printparams::NowEpochMs();
    // The rows are collected and the query closed at the end of the block before any UPDATE runs
    // on the same table.
    std::vector<std::pair<std::string, std::optional<std::string>>> rows;
    {
        SqliteQuery q = db.RunQuery(
            "SELECT AMOUNT_ID, MONTH_TO_DATE_SUM FROM KVB_TAXPAYER_AMOUNT WHERE TAXPAYER_ID = ? "
            "AND IS_AMOUNT = '1' AND INVOICE_TYPE = ? AND TRADE = ?",
            {Bind::TextOrNull(Printparams::TaxpayerId), Bind::TextOrNull(invoiceType),
             Bind::TextOrNull(trade)});
        for (; !q.AtEnd(); q.Advance()) {
            const char* sum = q.ColumnTextByName("MONTH_TO_DATE_SUM");
            rows.emplace_back(q.ColumnStrByName("AMOUNT_ID"),
                              sum ? std::optional<std::string>(sum) : std::nullopt);
        }
    }
    const Amount add = amount.Abs();
    for (const auto& [amountId, sum] : rows) {
        std::string newSum;
        // Example: a stored "10.005" and an amount of -2.5 give 10.005 + 2.5 = 12.505, stored as
        // "12.51"; a stored "abc" gives "2.50".
        if (sum) newSum = (Amount::Parse(*sum).value_or(Amount()) + add).ToText2();
        // LAST_INVOICEDATE becomes now on every matching row, including rows whose NULL sum is
        // kept.
        db.RunStatement(
            "UPDATE KVB_TAXPAYER_AMOUNT SET MONTH_TO_DATE_SUM = ?, LAST_INVOICEDATE = ? "
            "WHERE AMOUNT_ID = ?",
            {sum ? SqliteValue(newSum) : SqliteValue(), Bind::Int(now),
             Bind::TextOrNull(amountId)});
    }
}

// The check of the limit row selected by IS_AMOUNT_BY "1".
int32_t CheckLimits(SqliteDb& db, const std::string& invoiceType, const std::string& trade,
                    const Amount& amount) {
    // Only the first row with IS_AMOUNT_BY "1" is used; NULL limits read as 0 through IFNULL.
    SqliteQuery q = db.RunQuery(
        "SELECT MONTH_TO_DATE_SUM, IFNULL(INVOICE_AMOUNT_BY, 0) AS INVOICE_AMOUNT_BY, "
        "IFNULL(INVOICE_AMOUNT, 0) AS INVOICE_AMOUNT FROM KVB_TAXPAYER_AMOUNT "
        "WHERE TAXPAYER_ID = ? AND IS_AMOUNT_BY = '1' AND INVOICE_TYPE = ? AND TRADE = ? LIMIT 1",
        {Bind::TextOrNull(Printparams::TaxpayerId), Bind::TextOrNull(invoiceType),
         Bind::TextOrNull(trade)});
    if (q.AtEnd()) return kNoLimitRow;
    const std::string sumText = q.ColumnStrByName("MONTH_TO_DATE_SUM");
    // A row whose sum is NULL or empty counts as no limit row, and the caller then adds nothing.
    if (sumText.empty()) return kNoLimitRow;
    const Amount value = amount.Abs();
    // A limit that is no number is 0: nothing passes it.
    const Amount perInvoice =
        Amount::Parse(q.ColumnStrByName("INVOICE_AMOUNT_BY")).value_or(Amount());
    // The per-invoice limit is tested first; an amount equal to a limit passes.
    if (value > perInvoice) return kOverInvoiceLimit;
    const Amount monthly = Amount::Parse(q.ColumnStrByName("INVOICE_AMOUNT")).value_or(Amount());
    const Amount total = Amount::Parse(sumText).value_or(Amount()) + value;
    // Example: limits of 1000 per invoice and 5000 per month, stored sum 4500, amount -800: 800 ≤
    // 1000, but 4500 + 800 = 5300 > 5000 gives kOverMonthlyLimit.
    if (total > monthly) return kOverMonthlyLimit;
    return kAmountAccepted;
}

void ReportCheckFailure(const char* where, const CheckFailure& failure) {
    platform::log::Error(where, failure.reason);
    offline::ShowCheckBox(failure.boxText);
}

void ReportDatabaseError(const char* where, const SqliteException& e) {
    platform::log::Error(where, std::string("database error: ") + e.what());
    offline::ShowErrorBox(e);
}

}  // namespace

// --- Amount ------------------------------------------------------------------

std::optional<Amount> Amount::Parse(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && IsBlank(text[i])) ++i;
    bool negative = false;
    // A lone sign is accepted here and refused by the digit check below.
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    // The significant digits and the decimal exponent of the last one.
    std::string digits;
    int64_t exponent = 0;
    bool anyDigit = false;
    for (; i < n && IsDigit(text[i]); ++i) {
        anyDigit = true;
        // Leading zeros are skipped, so digits starts at the first nonzero digit; zeros after it
        // are kept.
        if (!digits.empty() || text[i] != '0') digits.push_back(text[i]);
    }
    if (i < n && text[i] == '.') {
        for (++i; i < n && IsDigit(text[i]); ++i) {
            anyDigit = true;
            if (!digits.empty() || text[i] != '0') digits.push_back(text[i]);
            // Each fraction digit lowers the exponent whether or not it is kept: "0.050" gives
            // digits "50" and exponent -3.
            --exponent;
        }
    }
    // A text with a sign or a point but no digit (".", "-", "e5") is refused.
    if (!anyDigit) return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) expNegative = text[i++] == '-';
        if (i >= n || !IsDigit(text[i])) return std::nullopt;
        int64_t e = 0;
        for (; i < n && IsDigit(text[i]); ++i) {
            // Once the exponent reaches 100000 it stops accumulating, so a long run of exponent
            // digits cannot overflow the int64.
            if (e < 100000) e = e * 10 + (text[i] - '0');
        }
        exponent += expNegative ? -e : e;
    }
    while (i < n && IsBlank(text[i])) ++i;
    // Anything left after the trailing blanks, such as a comma or "inf", refuses the whole text.
    if (i != n) return std::nullopt;

    Amount result;
    // All-zero digits give zero; "-0" loses its sign because a zero count has none.
    if (digits.empty()) return result;
    // Value = digits * 10^exponent; units = digits * 10^(exponent + 12).
    const int64_t shift = exponent + kFractionDigits;
    // Example: "12.50" has digits "1250" and exponent -2, so integerDigits = 2 and shift = 10,
    // giving 1250 × 10^10 units = 12.5 × 10^12.
    const int64_t integerDigits = static_cast<int64_t>(digits.size()) + exponent;
    // Refusing more than 20 integer digits before multiplying keeps the count at 32 digits or
    // fewer.
    if (integerDigits > kMaxIntegerDigits) return std::nullopt;
    // At most 20 + 12 digits are kept: they fit the 128-bit count.
    __int128 units = 0;
    if (shift >= 0) {
        for (char c : digits) units = units * 10 + (c - '0');
        for (int64_t k = 0; k < shift; ++k) units *= 10;
    } else {
        const int64_t drop = -shift;
        // Example: "0.0000000000004" has digits "4", exponent -13 and shift -1; dropping 1 of 1
        // digit leaves zero.
        if (drop >= static_cast<int64_t>(digits.size())) return result;  // below one unit
        const size_t keep = digits.size() - static_cast<size_t>(drop);
        // Dropped digits are below one unit: a two-decimal rounding of the
        // truncated count comes out as that of the whole text.
        for (size_t k = 0; k < keep; ++k) units = units * 10 + (digits[k] - '0');
    }
    // Refused too: a magnitude whose two-decimal form would read 10^20, which
    // could not be read back.
    constexpr __int128 kPerCent = 10'000'000'000;  // 10^(12 - 2)
    __int128 limit = 1;
    for (int k = 0; k < kMaxIntegerDigits + kFractionDigits; ++k) limit *= 10;
    // limit is 10^32 units; a magnitude within half a cent of it would print as 10^20 in ToText2,
    // so 10^32 − 5×10^9 units and above are refused.
    if (units >= limit - kPerCent / 2) return std::nullopt;
    result.units_ = negative ? -units : units;
    return result;
}

Amount Amount::Abs() const {
    Amount a;
    a.units_ = units_ < 0 ? -units_ : units_;
    return a;
}

Amount Amount::operator+(const Amount& other) const {
    Amount a;
    a.units_ = units_ + other.units_;
    return a;
}

std::string Amount::ToText2() const {
    constexpr __int128 kPerCent = 10'000'000'000;  // 10^(12 - 2)
    const bool negative = units_ < 0;
    const __int128 magnitude = negative ? -units_ : units_;
    __int128 cents = magnitude / kPerCent;
    // Example: 0.005 is 5×10^9 units: cents 0, remainder 5×10^9 ≥ half a cent, so "0.01"; -0.005
    // gives "-0.01".
    if (magnitude % kPerCent >= kPerCent / 2) ++cents;
    std::string text;
    __int128 whole = cents / 100;
    // Builds the integer digits from the least significant end; the do-while writes "0" for a zero
    // integer part.
    do {
        text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(whole % 10)));
        whole /= 10;
    } while (whole != 0);
    const int fraction = static_cast<int>(cents % 100);
    text += '.';
    text += static_cast<char>('0' + fraction / 10);
    text += static_cast<char>('0' + fraction % 10);
    // The sign follows the rounded cents, so -0.004 prints "0.00".
    if (negative && cents != 0) text.insert(text.begin(), '-');
    return text;
}

double Amount::ToDouble() const {
    // The exact decimal text, read back by the correctly rounding reader.
    const bool negative = units_ < 0;
    __int128 magnitude = negative ? -units_ : units_;
    std::string text;
    // At least 12 digits are written so the point falls before the twelfth digit from the right: 5
    // units become ".000000000005", and 12.5 × 10^12 units become "12.500000000000".
    for (int k = 0; k < kFractionDigits || magnitude != 0; ++k) {
        text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
        if (k + 1 == kFractionDigits) text.insert(text.begin(), '.');
    }
    // Gives texts such as "0.000000000005" or "012.500000000000", plain decimals that from_chars
    // reads.
    text.insert(text.begin(), '0');
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return negative ? -value : value;
}

bool ParseDigits(std::string_view text, int64_t& number) {
    // At most 18 digits keeps the value below 10^18, inside int64; signs, blanks and the empty
    // text are refused, and number is left untouched on failure.
    if (text.empty() || text.size() > 18) return false;
    int64_t value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return false;
        value = value * 10 + (c - '0');
    }
    number = value;
    return true;
}

// --- Commands ------------------------------------------------------------------

int32_t CheckAndAddInvoiceAmount(const std::string& mode, const std::string& invoiceType,
                                 const std::string& trade, const std::string& amountText) {
    // Parsed before the database is opened, so a bad amount writes nothing.
    const std::optional<Amount> amount = Amount::Parse(amountText);
    if (!amount) {
        ReportCheckFailure(kCheckWhere, {kAmountNotANumber, "the amount is not a decimal number"});
        return kLimitCheckFailed;
    }
    if (Printparams::LocalDatabasePath.empty()) {
        platform::log::Error(kCheckWhere, "no local database path is set");
        return kLimitCheckFailed;
    }
    try {
        SqliteDb db;
        db.OpenFile(Printparams::LocalDatabasePath.str());
        // Stays kAmountAccepted for any mode other than "1", so those calls only add.
        int32_t result = kAmountAccepted;
        {
            Transaction transaction(db);
            RollOver(db);
            if (mode == "1") result = CheckLimits(db, invoiceType, trade, *amount);
            // Over a limit or with no limit row nothing is added, but the transaction is still
            // committed with the rollover's changes.
            if (result == kAmountAccepted) AddToMonthToDateSums(db, invoiceType, trade, *amount);
            transaction.Commit();
        }
        db.CloseFile();
        return result;
    } catch (const SqliteException& e) {
        ReportDatabaseError(kCheckWhere, e);
        return kLimitCheckFailed;
    }
}

bool RecordOnlineInvoiceNumber(const std::string& clientTerminalId, const std::string& invoiceNo,
                               const std::string& invoiceCode, const std::string& invoiceType,
                               const std::string& trade, const std::string& amountText) {
    int64_t terminal = 0, number = 0;
    // Parsed now but reported after both ids, so the box names the first bad argument in the order
    // terminal id, invoice number, amount.
    const std::optional<Amount> amount = Amount::Parse(amountText);
    if (!ParseDigits(clientTerminalId, terminal)) {
        ReportCheckFailure(kRecordWhere,
                           {kTerminalIdNotInteger, "the terminal id is not an integer"});
        return false;
    }
    if (!ParseDigits(invoiceNo, number)) {
        ReportCheckFailure(kRecordWhere,
                           {kInvoiceNoNotInteger, "the invoice number is not an integer"});
        return false;
    }
    if (!amount) {
        ReportCheckFailure(kRecordWhere, {kAmountNotANumber, "the amount is not a decimal number"});
        return false;
    }
    if (Printparams::LocalDatabasePath.empty()) {
        platform::log::Warning(kRecordWhere, "no local database path is set; nothing recorded");
        return false;
    }

    std::optional<CheckFailure> failure;
    try {
        SqliteDb db;
        db.OpenFile(Printparams::LocalDatabasePath.str());
        {
            Transaction transaction(db);
            // The terminal's range of this code that ends on the number is used up.
            db.RunStatement(
                "UPDATE KVB_INVOICE_CLIENT SET IFUSED = '1' WHERE TAXPAYER_ID = "
                "(SELECT TAXPAYER_ID FROM KVB_TAXPAYER WHERE TAXREGISTERNO = ?) "
                "AND CLIENTID = ? AND INVOICE_CODE = ? AND CAST(STARTNO AS DECIMAL) <= ? "
                "AND CAST(ENDNO AS DECIMAL) = ?",
                {Bind::TextOrNull(Printparams::TaxRegisterNo), Bind::Int(terminal),
                 Bind::TextOrNull(invoiceCode), Bind::Int(number), Bind::Int(number)});

            // Within one code the terminal's position only moves forward.
            bool moveTerminal = true;
            {
                SqliteQuery q = db.RunQuery(
                    "SELECT INVOICE_CODE, INVOICE_NO FROM KVB_TAXPAYER_CLIENT WHERE ID = ?",
                    {Bind::Int(terminal)});
                const std::string storedNo =
                    q.AtEnd() ? std::string() : q.ColumnStrByName("INVOICE_NO");
                // The stored position only limits the move when it holds a number for the same
                // non-empty code; a different code, an empty stored number or no row moves the
                // terminal.
                if (!storedNo.empty() && !invoiceCode.empty() &&
                    q.ColumnStrByName("INVOICE_CODE") == invoiceCode) {
                    int64_t stored = 0;
                    // An unreadable stored number stops the whole record: the range update above
                    // is rolled back as well.
                    if (!ParseDigits(storedNo, stored)) {
                        failure = CheckFailure{kStoredInvoiceNoNotInteger,
                                               "the terminal's stored invoice number is not an "
                                               "integer; nothing recorded"};
                    } else if (stored >= number) {
                        // Example: stored 120 and new 118 under the same code keeps the position,
                        // and so does an equal number; the range update and the sum addition still
                        // go ahead.
                        moveTerminal = false;
                        platform::log::Info(kRecordWhere,
                                            "number lies behind the terminal's position; "
                                            "position kept");
                    }
                }
            }
            if (failure) {
                transaction.Rollback();
            } else {
                if (moveTerminal) {
                    db.RunStatement(
                        "UPDATE KVB_TAXPAYER_CLIENT SET INVOICE_NO = ?, INVOICE_CODE = ? "
                        "WHERE ID = ?",
                        {Bind::Text(invoiceNo), Bind::TextOrNull(invoiceCode),
                         Bind::Int(terminal)});
                }
                // Rollover runs before the addition, as in CheckAndAddInvoiceAmount, so the amount
                // lands in the current month's sum.
                RollOver(db);
                AddToMonthToDateSums(db, invoiceType, trade, *amount);
                transaction.Commit();
            }
        }
        db.CloseFile();
    } catch (const SqliteException& e) {
        ReportDatabaseError(kRecordWhere, e);
        return false;
    }
    if (failure) {
        // Reported only after the database is closed and outside the try.
        ReportCheckFailure(kRecordWhere, *failure);
        return false;
    }
    return true;
}

bool SetTaxpayerFreezeState(const std::string& registrationNo, const std::string& freezeState) {
    if (Printparams::LocalDatabasePath.empty()) {
        platform::log::Warning(kFreezeWhere, "no local database path is set; nothing changed");
        return false;
    }
    try {
        SqliteDb db;
        db.OpenFile(Printparams::LocalDatabasePath.str());
        // A single UPDATE, so no transaction is opened.
        const int changed =
            db.RunStatement("UPDATE KVB_TAXPAYER SET FREEZE_STATE = ? WHERE TAXREGISTERNO = ?",
                            {Bind::TextOrNull(freezeState), Bind::TextOrNull(registrationNo)});
        db.CloseFile();
        // No matching taxpayer is only a warning; the call still returns true.
        if (changed == 0) platform::log::Warning(kFreezeWhere, "no taxpayer with that number");
        return true;
    } catch (const SqliteException& e) {
        ReportDatabaseError(kFreezeWhere, e);
        return false;
    }
}

}  // namespace invoicing
