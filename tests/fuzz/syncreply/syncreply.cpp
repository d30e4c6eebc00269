// The reply of the sync's download: whatever the server sends, reading it
// either fails with a reason or gives every row of a section one value per
// column, with its whole-number columns readable as 64-bit numbers and the
// taxpayer row naming the registration number asked for; no section gives more
// rows than the cap (two here).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/sync/UpdateLocalData.h"
#include "fuzz/memory_budget.h"
#include "support/fixtures/quiet_log.h"

// What a run may hold: the XML tree of the reply (up to 100 bytes a byte) and its rows.
constexpr fuzz::MemoryBudget kBudget{256, 2 * fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLog();
    const fuzz::CountedRun run(kBudget, size);
    constexpr std::string_view kRegNo = "440301123456789";
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    datasync::DownloadReply reply;
    std::string why;
    constexpr size_t kMaxRows = 2;
    if (!datasync::ReadDownloadReply(body, kRegNo, &reply, &why, kMaxRows)) {
        if (why.empty()) std::abort();
        return 0;
    }
    if (reply.empty != body.empty()) std::abort();
    const auto& layouts = datasync::DownloadSections();
    for (size_t s = 0; s < datasync::kSectionCount; ++s) {
        const auto& section = reply.sections[s];
        if (!section.present && !section.rows.empty()) std::abort();
        if (section.rows.size() > kMaxRows) std::abort();
        if (layouts[s].firstRowOnly && section.present && section.rows.size() != 1) std::abort();
        for (const auto& row : section.rows) {
            if (row.size() != layouts[s].columns.size()) std::abort();
            for (size_t c = 0; c < row.size(); ++c) {
                int64_t value = 0;
                if (layouts[s].whole[c] && !datasync::ParseWholeNumber(row[c], &value))
                    std::abort();
            }
        }
    }
    const auto& taxpayer = reply.sections[datasync::kTaxpayer];
    if (taxpayer.present && taxpayer.rows.front()[1] != kRegNo) std::abort();
    return 0;
}
