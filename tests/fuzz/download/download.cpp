// The taxpayer data download's reply: whatever the server sends, reading it
// either fails or gives rows of exactly the width of their tables.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "client/login/TaxpayerDownload.h"
#include "fuzz/memory_budget.h"

// What a run may hold: the XML tree and the rows read from it (a tree costs up to 100 bytes a
// byte).
constexpr fuzz::MemoryBudget kBudget{256, 2 * fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    const auto& tables = offline::DownloadTables();
    std::vector<offline::Section> sections;
    if (!offline::ReadReply(reply, tables, sections)) return 0;
    if (sections.size() != tables.size()) std::abort();
    for (size_t t = 0; t < tables.size(); ++t) {
        for (const auto& row : sections[t].rows) {
            if (row.size() != tables[t].columns.size()) std::abort();
        }
    }
    return 0;
}
