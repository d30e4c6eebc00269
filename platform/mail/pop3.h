// What the mail library makes of a POP3 server's listings, and which of the
// listed mails one receive fetches: a mail over the size limit is skipped
// (its size is known from LIST before it is fetched), and one receive holds
// at most so many mails and so many bytes; the rest come with the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// A mail whose size LIST did not give.
constexpr uint64_t kUnknownSize = UINT64_MAX;

struct ListedMail {
    long number = 0;               // the mail's number in this session
    std::string uid;               // its unique id (UIDL)
    uint64_t size = kUnknownSize;  // its size in octets (LIST)
};

// The mails of a UIDL reply ("<number> <uid>" lines), in its order, with the
// sizes of a LIST reply ("<number> <octets>" lines). Lines that are neither
// are left out; a size that is no decimal number stays unknown.
std::vector<ListedMail> ParseListings(std::string_view uidl, std::string_view list);

// The index of the first mail after the one with `lastId`; 0 when `lastId`
// is empty or no longer listed (then every mail is new).
size_t FirstNewMail(const std::vector<ListedMail>& mails, std::string_view lastId);

// The limits of one receive, from "[receive]" of Ostrel.ini.
struct ReceiveLimits {
    uint64_t maxMail = uint64_t{20} << 20;  // "maxmail": a larger mail is skipped
    uint64_t maxPoll = uint64_t{40} << 20;  // "maxpoll": bytes held by one receive
};

// A size setting: decimal bytes, or with the suffix K or M (1024, 1024²).
// 0 when the text is no such size (or 0, or too large).
uint64_t ParseByteSize(std::string_view text);

enum class MailStep { Fetch, Skip, Stop };

// What a receive does with the next new mail of `listedSize` octets, after
// `filled` mails of `heldBytes` in all: Skip one over maxMail (the last id
// still moves past it), Stop once `capacity` mails are held or the mail would
// take the bytes held over maxPoll, else Fetch. The first mail of a receive
// that is not skipped is always fetched, so every receive makes progress.
MailStep NextMailStep(uint64_t listedSize, uint64_t heldBytes, int filled, int capacity,
                      const ReceiveLimits& limits);

}  // namespace ostrel
