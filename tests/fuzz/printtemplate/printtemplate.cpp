// A print template as the control reads it: any bytes read or are refused,
// and what was read, once written, reads back to the same bytes again (the
// writer and the reader agree on every name, text and number).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/memory_budget.h"
#include "printctl/core/Handlexmldoc.h"
#include "support/fixtures/quiet_log.h"

// What a run may hold: the XML tree of the template (up to 100 bytes a byte), read twice.
constexpr fuzz::MemoryBudget kBudget{256, 2 * fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLog();
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    printctl::AppSettings first;
    if (!printctl::Handlexmldoc::ReadTemplateBytes(first, bytes)) return 0;
    const auto written = printctl::Handlexmldoc::TemplateBytes(first);
    if (!written) return 0;  // a name or text the file format cannot carry
    printctl::AppSettings second;
    if (!printctl::Handlexmldoc::ReadTemplateBytes(second, *written)) std::abort();
    const auto again = printctl::Handlexmldoc::TemplateBytes(second);
    if (!again || *again != *written) std::abort();
    return 0;
}
