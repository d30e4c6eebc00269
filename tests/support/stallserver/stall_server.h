// A server on 127.0.0.1 that plays a scripted exchange on each connection it
// takes and stalls at a chosen point of it: it goes silent, or trickles bytes
// one at a time, until the client goes away. For the tests that prove a
// client's wait on a server ends at its deadline whatever the server does.
//
// Each connection plays its own script (the first connection the first
// script, the next the second, ...; connections past the last script play the
// last one), so a stall can sit after a reconnect: an HTTP server answering
// "426 Upgrade Required" and then stalling on the new connection, before or
// during TLS.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class StallServer {
public:
    struct Step {
        enum class Kind { Read, ReadRequest, Send, SendIf, Trickle, Silent, Close };
        Kind kind = Kind::Silent;
        // Read: the text to wait for (empty: any bytes); Send and Trickle: the
        // bytes to send.
        std::string bytes;
        // Trickle: the pause before each byte.
        std::chrono::milliseconds every{0};
        // SendIf: what the bytes last read must hold for `bytes` to be sent.
        std::string when;
    };
    using Script = std::vector<Step>;

    // Reads until `marker` has come (e.g. "\r\n\r\n", the end of a request head).
    static Step ReadUntil(std::string marker);
    // Reads whatever the client sends next (at least one byte).
    static Step ReadAny();
    static Step Send(std::string bytes);
    // Sends `bytes` only when what the last Read or ReadRequest took holds
    // `when` (a server that answers one kind of request, and not another).
    static Step SendIf(std::string when, std::string bytes);
    // Sends `bytes` a byte at a time, `every` before each, over and over until
    // the client goes away: a server that is alive but never done.
    static Step Trickle(std::string bytes, std::chrono::milliseconds every);
    // Keeps the connection open and sends nothing until the client goes away.
    static Step Silent();
    static Step Close();

    // Pieces of HTTP exchanges. The head of a request:
    static Step ReadRequestHead() { return ReadUntil("\r\n\r\n"); }
    // A whole request: its head and the body it announces (Content-Length,
    // or chunks up to the last one).
    static Step ReadRequest();
    // "426 Upgrade Required" to TLS, as a server that requires encryption says it.
    static Step SendUpgradeRequired();
    // "101 Switching Protocols" to TLS, the answer to a client's upgrade request.
    static Step SendSwitchingToTls();
    // The start of a TLS handshake record that promises 16 KiB.
    static std::string TlsRecordStart();

    explicit StallServer(std::vector<Script> scripts);
    // Closes every connection and joins its threads.
    ~StallServer();
    StallServer(const StallServer&) = delete;
    StallServer& operator=(const StallServer&) = delete;

    bool Running() const { return port_ > 0; }
    int Port() const { return port_; }
    // "127.0.0.1:<port>".
    std::string Address() const;
    // Connections taken so far.
    int Connections() const { return connections_; }
    // Connections whose script reached its stall (Silent or Trickle).
    int Stalled() const { return stalled_; }
    // Connections whose client went away while the server stalled.
    int Abandoned() const { return abandoned_; }
    // Wait (real time, at most `within`) until `count` connections have
    // reached their stall, or have also seen their clients go away; false
    // when they did not.
    bool WaitForStalled(int count, std::chrono::milliseconds within) const;
    bool WaitForAbandoned(int count, std::chrono::milliseconds within) const;

private:
    void Accept();
    void Play(int fd, const Script& script);

    std::vector<Script> scripts_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> stalled_{0};
    std::atomic<int> abandoned_{0};
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace test_support
