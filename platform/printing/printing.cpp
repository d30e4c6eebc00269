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
#include <map>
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

// libcups asks for a password through a callback it keeps per thread; its
// own one prompts on the controlling terminal and waits for the keyboard.
// Printing logs in to no print server: this one refuses at once, so that
// libcups gives up on the login. `log` (any non-null value) has it say so
// with the server's name; the layer's own calls say it in their error.
const char* RefuseLogin(const char* /*prompt*/, http_t* http, const char* /*method*/,
                        const char* /*resource*/, void* log) {
    if (log) {
        std::array<char, 256> host{};
        if (!http || !httpGetHostname(http, host.data(), static_cast<int>(host.size()))) {
            host[0] = '\0';
        }
        log::Warning(kWhere, std::string("the print server ") + host.data() +
                                 " asks for a login; printing logs in to no print server");
    }
    return nullptr;
}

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

    // 0 when the socket cannot be watched (no descriptor left). A stop
    // requested on `stop` shuts the socket down at once.
    std::uint64_t Watch(int fd, SteadyClock::time_point deadline, const std::stop_token& stop) {
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0) return 0;
        std::shared_ptr<void> onStop;
        if (stop.stop_possible()) {
            onStop = std::make_shared<std::stop_callback<std::function<void()>>>(
                stop, std::function<void()>([own] { ::shutdown(own, SHUT_RDWR); }));
        }
        std::unique_lock lock(mutex_);
        const std::uint64_t id = ++lastId_;
        entries_.push_back({id, own, deadline, false, std::move(onStop)});
        const bool sooner = deadline < wakeAt_;
        lock.unlock();
        if (sooner) wake_.notify_one();
        return id;
    }

    // A new deadline for a connection that is still watched (the next step of
    // a job); one already shut down stays so.
    void Rearm(std::uint64_t id, SteadyClock::time_point deadline) {
        std::unique_lock lock(mutex_);
        for (auto& entry : entries_) {
            if (entry.id == id && !entry.expired) entry.deadline = deadline;
        }
        const bool sooner = deadline < wakeAt_;
        lock.unlock();
        if (sooner) wake_.notify_one();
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
        std::shared_ptr<void> onStop;
        int fd = -1;
        {
            std::lock_guard lock(mutex_);
            std::erase_if(entries_, [&](Entry& e) {
                if (e.id != id) return false;
                fd = e.fd;
                onStop = std::move(e.onStop);
                return true;
            });
        }
        // The stop's callback is gone (or done) before its descriptor closes.
        onStop.reset();
        if (fd >= 0) ::close(fd);
    }

