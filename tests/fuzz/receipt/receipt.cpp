// Receipt texts from pages: the fields of a receipt (names, texts, order,
// position) and the barcode text. Whatever arrives, the receipt bytes are
// built or refused as a whole, and a barcode that code set A accepts becomes
// a raster with one column per module, its symbol never cut.
//
// Input: records separated by 0x00, each "name\x01text\x01order\x01x\x01y".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/memory_budget.h"
#include "platform/ui/messagebox.h"
#include "printctl/qt/PrintoutputPort.h"
#include "printctl/qt/UBarcode128.h"
#include "printctl/qt/UBarcode39.h"
#include "support/fixtures/quiet_log.h"

namespace {

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

double Number(std::string_view text) {
    double value = 0;
    bool negative = false;
    for (char c : text.substr(0, 8)) {
        if (c == '-') negative = true;
        if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
    }
    return negative ? -value / 4 : value / 4;
}

}  // namespace

// What a run may hold: the receipt's fields (one record for each NUL byte) and its bytes.
constexpr fuzz::MemoryBudget kBudget{128, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLog();
    const fuzz::CountedRun run(kBudget, size);
    static platform::ui::RecordingBoxes boxes;
    platform::ui::SetBoxes(&boxes);
    boxes.Clear();
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    std::vector<printctl::PageParam> fields;
    std::vector<printctl::ItemRow> rows(1);
    for (std::string_view record : Split(input, '\0')) {
        const auto parts = Split(record, '\x01');
        printctl::PageParam f;
        f.name = std::string(parts[0]);
        if (parts.size() > 1) f.text = std::string(parts[1]);
        if (parts.size() > 2) f.fontSize = static_cast<int>(Number(parts[2]));
        if (parts.size() > 3) f.x = Number(parts[3]);
        if (parts.size() > 4) f.y = Number(parts[4]);
        if (f.name == "row") {
            printctl::ItemPageParam cell;
            cell.text = f.text;
            cell.fontSize = f.fontSize;
            cell.x = f.x;
            cell.y = f.y;
            rows.back().push_back(cell);
            rows.emplace_back();
        } else {
            fields.push_back(std::move(f));
        }
    }
    std::string bytes;
    if (Printoutput::ReceiptBytes(fields, rows, &bytes)) {
        if (bytes.size() < 8 || bytes.compare(bytes.size() - 4, 4, "\x1D\x56\x42\x00", 4) != 0)
            std::abort();
    }

    const std::string text(input.substr(0, 64));
    printctl::TCode128A a;
    const std::string raster = Printoutput::Code128RasterBytes(text, 0);
    if (a.VerifyA(text) == 1) {
        // ESC 3 16, then 6 bands of one 6-byte command per column and LF.
        const size_t modules = 11 * (text.size() + 2) + 13;
        const size_t columns = modules < 108 ? 108 : modules;
        if (raster.size() != 3 + 6 * (columns * 6 + 1)) std::abort();
    } else if (!raster.empty()) {
        std::abort();
    }
    // The whole-text encoders agree with the checks.
    printctl::TCode128B b;
    printctl::TCode128C c;
    printctl::TCode39 code39;
    for (printctl::TTagBarcode* code :
         std::initializer_list<printctl::TTagBarcode*>{&a, &b, &c, &code39}) {
        std::string pattern;
        const bool valid = code->Verify(text) == 1;
        if (code->Encode(text, pattern) != valid) std::abort();
    }
    platform::ui::SetBoxes(nullptr);
    return 0;
}
