#include "platform/printing/bounded.h"

#include <cups/cups.h>
#include <cups/http.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/log/log.h"

namespace platform::printing {
namespace internal {
namespace {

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

}  // namespace

Watch::Watch(int fd, SteadyClock::time_point deadline, const std::stop_token& stop)
    : id_(Watchdog::Instance().Watch(fd, deadline, stop)) {}

bool Watch::Expired() const { return id_ != 0 && Watchdog::Instance().Expired(id_); }

void Watch::Rearm(SteadyClock::time_point deadline) {
    if (id_ != 0) Watchdog::Instance().Rearm(id_, deadline);
}

void Watch::Release() {
    if (id_ != 0) Watchdog::Instance().Release(std::exchange(id_, 0));
}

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

std::string NoAnswer(const char* what) {
    return std::string(what) + ": no answer from the print server";
}

// Why a call that Bounded gave up on has no answer.
std::string Unanswered(const char* what, const Options& options) {
    return options.stop.stop_requested() ? std::string(what) + ": stopped" : NoAnswer(what);
}

std::chrono::milliseconds TimeoutOf(const Options& options) {
    return std::chrono::milliseconds(
        std::clamp<std::chrono::milliseconds::rep>(options.timeout.count(), 1, 24 * 3600 * 1000));
}

}  // namespace internal

void RefuseLogins() {
    static int log = 1;
    cupsSetPasswordCB2(internal::RefuseLogin, &log);
}

}  // namespace platform::printing
