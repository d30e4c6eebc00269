#include "platform/printing/printing.h"

#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "platform/files/files.h"
#include "platform/log/log.h"
#include "platform/printing/ipp_answer.h"
#include "platform/process/process.h"
#include "platform/text/text.h"

namespace platform::printing {
namespace {

constexpr const char* kWhere = "printing";
constexpr std::size_t kMaxQueueName = 127;

struct HttpCloser {
    void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;

struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// A server that does not answer within the time-out: give up at once. The
// socket is shut down too, or libcups would still wait on it to drain the
// unanswered request. Called on the thread that runs the request, so the
// descriptor is the connection's own at that moment.
int GiveUp(http_t* http, void* gaveUp) {
    const int fd = httpGetFd(http);
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
    }
    *static_cast<bool*>(gaveUp) = true;
    return 0;
}

using SteadyClock = std::chrono::steady_clock;

// The threads of this layer run its code as long as the program runs (the
// watchdog never stops; a worker given up finishes in the background), so
// the library this code is linked into must stay loaded once they start.
void KeepLoaded() {
    static const bool kept = [] {
        Dl_info info{};
        if (::dladdr(reinterpret_cast<void*>(&KeepLoaded), &info) == 0 || !info.dli_fname) {
            return false;
        }
        return ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    }();
    (void)kept;
}

// Gives up on the connections of calls that have run past their deadline:
// one thread for the program, started by the first call, shuts their sockets
// down, which ends any wait of libcups on them at once. It holds a descriptor
// of its own for each socket, so that it never shuts down a descriptor that
// libcups has closed and the program reused. A call only wakes it when its
// deadline comes before the one the thread sleeps towards.
class Watchdog {
public:
    static Watchdog& Instance() {
        // Never destroyed: a worker left to finish a call (see Worker) may
        // still release its watch while the program exits.
        static auto* watchdog = new Watchdog;
        return *watchdog;
    }

    // 0 when the socket cannot be watched (no descriptor left).
    std::uint64_t Watch(int fd, SteadyClock::time_point deadline) {
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0) return 0;
        std::unique_lock lock(mutex_);
        const std::uint64_t id = ++lastId_;
        entries_.push_back({id, own, deadline});
        const bool sooner = deadline < wakeAt_;
        lock.unlock();
        if (sooner) wake_.notify_one();
        return id;
    }

    // Whether the call's deadline passed and its connection was shut down.
    bool Expired(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_) {
            if (entry.id == id) return entry.expired;
        }
        return false;
    }

    void Release(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [id](const Entry& e) {
            if (e.id != id) return false;
            ::close(e.fd);
            return true;
        });
    }

private:
    struct Entry {
        std::uint64_t id;
        int fd;  // the watchdog's own descriptor of the socket
        SteadyClock::time_point deadline;
        bool expired = false;
    };

    Watchdog() {
        KeepLoaded();
        std::thread([this] { Run(); }).detach();
    }

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            const auto now = SteadyClock::now();
            wakeAt_ = SteadyClock::time_point::max();
            for (auto& entry : entries_) {
                if (entry.expired) continue;
                if (entry.deadline <= now) {
                    ::shutdown(entry.fd, SHUT_RDWR);
                    entry.expired = true;
                } else {
                    wakeAt_ = std::min(wakeAt_, entry.deadline);
                }
            }
            if (wakeAt_ == SteadyClock::time_point::max()) {
                wake_.wait(lock);
            } else {
                wake_.wait_until(lock, wakeAt_);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Entry> entries_;
    std::uint64_t lastId_ = 0;
    SteadyClock::time_point wakeAt_ = SteadyClock::time_point::max();
};

