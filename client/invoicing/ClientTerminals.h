// The client terminals of the session's taxpayer and the next invoice number of
// a terminal: the commands selectClient and doEntertainmentInvoice.
//
// A terminal (KVB_TAXPAYER_CLIENT) keeps its position as INVOICE_CODE and
// INVOICE_NO, the last number used or skipped. Its next number is the first
// number after that position, within one of its free ranges (KVB_INVOICE_CLIENT,
// IFUSED other than "1"), that is neither inside a cancelled blank range
// (KVB_INVOICE_CANCEL, per taxpayer and code) nor issued already
// (KVB_INVOICE_MAIN, per code). Within one invoice code the number only moves
// forward. When the candidate lies in no free range of the terminal's code, the
// terminal moves to its free range with the smallest STARTNO; a range that the
// skipping runs past is closed (IFUSED "1").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SqliteDb;

namespace invoicing {

// Check messages of the two commands.
inline constexpr char kUnknownTerminal[] = "此开票点不存在！";
inline constexpr char kNoNumberLeft[] = "此开票点已没有可用的发票号码！";
inline constexpr char kBadTerminalId[] = "开票点编号不是整数！";
inline constexpr char kBadStoredNumber[] =
    "本地数据库中开票点的发票号码不是整数，请重新下载开票点数据！";

// The result of the number search on one terminal.
struct NumberSearch {
    enum class Status { Found, UnknownTerminal, NoNumberLeft, BadStoredNumber };
    Status status = Status::NoNumberLeft;
    std::string detail;  // why the search failed, for the log

    std::string clientName;
    std::string storedCode, storedNo;   // the terminal's position as read
    std::string code;                   // the invoice code of the number found
    int64_t next = 0;                   // the number found
    int64_t rangeEnd = 0;               // ENDNO of the range that holds it
    std::vector<int64_t> closedRanges;  // rowids of KVB_INVOICE_CLIENT passed by the skipping

    // True when the terminal row or a range has to be written to keep the result.
    bool NeedsWrite() const;
};

// Runs the search for terminal `clientId` of the taxpayer with registration
// number `taxRegisterNo`; cancels are those of taxpayer id `taxpayerId`. Reads
// only; database errors are thrown (SqliteException).
NumberSearch SearchNextNumber(SqliteDb& db, const std::string& taxRegisterNo,
                              const std::string& taxpayerId, int64_t clientId);

// "%08lld": the 8-digit form of an invoice number.
std::string EightDigits(int64_t number);

// A stored or given number: decimal digits only, at most 18 of them.
bool ParseNumber(const std::string& text, int64_t& number);

// selectClient: hands the page the taxpayer's terminals (showClientItem2).
// False, after a box and a log line, when it failed; the page then gets no
// script.
bool ListClientTerminals();

// doEntertainmentInvoice: makes `clientId` the current terminal, finds its next
// number, records the terminal's position and fills the page's invoice form
// (SetEntertainmentInvoicePage). False, after a box and a log line, when it
// failed; nothing is written and the page gets no script.
bool PrepareInvoiceNumber(const std::string& clientId);

}  // namespace invoicing
