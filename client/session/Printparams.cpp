/*
 * Holds the session's text globals and the local database path, and converts between calendar
 * fields and milliseconds since the epoch. EpochMsFromFields works in UTC through std::chrono,
 * while the local conversions go through the C library. FloorSeconds and LocalFields turn
 * milliseconds into local calendar fields, the caller changes those fields, and LocalSeconds turns
 * them back through mktime. Bad input throws invalid_argument, out_of_range or length_error.
 */
#include "client/session/Printparams.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "platform/clock/clock.h"
#include "platform/text/text.h"

namespace Printparams {

std::string LoginName;
std::string UserName;
std::string TaxpayerUserId;
std::string TaxRegisterNo;
std::string CurrentClientId;
std::string TaxpayerName;
std::string Tel;
std::string TaxpayerId;
std::string MainTaxBureau;
std::string DutyOrganName;

DatabasePath LocalDatabasePath;

// Throws and leaves the stored path unchanged when the path is longer than kMaxBytes or holds a
// zero byte.
void DatabasePath::Set(std::string_view path) {
    if (path.size() > kMaxBytes) {
        throw std::length_error("database path is " + std::to_string(path.size()) +
                                " bytes long; at most " + std::to_string(kMaxBytes) +
                                " are allowed");
    }
    // A zero byte would end the path early wherever it is handed on as a C string.
    if (path.find('\0') != std::string_view::npos) {
        throw std::invalid_argument("database path contains a zero byte");
    }
    path_.assign(path);
}

namespace {

constexpr int64_t kMsPerSecond = 1000;
// 86,400,000 ms; these calendar days have no leap seconds.
constexpr int64_t kMsPerDay = 86400 * kMsPerSecond;

// Checks the calendar fields; returns the valid date or throws.
std::chrono::year_month_day CheckedFields(int16_t year, int16_t month, int16_t day, int16_t hour,
                                          int16_t minute, int16_t second, int16_t millisecond) {
    const std::chrono::year_month_day date{std::chrono::year{year},
                                           std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    const bool timeOk = hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 &&
                        second <= 59 && millisecond >= 0 && millisecond <= 999;
    // The signed month and day are checked here, apart from the unsigned casts above, and
    // date.ok() catches days past the month's end. Example: 2023-02-29 fails ok() and throws.
    if (month < 1 || month > 12 || day < 1 || !date.ok() || !timeOk) {
        char text[96];
        std::snprintf(text, sizeof text, "invalid date and time %d-%d-%d %d:%d:%d.%d", year, month,
                      day, hour, minute, second, millisecond);
        throw std::invalid_argument(text);
    }
    return date;
}

// Whole seconds at or before `epochMs` (rounds towards minus infinity).
time_t FloorSeconds(int64_t epochMs) {
    // Example: -1500 ms gives -1 from the division and a remainder of -500, so seconds becomes -2,
    // the floor of -1.5.
    int64_t seconds = epochMs / kMsPerSecond;
    if (epochMs % kMsPerSecond < 0) --seconds;
    return static_cast<time_t>(seconds);
}

std::tm LocalFields(time_t seconds) {
    std::tm fields{};
    // localtime_r gives null when the seconds cannot be shown as local fields.
    if (localtime_r(&seconds, &fields) == nullptr) {
        throw std::out_of_range("time " + std::to_string(static_cast<long long>(seconds)) +
                                " s cannot be shown as a local time");
    }
    return fields;
}

// Local calendar fields (seconds precision) to seconds since the epoch.
int64_t LocalSeconds(std::tm fields) {
    // Lets mktime decide whether daylight time applies, instead of trusting the flag left by an
    // earlier conversion.
    fields.tm_isdst = -1;
    fields.tm_wday = -1;  // mktime sets it on success; -1 is also a valid result
    const time_t seconds = std::mktime(&fields);
    // mktime's -1 result cannot mark failure, because one second before the epoch is also -1. The
    // untouched tm_wday sentinel marks it instead.
    if (fields.tm_wday == -1) {
        throw std::out_of_range("local time cannot be converted");
    }
    return static_cast<int64_t>(seconds);
}

// Parses the whole of `text` as a decimal number and truncates it to a 64-bit
// integer.
int64_t ParseMilliseconds(std::string_view text) {
    const std::string_view original = text;
    text = platform::text::Trim(text, platform::text::kControlsAndSpace);
    // from_chars takes no leading '+', so one is dropped. Texts such as "++1" and "+-1" keep
    // theirs and fail.
    if (text.size() > 1 && text.front() == '+' && text[1] != '+' && text[1] != '-') {
        text.remove_prefix(1);
    }
    const auto notANumber = [&] {
        return std::invalid_argument("'" + std::string(original) + "' is not a valid number");
    };
    if (text.empty()) throw notANumber();
    const char* first = text.data();
    const char* last = text.data() + text.size();

    int64_t whole = 0;
    // The integer parse covers plain whole numbers. Text such as "12.5", or a count beyond 64
    // bits, falls through to the double parse.
    auto [intEnd, intError] = std::from_chars(first, last, whole);
    if (intEnd == last && intError == std::errc()) return whole;

    double value = 0;
    auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (end != last || error == std::errc::invalid_argument || std::isnan(value)) {
        throw notANumber();
    }
    // Fractions go toward zero: "-2.7" gives -2 and "1.9e3" gives 1900.
    value = std::trunc(value);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    // Infinity and overflowed values fail here. For example, "1e19" is at least 2^63 and throws
    // out_of_range.
    if (error == std::errc::result_out_of_range || !(value >= -kLimit && value < kLimit)) {
        throw std::out_of_range("'" + std::string(original) +
                                "' is out of range for a 64-bit millisecond count");
    }
    return static_cast<int64_t>(value);
}

}  // namespace

int64_t NowEpochMs() { return platform::clock::NowEpochMs(); }

int64_t EpochMsFromFields(int16_t year, int16_t month, int16_t day, int16_t hour, int16_t minute,
                          int16_t second, int16_t millisecond) {
    const auto date = CheckedFields(year, month, day, hour, minute, second, millisecond);
    // Days since 1970-01-01 in the proleptic Gregorian calendar, with no time zone. Example:
    // 1970-01-02 00:00:00.000 gives 1 day, so the result is 86,400,000.
    const int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    return days * kMsPerDay + ((hour * int64_t{60} + minute) * 60 + second) * kMsPerSecond +
           millisecond;
}

int64_t LocalEpochMsFromFields(int16_t year, int16_t month, int16_t day, int16_t hour,
                               int16_t minute, int16_t second, int16_t millisecond) {
    // The returned date is not used; the call only validates the fields and throws.
    CheckedFields(year, month, day, hour, minute, second, millisecond);
    std::tm fields{};
    // struct tm counts years from 1900 and months from 0.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // The milliseconds are added after the local conversion, which works in whole seconds.
    return LocalSeconds(fields) * kMsPerSecond + millisecond;
}

int64_t LocalMonthStartEpochMs(int64_t epochMs) {
    // Floors to whole seconds, takes the local date, sets day 1 and midnight, and converts back,
    // which gives the local month start in milliseconds.
    std::tm fields = LocalFields(FloorSeconds(epochMs));
    fields.tm_mday = 1;
    fields.tm_hour = fields.tm_min = fields.tm_sec = 0;
    return LocalSeconds(fields) * kMsPerSecond;
}

// Works like LocalMonthStartEpochMs but keeps the day, which gives local midnight of that date.
int64_t LocalDayStartEpochMs(int64_t epochMs) {
    std::tm fields = LocalFields(FloorSeconds(epochMs));
    fields.tm_hour = fields.tm_min = fields.tm_sec = 0;
    return LocalSeconds(fields) * kMsPerSecond;
}

// Parses the text as a millisecond count and formats its local time as "YYYY-MM-DD hh:mm:ss"
// followed by a newline. Milliseconds are not shown.
std::string FormatEpochMs(std::string_view text) {
    const int64_t ms = ParseMilliseconds(text);
    const std::tm fields = LocalFields(static_cast<time_t>(ms / kMsPerSecond));
    char out[64];
    const int n = std::snprintf(out, sizeof out, "%4lld-%02d-%02d %02d:%02d:%02d\n",
                                fields.tm_year + 1900LL, fields.tm_mon + 1, fields.tm_mday,
                                fields.tm_hour, fields.tm_min, fields.tm_sec);
    // n is the number of characters snprintf wrote, so the trailing newline is included.
    return std::string(out, static_cast<std::size_t>(n));
}

}  // namespace Printparams
