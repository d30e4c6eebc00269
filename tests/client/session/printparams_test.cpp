/*
 * Checks Printparams' time helpers and DatabasePath. EpochMsFromFields reads fields as UTC and
 * LocalEpochMsFromFields reads them in the TZ zone, and both reject impossible fields. The day and
 * month helpers round an instant down to local midnight. FormatEpochMs parses millisecond text the
 * same way in every locale and prints local time. ZoneTest sets TZ per test and restores it
 * afterwards.
 */
#include "client/session/Printparams.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using Printparams::EpochMsFromFields;
using Printparams::FormatEpochMs;
using Printparams::LocalDayStartEpochMs;
using Printparams::LocalEpochMsFromFields;
using Printparams::LocalMonthStartEpochMs;

// 1970 to 2011 holds 42 years with 10 leap years, so 15340 days × 86400000 ms.
constexpr int64_t kJan2012Utc = 1325376000000;  // 2012-01-01 00:00:00 UTC
constexpr int64_t kHour = 3600 * 1000;

// Sets the process's time zone for one test and restores it afterwards.
class ZoneTest : public ::testing::Test {
protected:
    // The caller's TZ is saved, or noted as absent, so it can be put back.
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
    }
    // tzset makes the C library re-read TZ; without it the restored zone would not take effect.
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // Tests call this to switch zones mid-test.
    static void Zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

using EpochFieldsTest = ZoneTest;

TEST_F(EpochFieldsTest, FieldsAreTakenAsUtcWhateverTheZone) {
    struct Case {
        int16_t y, mo, d, h, mi, s, ms;
        int64_t expected;
    };
    const Case cases[] = {
        {1970, 1, 1, 0, 0, 0, 0, 0},
        {2012, 1, 1, 0, 0, 0, 0, kJan2012Utc},
        {1969, 12, 31, 23, 59, 59, 999, -1},
        {2024, 2, 29, 16, 30, 15, 250, 1709224215250},
        {2100, 1, 1, 0, 0, 0, 0, 4102444800000},  // beyond 2038
    };
    // The same expected values hold in both zones, which shows the zone is ignored.
    for (const char* tz : {"Asia/Shanghai", "UTC"}) {
        Zone(tz);
        for (const Case& c : cases) {
            EXPECT_EQ(EpochMsFromFields(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), c.expected)
                << tz << " " << c.y << "-" << c.mo << "-" << c.d;
        }
    }
}

