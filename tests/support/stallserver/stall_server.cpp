/*
 * Serves scripted exchanges on a loopback listener, one thread per accepted connection. Each
 * thread plays one script, chosen by acceptance order, with the last script reused past the end.
 * Play walks the steps, keeping unconsumed client bytes across steps and the last read in lastRead
 * for SendIf. Silent and Trickle end a script in a stall loop that counts stalled_, and abandoned_
 * when the client leaves. Every loop polls in kSliceMs slices, so the stop_ set by the destructor
 * is noticed without waking anything.
 */
#include "support/stallserver/stall_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "support/fixtures/loopback_listener.h"

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;
// The longest time any loop here goes without checking stop_.
constexpr int kSliceMs = 20;

// What a wait on the client saw.
enum class Seen { Nothing, Data, Gone };

// Waits up to `ms` for the client; reads (and keeps in `into`) what came.
Seen Poll(int fd, int ms, std::string* into) {
    // Returns Nothing on timeout or poll failure. MSG_DONTWAIT keeps a wakeup without data from
    // blocking. With a null `into`, the bytes read are discarded, which is how stall loops drain
    // the client.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return Seen::Nothing;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return Seen::Gone;
    if (n > 0 && into) into->append(buffer, static_cast<size_t>(n));
    return n > 0 ? Seen::Data : Seen::Nothing;
}

