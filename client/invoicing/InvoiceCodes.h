// The anti-forgery codes of an offline invoice.
//
// GenerateInvoiceCodes takes the invoice's fields and returns them with five
// codes added: TAX_NO (24 upper-case hex digits), MACHINE_NO (16),
// INVOICE_RANDOM_CODE (6 of 0-9a-z), INVOICE_QUERY_CODE (6 decimal digits) and
// INVOICE_SIGN_CODE (8 decimal digits and "00"). VerifyInvoiceSignCode
// recomputes the sign code from a filled map. The field text S is the values of
// INVOICE_NO, INVOICE_CODE, INVOICE_START_DATE, PAYEE, TEL, TAXREGISTERNO,
// PAYER, PAYER_MOBILE and SMALL_SUM joined in that order, byte for byte (an
// absent key is the empty text). A server recomputing the codes from the same
// bytes gets the same codes.
//
// No state of their own; only the issuing command calls them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace invoicing {

using InvoiceFieldMap = std::unordered_map<std::string, std::string>;

InvoiceFieldMap GenerateInvoiceCodes(InvoiceFieldMap fields);
bool VerifyInvoiceSignCode(InvoiceFieldMap fields);

// The digest ("MD5" or "SHA256", exactly; any other name gives "") of the
// input's bytes: upper-case hexadecimal when `hexForm`, else each byte in
// decimal without leading zeros, run together.
std::string HashString(std::string_view algorithm, std::string_view input, bool hexForm);
// HashString cut to its first 2n characters when half its length is at least
// n; else the whole text.
std::string HashStringPrefix(std::string_view algorithm, std::string_view input, unsigned n,
                             bool hexForm);
// `length` characters of "0123456789abcdefghijklmnopqrstuvwxyz", drawn
// uniformly from the system's cryptographic random source ("" for a length of
// 0 or less). Throws std::runtime_error when no random bytes can be had.
std::string RandomCode(int length);

// Tests: replaces the random source (bytes into a buffer; false when none
// could be had); an empty function restores the system's.
using RandomBytes = std::function<bool(unsigned char* buffer, std::size_t size)>;
void SetRandomBytes(RandomBytes source);

}  // namespace invoicing
