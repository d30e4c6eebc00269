/*
 * Checks the ports layer: mapping printer status bytes to states, turning COM, LPT and USB tty
 * names and USB device ids into device names, and searching a fake sysfs tree for the ttys of USB
 * devices. Opening and probing are checked on pseudo-terminals that FakePorts supplies, including
 * busy detection within the process and across processes, denied rights, parallel status reads,
 * and raw exclusive output ports whose writes stop at a deadline. PendingBytes reads a pty's
 * controlling side to show that probing sent nothing. HolderProcess keeps a port open from a child
 * process, and RunAsNobody repeats checks without root rights.
 */
#include "platform/ports/ports.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "support/fixtures/fake_ports.h"
#include "support/fixtures/temp_dir.h"

namespace ports = platform::ports;
namespace fs = std::filesystem;
using ports::OpenStatus;
using ports::PortKind;

namespace {

// Bytes waiting on a pseudo-terminal's controlling side (0 when none).
ssize_t PendingBytes(int master) {
    char buffer[64];
    // Reads up to 64 bytes; an error or an empty read both count as 0.
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    return n > 0 ? n : 0;
}

// Runs `body` in a child process that holds `name` open until told to go.
class HolderProcess {
public:
    explicit HolderProcess(const std::string& name) {
        // ready carries the child's one-byte result back to the parent. The child blocks on go
        // until the parent closes go's write end.
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            // The child keeps the port open for as long as it is blocked reading go.
            auto port = ports::Port::Open(name);
            const char ok = port ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            char c;
            (void)!::read(go[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        go_ = go[1];
        // Starting at '0' means a child that exits before writing reads as not held, because read
        // then sees end of file and leaves ok unchanged.
        char ok = '0';
        (void)!::read(ready[0], &ok, 1);
        ::close(ready[0]);
        held_ = ok == '1';
    }
    // Releasing here keeps the child from being left blocked and unreaped.
    ~HolderProcess() { Release(); }
    bool Held() const { return held_; }
    // Closing go ends the child's blocking read with end of file, so it exits; waitpid then reaps
    // it. Setting pid_ to -1 makes any later call a no-op.
    void Release() {
        if (pid_ <= 0) return;
        ::close(go_);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool held_ = false;
};

// Runs `body` as the user "nobody" in a child process; its exit code.
template <typename Body>
int RunAsNobody(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group is dropped first because after setuid a non-root process can no longer change
        // its group. Exit code 100 marks a failed drop.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    // -1 when waitpid fails or the child did not exit normally, for example when a signal killed
    // it.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

TEST(PortsStatus, StatusBytesGiveThePrinterState) {
    struct Case {
        uint8_t status;
        int state;
    };
    // States range from -3 to 1. The byte 0xFF, marked as no port at all, maps to -2.
    const Case cases[] = {
        {0xDF, 1},  {0x98, 1},  {0x58, 0},  {0x50, -3}, {0x78, -2},
        {0x87, -1}, {0x00, -1}, {0xB8, -2}, {0xFF, -2},  // no port at all: not ready
    };
    // The unary plus prints the byte as a number rather than as a character.
    for (const Case& c : cases)
        EXPECT_EQ(ports::CheckStatus(c.status), c.state) << "status 0x" << std::hex << +c.status;
}

TEST(PortsNames, PortNamesMapToTheirDevicesOnly) {
    struct Case {
        const char* name;
        PortKind kind;
        const char* device;
    };
    // COMn maps to ttyS(n-1) and LPTn to parport(n-1), with the prefix in either case; COM256
    // gives ttyS255, the top of the range. ttyACM and ttyUSB names pass through unchanged.
    const Case valid[] = {
        {"COM1", PortKind::Serial, "ttyS0"},           {"COM9", PortKind::Serial, "ttyS8"},
        {"COM12", PortKind::Serial, "ttyS11"},         {"com2", PortKind::Serial, "ttyS1"},
        {"COM256", PortKind::Serial, "ttyS255"},       {"LPT1", PortKind::Parallel, "parport0"},
        {"lpt2", PortKind::Parallel, "parport1"},      {"ttyACM0", PortKind::UsbSerial, "ttyACM0"},
        {"ttyUSB10", PortKind::UsbSerial, "ttyUSB10"},
    };
    for (const Case& c : valid) {
        auto dev = ports::ParsePortName(c.name);
        ASSERT_TRUE(dev) << c.name;
        EXPECT_EQ(dev->kind, c.kind) << c.name;
        EXPECT_EQ(dev->device, c.device) << c.name;
    }
    // For its scope, DevicePath joins the mapped device name onto /tmp/fake-dev.
    ports::ScopedPortFolders folders("/tmp/fake-dev", "");
    EXPECT_EQ(ports::DevicePath("COM12"), fs::path("/tmp/fake-dev/ttyS11"));

    // Rejected are names outside 1 to 256, leading zeros, spaces, colons, path parts, device names
    // used directly (ttyS0, sda), a lower-case ttyacm, and names without a number.
    const char* invalid[] = {"",         "../x",    "/dev/sda",       "COM",   "COM0",
                             "COM01",    "COM257",  "COM1 ",          " COM1", "COM1:",
                             "COM-1",    "COM1/..", "\\\\.\\COM12",   "ttyS0", "ttyACM",
                             "ttyACM01", "ttyacm0", "ttyACM0/../sda", "LPT",   "LPT0",
                             "PRN",      "sda"};
    for (const char* name : invalid) {
        EXPECT_FALSE(ports::ParsePortName(name)) << '"' << name << '"';
        EXPECT_FALSE(ports::DevicePath(name)) << '"' << name << '"';
        // Every invalid name is refused as InvalidName before any device is looked at.
        EXPECT_EQ(ports::ProbePort(name), OpenStatus::InvalidName) << '"' << name << '"';
    }
    // A six-byte view with an embedded NUL is refused, so the name is not cut back to COM1.
    EXPECT_FALSE(ports::ParsePortName(std::string_view("COM1\0x", 6)));
}

TEST(PortsNames, UsbDeviceIds) {
    // The vendor and product fields each take exactly four hex digits, and an optional MI field
    // takes exactly two.
    auto id = ports::ParseUsbDeviceId("VID_0483&PID_5740");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->vendor, 0x0483);
    EXPECT_EQ(id->product, 0x5740);
    // Without an MI part the interface is -1.
    EXPECT_EQ(id->interface, -1);
    id = ports::ParseUsbDeviceId("vid_04e2&pid_1410&mi_0A");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->vendor, 0x04E2);
    // MI_0A is hex, so interface 10.
    EXPECT_EQ(id->interface, 10);
    // Rejected are fields of the wrong length, a trailing backslash, an unknown REV field, non-hex
    // digits and path text.
    for (const char* bad :
         {"", "VID_0483", "VID_0483&PID_574", "VID_0483&PID_57400", "VID_0483&PID_5740\\",
          "VID_0483&PID_5740&MI_0", "VID_0483&PID_5740&MI_000", "VID_0483&PID_5740&REV_01",
          "VID_04G3&PID_5740", "VID_0483&PID_5740\\..", "../../../../etc"})
        EXPECT_FALSE(ports::ParseUsbDeviceId(bad)) << bad;
}

// Two interfaces of one device with a tty each, an interface without one, a
// USB serial converter and a device of another make.
class PortsUsb : public ::testing::Test {
protected:
    void SetUp() override {
        // Device 1-2 has vendor 0483 and product 5740, matching the ids used in the tests below.
        fake.AddUsbDevice("1-2", "0483", "5740");
        fake.AddInterface("1-2", 0, "ttyACM0");
        fake.AddInterface("1-2", 1, "");
        fake.AddInterface("1-2", 2, "ttyACM1");
        fake.AddUsbDevice("1-3", "04e2", "1410");
        fake.AddInterface("1-3", 0, "ttyUSB0");
        fake.AddUsbDevice("2-1", "1a86", "7523");
        fake.AddInterface("2-1", 0, "ttyACM5");
    }
    test_support::FakePorts fake;
};

TEST_F(PortsUsb, DeviceIdsFindTheirTtysInPathOrder) {
    struct Case {
        const char* id;
        std::vector<std::string> hits;
    };
    // Without MI, every tty of the device is returned in interface order. MI_01 has no tty, so
    // nothing matches. An empty id returns every tty of every device in path order: 1-2, then 1-3,
    // then 2-1. A trailing instance path matches nothing.
    const Case cases[] = {
        {"VID_0483&PID_5740", {"ttyACM0", "ttyACM1"}},
        {"VID_0483&PID_5740&MI_00", {"ttyACM0"}},
        {"VID_0483&PID_5740&MI_02", {"ttyACM1"}},
        {"VID_0483&PID_5740&MI_01", {}},
        {"VID_04E2&PID_1410&MI_00", {"ttyUSB0"}},
        {"vid_04e2&pid_1410", {"ttyUSB0"}},
        {"VID_0483&PID_5741", {}},
        {"", {"ttyACM0", "ttyACM1", "ttyUSB0", "ttyACM5"}},
        {"../../..", {}},
        {"VID_0483&PID_5740\\1-2:1.0", {}},
    };
    for (const Case& c : cases) {
        auto search = ports::FindUsbPortNames(c.id);
        EXPECT_EQ(search.portNames, c.hits) << c.id;
        // hits is the count of names, and found is true only when at least one name was returned.
        EXPECT_EQ(search.hits, static_cast<int>(c.hits.size())) << c.id;
        EXPECT_EQ(search.found, !c.hits.empty()) << c.id;
    }
    auto two = ports::FindUsbPortNames("VID_0483&PID_5740");
    EXPECT_EQ(two.FirstHit(), "ttyACM0");
    EXPECT_EQ(two.SecondHit(), "ttyACM1");
    // With a single hit, SecondHit answers the empty string.
    EXPECT_EQ(ports::FindUsbPortNames("VID_0483&PID_5740&MI_00").SecondHit(), "");
}

TEST_F(PortsUsb, RegistryKeyPathsAreAnsweredForDeviceIdsOnly) {
    struct Case {
        const char* path;
        std::vector<std::string> hits;
    };
    // The USB key prefix is matched without regard to case, and a trailing backslash is allowed.
    // The rest of the path is read as a device id, and an empty rest means all devices. A .. part,
    // the USBSTOR key, another root or an empty path all match nothing.
    const Case cases[] = {
        {"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0483&PID_5740", {"ttyACM0", "ttyACM1"}},
        {"system\\currentcontrolset\\enum\\usb\\VID_0483&PID_5740&MI_02\\", {"ttyACM1"}},
        {"SYSTEM\\CurrentControlSet\\Enum\\USB\\", {"ttyACM0", "ttyACM1", "ttyUSB0", "ttyACM5"}},
        {"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0483&PID_5740\\..\\..", {}},
        {"SYSTEM\\CurrentControlSet\\Enum\\USB\\..", {}},
        {"SYSTEM\\CurrentControlSet\\Enum\\USBSTOR\\VID_0483&PID_5740", {}},
        {"SOFTWARE\\Fennimar\\VID_0483&PID_5740", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ports::SearchUsbRegistryKey(c.path).portNames, c.hits) << c.path;
}

TEST_F(PortsUsb, UnpluggedDevicesAreNotFound) {
    // Without 1-2, only the ttys of 1-3 and 2-1 remain.
    fake.RemoveUsbDevice("1-2");
    EXPECT_FALSE(ports::FindUsbPortNames("VID_0483&PID_5740").found);
    EXPECT_EQ(ports::FindUsbPortNames("").portNames,
              (std::vector<std::string>{"ttyUSB0", "ttyACM5"}));
}

TEST_F(PortsUsb, LinksInsideADeviceAndOddNamesAreNotFollowed) {
    // A device whose attributes and tty folder are links to a matching
    // device's, and a tty folder holding a name that is no port name.
    const fs::path real = fake.SysfsRoot() / "devices" / "usb1" / "1-2";
    const fs::path odd = fake.SysfsRoot() / "devices" / "usb1" / "3-1";
    // Device 3-1 has a real interface folder, but its vendor, product and tty entries are links
    // into 1-2.
    fs::create_directories(odd / "3-1:1.0");
    fs::create_symlink(real / "idVendor", odd / "idVendor");
    fs::create_symlink(real / "idProduct", odd / "idProduct");
    test_support::WriteFile(odd / "3-1:1.0" / "bInterfaceNumber", "00\n");
    fs::create_symlink(real / "1-2:1.0" / "tty", odd / "3-1:1.0" / "tty");
    // The odd device also appears in the devices listing the search walks.
    fs::create_symlink(odd, fake.Devices() / "3-1");
    fs::create_symlink(odd / "3-1:1.0", fake.Devices() / "3-1:1.0");

    // Inside 1-2's tty folder go a name starting with .., a name containing a semicolon, and a
    // plain file named like a port.
    fs::create_directories(real / "1-2:1.0" / "tty" / "..ttyACM7");
    fs::create_directories(real / "1-2:1.0" / "tty" / "ttyACM0;x");
    test_support::WriteFile(real / "1-2:1.0" / "tty" / "ttyACM8", "a file, not a folder");

    EXPECT_EQ(ports::FindUsbPortNames("VID_0483&PID_5740").portNames,
              (std::vector<std::string>{"ttyACM0", "ttyACM1"}));
    // The linked device counts neither with its id nor without one.
    EXPECT_EQ(ports::FindUsbPortNames("").hits, 4);
}

TEST_F(PortsUsb, BadAttributesDoNotMatch) {
    const fs::path dev = fake.SysfsRoot() / "devices" / "usb1" / "1-2";
    // The attribute must be exactly four hex digits, optionally followed by a newline. Empty text,
    // three digits, a 0x prefix, five digits and non-hex text all fail.
    for (const char* vendor : {"", "483\n", "0x0483\n", "04830\n", "zzzz\n"}) {
        test_support::WriteFile(dev / "idVendor", vendor);
        EXPECT_FALSE(ports::FindUsbPortNames("VID_0483&PID_5740").found) << vendor;
    }
    // The second argument is the digit count. A trailing newline is accepted and lower-case hex is
    // read.
    EXPECT_EQ(ports::ParseSysfsHex("0483\n", 4), 0x0483u);
    EXPECT_EQ(ports::ParseSysfsHex("0a", 2), 0x0Au);
    // A leading newline is refused.
    EXPECT_FALSE(ports::ParseSysfsHex("\n0483", 4));
}

TEST(PortsUsbRoot, NoSysfsFindsNothing) {
    test_support::TempDir empty;
    // The search root points at a folder that does not exist, and searches then report nothing
    // found.
    ports::ScopedPortFolders folders("", empty.path() / "absent");
    EXPECT_FALSE(ports::FindUsbPortNames("").found);
    EXPECT_FALSE(ports::FindUsbPortNames("VID_0483&PID_5740").found);
}

TEST(PortsPty, PortsOpenAndReleaseWithoutWritingAByte) {
    test_support::FakePorts fake;
    const int com1 = fake.AddPty("COM1");
    const int acm = fake.AddPty("ttyACM0");
    // Repeating the probes shows that each one closes the port again; otherwise the next round
    // would report Busy.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(ports::ProbePort("COM1"), OpenStatus::Opened);
        EXPECT_EQ(ports::ProbePort("ttyACM0"), OpenStatus::Opened);
        EXPECT_FALSE(ports::PortHasDsr("COM1"));  // a pty has no modem lines
    }
    {
        auto port = ports::Port::Open("COM1");
        ASSERT_TRUE(port);
        EXPECT_EQ(port->Kind(), PortKind::Serial);
        // A serial port has no parallel status to give.
        EXPECT_FALSE(port->ParallelStatus());
        // Held here: another opener finds it busy, even within the process.
        EXPECT_EQ(ports::ProbePort("COM1"), OpenStatus::Busy);
        // Moving the Port carries the hold along, so the port stays busy until both objects are
        // destroyed at the closing brace.
        auto moved = std::move(*port);
        EXPECT_EQ(ports::ProbePort("COM1"), OpenStatus::Busy);
    }
    EXPECT_EQ(ports::ProbePort("COM1"), OpenStatus::Opened);
    // Neither side's pty has received a byte from any open or probe.
    EXPECT_EQ(PendingBytes(com1), 0);
    EXPECT_EQ(PendingBytes(acm), 0);
}

TEST(PortsPty, APortHeldByAnotherProcessIsBusy) {
    test_support::FakePorts fake;
    const int master = fake.AddPty("COM3");
    {
        HolderProcess holder("COM3");
        ASSERT_TRUE(holder.Held());
        EXPECT_EQ(ports::ProbePort("COM3"), OpenStatus::Busy);
        // A port that cannot be opened reports no DSR.
        EXPECT_FALSE(ports::PortHasDsr("COM3"));
        holder.Release();
        EXPECT_EQ(ports::ProbePort("COM3"), OpenStatus::Opened);
    }
    EXPECT_EQ(PendingBytes(master), 0);
}

TEST(PortsPty, MissingAndOtherFilesAreNotPorts) {
    test_support::FakePorts fake;
    test_support::WriteFile(fake.DeviceDir() / "ttyS1", "plain file");
    fs::create_directories(fake.DeviceDir() / "ttyS2");
    // COM1 maps to ttyS0, which does not exist, so the answer is Missing. ttyS1 is a plain file
    // and ttyS2 is a folder; both give Failed.
    EXPECT_EQ(ports::ProbePort("COM1"), OpenStatus::Missing);
    EXPECT_EQ(ports::ProbePort("COM2"), OpenStatus::Failed);
    EXPECT_EQ(ports::ProbePort("COM3"), OpenStatus::Failed);
    // Probing left the plain file's contents as they were.
    EXPECT_EQ(test_support::ReadFile(fake.DeviceDir() / "ttyS1"), "plain file");
}

TEST(PortsPty, FakeDsrAnswersForPortsThatOpen) {
    test_support::FakePorts fake;
    fake.AddPty("COM1");
    fake.AddPty("COM2");
    // The predicate answers the DSR question only for ports that actually open.
    ports::ScopedFakeDsr dsr(
        [](std::string_view name) { return name == "COM1" || name == "COM4"; });
    EXPECT_TRUE(ports::PortHasDsr("COM1"));
    EXPECT_FALSE(ports::PortHasDsr("COM2"));
    EXPECT_FALSE(ports::PortHasDsr("COM4"));  // no such port
    HolderProcess holder("COM1");
    // COM1 is held by the child process, so it does not open and reports no DSR despite the
    // predicate.
    EXPECT_FALSE(ports::PortHasDsr("COM1"));  // busy
}

TEST(PortsParallel, NoParallelPortReadsAllOnes) {
    test_support::FakePorts fake;
    // With no LPT devices at all, the driver still counts as ready, while the status read gives
    // kNoParallelStatus.
    EXPECT_TRUE(ports::ParallelDriverReady());
    EXPECT_EQ(ports::ReadParallelStatus(), ports::kNoParallelStatus);
    EXPECT_NE(ports::CheckParallelStatus(), 1);
    EXPECT_EQ(ports::ReadParallelStatus(0), ports::kNoParallelStatus);
}

TEST(PortsParallel, AParallelPortThatCannotBeReadIsNotReady) {
    // A device that opens but is no parallel port, and one held elsewhere.
    test_support::FakePorts fake;
    const int master = fake.AddPty("LPT1");
    EXPECT_TRUE(ports::ParallelDriverReady());
    // The pty opens but yields no parallel status, so the read falls back to kNoParallelStatus.
    EXPECT_EQ(ports::ReadParallelStatus(1), ports::kNoParallelStatus);
    {
        HolderProcess holder("LPT1");
        ASSERT_TRUE(holder.Held());
        EXPECT_TRUE(ports::ParallelDriverReady());
        EXPECT_EQ(ports::ReadParallelStatus(1), ports::kNoParallelStatus);
    }
    EXPECT_EQ(PendingBytes(master), 0);
}

TEST(PortsParallel, APortWithoutRightsMeansNoDriver) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a user without rights";
    test_support::FakePorts fake;
    fake.AddPty("LPT1");
    fake.AddPty("COM1");
    ::chmod(fake.DeviceDir().c_str(), 0755);
    const std::string slave = fs::read_symlink(fake.DeviceDir() / "parport0").string();
    ::chmod(slave.c_str(), 0600);
    ::chmod(fs::read_symlink(fake.DeviceDir() / "ttyS0").c_str(), 0600);
    // Each bit marks one failed expectation, so 0 means all four held. An LPT1 that cannot be
    // opened means no driver, its status reads as none, and COM1 is Denied. LPT2 has no device at
    // all, and that alone must not mean no driver.
    EXPECT_EQ(RunAsNobody([] {
                  int code = 0;
                  if (ports::ParallelDriverReady(1)) code |= 1;
                  if (ports::ReadParallelStatus(1) != ports::kNoParallelStatus) code |= 2;
                  if (ports::ProbePort("COM1") != OpenStatus::Denied) code |= 4;
                  if (!ports::ParallelDriverReady(2)) code |= 8;  // LPT2 does not exist
                  return code;
              }),
              0);
}

TEST(PortsPty, AHeldTerminalRefusesOpenersWithoutTheLockAndIsReleased) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    test_support::FakePorts fake;
    fake.AddPty("COM1");
    ::chmod(fake.DeviceDir().c_str(), 0755);
    ::chmod(fs::read_symlink(fake.DeviceDir() / "ttyS0").c_str(), 0666);
    const std::string device = (fake.DeviceDir() / "ttyS0").string();
    // The open returns 0 when it succeeds, 1 when it fails with EBUSY, and 2 for any other
    // failure.
    auto plainOpen = [&device] {
        const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
            return 0;
        }
        return errno == EBUSY ? 1 : 2;
    };
    {
        auto port = ports::Port::Open("COM1");
        ASSERT_TRUE(port);
        // While the Port is held, even a plain open by another user fails with EBUSY.
        EXPECT_EQ(RunAsNobody(plainOpen), 1);
    }
    EXPECT_EQ(RunAsNobody(plainOpen), 0);
    // A probe must not leave the terminal locked either: the plain open after it still succeeds.
    EXPECT_EQ(ports::ProbePort("COM1"), OpenStatus::Opened);
    EXPECT_EQ(RunAsNobody(plainOpen), 0);
}

