// The taxpayer's invoicing limits and number records kept apart from the
// offline issuing: the commands checkComputationAmount,
// UpdateTaxpayerClientInvoiceNo and UpdateFreezeTaxpayer.
//
// A limit row (KVB_TAXPAYER_AMOUNT) per taxpayer, invoice type and trade holds
// a per-invoice limit (INVOICE_AMOUNT_BY), a monthly limit (INVOICE_AMOUNT)
// and, for rows with IS_AMOUNT "1", the sum invoiced this month
// (MONTH_TO_DATE_SUM, LAST_INVOICEDATE). Amounts are decimals exact to 10^-12: the
// checks compare the amount's absolute value, the sum grows by it and is
// stored with two decimals, rounded half away from zero on the decimal text.
// A sum last added to before the current local month counts from 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class SqliteDb;

namespace invoicing {

// Results of the limit check.
inline constexpr int32_t kAmountAccepted = 0;
inline constexpr int32_t kOverInvoiceLimit = 1;
inline constexpr int32_t kOverMonthlyLimit = 2;
inline constexpr int32_t kNoLimitRow = 3;
inline constexpr int32_t kLimitCheckFailed = -1;

// Check messages of the three commands.
inline constexpr char kAmountNotANumber[] = "开票金额不是有效的数字！";
inline constexpr char kTerminalIdNotInteger[] = "开票点编号不是整数！";
inline constexpr char kInvoiceNoNotInteger[] = "发票号码不是整数！";
inline constexpr char kStoredInvoiceNoNotInteger[] =
    "本地数据库中开票点的发票号码不是整数，请重新下载开票点数据！";

// An exact decimal amount: units of 10^-12.
class Amount {
public:
    static constexpr int kFractionDigits = 12;
    // Magnitudes below 10^20 are amounts; anything larger is refused.
    static constexpr int kMaxIntegerDigits = 20;

    Amount() = default;

    // Reads a decimal text in the C locale: blanks around it, an optional sign,
    // digits with an optional '.' fraction (at least one digit in all), an
    // optional exponent "e"/"E" with optional sign and digits. Digits beyond
    // the twelfth decimal are dropped (toward zero). Nothing else (an
    // empty text, a comma, "inf", hexadecimal, a magnitude that reads 10^20
    // or more in two decimals) is an amount.
    static std::optional<Amount> Parse(std::string_view text);

    Amount Abs() const;
    Amount operator+(const Amount& other) const;
    bool operator<(const Amount& other) const { return units_ < other.units_; }
    bool operator>(const Amount& other) const { return units_ > other.units_; }
    bool operator==(const Amount& other) const { return units_ == other.units_; }

    // "0.00" form: two decimals, rounded half away from zero ("-" for a
    // negative result, never "-0.00").
    std::string ToText2() const;

    // The double nearest to the exact value (ties to even), as a JSON number
    // or a script reads it.
    double ToDouble() const;

private:
    __int128 units_ = 0;
};

// An invoice number or an id: decimal digits only, 1 to 18 of them.
bool ParseDigits(std::string_view text, int64_t& number);

// checkComputationAmount (mode "1": check, then add) and the addition of
// UpdateTaxpayerClientInvoiceNo (any other mode: add only). Returns the
// results above; kLimitCheckFailed after a box and a log line (a bad amount,
// a database error), nothing written then.
int32_t CheckAndAddInvoiceAmount(const std::string& mode, const std::string& invoiceType,
                                 const std::string& trade, const std::string& amount);

// UpdateTaxpayerClientInvoiceNo: records a number that terminal
// `clientTerminalId` used outside the offline issuing. Closes the terminal's
// range of `invoiceCode` that ends on the number, moves the terminal's position
// to the number (within one code only forward) and adds the amount to the
// month-to-date sum, all or nothing. False after a box and a log line.
bool RecordOnlineInvoiceNumber(const std::string& clientTerminalId, const std::string& invoiceNo,
                               const std::string& invoiceCode, const std::string& invoiceType,
                               const std::string& trade, const std::string& amount);

// UpdateFreezeTaxpayer: FREEZE_STATE of the taxpayer with the registration
// number (an empty state stores NULL, which the offline login refuses). False
// after a box and a log line.
bool SetTaxpayerFreezeState(const std::string& registrationNo, const std::string& freezeState);

}  // namespace invoicing
