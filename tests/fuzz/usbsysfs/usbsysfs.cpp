// The USB serial lookup over a sysfs tree whose attribute files and tty
// folders hold what the input says (NUL-separated: idVendor, idProduct,
// bInterfaceNumber, then tty folder names): every hit is a USB serial port
// name, and a device is found only by an id its attributes give.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/memory_budget.h"
#include "platform/ports/ports.h"
#include "support/fixtures/quiet_log.h"

namespace fs = std::filesystem;
namespace ports = platform::ports;

namespace {

// Made once, removed at exit (from a copy of its name that outlives the
// static objects).
char rootName[64];

fs::path Root() {
    static const fs::path root = [] {
        std::snprintf(rootName, sizeof rootName, "/tmp/fuzz-usbsysfs-XXXXXX");
        if (!::mkdtemp(rootName)) std::abort();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fs::path(rootName), ec);
        });
        return fs::path(rootName);
    }();
    return root;
}

void Write(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

// What a run may hold: the attribute texts and the ports found.
constexpr fuzz::MemoryBudget kBudget{16, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLog();
    const fuzz::CountedRun run(kBudget, size);
    const fs::path root = Root();
    static ports::ScopedPortFolders folders("", root);
    std::error_code ec;
    fs::remove_all(root / "bus", ec);
    fs::remove_all(root / "devices", ec);

    std::vector<std::string_view> parts;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (size_t start = 0; parts.size() < 8;) {
        const size_t end = text.find('\0', start);
        parts.push_back(
            text.substr(start, end == std::string_view::npos ? text.npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    while (parts.size() < 3) parts.emplace_back();

    const fs::path dev = root / "devices" / "1-1";
    const fs::path iface = dev / "1-1:1.0";
    const fs::path listing = root / "bus" / "usb" / "devices";
    fs::create_directories(iface / "tty", ec);
    fs::create_directories(listing, ec);
    fs::create_directory_symlink(dev, listing / "1-1", ec);
    fs::create_directory_symlink(iface, listing / "1-1:1.0", ec);
    Write(dev / "idVendor", parts[0]);
    Write(dev / "idProduct", parts[1]);
    Write(iface / "bInterfaceNumber", parts[2]);
    for (size_t i = 3; i < parts.size(); ++i) {
        const std::string name(parts[i]);
        // Folder names as the kernel could give them: one path component.
        if (name.empty() || name.size() > 64 || name == "." || name == ".." ||
            name.find('/') != std::string::npos)
            continue;
        fs::create_directories(iface / "tty" / name, ec);
        fs::create_directories(iface / name, ec);
    }

    const auto all = ports::FindUsbPortNames("");
    for (const std::string& name : all.portNames) {
        auto port = ports::ParsePortName(name);
        if (!port || port->kind != ports::PortKind::UsbSerial) std::abort();
    }
    const auto vendor = ports::ParseSysfsHex(parts[0], 4);
    const auto product = ports::ParseSysfsHex(parts[1], 4);
    if (vendor && product) {
        char id[32];
        std::snprintf(id, sizeof id, "VID_%04X&PID_%04X", *vendor, *product);
        if (ports::FindUsbPortNames(id).portNames != all.portNames) std::abort();
    } else if (ports::FindUsbPortNames("VID_0483&PID_5740").found) {
        std::abort();
    }
    return 0;
}
