/*
 * Derives an invoice's five anti-forgery codes from its field text, using MD5 and SHA-256 from
 * OpenSSL plus a random part. GenerateInvoiceCodes joins the fields with FieldText and chains each
 * code onto the text of those before it, then writes all five back into the map.
 * VerifyInvoiceSignCode rebuilds the same chained text from a filled map and compares only the
 * sign code. Random bytes come from one process-wide source that SetRandomBytes can swap; while
 * that function is empty, OpenSSL's RAND_bytes is used.
 */
#include "client/invoicing/InvoiceCodes.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <utility>

// The machine number's suffix: 16 single-byte characters fixed at build time
// (the CMake setting FENNIMAR_MACHINE_NO_SUFFIX), the same wherever the codes
// are made. Never logged or shown.
#ifndef FENNIMAR_MACHINE_NO_SUFFIX
#error "FENNIMAR_MACHINE_NO_SUFFIX must be defined by the build"
#endif

namespace invoicing {
namespace {

constexpr char kMachineNoSuffix[] = FENNIMAR_MACHINE_NO_SUFFIX;
// The size counts the terminating null, so 17 means exactly 16 characters; a suffix of any other
// length stops the build.
static_assert(sizeof kMachineNoSuffix == 17, "the machine number's suffix has 16 characters");

constexpr const char* kInputFields[] = {"INVOICE_NO", "INVOICE_CODE", "INVOICE_START_DATE",
                                        "PAYEE",      "TEL",          "TAXREGISTERNO",
                                        "PAYER",      "PAYER_MOBILE", "SMALL_SUM"};
constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// Built on first use and shared by the whole process; an empty function here makes RandomCode fall
// back to RAND_bytes.
RandomBytes& Source() {
    static RandomBytes source;
    return source;
}

std::string Field(const InvoiceFieldMap& fields, const char* key) {
    auto it = fields.find(key);
    // An absent key reads as the empty text, so it adds no bytes to the joined text.
    return it == fields.end() ? std::string() : it->second;
}

std::string FieldText(const InvoiceFieldMap& fields) {
    std::string s;
    // The key order of kInputFields goes into every code, and both GenerateInvoiceCodes and
    // VerifyInvoiceSignCode rely on it; reordering it changes all codes.
    for (const char* key : kInputFields) s += Field(fields, key);
    return s;
}

std::string SignCode(const std::string& text) {
    // The decimal SHA-256 form has at least 32 characters (one to three per byte), so the prefix
    // keeps its first 8, and the padding below adds "00".
    std::string c = HashStringPrefix("SHA256", text, 4, false);
    if (c.size() >= 10) {
        c.resize(10);
    } else {
        c.append(10 - c.size(), '0');
    }
    return c;
}

}  // namespace

std::string HashString(std::string_view algorithm, std::string_view input, bool hexForm) {
    const EVP_MD* md = algorithm == "MD5"      ? EVP_md5()
                       : algorithm == "SHA256" ? EVP_sha256()
                                               : nullptr;
    // Only the exact names "MD5" and "SHA256" select a digest; any other name returns the empty
    // text without hashing.
    if (!md) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &size, md, nullptr) != 1)
        throw std::runtime_error("digest failed");
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        if (hexForm) {
            out += kHex[digest[i] >> 4];
            out += kHex[digest[i] & 0x0F];
        } else {
            // Decimal bytes are not padded, so byte 7 gives "7" and byte 200 gives "200"; the text
            // cannot be split back into bytes.
            out += std::to_string(static_cast<unsigned>(digest[i]));
        }
    }
    return out;
}

std::string HashStringPrefix(std::string_view algorithm, std::string_view input, unsigned n,
                             bool hexForm) {
    std::string text = HashString(algorithm, input, hexForm);
    // Example: an MD5 hex digest has 32 characters; with n = 12, 32 / 2 = 16 ≥ 12, so the first 24
    // are kept. A text shorter than 2n is returned whole.
    if (text.size() / 2 >= n) text.resize(2 * static_cast<std::size_t>(n));
    return text;
}

std::string RandomCode(int length) {
    std::string code;
    if (length <= 0) return code;
    const RandomBytes& source = Source();
    unsigned char buffer[64];
    // Rejected bytes can leave the code short, so 64 fresh bytes are drawn until it reaches the
    // length.
    while (code.size() < static_cast<std::size_t>(length)) {
        const bool ok = source ? source(buffer, sizeof buffer)
                               : RAND_bytes(buffer, static_cast<int>(sizeof buffer)) == 1;
        if (!ok) throw std::runtime_error("no random bytes for the invoice's random code");
        for (unsigned char b : buffer) {
            // 252 = 7 * 36: the bytes above it would favour the first characters.
            if (b >= 252) continue;
            // Example: byte 40 gives 40 % 36 = 4, the character '4'; byte 250 gives 34, the
            // character 'y'.
            code += kAlphabet[b % 36];
            if (code.size() == static_cast<std::size_t>(length)) break;
        }
    }
    return code;
}

void SetRandomBytes(RandomBytes source) { Source() = std::move(source); }

InvoiceFieldMap GenerateInvoiceCodes(InvoiceFieldMap fields) {
    const std::string s = FieldText(fields);
    const std::string taxNo = HashStringPrefix("MD5", s, 12, true);
    // Only the build's suffix separates the machine number's input from the tax number's, which
    // are 16 and 24 hex characters of MD5 of the field text.
    const std::string machineNo = HashStringPrefix("MD5", s + kMachineNoSuffix, 8, true);
    const std::string randomCode = RandomCode(6);
    // Covers the random code, so the 6 decimal characters change on every issue even for identical
    // fields.
    const std::string queryCode =
        HashStringPrefix("MD5", s + machineNo + taxNo + randomCode, 3, false);
    // VerifyInvoiceSignCode must join these parts in exactly this order.
    const std::string signCode = SignCode(s + machineNo + taxNo + randomCode + queryCode);
    fields["TAX_NO"] = taxNo;
    fields["MACHINE_NO"] = machineNo;
    fields["INVOICE_RANDOM_CODE"] = randomCode;
    fields["INVOICE_QUERY_CODE"] = queryCode;
    fields["INVOICE_SIGN_CODE"] = signCode;
    return fields;
}

bool VerifyInvoiceSignCode(InvoiceFieldMap fields) {
    const std::string t = FieldText(fields) + Field(fields, "MACHINE_NO") +
                          Field(fields, "TAX_NO") + Field(fields, "INVOICE_RANDOM_CODE") +
                          Field(fields, "INVOICE_QUERY_CODE");
    // The other four codes are taken from the map as they stand; only the sign code derived from
    // them is compared.
    return SignCode(t) == Field(fields, "INVOICE_SIGN_CODE");
}

}  // namespace invoicing
