// The time synchronisation's window-free part: the time-server file, the
// request, the reply checks against real replies of the stand-in time server,
// the era rule and the clock setters.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "client/startup/TimeSync.h"
#include "platform/log/log.h"
#include "sim/time-server/time_server.h"
#include "support/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using startup::SntpVerdict;

using test_support::ReadFile;
using test_support::WriteFile;

// --- The time-server file ---------------------------------------------------

TEST(TimeServerFile, ReadsAddressAndPortAndRefusesWhatCannotBeSentTo) {
    test_support::TempDir dir;
    const fs::path file = dir.path() / startup::kTimeServerFile;
    struct Case {
        const char* name;
        std::string xml;
        // nullopt means the file must be refused; otherwise the address and port that must be
        // read.
        std::optional<std::pair<std::string, uint16_t>> expected;
    } cases[] = {
        {"plain", "<T><ServerIP>127.0.0.1</ServerIP><ServerPort>123</ServerPort></T>",
         std::make_pair("127.0.0.1", 123)},
        {"blanks around the values",
         "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<T>\n <ServerIP> 10.1.2.3\n</ServerIP>"
         "<ServerPort> 65535 </ServerPort></T>",
         std::make_pair("10.1.2.3", 65535)},
        {"host name", "<T><ServerIP>localhost</ServerIP><ServerPort>123</ServerPort></T>",
         std::nullopt},
        {"IPv6", "<T><ServerIP>::1</ServerIP><ServerPort>123</ServerPort></T>", std::nullopt},
        {"no port", "<T><ServerIP>127.0.0.1</ServerIP></T>", std::nullopt},
        {"no address", "<T><ServerPort>123</ServerPort></T>", std::nullopt},
        {"port not a number", "<T><ServerIP>127.0.0.1</ServerIP><ServerPort>12a</ServerPort></T>",
         std::nullopt},
        {"port 0", "<T><ServerIP>127.0.0.1</ServerIP><ServerPort>0</ServerPort></T>", std::nullopt},
        {"port too large", "<T><ServerIP>127.0.0.1</ServerIP><ServerPort>65536</ServerPort></T>",
         std::nullopt},
        {"negative port", "<T><ServerIP>127.0.0.1</ServerIP><ServerPort>-1</ServerPort></T>",
         std::nullopt},
        {"not XML", "ServerIP=127.0.0.1", std::nullopt},
    };
    // Every case overwrites the same file, so no case sees another's content.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, c.xml);
        std::string why;
        const auto address = startup::ReadTimeServerFile(file, &why);
        if (c.expected) {
            ASSERT_TRUE(address.has_value()) << why;
            EXPECT_EQ(address->ip, c.expected->first);
            EXPECT_EQ(address->port, c.expected->second);
        } else {
            EXPECT_FALSE(address.has_value());
            // Every refusal must come with a reason in why.
            EXPECT_FALSE(why.empty());
        }
    }
    std::string why;
    // A file that does not exist is refused with a reason as well.
    EXPECT_FALSE(startup::ReadTimeServerFile(dir.path() / "missing.xml", &why).has_value());
    EXPECT_FALSE(why.empty());
}

// --- Request and reply checks -------------------------------------------------

TEST(SntpRequest, IsAVersion1ClientRequestWithARandomTransmitTimestamp) {
    const startup::SntpPacket a = startup::MakeSntpRequest();
    // A second request, to show the transmit timestamp changes from call to call.
    const startup::SntpPacket b = startup::MakeSntpRequest();
    // 0x0B is leap indicator 0, version 1 and mode 3 (client) in the first NTP header byte.
    EXPECT_EQ(a[0], 0x0B);
    // Bytes 1 to 39 are all zero; only the transmit timestamp in bytes 40 to 47 is set.
    for (int i = 1; i < 40; ++i) EXPECT_EQ(a[i], 0) << i;
    // Nonzero because the reply check drops a reply whose originate field is zero, so a zero
    // transmit timestamp could never be matched.
    EXPECT_NE(startup::SntpTransmitTimestamp(a), 0u);
    EXPECT_NE(startup::SntpTransmitTimestamp(a), startup::SntpTransmitTimestamp(b));
    // The overload with an explicit value makes the timestamp predictable for the reply tests.
    EXPECT_EQ(startup::SntpTransmitTimestamp(startup::MakeSntpRequest(0x0102030405060708ull)),
              0x0102030405060708ull);
}

