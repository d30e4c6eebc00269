// Kernel uevent messages: whatever bytes arrive, the parser never reads past
// them, and an event it gives names a USB device path from the message.
#include "platform/devices/uevent.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/memory_budget.h"

// What a run may hold: one message and its fields.
constexpr fuzz::MemoryBudget kBudget{16, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    if (const auto event = platform::devices::ParseUsbUevent(message)) {
        if (event->devpath.empty() || event->devpath.front() != '/') std::abort();
        if (message.find(event->devpath) == std::string_view::npos) std::abort();
    }
    return 0;
}
