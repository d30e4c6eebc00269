/*
 * Turns a POP3 server's UIDL and LIST replies into numbered mails with ids and sizes, finds where
 * the new mails start after the last id seen, reads size settings, and decides per mail whether a
 * receive fetches, skips or stops. ParseListings reads LIST first into a number-to-size map, then
 * walks UIDL, so the result follows UIDL's order. FirstNewMail and NextMailStep then work on that
 * vector. NextMailStep keeps no state, so the caller carries the held bytes and count from one
 * mail to the next.
 */
#include "platform/mail/pop3.h"

#include <map>

#include "platform/text/text.h"

namespace ostrel {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of at most 19 digits (no sign); false otherwise.
bool ParseDecimal(std::string_view text, uint64_t& value) {
    // Nineteen digits keep the value below 10^19, which fits in uint64_t, so the loop cannot
    // overflow.
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// Calls `line` with the first two blank-separated words of every line.
template <typename F>
void ForEachPair(std::string_view text, F line) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view row = text.substr(0, end);
        // A last row without a newline empties text, so the loop ends after handling it.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        auto word = [&row]() {
            size_t a = row.find_first_not_of(" \t\r");
            if (a == std::string_view::npos) {
                row = {};
                return std::string_view();
            }
            size_t b = row.find_first_of(" \t\r", a);
            std::string_view w = row.substr(a, b == std::string_view::npos ? b : b - a);
            // row keeps the blank after the word, so the next call skips it; "1 abc\r" gives "1"
            // then "abc", and any further words are ignored.
            row = b == std::string_view::npos ? std::string_view() : row.substr(b);
            return w;
        };
        std::string_view first = word();
        std::string_view second = word();
        if (!first.empty() && !second.empty()) line(first, second);
    }
}

}  // namespace

std::vector<ListedMail> ParseListings(std::string_view uidl, std::string_view list) {
    std::map<long, uint64_t> sizes;
    ForEachPair(list, [&](std::string_view number, std::string_view octets) {
        uint64_t n = 0, size = 0;
        // Numbers of 0 or above 0x7fffffff are dropped so the cast to long keeps the value; a
        // number listed twice keeps its later size.
        if (ParseDecimal(number, n) && n > 0 && n <= 0x7fffffff && ParseDecimal(octets, size))
            sizes[static_cast<long>(n)] = size;
    });
    std::vector<ListedMail> mails;
    ForEachPair(uidl, [&](std::string_view number, std::string_view uid) {
        uint64_t n = 0;
        if (!ParseDecimal(number, n) || n == 0 || n > 0x7fffffff) return;
        ListedMail mail;
        mail.number = static_cast<long>(n);
        mail.uid = std::string(uid);
        // A UIDL number with no usable LIST line keeps kUnknownSize.
        auto size = sizes.find(mail.number);
        if (size != sizes.end()) mail.size = size->second;
        mails.push_back(std::move(mail));
    });
    return mails;
}

size_t FirstNewMail(const std::vector<ListedMail>& mails, std::string_view lastId) {
    size_t start = 0;
    // Each match overwrites start, so a uid listed twice starts after its last occurrence; no
    // match leaves 0.
    if (!lastId.empty())
        for (size_t i = 0; i < mails.size(); ++i)
            if (mails[i].uid == lastId) start = i + 1;
    return start;
}

uint64_t ParseByteSize(std::string_view text) {
    text = platform::text::Trim(text, platform::text::kSpaceTab);
    unsigned shift = 0;
    if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) shift = 10;
    if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) shift = 20;
    // Only one suffix letter is stripped: "2KM" ends in M, leaves "2K", fails to parse and gives
    // 0.
    if (shift != 0) text.remove_suffix(1);
    uint64_t value = 0;
    // At most 2^40 bytes: beyond that it is no size a mail could have.
    if (!ParseDecimal(text, value) || value == 0 || value > (uint64_t{1} << (40 - shift))) return 0;
    return value << shift;
}

MailStep NextMailStep(uint64_t listedSize, uint64_t heldBytes, int filled, int capacity,
                      const ReceiveLimits& limits) {
    // Skip is decided before capacity, so an oversize mail is passed over even when the receive is
    // full.
    if (listedSize != kUnknownSize && listedSize > limits.maxMail) return MailStep::Skip;
    if (filled >= capacity) return MailStep::Stop;
    // A mail of unknown size may be as large as the limit lets it be.
    const uint64_t expected = listedSize == kUnknownSize ? limits.maxMail : listedSize;
    // heldBytes > 0 lets the first mail through whatever its size, and the subtraction is only
    // reached when heldBytes < maxPoll, so it cannot wrap; with 30 MiB held, maxPoll 40 MiB and an
    // unknown size against maxMail 20 MiB, 20 > 10 gives Stop.
    if (heldBytes > 0 && (heldBytes >= limits.maxPoll || expected > limits.maxPoll - heldBytes))
        return MailStep::Stop;
    return MailStep::Fetch;
}

}  // namespace ostrel
