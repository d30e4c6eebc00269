/*
 * Maps port names (COMn, LPTn, ttyACMn, ttyUSBn and printer output names) to device nodes, opens
 * them exclusively, writes to them against a deadline, reads the DSR line and the parallel status,
 * and finds USB serial ports by scanning sysfs. One process-wide State, guarded by its mutex,
 * holds the device and sysfs folder overrides (set by ScopedPortFolders) and an optional fake DSR
 * function (set by ScopedFakeDsr). Opening always runs name parsing, then OpenExclusive;
 * OpenOutput also applies 9600 8N1 line settings to serial terminals. FindUsbPortNames walks the
 * interface entries of bus/usb/devices and collects their tty names, and SearchUsbRegistryKey maps
 * a backslash key path onto that search.
 */
#include "platform/ports/ports.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/text/text.h"

namespace platform::ports {

using platform::text::StartsWithNoCase;

namespace {

// Source tag passed to log::Warning for every warning in this file.
constexpr const char* kWhere = "ports";

// Empty paths mean the defaults /dev and /sys, and an empty fakeDsr means the real modem lines are
// read; every access goes through mutex.
struct State {
    std::mutex mutex;
    std::filesystem::path deviceDir;
    std::filesystem::path sysfsRoot;
    std::function<bool(std::string_view)> fakeDsr;
};

// A function-local static, built once on first use, so the state exists before any caller and is
// shared by all threads.
State& GetState() {
    static State state;
    return state;
}

// Decimal digits without a leading zero ("0" itself allowed when allowZero),
// at most maxDigits of them.
std::optional<int> ParseNumber(std::string_view digits, size_t maxDigits, bool allowZero) {
    // Examples: "12" gives 12, "012" is refused by the leading-zero check, and "0" passes only
    // with allowZero; maxDigits (3 or 4 here) keeps the value far from int overflow.
    if (digits.empty() || digits.size() > maxDigits) return std::nullopt;
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value == 0 && !allowZero) return std::nullopt;
    return value;
}

std::optional<int> HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// Length must match exactly: "00ff" with 4 digits gives 255, while "ff" with 4 digits fails; at
// most 4 digits are used here, so the value never overflows.
std::optional<uint32_t> ParseHexExact(std::string_view text, size_t digits) {
    if (text.size() != digits) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        auto d = HexDigit(c);
        if (!d) return std::nullopt;
        value = value * 16 + static_cast<uint32_t>(*d);
    }
    return value;
}

// Errors that mean the node or hardware is absent (including EIO) become Missing, lock or busy
// errors become Busy, and permission errors become Denied; any other errno is Failed.
OpenStatus StatusOfErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
        case EIO:
            return OpenStatus::Missing;
        case EBUSY:
        case EWOULDBLOCK:
            return OpenStatus::Busy;
        case EACCES:
        case EPERM:
            return OpenStatus::Denied;
        default:
            return OpenStatus::Failed;
    }
}

}  // namespace

// --- Folders -------------------------------------------------------------------

std::filesystem::path DeviceDir() {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    // Returns a copy, so the caller can use the path after the lock is released.
    return s.deviceDir.empty() ? std::filesystem::path("/dev") : s.deviceDir;
}

std::filesystem::path SysfsRoot() {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    return s.sysfsRoot.empty() ? std::filesystem::path("/sys") : s.sysfsRoot;
}

// Saves the previous overrides for the destructor; an empty argument leaves that folder as it was,
// so nested scopes restore correctly when destroyed in reverse order.
ScopedPortFolders::ScopedPortFolders(const std::filesystem::path& deviceDir,
                                     const std::filesystem::path& sysfsRoot) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    oldDeviceDir_ = s.deviceDir;
    oldSysfsRoot_ = s.sysfsRoot;
    if (!deviceDir.empty()) s.deviceDir = deviceDir;
    if (!sysfsRoot.empty()) s.sysfsRoot = sysfsRoot;
}

// Restores the saved values, which may be empty and so bring back the defaults.
ScopedPortFolders::~ScopedPortFolders() {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    s.deviceDir = oldDeviceDir_;
    s.sysfsRoot = oldSysfsRoot_;
}

// --- Port names -----------------------------------------------------------------

