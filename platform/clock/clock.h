// The suite's one clock: wall time for what is stored or shown, a monotonic
// clock for waits and time-outs. Every wait of the suite reads it, so tests
// replace it with a FakeClock and move time on instead of sleeping.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace platform::clock {

using WallTime = std::chrono::system_clock::time_point;
using MonotonicTime = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Clock {
public:
    virtual ~Clock() = default;
    virtual WallTime Now() const = 0;
    virtual MonotonicTime Monotonic() const = 0;
};

// The system's clocks.
class SystemClock : public Clock {
public:
    WallTime Now() const override { return std::chrono::system_clock::now(); }
    MonotonicTime Monotonic() const override { return std::chrono::steady_clock::now(); }
};

// A clock that stands still until told: Advance moves both clocks on.
class FakeClock : public Clock {
public:
    // Starts at `wall`, the monotonic clock at an arbitrary fixed point.
    explicit FakeClock(WallTime wall = WallTime{}) : wall_(wall) {}
    WallTime Now() const override;
    MonotonicTime Monotonic() const override;
    void SetNow(WallTime wall);
    void SetNowEpochMs(int64_t epochMs);
    void Advance(Duration by);

private:
    mutable std::mutex mutex_;
    WallTime wall_;
    MonotonicTime monotonic_{std::chrono::hours(1)};
};

// The clock in force: the one installed with SetClock, else the system's.
const Clock& Current();
// Installs `clock` (not owned); null restores the system's clock.
void SetClock(const Clock* clock);

// Current().Now() as milliseconds since 1970-01-01 00:00:00 UTC.
int64_t NowEpochMs();

// A point on the monotonic clock `wait` from now.
class Deadline {
public:
    explicit Deadline(Duration wait) : at_(Current().Monotonic() + wait) {}
    bool Expired() const { return Current().Monotonic() >= at_; }
    // What is left, never below zero.
    Duration Remaining() const;

private:
    MonotonicTime at_;
};

// Installs a FakeClock for the life of the object and restores the previous
// clock afterwards.
class ScopedFakeClock : public FakeClock {
public:
    explicit ScopedFakeClock(WallTime wall = WallTime{});
    ~ScopedFakeClock() override;
    ScopedFakeClock(const ScopedFakeClock&) = delete;
    ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;

private:
    const Clock* previous_;
};

}  // namespace platform::clock
