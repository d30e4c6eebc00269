// Printers through CUPS (libcups): the destinations (queue names, what the
// print control lists and stores), the default destination, and whether a
// queue is ready to print.
//
// The server is the one libcups would use: $CUPS_SERVER (a host, "host:port"
// or a domain socket path), else client.conf, else the local cupsd. It is read
// again on every call, so a change of $CUPS_SERVER takes effect at once.
//
// Every call opens its own connection and gives up when the server does not
// answer within `timeout` (a cupsd that is stopped or hung): libcups first
// waits up to one second of its own for a reply to a sent request, so a silent
// server costs at most about `timeout` plus one second per call. Failures are
// logged through platform/log with their reason.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace platform::printing {

inline constexpr std::chrono::milliseconds kDefaultTimeout{3000};

struct Options {
    // How long to wait for the server to connect and to answer a request.
    std::chrono::milliseconds timeout = kDefaultTimeout;
    // The server to ask; empty: as libcups would ($CUPS_SERVER, client.conf,
    // the local cupsd).
    std::string server;
};

// The names of the server's queues, sorted as the server lists them. `ok` is
// false (and `names` empty) when the server cannot be asked.
struct Destinations {
    bool ok = false;
    std::vector<std::string> names;
    std::string error;
};
Destinations ListDestinations(const Options& options = {});

// The default destination: $LPDEST / $PRINTER, the user's lpoptions, else the
// server's default. `name` is empty when there is none, or when it cannot be
// read (`ok` false then, with `error`).
struct DefaultDestination {
    bool ok = false;
    std::string name;
    std::string error;
};
DefaultDestination GetDefaultDestination(const Options& options = {});

enum class QueueState {
    Ready,       // the queue takes and prints jobs
    NotReady,    // stopped, refusing jobs, offline or in error (see `reason`)
    CannotOpen,  // no such queue, a name that is not a queue name, or no server
};

struct QueueStatus {
    QueueState state = QueueState::CannotOpen;
    // NotReady: "stopped", "not accepting jobs", or the printer-state-reason
    // that makes it not ready ("offline-report", "...-error").
    // CannotOpen: why (no such queue, server not answering, ...).
    std::string reason;
    // What the server said (filled whenever it answered for the queue):
    // printer-state (3 idle, 4 processing, 5 stopped), printer-is-accepting-jobs
    // and printer-state-reasons ("none" is left out).
    int printerState = 0;
    bool acceptingJobs = false;
    std::vector<std::string> stateReasons;

    bool Ready() const { return state == QueueState::Ready; }
};

// The status of queue `name`. A queue is ready unless its printer-state is 5
// (stopped, which is how CUPS shows a paused printer), it refuses jobs, or one
// of its printer-state-reasons is "offline-report" or ends in "-error"
// (a "-warning" or "-report" alone does not stop it). A name that is not a
// plain queue name (empty, with '/', '#', '?', '\\', spaces or control
// characters, longer than 127 bytes) is never sent to the server: CannotOpen.
QueueStatus GetQueueStatus(std::string_view name, const Options& options = {});

// The ready rule alone, on what a server answered (for callers and tests).
QueueStatus Classify(int printerState, bool acceptingJobs,
                     const std::vector<std::string>& stateReasons);

// Whether `name` may be sent to the server as a queue name (see above).
bool IsQueueName(std::string_view name);

}  // namespace platform::printing
