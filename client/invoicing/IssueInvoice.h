// submitInvoice: issuing one offline invoice from the page's item pages, its
// form text and its kind.
//
// The form text holds KEY=VALUE items separated by "&" (SplitFormText). The
// invoice, its item rows, its extension row and the terminal's number
// bookkeeping (the range closed by its last number, the move to the next free
// range) are written in one transaction; a check failure or a database error
// writes nothing. The codes to print go to the page (printOffLineInvoice)
// before the page is sent to "Fennimar.htm" when the terminal has no number
// left.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/invoicing/ItemPages.h"

namespace invoicing {

// Check messages of submitInvoice.
inline constexpr char kNotThisTerminal[] = "该发票代码发票号码不属于本终端!";
inline constexpr char kAlreadyIssued[] = "该发票代码发票号码已经使用过!";
inline constexpr char kInvoiceNoNotEightDigits[] = "发票号码必须是8位数字！";
inline constexpr char kInvoiceNoCancelled[] = "该发票号码已空白作废，不能开具！";
inline constexpr char kSemicolonInForm[] = "开票内容不能含有分号“;”，请修改：";
inline constexpr char kCommaInItem[] = "项目内容不能含有逗号“,”，请修改：";
inline constexpr char kNoGbkForm[] = "开票内容含有无法保存的字符，请修改：";

// The items of a form text, in order. Splitting: characters with codes 1 to 32
// end an item and are skipped between items; "&" separates items; an item
// that starts with a double quote runs to the next single double quote (a
// doubled one stands for one) or to the end; a trailing "&" adds an empty
// item. Bytes of 0x80 and above never split, so UTF-8 and GBK characters stay
// whole.
std::vector<std::string> SplitFormText(std::string_view text);

// The value of the first item whose text before its first "=" equals `key`
// (ASCII letters compared without regard to case); "" when none.
std::string FormValue(const std::vector<std::string>& items, std::string_view key);

// The rows an issued invoice writes: its head and one row per item.
inline constexpr char kInsertInvoiceMainSql[] =
    "INSERT INTO KVB_INVOICE_MAIN (ISUPLOADED, INVOICE_ID, INVOICE_NO, INVOICE_CODE, "
    "INVOICE_QUERY_CODE, INVOICE_RANDOM_CODE, INVOICE_SIGN_CODE, IS_SIGN, "
    "INVOICE_START_DATE, TAXPAYER_ID, INVOICE_STATE, PAYEE, TEL, TAXREGISTERNO, "
    "TAX_NO, PAYER, PAYER_MOBILE, SMALL_SUM, TAX_ITEM, OPERATOR, TAX_CODE, TAX_NAME, "
    "CLIENTID, ISLOCAL, INVOICE_CHANNEL, IS_ONLINE, PAYER_TYPE, PAYER_TAXREGISTERNO, "
    "INVOICE_NAME_CODE, INVOICE_PROJECT_CODE, IS_SELF) VALUES (0, ?, ?, ?, ?, ?, ?, "
    "0, ?, ?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '0', '1', '2', ?, ?, ?, ?, '1')";
inline constexpr char kInsertInvoiceItemSql[] =
    "INSERT INTO KVB_INVOICE_ITEM (INVOICE_ITEM_ID, PRICE, AMOUNT, SUM, ITEM_NAME, "
    "INVOICE_ID) VALUES (?, ?, ?, ?, ?, ?)";

enum class IssueResult { Issued, Refused, Failed };

// Issues the invoice; texts are UTF-8. Refused: a check box said why, nothing
// written. Failed: a database error box (or a failed code check, silently),
// nothing written. Every failure is logged.
IssueResult IssueOfflineInvoice(const std::vector<ItemPage>& pages, const std::string& formText,
                                const std::string& kind);

}  // namespace invoicing
