// A print server's answer about a queue's paper and resolution: whatever
// bytes arrive, reading them never fails unsafely, and what is read is usable
// (positive sizes, size ranges in order, no negative margins, resolutions in
// range).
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
    const auto usable = [](const platform::printing::Margins& m) {
        return m.left >= 0 && m.top >= 0 && m.right >= 0 && m.bottom >= 0;
    };
    if (!usable({caps.leftMargin, caps.topMargin, caps.rightMargin, caps.bottomMargin})) {
        std::abort();
    }
    for (const auto& p : caps.paperMargins) {
        if (p.minWidth <= 0 || p.minWidth > p.maxWidth || p.minLength <= 0 ||
            p.minLength > p.maxLength || !usable(p.margins)) {
            std::abort();
        }
    }
    for (const auto& m : caps.media) {
        if (!usable(caps.MarginsFor(m))) std::abort();
    }
    if (caps.xResolution < 0 || caps.xResolution > 100000 || caps.yResolution < 0 ||
        caps.yResolution > 100000) {
        std::abort();
    }
    return 0;
}
