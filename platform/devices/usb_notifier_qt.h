// USB arrival and removal as Qt signals, from the kernel's uevent socket
// watched by a QSocketNotifier on the user-interface thread.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "platform/devices/uevent.h"

class QSocketNotifier;

namespace platform::devices {

class UsbNotifier : public QObject {
    Q_OBJECT
public:
    explicit UsbNotifier(QObject* parent = nullptr);
    ~UsbNotifier() override;

    // Starts listening; false (logged with the reason) where the kernel's
    // uevents cannot be had, and the program goes on without them.
    bool Register();
    // Stops listening; harmless when not listening.
    void Unregister();
    bool IsRegistered() const;

signals:
    void deviceChanged(platform::devices::UsbChange change, const QString& devpath);

private:
    void OnReadable();

    UeventSocket socket_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace platform::devices