// --- Printer output ports ---------------------------------------------------------

TEST(PortsOutput, OutputNamesMapToLinePrintersAndSerialPortsOnly) {
    struct Case {
        const char* name;
        PortKind kind;
        const char* device;
    };
    const Case valid[] = {
        {"LPT1", PortKind::Parallel, "lp0"},        {"LPT3", PortKind::Parallel, "lp2"},
        {"\\\\.\\LPT2", PortKind::Parallel, "lp1"}, {"COM1", PortKind::Serial, "ttyS0"},
        {"com2", PortKind::Serial, "ttyS1"},        {"\\\\.\\COM12", PortKind::Serial, "ttyS11"},
    };
    for (const Case& c : valid) {
        auto dev = ports::ParseOutputPortName(c.name);
        ASSERT_TRUE(dev) << c.name;
        EXPECT_EQ(dev->kind, c.kind) << c.name;
        EXPECT_EQ(dev->device, c.device) << c.name;
    }
    const char* invalid[] = {
        "",           "LPT4",    "LPT0", "lpt1",  "LPT10",   "PRN",      "ttyACM0",
        "ttyUSB0",    "../COM1", "COM0", "COM1 ", "\\\\.\\", "//./COM1", "\\\\.\\\\\\.\\COM1",
        "\\\\?\\COM1"};
    for (const char* name : invalid) {
        EXPECT_FALSE(ports::ParseOutputPortName(name)) << '"' << name << '"';
        EXPECT_FALSE(ports::Port::OpenOutput(name)) << '"' << name << '"';
    }
    // 0 bytes give 2000 ms and 10 bytes give 2500 ms, so ten bytes add 500 ms.
    EXPECT_EQ(ports::WriteDeadline(0), std::chrono::milliseconds(2000));
    EXPECT_EQ(ports::WriteDeadline(10), std::chrono::milliseconds(2500));
}