// A good reply to `request` with transmit time 2024-01-01 00:00:00.5 UTC.
std::vector<uint8_t> GoodReply(const startup::SntpPacket& request) {
    // 48 bytes is the size of a basic NTP header without extension fields.
    std::vector<uint8_t> reply(48, 0);
    // Leap indicator 0 in the top two bits, version 1 in bits 3 to 5, mode 4 (server) in the low
    // three bits.
    reply[0] = (0 << 6) | (1 << 3) | 4;
    reply[1] = 2;
    // The originate field (bytes 24 to 31) echoes the request's transmit timestamp (bytes 40 to
    // 47), which is how the check ties a reply to its request.
    std::memcpy(reply.data() + 24, request.data() + 40, 8);
    const uint8_t transmit[8] = {0xE9, 0x3C, 0x0E, 0x00, 0x80, 0, 0, 0};
    std::memcpy(reply.data() + 40, transmit, 8);
    return reply;
}

TEST(SntpReplyCheck, AcceptsOnlyAServerAnswerToOurRequest) {
    // A fixed transmit value, so each mutated reply's originate field is known.
    const startup::SntpPacket request = startup::MakeSntpRequest(0x1122334455667788ull);
    // Replies of 48 bytes or more pass and shorter ones drop; stratum 15 passes and 16 drops; the
    // mode changes keep the leap and version bits (mask 0xF8) and replace only the mode; a zero
    // transmit time or an originate that is zero or differs drops.
    struct Case {
        const char* name;
        // A plain function pointer works because none of the lambdas captures anything.
        void (*change)(std::vector<uint8_t>&);
        SntpVerdict verdict;
    } cases[] = {
        {"good", [](std::vector<uint8_t>&) {}, SntpVerdict::Accept},
        {"with extension fields", [](std::vector<uint8_t>& r) { r.resize(68, 0xAA); },
         SntpVerdict::Accept},
        {"stratum 15", [](std::vector<uint8_t>& r) { r[1] = 15; }, SntpVerdict::Accept},
        {"47 bytes", [](std::vector<uint8_t>& r) { r.resize(47); }, SntpVerdict::Drop},
        {"empty", [](std::vector<uint8_t>& r) { r.clear(); }, SntpVerdict::Drop},
        {"client mode", [](std::vector<uint8_t>& r) { r[0] = (r[0] & 0xF8) | 3; },
         SntpVerdict::Drop},
        {"broadcast mode", [](std::vector<uint8_t>& r) { r[0] = (r[0] & 0xF8) | 5; },
         SntpVerdict::Drop},
        {"leap indicator 3", [](std::vector<uint8_t>& r) { r[0] |= 0xC0; }, SntpVerdict::Drop},
        {"stratum 16", [](std::vector<uint8_t>& r) { r[1] = 16; }, SntpVerdict::Drop},
        {"transmit zero", [](std::vector<uint8_t>& r) { std::fill(r.begin() + 40, r.end(), 0); },
         SntpVerdict::Drop},
        {"originate differs", [](std::vector<uint8_t>& r) { r[31] ^= 1; }, SntpVerdict::Drop},
        {"originate zero",
         [](std::vector<uint8_t>& r) { std::fill(r.begin() + 24, r.begin() + 32, 0); },
         SntpVerdict::Drop},
        {"stratum 0 ends",
         [](std::vector<uint8_t>& r) {
             r[1] = 0;
             // This also sets leap indicator 3, which alone drops the reply, so a matching stratum
             // 0 is judged before the leap indicator.
             r[0] |= 0xC0;
         },
         SntpVerdict::EndExchange},
        // A refusal that does not answer our request is somebody else's.
        {"stratum 0 of another request",
         [](std::vector<uint8_t>& r) {
             r[1] = 0;
             // Flipping a byte of the originate field makes this stratum-0 reply answer a
             // different request, so it is dropped, not obeyed.
             r[24] ^= 0xFF;
         },
         SntpVerdict::Drop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh good reply, so one mutation never leaks into the next.
        std::vector<uint8_t> reply = GoodReply(request);
        c.change(reply);
        const startup::SntpReplyCheck check =
            startup::CheckSntpReply(reply.data(), reply.size(), request);
        EXPECT_EQ(check.verdict, c.verdict) << check.reason;
        if (c.verdict != SntpVerdict::Accept) {
            // Every verdict other than Accept must carry a reason.
            EXPECT_FALSE(check.reason.empty());
        }
    }
}

TEST(SntpTime, EraRuleAndMillisecondsIn64Bits) {
    // 2208988800 is the count of seconds from 1900 to 1970; the cases read seconds at or above
    // 0x80000000 as era 0 and lower ones as era 1 (plus 2^32), so 0 maps to 4294967296 -
    // 2208988800; milliseconds are fraction * 1000 / 2^32 truncated, so 4294967295 gives 999.99 ->
    // 999 and 4294968 gives 1.0000002 -> 1.
    struct Case {
        uint32_t seconds;
        uint32_t fraction;
        // 64 bits because era 1 instants such as 0x7FFFFFFF exceed what 32 bits can hold.
        int64_t unixSeconds;
        int milliseconds;
    } cases[] = {
        {3913056000u, 2147483648u, 1704067200, 500},  // 2024-01-01 00:00:00.500 UTC
        {3913056000u, 4294967295u, 1704067200, 999},
        {3913056000u, 0u, 1704067200, 0},
        {3913056000u, 4294968u, 1704067200, 1},  // just over 1 ms
        {0x80000000u, 0u, 2147483648 - 2208988800,
         0},  // 1968-01-20, first second of era 0's top half
        {0xFFFFFFFFu, 0u, 4294967295 - 2208988800, 0},  // 2036-02-07 06:28:15
        {0u, 0u, 4294967296 - 2208988800, 0},           // era 1 begins 2036-02-07 06:28:16
        {0x7FFFFFFFu, 0u, 4294967296 + 0x7FFFFFFF - 2208988800, 0},  // 2104, beyond 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const startup::SntpInstant instant = startup::SntpToInstant(c.seconds, c.fraction);
        EXPECT_EQ(instant.unixSeconds, c.unixSeconds);
        EXPECT_EQ(instant.milliseconds, c.milliseconds);
    }
}

// --- Clock setters ------------------------------------------------------------------

TEST(ClockSetter, RecordingSetterAndRefusalsAreLogged) {
    test_support::TempDir dir;
    const fs::path record = dir.path() / "clock.txt";
    // Only the fields the setter reads are filled; fraction 4294967295 is recorded as .999.
    startup::SntpReplyCheck reply;
    reply.verdict = SntpVerdict::Accept;
    reply.seconds = 3913056000u;
    reply.fraction = 4294967295u;
    {
        // A "record:" prefix makes the environment setter append "seconds.milliseconds" lines to
        // the named file; the value is restored when env leaves scope.
        test_support::ScopedEnv env(startup::kClockSetterVariable, "record:" + record.string());
        EXPECT_TRUE(startup::SetClockFromSntpReply(reply, startup::ClockSetterFromEnvironment()));
        // The second call appends a line rather than overwriting, as the two-line record shows.
        reply.fraction = 2147483648u;
        EXPECT_TRUE(startup::SetClockFromSntpReply(reply, startup::ClockSetterFromEnvironment()));
    }
    EXPECT_EQ(ReadFile(record), "1704067200.999\n1704067200.500\n");

    // A mistyped switch never reaches the system clock: it refuses, logged.
    platform::log::ScopedCapture log;
    // A misspelled prefix must not fall back to any other setter.
    test_support::ScopedEnv env(startup::kClockSetterVariable, "recrod:" + record.string());
    EXPECT_FALSE(startup::SetClockFromSntpReply(reply, startup::ClockSetterFromEnvironment()));
    EXPECT_NE(log.Text().find("cannot set"), std::string::npos) << log.Text();
    // The refused call left the record unchanged.
    EXPECT_EQ(ReadFile(record), "1704067200.999\n1704067200.500\n");

    // A setter that cannot write its record says so; a reply not accepted sets nothing.
    EXPECT_FALSE(startup::SetClockFromSntpReply(
        reply, startup::RecordingClockSetter(dir.path() / "no-such-folder" / "clock.txt")));
    // A dropped reply sets nothing even with a working recording setter.
    reply.verdict = SntpVerdict::Drop;
    EXPECT_FALSE(startup::SetClockFromSntpReply(reply, startup::RecordingClockSetter(record)));
    EXPECT_EQ(ReadFile(record), "1704067200.999\n1704067200.500\n");
}

// --- Against the stand-in time server -------------------------------------------------

struct Answer {
    std::vector<uint8_t> bytes;
    // The sender's port, so a test can tell a reply from the server's port from one sent from
    // elsewhere.
    uint16_t fromPort = 0;
};

// Sends `request` to the server on 127.0.0.1 and waits for one datagram.
std::optional<Answer> Ask(uint16_t port, const startup::SntpPacket& request, int waitMs = 5000) {
    // SOCK_CLOEXEC keeps the socket from leaking into child processes.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::optional<Answer> answer;
    // Only a send of the whole request counts; a failed or partial send skips to close and returns
    // nullopt.
    if (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&server),
               sizeof server) == static_cast<ssize_t>(request.size())) {
        pollfd p{fd, POLLIN, 0};
        // poll returns 1 only when the one socket is readable within waitMs; a timeout (0) or an
        // error (-1) gives nullopt.
        if (poll(&p, 1, waitMs) == 1) {
            Answer a;
            // 512 bytes leaves room for replies longer than the 48-byte header, such as ones with
            // extension fields.
            a.bytes.resize(512);
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const ssize_t n = recvfrom(fd, a.bytes.data(), a.bytes.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (n >= 0) {
                // Shrinks the buffer to the datagram's real size, which the reply check takes as
                // the reply length.
                a.bytes.resize(static_cast<size_t>(n));
                // Converted to host order so it compares directly with the port Start returned.
                a.fromPort = ntohs(from.sin_port);
                answer = a;
            }
        }
    }
    // The socket is closed on every path, including the failed send and the timeout.
    close(fd);
    return answer;
}