// A connection under the watchdog's eye until this is dropped (before the
// connection is closed, so that its descriptor is never shut down once reused).
class Watch {
public:
    Watch() = default;
    Watch(int fd, SteadyClock::time_point deadline)
        : id_(Watchdog::Instance().Watch(fd, deadline)) {}
    Watch(Watch&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    Watch& operator=(Watch&& other) noexcept {
        Release();
        id_ = std::exchange(other.id_, 0);
        return *this;
    }
    ~Watch() { Release(); }

    bool Watching() const { return id_ != 0; }
    bool Expired() const { return id_ != 0 && Watchdog::Instance().Expired(id_); }

private:
    void Release() {
        if (id_ != 0) Watchdog::Instance().Release(std::exchange(id_, 0));
    }

    std::uint64_t id_ = 0;
};

// Runs the libcups side of a call off the caller's thread, so that the caller
// gets its answer at the deadline whatever libcups does inside: libcups opens
// connections of its own (a server that answers "426 Upgrade Required" makes
// it connect again and start TLS on a socket we never see) and waits on them
// with its own time-outs. One worker per calling thread, because libcups keeps
// its state (the server chosen, the last error) per thread. A worker still
// busy at a deadline is left to finish by itself, with everything its task
// owns, and the caller's next call starts a new one.
class Worker {
public:
    Worker() : channel_(std::make_shared<Channel>()) {
        KeepLoaded();
        thread_ = std::thread([channel = channel_] { Serve(*channel); });
    }
    ~Worker() {
        {
            std::lock_guard lock(channel_->mutex);
            channel_->quit = true;
        }
        channel_->wake.notify_one();
        if (abandoned_) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Runs `task` on the worker and waits for it until `deadline` or a stop;
    // false when it was not done by then (the worker is then given up).
    bool Run(std::function<void()> task, SteadyClock::time_point deadline,
             const std::stop_token& stop) {
        Channel& channel = *channel_;
        {
            std::lock_guard lock(channel.mutex);
            channel.task = std::move(task);
            channel.busy = true;
        }
        channel.wake.notify_one();
        bool stopped = false;
        // Wakes this wait at a stop (nothing to register when no stop can come).
        std::optional<std::stop_callback<std::function<void()>>> onStop;
        if (stop.stop_possible()) {
            onStop.emplace(stop, [&] {
                {
                    std::lock_guard lock(channel.mutex);
                    stopped = true;
                }
                channel.done.notify_all();
            });
        }
        std::unique_lock lock(channel.mutex);
        channel.done.wait_until(lock, deadline, [&] { return !channel.busy || stopped; });
        abandoned_ = channel.busy;
        return !abandoned_;
    }

private:
    struct Channel {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable done;
        std::function<void()> task;
        bool busy = false;
        bool quit = false;
    };

    static void Serve(Channel& channel) {
        std::unique_lock lock(channel.mutex);
        for (;;) {
            channel.wake.wait(lock, [&] { return channel.busy || channel.quit; });
            if (!channel.busy) return;
            auto task = std::move(channel.task);
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
            channel.busy = false;
            if (channel.quit) return;
            lock.unlock();
            channel.done.notify_all();
            lock.lock();
        }
    }

    std::shared_ptr<Channel> channel_;
    bool abandoned_ = false;
    std::thread thread_;
};

// Runs `task` on this thread's worker and waits for it until `deadline` or a
// stop. False when it was not done by then: the task finishes by itself
// later, so it must own (or share) everything it touches.
bool RunBounded(std::function<void()> task, SteadyClock::time_point deadline,
                const std::stop_token& stop) {
    if (stop.stop_requested()) return false;
    thread_local std::unique_ptr<Worker> worker;
    if (!worker) worker = std::make_unique<Worker>();
    if (worker->Run(std::move(task), deadline, stop)) return true;
    worker.reset();
    return false;
}

// The answer of `ask()`, or none when it did not come by `deadline` or the
// call was stopped first.
template <class Ask>
auto Bounded(SteadyClock::time_point deadline, const std::stop_token& stop, Ask ask)
    -> std::optional<decltype(ask())> {
    auto answer = std::make_shared<std::optional<decltype(ask())>>();
    if (!RunBounded([answer, ask = std::move(ask)] { *answer = ask(); }, deadline, stop)) {
        return std::nullopt;
    }
    return std::move(*answer);
}

std::string NoAnswer(const char* what) {
    return std::string(what) + ": no answer from the print server";
}

// Why a call that Bounded gave up on has no answer.
std::string Unanswered(const char* what, const Options& options) {
    return options.stop.stop_requested() ? std::string(what) + ": stopped" : NoAnswer(what);
}

struct Connection {
    Http http;
    Watch watch;  // after http: released before the connection closes
    // Set when a wait ran out of time (see GiveUp).
    std::unique_ptr<bool> gaveUp = std::make_unique<bool>(false);
    int port = 0;
    std::string error;
};

// When a file was last changed, as far as a rewrite shows: absent, or its
// identity, size and change times.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;

    static FileStamp Of(const std::string& path) {
        FileStamp stamp;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return stamp;
        stamp.exists = true;
        stamp.device = st.st_dev;
        stamp.inode = st.st_ino;
        stamp.size = st.st_size;
        stamp.modified = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
        stamp.changed = std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
        return stamp;
    }
    bool operator==(const FileStamp&) const = default;
};

// Everything libcups works the server out of: the server of choice, the
// environment and the two client.conf files (the system's, the user's).
struct ServerSources {
    static constexpr const char* kVariables[] = {"CUPS_SERVERROOT", "CUPS_SERVER", "IPP_PORT",
                                                 "CUPS_ENCRYPTION", "HOME"};
    std::string chosen;
    std::array<std::optional<std::string>, std::size(kVariables)> environment;
    FileStamp systemConf;
    FileStamp userConf;

