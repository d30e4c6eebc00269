/*
 * Carries window messages between processes of one user over Unix stream sockets named
 * "fennimar-wnd-<number>" in RuntimeDir(). A locked counter file hands out the numbers. A sender
 * connects, checks that the listener runs as this user, and writes a 24-byte little-endian frame:
 * a 4-byte magic that marks it sent or posted, then the 4-byte message, the 8-byte wParam and the
 * 8-byte lParam. Dispatch accepts each pending connection, reads one frame from it and calls the
 * handler. For a sent frame it writes the 8-byte result back. IsWindow connects and closes without
 * a byte, and Dispatch treats that as nothing to handle.
 */
#include "platform/process/message_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/log/log.h"
#include "platform/process/process.h"

namespace platform::process {
namespace {

constexpr char kMagic[4] = {'F', 'W', 'M', '1'};
// A posted message: the sender does not wait, so no answer is written.
constexpr char kPostedMagic[4] = {'F', 'W', 'P', '1'};
constexpr char kPrefix[] = "fennimar-wnd-";
constexpr int kReceiveWaitMs = 1000;

// Low byte first, so 0x0102 in 2 bytes gives 02 01.
void PutLe(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Builds the value from the highest byte down, so in[at] ends up as the lowest byte. The caller
// must hold at + bytes bytes.
uint64_t GetLe(std::string_view in, size_t at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(in[at + i]);
    return value;
}

// sun_path must hold the path and its NUL. A longer path gives false and is never cut short.
bool MakeAddress(const std::filesystem::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// Reads or writes exactly `size` bytes, waiting at most `waitMs` for each part.
bool Transfer(int fd, char* data, size_t size, bool reading, int waitMs) {
    // waitMs bounds each poll, not the whole transfer. A time-out, a poll error, a peer that
    // closed (n == 0) or a send error gives false. MSG_NOSIGNAL makes a send to a closed peer fail
    // with an error instead of raising SIGPIPE.
    size_t done = 0;
    while (done < size) {
        pollfd p{fd, static_cast<short>(reading ? POLLIN : POLLOUT), 0};
        const int ready = ::poll(&p, 1, waitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = reading ? ::recv(fd, data + done, size - done, 0)
                                  : ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

enum class Received { kWhole, kNothing, kPart };

// Reads one message; kNothing when the sender closed before sending a byte
// (IsWindow's probe), kPart when it sent less than a message in time.
Received ReceiveMessage(int fd, std::string& bytes) {
    // The first byte is read on its own so that a peer that closed before sending (recv gives 0)
    // can be told apart from one that stopped midway or timed out.
    char first = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kReceiveWaitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return Received::kPart;
        const ssize_t n = ::recv(fd, &first, 1, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return n == 0 ? Received::kNothing : Received::kPart;
        break;
    }
    bytes.assign(kWindowMessageSize, '\0');
    bytes[0] = first;
    return Transfer(fd, bytes.data() + 1, bytes.size() - 1, true, kReceiveWaitMs) ? Received::kWhole
                                                                                  : Received::kPart;
}

// True when the process listening behind the connected socket `fd` runs as
// this user.
bool PeerIsThisUser(int fd) {
    // SO_PEERCRED gives the uid of the process at the other end. Dispatch uses it to check the
    // connecting sender, and ConnectEndpoint to check the listener.
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == ::getuid();
}

void SetWhy(std::string* why, std::string text) {
    if (why) *why = std::move(text);
}

// The next handle number of this user: a counter in a file of RuntimeDir(),
// raised under a lock, so no two endpoints ever get the same name, even when
// process ids are reused. Nullopt (errno set) on failure.
std::optional<uint64_t> NextHandleNumber() {
    const std::string path = RuntimeDir() + "/fennimar-wnd.counter";
    // O_NOFOLLOW refuses a symbolic link at the counter path, and a new file is readable only by
    // this user.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::nullopt;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return std::nullopt;
        }
    }
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    // strtoull stops at the newline, so "1041\n" gives next 1042. An empty or unreadable file
    // counts as 0. Below 1000, or at 18 nines or above, the counter restarts at 1000, so every
    // number is 1001 to 18 nines and fits IsEndpointName.
    uint64_t last = n > 0 ? std::strtoull(text, nullptr, 10) : 0;
    // Names have at most 18 digits; a fresh counter starts above the small
    // numbers.
    if (last < 1000 || last >= 999999999999999999ULL) last = 1000;
    const uint64_t next = last + 1;
    const std::string out = std::to_string(next) + "\n";
    const bool written =
        ::pwrite(fd, out.data(), out.size(), 0) == static_cast<ssize_t>(out.size()) &&
        ::ftruncate(fd, static_cast<off_t>(out.size())) == 0;
    // errno is saved before close can change it.
    const int error = errno;
    ::close(fd);  // releases the lock
    if (!written) {
        errno = error;
        return std::nullopt;
    }
    return next;
}

}  // namespace

std::string EncodeWindowMessage(const WindowMessage& message, bool posted) {
    // 4 + 4 + 8 + 8 = 24 bytes. A negative wParam or lParam goes through uint64_t as two's
    // complement, and DecodeWindowMessage's cast restores it.
    std::string out(posted ? kPostedMagic : kMagic, sizeof kMagic);
    PutLe(out, message.message, 4);
    PutLe(out, static_cast<uint64_t>(message.wParam), 8);
    PutLe(out, static_cast<uint64_t>(message.lParam), 8);
    return out;
}

std::optional<WindowMessage> DecodeWindowMessage(std::string_view bytes) {
    // Both magics are accepted, and the frame must be exactly kWindowMessageSize bytes.
    if (bytes.size() != kWindowMessageSize ||
        (bytes.substr(0, 4) != std::string_view(kMagic, 4) &&
         bytes.substr(0, 4) != std::string_view(kPostedMagic, 4)))
        return std::nullopt;
    WindowMessage message;
    message.message = static_cast<uint32_t>(GetLe(bytes, 4, 4));
    message.wParam = static_cast<int64_t>(GetLe(bytes, 8, 8));
    message.lParam = static_cast<int64_t>(GetLe(bytes, 16, 8));
    return message;
}

bool IsPostedWindowMessage(std::string_view bytes) {
    // Dispatch calls this only after DecodeWindowMessage accepted the bytes, so they are a whole
    // frame.
    return bytes.substr(0, 4) == std::string_view(kPostedMagic, 4);
}

bool IsEndpointName(std::string_view name) {
    // Digits only, 1 to 18 of them, no leading zero: exactly the numbers NextHandleNumber can
    // produce, written in decimal.
    if (name.empty() || name.size() > 18 || name[0] == '0') return false;
    for (char c : name)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<std::filesystem::path> EndpointPath(std::string_view name) {
    if (!IsEndpointName(name)) return std::nullopt;
    return std::filesystem::path(RuntimeDir()) / (kPrefix + std::string(name));
}

std::unique_ptr<MessageEndpoint> MessageEndpoint::Open() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "endpoint socket");
    // One socket serves every try, and each try takes a fresh counter number. Only EADDRINUSE
    // moves on to the next number. Any other bind or listen error ends the loop and is thrown with
    // its errno.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto number = NextHandleNumber();
        if (!number) {
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "endpoint handle counter");
        }
        const std::string name = std::to_string(*number);
        const auto path = *EndpointPath(name);
        sockaddr_un address;
        if (!MakeAddress(path, address)) {
            ::close(fd);
            throw std::system_error(ENAMETOOLONG, std::generic_category(), path.string());
        }
        // A name taken already (a socket file left by anything else) is
        // skipped, never taken over: its owner may still be told by it.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (errno == EADDRINUSE) continue;
            break;
        }
        ::chmod(path.c_str(), 0600);
        if (::listen(fd, 16) != 0) break;
        return std::unique_ptr<MessageEndpoint>(new MessageEndpoint(fd, name, path));
    }
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "endpoint bind");
}