TEST(TimeServer, EachFaultIsDroppedOrEndsTheExchange) {
    sim::time::Server server;
    const uint16_t port = server.Start();
    struct Case {
        sim::time::Fault fault;
        SntpVerdict verdict;
    } cases[] = {
        {sim::time::Fault::None, SntpVerdict::Accept},
        {sim::time::Fault::Short, SntpVerdict::Drop},
        {sim::time::Fault::ZeroTime, SntpVerdict::Drop},
        {sim::time::Fault::WrongMode, SntpVerdict::Drop},
        {sim::time::Fault::LeapAlarm, SntpVerdict::Drop},
        {sim::time::Fault::WrongOriginate, SntpVerdict::Drop},
        {sim::time::Fault::Stratum0, SntpVerdict::EndExchange},
    };
    // A fresh request per case, so each reply's originate field is checked against its own
    // request.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        server.SetFault(c.fault);
        const startup::SntpPacket request = startup::MakeSntpRequest();
        const auto answer = Ask(port, request);
        ASSERT_TRUE(answer.has_value());
        // All of these faults still answer from the server's own port.
        EXPECT_EQ(answer->fromPort, port);
        EXPECT_EQ(
            startup::CheckSntpReply(answer->bytes.data(), answer->bytes.size(), request).verdict,
            c.verdict);
    }

    // The other-port reply is a good packet from a sender that is not the server.
    server.SetFault(sim::time::Fault::OtherPort);
    const auto other = Ask(port, startup::MakeSntpRequest());
    ASSERT_TRUE(other.has_value());
    // The reply comes from a port other than the server's; judging such a sender is left to the
    // caller.
    EXPECT_NE(other->fromPort, port);

    // Silence reads the request and answers nothing.
    server.SetFault(sim::time::Fault::Silence);
    const int before = server.Requests();
    // A short 300 ms wait, since no answer is expected.
    EXPECT_FALSE(Ask(port, startup::MakeSntpRequest(), 300).has_value());
    // The request counter shows the server did read the request even though nothing came back.
    EXPECT_EQ(server.Requests(), before + 1);
}

