// A mail server on 127.0.0.1 that holds a client as long as it likes: with
// Trickle it speaks POP3 (any login, one listed mail of 100000 octets) and
// answers RETR with a few bytes a second; with Mute it accepts connections
// and never sends a byte (an SMTP or POP3 server that does not answer).
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class SlowMailServer {
public:
    enum class Mode { Trickle, Mute };

    // `bytesPerSecond`: the RETR reply's speed with Trickle.
    explicit SlowMailServer(Mode mode, int bytesPerSecond = 4);
    // Closes every connection and joins its threads.
    ~SlowMailServer();
    SlowMailServer(const SlowMailServer&) = delete;
    SlowMailServer& operator=(const SlowMailServer&) = delete;

    bool Running() const { return port_ > 0; }
    int Port() const { return port_; }
    // Connections accepted and RETR commands begun so far.
    int Connections() const { return connections_; }
    int Retrievals() const { return retrievals_; }
    // Waits (real time, at most `seconds`) until `count` RETR commands (or,
    // with Mute, connections) came; false when they did not.
    bool WaitForClient(int count = 1, int seconds = 30) const;

    // Closes every connection now (the server keeps listening).
    void Hangup();

private:
    void Accept();
    void Serve(int fd);
    bool Trickle(int fd);

    Mode mode_;
    int bytesPerSecond_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> retrievals_{0};
    std::mutex mutex_;
    std::vector<int> clients_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

// Copies the mail library into `hostFolder` (created if missing) with an
// Ostrel.ini of `ini`. False when it cannot.
bool InstallMailLibraryWith(const std::filesystem::path& hostFolder, const std::string& ini);

}  // namespace test_support
