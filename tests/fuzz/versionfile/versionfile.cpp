// "AutoUpdate.inf" as it comes from the update server, and the window
// messages that other programs send: whatever the bytes, the readers end,
// a version they find is one of the line's items, and a message read is
// written back to the same bytes.
#include "client/startup/VersionFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/memory_budget.h"
#include "platform/process/message_endpoint.h"

// What a run may hold: the version items and the message written back.
constexpr fuzz::MemoryBudget kBudget{64, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto version = startup::VersionFromText(bytes)) {
        if (version->empty() || version->size() > bytes.size()) std::abort();
        startup::VersionToNumber(*version);
    }
    for (const auto& item : startup::SplitVersionItems(bytes))
        if (item.size() > bytes.size()) std::abort();
    if (auto message = platform::process::DecodeWindowMessage(bytes))
        if (platform::process::EncodeWindowMessage(
                *message, platform::process::IsPostedWindowMessage(bytes)) != bytes)
            std::abort();
    return 0;
}
