// GBK <-> UTF-8 conversion: whatever bytes arrive, a conversion that succeeds
// converts back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/memory_budget.h"
#include "platform/text/text.h"

// What a run may hold: the text both ways, and the converter's tables once.
constexpr fuzz::MemoryBudget kBudget{16, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto utf8 = platform::text::GbkToUtf8(bytes)) {
        auto back = platform::text::Utf8ToGbk(*utf8);
        if (!back || *back != bytes) std::abort();
    }
    if (auto gbk = platform::text::Utf8ToGbk(bytes)) {
        auto back = platform::text::GbkToUtf8(*gbk);
        if (!back || *back != bytes) std::abort();
    }
    return 0;
}
