// Printer ports: serial ("COMn"), parallel ("LPTn") and USB serial ("ttyACM0")
// ports by the names that the suite's settings and pages use, and the USB
// serial ports of a USB device found by its device id.
//
// Port names and their devices (in DeviceDir(), by default /dev):
//   "COMn"     -> ttyS(n-1)    n = 1..256, no leading zero, "COM" in any case
//                               (COM12 is opened like COM9)
//   "LPTn"     -> parport(n-1) n = 1..256, ppdev
//   "ttyACMn", "ttyUSBn"       USB serial ports as the kernel names them
// Any other name ("../x", "/dev/sda", "\\.\COM12", "") cannot be opened and
// never becomes a path.
//
// A port is opened O_RDWR | O_NOCTTY | O_NONBLOCK and held exclusively: an
// advisory `flock` (LOCK_EX) that the print control takes too, so a held
// port is busy even for root, plus TIOCEXCL on a terminal (released again
// before it is closed). Nothing is ever written to a port here.
//
// Parallel status: ppdev's PPRSTATUS gives the status register of the port
// (0x379 for the first port). No raw port instructions are used: they would
// need root. Where no parallel port exists the status reads 0xFF, as a PC
// without one reads it.
//
// Printer output: "LPT1"-"LPT3" and "COMn" (optionally with the device
// prefix "\\.\") open the line printer lp(n-1) and the serial port ttyS(n-1)
// for writing, exclusively as above; a serial port is set to 9600 baud, 8
// data bits, no parity, one stop bit, raw, without flow control, and DTR is
// raised. Writes end at a deadline (50 ms per byte plus 2000 ms).
//
// USB: the device key "SYSTEM\CurrentControlSet\Enum\USB\<device id>" of the
// Windows registry, below which a USB serial device has its "PortName", is
// answered from sysfs (<SysfsRoot()>/bus/usb/devices): the devices whose
// idVendor and idProduct (and bInterfaceNumber for "&MI_xx") match the id
// give their tty names. The id is matched, never used as a path; no link
// inside a device folder is followed; an unplugged device is not found.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ports {

// --- Folders (injectable for tests) ---------------------------------------

// The folder of the device files; "/dev" unless a ScopedPortFolders sets another.
std::filesystem::path DeviceDir();

// The sysfs root; "/sys" unless a ScopedPortFolders sets another.
std::filesystem::path SysfsRoot();

// Sets both folders for the lifetime of the object, restoring the previous
// ones afterwards (tests). An empty path leaves that folder as it is.
class ScopedPortFolders {
public:
    ScopedPortFolders(const std::filesystem::path& deviceDir,
                      const std::filesystem::path& sysfsRoot);
    ~ScopedPortFolders();
    ScopedPortFolders(const ScopedPortFolders&) = delete;
    ScopedPortFolders& operator=(const ScopedPortFolders&) = delete;

private:
    std::filesystem::path oldDeviceDir_;
    std::filesystem::path oldSysfsRoot_;
};

// --- Port names ------------------------------------------------------------

enum class PortKind { Serial, Parallel, UsbSerial };

struct PortDevice {
    PortKind kind = PortKind::Serial;
    std::string device;  // file name in DeviceDir(): "ttyS0", "parport0", "ttyACM0"
};

// The device of a port name; nullopt for any other name.
std::optional<PortDevice> ParsePortName(std::string_view name);

// DeviceDir() / device of a port name; nullopt for any other name.
std::optional<std::filesystem::path> DevicePath(std::string_view name);

// --- Opening ports ----------------------------------------------------------

enum class OpenStatus {
    Opened,
    InvalidName,  // not a port name
    Missing,      // no such device
    Busy,         // held by another opener
    Denied,       // no permission (groups "dialout", "lp")
    Failed,       // anything else (not a character device, ...)
};

const char* OpenStatusName(OpenStatus status);

// A port held exclusively; closed (and released) by the destructor.
class Port {
public:
    // The port of `name`, or nullopt with the reason in `status` (and a
    // readable one in `why`).
    static std::optional<Port> Open(std::string_view name, OpenStatus* status = nullptr,
                                    std::string* why = nullptr);

    Port(Port&& other) noexcept;
    Port& operator=(Port&& other) noexcept;
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    int Fd() const { return fd_; }
    PortKind Kind() const { return kind_; }
    const std::string& Name() const { return name_; }

    // DSR of a serial port (TIOCMGET); false where the port has no modem
    // lines (a pseudo-terminal, a parallel port) or they cannot be read.
    bool Dsr() const;

    // The status register of a parallel port (PPRSTATUS); nullopt for other
    // ports or when it cannot be read.
    std::optional<uint8_t> ParallelStatus() const;

    void Close();

