// The "anti-freeze" of the HTTP client for Qt programs.
#pragma once

namespace platform::http {

// Makes Client::Send, when called on the thread of the QCoreApplication, run
// the transfer on a worker thread while the caller runs a nested QEventLoop
// until it ends: timers fire, windows paint and input is handled meanwhile.
// A request's progress callback runs in that loop, on the caller's thread.
// Calls from other threads, or without an application object, run directly.
// Page calls that arrive meanwhile wait for the running one (the bridge's rule,
// platform/browser/bridge.h). Programs call this once at start.
void InstallAntiFreeze();

}  // namespace platform::http