std::optional<PortDevice> ParsePortName(std::string_view name) {
    // Case-insensitive, with numbers 1 to 256 and no leading zero: "COM1" gives ttyS0, "lpt3"
    // gives parport2, and "COM0", "COM257" or "COM01" are refused.
    if (StartsWithNoCase(name, "COM") || StartsWithNoCase(name, "LPT")) {
        const bool serial = StartsWithNoCase(name, "COM");
        auto number = ParseNumber(name.substr(3), 3, false);
        if (!number || *number > 256) return std::nullopt;
        PortDevice dev;
        dev.kind = serial ? PortKind::Serial : PortKind::Parallel;
        dev.device = (serial ? "ttyS" : "parport") + std::to_string(*number - 1);
        return dev;
    }
    // Case-sensitive, unlike COM and LPT; the name is kept as the device name, with a number from
    // 0 to 9999 ("ttyUSB0" yes, "ttyUSB" or "ttyUSB00" no).
    for (std::string_view prefix : {std::string_view("ttyACM"), std::string_view("ttyUSB")}) {
        if (name.substr(0, prefix.size()) != prefix) continue;
        if (!ParseNumber(name.substr(prefix.size()), 4, true)) return std::nullopt;
        return PortDevice{PortKind::UsbSerial, std::string(name)};
    }
    return std::nullopt;
}

// Only builds the path, for example "COM2" gives /dev/ttyS1 with the default folder; it does not
// check that the node exists.
std::optional<std::filesystem::path> DevicePath(std::string_view name) {
    auto dev = ParsePortName(name);
    if (!dev) return std::nullopt;
    return DeviceDir() / dev->device;
}

// --- Opening ports ----------------------------------------------------------------

const char* OpenStatusName(OpenStatus status) {
    // The text also serves as the reason for InvalidName in Port::Open.
    switch (status) {
        case OpenStatus::Opened:
            return "opened";
        case OpenStatus::InvalidName:
            return "not a port name";
        case OpenStatus::Missing:
            return "no such port";
        case OpenStatus::Busy:
            return "port in use";
        case OpenStatus::Denied:
            return "no permission";
        case OpenStatus::Failed:
            return "cannot be opened";
    }
    // Reached only for a value outside the enumeration.
    return "cannot be opened";
}

namespace {

// Opens the device of `dev` exclusively (see ports.h); fd or -1 with the
// reason.
int OpenExclusive(const PortDevice& dev, OpenStatus* status, std::string* why) {
    // Both out-pointers are optional; the lambda fills whichever are given and returns -1 for the
    // caller to pass on.
    auto fail = [&](OpenStatus st, const std::string& reason) {
        if (status) *status = st;
        if (why) *why = reason;
        return -1;
    };
    // O_NONBLOCK keeps open from waiting on the line and makes writes return EAGAIN instead of
    // blocking, which Write relies on to honour its deadline; O_NOCTTY keeps the port from
    // becoming the process's controlling terminal.
    const std::filesystem::path path = DeviceDir() / dev.device;
    // Never O_CREAT: a port that does not exist is never made a file.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // errno is saved at once because building the message can change it.
    if (fd < 0) {
        const int error = errno;
        return fail(StatusOfErrno(error), path.string() + ": " + std::strerror(error));
    }
    struct stat st {};
    // fstat checks the opened node itself, so a plain file or directory placed in the device
    // folder is refused.
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        ::close(fd);
        return fail(OpenStatus::Failed, path.string() + ": not a character device");
    }
    // A non-blocking advisory lock: a second opener that uses flock gets EWOULDBLOCK, reported as
    // Busy.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(error == EWOULDBLOCK ? OpenStatus::Busy : OpenStatus::Failed,
                    path.string() + ": " + std::strerror(error));
    }
    // TIOCEXCL also refuses later opens of the terminal by other processes; its result is ignored
    // and parallel ports skip it.
    if (dev.kind != PortKind::Parallel && ::isatty(fd)) ::ioctl(fd, TIOCEXCL);
    // A successful open clears any reason left in why.
    if (status) *status = OpenStatus::Opened;
    if (why) why->clear();
    return fd;
}