// The socket file is removed, and its number is never handed out again by the counter.
MessageEndpoint::~MessageEndpoint() {
    ::close(fd_);
    ::unlink(path_.c_str());
}

// The listening socket is non-blocking, so accept4 fails once no connection is pending (or on any
// other error), and Dispatch returns. The return value counts only decoded messages. Each
// connection carries one message and is closed afterwards. With no handler the result is 0.
int MessageEndpoint::Dispatch(const Handler& handler) {
    int handled = 0;
    for (;;) {
        const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
            if (errno == EINTR) continue;
            return handled;
        }
        std::string bytes;
        if (!PeerIsThisUser(peer)) {
            platform::log::Warning("MessageEndpoint", "a sender of another user was refused");
        } else if (const Received got = ReceiveMessage(peer, bytes); got == Received::kNothing) {
            // IsWindow looked: nothing to handle.
        } else if (got == Received::kPart) {
            platform::log::Warning("MessageEndpoint", "a sender sent no whole message");
        } else if (auto message = DecodeWindowMessage(bytes)) {
            const int64_t result = handler ? handler(*message) : 0;
            const bool posted = IsPostedWindowMessage(bytes);
            std::string answer;
            PutLe(answer, static_cast<uint64_t>(result), 8);
            // A posted sender does not wait, so no answer is written.
            if (!posted && !Transfer(peer, answer.data(), answer.size(), false, kReceiveWaitMs))
                platform::log::Warning("MessageEndpoint", "the answer did not reach the sender");
            ++handled;
        } else {
            platform::log::Warning("MessageEndpoint", "a sender sent a malformed message");
        }
        ::close(peer);
    }
}

