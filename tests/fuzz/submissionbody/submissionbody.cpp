// A received submission's body and its list of received files: whatever the
// bytes, reading never fails unsafely, and every path handed back for a form
// or an attachment is one of the received files, each taken at most once.
//
// Input: the body's XML, optionally followed by a NUL byte and the list of
// received file paths (CR LF between them).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/memory_budget.h"
#include "plugin/core/ArchiveMessages.h"
#include "support/fixtures/quiet_log.h"

// What a run may hold: the XML tree of the body (up to 100 bytes a byte) and the paths.
constexpr fuzz::MemoryBudget kBudget{256, 2 * fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLog();
    const fuzz::CountedRun run(kBudget, size);
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string xml = input.substr(0, nul);
    const std::string received = nul == std::string::npos ? "" : input.substr(nul + 1);

    vostry::SubmissionBody body;
    std::string why;
    if (!vostry::ReadSubmissionBody(xml, body, &why)) {
        if (why.empty()) std::abort();
        return 0;
    }
    std::vector<std::string> lines;
    vostry::SplitString(received, "\r\n", lines);
    std::vector<std::string> taken;
    auto check = [&](const std::string& senderPath) {
        const size_t before = taken.size();
        const std::string local = vostry::MatchReceivedFile(received, senderPath, &taken);
        if (local.empty()) {
            if (taken.size() != before) std::abort();
            return;
        }
        // One of the received files (trimmed), and not handed out before.
        const bool listed = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(local) != std::string::npos;
        });
        if (!listed || taken.size() != before + 1 ||
            std::count(taken.begin(), taken.end(), local) != 1)
            std::abort();
    };
    for (const vostry::SArchivesForm& form : body.forms) check(form.path);
    for (const std::string& slot : body.attachments) {
        const std::string path = vostry::SlotPath(slot);
        if (!path.empty() && vostry::SlotCaption(slot) + "|" + path != slot) std::abort();
        check(path);
    }
    return 0;
}
