// The receipt-printer settings file as SelPrinter reads it: any bytes give a
// profile or none, and the selJsPrinter script built from a profile keeps
// every text inside its quotes (no raw quote, backslash or line break).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "client/printer/PrinterCommands.h"
#include "fuzz/memory_budget.h"
#include "support/fixtures/quiet_log.h"

namespace {

// The texts between "javascript:selJsPrinter('" and "')" must hold exactly
// nine unescaped "','" separators and no other unescaped quote.
bool QuotesHold(const std::string& script) {
    const std::string_view head = "javascript:selJsPrinter('";
    if (script.rfind(head, 0) != 0 || script.size() < head.size() + 2) return false;
    if (script.compare(script.size() - 2, 2, "')") != 0) return false;
    int quotes = 0;
    for (size_t i = head.size(); i + 2 < script.size(); ++i) {
        const char c = script[i];
        if (c == '\\') {
            ++i;
            continue;
        }
        if (c == '\n' || c == '\r') return false;
        if (c == '\'') ++quotes;
    }
    return quotes == 18;
}

}  // namespace

// What a run may hold: the XML tree of the file (up to 100 bytes a byte) and the profile read.
constexpr fuzz::MemoryBudget kBudget{256, 2 * fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLog();
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::optional<printer::PosProfile> match;
    if (printer::FindPosProfile(bytes, "POS58", match) && match) {
        if (match->printerType != "POS58") std::abort();
        if (!QuotesHold(printer::SelJsPrinterScript(*match))) std::abort();
    }
    return 0;
}