    static ServerSources Now(const Options& options) {
        ServerSources sources;
        sources.chosen = options.server;
        for (std::size_t i = 0; i < std::size(kVariables); ++i) {
            if (const char* value = ::getenv(kVariables[i])) sources.environment[i] = value;
        }
        const auto& root = sources.environment[0];  // CUPS_SERVERROOT
        sources.systemConf = FileStamp::Of((root && !root->empty() ? *root : "/etc/cups") +
                                           std::string("/client.conf"));
        sources.userConf =
            FileStamp::Of((UserOptionsFile().parent_path() / "client.conf").string());
        return sources;
    }
    bool operator==(const ServerSources&) const = default;
};

// Where to connect, as libcups works it out.
struct ServerChoice {
    std::string name;
    int port = 0;
    http_encryption_t encryption = HTTP_ENCRYPTION_IF_REQUESTED;
};

// The server libcups would use. libcups keeps it per thread once read, so that
// a later change of $CUPS_SERVER would go unnoticed; working it out afresh
// reads the password database and both client.conf files. So it is worked
// out again only when one of its sources has changed since the last call in
// this thread (a stat of each file and a look at the environment): a change
// of $CUPS_SERVER or of a client.conf still takes effect at once.
ServerChoice ChooseServer(const Options& options) {
    thread_local std::optional<ServerSources> known;
    thread_local ServerChoice choice;
    auto sources = ServerSources::Now(options);
    if (known && *known == sources) return choice;

    cupsSetServer(options.server.empty() ? nullptr : options.server.c_str());
    const char* server = cupsServer();
    choice.name = server ? server : "";
    choice.port = ippPort();
    if (!options.server.empty()) {
        // The server of choice is for this call only: libcups' other users in
        // this thread (Qt's print dialog) keep the usual one.
        cupsSetServer(nullptr);
    }
    choice.encryption = cupsEncryption();
    known = std::move(sources);
    return choice;
}

// How `timeout` bounds a call: the whole of a short request and its answer,
// or each step of a job's transfer (which may take long as a whole).
enum class Bound { WholeCall, EachStep };

std::chrono::milliseconds TimeoutOf(const Options& options) {
    return std::chrono::milliseconds(
        std::clamp<std::chrono::milliseconds::rep>(options.timeout.count(), 1, 24 * 3600 * 1000));
}

// A connection to the server for a call that must be done by `deadline`.
Connection Connect(const Options& options, SteadyClock::time_point deadline, Bound bound) {
    Connection connection;
    const ServerChoice choice = ChooseServer(options);
    const std::string& server = choice.name;
    const int port = connection.port = choice.port;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    const auto msec = static_cast<int>(
        std::clamp<std::chrono::milliseconds::rep>(left.count(), 1, TimeoutOf(options).count()));
    connection.http.reset(httpConnect2(server.c_str(), port, nullptr, AF_UNSPEC, choice.encryption,
                                       /*blocking=*/1, msec, nullptr));
    if (!connection.http) {
        connection.error = "cannot connect to the print server " + server + ": " +
                           (cupsLastErrorString() ? cupsLastErrorString() : "no answer");
        return connection;
    }
    if (bound == Bound::WholeCall) {
        // Not httpSetTimeout: with it libcups polls the socket before each of
        // the many small reads that an answer takes. The caller returns at the
        // deadline anyway (see Worker); shutting the socket down then lets
        // the worker end too.
        connection.watch = Watch(httpGetFd(connection.http.get()), deadline);
    }
    if (!connection.watch.Watching()) {
        httpSetTimeout(connection.http.get(),
                       static_cast<double>(TimeoutOf(options).count()) / 1000.0, GiveUp,
                       connection.gaveUp.get());
    }
    return connection;
}

std::string LastError(const char* what, const Connection* connection = nullptr) {
    if (connection && (connection->watch.Expired() || *connection->gaveUp)) {
        return NoAnswer(what);
    }
    const ipp_status_t status = cupsLastError();
    const std::string text = cupsLastErrorString() ? cupsLastErrorString() : "";
    // A request that timed out leaves an internal error with the text of errno 0.
    if (status <= IPP_STATUS_OK_CONFLICTING ||
        (status == IPP_STATUS_ERROR_INTERNAL && (text.empty() || text == "Success"))) {
        return NoAnswer(what);
    }
    return std::string(what) + ": " + (text.empty() ? ippErrorString(status) : text);
}

// Sends `request` and returns the answer, or null with `error` set.
Ipp Ask(const Connection& connection, ipp_t* request, const char* resource, const char* what,
        std::string& error) {
    Ipp answer(cupsDoRequest(connection.http.get(), request, resource));
    if (!answer || cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
        error = LastError(what, &connection);
        return nullptr;
    }
    return answer;
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

bool IsQueueName(std::string_view name) {
    if (name.empty() || name.size() > kMaxQueueName) {
        return false;
    }
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '/' || c == '#' || c == '?' || c == '\\' || c == '%') {
            return false;
        }
    }
    return true;
}

