// The print control's files as the printer checks read them (a report
// template, the receipt-printer settings, the connection entry) and the
// page's printer list: any bytes give an answer, never a crash, and a list's
// names are trimmed, non-empty and comma-free.
#include "client/printer/PrintSettings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "client/printer/PrinterStatus.h"
#include "fuzz/memory_budget.h"
#include "platform/xml/xml.h"
#include "support/fixtures/quiet_log.h"

// What a run may hold: the XML tree of the file (up to 100 bytes a byte) and the names read.
constexpr fuzz::MemoryBudget kBudget{256, 2 * fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLog();
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto doc = platform::xml::Document::LoadBytes(bytes)) {
        (void)printer::TemplatePrinter(*doc);
        (void)printer::ReceiptDefaultDevice(*doc);
        (void)printer::ConnectionIp(*doc);
    }
    for (const std::string& name : printer::SplitPrinterNames(bytes)) {
        if (name.empty() || name.find(',') != std::string::npos || name.front() == ' ' ||
            name.back() == ' ') {
            std::abort();
        }
    }
    if (const auto file = printer::TemplateFile(bytes)) {
        if (file->parent_path() != printer::TemplateFolder()) std::abort();
    }
    const size_t half = size / 2;
    const bool same = printer::SameAddress(bytes.substr(0, half), bytes.substr(half));
    if (same != printer::SameAddress(bytes.substr(half), bytes.substr(0, half))) std::abort();
    return 0;
}
