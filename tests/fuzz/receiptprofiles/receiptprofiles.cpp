// The receipt-printer profiles as the control reads them: any bytes read or
// are refused, and what was read, once written, reads back as the same
// profiles and the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/memory_budget.h"
#include "printctl/core/Handlexmldoc.h"
#include "support/fixtures/quiet_log.h"

// What a run may hold: the XML tree of the profiles (up to 100 bytes a byte), read twice.
constexpr fuzz::MemoryBudget kBudget{256, 2 * fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLog();
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    printctl::POSSettings first;
    if (!printctl::Handlexmldoc::ReadPOSSettingsBytes(first, bytes)) return 0;
    const auto written = printctl::Handlexmldoc::POSSettingsBytes(first);
    if (!written) return 0;  // a name or text the file format cannot carry
    printctl::POSSettings second;
    if (!printctl::Handlexmldoc::ReadPOSSettingsBytes(second, *written)) std::abort();
    if (second.profiles != first.profiles) std::abort();
    const auto again = printctl::Handlexmldoc::POSSettingsBytes(second);
    if (!again || *again != *written) std::abort();
    return 0;
}
