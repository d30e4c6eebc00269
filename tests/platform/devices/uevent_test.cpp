// USB arrival and removal from kernel uevent messages: the parser on recorded
// message bytes, and the socket, which may be unavailable in a container.
#include "platform/devices/uevent.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <optional>
#include <string>

#include "platform/devices/usb_notifier_qt.h"
#include "platform/log/log.h"

namespace {

using platform::devices::ParseUsbUevent;
using platform::devices::UsbChange;

using namespace std::string_literals;

const std::string kPath = "/devices/pci0000:00/0000:00:14.0/usb1/1-2";

// A kernel message as the kernel sends it (fields of a recorded USB stick).
std::string Message(const std::string& action, const std::string& path,
                    const std::string& subsystem, const std::string& devtype) {
    return action + "@" + path + "\0"s + "ACTION=" + action + "\0"s + "DEVPATH=" + path + "\0"s +
           "SUBSYSTEM=" + subsystem + "\0"s + "MAJOR=189\0MINOR=1\0"s +
           "DEVNAME=bus/usb/001/002\0"s + "DEVTYPE=" + devtype + "\0"s +
           "PRODUCT=90c/1000/1100\0TYPE=0/0/0\0BUSNUM=001\0DEVNUM=002\0SEQNUM=2613\0"s;
}

TEST(UsbUevent, RecognisesUsbDeviceArrivalAndRemovalOnly) {
    struct Case {
        const char* name;
        std::string message;
        std::optional<UsbChange> change;
    } cases[] = {
        {"device added", Message("add", kPath, "usb", "usb_device"), UsbChange::Arrival},
        {"device removed", Message("remove", kPath, "usb", "usb_device"), UsbChange::Removal},
        {"without the last NUL",
         "add@" + kPath + "\0ACTION=add\0DEVPATH="s + kPath +
             "\0SUBSYSTEM=usb\0DEVTYPE=usb_device"s,
         UsbChange::Arrival},
        {"interface", Message("add", kPath + "/1-2:1.0", "usb", "usb_interface"), std::nullopt},
        {"driver bound", Message("bind", kPath, "usb", "usb_device"), std::nullopt},
        {"changed", Message("change", kPath, "usb", "usb_device"), std::nullopt},
        {"block device", Message("add", "/devices/virtual/block/loop0", "block", "disk"),
         std::nullopt},
        {"action field differs from the header",
         "add@" + kPath + "\0ACTION=remove\0DEVPATH="s + kPath +
             "\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"s,
         std::nullopt},
        {"path field differs from the header",
         "add@" + kPath + "\0ACTION=add\0DEVPATH=/devices/other\0SUBSYSTEM=usb\0"s +
             "DEVTYPE=usb_device\0"s,
         std::nullopt},
        {"no header", "ACTION=add\0DEVPATH="s + kPath + "\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"s,
         std::nullopt},
        {"udev's re-broadcast",
         "libudev\0\xfe\xed\xca\xfe"s + Message("add", kPath, "usb", "usb_device"), std::nullopt},
        {"empty", "", std::nullopt},
        {"header only", "add@" + kPath, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto event = ParseUsbUevent(c.message);
        ASSERT_EQ(event.has_value(), c.change.has_value());
        if (event) {
            EXPECT_EQ(event->change, *c.change);
            EXPECT_EQ(event->devpath, kPath);
        }
    }
}

// Where the kernel's uevents can be had, a message that a process forges to
// the listener is not taken for the kernel's; where they cannot, the notifier
// says why in the log and the program goes on.
TEST(UsbNotifier, FailsSoftAndTakesMessagesFromTheKernelOnly) {
    int argc = 1;
    char name[] = "test_devices";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    platform::log::ScopedCapture log;

    platform::devices::UsbNotifier notifier;
    if (!notifier.Register()) {
        EXPECT_NE(log.Text().find("no USB notification"), std::string::npos) << log.Text();
        EXPECT_FALSE(notifier.IsRegistered());
        notifier.Unregister();
        GTEST_SKIP() << "no kernel uevents here: " << log.Text();
    }
    EXPECT_TRUE(notifier.Register());  // a second registration keeps the first

    // Our listener's port id, to send it a forged message.
    platform::devices::UeventSocket probe;
    ASSERT_TRUE(probe.Open());
    sockaddr_nl listener{};
    socklen_t size = sizeof listener;
    platform::devices::UeventSocket target;
    ASSERT_TRUE(target.Open());
    ASSERT_EQ(getsockname(target.Fd(), reinterpret_cast<sockaddr*>(&listener), &size), 0);
    const std::string forged = Message("add", kPath, "usb", "usb_device");
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_pid = listener.nl_pid;
    if (sendto(probe.Fd(), forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to) < 0) {
        GTEST_SKIP() << "cannot send on the uevent family here (errno " << errno << ")";
    }
    int seen = 0;
    for (int i = 0; i < 100 && seen == 0; ++i) {
        seen = target.ReadPending([&](const platform::devices::UsbEvent&) {
            ADD_FAILURE() << "a forged message was taken for the kernel's";
        });
        if (seen == 0) usleep(10000);
    }
    EXPECT_EQ(seen, 1);
    notifier.Unregister();
    EXPECT_FALSE(notifier.IsRegistered());
}

}  // namespace
