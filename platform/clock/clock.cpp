/*
 * Picks the clock the suite reads: an installed Clock published through an atomic pointer, else a
 * process-wide SystemClock. FakeClock keeps both of its times under one mutex. ScopedFakeClock
 * installs itself when constructed and puts back the clock it found when destroyed, so nested
 * scopes must end in reverse order.
 */
#include "platform/clock/clock.h"

#include <atomic>

namespace platform::clock {
namespace {

const SystemClock g_system;
std::atomic<const Clock*> g_installed{nullptr};

const Clock* Installed() { return g_installed.load(std::memory_order_acquire); }

}  // namespace

WallTime FakeClock::Now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

MonotonicTime FakeClock::Monotonic() const {
    std::lock_guard lock(mutex_);
    return monotonic_;
}

void FakeClock::SetNow(WallTime wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
}

void FakeClock::SetNowEpochMs(int64_t epochMs) {
    SetNow(WallTime{std::chrono::milliseconds(epochMs)});
}

void FakeClock::Advance(Duration by) {
    std::lock_guard lock(mutex_);
    // The steady duration is converted to the system clock's tick, so both times move by the same
    // amount.
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
    monotonic_ += by;
}

const Clock& Current() {
    const Clock* c = Installed();
    return c ? *c : g_system;
}

void SetClock(const Clock* clock) { g_installed.store(clock, std::memory_order_release); }

int64_t NowEpochMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Current().Now().time_since_epoch())
        .count();
}

Duration Deadline::Remaining() const {
    const MonotonicTime now = Current().Monotonic();
    return now >= at_ ? Duration::zero() : at_ - now;
}

ScopedFakeClock::ScopedFakeClock(WallTime wall) : FakeClock(wall), previous_(Installed()) {
    SetClock(this);
}

ScopedFakeClock::~ScopedFakeClock() { SetClock(previous_); }

}  // namespace platform::clock
