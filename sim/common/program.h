// What the stand-in programs share: reading a number argument and running
// until SIGINT or SIGTERM.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace sim {

// `text` as a decimal number from `min` to `max`; false for anything else.
inline bool ParseNumberArgument(const std::string& text, long min, long max, long* value) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || n < min || n > max) return false;
    *value = n;
    return true;
}

// A TCP or UDP port argument (0: a port the system picks).
inline bool ParsePortArgument(const std::string& text, int* port) {
    long n = 0;
    if (!ParseNumberArgument(text, 0, 65535, &n)) return false;
    *port = static_cast<int>(n);
    return true;
}

// Blocks SIGINT and SIGTERM in the calling thread, so that the server threads
// started after it inherit the block and the signal reaches
// WaitForStopSignal. Call it before starting a server.
inline sigset_t BlockStopSignals() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    return stopSignals;
}

// Returns when SIGINT or SIGTERM arrives.
inline void WaitForStopSignal(const sigset_t& stopSignals) {
    int sig = 0;
    sigwait(&stopSignals, &sig);
}

}  // namespace sim
