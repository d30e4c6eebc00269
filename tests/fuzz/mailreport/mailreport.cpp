// What a mail server says, read by the mail library: the whole input as a
// delivery status notification, and its pieces (split at NUL) as the lines a
// session sends and receives in turn. Every text kept is valid UTF-8 within
// its cap, and nothing holds more than its limits allow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/memory_budget.h"
#include "platform/mail/report.h"
#include "platform/text/text.h"

// What a run may hold: the fields of the report (each byte copied a few
// times at most) and the refused receivers of the session.
constexpr fuzz::MemoryBudget kBudget{32, 2 * fuzz::kMiB};

namespace {

void CheckText(const std::string& text, size_t cap) {
    if (text.size() > cap || !platform::text::IsValidUtf8(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    ostrel::DeliveryReport report;
    if (ostrel::ReadDeliveryReport(input, report)) {
        if (report.receivers.empty() || report.receivers.size() > ostrel::kMaxReportReceivers)
            std::abort();
        for (const ostrel::DeliveryFailure& r : report.receivers)
            for (const std::string* text : {&r.recipient, &r.action, &r.status, &r.diagnostic})
                CheckText(*text, 200);
        CheckText(report.messageId, 200);
        CheckText(report.subject, 200);
    }
    ostrel::IsOwnMessageId(report.messageId);

    ostrel::SessionReplies replies;
    bool sent = false;
    std::string_view rest = input;
    while (!rest.empty()) {
        const size_t split = rest.find('\0');
        const std::string_view piece = rest.substr(0, split);
        if (sent)
            replies.Sent(piece);
        else
            replies.Received(piece);
        sent = !sent;
        rest.remove_prefix(split == std::string_view::npos ? rest.size() : split + 1);
    }
    if (replies.Refused().size() > ostrel::SessionReplies::kMaxRefused) std::abort();
    CheckText(replies.LastRefusal(), 200);
    for (const ostrel::RefusedReceiver& r : replies.Refused()) {
        CheckText(r.address, 200);
        CheckText(r.reply, 200);
    }
    CheckText(ostrel::ServerText(input, 64), 64);
    return 0;
}