QueueStatus Classify(int printerState, bool acceptingJobs,
                     const std::vector<std::string>& stateReasons) {
    QueueStatus status;
    status.printerState = printerState;
    status.acceptingJobs = acceptingJobs;
    for (const auto& reason : stateReasons) {
        if (reason != "none") {
            status.stateReasons.push_back(reason);
        }
    }
    status.state = QueueState::NotReady;
    if (printerState == IPP_PSTATE_STOPPED) {
        status.reason = "stopped";
        return status;
    }
    if (!acceptingJobs) {
        status.reason = "not accepting jobs";
        return status;
    }
    for (const auto& reason : status.stateReasons) {
        if (reason == "offline-report" || EndsWith(reason, "-error")) {
            status.reason = reason;
            return status;
        }
    }
    status.state = QueueState::Ready;
    return status;
}

namespace {

std::string PrinterUri(int port, std::string_view name) {
    char uri[HTTP_MAX_URI];
    const std::string resource = "/printers/" + std::string(name);
    httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", port,
                    resource.c_str());
    return uri;
}

// The questions themselves, run on the worker (nothing logged there: the
// caller logs what it returns).

Destinations AskDestinations(const Options& options, SteadyClock::time_point deadline) {
    Destinations result;
    auto connection = Connect(options, deadline, Bound::WholeCall);
    if (!connection.http) {
        result.error = connection.error;
        return result;
    }
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-name");
    auto answer = Ask(connection, request, "/", "CUPS-Get-Printers", result.error);
    if (!answer) {
        // No queue at all is answered as "not found": an empty list, not a failure.
        if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
            result.error.clear();
            result.ok = true;
        }
        return result;
    }
    for (ipp_attribute_t* attr = ippFindAttribute(answer.get(), "printer-name", IPP_TAG_NAME);
         attr != nullptr; attr = ippFindNextAttribute(answer.get(), "printer-name", IPP_TAG_NAME)) {
        if (const char* name = ippGetString(attr, 0, nullptr)) {
            result.names.emplace_back(name);
        }
    }
    result.ok = true;
    return result;
}

DefaultDestination AskDefault(const Options& options, SteadyClock::time_point deadline) {
    DefaultDestination result;
    auto connection = Connect(options, deadline, Bound::WholeCall);
    if (!connection.http) {
        result.error = connection.error;
        return result;
    }
    const char* name = cupsGetDefault2(connection.http.get());
    if (name && *name) {
        result.name = name;
        result.ok = true;
        return result;
    }
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
        result.ok = true;  // the server has no default
        return result;
    }
    result.error = LastError("CUPS-Get-Default", &connection);
    return result;
}

// Get-Printer-Attributes for the named queue with the attributes given; the
// answer, or nothing with `error` set ("no such printer" for a queue the
// server does not know).
template <size_t N>
Ipp AskAttributes(const std::string& name, const char* const (&attributes)[N],
                  const Options& options, SteadyClock::time_point deadline, std::string& error) {
    auto connection = Connect(options, deadline, Bound::WholeCall);
    if (!connection.http) {
        error = connection.error;
        return nullptr;
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 PrinterUri(connection.port, name).c_str());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(N), nullptr, attributes);
    auto answer = Ask(connection, request, "/", "Get-Printer-Attributes", error);
    if (!answer && cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) error = "no such printer";
    return answer;
}

QueueStatus AskStatus(const std::string& name, const Options& options,
                      SteadyClock::time_point deadline) {
    static const char* const kAttributes[] = {"printer-state", "printer-state-reasons",
                                              "printer-is-accepting-jobs"};
    QueueStatus status;
    auto answer = AskAttributes(name, kAttributes, options, deadline, status.reason);
    if (!answer) return status;
    return detail::StatusFromAnswer(answer.get());
}

QueueCapabilities AskCapabilities(const std::string& name, const Options& options,
                                  SteadyClock::time_point deadline) {
    static const char* const kAttributes[] = {"media-supported", "media-default",
                                              "media-col-default", "printer-resolution-default"};
    QueueCapabilities caps;
    auto answer = AskAttributes(name, kAttributes, options, deadline, caps.error);
    if (!answer) return caps;
    return detail::CapabilitiesFromAnswer(answer.get());
}

}  // namespace

Destinations ListDestinations(const Options& options) {
    const auto deadline = SteadyClock::now() + TimeoutOf(options);
    auto result = Bounded(deadline, options.stop, [options, deadline] {
                      return AskDestinations(options, deadline);
                  }).value_or(Destinations{.error = Unanswered("CUPS-Get-Printers", options)});
    if (!result.ok) log::Warning(kWhere, "cannot list the printers: " + result.error);
    return result;
}

