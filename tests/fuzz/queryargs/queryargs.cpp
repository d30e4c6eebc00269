// The page's texts of QueryInvoice2: page size, offset, tax item, number
// bounds, payer and the two dates, one per line. A reading that succeeds
// holds what the texts say (widened numbers, local midnights that start and
// end the days named); a refusal names a text that is indeed wrong.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/invoicing/InvoiceQueries.h"
#include "client/session/Printparams.h"
#include "fuzz/memory_budget.h"
#include "platform/text/text.h"

namespace {

using platform::text::kSpaceTab;
using platform::text::Trim;

bool AllDigits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A number bound as read: empty for an empty text, else the text's digits
// with leading zeros to 8.
void CheckNumber(std::string_view text, const std::string& read) {
    text = Trim(text, kSpaceTab);
    if (text.empty()) {
        if (!read.empty()) std::abort();
        return;
    }
    if (read.size() != 8 || !AllDigits(read) || read.substr(8 - text.size()) != text ||
        read.find_first_not_of('0') < 8 - text.size())
        std::abort();
}

// The formatted local time starts with the date text (years of four digits).
bool ShowsDay(int64_t ms, std::string_view date) {
    const std::string shown = Printparams::FormatEpochMs(std::to_string(ms));
    return shown.compare(0, 10, date) == 0;
}

void CheckDay(std::string_view text, std::optional<int64_t> bound, bool isStart) {
    text = Trim(text, kSpaceTab);
    if (text.empty()) {
        if (bound) std::abort();
        return;
    }
    const auto day = invoicing::LocalDayOfDate(text);
    if (!bound || !day || day->nextStartMs <= day->startMs) std::abort();
    if (*bound != (isStart ? day->startMs : day->nextStartMs)) std::abort();
    if (text[0] == '0') return;  // years below 1000 are shown without leading zeros
    if (!ShowsDay(day->startMs, text) || !ShowsDay(day->nextStartMs - 1000, text) ||
        ShowsDay(day->nextStartMs, text) || ShowsDay(day->startMs - 1000, text))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    return 0;
}

// What a run may hold: eight short texts and their copies.
constexpr fuzz::MemoryBudget kBudget{16, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> f;
    size_t start = 0;
    while (f.size() < 7) {
        const size_t end = input.find('\n', start);
        if (end == std::string_view::npos) break;
        f.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    f.push_back(input.substr(std::min(start, input.size())));
    f.resize(8);

    invoicing::InvoiceListArgs args;
    using E = invoicing::InvoiceListArgError;
    const E error =
        invoicing::ReadInvoiceListArgs(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], args);
    // Everything before the refused text was read; the refused text is wrong.
    if (error == E::PageSize) {
        const std::string_view size = Trim(f[0], kSpaceTab);
        if (!size.empty() && AllDigits(size) && size.size() <= 18) std::abort();
        return 0;
    }
    if (args.pageSize < 0) std::abort();
    if (error == E::Offset) return 0;
    if (args.offset < 0 || args.taxItem != f[2] || args.payer != f[5]) std::abort();
    if (error == E::NumberFrom || error == E::NumberTo) {
        const std::string_view bad = Trim(error == E::NumberFrom ? f[3] : f[4], kSpaceTab);
        if (bad.size() <= 8 && AllDigits(bad)) std::abort();
        return 0;
    }
    CheckNumber(f[3], args.numberFrom);
    CheckNumber(f[4], args.numberTo);
    if (error == E::DateFrom || error == E::DateTo) {
        if (invoicing::LocalDayOfDate(Trim(error == E::DateFrom ? f[6] : f[7], kSpaceTab)))
            std::abort();
        return 0;
    }
    CheckDay(f[6], args.fromMs, true);
    CheckDay(f[7], args.toMsExclusive, false);
    return 0;
}