// 9600 baud, 8N1, raw, no flow control, DTR and RTS off in the settings;
// then DTR raised. False when the device refuses the settings.
bool ApplySerialSettings(int fd, std::string* why) {
    // Starts from the current settings so that fields not set below keep their values.
    struct termios tio {};
    if (::tcgetattr(fd, &tio) != 0) {
        if (why) *why = std::string("line settings cannot be read: ") + std::strerror(errno);
        return false;
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    // Eight data bits, no parity, one stop bit and no hardware flow control; HUPCL off keeps the
    // modem lines from dropping on close, and CLOCAL stops the modem lines from controlling the
    // port.
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    // Software flow control off, so no byte of the data is taken as a stop or start signal.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_iflag |= INPCK;
    // VMIN and VTIME 0 make a read return at once with whatever is buffered, possibly nothing.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        if (why) *why = std::string("line settings refused: ") + std::strerror(errno);
        return false;
    }
    // A device without modem lines (a pseudo-terminal) has no DTR to raise.
    const int dtr = TIOCM_DTR;
    ::ioctl(fd, TIOCMBIS, &dtr);
    return true;
}

}  // namespace

// Applies no line settings; on success the Port owns the descriptor and keeps the name exactly as
// given.
std::optional<Port> Port::Open(std::string_view name, OpenStatus* status, std::string* why) {
    auto dev = ParsePortName(name);
    if (!dev) {
        if (status) *status = OpenStatus::InvalidName;
        if (why) *why = OpenStatusName(OpenStatus::InvalidName);
        return std::nullopt;
    }
    const int fd = OpenExclusive(*dev, status, why);
    if (fd < 0) return std::nullopt;
    return Port(fd, dev->kind, std::string(name));
}

// Accepts printer names, so a "\\.\" prefix and LPT1 to LPT3 (mapped to lp devices) are valid
// here; serial terminals also get ApplySerialSettings.
std::optional<Port> Port::OpenOutput(std::string_view name, OpenStatus* status, std::string* why) {
    auto dev = ParseOutputPortName(name);
    if (!dev) {
        if (status) *status = OpenStatus::InvalidName;
        if (why) *why = std::string(OpenStatusName(OpenStatus::InvalidName));
        return std::nullopt;
    }
    const int fd = OpenExclusive(*dev, status, why);
    if (fd < 0) return std::nullopt;
    Port port(fd, dev->kind, std::string(name));
    // A serial node that is not a terminal (for example under a test device folder) is kept
    // without line settings.
    if (dev->kind == PortKind::Serial && ::isatty(fd)) {
        std::string reason;
        if (!ApplySerialSettings(fd, &reason)) {
            // Closing releases the flock and the exclusive mode before reporting Failed with the
            // device path.
            port.Close();
            if (status) *status = OpenStatus::Failed;
            if (why) *why = (DeviceDir() / dev->device).string() + ": " + reason;
            return std::nullopt;
        }
    }
    return port;
}

// Returns the number of bytes written; a short count means an error or timeout, explained in why,
// and why stays empty only when everything was written. An empty input returns 0 without any
// system call.
size_t Port::Write(std::string_view bytes, std::chrono::milliseconds limit, std::string* why) {
    if (why) why->clear();
    if (fd_ < 0) {
        if (why) *why = "the port is not open";
        return 0;
    }
    // One deadline covers the whole write, not each chunk.
    const clock::Deadline deadline(limit);
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        // An interrupted write is retried at once without waiting.
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write falls through to waiting, the same as EAGAIN.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            if (why) *why = std::strerror(errno);
            return written;
        }
        // The device takes nothing now: wait for room, in short steps so
        // that the deadline (on the suite's clock) is seen in time.
        if (deadline.Expired()) {
            if (why) *why = "write timed out";
            return written;
        }
        // Example: 150 ms left gives a 20 ms poll; under 1 ms left truncates to 0 and is raised to
        // 1, so poll never returns at once in a busy loop.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline.Remaining()).count();
        struct pollfd pfd {
            fd_, POLLOUT, 0
        };
        const int wait = static_cast<int>(std::clamp<long long>(left, 1, 20));
        // A poll timeout or EINTR just loops back to retry the write.
        if (::poll(&pfd, 1, wait) < 0 && errno != EINTR) {
            if (why) *why = std::strerror(errno);
            return written;
        }
        // poll reports these conditions even though only POLLOUT was asked for, so a vanished
        // device ends the loop instead of spinning until the deadline.
        if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            if (why) *why = "the device hung up";
            return written;
        }
    }
    return written;
}

