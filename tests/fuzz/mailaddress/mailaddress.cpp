// One entry of a receivers text, as a mail carries it: whatever arrives, the
// parser fills a record that its own formatter writes back unchanged, and a
// valid address always has a user before its "@".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/memory_budget.h"
#include "plugin/core/ArchiveRecords.h"

// What a run may hold: one address and its parts.
constexpr fuzz::MemoryBudget kBudget{16, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const vostry::SMailAddress address(text);
    if (address.valid && address.user.empty()) std::abort();
    if (!address.domain.empty() && !address.valid) std::abort();
    // The formatter's output reads back to the same formatted text when no part
    // carries the characters that frame it (an address with an empty domain is
    // written as its user alone, on purpose, and reads back without the "@").
    const auto plain = [](const std::string& part) {
        return part.find_first_of("<>\"") == std::string::npos;
    };
    const bool userAlone = address.valid && address.domain.empty();
    if (!userAlone && plain(address.name) && plain(address.user) && plain(address.domain)) {
        const std::string formatted = address.Format();
        if (vostry::SMailAddress(formatted).Format() != formatted) std::abort();
    }
    return 0;
}
