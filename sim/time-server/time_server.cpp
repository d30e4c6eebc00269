/*
 * Answers SNTP requests on a loopback UDP socket from a background thread, shaping each reply by
 * the fault currently set. Start binds the listening socket and a second loopback socket that only
 * the other-port fault uses, creates a wake pipe, then runs Run on a new thread. Stop writes one
 * byte to that pipe, joins the thread and closes all four descriptors, so Start can be called
 * again after it. Run reads the fault and offset from atomics on each request, while the fixed
 * time is shared with SetFixedTime and ClearFixedTime under the mutex.
 */
#include "sim/time-server/time_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sim::time {

namespace {

// Seconds from NTP's era start in 1900 to the Unix epoch; adding it turns Unix seconds into NTP
// seconds.
constexpr int64_t kNtpUnixOffset = 2208988800;
// The size of an SNTP packet without extensions: shorter datagrams are dropped, and a full reply
// is this long.
constexpr std::size_t kPacket = 48;

// Writes big-endian (network order), as NTP stores its fields: 0x01020304 becomes the bytes 01 02
// 03 04.
void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Port 0 lets the system pick one. On a bind failure the message is taken from errno before close,
// which may change errno, and the descriptor is closed so the throw leaves nothing open.
int BoundLoopbackSocket(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("time server: socket: ") + strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const std::string why = strerror(errno);
        close(fd);
        throw std::runtime_error("time server: bind: " + why);
    }
    return fd;
}

}  // namespace

// Linear search of a fixed table; on no match *fault is left as it was and false comes back.
bool FaultFromName(const std::string& name, Fault* fault) {
    static const struct {
        const char* name;
        Fault fault;
    } kNames[] = {{"none", Fault::None},
                  {"silence", Fault::Silence},
                  {"short", Fault::Short},
                  {"zero-time", Fault::ZeroTime},
                  {"wrong-mode", Fault::WrongMode},
                  {"stratum0", Fault::Stratum0},
                  {"li3", Fault::LeapAlarm},
                  {"wrong-originate", Fault::WrongOriginate},
                  {"other-port", Fault::OtherPort}};
    for (const auto& entry : kNames) {
        if (name == entry.name) {
            *fault = entry.fault;
            return true;
        }
    }
    return false;
}

Server::~Server() { Stop(); }

// Calling Stop first closes any earlier sockets and thread, so a second Start restarts rather than
// leaks. The port is read back with getsockname because port 0 asks the system to choose.
uint16_t Server::Start(uint16_t port) {
    Stop();
    fd_ = BoundLoopbackSocket(port);
    otherFd_ = BoundLoopbackSocket(0);
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // The thread has not started yet, so Stop here only closes the two sockets.
    if (pipe2(wakeFd_, O_CLOEXEC) != 0) {
        Stop();
        throw std::runtime_error("time server: pipe failed");
    }
    thread_ = std::thread([this] { Run(); });
    return port_;
}

