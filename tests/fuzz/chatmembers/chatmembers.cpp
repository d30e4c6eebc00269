// A chat room's member list as the protocol answers it: whatever arrives, the
// receivers text is a list of whole entries, each ended by ";", and no member
// can add a separator, a quote or an angle bracket of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/memory_budget.h"
#include "plugin/notices/send/ContactReceivers.h"
#include "support/fixtures/quiet_log.h"

namespace {

bool PlainAddress(std::string_view address) {
    const auto at = address.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
    for (unsigned char c : address) {
        if (c <= ' ' || c == '"' || c == ';' || c == ',' || c == '<' || c == '>') return false;
    }
    return address.substr(0, at).find('@') == std::string_view::npos;
}

bool WellFormedEntry(std::string_view entry) {
    if (PlainAddress(entry)) return true;
    // "nick"<address>
    if (entry.size() < 5 || entry.front() != '"' || entry.back() != '>') return false;
    const auto close = entry.find('"', 1);
    if (close == std::string_view::npos || close == 1 || close + 1 >= entry.size() ||
        entry[close + 1] != '<')
        return false;
    const std::string_view nick = entry.substr(1, close - 1);
    if (nick.find_first_of("\";<>") != std::string_view::npos) return false;
    return PlainAddress(entry.substr(close + 2, entry.size() - close - 3));
}

}  // namespace

// What a run may hold: the member list and the receivers text made of it.
constexpr fuzz::MemoryBudget kBudget{16, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLog();
    const fuzz::CountedRun run(kBudget, size);
    const std::string reply(reinterpret_cast<const char*>(data), size);
    static const vostry::MailDomains domains{"im.test", "tax.example", "wangli@bureau.example"};
    const std::string receivers = vostry::ReceiversOfChatRoomReply(reply, domains);
    if (!receivers.empty() && receivers.back() != ';') std::abort();
    std::string_view rest = receivers;
    while (!rest.empty()) {
        const auto end = rest.find(';');
        if (!WellFormedEntry(rest.substr(0, end))) std::abort();
        rest.remove_prefix(end + 1);
    }
    return 0;
}
