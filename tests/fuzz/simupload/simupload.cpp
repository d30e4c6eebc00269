// The stand-in server's reader of uploaded invoice archives (zip, then the
// XML document inside): whatever bytes arrive, it refuses them with a reason
// or reads an archive whose every invoice has the upload's columns and its
// keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/memory_budget.h"
#include "sim/invoicing-server/upload_reader.h"
#include "support/fixtures/quiet_log.h"

// What a run may hold: the archive's entry inflates up to maxEntryBytes (16 MiB) whatever the
// archive's size, and its XML tree costs up to about 32 bytes a byte of
// that: the base is that bound, not the input's.
constexpr fuzz::MemoryBudget kBudget{64, 640 * fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLog();
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string why;
    const auto doc = sim::invoicing::ReadUploadArchive(bytes, &why);
    if (!doc) {
        if (why.empty()) std::abort();
        return 0;
    }
    if (doc->taxRegisterNo.empty() || doc->entryName.size() <= doc->taxRegisterNo.size())
        std::abort();
    for (const auto& invoice : doc->invoices) {
        if (invoice.size() != sim::invoicing::kUploadColumns.size()) std::abort();
        if (invoice.at("INVOICE_CODE").empty() || invoice.at("INVOICE_NO").empty()) std::abort();
    }
    return 0;
}
