/*
 * Checks the invoice code helpers. HashString and HashStringPrefix are tested against standard
 * digests, GenerateInvoiceCodes against fixed results and the form of each code,
 * VerifyInvoiceSignCode against changes to every signed field, and RandomCode for spread and for
 * how it treats its byte source. The byte source is replaced through SetRandomBytes: FixedRandom
 * installs one for its own lifetime and removes it when destroyed. The last test installs and
 * removes sources by hand, ending with nullptr so later tests see the default source.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "client/invoicing/InvoiceCodes.h"

using namespace invoicing;

namespace {

// Random bytes that give the characters of `code` (each byte below 252 gives
// the alphabet's character at its value mod 36).
class FixedRandom {
public:
    // Stores each character's index in the alphabet, which is below 36 and so below 252. By the
    // mod-36 rule, that byte gives the same character back: 'k' is stored as 20, and 20 mod 36 =
    // 20 gives 'k'. The code may use only characters of the alphabet.
    explicit FixedRandom(const std::string& code) {
        static const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
        for (char c : code) bytes_.push_back(static_cast<unsigned char>(alphabet.find(c)));
        // The source hands out the stored bytes in turn and wraps around, so a request longer than
        // the code repeats it. It captures this, so it must not outlive the object; the destructor
        // removes it. Returning true reports success.
        SetRandomBytes([this](unsigned char* buffer, std::size_t size) {
            for (std::size_t i = 0; i < size; ++i) buffer[i] = bytes_[next_++ % bytes_.size()];
            return true;
        });
    }
    ~FixedRandom() { SetRandomBytes(nullptr); }

private:
    std::vector<unsigned char> bytes_;
    std::size_t next_ = 0;
};

// Sample fields for the code generation. PAYER_TYPE is not among the fields the sign code covers.
InvoiceFieldMap SampleInvoice() {
    return {{"INVOICE_NO", "00012345"},
            {"INVOICE_CODE", "144001100001"},
            {"INVOICE_START_DATE", "1325376000000"},
            {"PAYEE", "某某公司"},
            {"TEL", "02012345678"},
            {"TAXREGISTERNO", "440100123456789"},
            {"PAYER", "张三"},
            {"PAYER_MOBILE", "13800138000"},
            {"SMALL_SUM", "100.00"},
            {"PAYER_TYPE", "1"}};
}

}  // namespace

// Algorithm names are matched exactly: lower-case "sha256" and "SHA1" give the empty text. Without
// hex, each digest byte is written as a decimal number with no separator, so the MD5 of "abc" (hex
// 90 01 50 ...) starts with 144, 1, 80.
TEST(InvoiceCodes, DigestFormsAreTheStandardDigests) {
    const struct {
        const char* algorithm;
        const char* input;
        bool hex;
        const char* expected;
    } cases[] = {
        {"MD5", "abc", false, "14418015260210791762141506312540225127114"},
        {"MD5", "abc", true, "900150983CD24FB0D6963F7D28E17F72"},
        {"MD5", "", true, "D41D8CD98F00B204E9800998ECF8427E"},
        {"SHA256", "abc", true, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {"sha256", "abc", true, ""},
        {"SHA1", "abc", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.algorithm) + " " + c.input);
        EXPECT_EQ(HashString(c.algorithm, c.input, c.hex), c.expected);
    }
    EXPECT_EQ(HashString("SHA256", "abc", false).substr(0, 17), "18612022191143120");
    // A long input (over one block) is digested as the standard says.
    EXPECT_EQ(HashString("MD5", std::string(1000, 'a'), true), "CABE45DCC9AE5B66BA86600CCA6B8BA8");

    // The count is in digest bytes, each giving two hex characters. 3 bytes give six characters,
    // 16 or more give the whole 16-byte MD5, and 0 gives nothing.
    EXPECT_EQ(HashStringPrefix("MD5", "abc", 3, true), "900150");
    EXPECT_EQ(HashStringPrefix("MD5", "abc", 16, true), HashString("MD5", "abc", true));
    EXPECT_EQ(HashStringPrefix("MD5", "abc", 17, true), HashString("MD5", "abc", true));
    EXPECT_EQ(HashStringPrefix("MD5", "abc", 0, true), "");
}

// With the random bytes fixed, the random code equals "k3x9z0", and every other code is a fixed
// value for the sample fields.
TEST(InvoiceCodes, KnownInvoiceGivesKnownCodes) {
    FixedRandom random("k3x9z0");
    const InvoiceFieldMap codes = GenerateInvoiceCodes(SampleInvoice());
    EXPECT_EQ(codes.at("TAX_NO"), "9BE1D875848886E723DA2E08");
    EXPECT_EQ(codes.at("MACHINE_NO"), "5F40063FE0C2C33F");
    EXPECT_EQ(codes.at("INVOICE_RANDOM_CODE"), "k3x9z0");
    EXPECT_EQ(codes.at("INVOICE_QUERY_CODE"), "248471");
    EXPECT_EQ(codes.at("INVOICE_SIGN_CODE"), "1421641200");
    EXPECT_EQ(codes.at("PAYER_TYPE"), "1");  // other keys pass through
    EXPECT_TRUE(VerifyInvoiceSignCode(codes));
}

// An empty map gives a TAX_NO equal to the first 24 hex characters (12 bytes) of the MD5 of the
// empty text from the first test. The old TAX_NO and INVOICE_SIGN_CODE values are replaced rather
// than kept.
TEST(InvoiceCodes, CodesHaveTheirFormsAndOldCodesAreReplaced) {
    InvoiceFieldMap fields;  // empty: S is the empty text
    fields["TAX_NO"] = "old";
    fields["INVOICE_SIGN_CODE"] = "old";
    const InvoiceFieldMap codes = GenerateInvoiceCodes(fields);
    EXPECT_EQ(codes.at("TAX_NO"), "D41D8CD98F00B204E9800998");
    // Each code: `count` characters of `chars`, then `tail`.
    struct Form {
        const char* key;
        std::string_view chars;
        size_t count;
        std::string_view tail;
    };
    constexpr std::string_view kUpperHex = "0123456789ABCDEF";
    constexpr std::string_view kDigits = "0123456789";
    const Form forms[] = {
        {"TAX_NO", kUpperHex, 24, ""},
        {"MACHINE_NO", kUpperHex, 16, ""},
        {"INVOICE_RANDOM_CODE", "0123456789abcdefghijklmnopqrstuvwxyz", 6, ""},
        {"INVOICE_QUERY_CODE", kDigits, 6, ""},
        {"INVOICE_SIGN_CODE", kDigits, 8, "00"},
    };
    // The sign code is eight digits followed by a literal "00", ten characters in all.
    for (const Form& form : forms) {
        SCOPED_TRACE(form.key);
        const std::string& code = codes.at(form.key);
        EXPECT_EQ(code.size(), form.count + form.tail.size()) << code;
        EXPECT_EQ(code.substr(0, form.count).find_first_not_of(form.chars), std::string::npos)
            << code;
        EXPECT_TRUE(code.ends_with(form.tail)) << code;
    }
    EXPECT_TRUE(VerifyInvoiceSignCode(codes));
}

// Appending "1" to any listed field or code must break the sign code, while changing PAYER_TYPE
// must not. A map with no sign code does not verify.
TEST(InvoiceCodes, SignCodeCheckSeesEveryFieldAndCodeButNothingElse) {
    const InvoiceFieldMap codes = GenerateInvoiceCodes(SampleInvoice());
    for (const char* key : {"INVOICE_NO", "INVOICE_CODE", "INVOICE_START_DATE", "PAYEE", "TEL",
                            "TAXREGISTERNO", "PAYER", "PAYER_MOBILE", "SMALL_SUM", "MACHINE_NO",
                            "TAX_NO", "INVOICE_RANDOM_CODE", "INVOICE_QUERY_CODE"}) {
        SCOPED_TRACE(key);
        InvoiceFieldMap changed = codes;
        changed[key] += "1";
        EXPECT_FALSE(VerifyInvoiceSignCode(changed));
    }
    InvoiceFieldMap other = codes;
    other["PAYER_TYPE"] = "2";
    EXPECT_TRUE(VerifyInvoiceSignCode(other));
    InvoiceFieldMap unsigned_ = codes;
    unsigned_.erase("INVOICE_SIGN_CODE");
    EXPECT_FALSE(VerifyInvoiceSignCode(unsigned_));
    // The same name in another encoding gives other codes.
    InvoiceFieldMap gbk = SampleInvoice();
    gbk["PAYER"] = "\xD5\xC5\xC8\xFD";  // 张三 in GBK
    EXPECT_NE(GenerateInvoiceCodes(gbk).at("TAX_NO"), codes.at("TAX_NO"));
}

TEST(InvoiceCodes, RandomCodesAreUniformAndDoNotRepeat) {
    // A length of zero or below gives the empty text.
    EXPECT_EQ(RandomCode(0), "");
    EXPECT_EQ(RandomCode(-3), "");
    std::set<std::string> seen;
    int counts[36] = {};
    for (int i = 0; i < 2000; ++i) {
        const std::string code = RandomCode(6);
        ASSERT_EQ(code.size(), 6u);
        seen.insert(code);
        // Maps '0'-'9' to 0-9 and 'a'-'z' to 10-35.
        for (char c : code) ++counts[c <= '9' ? c - '0' : c - 'a' + 10];
    }
    EXPECT_EQ(seen.size(), 2000u);  // 36^6 codes: a repeat here means a broken source
    // 12,000 draws, about 333 per character: every character turns up, none dominates.
    EXPECT_GT(*std::min_element(counts, counts + 36), 200);
    EXPECT_LT(*std::max_element(counts, counts + 36), 500);

    // Bytes from 252 up are skipped rather than folded onto the first characters.
    SetRandomBytes([](unsigned char* buffer, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) buffer[i] = i % 2 ? 1 : 255;
        return true;
    });
    EXPECT_EQ(RandomCode(3), "111");
    // A source that reports failure makes RandomCode throw std::runtime_error; nullptr then
    // restores the default source.
    SetRandomBytes([](unsigned char*, std::size_t) { return false; });
    EXPECT_THROW(RandomCode(6), std::runtime_error);
    SetRandomBytes(nullptr);
}
