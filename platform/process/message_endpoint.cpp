#include "platform/process/message_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/log/log.h"
#include "platform/process/process.h"

namespace platform::process {
namespace {

constexpr char kMagic[4] = {'F', 'W', 'M', '1'};
constexpr char kPrefix[] = "fennimar-wnd-";
constexpr int kReceiveWaitMs = 1000;

void PutLe(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

uint64_t GetLe(std::string_view in, size_t at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(in[at + i]);
    return value;
}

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

void SetWhy(std::string* why, std::string text) {
    if (why) *why = std::move(text);
}

// True when a process listens on the socket at `address`.
bool IsListening(const sockaddr_un& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    const bool listening =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
        errno != ECONNREFUSED;
    ::close(fd);
    return listening;
}

}  // namespace

std::string EncodeWindowMessage(const WindowMessage& message) {
    std::string out(kMagic, sizeof kMagic);
    PutLe(out, message.message, 4);
    PutLe(out, static_cast<uint64_t>(message.wParam), 8);
    PutLe(out, static_cast<uint64_t>(message.lParam), 8);
    return out;
}

std::optional<WindowMessage> DecodeWindowMessage(std::string_view bytes) {
    if (bytes.size() != kWindowMessageSize || bytes.substr(0, 4) != std::string_view(kMagic, 4))
        return std::nullopt;
    WindowMessage message;
    message.message = static_cast<uint32_t>(GetLe(bytes, 4, 4));
    message.wParam = static_cast<int64_t>(GetLe(bytes, 8, 8));
    message.lParam = static_cast<int64_t>(GetLe(bytes, 16, 8));
    return message;
}

bool IsEndpointName(std::string_view name) {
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
    static std::atomic<unsigned> counter{0};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "endpoint socket");
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const unsigned serial = counter++ % 1000;
        const std::string name =
            std::to_string(static_cast<long long>(::getpid()) * 1000 + serial + 1);
        const auto path = *EndpointPath(name);
        sockaddr_un address;
        if (!MakeAddress(path, address)) {
            ::close(fd);
            throw std::system_error(ENAMETOOLONG, std::generic_category(), path.string());
        }
        // A socket file left by a dead process of the same number goes; a
        // live one (another endpoint of this process) is kept.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (errno != EADDRINUSE) break;
            if (IsListening(address)) continue;
            ::unlink(path.c_str());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) continue;
        }
        ::chmod(path.c_str(), 0600);
        if (::listen(fd, 8) != 0) break;
        return std::unique_ptr<MessageEndpoint>(new MessageEndpoint(fd, name, path));
    }
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "endpoint bind");
}

MessageEndpoint::~MessageEndpoint() {
    ::close(fd_);
    ::unlink(path_.c_str());
}

int MessageEndpoint::Dispatch(const Handler& handler) {
    int handled = 0;
    for (;;) {
        const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
            if (errno == EINTR) continue;
            return handled;
        }
        ucred credentials{};
        socklen_t length = sizeof credentials;
        std::string bytes(kWindowMessageSize, '\0');
        if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            credentials.uid != ::getuid()) {
            platform::log::Warning("MessageEndpoint", "a sender of another user was refused");
        } else if (!Transfer(peer, bytes.data(), bytes.size(), true, kReceiveWaitMs)) {
            platform::log::Warning("MessageEndpoint", "a sender sent no whole message");
        } else if (auto message = DecodeWindowMessage(bytes)) {
            const int64_t result = handler ? handler(*message) : 0;
            std::string answer;
            PutLe(answer, static_cast<uint64_t>(result), 8);
            if (!Transfer(peer, answer.data(), answer.size(), false, kReceiveWaitMs))
                platform::log::Warning("MessageEndpoint", "the answer did not reach the sender");
            ++handled;
        } else {
            platform::log::Warning("MessageEndpoint", "a sender sent a malformed message");
        }
        ::close(peer);
    }
}

std::optional<int64_t> SendWindowMessage(std::string_view name, const WindowMessage& message,
                                         std::chrono::milliseconds timeout, std::string* why) {
    const auto path = EndpointPath(name);
    if (!path) {
        SetWhy(why, "not an endpoint name");
        return std::nullopt;
    }
    sockaddr_un address;
    if (!MakeAddress(*path, address)) {
        SetWhy(why, "endpoint path too long");
        return std::nullopt;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetWhy(why, std::strerror(errno));
        return std::nullopt;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        SetWhy(why, std::string("connect: ") + std::strerror(errno));
        ::close(fd);
        return std::nullopt;
    }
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

}  // namespace platform::process
