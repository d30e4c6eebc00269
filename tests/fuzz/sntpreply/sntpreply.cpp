// The time reply check: whatever datagram arrives, the check never reads past
// it, accepts only a server answer to our request, and an accepted reply
// converts to an instant with 0 to 999 milliseconds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/startup/TimeSync.h"
#include "fuzz/memory_budget.h"

// What a run may hold: a datagram and one request.
constexpr fuzz::MemoryBudget kBudget{16, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    // The first 8 bytes are our request's transmit timestamp, the rest the datagram.
    if (size < 8) return 0;
    uint64_t transmit = 0;
    for (int i = 0; i < 8; ++i) transmit = (transmit << 8) | data[i];
    const startup::SntpPacket request = startup::MakeSntpRequest(transmit);
    const uint8_t* reply = data + 8;
    const size_t replySize = size - 8;
    const startup::SntpReplyCheck check = startup::CheckSntpReply(reply, replySize, request);
    if (check.verdict != startup::SntpVerdict::Drop) {
        if (replySize < 48 || (reply[0] & 7) != 4 ||
            std::memcmp(reply + 24, request.data() + 40, 8))
            std::abort();
    }
    if (check.verdict == startup::SntpVerdict::Accept) {
        if (reply[1] == 0 || reply[1] > 15 || (reply[0] >> 6) == 3) std::abort();
        if (check.seconds == 0 && check.fraction == 0) std::abort();
        const startup::SntpInstant instant = startup::SntpToInstant(check.seconds, check.fraction);
        if (instant.milliseconds < 0 || instant.milliseconds > 999) std::abort();
        // Era 0 and era 1 together span 1968 to 2104.
        if (instant.unixSeconds < -(int64_t{1} << 31) - 61505152 ||
            instant.unixSeconds > 4294967296LL * 2 - 2208988800LL)
            std::abort();
    }
    return 0;
}
