/*
 * Turns kernel uevent datagrams into USB arrival and removal events. UeventSocket owns a
 * non-blocking netlink descriptor bound to the kernel's multicast group. ReadPending drains every
 * queued datagram, drops those not sent by the kernel or cut short, and passes the rest through
 * ParseUsbUevent. The callback is called only for USB device adds and removes. Open must succeed
 * before ReadPending yields anything; Close and the destructor release the descriptor.
 */
#include "platform/devices/uevent.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/log/log.h"

namespace platform::devices {

namespace {

// The kernel's uevent multicast group (udev re-broadcasts on group 2).
constexpr uint32_t kKernelGroup = 1;
// Datagrams longer than this are detected through MSG_TRUNC and skipped rather than parsed in
// part.
constexpr std::size_t kMaxMessage = 8192;

}  // namespace

std::optional<UsbEvent> ParseUsbUevent(std::string_view message) {
    // Header "ACTION@DEVPATH", then NUL-separated KEY=VALUE fields.
    const std::size_t headerEnd = message.find('\0');
    const std::string_view header = message.substr(0, headerEnd);
    const std::size_t at = header.find('@');
    // A header without '@', with nothing before it or with nothing after it is rejected; this also
    // keeps headerPath non-empty for the front() check below.
    if (at == std::string_view::npos || at == 0 || at + 1 >= header.size()) return std::nullopt;
    const std::string_view headerAction = header.substr(0, at);
    const std::string_view headerPath = header.substr(at + 1);
    if (headerPath.front() != '/') return std::nullopt;

    std::string_view action, devpath, subsystem, devtype;
    // With no NUL in the message there are no fields, so pos starts at the end and the loop is
    // skipped; the empty ACTION then fails the header match.
    std::size_t pos = headerEnd == std::string_view::npos ? message.size() : headerEnd + 1;
    while (pos < message.size()) {
        std::size_t end = message.find('\0', pos);
        if (end == std::string_view::npos) end = message.size();
        const std::string_view field = message.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t eq = field.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = field.substr(0, eq);
        const std::string_view value = field.substr(eq + 1);
        // A key that repeats keeps its last value; fields without '=' and unknown keys are
        // ignored.
        if (key == "ACTION")
            action = value;
        else if (key == "DEVPATH")
            devpath = value;
        else if (key == "SUBSYSTEM")
            subsystem = value;
        else if (key == "DEVTYPE")
            devtype = value;
    }
    // The fields must agree with the header.
    if (action != headerAction || devpath != headerPath) return std::nullopt;
    if (subsystem != "usb" || devtype != "usb_device") return std::nullopt;
    UsbEvent event;
    // For example, "add@/devices/x" with ACTION=add, DEVPATH=/devices/x, SUBSYSTEM=usb and
    // DEVTYPE=usb_device gives an Arrival for /devices/x, while an action such as "bind" or
    // "change" gives nullopt.
    if (action == "add") {
        event.change = UsbChange::Arrival;
    } else if (action == "remove") {
        event.change = UsbChange::Removal;
    } else {
        return std::nullopt;
    }
    event.devpath = std::string(devpath);
    return event;
}

UeventSocket::~UeventSocket() { Close(); }

bool UeventSocket::Open(std::string* why) {
    // Closes any descriptor from an earlier Open, so opening again does not leak it.
    Close();
    const int fd =
        socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) {
        if (why) *why = std::string("cannot open the uevent socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_pid = 0;  // the kernel picks our port id
    address.nl_groups = kKernelGroup;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (why) *why = std::string("cannot bind the uevent socket: ") + std::strerror(errno);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void UeventSocket::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int UeventSocket::ReadPending(const std::function<void(const UsbEvent&)>& onEvent) {
    if (fd_ < 0) return 0;
    std::vector<char> buffer(kMaxMessage);
    int count = 0;
    for (;;) {
        sockaddr_nl sender{};
        socklen_t senderSize = sizeof sender;
        const ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&sender), &senderSize);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // ENOBUFS: the kernel dropped messages while we were busy.
                log::Warning("UeventSocket",
                             std::string("uevent read failed: ") + std::strerror(errno));
            }
            return count;
        }
        // Counted before filtering, so the returned number includes skipped and non-USB messages.
        ++count;
        // Only the kernel (port id 0) speaks on this group; an over-long
        // message is cut and not read.
        if (sender.nl_family != AF_NETLINK || sender.nl_pid != 0 ||
            static_cast<std::size_t>(n) > buffer.size()) {
            continue;
        }
        if (auto event = ParseUsbUevent(std::string_view(buffer.data(), static_cast<size_t>(n)))) {
            if (onEvent) onEvent(*event);
        }
    }
}

}  // namespace platform::devices