DefaultDestination GetDefaultDestination(const Options& options) {
    const auto deadline = SteadyClock::now() + TimeoutOf(options);
    auto result = Bounded(deadline, options.stop, [options, deadline] {
                      return AskDefault(options, deadline);
                  }).value_or(DefaultDestination{.error = Unanswered("CUPS-Get-Default", options)});
    if (!result.ok) log::Warning(kWhere, "cannot read the default printer: " + result.error);
    return result;
}

QueueStatus GetQueueStatus(std::string_view name, const Options& options) {
    if (!IsQueueName(name)) {
        QueueStatus status;
        status.reason = "not a printer name";
        return status;
    }
    const auto deadline = SteadyClock::now() + TimeoutOf(options);
    auto status = Bounded(deadline, options.stop, [queue = std::string(name), options, deadline] {
                      return AskStatus(queue, options, deadline);
                  }).value_or(QueueStatus{.reason = Unanswered("Get-Printer-Attributes", options)});
    if (status.state == QueueState::CannotOpen && status.reason != "no such printer") {
        log::Warning(kWhere, "cannot ask for printer " + std::string(name) + ": " + status.reason);
    }
    return status;
}

const MediaSize* QueueCapabilities::Find(std::string_view name) const {
    for (const auto& m : media) {
        if (m.name == name) return &m;
    }
    return nullptr;
}

MediaSize MediaFromName(std::string_view name) {
    MediaSize size;
    const std::string text(name);
    if (text.empty()) return size;
    const pwg_media_t* pwg = pwgMediaForPWG(text.c_str());
    if (!pwg) pwg = pwgMediaForPPD(text.c_str());
    if (!pwg) pwg = pwgMediaForLegacy(text.c_str());
    if (!pwg || pwg->width <= 0 || pwg->length <= 0) return size;
    size.name = text;
    size.width = pwg->width;
    size.length = pwg->length;
    return size;
}

std::string CustomMediaName(int width, int length) {
    char name[IPP_MAX_NAME];
    if (width <= 0 || length <= 0 ||
        !pwgFormatSizeName(name, sizeof name, "custom", nullptr, width, length, nullptr)) {
        return {};
    }
    return name;
}

QueueCapabilities GetQueueCapabilities(std::string_view name, const Options& options) {
    if (!IsQueueName(name)) {
        QueueCapabilities caps;
        caps.error = "not a printer name";
        return caps;
    }
    const auto deadline = SteadyClock::now() + TimeoutOf(options);
    auto caps =
        Bounded(deadline, options.stop, [queue = std::string(name), options, deadline] {
            return AskCapabilities(queue, options, deadline);
        }).value_or(QueueCapabilities{.error = Unanswered("Get-Printer-Attributes", options)});
    if (!caps.ok) {
        log::Warning(kWhere,
                     "cannot read the paper of printer " + std::string(name) + ": " + caps.error);
    }
    return caps;
}

// --- lpoptions ---------------------------------------------------------------

namespace {

bool IsOptionName(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '=') return false;
    }
    return true;
}

// A value as cupsParseOptions reads it back: quoted with backslashes before
// quotes and backslashes when it holds anything but plain characters.
std::string QuoteValue(std::string_view value) {
    bool plain = !value.empty();
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '"' || c == '\\' || c == '\'' || c == '{' || c == '}' ||
            c == ',') {
            plain = false;
        }
    }
    if (plain) return std::string(value);
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// The user's options file: a line per printer, so 1 MiB holds thousands of them.
constexpr size_t kMaxUserOptionsBytes = size_t{1} << 20;

// The options file's bytes, empty when there is none; nullopt (logged) when it cannot be read
// whole, so that a file we could not read is never written over with our lines alone.
std::optional<std::string> ReadUserOptionsFile(const std::filesystem::path& file) {
    std::string bytes;
    const std::error_code error = files::ReadFile(file, kMaxUserOptionsBytes, bytes);
    if (!error || error == std::errc::no_such_file_or_directory) return bytes;
    log::Warning(kWhere, "printer options file " + file.string() + " not read: " + error.message());
    return std::nullopt;
}

}  // namespace

