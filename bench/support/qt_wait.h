// Waiting in a benchmark that drives Qt windows: the event loop runs until a
// condition holds.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace bench_support {

// Runs the event loop until `done` holds (true) or `ms` have passed (false),
// looking at least every `tickMs`.
inline bool WaitFor(const std::function<bool()>& done, int ms = 120000, int tickMs = 10) {
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(tickMs);
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace bench_support
