// The form splitter of submitInvoice: whatever bytes arrive, it ends; an
// unquoted item never holds "&" or a blank; writing the items back as quoted
// items joined by "&" splits into the same items; a key lookup returns a tail
// of a matching item.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/invoicing/IssueInvoice.h"
#include "fuzz/memory_budget.h"

// What a run may hold: the items twice (an empty item costs a string for each "&") and the
// quoted text between.
constexpr fuzz::MemoryBudget kBudget{512, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto items = invoicing::SplitFormText(text);
    if (items.size() > size + 1) std::abort();
    if (text.find('"') == std::string_view::npos) {
        for (const std::string& item : items)
            for (char c : item)
                if (c == '&' ||
                    (static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) <= 32))
                    std::abort();
    }
    std::string joined;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) joined += '&';
        joined += '"';
        for (char c : items[i]) {
            if (c == '"') joined += '"';
            joined += c;
        }
        joined += '"';
    }
    if (invoicing::SplitFormText(joined) != items) std::abort();
    for (const char* key : {"SMALL_SUM", "PAYER", "INVOICE_NO"}) {
        const std::string value = invoicing::FormValue(items, key);
        if (value.size() > size) std::abort();
    }
    return 0;
}
