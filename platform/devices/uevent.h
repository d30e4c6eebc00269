// USB device arrival and removal, as the kernel announces them: uevent
// messages on a NETLINK_KOBJECT_UEVENT socket ("ACTION@DEVPATH" followed by
// NUL-separated KEY=VALUE fields).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::devices {

enum class UsbChange { Arrival, Removal };

struct UsbEvent {
    UsbChange change = UsbChange::Arrival;
    std::string devpath;  // e.g. /devices/pci0000:00/0000:00:14.0/usb1/1-2
};

// Reads one kernel uevent message. A USB device (SUBSYSTEM=usb,
// DEVTYPE=usb_device) that was added or removed gives its event; any other
// message (another subsystem or device type, an interface, another action,
// udev's re-broadcasts, a malformed message) gives nullopt.
std::optional<UsbEvent> ParseUsbUevent(std::string_view message);

// The kernel's uevent socket, non-blocking. Open may fail where the kernel
// does not deliver uevents (containers); it then gives false with the reason.
class UeventSocket {
public:
    UeventSocket() = default;
    ~UeventSocket();
    UeventSocket(const UeventSocket&) = delete;
    UeventSocket& operator=(const UeventSocket&) = delete;

    bool Open(std::string* why = nullptr);
    void Close();
    int Fd() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }

    // Reads every waiting message and hands each USB event to `onEvent`.
    // Messages that do not come from the kernel are dropped. Returns the
    // number of messages read.
    int ReadPending(const std::function<void(const UsbEvent&)>& onEvent);

private:
    int fd_ = -1;
};

}  // namespace platform::devices
