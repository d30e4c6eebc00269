/*
 * Bridges UeventSocket into Qt: Register opens the socket and attaches a QSocketNotifier whose
 * activation drains it, emitting deviceChanged for each USB event.
 */
#include "platform/devices/usb_notifier_qt.h"

#include <QSocketNotifier>

#include "platform/log/log.h"

namespace platform::devices {

UsbNotifier::UsbNotifier(QObject* parent) : QObject(parent) {}

UsbNotifier::~UsbNotifier() { Unregister(); }

bool UsbNotifier::Register() {
    // Repeated calls keep the open socket and the existing notifier.
    if (IsRegistered()) return true;
    std::string why;
    if (!socket_.Open(&why)) {
        log::Warning("UsbNotifier", "no USB notification: " + why);
        return false;
    }
    notifier_ = std::make_unique<QSocketNotifier>(socket_.Fd(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { OnReadable(); });
    return true;
}

void UsbNotifier::Unregister() {
    // The notifier goes first, so it stops watching the descriptor before Close releases it.
    notifier_.reset();
    socket_.Close();
}

bool UsbNotifier::IsRegistered() const { return socket_.IsOpen(); }

void UsbNotifier::OnReadable() {
    socket_.ReadPending([this](const UsbEvent& event) {
        emit deviceChanged(event.change, QString::fromStdString(event.devpath));
    });
}

}  // namespace platform::devices