namespace {

// Connects to the endpoint `name` of this user; -1 with the reason in `why`.
int ConnectEndpoint(std::string_view name, std::chrono::milliseconds timeout, std::string* why) {
    const auto path = EndpointPath(name);
    if (!path) {
        SetWhy(why, "not an endpoint name");
        return -1;
    }
    sockaddr_un address;
    if (!MakeAddress(*path, address)) {
        SetWhy(why, "endpoint path too long");
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        SetWhy(why, std::strerror(errno));
        return -1;
    }
    // A full backlog refuses at once on a local socket: try again until the
    // time-out.
    const auto until = std::chrono::steady_clock::now() + timeout;
    int rc;
    while ((rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address)) != 0 &&
           errno == EAGAIN && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (rc != 0) {
        SetWhy(why, std::string("connect: ") + std::strerror(errno));
        ::close(fd);
        return -1;
    }
    // This keeps messages from going to a socket file that another user placed under this name.
    if (!PeerIsThisUser(fd)) {
        SetWhy(why, "the endpoint belongs to another user");
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// timeout bounds the connect retries and, separately, each wait for a part of the send and of the
// answer. nullopt means the message failed or no 8-byte answer came. The answer is read back as a
// signed value.
std::optional<int64_t> SendWindowMessage(std::string_view name, const WindowMessage& message,
                                         std::chrono::milliseconds timeout, std::string* why) {
    const int fd = ConnectEndpoint(name, timeout, why);
    if (fd < 0) return std::nullopt;
    std::string bytes = EncodeWindowMessage(message);
    std::string answer(8, '\0');
    const int waitMs = static_cast<int>(timeout.count());
    std::optional<int64_t> result;
    if (!Transfer(fd, bytes.data(), bytes.size(), false, waitMs))
        SetWhy(why, "the message could not be sent");
    else if (!Transfer(fd, answer.data(), answer.size(), true, waitMs))
        SetWhy(why, "no answer");
    else
        result = static_cast<int64_t>(GetLe(answer, 0, 8));
    ::close(fd);
    return result;
}

// No answer is awaited. true only means all 24 bytes were written, not that they were handled.
bool PostWindowMessage(std::string_view name, const WindowMessage& message,
                       std::chrono::milliseconds timeout, std::string* why) {
    const int fd = ConnectEndpoint(name, timeout, why);
    if (fd < 0) return false;
    std::string bytes = EncodeWindowMessage(message, true);
    const bool sent =
        Transfer(fd, bytes.data(), bytes.size(), false, static_cast<int>(timeout.count()));
    if (!sent) SetWhy(why, "the message could not be sent");
    ::close(fd);
    return sent;
}

// True when a listener of this user accepts the connection. The close with no bytes is the case
// that Dispatch ignores.
bool IsWindow(std::string_view name) {
    const int fd = ConnectEndpoint(name, std::chrono::milliseconds(1000), nullptr);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace platform::process