TEST(TimeServer, FixedTimesGive500And999MillisecondsAndTheOffsetMovesTheTime) {
    test_support::TempDir dir;
    const fs::path record = dir.path() / "clock.txt";
    sim::time::Server server;
    const uint16_t port = server.Start();
    // Half a second and the largest fraction, recorded as .500 and .999.
    for (uint32_t fraction : {2147483648u, 4294967295u}) {
        server.SetFixedTime(3913056000u, fraction);
        const startup::SntpPacket request = startup::MakeSntpRequest();
        const auto answer = Ask(port, request);
        ASSERT_TRUE(answer.has_value());
        const auto check =
            startup::CheckSntpReply(answer->bytes.data(), answer->bytes.size(), request);
        ASSERT_EQ(check.verdict, SntpVerdict::Accept) << check.reason;
        EXPECT_TRUE(startup::SetClockFromSntpReply(check, startup::RecordingClockSetter(record)));
    }
    // The record lines follow the loop's order.
    EXPECT_EQ(ReadFile(record), "1704067200.500\n1704067200.999\n");

    // The machine's time moved by the offset (a day, far beyond any delay).
    server.ClearFixedTime();
    server.SetOffset(std::chrono::hours(24));
    const startup::SntpPacket request = startup::MakeSntpRequest();
    const auto answer = Ask(port, request);
    ASSERT_TRUE(answer.has_value());
    const auto check = startup::CheckSntpReply(answer->bytes.data(), answer->bytes.size(), request);
    ASSERT_EQ(check.verdict, SntpVerdict::Accept);
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const int64_t served = startup::SntpToInstant(check.seconds, check.fraction).unixSeconds;
    // The 23 to 25 hour window leaves room for any delay between the server's reading and this
    // clock reading.
    EXPECT_GT(served - now, 23 * 3600);
    EXPECT_LT(served - now, 25 * 3600);
}

}  // namespace