// Closed descriptors are set to -1, so a second Stop, or the destructor after Stop, closes nothing
// again.
void Server::Stop() {
    if (thread_.joinable()) {
        const char byte = 0;
        (void)!write(wakeFd_[1], &byte, 1);
        thread_.join();
    }
    for (int* fd : {&fd_, &otherFd_, &wakeFd_[0], &wakeFd_[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

// Run reads the three fixed-time fields together under this mutex; while set, the pair replaces
// both the clock and the offset in the reference, receive and transmit timestamps.
void Server::SetFixedTime(uint32_t seconds, uint32_t fraction) {
    std::lock_guard lock(mutex_);
    fixed_ = true;
    fixedSeconds_ = seconds;
    fixedFraction_ = fraction;
}

void Server::ClearFixedTime() {
    std::lock_guard lock(mutex_);
    fixed_ = false;
}

// Blocks in poll on the socket and the wake pipe with no timeout; any event on the pipe, an error
// included, ends the loop, as does a poll error other than EINTR.
void Server::Run() {
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;

        uint8_t request[512];
        sockaddr_in client{};
        socklen_t clientSize = sizeof client;
        // MSG_DONTWAIT keeps a readiness report with no datagram behind it from blocking the
        // thread, where it could no longer see the wake pipe.
        const ssize_t n = recvfrom(fd_, request, sizeof request, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&client), &clientSize);
        // Failed reads and datagrams under 48 bytes are neither counted nor answered.
        if (n < static_cast<ssize_t>(kPacket)) continue;
        // Counted before the Silence check, so Requests() grows for requests that get no reply.
        ++requests_;
        // Read once, so one reply is built under a single fault even if SetFault runs meanwhile.
        const Fault fault = fault_;
        if (fault == Fault::Silence) continue;

        // The time of the reply, as an NTP timestamp.
        uint32_t seconds = 0;
        uint32_t fraction = 0;
        {
            std::lock_guard lock(mutex_);
            if (fixed_) {
                seconds = fixedSeconds_;
                fraction = fixedFraction_;
            } else {
                // The offset is added before the split, so it carries into both the seconds and
                // the fraction.
                const auto now = std::chrono::system_clock::now().time_since_epoch() +
                                 std::chrono::milliseconds(offsetMs_.load());
                const int64_t ns =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
                const int64_t unixSeconds = ns / 1000000000;
                const int64_t rest = ns % 1000000000;
                seconds = static_cast<uint32_t>(unixSeconds + kNtpUnixOffset);  // wraps in 2036
                // Example: a remainder of 500,000,000 ns gives (500,000,000 << 32) / 1,000,000,000
                // = 0x80000000, half a second; the shifted value fits in 64 bits because the
                // remainder stays under 2^30.
                fraction = static_cast<uint32_t>((static_cast<uint64_t>(rest) << 32) / 1000000000);
            }
        }

        uint8_t reply[kPacket] = {};
        // The reply echoes the request's version, bits 3 to 5 of its first byte: a first byte 0x23
        // gives version 4, and with leap 0 and mode 4 the reply's first byte is 0x24.
        const int version = (request[0] >> 3) & 0x07;
        int leap = 0;
        int mode = 4;
        int stratum = 2;
        if (fault == Fault::WrongMode) mode = 3;
        if (fault == Fault::LeapAlarm) leap = 3;
        // Stratum 0 also sets leap 3 and puts its kiss code in the four bytes at offset 12, where
        // other replies carry their reference id.
        if (fault == Fault::Stratum0) {
            stratum = 0;
            leap = 3;
            std::memcpy(reply + 12, "DENY", 4);
        } else {
            std::memcpy(reply + 12, "LOCL", 4);
        }
        reply[0] = static_cast<uint8_t>((leap << 6) | (version << 3) | mode);
        reply[1] = static_cast<uint8_t>(stratum);
        reply[2] = 6;                              // poll
        reply[3] = static_cast<uint8_t>(-20);      // precision
        std::memcpy(reply + 24, request + 40, 8);  // originate = the request's transmit
        // Only the lowest byte of the originate fraction changes, so the timestamp is close to the
        // request's transmit but not equal to it.
        if (fault == Fault::WrongOriginate) reply[31] ^= 0x5A;
        // ZeroTime leaves reference, receive and transmit all zero; otherwise the reference
        // timestamp gets seconds only and its fraction bytes stay zero.
        if (fault != Fault::ZeroTime) {
            PutBe32(reply + 16, seconds);  // reference
            PutBe32(reply + 32, seconds);  // receive
            PutBe32(reply + 36, fraction);
            PutBe32(reply + 40, seconds);  // transmit
            PutBe32(reply + 44, fraction);
        }
        // A 40-byte Short reply ends just before the transmit timestamp, which starts at offset
        // 40.
        const std::size_t size = fault == Fault::Short ? 40 : kPacket;
        // OtherPort sends from the second socket, so the reply's source port differs from the one
        // the client wrote to.
        const int out = fault == Fault::OtherPort ? otherFd_ : fd_;
        sendto(out, reply, size, 0, reinterpret_cast<sockaddr*>(&client), clientSize);
    }
}

}  // namespace sim::time
