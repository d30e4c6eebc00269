// Port names, USB device ids and registry key paths from settings and pages:
// whatever arrives, a name either maps to a device file directly inside the
// device folder or to nothing, and a key path never reaches the file system
// beyond the USB device listing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/memory_budget.h"
#include "platform/ports/ports.h"
#include "support/fixtures/quiet_log.h"

namespace ports = platform::ports;

// What a run may hold: a port name and its paths.
constexpr fuzz::MemoryBudget kBudget{16, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLog();
    const fuzz::CountedRun run(kBudget, size);
    static ports::ScopedPortFolders folders("/nonexistent-fennimar-dev",
                                            "/nonexistent-fennimar-sys");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto dev = ports::ParsePortName(text)) {
        const std::string& d = dev->device;
        if (d.empty() || d == "." || d == ".." || d.find('/') != std::string::npos ||
            d.find('\0') != std::string::npos)
            std::abort();
        auto path = ports::DevicePath(text);
        if (!path || path->parent_path() != ports::DeviceDir()) std::abort();
    } else if (ports::DevicePath(text) ||
               ports::ProbePort(text) != ports::OpenStatus::InvalidName) {
        std::abort();
    }
    // Printer output names: a line printer or serial port, never a path.
    if (auto dev = ports::ParseOutputPortName(text)) {
        const std::string& d = dev->device;
        const bool lp = d == "lp0" || d == "lp1" || d == "lp2";
        if (!(lp ? dev->kind == ports::PortKind::Parallel
                 : (dev->kind == ports::PortKind::Serial && d.rfind("ttyS", 0) == 0)) ||
            d.find('/') != std::string::npos)
            std::abort();
    } else if (ports::Port::OpenOutput(text)) {
        std::abort();
    }
    if (auto id = ports::ParseUsbDeviceId(text)) {
        if (id->interface > 0xFF || text.find('\\') != std::string_view::npos) std::abort();
    }
    if (ports::SearchUsbRegistryKey(text).found || ports::FindUsbPortNames(text).found)
        std::abort();  // no sysfs here
    return 0;
}
