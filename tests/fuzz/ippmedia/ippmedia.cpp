// A print server's answer about a queue's paper and resolution: whatever
// bytes arrive, reading them never fails unsafely, and what is read is usable
// (positive sizes, no negative margins, resolutions in range).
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
    const auto caps = platform::printing::detail::CapabilitiesFromMessage(bytes);
    for (const auto& m : caps.media) {
        if (m.width <= 0 || m.length <= 0 || m.name.empty()) std::abort();
    }
    if (caps.leftMargin < 0 || caps.topMargin < 0) std::abort();
    if (caps.xResolution < 0 || caps.xResolution > 100000 || caps.yResolution < 0 ||
        caps.yResolution > 100000) {
        std::abort();
    }
    return 0;
}
