/*
 * Implements the part of the SNTP exchange that needs no window. ReadTimeServerFile yields the
 * server's address. MakeSntpRequest builds a request with a random transmit timestamp, which
 * CheckSntpReply later compares with each datagram's originate timestamp. An accepted check's
 * seconds and fraction pass through SntpToInstant to a ClockSetter by way of
 * SetClockFromSntpReply. ClockSetterFromEnvironment chooses the setter from FENNIMAR_CLOCK_SETTER,
 * and the three setter kinds share only the ClockSetter signature.
 */
#include "client/startup/TimeSync.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>

#include "platform/log/log.h"
#include "platform/text/text.h"
#include "platform/xml/xml.h"

namespace startup {

namespace {

constexpr const char* kLogWhere = "TimeSync";

// Reads four bytes big-endian, the byte order SNTP uses for its fields: the bytes 01 02 03 04 give
// 0x01020304.
uint32_t ReadBe32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Reads two big-endian words, high word first; used for the eight-byte timestamps at offsets 24
// and 40.
uint64_t ReadBe64(const uint8_t* p) { return (uint64_t{ReadBe32(p)} << 32) | ReadBe32(p + 4); }

void SetWhy(std::string* why, std::string text) {
    if (why) *why = std::move(text);
}

// getrandom is used only when it fills all eight bytes; otherwise two 32-bit draws of
// std::random_device make the value. The loop repeats on zero, so the request's transmit timestamp
// is never zero.
uint64_t RandomNonZero() {
    uint64_t value = 0;
    while (value == 0) {
        if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
            std::random_device device;
            value = (uint64_t{device()} << 32) | device();
        }
    }
    return value;
}

}  // namespace

std::string SntpSocketErrorText(int code) {
    return "Socket failed with error " + std::to_string(code) + "\n";
}

std::optional<TimeServerAddress> ReadTimeServerFile(const std::filesystem::path& file,
                                                    std::string* why) {
    std::string error;
    // A document of its own: the read never disturbs another reader's document.
    const auto doc = platform::xml::Document::LoadFile(file, &error);
    if (!doc) {
        SetWhy(why, "the time-server file does not load: " + error);
        return std::nullopt;
    }
    const platform::xml::Element root = doc->Root();
    const platform::xml::Element ipElement = root.FirstChild("ServerIP");
    const platform::xml::Element portElement = root.FirstChild("ServerPort");
    if (!ipElement || !portElement) {
        SetWhy(why, "the time-server file lacks ServerIP or ServerPort");
        return std::nullopt;
    }
    TimeServerAddress address;
    address.ip = platform::text::Trim(ipElement.Text());
    // inet_pton serves only as a check: the parsed address is discarded, and `ip` keeps the
    // trimmed text.
    in_addr parsed{};
    if (inet_pton(AF_INET, address.ip.c_str(), &parsed) != 1) {
        SetWhy(why, "ServerIP is not a dotted-decimal IPv4 address");
        return std::nullopt;
    }
    const std::string portText(platform::text::Trim(portElement.Text()));
    unsigned port = 0;
    const char* end = portText.data() + portText.size();
    // from_chars must consume the whole trimmed text. "80x" stops early (ptr differs from end),
    // "-1" and "99999999999" give an error code, and 0 or 70000 fail the range test, so each of
    // them is refused.
    const auto [ptr, ec] = std::from_chars(portText.data(), end, port);
    if (portText.empty() || ec != std::errc() || ptr != end || port == 0 || port > 65535) {
        SetWhy(why, "ServerPort is not a port number");
        return std::nullopt;
    }
    address.port = static_cast<uint16_t>(port);
    return address;
}

SntpPacket MakeSntpRequest() { return MakeSntpRequest(RandomNonZero()); }

SntpPacket MakeSntpRequest(uint64_t transmit) {
    SntpPacket packet{};
    packet[0] = 0x0B;
    // Writes the transmit value big-endian into bytes 40 to 47. For i = 0, bits 63 to 56 go into
    // byte 40; for i = 7, the lowest byte goes into byte 47. SntpTransmitTimestamp therefore reads
    // back the same value.
    for (int i = 0; i < 8; ++i) packet[40 + i] = static_cast<uint8_t>(transmit >> (56 - 8 * i));
    return packet;
}

uint64_t SntpTransmitTimestamp(const SntpPacket& request) { return ReadBe64(request.data() + 40); }

