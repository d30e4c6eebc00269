// The mail library's reading of a server's UIDL and LIST replies (the input
// is both, split at the first NUL): every listed mail has a number and an id,
// the mails after a last id are found, and one receive's steps never hold
// more than its limits allow. The whole input is also read as an Ostrel.ini.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/memory_budget.h"
#include "platform/mail/pop3.h"
#include "platform/mail/settings.h"

// What a run may hold: the listed mails (about 30 bytes a byte for "1 a" lines) and the settings.
constexpr fuzz::MemoryBudget kBudget{64, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string_view uidl = input.substr(0, split);
    const std::string_view list =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    const auto mails = ostrel::ParseListings(uidl, list);
    for (const ostrel::ListedMail& mail : mails)
        if (mail.number <= 0 || mail.uid.empty() ||
            mail.uid.find_first_of(" \t\r\n") != std::string::npos)
            std::abort();
    if (!mails.empty() && ostrel::FirstNewMail(mails, mails.back().uid) != mails.size())
        std::abort();
    if (ostrel::FirstNewMail(mails, "") != 0) std::abort();

    // One receive over these mails with small limits.
    ostrel::ReceiveLimits limits;
    limits.maxMail = 1000;
    limits.maxPoll = 2500;
    uint64_t held = 0;
    int filled = 0;
    for (const ostrel::ListedMail& mail : mails) {
        const ostrel::MailStep step = ostrel::NextMailStep(mail.size, held, filled, 3, limits);
        if (step == ostrel::MailStep::Stop) break;
        if (step == ostrel::MailStep::Skip) {
            if (mail.size == ostrel::kUnknownSize || mail.size <= limits.maxMail) std::abort();
            continue;
        }
        // A mail of unknown size is held up to maxmail.
        held += mail.size == ostrel::kUnknownSize ? limits.maxMail : mail.size;
        if (++filled > 3 || (filled > 1 && held > limits.maxPoll)) std::abort();
    }
    ostrel::ParseByteSize(uidl);

    // The same bytes as the library's Ostrel.ini: every setting stays in its
    // bounds.
    const ostrel::Settings settings =
        ostrel::ParseSettings(input.substr(0, ostrel::kMaxSettingsFile));
    for (const auto& [from, to] : settings.ports)
        if (to <= 0 || to > 65535) std::abort();
    for (const auto wait : {settings.receiveDeadline, settings.sendDeadline})
        if (wait.count() <= 0 || wait.count() > 86400) std::abort();
    return 0;
}
