// invoiceCancel and invoiceBlankCancel: taking an issued invoice or a run of
// blank invoice forms out of use.
//
// Voiding sets INVOICE_STATE 3 and INVALID_DATE (the time of voiding) on one
// normal invoice of the session's taxpayer; the invoice stays in the database
// and still shows in the lists.
//
// A cancelled run of blanks is a KVB_INVOICE_CANCEL row; the number finder
// (ClientTerminals.h) skips every number inside it, and the issue refuses
// them. A run that ends at the last number of its range (the ENDNO text,
// byte for byte) closes that range (IFUSED "1"). The terminal's position is
// left as it is: the number finder moves past the run, or to the next free
// range, the next time the terminal is chosen.
#pragma once

#include <cstdint>
#include <string>

namespace invoicing {

// Check messages of invoiceBlankCancel.
inline constexpr char kBlankCancelNoLogin[] = "尚未登录，不能作废空白发票！";
inline constexpr char kBlankCancelOtherTaxpayer[] = "只能作废本纳税人的空白发票！";
inline constexpr char kBlankNoNotEightDigits[] = "起始号码和终止号码必须是8位数字！";
inline constexpr char kBlankStartAfterEnd[] = "起始号码不能大于终止号码！";
inline constexpr char kBlankBadTerminalId[] = "开票点编号不是整数！";
inline constexpr char kBlankRunNotInRange[] =
    "起止号码不在该开票点同一发票代码的同一号段内，不能作废！";
inline constexpr char kBlankRunHoldsIssued[] = "该号段内有已开具的发票，不能作废空白发票！";
inline constexpr char kBlankRunCancelledBefore[] = "该号段内有已作废的空白发票，不能重复作废！";

// The page function that hears of a recorded run, (start, end, code), when
// the page defines it; a refused or failed run calls nothing.
inline constexpr char kBlankRecordedFunction[] = "blankCancelRecorded";

// The page's arguments of invoiceBlankCancel, checked without the database.
struct BlankRunCheck {
    bool ok = false;
    const char* box = nullptr;  // the check box's text when refused
    std::string reason;         // why, for the log

    // When ok: the run and the terminal as numbers.
    int64_t start = 0, end = 0, count = 0;
    int64_t terminal = 0;
};

// Checks the page's values against the session's taxpayer `sessionTaxpayerId`
// (empty: no login): the page's taxpayer is empty (the session's) or the
// session's exactly; start and end are exactly 8 decimal digits with
// start <= end; the terminal id is a decimal number.
BlankRunCheck CheckBlankRun(const std::string& startNo, const std::string& endNo,
                            const std::string& pageTaxpayerId, const std::string& terminalId,
                            const std::string& sessionTaxpayerId);

// invoiceCancel: 1 when the session's taxpayer held the invoice `code`/`no`
// in the normal state and it is void now; 0 when nothing changed (no such
// invoice, another taxpayer's, void already, no login) or the database
// failed. Failures are logged, no box is shown.
int32_t VoidInvoice(const std::string& code, const std::string& no);

enum class BlankCancelResult { Recorded, Refused, Failed };

// invoiceBlankCancel: records the run `startNo`..`endNo` of `code` for the
// session's taxpayer and terminal `terminalId`. The run must lie inside one
// number range of that terminal and code, hold no issued number and overlap
// no run recorded before. Recorded: the page's blankCancelRecorded is called.
// Refused: a check box said why, nothing written. Failed: the database error
// box, nothing written. The time of cancelling is
// the clock's (Printparams::NowEpochMs, 13 digits); `cancelDate` of the page
// is not used. Every failure is logged.
BlankCancelResult CancelBlankInvoices(const std::string& startNo, const std::string& endNo,
                                      const std::string& code, const std::string& taxpayerId,
                                      const std::string& terminalId, const std::string& cancelDate);

}  // namespace invoicing