SntpReplyCheck CheckSntpReply(const uint8_t* data, std::size_t size, const SntpPacket& request) {
    SntpReplyCheck check;
    // Every early return keeps the default Drop verdict, so a short, foreign or unsynchronised
    // datagram is ignored and the wait goes on.
    if (data == nullptr || size < kSntpPacketSize) {
        check.reason = "reply of " + std::to_string(size) + " bytes, shorter than 48";
        return check;
    }
    // Byte 0 packs the leap indicator in its top two bits, the version in the middle and the mode
    // in its low three bits.
    const int leap = data[0] >> 6;
    const int mode = data[0] & 0x07;
    const int stratum = data[1];
    if (mode != 4) {
        check.reason = "reply in mode " + std::to_string(mode) + ", not a server's";
        return check;
    }
    // The originate timestamp echoes our transmit timestamp: only then is the
    // datagram an answer to this request.
    if (ReadBe64(data + 24) != SntpTransmitTimestamp(request)) {
        check.reason = "reply does not answer our request (originate timestamp differs)";
        return check;
    }
    // Stratum 0 is checked only after the originate timestamp has matched, so only a datagram that
    // answers this request can end the exchange. Bytes 12 to 15 carry the server's code, and
    // unprintable bytes appear as '?' in the log text.
    if (stratum == 0) {
        check.verdict = SntpVerdict::EndExchange;
        std::string code;
        for (int i = 12; i < 16; ++i) {
            const char c = static_cast<char>(data[i]);
            code += (c >= 0x20 && c < 0x7F) ? c : '?';
        }
        check.reason = "the time server refuses service (stratum 0, code " + code + ")";
        return check;
    }
    // Leap indicator 3 and stratum above 15 keep the Drop verdict: the reply is reported as
    // unusable, but the exchange is not ended.
    if (leap == 3) {
        check.reason = "the time server is not synchronised (leap indicator 3)";
        return check;
    }
    if (stratum > 15) {
        check.reason = "reply with stratum " + std::to_string(stratum);
        return check;
    }
    check.seconds = ReadBe32(data + 40);
    check.fraction = ReadBe32(data + 44);
    // An all-zero transmit timestamp carries no time and is dropped.
    if (check.seconds == 0 && check.fraction == 0) {
        check.reason = "reply with a zero transmit timestamp";
        return check;
    }
    check.verdict = SntpVerdict::Accept;
    return check;
}

SntpInstant SntpToInstant(uint32_t seconds, uint32_t fraction) {
    SntpInstant instant;
    // Era 0 (1900 to 2036) has the top bit set; with it clear the seconds
    // count from 2036-02-07 06:28:16 UTC.
    const int64_t eraBase = (seconds & 0x80000000u) ? 0 : (int64_t{1} << 32);
    // Example: seconds 0 has the top bit clear, so eraBase is 2^32 and unixSeconds is 4294967296 −
    // 2208988800 = 2085978496. Seconds 2208988800 has the top bit set and gives 0.
    instant.unixSeconds = int64_t{seconds} + eraBase - kNtpUnixOffset;
    // Scales the fraction to milliseconds and truncates: 0x80000000 gives 500 and 0xFFFFFFFF gives
    // 999, so the result never reaches 1000.
    instant.milliseconds = static_cast<int>((uint64_t{fraction} * 1000) >> 32);
    return instant;
}

ClockSetter SystemClockSetter() {
    return [](const SntpInstant& utc, std::string* why) {
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(utc.unixSeconds);
        // Converts milliseconds to nanoseconds: 250 ms gives 250000000 ns.
        ts.tv_nsec = static_cast<long>(utc.milliseconds) * 1000000L;
        if (clock_settime(CLOCK_REALTIME, &ts) != 0) {
            SetWhy(why, std::string("cannot set the system clock: ") + std::strerror(errno));
            return false;
        }
        return true;
    };
}

ClockSetter RecordingClockSetter(std::filesystem::path file) {
    return [file = std::move(file)](const SntpInstant& utc, std::string* why) {
        char ms[8];
        // Writes three digits with leading zeros so the line reads as a decimal: 12 s and 7 ms
        // give "12.007".
        std::snprintf(ms, sizeof ms, "%03d", utc.milliseconds);
        // The file is opened anew in append mode on every call, and the stream state is checked
        // after the flush. A file that cannot be opened and a write that fails both give false.
        std::ofstream out(file, std::ios::app | std::ios::binary);
        out << utc.unixSeconds << '.' << ms << '\n';
        out.flush();
        if (!out) {
            SetWhy(why, "cannot set: the clock record file cannot be written");
            return false;
        }
        return true;
    };
}

ClockSetter RefusingClockSetter(std::string reason) {
    return [reason = std::move(reason)](const SntpInstant&, std::string* why) {
        SetWhy(why, reason);
        return false;
    };
}

ClockSetter ClockSetterFromEnvironment() {
    const char* value = std::getenv(kClockSetterVariable);
    const std::string text = value ? value : "";
    if (text.empty() || text == "system") return SystemClockSetter();
    constexpr std::string_view kRecord = "record:";
    // At least one character must follow the prefix: "record:" alone names no file and falls
    // through to the refusing setter.
    if (text.size() > kRecord.size() && text.compare(0, kRecord.size(), kRecord) == 0) {
        return RecordingClockSetter(text.substr(kRecord.size()));
    }
    platform::log::Error(kLogWhere, std::string(kClockSetterVariable) +
                                        " is neither \"system\" nor \"record:<file>\"; the "
                                        "clock will not be set");
    return RefusingClockSetter(std::string("cannot set: ") + kClockSetterVariable +
                               " names no clock setter");
}

bool SetClockFromSntpReply(const SntpReplyCheck& reply, const ClockSetter& setter) {
    // A Drop or EndExchange reply, or an empty setter, returns false without calling the setter
    // and without logging.
    if (reply.verdict != SntpVerdict::Accept || !setter) return false;
    const SntpInstant instant = SntpToInstant(reply.seconds, reply.fraction);
    std::string why;
    if (!setter(instant, &why)) {
        // When a setter refuses without giving a reason, the log shows the generic "cannot set".
        platform::log::Error(
            kLogWhere, "the clock was not set: " + (why.empty() ? std::string("cannot set") : why));
        return false;
    }
    platform::log::Info(kLogWhere, "the time server's time was accepted by the clock setter");
    return true;
}

}  // namespace startup