    // Opens a printer output port (see above) of `name`, or nullopt with
    // the reason; serial line settings that the device refuses close it
    // again (Failed).
    static std::optional<Port> OpenOutput(std::string_view name, OpenStatus* status = nullptr,
                                          std::string* why = nullptr);

    // Writes `bytes`, waiting while the device takes no more, until
    // `limit` has passed (on the suite's clock). The number of bytes
    // written; fewer than given on an error or at the deadline, with the
    // reason in `why`.
    size_t Write(std::string_view bytes, std::chrono::milliseconds limit,
                 std::string* why = nullptr);

private:
    Port(int fd, PortKind kind, std::string name) : fd_(fd), kind_(kind), name_(std::move(name)) {}

    int fd_ = -1;
    PortKind kind_ = PortKind::Serial;
    std::string name_;
};

// Opens the port exclusively and closes it at once; nothing is written.
OpenStatus ProbePort(std::string_view name);
inline bool CanOpenPort(std::string_view name) { return ProbePort(name) == OpenStatus::Opened; }

// Opens the port, reads DSR and closes it; false when it cannot be opened.
bool PortHasDsr(std::string_view name);

// Tests: DSR of an opened serial port is answered by `dsr` (with the port
// name) while the object lives, since a pseudo-terminal has no modem lines.
// The port still has to open.
class ScopedFakeDsr {
public:
    explicit ScopedFakeDsr(std::function<bool(std::string_view name)> dsr);
    ~ScopedFakeDsr();
    ScopedFakeDsr(const ScopedFakeDsr&) = delete;
    ScopedFakeDsr& operator=(const ScopedFakeDsr&) = delete;
};

// --- Printer output ports ----------------------------------------------------

// The output device of a port name: "LPT1"-"LPT3" (exactly so) -> lp0-lp2,
// "COMn" (COM in any case, n = 1..256) -> ttyS(n-1), each also with "\\.\"
// in front; nullopt for any other name.
std::optional<PortDevice> ParseOutputPortName(std::string_view name);

// The write deadline of a printer port: 50 ms per byte plus 2000 ms.
std::chrono::milliseconds WriteDeadline(size_t bytes);

// --- Parallel ports -----------------------------------------------------------

// What a parallel port without a printer, or a PC without a port, reads.
inline constexpr uint8_t kNoParallelStatus = 0xFF;

// The printer state of a status byte:
//  1 ready (not busy, paper, selected, no error), 0 busy, -1 off line,
//  -2 out of paper, -3 error.
int CheckStatus(uint8_t status);

// False only when the parallel port `number` (1 = LPT1) exists but cannot be
// opened for want of rights (the user is not in group "lp"): the port driver
// counts as not loaded. A PC without the port is "ready" and reads 0xFF.
bool ParallelDriverReady(int number = 1);

// The status byte of parallel port `number` (1 = LPT1); 0xFF when there is
// no such port or it cannot be opened or read.
uint8_t ReadParallelStatus(int number = 1);

// CheckStatus(ReadParallelStatus(number)).
inline int CheckParallelStatus(int number = 1) { return CheckStatus(ReadParallelStatus(number)); }

// --- USB serial ports by device id ---------------------------------------------

// The registry key below which Windows keeps the USB devices.
inline constexpr std::string_view kUsbEnumKey = "SYSTEM\\CurrentControlSet\\Enum\\USB\\";

// What a search for "PortName" below a USB device key finds.
struct UsbPortSearch {
    bool found = false;
    int hits = 0;
    std::vector<std::string> portNames;  // every hit, in sorted sysfs path order
    std::string FirstHit() const { return portNames.empty() ? std::string() : portNames[0]; }
    std::string SecondHit() const { return portNames.size() < 2 ? std::string() : portNames[1]; }
};

// The tty names of the USB devices that `deviceId` names: "VID_vvvv&PID_pppp"
// or "VID_vvvv&PID_pppp&MI_ii" (hex, any case). An empty id covers every USB
// serial device. Any other id finds nothing.
UsbPortSearch FindUsbPortNames(std::string_view deviceId);

// The same, for a registry key path below HKEY_LOCAL_MACHINE: kUsbEnumKey
// followed by a device id (letter case and one trailing "\" do not matter).
// Any other path finds nothing.
UsbPortSearch SearchUsbRegistryKey(std::string_view keyPath);

// Parses a device id; false for anything else. `interface` is -1 without
// "&MI_xx".
struct UsbDeviceId {
    uint16_t vendor = 0;
    uint16_t product = 0;
    int interface = -1;
};
std::optional<UsbDeviceId> ParseUsbDeviceId(std::string_view deviceId);

// A hex attribute of sysfs ("0483\n"): exactly `digits` hex digits, then
// optional blanks and line ends; nullopt for anything else.
std::optional<uint32_t> ParseSysfsHex(std::string_view text, size_t digits);

}  // namespace platform::ports
