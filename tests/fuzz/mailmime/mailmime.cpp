// The mail library's MIME reader: whatever a server hands over reads without
// a fault, every text it yields is UTF-8, the file names it yields, once made
// safe, never leave the Files folder, the vouched sender is one plain
// address or nothing, and what the writer makes of it has no line over 998
// characters and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/memory_budget.h"
#include "platform/mail/mime.h"
#include "platform/text/text.h"

// What a run may hold: the message, its parts and files, the composed copy and its reading:
// a few bytes a byte for any mail. What one header line or parameter costs
// is kept small: thousands of them must not cost a vector of strings each.
constexpr fuzz::MemoryBudget kBudget{12, 512 * 1024};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    ostrel::MailTexts mail = ostrel::ParseMessage(raw);
    for (const std::string* text : {&mail.from, &mail.to, &mail.extra1, &mail.extra2, &mail.headers,
                                    &mail.subject, &mail.body, &mail.vouchedFrom})
        if (!platform::text::IsValidUtf8(*text)) std::abort();
    for (const ostrel::MailFile& file : mail.files) {
        if (!platform::text::IsValidUtf8(file.name)) std::abort();
        std::string safe = ostrel::SanitiseFileName(file.name);
        if (safe.empty() || safe.size() > 200 || safe.find('/') != std::string::npos ||
            safe.find('\\') != std::string::npos || safe.find("..") != std::string::npos)
            std::abort();
        for (unsigned char c : safe)
            if (c < 0x20 || c == 0x7f) std::abort();
    }
    ostrel::EnvelopeAddresses(mail.to);
    if (!mail.vouchedFrom.empty() &&
        ostrel::EnvelopeAddresses(mail.vouchedFrom) != std::vector<std::string>{mail.vouchedFrom})
        std::abort();
    // What the writer makes of the texts read back the same, once the
    // receiving server has written the envelope sender above it.
    const std::vector<std::string> senders = ostrel::EnvelopeAddresses(mail.from);
    const std::string sender = senders.empty() ? std::string() : senders.front();
    const std::string composed = ostrel::ComposeMessage(mail, 1781481600, "f");
    for (size_t pos = 0; pos < composed.size();) {
        size_t end = composed.find("\r\n", pos);
        if (end == std::string::npos || end - pos > 998) std::abort();
        pos = end + 2;
    }
    ostrel::MailTexts back = ostrel::ParseMessage("Return-Path: <" + sender + ">\r\n" + composed);
    if (back.from != mail.from || back.to != mail.to || back.extra1 != mail.extra1 ||
        back.extra2 != mail.extra2 || back.headers != mail.headers ||
        back.subject != mail.subject || back.body != mail.body ||
        back.files.size() != mail.files.size())
        std::abort();
    // Our own mails vouch for the first address of what they were given
    // (unless no line could hold it: no mail system sends from such a one).
    if (back.vouchedFrom != sender && !(back.vouchedFrom.empty() && sender.size() > 990))
        std::abort();
    // A file name keeps its last 16 KiB, cut on a character.
    for (size_t i = 0; i < mail.files.size(); ++i) {
        const std::string& name = mail.files[i].name;
        const std::string& got = back.files[i].name;
        if (back.files[i].data != mail.files[i].data) std::abort();
        if (got != name && !(name.size() > 16384 && got.size() + 3 >= 16384 &&
                             name.compare(name.size() - got.size(), got.size(), got) == 0))
            std::abort();
    }
    return 0;
}
