#include "support/mailserver/slow_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "support/mailserver/mail_server.h"

namespace test_support {

namespace {

bool SendAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

SlowMailServer::SlowMailServer(Mode mode, int bytesPerSecond)
    : mode_(mode), bytesPerSecond_(bytesPerSecond > 0 ? bytesPerSecond : 1) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listen_ < 0 ||
        ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_, 16) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
}

SlowMailServer::~SlowMailServer() {
    stop_ = true;
    if (listen_ >= 0) ::shutdown(listen_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    Hangup();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
    if (listen_ >= 0) ::close(listen_);
}

void SlowMailServer::Hangup() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
}

bool SlowMailServer::WaitForClient(int count, int seconds) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while ((mode_ == Mode::Mute ? connections_.load() : retrievals_.load()) < count) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void SlowMailServer::Accept() {
    while (!stop_) {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        clients_.push_back(fd);
        ++connections_;
        threads_.emplace_back([this, fd] { Serve(fd); });
    }
}

// Sends a mail's bytes one at a time at the set speed until stopped or the
// client goes.
bool SlowMailServer::Trickle(int fd) {
    if (!SendAll(fd, "+OK 100000 octets\r\n")) return false;
    const std::string text = "Subject: slow\r\n\r\n" + std::string(100000, 'x');
    for (size_t i = 0; i < text.size() && !stop_; ++i) {
        if (!SendAll(fd, text.substr(i, 1))) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 / bytesPerSecond_));
    }
    return SendAll(fd, "\r\n.\r\n");
}

void SlowMailServer::Serve(int fd) {
    bool open = mode_ == Mode::Mute || SendAll(fd, "+OK slow POP3\r\n");
    std::string input;
    char buffer[512];
    while (open && !stop_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        if (mode_ == Mode::Mute) continue;
        input.append(buffer, static_cast<size_t>(n));
        size_t end;
        while (open && (end = input.find("\r\n")) != std::string::npos) {
            std::string line = input.substr(0, end);
            input.erase(0, end + 2);
            const std::string command = line.substr(0, line.find(' '));
            if (command == "CAPA")
                open = SendAll(fd, "+OK\r\nUSER\r\nUIDL\r\n.\r\n");
            else if (command == "USER" || command == "PASS" || command == "NOOP")
                open = SendAll(fd, "+OK\r\n");
            else if (command == "UIDL")
                open = SendAll(fd, "+OK\r\n1 slow-1\r\n.\r\n");
            else if (command == "LIST")
                open = SendAll(fd, "+OK\r\n1 100000\r\n.\r\n");
            else if (command == "RETR") {
                ++retrievals_;
                open = Trickle(fd);
            } else if (command == "QUIT") {
                SendAll(fd, "+OK\r\n");
                open = false;
            } else
                open = SendAll(fd, "-ERR\r\n");
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase(clients_, fd);
    ::close(fd);
}

bool InstallMailLibraryWith(const std::filesystem::path& hostFolder, const std::string& ini) {
    std::error_code ec;
    std::filesystem::create_directories(hostFolder, ec);
    std::filesystem::copy_file(MailServer::LibraryPath(), hostFolder / "Ostrel.so",
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return false;
    std::ofstream out(hostFolder / "Ostrel.ini", std::ios::trunc);
    out << ini;
    out.close();
    return static_cast<bool>(out);
}

}  // namespace test_support
