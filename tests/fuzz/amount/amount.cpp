// Amount texts of the limit commands and numbers of the online records: a text
// that reads as an amount formats as one that reads back to the same cents;
// sign and absolute value agree; a number of digits reads as its own value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "client/invoicing/InvoiceLimits.h"
#include "fuzz/memory_budget.h"

using invoicing::Amount;

// What a run may hold: a number's text and its few copies.
constexpr fuzz::MemoryBudget kBudget{16, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const std::optional<Amount> a = Amount::Parse(text)) {
        const std::string cents = a->ToText2();
        const std::optional<Amount> back = Amount::Parse(cents);
        if (!back || back->ToText2() != cents) std::abort();
        // Two decimals, and a sign only in front of a non-zero result.
        const size_t dot = cents.find('.');
        if (dot == std::string::npos || dot + 3 != cents.size()) std::abort();
        if (cents[0] == '-' && (cents == "-0.00" || !(*a < Amount()))) std::abort();
        const Amount abs = a->Abs();
        if (abs < Amount() || abs < *a) std::abort();
        if (!(abs + *a == Amount()) && !(abs == *a)) std::abort();
        if (abs.ToText2() != (cents[0] == '-' ? cents.substr(1) : cents)) std::abort();
    }
    int64_t number = 0;
    if (invoicing::ParseDigits(text, number)) {
        if (number < 0 || std::to_string(number).size() > text.size()) std::abort();
        const std::optional<Amount> asAmount = Amount::Parse(text);
        if (!asAmount || asAmount->ToText2() != std::to_string(number) + ".00") std::abort();
    }
    return 0;
}
