/*
 * Runs a loopback POP3 or SMTP server whose Mode makes it trickle a large mail byte by byte, never
 * answer, or fall silent at the end of DATA or at QUIT. An acceptor thread starts one thread per
 * client running Serve, which splits input into lines for Answer. The client sockets and threads
 * are kept under mutex_, and stalls_ counts clients that reached their stall so WaitForClient can
 * wait for them. Destruction stops the acceptor first, then shuts the client sockets so their
 * threads end and can be joined.
 */
#include "support/mailserver/slow_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>

#include "support/fixtures/loopback_listener.h"
#include "support/fixtures/self_signed_cert.h"
#include "support/fixtures/temp_dir.h"
#include "support/mailserver/mail_server.h"

namespace test_support {

// One client: its socket, its TLS once started, and what it sent that is not
// answered yet.
struct SlowMailServer::Link {
    int fd = -1;
    SSL* ssl = nullptr;
    std::string input;
    bool data = false;   // SMTP: inside the mail data
    bool quiet = false;  // the server went quiet: it reads and never answers

    bool Send(const std::string& text) {
        size_t done = 0;
        // Loops because send and SSL_write may take only part of the text; any error or closed
        // peer returns false.
        while (done < text.size()) {
            const ssize_t n =
                ssl != nullptr
                    ? SSL_write(ssl, text.data() + done, static_cast<int>(text.size() - done))
                    : ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Bytes read, 0 when none came within a moment, negative when the client
    // went.
    ssize_t Receive(char* buffer, size_t size) {
        // Decrypted bytes already held by OpenSSL do not show on the socket, so poll is skipped
        // when SSL_pending reports some.
        if (ssl == nullptr || SSL_pending(ssl) == 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) return 0;
        }
        if (ssl == nullptr) {
            const ssize_t n = ::recv(fd, buffer, size, 0);
            // recv returning 0 means the client closed; it becomes -1 so that 0 means only that
            // nothing came yet.
            return n > 0 ? n : -1;
        }
        const int n = SSL_read(ssl, buffer, static_cast<int>(size));
        if (n > 0) return n;
        // WANT_READ means a TLS record is still incomplete, which counts as nothing yet rather
        // than a lost client.
        return SSL_get_error(ssl, n) == SSL_ERROR_WANT_READ ? 0 : -1;
    }
};

SlowMailServer::SlowMailServer(Mode mode, int bytesPerSecond, bool startTls)
    : mode_(mode), bytesPerSecond_(bytesPerSecond > 0 ? bytesPerSecond : 1), startTls_(startTls) {
    if (startTls_) {
        certificate_ = std::make_unique<TempDir>("slow-mail-tls");
        MakeCertificate(certificate_->path());
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        if (context == nullptr ||
            SSL_CTX_use_certificate_file(context, (certificate_->path() / "cert.pem").c_str(),
                                         SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(context, (certificate_->path() / "key.pem").c_str(),
                                        SSL_FILETYPE_PEM) != 1) {
            SSL_CTX_free(context);
            // Without a working TLS context the server never listens and no acceptor thread
            // starts.
            return;
        }
        tls_ = context;
    }
    listen_ = test_support::ListenOnLoopback(port_);
    if (listen_ < 0) return;
    acceptor_ = std::thread([this] { Accept(); });
}

SlowMailServer::~SlowMailServer() {
    // stop_ ends the acceptor and client loops, shutdown wakes the listening socket, and the
    // acceptor is joined before threads_ is taken, so no thread is added after the swap.
    stop_ = true;
    if (listen_ >= 0) ::shutdown(listen_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    Hangup();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapped out under the lock and joined outside it, since each Serve takes mutex_ on its
        // way out.
        threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
    if (listen_ >= 0) ::close(listen_);
    SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::string SlowMailServer::CaFile() const {
    return certificate_ ? (certificate_->path() / "cert.pem").string() : std::string();
}

void SlowMailServer::Hangup() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
}

bool SlowMailServer::WaitForClient(int count, int seconds) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Counts stalled clients (quiet, mute or trickling), not connections, polling every 5 ms;
    // count 2 waits for two such clients.
    while (stalls_ < count) {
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
        // The fd is listed under the lock before its thread starts, so Hangup reaches every client
        // being served.
        std::lock_guard<std::mutex> lock(mutex_);
        clients_.push_back(fd);
        ++connections_;
        threads_.emplace_back([this, fd] { Serve(fd); });
    }
}

// Sends a mail's bytes one at a time at the set speed until stopped or the
// client goes.
bool SlowMailServer::Trickle(Link& link) {
    if (!link.Send("+OK 100000 octets\r\n")) return false;
    // Example: at 10 bytes per second each byte waits 100 ms, so the whole text would take hours;
    // stop_ or a failed send ends it sooner.
    const std::string text = "Subject: slow\r\n\r\n" + std::string(100000, 'x');
    for (size_t i = 0; i < text.size() && !stop_; ++i) {
        if (!link.Send(text.substr(i, 1))) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 / bytesPerSecond_));
    }
    return link.Send("\r\n.\r\n");
}

// Answers one command line; false when the connection is to end.
bool SlowMailServer::Answer(Link& link, const std::string& line) {
    // The command is the text up to the first space, upper-cased, so "retr 1" is handled as
    // "RETR".
    std::string command = line.substr(0, line.find(' '));
    for (char& c : command) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const bool offerTls = tls_ != nullptr && link.ssl == nullptr;
    auto upgrade = [&](const char* ready) {
        if (!link.Send(ready)) return false;
        // Input buffered before the handshake is dropped, so nothing sent in the clear is taken as
        // a command under TLS.
        link.input.clear();
        link.ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
        return link.ssl != nullptr && SSL_set_fd(link.ssl, link.fd) == 1 &&
               SSL_accept(link.ssl) == 1;
    };
    // Returning true keeps the connection open while Serve stops answering; stalls_ lets
    // WaitForClient see it.
    auto goQuiet = [&] {
        link.quiet = true;
        ++stalls_;
        return true;
    };
    if (mode_ == Mode::SmtpQuietData || mode_ == Mode::SmtpQuietQuit) {
        if (command == "EHLO" || command == "HELO")
            return link.Send(offerTls ? "250-slow\r\n250-STARTTLS\r\n250 8BITMIME\r\n"
                                      : "250-slow\r\n250 8BITMIME\r\n");
        if (command == "STARTTLS" && offerTls) return upgrade("220 ready\r\n");
        if (command == "MAIL" || command == "RCPT" || command == "RSET" || command == "NOOP")
            return link.Send("250 OK\r\n");
        if (command == "DATA") {
            link.data = true;
            return link.Send("354 go on\r\n");
        }
        if (command == "QUIT") {
            if (mode_ == Mode::SmtpQuietQuit) return goQuiet();
            link.Send("221 bye\r\n");
            return false;
        }
        return link.Send("502 no\r\n");
    }
    if (command == "CAPA")
        return link.Send(offerTls ? "+OK\r\nUSER\r\nUIDL\r\nSTLS\r\n.\r\n"
                                  : "+OK\r\nUSER\r\nUIDL\r\n.\r\n");
    if (command == "STLS" && offerTls) return upgrade("+OK ready\r\n");
    if (command == "USER" || command == "PASS" || command == "NOOP") return link.Send("+OK\r\n");
    if (command == "UIDL") return link.Send("+OK\r\n1 slow-1\r\n.\r\n");
    const std::string quickMail = "Subject: quick\r\n\r\nhello\r\n";
    if (command == "LIST")
        return link.Send(mode_ == Mode::Trickle
                             ? "+OK\r\n1 100000\r\n.\r\n"
                             : "+OK\r\n1 " + std::to_string(quickMail.size()) + "\r\n.\r\n");
    if (command == "RETR") {
        ++retrievals_;
        if (mode_ == Mode::Trickle) {
            // Counted as a stall before the bytes start, so a waiting test can go on while they
            // still flow.
            ++stalls_;
            return Trickle(link);
        }
        return link.Send("+OK\r\n" + quickMail + ".\r\n");
    }
    if (command == "QUIT") {
        if (mode_ == Mode::Pop3QuietQuit) return goQuiet();
        link.Send("+OK\r\n");
        return false;
    }
    return link.Send("-ERR\r\n");
}

void SlowMailServer::Serve(int fd) {
    // A client that has gone makes a TLS write fail (EPIPE) instead of
    // ending the test program: SIGPIPE of this thread's writes stays blocked.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    Link link;
    link.fd = fd;
    const bool smtp = mode_ == Mode::SmtpQuietData || mode_ == Mode::SmtpQuietQuit;
    bool open = true;
    // Mute never greets and never answers, yet keeps reading until the client goes or the server
    // stops.
    if (mode_ == Mode::Mute) {
        link.quiet = true;
        ++stalls_;
    } else {
        open = link.Send(smtp ? "220 slow ESMTP\r\n" : "+OK slow POP3\r\n");
    }
    char buffer[512];
    while (open && !stop_) {
        const ssize_t n = link.Receive(buffer, sizeof buffer);
        if (n < 0) break;
        // A quiet link keeps reading and discards what comes, so the client sees an open but
        // silent server.
        if (n == 0 || link.quiet) continue;
        link.input.append(buffer, static_cast<size_t>(n));
        while (open && !link.quiet) {
            if (link.data) {
                // Inside DATA only the end marker matters: "hi\r\n.\r\nQUIT\r\n" is erased through
                // the marker's five bytes, leaving "QUIT\r\n" for the line parser.
                const size_t end = link.input.find("\r\n.\r\n");
                if (end == std::string::npos) break;
                link.input.erase(0, end + 5);
                link.data = false;
                if (mode_ == Mode::SmtpQuietData) {
                    link.quiet = true;
                    ++stalls_;
                } else {
                    open = link.Send("250 taken\r\n");
                }
                continue;
            }
            const size_t end = link.input.find("\r\n");
            if (end == std::string::npos) break;
            const std::string line = link.input.substr(0, end);
            link.input.erase(0, end + 2);
            open = Answer(link, line);
        }
    }
    if (link.ssl != nullptr) SSL_free(link.ssl);
    std::lock_guard<std::mutex> lock(mutex_);
    // The fd leaves the list under the lock before close, so Hangup never shuts down a descriptor
    // number the system has reused.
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
    // The stream is checked after close, so a failed write or flush returns false.
    return static_cast<bool>(out);
}

}  // namespace test_support