// The head of a request, in lower case ("" while it has not come whole).
std::string LowerHead(const std::string& received) {
    // The head excludes the blank line. It is lower-cased so that header names match in any case.
    const size_t head = received.find("\r\n\r\n");
    if (head == std::string::npos) return {};
    std::string lower = received.substr(0, head);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

bool ExpectsContinue(const std::string& received) {
    return LowerHead(received).find("expect: 100-continue") != std::string::npos;
}

// Where the request at the start of `received` ends, or npos while it has
// not come whole.
size_t RequestEnd(const std::string& received) {
    // Chunked: either the body is just the last chunk, or the end follows the first
    // "\r\n0\r\n\r\n". Example: body "5\r\nhello\r\n0\r\n\r\n" at body=14 puts last at 22, giving
    // an end of 29=14+15. Without Content-Length, the request ends with its head.
    const size_t head = received.find("\r\n\r\n");
    if (head == std::string::npos) return std::string::npos;
    const std::string lower = LowerHead(received);
    const size_t body = head + 4;
    if (lower.find("transfer-encoding: chunked") != std::string::npos) {
        const size_t last = received.find("\r\n0\r\n\r\n", head);
        if (received.compare(body, 5, "0\r\n\r\n") == 0) return body + 5;
        return last == std::string::npos ? last : last + 7;
    }
    const size_t length = lower.find("content-length:");
    if (length == std::string::npos) return body;
    // The offset 15 skips "content-length:". strtoul skips the space after it. Example:
    // "content-length: 3" with 2 body bytes yields npos.
    const size_t size = std::strtoul(lower.c_str() + length + 15, nullptr, 10);
    return received.size() >= body + size ? body + size : std::string::npos;
}

bool SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// Step's fields are kind, bytes and every. `when` stays empty except in SendIf.
StallServer::Step StallServer::ReadUntil(std::string marker) {
    return {Step::Kind::Read, std::move(marker), {}};
}
StallServer::Step StallServer::ReadAny() { return {Step::Kind::Read, {}, {}}; }
StallServer::Step StallServer::ReadRequest() { return {Step::Kind::ReadRequest, {}, {}}; }
StallServer::Step StallServer::Send(std::string bytes) {
    return {Step::Kind::Send, std::move(bytes), {}};
}
StallServer::Step StallServer::Trickle(std::string bytes, std::chrono::milliseconds every) {
    return {Step::Kind::Trickle, std::move(bytes), every};
}
StallServer::Step StallServer::SendIf(std::string when, std::string bytes) {
    Step step{Step::Kind::SendIf, std::move(bytes), {}};
    step.when = std::move(when);
    return step;
}
StallServer::Step StallServer::Silent() { return {Step::Kind::Silent, {}, {}}; }
StallServer::Step StallServer::Close() { return {Step::Kind::Close, {}, {}}; }

StallServer::Step StallServer::SendUpgradeRequired() {
    return Send(
        "HTTP/1.1 426 Upgrade Required\r\n"
        "Connection: Upgrade\r\n"
        "Upgrade: TLS/1.2,TLS/1.1,TLS/1.0\r\n"
        "Content-Length: 0\r\n\r\n");
}

StallServer::Step StallServer::SendSwitchingToTls() {
    return Send(
        "HTTP/1.1 101 Switching Protocols\r\n"
        "Connection: Upgrade\r\n"
        "Upgrade: TLS/1.2,TLS/1.1,TLS/1.0\r\n\r\n");
}

std::string StallServer::TlsRecordStart() {
    // Handshake record, TLS 1.2, 16384 bytes to follow.
    return std::string("\x16\x03\x03\x40\x00", 5);
}

// An empty list becomes one Silent script, so the index computed in Accept is valid and every
// connection stalls.
StallServer::StallServer(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
    if (scripts_.empty()) scripts_.push_back({Silent()});
    listen_ = test_support::ListenOnLoopback(port_);
    if (listen_ < 0) return;
    acceptor_ = std::thread([this] { Accept(); });
}

StallServer::~StallServer() {
    // No shutdown is needed: Accept polls in slices and sees stop_ within kSliceMs.
    stop_ = true;
    // The acceptor is joined first so no thread is added after the swap. The threads are joined
    // outside the lock.
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
    if (listen_ >= 0) ::close(listen_);
}

std::string StallServer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

namespace {

// Checks every 5 ms and returns true as soon as the counter reaches `count`.
bool WaitUntil(const std::atomic<int>& counter, int count, std::chrono::milliseconds within) {
    const auto until = Clock::now() + within;
    while (counter < count) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

bool StallServer::WaitForStalled(int count, std::chrono::milliseconds within) const {
    return WaitUntil(stalled_, count, within);
}

bool StallServer::WaitForAbandoned(int count, std::chrono::milliseconds within) const {
    return WaitUntil(abandoned_, count, within);
}

void StallServer::Accept() {
    while (!stop_) {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, kSliceMs) <= 0) continue;
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // index counts from 0. Example: with 2 scripts, the third connection (index 2) plays
        // scripts_[1].
        const int index = connections_++;
        const Script& script = scripts_[std::min<size_t>(index, scripts_.size() - 1)];
        std::lock_guard lock(mutex_);
        // The reference into scripts_ stays valid because scripts_ changes only in the
        // constructor. Closing after Play covers every way the script ends.
        threads_.emplace_back([this, fd, &script] {
            Play(fd, script);
            ::close(fd);
        });
    }
}

// received keeps bytes that arrived beyond what a step consumed, for the steps after it.
void StallServer::Play(int fd, const Script& script) {
    std::string received;
    std::string lastRead;  // what the last Read or ReadRequest took
    // sendAt advances by `every` from its last value, so the schedule does not drift with send
    // time. abandoned_ counts only ends not caused by stop_: the client gone or a failed send.
    const auto stall = [&](const Step& step) {
        ++stalled_;
        size_t next = 0;
        auto sendAt = Clock::now() + step.every;
        while (!stop_) {
            if (step.kind == Step::Kind::Trickle && Clock::now() >= sendAt) {
                if (!SendAll(fd, step.bytes.substr(next, 1))) break;
                next = (next + 1) % step.bytes.size();
                sendAt += step.every;
            }
            if (Poll(fd, kSliceMs, nullptr) == Seen::Gone) break;
        }
        if (!stop_) ++abandoned_;
    };
    for (const Step& step : script) {
        switch (step.kind) {
            case Step::Kind::Read: {
                const auto done = [&] {
                    // Example: received "GET / HTTP/1.1\r\n\r\nXY" and marker "\r\n\r\n": end=18,
                    // lastRead is the head, and "XY" stays for the next step.
                    return step.bytes.empty() ? !received.empty()
                                              : received.find(step.bytes) != std::string::npos;
                };
                while (!done()) {
                    if (stop_ || Poll(fd, kSliceMs, &received) == Seen::Gone) return;
                }
                const size_t end = step.bytes.empty()
                                       ? received.size()
                                       : received.find(step.bytes) + step.bytes.size();
                lastRead = received.substr(0, end);
                received.erase(0, end);
                break;
            }
            case Step::Kind::ReadRequest: {
                // A client that expects "100 Continue" before its body gets it.
                bool continued = false;
                size_t end;
                while ((end = RequestEnd(received)) == std::string::npos) {
                    // "100 Continue" is sent at most once, as soon as the head is whole and asks
                    // for it.
                    if (!continued && ExpectsContinue(received)) {
                        if (!SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
                        continued = true;
                    }
                    if (stop_ || Poll(fd, kSliceMs, &received) == Seen::Gone) return;
                }
                lastRead = received.substr(0, end);
                received.erase(0, end);
                break;
            }
            case Step::Kind::SendIf:
                // find("") is 0, so an empty `when` always sends, even before any read.
                if (lastRead.find(step.when) == std::string::npos) break;
                [[fallthrough]];
            case Step::Kind::Send:
                if (!SendAll(fd, step.bytes)) return;
                break;
            case Step::Kind::Trickle:
                // The stall loop takes the byte index modulo bytes.size(), so it needs at least
                // one byte.
                if (step.bytes.empty()) return;
                stall(step);
                return;
            case Step::Kind::Silent:
                stall(step);
                return;
            case Step::Kind::Close:
                return;
        }
    }
    // The script is done: keep the connection until the client closes it.
    while (!stop_ && Poll(fd, kSliceMs, nullptr) != Seen::Gone) {
    }
}

}  // namespace test_support
