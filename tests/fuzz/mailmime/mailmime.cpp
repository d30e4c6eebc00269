// The mail library's MIME reader: whatever a server hands over reads without
// a fault, every text it yields is UTF-8, the file names it yields, once made
// safe, never leave the Files folder, the vouched sender is one plain
// address or nothing, and what the writer makes of it has no line over 998
// characters, is at most a known factor larger than the mail read, and reads
// back the same.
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

// What the reader may hold: the message, its parts and files: a few bytes a
// byte for any mail. What one header line or parameter costs is kept small:
// thousands of them must not cost a vector of strings each.
constexpr fuzz::MemoryBudget kBudget{12, 512 * 1024};

// The check writes the mail again and reads that back; the writer's output
// grows with its input by a known factor and is measured on its own. Its
// worst byte is one of a file name that reads as U+FFFD (3 bytes):
// percent-encoded (9) in RFC 2231 sections on lines of their own (a third
// more); a text's byte costs at most 8 (an address list's: in an encoded word
// of X-Ostrel-To, and again in the To list). The fixed lines and each file's
// part headers (at most kMaxMailFiles files) come on top.
constexpr fuzz::MemoryBudget kComposedSize{16, 256 * 1024};
// Writing it: the text, its growth (the old and the new buffer at once) and
// one field's text before it is appended.
constexpr fuzz::MemoryBudget kComposing{4 * kComposedSize.perByte, 4 * kComposedSize.base};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    ostrel::MailTexts mail = ostrel::ParseMessage(raw);
    for (const std::string* text : {&mail.from, &mail.to, &mail.extra1, &mail.extra2, &mail.headers,
                                    &mail.subject, &mail.body, &mail.vouchedFrom})
        if (!platform::text::IsValidUtf8(*text)) std::abort();
    // However many file parts the mail holds, it keeps a bounded number.
    if (mail.files.size() > ostrel::kMaxMailFiles || mail.files.size() > mail.fileParts)
        std::abort();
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
    const fuzz::CountedStep composing("writing the mail again", kComposing, size);
    const std::string composed = ostrel::ComposeMessage(mail, 1781481600, "f");
    if (composed.size() > kComposedSize.For(size)) std::abort();
    for (size_t pos = 0; pos < composed.size();) {
        size_t end = composed.find("\r\n", pos);
        if (end == std::string::npos || end - pos > 998) std::abort();
        pos = end + 2;
    }
    const std::string received = "Return-Path: <" + sender + ">\r\n" + composed;
    // Reading it back is the reader again, on the written mail.
    const fuzz::CountedStep reading("reading the written mail", kBudget, received.size());
    const ostrel::MailTexts back = ostrel::ParseMessage(received);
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
