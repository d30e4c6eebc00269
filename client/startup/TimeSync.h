// Time synchronisation with the configured time server: one SNTP exchange per
// run. This unit holds what needs no window: the time-server file, the request,
// the checks a reply must pass, the conversion of its transmit time and the
// setting of the clock. The main window owns the socket and the timers.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace startup {

inline constexpr std::size_t kSntpPacketSize = 48;
// Seconds from 1900-01-01 to 1970-01-01.
inline constexpr int64_t kNtpUnixOffset = 2208988800;
// The time-server file, in the program folder.
inline constexpr const char* kTimeServerFile = "TimeServerAddr.xml";

// Panel 5 texts of the exchange.
inline constexpr const char* kSntpStartText = "开始更新客户机时间";
inline constexpr const char* kSntpCannotSendText = "无法连接网络！";
inline constexpr const char* kSntpRetryText = "正在重试！";
inline constexpr const char* kSntpSetText = "客户机时间更新成功！";
// Formatted with the socket's error code.
std::string SntpSocketErrorText(int code);

struct TimeServerAddress {
    std::string ip;  // dotted-decimal IPv4
    uint16_t port = 0;
};

// Reads "ServerIP" and "ServerPort" from the time-server file. Nullopt with
// the reason in `why` when the file does not load, an element is missing, the
// address is not dotted-decimal IPv4 text (host names are not resolved) or the
// port is not a number from 1 to 65535.
std::optional<TimeServerAddress> ReadTimeServerFile(const std::filesystem::path& file,
                                                    std::string* why = nullptr);

using SntpPacket = std::array<uint8_t, kSntpPacketSize>;

// A client request: byte 0 = 0x0B (no leap warning, version 1, mode 3), the
// transmit timestamp (bytes 40 to 47) random so that the reply's originate
// timestamp ties it to this request. Never zero.
SntpPacket MakeSntpRequest();
// The same with the transmit timestamp given (tests, the fuzz target).
SntpPacket MakeSntpRequest(uint64_t transmit);
// The transmit timestamp of a request.
uint64_t SntpTransmitTimestamp(const SntpPacket& request);

enum class SntpVerdict {
    Accept,       // the reply sets the clock
    Drop,         // not an answer to our request: ignored, the wait goes on
    EndExchange,  // the server refuses service (stratum 0): no clock set, no retry
};

struct SntpReplyCheck {
    SntpVerdict verdict = SntpVerdict::Drop;
    uint32_t seconds = 0;   // transmit timestamp, seconds since 1900 (in its era)
    uint32_t fraction = 0;  // units of 2^-32 s
    std::string reason;     // why it was dropped or ended, for the log
};

// Checks a datagram that came from the server's address and port against our
// request: at least 48 bytes, mode 4 (server), originate timestamp = our
// transmit timestamp, then stratum 0 ends the exchange; otherwise leap
// indicator not 3, stratum 1 to 15 and a transmit timestamp other than zero.
SntpReplyCheck CheckSntpReply(const uint8_t* data, std::size_t size, const SntpPacket& request);

// The instant of an SNTP timestamp: RFC 4330's era rule (seconds with the top
// bit clear lie after 2036-02-07, in era 1) in 64-bit arithmetic.
struct SntpInstant {
    int64_t unixSeconds = 0;
    int milliseconds = 0;  // whole milliseconds of the fraction, 0 to 999
};
SntpInstant SntpToInstant(uint32_t seconds, uint32_t fraction);

// Sets the system clock to a UTC instant; false with the reason in `why` when
// it was not set.
using ClockSetter = std::function<bool(const SntpInstant& utc, std::string* why)>;

// clock_settime(CLOCK_REALTIME): needs the right to set the time.
ClockSetter SystemClockSetter();
// Sets nothing: appends "<unix seconds>.<milliseconds>" and a line break to
// `file` (tests and the demo, which must not set the machine's clock).
ClockSetter RecordingClockSetter(std::filesystem::path file);
// A setter that always refuses with `reason`.
ClockSetter RefusingClockSetter(std::string reason);

// The setter chosen by FENNIMAR_CLOCK_SETTER: unset, empty or "system" the
// system clock; "record:<file>" the recording setter; anything else refuses
// (logged), so that a mistyped switch never sets the machine's clock.
inline constexpr const char* kClockSetterVariable = "FENNIMAR_CLOCK_SETTER";
ClockSetter ClockSetterFromEnvironment();

// Sets the clock from an accepted reply's transmit timestamp; a refusal is
// logged with its reason. True when the clock was set.
bool SetClockFromSntpReply(const SntpReplyCheck& reply, const ClockSetter& setter);

}  // namespace startup