TEST(PortsOutput, SerialOutputIsRawAndExclusiveAndMissingPortsAreNotCreated) {
    test_support::FakePorts fake;
    const int master = fake.AddPty("COM1");
    {
        OpenStatus status = OpenStatus::Failed;
        auto port = ports::Port::OpenOutput("COM1", &status);
        ASSERT_TRUE(port);
        EXPECT_EQ(status, OpenStatus::Opened);
        struct termios tio {};
        ASSERT_EQ(::tcgetattr(port->Fd(), &tio), 0);
        EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B9600));
        // Eight data bits, no parity, one stop bit and no hardware flow control.
        EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_EQ(ports::ProbePort("COM1"), OpenStatus::Busy);
        // The output port is exclusive: probing reports Busy and a second OpenOutput fails.
        EXPECT_FALSE(ports::Port::OpenOutput("COM1"));

        // Bytes go out as they are: no line-end translation.
        const std::string bytes("a\nb\r\0\xFF", 6);
        EXPECT_EQ(port->Write(bytes, ports::WriteDeadline(bytes.size())), bytes.size());
        char buffer[16];
        // The controlling side reads exactly the six bytes, unchanged.
        EXPECT_EQ(::read(master, buffer, sizeof buffer), 6);
        EXPECT_EQ(std::string(buffer, 6), bytes);
    }
    EXPECT_EQ(ports::ProbePort("COM1"), OpenStatus::Opened);

    OpenStatus status = OpenStatus::Opened;
    EXPECT_FALSE(ports::Port::OpenOutput("COM2", &status));
    EXPECT_EQ(status, OpenStatus::Missing);
    // Opening a missing port reports Missing and creates no device file.
    EXPECT_FALSE(fs::exists(fake.DeviceDir() / "ttyS1"));
    EXPECT_FALSE(ports::Port::OpenOutput("LPT1", &status));
    EXPECT_FALSE(fs::exists(fake.DeviceDir() / "lp0"));
}

TEST(PortsOutput, WriteStopsAtItsDeadlineWithWhatWasWritten) {
    test_support::FakePorts fake;
    // The pty's buffer fills and the write blocks.
    fake.AddPty("COM1");  // nobody reads: the line fills up
    auto port = ports::Port::OpenOutput("COM1");
    ASSERT_TRUE(port);
    platform::clock::ScopedFakeClock clock;
    std::atomic<bool> done{false};
    // Advances the fake clock one second per pass until the write returns. done is set before
    // join, since otherwise the thread would never end.
    std::thread time([&] {
        while (!done) {
            clock.Advance(std::chrono::seconds(1));
            std::this_thread::yield();
        }
    });
    // 4 MiB is more than the unread pty can take, so the write cannot finish before its deadline.
    const std::string bytes(4 * 1024 * 1024, 'x');
    std::string why;
    const size_t written = port->Write(bytes, std::chrono::milliseconds(2000), &why);
    done = true;
    time.join();
    // The write returns the count of bytes that went out before the deadline, which is less than
    // the whole.
    EXPECT_LT(written, bytes.size());
    EXPECT_EQ(why, "write timed out");
}