// Each case is impossible: 29 Feb in a non-leap year, month 13 or 0, 31 April, day 0, hour 24,
// minute or second 60, 1000 ms, a negative hour. Both functions must reject them alike.
TEST(EpochFields, InvalidFieldsAreRejected) {
    struct Case {
        int16_t y, mo, d, h, mi, s, ms;
    };
    const Case cases[] = {
        {2023, 2, 29, 0, 0, 0, 0}, {2024, 13, 1, 0, 0, 0, 0}, {2024, 0, 1, 0, 0, 0, 0},
        {2024, 4, 31, 0, 0, 0, 0}, {2024, 1, 0, 0, 0, 0, 0},  {2024, 1, 1, 24, 0, 0, 0},
        {2024, 1, 1, 0, 60, 0, 0}, {2024, 1, 1, 0, 0, 60, 0}, {2024, 1, 1, 0, 0, 0, 1000},
        {2024, 1, 1, -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(EpochMsFromFields(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms),
                     std::invalid_argument);
        EXPECT_THROW(LocalEpochMsFromFields(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms),
                     std::invalid_argument);
    }
}

using LocalTimeTest = ZoneTest;

// Shanghai is UTC+8 without daylight saving, so 08:00 local on 2012-01-01 is exactly midnight UTC.
TEST_F(LocalTimeTest, LocalFieldsGiveTheTrueUtcInstant) {
    Zone("Asia/Shanghai");
    EXPECT_EQ(LocalEpochMsFromFields(2012, 1, 1, 8, 0, 0, 0), kJan2012Utc);
    // Local midnight on the 1st is 16:00 UTC of the day before.
    EXPECT_EQ(LocalEpochMsFromFields(2024, 3, 1, 0, 0, 0, 500),
              EpochMsFromFields(2024, 2, 29, 16, 0, 0, 500));
    EXPECT_EQ(LocalEpochMsFromFields(2040, 1, 1, 0, 0, 0, 0),
              EpochMsFromFields(2039, 12, 31, 16, 0, 0, 0));
    Zone("UTC");
    EXPECT_EQ(LocalEpochMsFromFields(2024, 3, 1, 0, 0, 0, 500),
              EpochMsFromFields(2024, 3, 1, 0, 0, 0, 500));
}

TEST_F(LocalTimeTest, MonthStartIsLocalMidnightOfTheFirst) {
    Zone("Asia/Shanghai");
    const int64_t monthStart = EpochMsFromFields(2024, 2, 29, 16, 0, 0, 0);  // 03-01 00:00 +08
    const int64_t threeAm = LocalEpochMsFromFields(2024, 3, 1, 3, 0, 0, 0);

    // 03:00 local on 1 March rounds down to 00:00 local, which is 16:00 UTC on 29 February.
    EXPECT_EQ(LocalMonthStartEpochMs(threeAm), monthStart);
    EXPECT_EQ(LocalMonthStartEpochMs(monthStart), monthStart);
    // An amount added at 03:00 local on the 1st lies inside the month; with the
    // fields taken as UTC the month would only begin at 08:00 local.
    EXPECT_GE(threeAm, monthStart);
    // 03:00 local is 19:00 UTC on 29 February, still before 1 March in UTC.
    EXPECT_LT(threeAm, EpochMsFromFields(2024, 3, 1, 0, 0, 0, 0));
    // One millisecond before local midnight still belongs to February.
    EXPECT_EQ(LocalMonthStartEpochMs(monthStart - 1), EpochMsFromFields(2024, 1, 31, 16, 0, 0, 0));
    // Year change and a date beyond 2038.
    EXPECT_EQ(LocalMonthStartEpochMs(LocalEpochMsFromFields(2040, 1, 20, 23, 59, 59, 999)),
              EpochMsFromFields(2039, 12, 31, 16, 0, 0, 0));

    Zone("UTC");
    EXPECT_EQ(LocalMonthStartEpochMs(EpochMsFromFields(2024, 3, 15, 12, 0, 0, 0)),
              EpochMsFromFields(2024, 3, 1, 0, 0, 0, 0));
    EXPECT_EQ(LocalMonthStartEpochMs(EpochMsFromFields(2024, 3, 1, 0, 0, 0, 0)),
              EpochMsFromFields(2024, 3, 1, 0, 0, 0, 0));
}

TEST_F(LocalTimeTest, DayStartIsLocalMidnight) {
    Zone("Asia/Shanghai");
    const int64_t midnight = LocalEpochMsFromFields(2024, 3, 1, 0, 0, 0, 0);
    // 07:59 local still belongs to the same day.
    EXPECT_EQ(LocalDayStartEpochMs(midnight + 7 * kHour + 59 * 60000), midnight);
    EXPECT_EQ(LocalDayStartEpochMs(midnight + 23 * kHour), midnight);
    // One millisecond before midnight falls in the previous day, exactly 24 hours earlier since
    // the zone has no DST.
    EXPECT_EQ(LocalDayStartEpochMs(midnight - 1), midnight - 24 * kHour);
    EXPECT_EQ(LocalDayStartEpochMs(LocalEpochMsFromFields(2050, 6, 30, 9, 0, 0, 0)),
              EpochMsFromFields(2050, 6, 29, 16, 0, 0, 0));
    Zone("UTC");
    EXPECT_EQ(LocalDayStartEpochMs(EpochMsFromFields(2024, 3, 1, 7, 0, 0, 0)),
              EpochMsFromFields(2024, 3, 1, 0, 0, 0, 0));
    // Before 1970 the day still starts at its own midnight.
    EXPECT_EQ(LocalDayStartEpochMs(-1), EpochMsFromFields(1969, 12, 31, 0, 0, 0, 0));
}

using FormatTest = ZoneTest;

TEST_F(FormatTest, FormatsInLocalTime) {
    struct Case {
        const char* tz;
        const char* text;
        const char* expected;
    };
    // 2147483648000 is 2^31 seconds, one past the largest 32-bit second count, and still formats
    // as 03:14:08.
    const Case cases[] = {
        {"Asia/Shanghai", "1325376000000", "2012-01-01 08:00:00\n"},
        {"UTC", "1325376000000", "2012-01-01 00:00:00\n"},
        {"Asia/Shanghai", "1325376000999", "2012-01-01 08:00:00\n"},  // ms dropped
        {"Asia/Shanghai", " 1325376001000 ", "2012-01-01 08:00:01\n"},
        {"Asia/Shanghai", "+1325376000000", "2012-01-01 08:00:00\n"},
        {"Asia/Shanghai", "1325376000000.9", "2012-01-01 08:00:00\n"},
        {"Asia/Shanghai", "1.325376e12", "2012-01-01 08:00:00\n"},
        {"Asia/Shanghai", "4102444800000", "2100-01-01 08:00:00\n"},  // beyond 2038
        {"UTC", "2147483648000", "2038-01-19 03:14:08\n"},
        {"UTC", "0", "1970-01-01 00:00:00\n"},
        {"UTC", "-1000", "1969-12-31 23:59:59\n"},
    };
    for (const Case& c : cases) {
        Zone(c.tz);
        EXPECT_EQ(FormatEpochMs(c.text), c.expected) << c.tz << " '" << c.text << "'";
    }
}

// A decimal comma locale must not change parsing: '.' is still the decimal point and "1000,5" is
// rejected.
TEST_F(FormatTest, IgnoresTheUserLocale) {
    Zone("UTC");
    // A locale with a decimal comma must not change how the text is read.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "no locale with a decimal comma (scripts/install-deps installs locales-all)";
    EXPECT_EQ(FormatEpochMs("1000.5"), "1970-01-01 00:00:01\n");
    EXPECT_THROW(FormatEpochMs("1000,5"), std::invalid_argument);
    // The locale is reset so later tests run under "C".
    std::setlocale(LC_ALL, "C");
}

TEST(Format, TextThatIsNotANumberIsAnError) {
    // Hex, inner blanks, a lone sign, "nan" and an incomplete exponent are not numbers.
    for (const char* text : {"", "   ", "abc", "12x", "0x10", "1 2", "--5", "+", "nan", "1e"}) {
        EXPECT_THROW(FormatEpochMs(text), std::invalid_argument) << "'" << text << "'";
    }
    // These are numbers, but out of range: 9223372036854775808 is 2^63, one past the largest
    // int64.
    for (const char* text : {"1e30", "-1e30", "9223372036854775808", "inf"}) {
        EXPECT_THROW(FormatEpochMs(text), std::out_of_range) << "'" << text << "'";
    }
}

TEST(Now, FollowsTheSystemClock) {
    // Seconds are floored, so this is a lower bound; the next whole second is an upper bound.
    const int64_t before = static_cast<int64_t>(std::time(nullptr)) * 1000;
    const int64_t now = Printparams::NowEpochMs();
    const int64_t after = (static_cast<int64_t>(std::time(nullptr)) + 1) * 1000;
    EXPECT_GE(now, before);
    EXPECT_LT(now, after);
}

// 259 bytes is "/" plus 254 letters plus ".txt".
TEST(DatabasePath, KeepsAtMost259Bytes) {
    Printparams::DatabasePath path;
    const std::string longest = "/" + std::string(254, 'a') + ".txt";
    ASSERT_EQ(longest.size(), 259u);
    path.Set(longest);
    EXPECT_EQ(path.str(), longest);

    // An overlong value throws length_error and leaves the stored path as it was.
    EXPECT_THROW(path.Set(longest + "x"), std::length_error);
    EXPECT_EQ(path.str(), longest);  // unchanged, never truncated
    // An embedded zero byte makes the assignment throw invalid_argument, again without changing
    // the value.
    EXPECT_THROW(path = std::string("/db\0x", 5), std::invalid_argument);
    EXPECT_EQ(path.str(), longest);

    // LocalDatabasePath is a global DatabasePath that takes a plain literal and gives it back
    // through c_str.
    Printparams::LocalDatabasePath = "/opt/Fennimar/DB/Fennimar.txt";
    EXPECT_STREQ(Printparams::LocalDatabasePath.c_str(), "/opt/Fennimar/DB/Fennimar.txt");
}

}  // namespace