std::filesystem::path UserOptionsFile() {
    std::string home;
    if (const char* h = ::getenv("HOME"); h && *h) {
        home = h;
    } else if (const struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    return std::filesystem::path(home) / ".cups" / "lpoptions";
}

OptionList UserOptions(std::string_view queue) {
    const std::optional<std::string> bytes = ReadUserOptionsFile(UserOptionsFile());
    if (!bytes) return {};
    for (auto& line : detail::ParseUserOptions(*bytes)) {
        if (line.kind == "Dest" || line.kind == "Default") {
            if (line.queue == queue) return std::move(line.options);
        }
    }
    return {};
}

bool SetUserOptions(std::string_view queue, const OptionList& options) {
    const std::string name(queue);
    if (!IsQueueName(queue)) {
        log::Warning(kWhere, "printer options not kept: not a printer name");
        return false;
    }
    for (const auto& [key, value] : options) {
        if (!IsOptionName(key)) {
            log::Warning(kWhere, "printer options of " + name + " not kept: a bad option name");
            return false;
        }
    }
    const auto file = UserOptionsFile();
    const std::optional<std::string> bytes = ReadUserOptionsFile(file);
    if (!bytes) return false;
    auto lines = detail::ParseUserOptions(*bytes);
    bool found = false;
    for (auto it = lines.begin(); it != lines.end();) {
        if (it->queue == queue) {
            if (found || options.empty()) {
                if (it->kind == "Default") {
                    // The default stays the default, without options.
                    it->options.clear();
                    ++it;
                } else {
                    it = lines.erase(it);
                }
                found = true;
                continue;
            }
            it->options = options;
            found = true;
        }
        ++it;
    }
    if (!found && !options.empty()) lines.push_back({"Dest", name, options});

    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::string why;
    if (!process::ReplaceFile(file, detail::FormatUserOptions(lines), false, &why)) {
        log::Warning(kWhere, "printer options of " + name + " not kept: " + why);
        return false;
    }
    return true;
}

std::string OptionValue(const OptionList& options, std::string_view name) {
    for (const auto& [key, value] : options) {
        if (key == name) return value;
    }
    return {};
}

void SetOption(OptionList& options, std::string_view name, std::string_view value) {
    for (auto it = options.begin(); it != options.end(); ++it) {
        if (it->first == name) {
            if (value.empty()) {
                options.erase(it);
            } else {
                it->second = std::string(value);
            }
            return;
        }
    }
    if (!value.empty()) options.emplace_back(std::string(name), std::string(value));
}

// --- Jobs ----------------------------------------------------------------------

namespace {

// A document goes to the server in blocks of this size.
constexpr std::size_t kJobBlock = 64 * 1024;

// A job being sent, shared by the caller and the worker that talks to the
// server (which may outlive a caller that gave up on a step).
struct Job {
    Options options;
    std::string queue;
    std::string title;
    std::string format;
    std::string document;
    OptionList jobOptions;
    Connection connection;
    int id = 0;
};

// Creates the job: "" or why not.
std::string CreateJob(Job& job, SteadyClock::time_point deadline) {
    job.connection = Connect(job.options, deadline, Bound::EachStep);
    if (!job.connection.http) return job.connection.error;
    cups_option_t* cupsOptions = nullptr;
    int count = 0;
    for (const auto& [key, value] : job.jobOptions) {
        count = cupsAddOption(key.c_str(), value.c_str(), count, &cupsOptions);
    }
    job.id = cupsCreateJob(job.connection.http.get(), job.queue.c_str(), job.title.c_str(), count,
                           cupsOptions);
    cupsFreeOptions(count, cupsOptions);
    return job.id > 0 ? "" : LastError("Create-Job", &job.connection);
}

// A step of sending the document: "" when it went through, or why not.
std::string Sent(const Job& job, bool ok) {
    return ok ? "" : LastError("Send-Document", &job.connection);
}

bool CancelJob(const std::string& queue, int id, const Options& options,
               SteadyClock::time_point deadline) {
    auto connection = Connect(options, deadline, Bound::WholeCall);
    return connection.http &&
           cupsCancelJob2(connection.http.get(), queue.c_str(), id, 0) <= IPP_STATUS_OK_CONFLICTING;
}

}  // namespace

JobResult PrintDocument(std::string_view queue, std::string_view title, std::string_view document,
                        std::string_view format, const OptionList& jobOptions,
                        const Options& options) {
    JobResult result;
    const std::string name(queue);
    const auto fail = [&](std::string error) {
        result.error = std::move(error);
        log::Error(kWhere, "job on printer " + name + " not printed: " + result.error);
        return result;
    };
    if (!IsQueueName(queue)) return fail("not a printer name");
    auto job = std::make_shared<Job>(Job{options,
                                         name,
                                         std::string(title),
                                         std::string(format),
                                         std::string(document),
                                         jobOptions,
                                         {},
                                         0});
    // Each step (create, start, a block of the document, finish) must be done
    // within the time-out: "" or why not.
    const auto step = [&options, &job](const char* what, auto work) {
        const auto deadline = SteadyClock::now() + TimeoutOf(options);
        return Bounded(deadline, options.stop,
                       [job, work, deadline] { return work(*job, deadline); })
            .value_or(Unanswered(what, options));
    };
    if (auto error = step("Create-Job", CreateJob); !error.empty()) return fail(error);
    result.jobId = job->id;

    std::string error = step("Send-Document", [](Job& job, SteadyClock::time_point) {
        return Sent(job, cupsStartDocument(job.connection.http.get(), job.queue.c_str(), job.id,
                                           job.title.c_str(), job.format.c_str(),
                                           1) == HTTP_STATUS_CONTINUE);
    });
    for (std::size_t at = 0; error.empty() && at < document.size(); at += kJobBlock) {
        error = step("Send-Document", [at](Job& job, SteadyClock::time_point) {
            const std::size_t n = std::min(kJobBlock, job.document.size() - at);
            return Sent(
                job, cupsWriteRequestData(job.connection.http.get(), job.document.data() + at, n) ==
                         HTTP_STATUS_CONTINUE);
        });
    }
    if (error.empty()) {
        error = step("Send-Document", [](Job& job, SteadyClock::time_point) {
            return Sent(job, cupsFinishDocument(job.connection.http.get(), job.queue.c_str()) <=
                                 IPP_STATUS_OK_CONFLICTING);
        });
    }
    if (!error.empty()) {
        // A job that did not get its document whole must not print, stopped
        // or not.
        const auto deadline = SteadyClock::now() + TimeoutOf(options);
        const bool cancelled = Bounded(deadline, {}, [name, id = result.jobId, options, deadline] {
                                   return CancelJob(name, id, options, deadline);
                               }).value_or(false);
        if (!cancelled) error += "; the job could not be cancelled";
        return fail(error);
    }
    result.ok = true;
    return result;
}

namespace detail {

std::vector<OptionsLine> ParseUserOptions(std::string_view text) {
    std::vector<OptionsLine> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        const auto word = [&line]() {
            const std::size_t start = line.find_first_not_of(" \t\r");
            if (start == std::string_view::npos) {
                line = {};
                return std::string_view{};
            }
            std::size_t stop = line.find_first_of(" \t\r", start);
            if (stop == std::string_view::npos) stop = line.size();
            const std::string_view w = line.substr(start, stop - start);
            line.remove_prefix(stop);
            return w;
        };
        const std::string_view kind = word();
        std::string canonical;
        if (text::EqualsNoCase(kind, "dest")) {
            canonical = "Dest";
        } else if (text::EqualsNoCase(kind, "default")) {
            canonical = "Default";
        } else {
            continue;
        }
        const std::string_view queue = word();
        if (queue.empty()) continue;
        OptionsLine entry{canonical, std::string(queue), {}};
        cups_option_t* parsed = nullptr;
        const std::string rest(line);
        const int count = cupsParseOptions(rest.c_str(), 0, &parsed);
        for (int i = 0; i < count; ++i) {
            if (IsOptionName(parsed[i].name)) {
                entry.options.emplace_back(parsed[i].name, parsed[i].value ? parsed[i].value : "");
            }
        }
        cupsFreeOptions(count, parsed);
        lines.push_back(std::move(entry));
    }
    return lines;
}

std::string FormatUserOptions(const std::vector<OptionsLine>& lines) {
    std::string out;
    for (const auto& line : lines) {
        out += line.kind + " " + line.queue;
        for (const auto& [key, value] : line.options) {
            out += " " + key + "=" + QuoteValue(value);
        }
        out += "\n";
    }
    return out;
}

namespace {

int MarginOf(ipp_t* col, const char* name) {
    if (auto* attr = ippFindAttribute(col, name, IPP_TAG_INTEGER)) return ippGetInteger(attr, 0);
    return 0;
}

}  // namespace

QueueCapabilities CapabilitiesFromAnswer(ipp_t* answer) {
    QueueCapabilities caps;
    caps.ok = true;
    if (auto* attr = ippFindAttribute(answer, "printer-resolution-default", IPP_TAG_RESOLUTION)) {
        // The units byte comes from the answer as it is: read it as a plain
        // integer, not as the enumeration it should be.
        static_assert(sizeof(ipp_res_t) == sizeof(int));
        int units = IPP_RES_PER_INCH;
        int y = 0;
        int x = ippGetResolution(attr, 0, &y, reinterpret_cast<ipp_res_t*>(&units));
        const bool usable = x > 0 && y > 0 && x <= 100000 && y <= 100000 &&
                            (units == IPP_RES_PER_INCH || units == IPP_RES_PER_CM);
        if (usable && units == IPP_RES_PER_CM) {
            x = static_cast<int>(x * 2.54 + 0.5);
            y = static_cast<int>(y * 2.54 + 0.5);
        }
        if (usable && x <= 100000 && y <= 100000) {
            caps.xResolution = x;
            caps.yResolution = y;
        }
    }
    if (auto* attr = ippFindAttribute(answer, "media-supported", IPP_TAG_ZERO)) {
        for (int i = 0, n = ippGetCount(attr); i < n; ++i) {
            const char* value = ippGetString(attr, i, nullptr);
            if (!value) continue;
            const std::string_view name = value;
            MediaSize size = MediaFromName(name);
            if (size.width <= 0) continue;
            if (name.rfind("custom_min_", 0) == 0) {
                caps.customMin = size;
            } else if (name.rfind("custom_max_", 0) == 0) {
                caps.customMax = size;
            } else {
                caps.media.push_back(size);
            }
        }
    }
    if (auto* attr = ippFindAttribute(answer, "media-default", IPP_TAG_ZERO)) {
        if (const char* value = ippGetString(attr, 0, nullptr)) caps.defaultMedia = value;
    }
    if (auto* attr = ippFindAttribute(answer, "media-col-default", IPP_TAG_BEGIN_COLLECTION)) {
        if (ipp_t* col = ippGetCollection(attr, 0)) {
            caps.leftMargin = std::max(0, MarginOf(col, "media-left-margin"));
            caps.topMargin = std::max(0, MarginOf(col, "media-top-margin"));
        }
    }
    return caps;
}

QueueCapabilities CapabilitiesFromMessage(std::string_view bytes);

QueueStatus StatusFromAnswer(ipp_t* answer) {
    int state = 0;
    if (auto* attr = ippFindAttribute(answer, "printer-state", IPP_TAG_ENUM)) {
        state = ippGetInteger(attr, 0);
    }
    bool accepting = false;
    if (auto* attr = ippFindAttribute(answer, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN)) {
        accepting = ippGetBoolean(attr, 0) != 0;
    }
    std::vector<std::string> reasons;
    if (auto* attr = ippFindAttribute(answer, "printer-state-reasons", IPP_TAG_KEYWORD)) {
        for (int i = 0, n = ippGetCount(attr); i < n; ++i) {
            if (const char* reason = ippGetString(attr, i, nullptr)) {
                reasons.emplace_back(reason);
            }
        }
    }
    return Classify(state, accepting, reasons);
}

namespace {

struct Reader {
    std::string_view bytes;
    std::size_t at = 0;
};

ssize_t ReadBytes(void* context, ipp_uchar_t* buffer, size_t wanted) {
    auto* reader = static_cast<Reader*>(context);
    const std::size_t n = std::min(wanted, reader->bytes.size() - reader->at);
    std::copy_n(reader->bytes.data() + reader->at, n, buffer);
    reader->at += n;
    return static_cast<ssize_t>(n);
}

// libcups reads a collection inside a collection by calling itself, with a
// buffer of 32 KiB for each level: a message nested some thousands of levels
// deep costs it hundreds of megabytes and overflows the stack. Real answers
// nest two or three levels (media-col holds media-size). True when no
// collection of the message lies deeper than `limit`; a message that ends
// early is left for libcups to refuse.
bool NestedWithin(std::string_view bytes, int limit) {
    constexpr unsigned char kEndOfAttributes = 0x03, kExtension = 0x7f;
    constexpr unsigned char kBeginCollection = 0x34, kEndCollection = 0x37;
    auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) << 8 |
               static_cast<unsigned char>(bytes[at + 1]);
    };
    std::size_t at = 8;  // version, status or operation, request id
    int depth = 0;
    while (at < bytes.size()) {
        const auto tag = static_cast<unsigned char>(bytes[at++]);
        if (tag == kEndOfAttributes) return true;
        if (tag < 0x10) continue;  // a group begins
        if (tag == kExtension) at += 4;
        for (int field = 0; field < 2; ++field) {  // the name, then the value
            if (at + 2 > bytes.size()) return true;
            at += 2 + u16(at);
        }
        if (tag == kBeginCollection && ++depth > limit) return false;
        if (tag == kEndCollection && depth > 0) --depth;
    }
    return true;
}

constexpr int kMostNesting = 16;

}  // namespace

QueueStatus StatusFromMessage(std::string_view bytes) {
    if (!NestedWithin(bytes, kMostNesting)) {
        QueueStatus status;
        status.reason = "the answer is nested too deeply";
        return status;
    }
    Reader reader{bytes};
    Ipp answer(ippNew());
    if (ippReadIO(&reader, ReadBytes, 1, nullptr, answer.get()) != IPP_STATE_DATA) {
        QueueStatus status;
        status.reason = "the answer does not read";
        return status;
    }
    return StatusFromAnswer(answer.get());
}

QueueCapabilities CapabilitiesFromMessage(std::string_view bytes) {
    if (!NestedWithin(bytes, kMostNesting)) {
        QueueCapabilities caps;
        caps.error = "the answer is nested too deeply";
        return caps;
    }
    Reader reader{bytes};
    Ipp answer(ippNew());
    if (ippReadIO(&reader, ReadBytes, 1, nullptr, answer.get()) != IPP_STATE_DATA) {
        QueueCapabilities caps;
        caps.error = "the answer does not read";
        return caps;
    }
    return CapabilitiesFromAnswer(answer.get());
}

}  // namespace detail
}  // namespace platform::printing