private:
    struct Entry {
        std::uint64_t id;
        int fd;  // the watchdog's own descriptor of the socket
        SteadyClock::time_point deadline;
        bool expired = false;
        std::shared_ptr<void> onStop;  // the stop's callback, when one can come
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
    Watch(int fd, SteadyClock::time_point deadline, const std::stop_token& stop)
        : id_(Watchdog::Instance().Watch(fd, deadline, stop)) {}
    Watch(Watch&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    Watch& operator=(Watch&& other) noexcept {
        Release();
        id_ = std::exchange(other.id_, 0);
        return *this;
    }
    ~Watch() { Release(); }

    bool Watching() const { return id_ != 0; }
    bool Expired() const { return id_ != 0 && Watchdog::Instance().Expired(id_); }
    void Rearm(SteadyClock::time_point deadline) {
        if (id_ != 0) Watchdog::Instance().Rearm(id_, deadline);
    }

private:
    void Release() {
        if (id_ != 0) Watchdog::Instance().Release(std::exchange(id_, 0));
    }

    std::uint64_t id_ = 0;
};

// Helpers given up on that still run, per server of choice (empty: the usual
// one). Every socket of a call is shut down at its deadline, so a helper
// given up on ends soon after; one that does not (a name lookup that hangs)
// holds back the next calls to its server instead of leaving a helper, a
// thread and a connection behind each of them.
class Lingering {
public:
    static Lingering& Instance() {
        static auto* lingering = new Lingering;  // helpers may end while the program exits
        return *lingering;
    }
    void Add(const std::string& server) {
        std::lock_guard lock(mutex_);
        ++running_[server];
    }
    void Done(const std::string& server) {
        {
            std::lock_guard lock(mutex_);
            if (--running_[server] <= 0) running_.erase(server);
        }
        ended_.notify_all();
    }
    // Waits until no helper given up on runs for `server`; false when one
    // still does at `deadline` or at a stop.
    bool WaitForNone(const std::string& server, SteadyClock::time_point deadline,
                     const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        return ended_.wait_until(lock, stop, deadline,
                                 [&] { return running_.find(server) == running_.end(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable_any ended_;
    std::map<std::string, int> running_;
};

// Runs the libcups side of a call off the caller's thread, so that the caller
// gets its answer at the deadline whatever libcups does inside: libcups waits
// on its connections with its own time-outs. One worker per calling thread,
// because libcups keeps its state (the server chosen) per thread. A worker
// still busy at a deadline or a stop is left to finish by itself, with
// everything its task owns (its sockets are shut down then, so it ends
// soon), and counts as lingering for its server until it does; the caller's
// next call starts a new one.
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
            if (channel_->busy) {
                channel_->lingering = true;
                Lingering::Instance().Add(channel_->server);
            }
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

    // Runs `task` (a call to `server`) on the worker and waits for it until
    // `deadline` or a stop; false when it was not done by then (the worker is
    // then given up).
    bool Run(std::function<void()> task, const std::string& server,
             SteadyClock::time_point deadline, const std::stop_token& stop) {
        Channel& channel = *channel_;
        {
            std::lock_guard lock(channel.mutex);
            channel.task = std::move(task);
            channel.server = server;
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
        std::string server;
        bool busy = false;
        bool quit = false;
        bool lingering = false;  // given up on while busy: counted in Lingering
    };

    static void Serve(Channel& channel) {
        // Every call of the worker fails at once where a server asks for a
        // login (their errors say so), never prompting.
        cupsSetPasswordCB2(RefuseLogin, nullptr);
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
            if (channel.quit) {
                if (channel.lingering) Lingering::Instance().Done(channel.server);
                return;
            }
            lock.unlock();
            channel.done.notify_all();
            lock.lock();
        }
    }

    std::shared_ptr<Channel> channel_;
    bool abandoned_ = false;
    std::thread thread_;
};

// Runs `task` (a call to the server of `options`) on this thread's worker and
// waits for it until `deadline` or a stop. False when it was not done by
// then: the task finishes by itself later, so it must own (or share)
// everything it touches. While a helper given up on still runs for the same
// server, the call first waits for it within its own deadline, and gives up
// without starting another when it does not end.
bool RunBounded(std::function<void()> task, const Options& options,
                SteadyClock::time_point deadline) {
    const std::stop_token& stop = options.stop;
    if (stop.stop_requested()) return false;
    if (!Lingering::Instance().WaitForNone(options.server, deadline, stop)) return false;
    thread_local std::unique_ptr<Worker> worker;
    if (!worker) worker = std::make_unique<Worker>();
    if (worker->Run(std::move(task), options.server, deadline, stop)) {
        // A stop shuts the call's sockets down: what the task made of that
        // is no answer; the call was stopped.
        return !stop.stop_requested();
    }
    worker.reset();
    return false;
}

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
    std::string server;
    int port = 0;
    std::string error;
    // What a new socket of the connection (after a "426 Upgrade Required",
    // an authentication or a "Connection: close") is watched with.
    http_encryption_t encryption = HTTP_ENCRYPTION_IF_REQUESTED;
    SteadyClock::time_point deadline;
    std::chrono::milliseconds timeout{0};
    std::stop_token stop;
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

std::chrono::milliseconds TimeoutOf(const Options& options) {
    return std::chrono::milliseconds(
        std::clamp<std::chrono::milliseconds::rep>(options.timeout.count(), 1, 24 * 3600 * 1000));
}

// What is left of the connection's time, for libcups' connect (at least 1 ms).
int MsecLeft(const Connection& connection) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(connection.deadline -
                                                                            SteadyClock::now());
    return static_cast<int>(
        std::clamp<std::chrono::milliseconds::rep>(left.count(), 1, connection.timeout.count()));
}

// Puts the connection's socket under the watchdog (or, when it cannot be
// watched, under libcups' own time-out).
void WatchSocket(Connection& connection) {
    connection.watch =
        Watch(httpGetFd(connection.http.get()), connection.deadline, connection.stop);
    if (!connection.watch.Watching()) {
        // Not httpSetTimeout otherwise: with it libcups polls the socket
        // before each of the many small reads that an answer takes.
        httpSetTimeout(connection.http.get(),
                       static_cast<double>(connection.timeout.count()) / 1000.0, GiveUp,
                       connection.gaveUp.get());
    }
}

// Starts TLS on the connection's plain socket (HTTP upgrade), once the socket
// is watched: a server that stalls during the handshake is shut down at the
// deadline like any other.
bool StartTls(Connection& connection) {
    return httpEncryption(connection.http.get(), HTTP_ENCRYPTION_REQUIRED) == 0;
}

// A new socket for the connection, watched before TLS starts on it. A new
// connection object too: libcups, asked to start TLS (or to send) on one
// whose last answer was an error, connects again by itself, on a socket we
// would never see. What the server was told to authenticate goes along.
bool Reconnect(Connection& connection, bool tls) {
    const char* auth = httpGetAuthString(connection.http.get());
    const std::string authString = auth ? auth : "";
    Http fresh(httpConnect2(connection.server.c_str(), connection.port, nullptr, AF_UNSPEC,
                            connection.encryption == HTTP_ENCRYPTION_ALWAYS
                                ? HTTP_ENCRYPTION_ALWAYS
                                : HTTP_ENCRYPTION_IF_REQUESTED,
                            /*blocking=*/1, MsecLeft(connection), nullptr));
    if (!fresh) return false;
    connection.watch = Watch();  // released before the old connection closes
    connection.http = std::move(fresh);
    if (!authString.empty()) {
        const std::size_t blank = authString.find(' ');
        const std::string scheme = authString.substr(0, blank);
        const std::string data = blank == std::string::npos ? "" : authString.substr(blank + 1);
        httpSetAuthString(connection.http.get(), scheme.c_str(),
                          data.empty() ? nullptr : data.c_str());
    }
    WatchSocket(connection);
    return !tls || connection.encryption == HTTP_ENCRYPTION_ALWAYS || StartTls(connection);
}

// A connection to the server for a call that must be done by `deadline` (a
// job moves the deadline on at each step).
Connection Connect(const Options& options, SteadyClock::time_point deadline) {
    Connection connection;
    const ServerChoice choice = ChooseServer(options);
    const std::string& server = connection.server = choice.name;
    connection.port = choice.port;
    connection.encryption = choice.encryption;
    connection.deadline = deadline;
    connection.timeout = TimeoutOf(options);
    connection.stop = options.stop;
    // TLS asked for by the settings starts once the socket is watched.
    const http_encryption_t first = choice.encryption == HTTP_ENCRYPTION_REQUIRED
                                        ? HTTP_ENCRYPTION_IF_REQUESTED
                                        : choice.encryption;
    connection.http.reset(httpConnect2(server.c_str(), connection.port, nullptr, AF_UNSPEC, first,
                                       /*blocking=*/1, MsecLeft(connection), nullptr));
    if (!connection.http) {
        connection.error = "cannot connect to the print server " + server + ": " +
                           (cupsLastErrorString() ? cupsLastErrorString() : "no answer");
        return connection;
    }
    WatchSocket(connection);
    if (choice.encryption == HTTP_ENCRYPTION_REQUIRED && !StartTls(connection)) {
        connection.error = "cannot start TLS with the print server " + server;
        connection.watch = Watch();
        connection.http.reset();
    }
    return connection;
}

bool TimedOut(const Connection& connection) {
    return connection.watch.Expired() || *connection.gaveUp;
}

// A real answer is a few KB (the media list of a large printer some tens).
constexpr std::size_t kMostAnswerBytes = std::size_t{1} << 20;

// What a request brought back: the answer, or why none.
struct Answer {
    Ipp ipp;
    ipp_status_t status = IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
    std::string error;  // "" when the answer says the request was done
};

// Sends the head and the IPP part of `request`; `length` 0 for a request
// whose document follows in chunks.
bool SendRequest(Connection& connection, ipp_t* request, const char* resource, std::size_t length) {
    http_t* http = connection.http.get();
    const char* close = httpGetField(http, HTTP_FIELD_CONNECTION);
    if (httpGetState(http) != HTTP_STATE_WAITING || (close && text::EqualsNoCase(close, "close"))) {
        // The last answer was not read whole, or the server closes.
        const bool tls = httpIsEncrypted(http) || connection.encryption == HTTP_ENCRYPTION_REQUIRED;
        if (!Reconnect(connection, tls)) return false;
        http = connection.http.get();
    }
    httpClearFields(http);
    httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
    httpSetLength(http, length);
    if (const char* auth = httpGetAuthString(http); auth && *auth) {
        httpSetField(http, HTTP_FIELD_AUTHORIZATION, auth);
    }
    if (httpPost(http, resource) != 0) return false;
    ippSetState(request, IPP_STATE_IDLE);
    for (;;) {
        const ipp_state_t state = ippWrite(http, request);
        if (state == IPP_STATE_DATA) return true;
        if (state == IPP_STATE_ERROR) return false;
    }
}

ipp_status_t StatusOfHttp(http_status_t status) {
    switch (status) {
        case HTTP_STATUS_NOT_FOUND:
            return IPP_STATUS_ERROR_NOT_FOUND;
        case HTTP_STATUS_UNAUTHORIZED:
            return IPP_STATUS_ERROR_NOT_AUTHENTICATED;
        case HTTP_STATUS_FORBIDDEN:
            return IPP_STATUS_ERROR_FORBIDDEN;
        case HTTP_STATUS_BAD_REQUEST:
            return IPP_STATUS_ERROR_BAD_REQUEST;
        default:
            return IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
    }
}

// Why a request got the HTTP answer `status` instead of an IPP one; a login
// the server asks for names the server.
std::string HttpFailure(const Connection& connection, const char* what, http_status_t status) {
    if (status != HTTP_STATUS_UNAUTHORIZED) return std::string(what) + ": " + httpStatus(status);
    std::string server = connection.server;
    if (!server.starts_with('/')) server += ":" + std::to_string(connection.port);
    return std::string(what) + ": the print server " + server +
           " asks for a login, and printing logs in to no print server (" + httpStatus(status) +
           ")";
}

// Reads the answer to the request just sent, by our own code: the HTTP head
// (libcups, a line at a time), then the body into memory, at most
// kMostAnswerBytes, refused when its collections nest deeper than any real
// answer, and only then parsed. Returns the HTTP status; with 200, `answer`
// holds the IPP answer or why it has none.
http_status_t ReadAnswer(Connection& connection, const char* what, Answer& answer) {
    http_t* http = connection.http.get();
    http_status_t status = HTTP_STATUS_CONTINUE;
    do {
        status = httpUpdate(http);
    } while (status == HTTP_STATUS_CONTINUE);
    if (status != HTTP_STATUS_OK) return status;

    const auto tooLarge = [&] {
        answer.error = std::string(what) + ": the answer is too large";
        return HTTP_STATUS_OK;
    };
    if (const char* length = httpGetField(http, HTTP_FIELD_CONTENT_LENGTH); length && *length) {
        if (std::strtoull(length, nullptr, 10) > kMostAnswerBytes) return tooLarge();
    }
    std::string body;
    std::array<char, 16384> buffer{};
    for (;;) {
        const ssize_t n = httpRead2(http, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            answer.error = NoAnswer(what);
            return HTTP_STATUS_OK;
        }
        if (body.size() + static_cast<std::size_t>(n) > kMostAnswerBytes) return tooLarge();
        body.append(buffer.data(), static_cast<std::size_t>(n));
    }
    if (TimedOut(connection)) {  // cut off at the deadline: never parse a part
        answer.error = NoAnswer(what);
        return HTTP_STATUS_OK;
    }
    std::string why;
    answer.ipp.reset(detail::ReadMessage(body, why));
    if (!answer.ipp) {
        answer.error = std::string(what) + ": " + why;
        return HTTP_STATUS_OK;
    }
    answer.status = ippGetStatusCode(answer.ipp.get());
    if (answer.status > IPP_STATUS_OK_CONFLICTING) {
        ipp_attribute_t* message =
            ippFindAttribute(answer.ipp.get(), "status-message", IPP_TAG_TEXT);
        const char* text = message ? ippGetString(message, 0, nullptr) : nullptr;
        answer.error =
            std::string(what) + ": " + (text && *text ? text : ippErrorString(answer.status));
    }
    return HTTP_STATUS_OK;
}

// Sends `request` and reads its answer (see ReadAnswer), as libcups would:
// after "401 Unauthorized" it authenticates and after "426 Upgrade Required"
// it starts TLS, each on a new socket under the watchdog, and asks again.
Answer Exchange(Connection& connection, Ipp request, const char* resource, const char* what) {
    Answer answer;
    http_t* http = connection.http.get();
    // "Local" authentication (a certificate of the local cupsd) is stale
    // after a while: the server asks again when it wants it.
    if (const char* auth = httpGetAuthString(http);
        auth && std::string_view(auth).starts_with("Local ")) {
        httpSetAuthString(http, nullptr, nullptr);
    }
    for (int round = 0; round < 4; ++round) {
        http = connection.http.get();  // a new one after a reconnect
        if (!SendRequest(connection, request.get(), resource, ippLength(request.get()))) {
            answer.error = NoAnswer(what);
            return answer;
        }
        http = connection.http.get();
        const http_status_t status = ReadAnswer(connection, what, answer);
        if (status == HTTP_STATUS_OK) return answer;
        if (status == HTTP_STATUS_ERROR) {
            answer.error = NoAnswer(what);
            return answer;
        }
        const bool tls = httpIsEncrypted(http) || connection.encryption == HTTP_ENCRYPTION_REQUIRED;
        if (status == HTTP_STATUS_UNAUTHORIZED) {
            // What needs no one to type a password (the local cupsd's own
            // certificate, the peer's credentials on its socket) is done;
            // a password is refused at once (RefuseLogin).
            if (cupsDoAuthentication(http, "POST", resource) != 0) {
                answer.status = IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED;
                answer.error = HttpFailure(connection, what, status);
                return answer;
            }
            if (!Reconnect(connection, tls)) break;
            continue;
        }
        if (status == HTTP_STATUS_UPGRADE_REQUIRED) {
            if (!Reconnect(connection, true)) break;
            continue;
        }
        answer.status = StatusOfHttp(status);
        answer.error = HttpFailure(connection, what, status);
        return answer;
    }
    answer.error = NoAnswer(what);
    return answer;
}

// The answer to `request`, or null with `error` set (and `status`, when
// asked for, to the server's status).
Ipp Ask(Connection& connection, ipp_t* request, const char* resource, const char* what,
        std::string& error, ipp_status_t* status = nullptr) {
    Answer answer = Exchange(connection, Ipp(request), resource, what);
    if (status) *status = answer.status;
    if (!answer.error.empty()) {
        error = answer.error;
        return nullptr;
    }
    return std::move(answer.ipp);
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
    auto connection = Connect(options, deadline);
    if (!connection.http) {
        result.error = connection.error;
        return result;
    }
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-name");
    ipp_status_t status = IPP_STATUS_OK;
    auto answer = Ask(connection, request, "/", "CUPS-Get-Printers", result.error, &status);
    if (!answer) {
        // No queue at all is answered as "not found": an empty list, not a failure.
        if (status == IPP_STATUS_ERROR_NOT_FOUND) {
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

// The user's default in the environment, as libcups takes it: $LPDEST, else
// $PRINTER unless it is "lp".
std::optional<std::string> DefaultOfTheUser() {
    if (const char* lpdest = ::getenv("LPDEST")) return std::string(lpdest);
    if (const char* printer = ::getenv("PRINTER"); printer && std::string_view(printer) != "lp") {
        return std::string(printer);
    }
    return std::nullopt;
}

DefaultDestination AskDefault(const Options& options, SteadyClock::time_point deadline) {
    DefaultDestination result;
    auto connection = Connect(options, deadline);
    if (!connection.http) {
        result.error = connection.error;
        return result;
    }
    if (auto name = DefaultOfTheUser(); name && !name->empty()) {
        result.name = std::move(*name);
        result.ok = true;
        return result;
    }
    ipp_status_t status = IPP_STATUS_OK;
    auto answer = Ask(connection, ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/", "CUPS-Get-Default",
                      result.error, &status);
    if (!answer) {
        if (status == IPP_STATUS_ERROR_NOT_FOUND) {
            result.error.clear();
            result.ok = true;  // the server has no default
        }
        return result;
    }
    ipp_attribute_t* attr = ippFindAttribute(answer.get(), "printer-name", IPP_TAG_NAME);
    const char* name = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    if (name && *name) {
        result.name = name;
        result.ok = true;
    } else {
        result.error = NoAnswer("CUPS-Get-Default");
    }
    return result;
}

// Get-Printer-Attributes for the named queue with the attributes given; the
// answer, or nothing with `error` set ("no such printer" for a queue the
// server does not know).
template <size_t N>
Ipp AskAttributes(const std::string& name, const char* const (&attributes)[N],
                  const Options& options, SteadyClock::time_point deadline, std::string& error) {
    auto connection = Connect(options, deadline);
    if (!connection.http) {
        error = connection.error;
        return nullptr;
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 PrinterUri(connection.port, name).c_str());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(N), nullptr, attributes);
    ipp_status_t status = IPP_STATUS_OK;
    auto answer = Ask(connection, request, "/", "Get-Printer-Attributes", error, &status);
    if (!answer && status == IPP_STATUS_ERROR_NOT_FOUND) error = "no such printer";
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
                                              "media-col-default", "media-col-database",
                                              "printer-resolution-default"};
    QueueCapabilities caps;
    auto answer = AskAttributes(name, kAttributes, options, deadline, caps.error);
    if (!answer) return caps;
    return detail::CapabilitiesFromAnswer(answer.get());
}

}  // namespace

void RefuseLogins() {
    static int log = 1;
    cupsSetPasswordCB2(RefuseLogin, &log);
}

Destinations ListDestinations(const Options& options) {
    const auto deadline = SteadyClock::now() + TimeoutOf(options);
    auto result = Bounded(deadline, options, [options, deadline] {
                      return AskDestinations(options, deadline);
                  }).value_or(Destinations{.error = Unanswered("CUPS-Get-Printers", options)});
    if (!result.ok) log::Warning(kWhere, "cannot list the printers: " + result.error);
    return result;
}

DefaultDestination GetDefaultDestination(const Options& options) {
    const auto deadline = SteadyClock::now() + TimeoutOf(options);
    auto result = Bounded(deadline, options, [options, deadline] {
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
    auto status = Bounded(deadline, options, [queue = std::string(name), options, deadline] {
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

Margins QueueCapabilities::MarginsFor(const MediaSize& paper) const {
    // Sizes as named and as measured differ by a little (a driver's whole
    // points).
    constexpr int kSlack = 100;
    const auto widest = [&](bool fixed) {
        std::optional<Margins> found;
        for (const auto& p : paperMargins) {
            if ((p.minWidth == p.maxWidth && p.minLength == p.maxLength) != fixed) continue;
            if (paper.width < p.minWidth - kSlack || paper.width > p.maxWidth + kSlack ||
                paper.length < p.minLength - kSlack || paper.length > p.maxLength + kSlack) {
                continue;
            }
            const Margins& m = p.margins;
            if (!found) {
                found = m;
                continue;
            }
            found->left = std::max(found->left, m.left);
            found->top = std::max(found->top, m.top);
            found->right = std::max(found->right, m.right);
            found->bottom = std::max(found->bottom, m.bottom);
        }
        return found;
    };
    if (auto fixed = widest(true)) return *fixed;
    if (auto custom = widest(false)) return *custom;
    // A size the queue gives no margins for (CUPS reports none for custom
    // sizes; a driver's are usually its widest): the widest it gives.
    Margins most{leftMargin, topMargin, rightMargin, bottomMargin};
    for (const auto& p : paperMargins) {
        most.left = std::max(most.left, p.margins.left);
        most.top = std::max(most.top, p.margins.top);
        most.right = std::max(most.right, p.margins.right);
        most.bottom = std::max(most.bottom, p.margins.bottom);
    }
    return most;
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
        Bounded(deadline, options, [queue = std::string(name), options, deadline] {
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
// A job just sent is looked at first after this long, then after twice as
// long each time, at most kJobLook apart, until it is known to be taken.
constexpr auto kFirstJobLook = std::chrono::milliseconds(10);
constexpr auto kJobLook = std::chrono::milliseconds(100);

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

// The queue's resource, as libcups names it for its job requests.
std::string QueueResource(const std::string& queue) { return "/printers/" + queue; }

// A request about the job's queue (and the job, once it has an id).
ipp_t* JobRequest(ipp_op_t operation, const std::string& queue, int port, int id) {
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 PrinterUri(port, queue).c_str());
    if (id > 0) ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return request;
}

// Creates the job on the server of the job's options: "" or why not.
std::string CreateJob(Job& job, SteadyClock::time_point deadline) {
    job.connection = Connect(job.options, deadline);
    if (!job.connection.http) return job.connection.error;
    ipp_t* request = JobRequest(IPP_OP_CREATE_JOB, job.queue, job.connection.port, 0);
    if (!job.title.empty()) {
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                     job.title.c_str());
    }
    cups_option_t* cupsOptions = nullptr;
    int count = 0;
    for (const auto& [key, value] : job.jobOptions) {
        count = cupsAddOption(key.c_str(), value.c_str(), count, &cupsOptions);
    }
    cupsEncodeOptions2(request, count, cupsOptions, IPP_TAG_OPERATION);
    cupsEncodeOptions2(request, count, cupsOptions, IPP_TAG_JOB);
    cupsFreeOptions(count, cupsOptions);
    std::string error;
    const auto answer =
        Ask(job.connection, request, QueueResource(job.queue).c_str(), "Create-Job", error);
    if (!answer) return error;
    ipp_attribute_t* id = ippFindAttribute(answer.get(), "job-id", IPP_TAG_INTEGER);
    job.id = id ? ippGetInteger(id, 0) : 0;
    return job.id > 0 ? "" : "Create-Job: the print server gave no job number";
}

// Starts the document: the request, then its bytes in chunks.
std::string StartDocument(Job& job, SteadyClock::time_point deadline) {
    job.connection.watch.Rearm(deadline);
    ipp_t* request = JobRequest(IPP_OP_SEND_DOCUMENT, job.queue, job.connection.port, job.id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr,
                 job.title.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 job.format.c_str());
    ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", 1);
    const Ipp owned(request);
    return SendRequest(job.connection, request, QueueResource(job.queue).c_str(), 0)
               ? ""
               : NoAnswer("Send-Document");
}

std::string SendBlock(Job& job, std::size_t at, SteadyClock::time_point deadline) {
    job.connection.watch.Rearm(deadline);
    const std::size_t n = std::min(kJobBlock, job.document.size() - at);
    return httpWrite2(job.connection.http.get(), job.document.data() + at, n) < 0
               ? NoAnswer("Send-Document")
               : "";
}

// How the server holds a job: its state and why.
struct JobState {
    int state = 0;  // job-state: 3 pending ... 7 canceled, 8 aborted, 9 completed
    std::vector<std::string> reasons;
    std::string message;  // job-printer-state-message
    // What the job's printer has reported while it has the job
    // (job-printer-state-reasons; given once the printer, or its backend,
    // has reported at all).
    bool printerReported = false;
    std::vector<std::string> printerReasons;

    static JobState Of(ipp_t* answer) {
        JobState job;
        if (auto* attr = ippFindAttribute(answer, "job-state", IPP_TAG_ENUM)) {
            job.state = ippGetInteger(attr, 0);
        }
        if (auto* attr = ippFindAttribute(answer, "job-state-reasons", IPP_TAG_KEYWORD)) {
            for (int i = 0, n = ippGetCount(attr); i < n; ++i) {
                if (const char* reason = ippGetString(attr, i, nullptr))
                    job.reasons.emplace_back(reason);
            }
        }
        if (auto* attr = ippFindAttribute(answer, "job-printer-state-message", IPP_TAG_TEXT)) {
            if (const char* text = ippGetString(attr, 0, nullptr)) job.message = text;
        }
        if (auto* attr = ippFindAttribute(answer, "job-printer-state-reasons", IPP_TAG_KEYWORD)) {
            job.printerReported = true;
            for (int i = 0, n = ippGetCount(attr); i < n; ++i) {
                if (const char* reason = ippGetString(attr, i, nullptr))
                    job.printerReasons.emplace_back(reason);
            }
        }
        return job;
    }
    bool Ended() const { return state >= IPP_JSTATE_CANCELED; }
    bool Refused() const { return state == IPP_JSTATE_CANCELED || state == IPP_JSTATE_ABORTED; }
    // Held, stopped, or waiting for a stopped printer: it will not end by
    // itself while we look.
    bool Waiting() const {
        return state == IPP_JSTATE_HELD || state == IPP_JSTATE_STOPPED ||
               std::find(reasons.begin(), reasons.end(), "printer-stopped") != reasons.end();
    }
    // Known to be taken: it ended, it waits, or it is processing at a printer
    // that has reported on it and reports no error (the printer has it then;
    // it may take far longer to complete it). A job the server or its printer
    // refuses is ended before its printer reports (a filter or the printer's
    // backend fails on it).
    bool Taken() const {
        if (Ended() || Waiting()) return true;
        if (state != IPP_JSTATE_PROCESSING || !printerReported) return false;
        return std::none_of(printerReasons.begin(), printerReasons.end(), [](const auto& reason) {
            return reason == "offline-report" || EndsWith(reason, "-error");
        });
    }
    std::string Why() const {
        std::string why = state == IPP_JSTATE_CANCELED ? "the print server cancelled the job"
                                                       : "the print server aborted the job";
        if (!message.empty()) return why + ": " + message;
        for (const auto& reason : reasons) {
            if (reason != "none") return why + " (" + reason + ")";
        }
        return why;
    }
};

// Ends the document and reads the server's answer: "" or why not. The job's
// state (the answer holds it) goes to `state`.
std::string FinishDocument(Job& job, SteadyClock::time_point deadline, JobState& state) {
    job.connection.watch.Rearm(deadline);
    if (httpWrite2(job.connection.http.get(), "", 0) < 0) return NoAnswer("Send-Document");
    Answer answer;
    const http_status_t status = ReadAnswer(job.connection, "Send-Document", answer);
    if (status == HTTP_STATUS_ERROR) return NoAnswer("Send-Document");
    if (status != HTTP_STATUS_OK) return HttpFailure(job.connection, "Send-Document", status);
    if (!answer.error.empty()) return answer.error;
    state = JobState::Of(answer.ipp.get());
    return "";
}

// The job's state now (Get-Job-Attributes on the job's connection).
std::optional<JobState> LookAtJob(Job& job, SteadyClock::time_point deadline) {
    job.connection.watch.Rearm(deadline);
    ipp_t* request = JobRequest(IPP_OP_GET_JOB_ATTRIBUTES, job.queue, job.connection.port, job.id);
    static const char* const kAttributes[] = {
        "job-state", "job-state-reasons", "job-printer-state-message", "job-printer-state-reasons"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
    std::string error;
    const auto answer =
        Ask(job.connection, request, QueueResource(job.queue).c_str(), "Get-Job-Attributes", error);
    if (!answer) return std::nullopt;
    return JobState::Of(answer.get());
}

bool CancelJob(const std::string& queue, int id, const Options& options,
               SteadyClock::time_point deadline) {
    auto connection = Connect(options, deadline);
    if (!connection.http) return false;
    std::string error;
    ipp_status_t status = IPP_STATUS_OK;
    Ask(connection, JobRequest(IPP_OP_CANCEL_JOB, queue, connection.port, id),
        QueueResource(queue).c_str(), "Cancel-Job", error, &status);
    // Already ended (or cancelled) counts: it will not print.
    return error.empty() || status == IPP_STATUS_ERROR_NOT_POSSIBLE;
}

}  // namespace

JobResult PrintDocument(std::string_view queue, std::string_view title, std::string_view document,
                        std::string_view format, const OptionList& jobOptions,
                        const Options& options) {
    JobResult result;
    const std::string name(queue);
    const auto fail = [&](std::string error) {
        result.ok = false;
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
    // Each step (create, start, a block of the document, finish, a look at
    // the job) must be done within the time-out: its answer, or none.
    const auto step = [&options, &job](auto work) {
        const auto deadline = SteadyClock::now() + TimeoutOf(options);
        return Bounded(deadline, options, [job, work, deadline] { return work(*job, deadline); });
    };
    if (auto error = step(CreateJob).value_or(Unanswered("Create-Job", options)); !error.empty()) {
        return fail(error);
    }
    result.jobId = job->id;

    std::string error = step(StartDocument).value_or(Unanswered("Send-Document", options));
    for (std::size_t at = 0; error.empty() && at < document.size(); at += kJobBlock) {
        error = step([at](Job& job, SteadyClock::time_point deadline) {
                    return SendBlock(job, at, deadline);
                }).value_or(Unanswered("Send-Document", options));
    }
    auto state = std::make_shared<JobState>();
    if (error.empty()) {
        error = step([state](Job& job, SteadyClock::time_point deadline) {
                    return FinishDocument(job, deadline, *state);
                }).value_or(Unanswered("Send-Document", options));
    }
    if (!error.empty()) {
        // A job that did not get its document whole must not print, stopped
        // or not.
        const auto deadline = SteadyClock::now() + TimeoutOf(options);
        Options unstoppable = options;
        unstoppable.stop = {};
        const bool cancelled =
            Bounded(deadline, unstoppable, [name, id = result.jobId, unstoppable, deadline] {
                return CancelJob(name, id, unstoppable, deadline);
            }).value_or(false);
        if (!cancelled) error += "; the job could not be cancelled";
        return fail(error);
    }
    // The server may still end the job at once (a printer that cannot print
    // with the options given): look at it until it is known to be taken (see
    // JobState::Taken) or refused, or the time-out passes (then it is queued
    // or printing, as far as we know).
    const auto until = SteadyClock::now() + TimeoutOf(options);
    JobState now = *state;
    SteadyClock::duration pause = kFirstJobLook;
    while (!now.Taken() && SteadyClock::now() < until && !options.stop.stop_requested()) {
        std::this_thread::sleep_for(std::min(pause, until - SteadyClock::now()));
        pause = std::min<SteadyClock::duration>(pause * 2, kJobLook);
        auto looked = step(LookAtJob);
        if (!looked || !*looked) break;  // no answer: the job was taken, as far as we know
        now = **looked;
    }
    if (now.Refused()) return fail(now.Why());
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
    if (auto* attr = ippFindAttribute(col, name, IPP_TAG_INTEGER)) {
        return std::max(0, ippGetInteger(attr, 0));
    }
    return 0;
}

Margins MarginsOf(ipp_t* col) {
    return {MarginOf(col, "media-left-margin"), MarginOf(col, "media-top-margin"),
            MarginOf(col, "media-right-margin"), MarginOf(col, "media-bottom-margin")};
}

// One dimension of a media-size: a size, or a range of custom sizes; false
// when it is neither.
bool DimensionOf(ipp_t* size, const char* name, int& lowest, int& highest) {
    ipp_attribute_t* attr = ippFindAttribute(size, name, IPP_TAG_ZERO);
    if (!attr) return false;
    if (ippGetValueTag(attr) == IPP_TAG_INTEGER) {
        lowest = highest = ippGetInteger(attr, 0);
    } else if (ippGetValueTag(attr) == IPP_TAG_RANGE) {
        lowest = ippGetRange(attr, 0, &highest);
    } else {
        return false;
    }
    return lowest > 0 && highest >= lowest;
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
            const Margins margins = MarginsOf(col);
            caps.leftMargin = margins.left;
            caps.topMargin = margins.top;
            caps.rightMargin = margins.right;
            caps.bottomMargin = margins.bottom;
        }
    }
    if (auto* attr = ippFindAttribute(answer, "media-col-database", IPP_TAG_BEGIN_COLLECTION)) {
        for (int i = 0, n = ippGetCount(attr); i < n; ++i) {
            ipp_t* col = ippGetCollection(attr, i);
            ipp_attribute_t* sizeAttr =
                col ? ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION) : nullptr;
            ipp_t* size = sizeAttr ? ippGetCollection(sizeAttr, 0) : nullptr;
            PaperMargins paper;
            if (!size || !DimensionOf(size, "x-dimension", paper.minWidth, paper.maxWidth) ||
                !DimensionOf(size, "y-dimension", paper.minLength, paper.maxLength)) {
                continue;
            }
            paper.margins = MarginsOf(col);
            caps.paperMargins.push_back(paper);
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

ipp_t* ReadMessage(std::string_view bytes, std::string& error) {
    if (!NestedWithin(bytes, kMostNesting)) {
        error = "the answer is nested too deeply";
        return nullptr;
    }
    Reader reader{bytes};
    Ipp answer(ippNew());
    if (ippReadIO(&reader, ReadBytes, 1, nullptr, answer.get()) != IPP_STATE_DATA) {
        error = "the answer does not read";
        return nullptr;
    }
    return answer.release();
}

QueueStatus StatusFromMessage(std::string_view bytes) {
    std::string error;
    const Ipp answer(ReadMessage(bytes, error));
    if (!answer) {
        QueueStatus status;
        status.reason = error;
        return status;
    }
    return StatusFromAnswer(answer.get());
}

QueueCapabilities CapabilitiesFromMessage(std::string_view bytes) {
    std::string error;
    const Ipp answer(ReadMessage(bytes, error));
    if (!answer) {
        QueueCapabilities caps;
        caps.error = error;
        return caps;
    }
    return CapabilitiesFromAnswer(answer.get());
}

}  // namespace detail
}  // namespace platform::printing
