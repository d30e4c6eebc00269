// A machine for the printer checks: a private cupsd with three queues (idle,
// stopped, refusing jobs) and an office printer whose states are set as a
// real printer reports them, a program folder for the print control's files, a
// registry of its own, a device folder whose serial ports are
// pseudo-terminals, a fake sysfs tree, recorded boxes and a main window that
// records the lamp.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/session/MainWindowApi.h"
#include "platform/ports/ports.h"
#include "platform/process/process.h"
#include "platform/ui/messagebox.h"
#include "support/cupsd/cupsd.h"
#include "support/fixtures/temp_dir.h"
#include "support/office-printer/office_printer.h"
#include "tests/support/print-control/print_control_writer.h"

namespace printer_test {

inline constexpr const char* kIdle = "Invoice";
inline constexpr const char* kStopped = "Paused";
inline constexpr const char* kRefusing = "Refusing";
inline constexpr const char* kUsbId = "VID_0483&PID_5740";

class LampRecorder : public MainWindowApi {
public:
    bool RunPageScript(const std::string&) override { return true; }
    void SetStatusText(int, const std::string&) override {}
    void SetPrinterLamp(bool green) override { lamps.push_back(green); }
    // "" before any, else the last colour.
    std::string Last() const { return lamps.empty() ? "" : (lamps.back() ? "green" : "red"); }
    std::vector<bool> lamps;
};

// A pseudo-terminal whose slave stands in the device folder under `name`.
class FakePort {
public:
    FakePort(const std::filesystem::path& dir, const std::string& name) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        std::filesystem::create_directories(dir);
        std::filesystem::create_symlink(::ptsname(master_), dir / name);
    }
    ~FakePort() {
        if (master_ >= 0) ::close(master_);
    }
    // Bytes that reached the port.
    size_t Pending() const {
        int flags = ::fcntl(master_, F_GETFL);
        ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
        char buffer[64];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }

private:
    int master_ = -1;
};

class PrinterMachine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        cupsd_ = new test_support::PrivateCupsd();
        if (!cupsd_->Running()) return;
        cupsd_->AddQueue(kIdle);
        cupsd_->AddQueue(kStopped);
        cupsd_->AddQueue(kRefusing);
        cupsd_->Stop(kStopped);
        cupsd_->Reject(kRefusing);
        office_ = new test_support::OfficePrinter(*cupsd_);
    }
    static void TearDownTestSuite() {
        delete office_;
        office_ = nullptr;
        delete cupsd_;
        cupsd_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(cupsd_->Running()) << cupsd_->Error();
        cupsEnv_ = std::make_unique<test_support::ScopedEnv>("CUPS_SERVER", cupsd_->Server());
        std::filesystem::create_directories(dev());
        std::filesystem::create_directories(sys() / "bus/usb/devices");
        folders_ = std::make_unique<platform::ports::ScopedPortFolders>(dev(), sys());
        platform::process::SetProgramFolder(program_.path());
        previous_ = SetMainWindow(&window);
    }
    void TearDown() override {
        SetMainWindow(previous_);
        platform::process::SetProgramFolder({});
    }

    std::filesystem::path dev() const { return machine_.path() / "dev"; }
    std::filesystem::path sys() const { return machine_.path() / "sys"; }

    // A USB serial device with the id kUsbId whose interfaces hold `ttys`.
    void PlugUsbDevice(const std::vector<std::string>& ttys) {
        const auto devices = sys() / "bus/usb/devices";
        std::filesystem::create_directories(devices / "1-2");
        test_support::WriteFile(devices / "1-2/idVendor", "0483\n");
        test_support::WriteFile(devices / "1-2/idProduct", "5740\n");
        for (size_t i = 0; i < ttys.size(); ++i) {
            const auto iface = devices / ("1-2:1." + std::to_string(i));
            std::filesystem::create_directories(iface / "tty" / ttys[i]);
            test_support::WriteFile(iface / "bInterfaceNumber", "0" + std::to_string(i) + "\n");
        }
    }

    static test_support::PrivateCupsd* cupsd_;
    static test_support::OfficePrinter* office_;
    test_support::TempRegistry registry_;
    test_support::TempDir program_{"fennimar-printer"};
    test_support::TempDir machine_{"fennimar-machine"};
    std::unique_ptr<test_support::ScopedEnv> cupsEnv_;
    std::unique_ptr<platform::ports::ScopedPortFolders> folders_;
    platform::ui::ScopedRecordingBoxes boxes;
    LampRecorder window;
    MainWindowApi* previous_ = nullptr;
    test_support::PrintControlWriter control{program_.path()};
};

inline test_support::PrivateCupsd* PrinterMachine::cupsd_ = nullptr;
inline test_support::OfficePrinter* PrinterMachine::office_ = nullptr;

}  // namespace printer_test
