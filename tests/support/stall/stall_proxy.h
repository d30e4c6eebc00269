// A TCP proxy on 127.0.0.1 in front of a server that plays a good exchange
// (one of the stand-ins), which at a chosen point of one connection stops
// passing the server's bytes on: it goes silent, or trickles them a byte at
// a time, or answers with bytes of its own (a "426 Upgrade Required") and
// then goes silent. What the client sends always reaches the server. A
// stalled connection is never closed by the proxy (a server that hangs up
// after the point is not heard either); the destructor closes everything.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

struct Stall {
    enum class Mode { None, Silent, Trickle };
    Mode mode = Mode::Silent;

    // Where: on the `connection`th connection accepted (1: the first, 2: the
    // one a client opens again; 0: every connection), once the client has sent
    // `afterClientSent` and then the server `afterServerSent` (each when not
    // empty; "\r\n\r\n": the end of a reply's head), after
    // `afterServerBytes` more bytes and `afterServerLines` more line ends
    // ("\n") of the server have passed. All zero and empty: before the
    // server's first byte (its greeting).
    int connection = 1;
    std::string afterClientSent;
    std::string afterServerSent;
    int64_t afterServerBytes = 0;
    int afterServerLines = 0;

    // Trickle: one byte per `pace`: the server's bytes, or these bytes over
    // and over in their place when not empty (a TLS record that never ends).
    std::chrono::milliseconds pace{20};
    std::string trickleBytes;
    // When not empty: the proxy answers the first request (up to its blank
    // line) of the first connection with these bytes itself and then says
    // nothing more there; the stall (`mode`) holds every later connection from
    // its start (a client that reconnects or upgrades), and the point above is
    // not used. With Mode::None the later connections pass unchanged.
    std::string firstAnswer;

    // Called on the proxy's thread after each byte trickled (a test moves
    // its clock on here).
    std::function<void()> onTrickle;
};

class StallProxy {
public:
    // In front of a server on 127.0.0.1:upstreamPort.
    StallProxy(int upstreamPort, Stall stall);
    // In front of a server on a domain socket.
    StallProxy(std::filesystem::path upstreamSocket, Stall stall);
    ~StallProxy();
    StallProxy(const StallProxy&) = delete;
    StallProxy& operator=(const StallProxy&) = delete;

    bool Running() const { return port_ > 0; }
    int Port() const { return port_; }
    // "127.0.0.1:<port>".
    std::string Address() const;
    int Connections() const { return connections_; }
    bool Stalled() const { return stalled_; }
    // Waits (real time, at most `seconds`) for the stall to begin.
    bool WaitForStall(int seconds = 30) const;
    // Closes every connection and the listener (the destructor does it too).
    void Close();

private:
    void Listen();
    void Accept();
    int ConnectUpstream() const;
    void Serve(int client, int number);

    Stall stall_;
    int upstreamPort_ = 0;
    std::filesystem::path upstreamSocket_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<bool> stalled_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable stalledChanged_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace test_support
