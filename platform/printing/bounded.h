// Bounded calls, inside the printing layer: the libcups side of every call
// runs on a helper thread of the calling thread, so that the caller has its
// answer at the deadline or a stop whatever libcups does inside; a watchdog
// shuts down the sockets of calls past their deadline; helpers given up on
// hold back the next calls to their server until they end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "platform/printing/printing.h"

namespace platform::printing::internal {

// Where the layer logs.
inline constexpr const char* kWhere = "printing";

using SteadyClock = std::chrono::steady_clock;

// A connection under the watchdog's eye until this is dropped (before the
// connection is closed, so that its descriptor is never shut down once reused).
class Watch {
public:
    Watch() = default;
    Watch(int fd, SteadyClock::time_point deadline, const std::stop_token& stop);
    Watch(Watch&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    Watch& operator=(Watch&& other) noexcept {
        Release();
        id_ = std::exchange(other.id_, 0);
        return *this;
    }
    ~Watch() { Release(); }

    bool Watching() const { return id_ != 0; }
    bool Expired() const;
    void Rearm(SteadyClock::time_point deadline);

private:
    void Release();

    std::uint64_t id_ = 0;
};

// Runs `task` (a call to the server of `options`) on this thread's worker and
// waits for it until `deadline` or a stop. False when it was not done by
// then: the task finishes by itself later, so it must own (or share)
// everything it touches. While a helper given up on still runs for the same
// server, the call first waits for it within its own deadline, and gives up
// without starting another when it does not end.
bool RunBounded(std::function<void()> task, const Options& options,
                SteadyClock::time_point deadline);

// The answer of `ask()`, or none when it did not come by `deadline` or the
// call was stopped first.
template <class Ask>
auto Bounded(SteadyClock::time_point deadline, const Options& options, Ask ask)
    -> std::optional<decltype(ask())> {
    auto answer = std::make_shared<std::optional<decltype(ask())>>();
    if (!RunBounded([answer, ask = std::move(ask)] { *answer = ask(); }, options, deadline)) {
        return std::nullopt;
    }
    return std::move(*answer);
}

// "<what>: no answer from the print server".
std::string NoAnswer(const char* what);
// Why a call that Bounded gave up on has no answer.
std::string Unanswered(const char* what, const Options& options);

// The call's time-out, kept between 1 ms and a day.
std::chrono::milliseconds TimeoutOf(const Options& options);

}  // namespace platform::printing::internal
