// A print server's answer about a queue: whatever bytes arrive, reading them
// never fails unsafely, and "ready" is only said when the answer allows it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/memory_budget.h"
#include "platform/printing/ipp_answer.h"

// What a run may hold: the answer's attributes read (about 50 bytes for a byte of line breaks).
constexpr fuzz::MemoryBudget kBudget{128, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto status = platform::printing::detail::StatusFromMessage(bytes);
    if (status.Ready()) {
        if (status.printerState == 5 || !status.acceptingJobs) std::abort();
        for (const auto& reason : status.stateReasons) {
            if (reason == "offline-report" ||
                (reason.size() >= 6 && reason.compare(reason.size() - 6, 6, "-error") == 0)) {
                std::abort();
            }
        }
    }
    platform::printing::IsQueueName(bytes);
    return 0;
}
