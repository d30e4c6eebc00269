// Stand-in for a time server, for tests and the demo: SNTP over UDP on
// 127.0.0.1, answering each request with this machine's time.
//
// A reply is a server reply in SNTP's layout: leap indicator 0, the request's
// version, mode 4, stratum 2, the request's transmit timestamp as originate
// timestamp, receive and transmit timestamps from the system clock (plus the
// offset, when set). Faults change every reply while they are set.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace sim::time {

enum class Fault {
    None,
    Silence,         // reads requests, answers none
    Short,           // a reply of 40 bytes
    ZeroTime,        // transmit timestamp 0
    WrongMode,       // mode 3 in place of 4
    Stratum0,        // stratum 0 with kiss code "DENY"
    LeapAlarm,       // leap indicator 3
    WrongOriginate,  // originate timestamp other than the request's transmit
    OtherPort,       // the reply leaves from another port
};

// The fault named by a word: none, silence, short, zero-time, wrong-mode,
// stratum0, li3, wrong-originate, other-port. False for an unknown word.
bool FaultFromName(const std::string& name, Fault* fault);

class Server {
public:
    Server() = default;
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds 127.0.0.1:`port` (0: any free port) and starts answering; returns
    // the port. Throws std::runtime_error when the socket cannot be had.
    uint16_t Start(uint16_t port = 0);
    void Stop();
    uint16_t Port() const { return port_; }

    void SetFault(Fault fault) { fault_ = fault; }
    // Added to the time of every reply.
    void SetOffset(std::chrono::milliseconds offset) { offsetMs_ = offset.count(); }
    // The transmit timestamps (seconds, fraction) of the next replies, in place
    // of the clock's; cleared with ClearFixedTime.
    void SetFixedTime(uint32_t seconds, uint32_t fraction);
    void ClearFixedTime();

    // Requests read so far (answered or not).
    int Requests() const { return requests_; }

private:
    void Run();

    int fd_ = -1;
    int otherFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<Fault> fault_{Fault::None};
    std::atomic<int64_t> offsetMs_{0};
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    bool fixed_ = false;
    uint32_t fixedSeconds_ = 0;
    uint32_t fixedFraction_ = 0;
};

}  // namespace sim::time
