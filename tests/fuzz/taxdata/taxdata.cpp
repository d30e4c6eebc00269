// A received mail's header lines as a tax record: whatever the sender wrote,
// reading stays inside the text, and a value written with SetHeader reads back
// as written (line breaks as blanks, trimmed), whatever lines came before it.
#include "plugin/core/TaxData.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/memory_budget.h"
#include "platform/text/text.h"

namespace {

const char* const kNames[] = {
    "dataid",     "parentid",      "issubchild",   "isoutdata",       "datatype",     "datastate",
    "smsmessage", "hassmsmessage", "impopmessage", "hasimpopmessage", "subject",      "refno",
    "receivers",  "sendername",    "templateid",   "wfstate",         "userrealname", ""};

std::string Expected(std::string_view value) {
    std::string text;
    for (char c : value) text += (c == '\r' || c == '\n') ? ' ' : c;
    return std::string(platform::text::Trim(text, platform::text::kCSpace));
}

}  // namespace

// What a run may hold: the header lines and their copies.
constexpr fuzz::MemoryBudget kBudget{32, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    vostry::CMailData mail;
    mail.Headers.assign(bytes);
    vostry::CTaxData record;
    record.AssignMail(mail);
    for (const char* name : kNames) (void)mail.GetHeader(name);
    if (record.Headers != mail.Headers) std::abort();

    // The input's first line is a value written under a fresh name after the
    // input's own lines: it reads back as written.
    const size_t cut = bytes.find('\0');
    const std::string_view value = bytes.substr(0, cut);
    vostry::CMailData written;
    written.SetHeader("zzvalue", std::string(value));
    if (written.GetHeader("zzvalue") != Expected(value)) std::abort();
    if (cut != std::string_view::npos &&
        bytes.substr(cut + 1).find("zz\x01name") == std::string_view::npos) {
        vostry::CMailData after;
        after.Headers.assign(bytes.substr(cut + 1));
        // A name no input line can hold at a line start.
        after.SetHeader("zz\x01name", std::string(value));
        if (after.GetHeader("zz\x01name") != Expected(value)) std::abort();
    }
    return 0;
}
