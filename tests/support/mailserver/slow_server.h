// A mail server on 127.0.0.1 that holds a client as long as it likes, at a
// chosen point of an otherwise good exchange:
//   Trickle        POP3 (any login, one listed mail of 100000 octets); RETR
//                  is answered a few bytes a second.
//   Mute           accepts connections and never sends a byte (an SMTP or
//                  POP3 server that does not answer).
//   Pop3QuietQuit  POP3; one small mail served at once, QUIT never answered.
//   SmtpQuietData  SMTP; the end of the mail data never answered.
//   SmtpQuietQuit  SMTP; the mail taken, QUIT never answered.
// With `startTls` the server offers STARTTLS (SMTP) or STLS (POP3) and goes
// on over TLS with a certificate for 127.0.0.1 (CaFile()).
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class TempDir;

class SlowMailServer {
public:
    enum class Mode { Trickle, Mute, Pop3QuietQuit, SmtpQuietData, SmtpQuietQuit };

    // `bytesPerSecond`: the RETR reply's speed with Trickle.
    explicit SlowMailServer(Mode mode, int bytesPerSecond = 4, bool startTls = false);
    // Closes every connection and joins its threads.
    ~SlowMailServer();
    SlowMailServer(const SlowMailServer&) = delete;
    SlowMailServer& operator=(const SlowMailServer&) = delete;

    bool Running() const { return port_ > 0; }
    int Port() const { return port_; }
    // The certificate to trust (with startTls), empty otherwise.
    std::string CaFile() const;
    // Connections accepted, RETR commands begun, and the times the server
    // went quiet at its point (Mute: a connection; Trickle: a RETR begun;
    // the others: the command or the data end it leaves unanswered).
    int Connections() const { return connections_; }
    int Retrievals() const { return retrievals_; }
    int Stalls() const { return stalls_; }
    // Waits (real time, at most `seconds`) until the server went quiet
    // `count` times; false when it did not.
    bool WaitForClient(int count = 1, int seconds = 30) const;

    // Closes every connection now (the server keeps listening).
    void Hangup();

private:
    struct Link;
    void Accept();
    void Serve(int fd);
    bool Answer(Link& link, const std::string& line);
    bool Trickle(Link& link);

    Mode mode_;
    int bytesPerSecond_;
    bool startTls_;
    std::unique_ptr<TempDir> certificate_;
    void* tls_ = nullptr;  // SSL_CTX
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> retrievals_{0};
    std::atomic<int> stalls_{0};
    std::mutex mutex_;
    std::vector<int> clients_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

// Copies the mail library into `hostFolder` (created if missing) with an
// Ostrel.ini of `ini`. False when it cannot.
bool InstallMailLibraryWith(const std::filesystem::path& hostFolder, const std::string& ini);

}  // namespace test_support