// The source is left with fd -1, so its destructor and Close do nothing.
Port::Port(Port&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), kind_(other.kind_), name_(std::move(other.name_)) {}

// Closes the current descriptor first so it is not leaked, and skips self-assignment, which would
// otherwise close the descriptor it is about to keep.
Port& Port::operator=(Port&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        kind_ = other.kind_;
        name_ = std::move(other.name_);
    }
    return *this;
}

Port::~Port() { Close(); }

// Safe to call repeatedly: after the first call fd_ is -1.
void Port::Close() {
    if (fd_ < 0) return;
    // The exclusive mode outlives the descriptor on a terminal that stays
    // open elsewhere (a pseudo-terminal's other side): release it first.
    if (kind_ != PortKind::Parallel && ::isatty(fd_)) ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

// Closed or parallel ports read false. The fake runs under the state mutex, so it must not call
// DeviceDir, SysfsRoot or anything else that takes that mutex, since std::mutex is not recursive.
bool Port::Dsr() const {
    if (fd_ < 0 || kind_ == PortKind::Parallel) return false;
    {
        State& s = GetState();
        std::lock_guard lock(s.mutex);
        if (s.fakeDsr) return s.fakeDsr(name_);
    }
    int lines = 0;
    // A failing query, for example on a node that is not a terminal, reads as no DSR.
    if (::ioctl(fd_, TIOCMGET, &lines) != 0) return false;
    return (lines & TIOCM_DSR) != 0;
}

// Claims the port through ppdev, reads the status byte and releases it again; errno is saved
// before PPRELEASE, which may overwrite it. Each failure is logged and gives nullopt.
std::optional<uint8_t> Port::ParallelStatus() const {
    if (fd_ < 0 || kind_ != PortKind::Parallel) return std::nullopt;
    if (::ioctl(fd_, PPCLAIM) != 0) {
        log::Warning(kWhere,
                     name_ + ": the parallel port cannot be claimed: " + std::strerror(errno));
        return std::nullopt;
    }
    unsigned char status = 0;
    const bool read = ::ioctl(fd_, PPRSTATUS, &status) == 0;
    const int error = errno;
    ::ioctl(fd_, PPRELEASE);
    if (!read) {
        log::Warning(kWhere,
                     name_ + ": the parallel status cannot be read: " + std::strerror(error));
        return std::nullopt;
    }
    return status;
}

// The port is opened and closed again at return; only Denied and Failed are logged, while Missing,
// Busy and InvalidName are just returned.
OpenStatus ProbePort(std::string_view name) {
    OpenStatus status = OpenStatus::Failed;
    std::string why;
    auto port = Port::Open(name, &status, &why);
    if (!port && (status == OpenStatus::Denied || status == OpenStatus::Failed))
        log::Warning(kWhere, why);
    return status;
}

// A port held by another opener cannot be opened exclusively and therefore reads false.
bool PortHasDsr(std::string_view name) {
    auto port = Port::Open(name);
    return port && port->Dsr();
}

// Replaces any earlier fake; the destructor clears it instead of restoring an earlier one, so
// these scopes do not nest.
ScopedFakeDsr::ScopedFakeDsr(std::function<bool(std::string_view name)> dsr) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    s.fakeDsr = std::move(dsr);
}

ScopedFakeDsr::~ScopedFakeDsr() {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    s.fakeDsr = nullptr;
}

// --- Printer output ports -------------------------------------------------------------

std::optional<PortDevice> ParseOutputPortName(std::string_view name) {
    // Case-sensitive for LPT: "LPT2" gives lp1, while "lpt2" or "LPT4" is refused. COM names
    // follow ParsePortName, so "com3" gives ttyS2.
    if (name.substr(0, 4) == "\\\\.\\") name.remove_prefix(4);
    if (name == "LPT1" || name == "LPT2" || name == "LPT3")
        return PortDevice{PortKind::Parallel, "lp" + std::to_string(name[3] - '1')};
    if (!StartsWithNoCase(name, "COM")) return std::nullopt;
    auto dev = ParsePortName(name);
    if (!dev || dev->kind != PortKind::Serial) return std::nullopt;
    return dev;
}

