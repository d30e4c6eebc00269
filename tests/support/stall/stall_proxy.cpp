#include "support/stall/stall_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "support/fixtures/loopback_listener.h"

namespace test_support {

namespace {

// Loops because send may write only part of the buffer. MSG_NOSIGNAL makes a closed peer return an
// error instead of raising SIGPIPE. Any zero or negative result returns false, with an unknown
// number of bytes already sent.
bool SendAll(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// upstreamSocket_ stays empty, so ConnectUpstream takes the TCP path to this port.
StallProxy::StallProxy(int upstreamPort, Stall stall)
    : stall_(std::move(stall)), upstreamPort_(upstreamPort) {
    Listen();
}

// upstreamPort_ stays 0 and is not used, because a non-empty upstreamSocket_ selects the domain
// socket.
StallProxy::StallProxy(std::filesystem::path upstreamSocket, Stall stall)
    : stall_(std::move(stall)), upstreamSocket_(std::move(upstreamSocket)) {
    Listen();
}

StallProxy::~StallProxy() { Close(); }

void StallProxy::Close() {
    stop_ = true;
    // Shutting the listener down wakes the acceptor blocked in accept4, which then fails and sees
    // stop_.
    if (listen_ >= 0) ::shutdown(listen_, SHUT_RDWR);
    // The acceptor is joined before threads_ is taken, so no connection thread can be added after
    // the swap.
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The threads are swapped out under the lock and joined outside it, because Serve's begin
        // takes mutex_ and would block on a held lock.
        threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
    if (listen_ >= 0) ::close(listen_);
    // Resetting to -1 makes a second Close, such as the destructor's after an explicit call, do
    // nothing more.
    listen_ = -1;
}

std::string StallProxy::Address() const { return "127.0.0.1:" + std::to_string(port_); }

// begin sets stalled_ under the same mutex before it notifies, so a notify cannot fall between the
// predicate check and the wait. The flag is never cleared, so this returns true at once after the
// first stall and false on timeout.
bool StallProxy::WaitForStall(int seconds) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return stalledChanged_.wait_for(lock, std::chrono::seconds(seconds),
                                    [this] { return stalled_.load(); });
}

void StallProxy::Listen() {
    listen_ = test_support::ListenOnLoopback(port_);
    // If listening failed, no acceptor starts and Close finds nothing to join.
    if (listen_ < 0) return;
    acceptor_ = std::thread([this] { Accept(); });
}

void StallProxy::Accept() {
    while (!stop_) {
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Any failure other than EINTR ends the loop, including the one the shutdown in Close
            // causes.
            if (stop_ || errno != EINTR) return;
            continue;
        }
        // Only this thread increments connections_, so numbers are unique and count from 1,
        // matching Stall::connection.
        const int number = ++connections_;
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.emplace_back([this, fd, number] { Serve(fd, number); });
    }
}

// Returns -1 on any failure. Serve then runs with the client alone, polling one socket.
int StallProxy::ConnectUpstream() const {
    int fd = -1;
    if (!upstreamSocket_.empty()) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = upstreamSocket_.string();
        // sun_path must also hold the terminating NUL, so a path that fills it exactly is
        // rejected.
        if (path.size() >= sizeof address.sun_path) return -1;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(upstreamPort_));
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One connection: the client's bytes go to the server as they come; the
// server's go to the client until the stall's point, then not, or a byte at
// a time.
void StallProxy::Serve(int client, int number) {
    using Clock = std::chrono::steady_clock;
    // This may be -1. The connection is still served, and client bytes then go nowhere.
    int upstream = ConnectUpstream();
    Stall::Mode mode = stall_.mode;
    const bool upgrading = !stall_.firstAnswer.empty();
    const bool answering = upgrading && number == 1;
    // With no stall, an upgrading proxy still answers the first request
    // itself and passes every later connection on (a server that asks for
    // TLS, then speaks it).
    const bool mine =
        answering || (mode != Stall::Mode::None &&
                      (upgrading || stall_.connection == 0 || stall_.connection == number));
    // The answering connection waits for the end of the request head. Later upgrading connections
    // have no gate, so they stall from their start.
    const std::string gate = answering ? "\r\n\r\n" : upgrading ? "" : stall_.afterClientSent;
    bool gateOpen = gate.empty();
    std::string clientTail;
    const std::string serverGate = upgrading ? "" : stall_.afterServerSent;
    bool serverGateOpen = serverGate.empty();
    std::string serverTail;
    // Upgrading zeros both counters, so a later connection stalls before the server's first byte.
    int64_t bytesLeft = upgrading ? 0 : stall_.afterServerBytes;
    int linesLeft = upgrading ? 0 : stall_.afterServerLines;
    bool stalled = false;
    std::string held;
    size_t trickled = 0;
    Clock::time_point nextByte = Clock::now();

    auto begin = [&] {
        stalled = true;
        nextByte = Clock::now() + stall_.pace;
        // The answer replaces the server's reply, and the connection then goes silent. stalled_ is
        // not set, so WaitForStall does not see this connection.
        if (answering) {
            SendAll(client, stall_.firstAnswer.data(), stall_.firstAnswer.size());
            held.clear();
            mode = Stall::Mode::Silent;
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stalled_ = true;
        }
        stalledChanged_.notify_all();
    };
    // Where in `data` the stall begins (data.size() when not in it).
    auto cutPoint = [&](const std::string& data) {
        // Before the server gate opens, the last serverGate.size() bytes are kept in serverTail,
        // so a gate split across two reads is still found.
        if (!mine || !gateOpen) return data.size();
        size_t from = 0;
        if (!serverGateOpen) {
            const std::string seen = serverTail + data;
            const size_t at = seen.find(serverGate);
            if (at == std::string::npos) {
                serverTail = seen.substr(seen.size() - std::min(seen.size(), serverGate.size()));
                return data.size();
            }
            serverGateOpen = true;
            // at indexes seen, which starts with serverTail, so subtracting the tail's length
            // gives the offset in data. Example: gate "\r\n\r\n", tail "\r\n", data "\r\nX": at=0,
            // from=0+4-2=2, pointing at 'X'.
            from = at + serverGate.size() - serverTail.size();
        }
        // Example: afterServerLines=1, data "ab\ncd": the '\n' at index 2 drops linesLeft to 0,
        // and index 3 is returned, so only "ab\n" is sent.
        for (size_t i = from; i < data.size(); ++i) {
            if (bytesLeft == 0 && linesLeft == 0) return i;
            if (bytesLeft > 0) --bytesLeft;
            if (data[i] == '\n' && linesLeft > 0) --linesLeft;
        }
        return data.size();
    };

    char buffer[16384];
    while (!stop_) {
        // Checked before every poll, so a point reached with no server byte pending begins the
        // stall at once (all zero: before the greeting), and no later chunk can slip through.
        if (!stalled && mine && gateOpen && serverGateOpen && bytesLeft == 0 && linesLeft == 0)
            begin();
        pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        const int count = upstream >= 0 ? 2 : 1;
        // Wakes every 20 ms to recheck stop_. While trickling, the wait shrinks to the time left
        // before the next byte, clamped to 0..20.
        int waitMs = 20;
        if (stalled && mode == Stall::Mode::Trickle) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(nextByte - Clock::now())
                    .count();
            waitMs = static_cast<int>(std::clamp<long long>(left, 0, 20));
        }
        if (::poll(fds, count, waitMs) < 0 && errno != EINTR) break;

        // Client bytes are forwarded even while stalled. If forwarding fails, only the upstream
        // side is dropped.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;  // the client went away
            if (upstream >= 0 && !SendAll(upstream, buffer, static_cast<size_t>(n))) {
                ::close(upstream);
                upstream = -1;
            }
            // Keeps the last gate.size() bytes, so a gate split across two reads is still found.
            if (!gateOpen) {
                clientTail.append(buffer, static_cast<size_t>(n));
                if (clientTail.find(gate) != std::string::npos) {
                    gateOpen = true;
                } else if (clientTail.size() > gate.size()) {
                    clientTail.erase(0, clientTail.size() - gate.size());
                }
            }
        }
        // upstream is checked again because the client branch above may have closed it in this
        // pass.
        if (upstream >= 0 && count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::recv(upstream, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(upstream);
                upstream = -1;
                // Once stalled, a server hang-up is not passed on: the client side stays open.
                if (!stalled) break;  // the exchange ended before the point
            } else if (stalled) {
                // While stalled, server bytes are dropped. They are kept only for a trickle that
                // replays the server's own bytes.
                if (mode == Stall::Mode::Trickle && stall_.trickleBytes.empty())
                    held.append(buffer, static_cast<size_t>(n));
            } else {
                const std::string data(buffer, static_cast<size_t>(n));
                const size_t cut = cutPoint(data);
                if (!SendAll(client, data.data(), cut)) break;
                // This also covers a chunk that ends exactly at the point. Example:
                // afterServerBytes=5 and a 5-byte chunk give cut=5, and the stall begins with
                // nothing held.
                if (cut < data.size() ||
                    (mine && gateOpen && serverGateOpen && bytesLeft == 0 && linesLeft == 0)) {
                    held = data.substr(cut);
                    begin();
                    if (mode != Stall::Mode::Trickle || !stall_.trickleBytes.empty()) held.clear();
                }
            }
        }
        // trickleBytes is cycled by the running index trickled. Otherwise held is drained in
        // order. When there is nothing to send, only the next deadline moves on.
        if (stalled && mode == Stall::Mode::Trickle && Clock::now() >= nextByte) {
            char byte = 0;
            bool have = false;
            if (!stall_.trickleBytes.empty()) {
                byte = stall_.trickleBytes[trickled++ % stall_.trickleBytes.size()];
                have = true;
            } else if (!held.empty()) {
                byte = held.front();
                held.erase(0, 1);
                have = true;
            }
            if (have) {
                if (!SendAll(client, &byte, 1)) break;
                if (stall_.onTrickle) stall_.onTrickle();
            }
            nextByte = Clock::now() + stall_.pace;
        }
    }
    // The client is closed only when the loop ends: stop_, client gone, poll failure, a failed
    // send to the client, or the server ending before the point.
    if (upstream >= 0) ::close(upstream);
    ::close(client);
}

}  // namespace test_support
