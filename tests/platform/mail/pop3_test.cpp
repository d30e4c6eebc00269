// The mail library's reading of POP3 listings and its choice of the mails
// one receive fetches, skips or leaves for the next, and its settings file
// (no servers).
#include "platform/mail/pop3.h"

#include <gtest/gtest.h>

#include "platform/mail/settings.h"

namespace {

using ostrel::kUnknownSize;
using ostrel::MailStep;

// ParseListings takes the UIDL text first and the LIST text second. It keeps the UIDL lines in
// their order. It drops the blank line, the line with no number, numbers 0 and -3, and "4" with no
// uid. It accepts " 5  e-e  extra" despite the leading space and the third word. Each size is
// found by number in LIST. "12x" and a 20-digit size that overflows both become kUnknownSize, and
// LIST's 7, missing from UIDL, makes no mail.
TEST(MailListings, UidlOrderWithTheSizesOfList) {
    const auto mails = ostrel::ParseListings(
        "1 aaa\r\n2 bbb\r\n\r\nnot a line\r\n0 zero\r\n-3 neg\r\n4\r\n 5  e-e  extra\r\n6 ccc\r\n",
        "2 300\r\n1 1200\r\n5 12x\r\n6 99999999999999999999\r\n7 10\r\n");
    // The nine UIDL lines keep 1, 2, 5 and 6.
    ASSERT_EQ(mails.size(), 4u);
    const struct {
        long number;
        const char* uid;
        uint64_t size;
    } expected[] = {
        {1, "aaa", 1200}, {2, "bbb", 300}, {5, "e-e", kUnknownSize}, {6, "ccc", kUnknownSize}};
    for (size_t i = 0; i < mails.size(); ++i) {
        EXPECT_EQ(mails[i].number, expected[i].number) << i;
        EXPECT_EQ(mails[i].uid, expected[i].uid) << i;
        EXPECT_EQ(mails[i].size, expected[i].size) << i;
    }
    // LIST alone yields nothing; only UIDL lines make mails.
    EXPECT_TRUE(ostrel::ParseListings("", "1 20").empty());
}

// FirstNewMail gives the index just after the mail whose uid is the last id seen.
TEST(MailListings, FirstNewMailIsAfterTheLastId) {
    const auto mails = ostrel::ParseListings("1 a\n2 b\n3 c\n", "");
    EXPECT_EQ(ostrel::FirstNewMail(mails, ""), 0u);
    EXPECT_EQ(ostrel::FirstNewMail(mails, "a"), 1u);
    // "c" is the last mail, so 3 equals the size and nothing is new.
    EXPECT_EQ(ostrel::FirstNewMail(mails, "c"), 3u);
    EXPECT_EQ(ostrel::FirstNewMail(mails, "gone"), 0u);  // no longer there: all again
}

// ParseByteSize reads a decimal count with an optional k or m suffix in either case, ignoring
// surrounding spaces; 20M is 20 << 20 = 20971520. Any refused text gives 0: a bare suffix, a sign,
// G, a fraction, or a value as large as 2000000M.
TEST(MailListings, ByteSizeSettings) {
    const struct {
        const char* text;
        uint64_t size;
    } cases[] = {
        {"20971520", 20971520},
        {"20M", 20u << 20},
        {" 512k ", 512u << 10},
        {"1m", 1u << 20},
        {"0", 0},
        {"", 0},
        {"M", 0},
        {"-5", 0},
        {"5G", 0},
        {"1.5M", 0},
        {"2000000M", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ostrel::ParseByteSize(c.text), c.size) << c.text;
}

// NextMailStep takes the mail's size, the bytes held so far in this receive, the mails filled so
// far, the capacity, and the limits.
TEST(MailListings, StepsOfOneReceive) {
    ostrel::ReceiveLimits limits;
    limits.maxMail = 100;
    limits.maxPoll = 250;
    const struct {
        uint64_t size, held;
        int filled;
        MailStep step;
    } cases[] = {
        {100, 0, 0, MailStep::Fetch},            // at the limit
        {101, 0, 0, MailStep::Skip},             // over it
        {101, 0, 100, MailStep::Skip},           // skipped also with no room left
        {50, 0, 100, MailStep::Stop},            // capacity reached
        {100, 150, 1, MailStep::Fetch},          // fills the poll exactly
        {100, 151, 2, MailStep::Stop},           // would go over it
        {10, 300, 3, MailStep::Stop},            // over it already
        {kUnknownSize, 0, 0, MailStep::Fetch},   // the first one always comes
        {kUnknownSize, 151, 1, MailStep::Stop},  // counted as maxmail
        {kUnknownSize, 150, 1, MailStep::Fetch},
    };
    // The fourth argument, 100, is the capacity that filled is compared with.
    for (const auto& c : cases)
        EXPECT_EQ(ostrel::NextMailStep(c.size, c.held, c.filled, 100, limits), c.step)
            << c.size << " after " << c.held;
    // The first mail of a receive comes even when it alone is over maxpoll.
    limits.maxPoll = 50;
    // With nothing held and none filled, 80 bytes over maxPoll 50 is still fetched.
    EXPECT_EQ(ostrel::NextMailStep(80, 0, 0, 100, limits), MailStep::Fetch);
}

// Section and value names match in any case, and the last require wins. require takes only yes or
// no, and each key counts only in its own section. A deadline of 0, a negative one, one above
// 86400 or a fractional one leaves the default, and so does an unknown section. maxpoll defaults
// to 40M.
TEST(MailSettings, OstrelIni) {
    using std::chrono::seconds;
    const ostrel::Settings defaults;
    EXPECT_FALSE(defaults.requireTls);
    EXPECT_EQ(defaults.receiveDeadline, seconds(900));
    EXPECT_EQ(defaults.sendDeadline, seconds(600));
    const struct {
        const char* text;
        bool requireTls;
        seconds receive, send;
        uint64_t maxPoll;
    } cases[] = {
        {"", false, seconds(900), seconds(600), 40u << 20},
        {"[TLS]\r\nrequire = YES\r\n", true, seconds(900), seconds(600), 40u << 20},
        {"[tls]\nrequire=yes\nrequire=no\n", false, seconds(900), seconds(600), 40u << 20},
        {"[tls]\nrequire=1\n", false, seconds(900), seconds(600), 40u << 20},  // only yes or no
        {"[receive]\nrequire=yes\n", false, seconds(900), seconds(600), 40u << 20},
        {"[receive]\ndeadline=1800\nmaxpoll=80M\n[send]\ndeadline=120s\n", false, seconds(1800),
         seconds(120), 80u << 20},
        {"[send]\ndeadline=0\n[receive]\ndeadline=-5\n", false, seconds(900), seconds(600),
         40u << 20},
        {"[receive]\ndeadline=86401\n[send]\ndeadline=1.5\n", false, seconds(900), seconds(600),
         40u << 20},
        {"[ports]\ndeadline=5\n", false, seconds(900), seconds(600), 40u << 20},
    };
    for (const auto& c : cases) {
        // Each case is parsed from fresh text, so no case carries over into the next.
        const ostrel::Settings s = ostrel::ParseSettings(c.text);
        EXPECT_EQ(s.requireTls, c.requireTls) << c.text;
        EXPECT_EQ(s.receiveDeadline, c.receive) << c.text;
        EXPECT_EQ(s.sendDeadline, c.send) << c.text;
        EXPECT_EQ(s.limits.maxPoll, c.maxPoll) << c.text;
    }
    const ostrel::Settings s =
        ostrel::ParseSettings("[ports]\n25=2525\n110=x\n[tls]\ncafile= /ca.pem \n");
    EXPECT_EQ(s.ports, (std::map<int, int>{{25, 2525}}));
    EXPECT_EQ(s.caFile, "/ca.pem");
    // 86400 is accepted while 86401 fell back above; a bare "s" with no digits gives zero.
    EXPECT_EQ(ostrel::ParseSeconds(" 86400 "), seconds(86400));
    EXPECT_EQ(ostrel::ParseSeconds("s"), seconds(0));
}

}  // namespace
