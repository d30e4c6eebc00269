// The number reader of the terminal commands: the terminal id that the page
// passes and the numbers stored in the local database. It accepts exactly
// 1 to 18 decimal digits, and an accepted number written in the 8-digit form
// reads back as the same number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/invoicing/ClientTerminals.h"
#include "fuzz/memory_budget.h"

// What a run may hold: a number's text and its copies.
constexpr fuzz::MemoryBudget kBudget{16, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string text(reinterpret_cast<const char*>(data), size);
    int64_t number = -1;
    const bool accepted = invoicing::ParseNumber(text, number);

    bool digitsOnly = !text.empty() && text.size() <= 18;
    for (char c : text) digitsOnly = digitsOnly && c >= '0' && c <= '9';
    if (accepted != digitsOnly) std::abort();
    if (!accepted) return 0;
    if (number < 0) std::abort();

    int64_t again = -1;
    const std::string eight = invoicing::EightDigits(number);
    if (eight.size() < 8 || !invoicing::ParseNumber(eight, again) || again != number) std::abort();
    return 0;
}
