#include "platform/http/http_qt.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <thread>

#include "platform/http/http.h"

namespace platform::http {

namespace {

void RunKeepingEventsFlowing(const std::function<void(const Wake&)>& work,
                             const std::function<void()>& cancel,
                             const std::function<void()>& deliver) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        work([&deliver] { deliver(); });
        return;
    }
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // Deliveries are queued to the loop object: those still waiting when
        // it goes (before this function returns) are dropped with it.
        work([&loop, &deliver] {
            QMetaObject::invokeMethod(
                &loop, [&deliver] { deliver(); }, Qt::QueuedConnection);
        });
        done = true;
        // Queued to the waiting thread; dropped if the loop is already gone.
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    // The loop ends early only when the application is told to quit: the
    // transfer is given up then.
    if (!done) cancel();
    worker.join();
}

}  // namespace

void InstallAntiFreeze() { SetBlockingRunner(RunKeepingEventsFlowing); }

}  // namespace platform::http