// Example: 1000 bytes give 2000 + 50 × 1000 = 52000 ms.
std::chrono::milliseconds WriteDeadline(size_t bytes) {
    return std::chrono::milliseconds(2000) + std::chrono::milliseconds(50) * bytes;
}

// --- Parallel ports -------------------------------------------------------------

int CheckStatus(uint8_t status) {
    // The first matching test wins: 0xD8 masked with 0xB8 is 0x98 and gives 1; 0x00 gives -1, 0x38
    // gives -2, 0x18 gives 0 and 0x10 gives -3.
    if ((status & 0xB8) == 0x98) return 1;
    if ((status & 0x10) == 0) return -1;
    if ((status & 0x20) != 0) return -2;
    if ((status & 0x08) != 0) return 0;
    return -3;
}

bool ParallelDriverReady(int number) {
    // Numbers outside 1 to 256 count as ready without opening anything.
    if (number < 1 || number > 256) return true;
    OpenStatus status = OpenStatus::Failed;
    std::string why;
    auto port = Port::Open("LPT" + std::to_string(number), &status, &why);
    // Only Denied and Failed count as not ready; Missing, Busy or an open port count as ready, and
    // the port closes at return.
    if (status == OpenStatus::Denied || status == OpenStatus::Failed) {
        log::Warning(kWhere, "the parallel port cannot be opened: " + why);
        return false;
    }
    return true;
}

uint8_t ReadParallelStatus(int number) {
    // kNoParallelStatus stands for every failure: a number out of range, a port that cannot be
    // opened, or a status that cannot be read.
    if (number < 1 || number > 256) return kNoParallelStatus;
    auto port = Port::Open("LPT" + std::to_string(number));
    if (!port) return kNoParallelStatus;
    return port->ParallelStatus().value_or(kNoParallelStatus);
}

// --- USB serial ports -------------------------------------------------------------

std::optional<UsbDeviceId> ParseUsbDeviceId(std::string_view id) {
    // "VID_vvvv&PID_pppp" (17 characters), optionally "&MI_ii" (6 more).
    if (id.size() != 17 && id.size() != 23) return std::nullopt;
    // Offsets: "VID_" at 0, vendor at 4 to 7, "&PID_" at 8, product at 13 to 16, "&MI_" at 17 and
    // the interface at 21 to 22. For example, "VID_1A2B&PID_00C3" gives vendor 0x1A2B and product
    // 0x00C3, with interface left at its default.
    if (!StartsWithNoCase(id, "VID_") || !StartsWithNoCase(id.substr(8), "&PID_"))
        return std::nullopt;
    auto vendor = ParseHexExact(id.substr(4, 4), 4);
    auto product = ParseHexExact(id.substr(13, 4), 4);
    if (!vendor || !product) return std::nullopt;
    UsbDeviceId result;
    result.vendor = static_cast<uint16_t>(*vendor);
    result.product = static_cast<uint16_t>(*product);
    if (id.size() == 23) {
        if (!StartsWithNoCase(id.substr(17), "&MI_")) return std::nullopt;
        auto iface = ParseHexExact(id.substr(21, 2), 2);
        if (!iface) return std::nullopt;
        result.interface = static_cast<int>(*iface);
    }
    return result;
}

// Only trailing whitespace is trimmed, so "0403\n" parses with 4 digits, while a leading space
// makes it fail.
std::optional<uint32_t> ParseSysfsHex(std::string_view text, size_t digits) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return ParseHexExact(text, digits);
}

