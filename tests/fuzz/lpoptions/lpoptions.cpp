// The user's CUPS options file: whatever it holds, reading it never fails
// unsafely, and what the layer writes back reads as what it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/memory_budget.h"
#include "platform/printing/printing.h"

// What a run may hold: the options file's lines read twice (about 60 bytes for a short line).
constexpr fuzz::MemoryBudget kBudget{256, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    namespace detail = platform::printing::detail;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto lines = detail::ParseUserOptions(text);
    const auto again = detail::ParseUserOptions(detail::FormatUserOptions(lines));
    if (again.size() != lines.size()) std::abort();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (again[i].kind != lines[i].kind || again[i].queue != lines[i].queue ||
            again[i].options != lines[i].options) {
            std::abort();
        }
    }
    return 0;
}