namespace {

// lstat does not follow links, so a link to a directory does not count; the scan follows no links
// inside interfaces.
bool IsRealDir(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A small attribute file of a device, never through a link; at most 64 bytes.
std::optional<std::string> ReadAttribute(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    char buffer[65];
    const ssize_t n = ::read(fd, buffer, 64);
    ::close(fd);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

// A USB device's folder name as the kernel gives it ("1-2", "1-2.4", "usb1").
bool IsDeviceName(std::string_view name) {
    // Only letters, digits, '.' and '-' are allowed, so no name can contain '/' or be "." or "..",
    // and paths built from it stay inside the devices folder.
    if (name.empty() || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '.' || c == '-';
    });
}

// Only names that ParsePortName maps to UsbSerial, that is ttyACM<n> or ttyUSB<n>.
bool IsUsbTtyName(std::string_view name) {
    auto dev = ParsePortName(name);
    return dev && dev->kind == PortKind::UsbSerial;
}

// A folder that cannot be read gives the entries read so far or none. Byte-order sorting puts
// "ttyUSB10" before "ttyUSB2" but makes the order repeatable.
std::vector<std::string> SortedEntries(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// An empty id matches every interface; a malformed id returns the default result at once. Entries
// without a colon are devices, not interfaces, and are skipped.
UsbPortSearch FindUsbPortNames(std::string_view deviceId) {
    UsbPortSearch result;
    std::optional<UsbDeviceId> wanted;
    if (!deviceId.empty()) {
        wanted = ParseUsbDeviceId(deviceId);
        if (!wanted) return result;
    }
    const std::filesystem::path devices = SysfsRoot() / "bus" / "usb" / "devices";
    // Interfaces are listed beside their devices as "<device>:<config>.<interface>";
    // the listing's own links are the only ones followed.
    for (const std::string& entry : SortedEntries(devices)) {
        const size_t colon = entry.find(':');
        if (colon == std::string::npos) continue;
        const std::string deviceName = entry.substr(0, colon);
        if (!IsDeviceName(deviceName)) continue;
        if (wanted) {
            // Vendor and product come from the interface's parent device, and the interface number
            // from the interface entry itself.
            auto vendor = ReadAttribute(devices / deviceName / "idVendor");
            auto product = ReadAttribute(devices / deviceName / "idProduct");
            if (!vendor || !product) continue;
            auto v = ParseSysfsHex(*vendor, 4);
            auto p = ParseSysfsHex(*product, 4);
            if (!v || !p || *v != wanted->vendor || *p != wanted->product) continue;
            if (wanted->interface >= 0) {
                auto number = ReadAttribute(devices / entry / "bInterfaceNumber");
                auto n = number ? ParseSysfsHex(*number, 2) : std::nullopt;
                if (!n || static_cast<int>(*n) != wanted->interface) continue;
            }
        }
        const std::filesystem::path iface = devices / entry;
        // tty/<name> (CDC ACM) and <name>/ (USB serial converters), sorted by
        // their path below the interface.
        std::vector<std::pair<std::string, std::string>> ttys;
        // CDC ACM ports sit in a tty subfolder; converter ports sit directly under the interface,
        // and "tty" itself is excluded there.
        if (IsRealDir(iface / "tty")) {
            for (const std::string& name : SortedEntries(iface / "tty")) {
                if (IsUsbTtyName(name) && IsRealDir(iface / "tty" / name))
                    ttys.emplace_back("tty/" + name, name);
            }
        }
        for (const std::string& name : SortedEntries(iface)) {
            if (name != "tty" && IsUsbTtyName(name) && IsRealDir(iface / name))
                ttys.emplace_back(name, name);
        }
        // Pairs sort by relative path first, so "tty/ttyACM0" comes before "ttyUSB0" within one
        // interface.
        std::sort(ttys.begin(), ttys.end());
        for (auto& [path, name] : ttys) result.portNames.push_back(name);
    }
    // hits counts all names gathered across the matching interfaces.
    result.hits = static_cast<int>(result.portNames.size());
    result.found = result.hits > 0;
    return result;
}

UsbPortSearch SearchUsbRegistryKey(std::string_view keyPath) {
    while (!keyPath.empty() && keyPath.front() == '\\') keyPath.remove_prefix(1);
    if (!keyPath.empty() && keyPath.back() == '\\') keyPath.remove_suffix(1);
    const std::string_view base = kUsbEnumKey.substr(0, kUsbEnumKey.size() - 1);
    if (!StartsWithNoCase(keyPath, base)) return {};
    std::string_view rest = keyPath.substr(base.size());
    // The bare key (with or without a trailing backslash) searches every interface; the key
    // followed by "\" and a valid id searches that id; anything else returns an empty result.
    if (rest.empty()) return FindUsbPortNames({});
    if (rest.front() != '\\' || rest.size() == 1) return {};
    rest.remove_prefix(1);
    // An empty id names the enumeration key itself; below it only an id.
    if (rest.empty()) return FindUsbPortNames({});
    if (!ParseUsbDeviceId(rest)) return {};
    return FindUsbPortNames(rest);
}

}  // namespace platform::ports
