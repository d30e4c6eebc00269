/*
 * Builds command bytes for a receipt printer and writes them to a parallel or serial port. One
 * process-wide optional port handle serves the raw text and receipt prints: OpenPort and
 * EnsureSharedPort fill it, WriteShared and WritePort write through it, and ClosePort empties it.
 * InitReceiptPrinter instead opens a handle of its own, which is dropped when the function
 * returns. A receipt is first merged into one ordered field list (ReceiptFields), then turned into
 * GBK text, line feed, tab and raster pieces (ReceiptPieces), and only then written piece by piece
 * to the port named under the settings key. Small helpers clamp numbers into the one- and two-byte
 * arguments the commands take.
 */
#include "printctl/qt/PrintoutputPort.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "platform/log/log.h"
#include "platform/ports/ports.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/ui/messagebox.h"
#include "printctl/qt/UBarcode128.h"

namespace Printoutput {

namespace {

// Tag passed to every log warning of this file.
constexpr const char* kWhere = "printctl.port";
constexpr std::string_view kSettingsKey = "SOFTWARE\\Fennimar\\ActiveXPrint\\Settings";

// The shared port handle of the receipt and raw text prints.
std::optional<platform::ports::Port>& SharedPort() {
    // Empty until OpenPort succeeds; reset() closes the port, so at most one shared handle exists
    // at a time.
    static std::optional<platform::ports::Port> port;
    return port;
}

// Each value keeps only its low byte, so 0x1B stays 0x1B and 256 becomes 0; callers may pass plain
// ints such as user widths.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    out.reserve(values.size());
    for (int v : values) out.push_back(static_cast<char>(v & 0xFF));
    return out;
}

// A position of GS ( F as nL nH: below 0 is 0, above 65535 is 65535.
std::string PositionBytes(long long value) {
    // Low byte first: 300 gives 0x2C then 0x01, and 70000 is clamped to 65535, giving 0xFF 0xFF.
    const long long v = std::clamp<long long>(value, 0, 0xFFFF);
    return Bytes({static_cast<int>(v & 0xFF), static_cast<int>(v >> 8)});
}

// Coordinates are doubles from the records, so anything within 0.001 of zero counts as zero and
// emits no command.
bool NotZero(double v) { return v <= -0.001 || v >= 0.001; }

// Sets a single tab stop at x rounded half up, ends the stop list with 0, then sends HT to jump
// there; x = 12.4 gives the stop 12, and x = 300 is clamped to 255.
std::string TabTo(double x) {
    return Bytes({pos::kEsc, 'D'}) +
           static_cast<char>(CountByte(static_cast<long long>(std::trunc(x + 0.5)))) +
           Bytes({0x00, 0x09});
}

// A handle independent of SharedPort; the caller owns it and the port closes when the optional is
// destroyed.
std::optional<platform::ports::Port> OpenOwnPort(const std::string& portName) {
    platform::ports::OpenStatus status = platform::ports::OpenStatus::Failed;
    std::string why;
    auto port = platform::ports::Port::OpenOutput(portName, &status, &why);
    if (!port) platform::log::Warning(kWhere, "CreateFile失败！ " + portName + ": " + why);
    return port;
}

// Writes all of `bytes` to `port`; false (logged) on an error or a short
// write.
bool WriteAll(platform::ports::Port& port, std::string_view bytes) {
    // Nothing is written for an empty piece, so an empty raster from Code128RasterBytes does not
    // fail a receipt.
    if (bytes.empty()) return true;
    std::string why;
    // The deadline scales with the byte count, so a large raster gets more time than a short
    // command.
    const size_t n = port.Write(bytes, platform::ports::WriteDeadline(bytes.size()), &why);
    if (n == bytes.size()) return true;
    platform::log::Warning(kWhere, "WriteFile失败！ " + port.Name() + ": " + why + " (" +
                                       std::to_string(n) + " of " + std::to_string(bytes.size()) +
                                       " bytes)");
    return false;
}

// Unlike WritePort, a short write counts as failure here, which is what makes the receipt
// all-or-nothing per piece.
bool WriteShared(std::string_view bytes) {
    auto& port = SharedPort();
    if (!port) {
        platform::log::Warning(kWhere, "WriteFile失败！ no port is open");
        return false;
    }
    return WriteAll(*port, bytes);
}

// The shared handle on `portName`: kept when it is open on that port,
// reopened when it is open on another one.
bool EnsureSharedPort(const std::string& portName) {
    auto& port = SharedPort();
    // The handle is compared by its stored name, so "COM12" and "\\.\COM12" count as different
    // names and trigger a reopen.
    if (port && port->Name() == portName) return true;
    return OpenPort(portName);
}

std::optional<std::string> StoredPortName() {
    auto key = platform::registry::Key::Create(platform::registry::Hive::CurrentUser, kSettingsKey);
    if (!key) {
        platform::log::Warning(kWhere, "the print settings key cannot be opened");
        return std::nullopt;
    }
    // A missing value gives an empty string, not nullopt, so the caller can tell "key unreadable"
    // (already logged) from "no port stored".
    return key->GetString("strCom").value_or(std::string());
}

}  // namespace

// Used for ESC d and ESC D, whose count is one byte; -4 becomes 0 and 300 becomes 255.
uint8_t CountByte(long long value) {
    return static_cast<uint8_t>(std::clamp<long long>(value, 0, 255));
}

std::string PortPath(const std::string& portName) {
    // The number from the fourth character on; a name without one keeps its
    // form (such a name is refused when it is opened).
    if (portName.size() <= 3) return portName;
    long long number = 0;
    for (size_t i = 3; i < portName.size(); ++i) {
        const char c = portName[i];
        if (c < '0' || c > '9') return portName;
        // Capping at 1000000 keeps an overlong digit run from overflowing; only the comparison
        // with 9 matters.
        number = std::min<long long>(number * 10 + (c - '0'), 1000000);
    }
    // "COM12" gives 12, which is above 9, so the result is "\\.\COM12"; "COM3" and "LPT1" come
    // back unchanged.
    return number > 9 ? "\\\\.\\" + portName : portName;
}

bool OpenPort(const std::string& portName) {
    // Closing first means a failed open leaves no handle rather than the old one, so PortIsOpen is
    // false afterwards.
    ClosePort();
    if (portName.empty()) return false;
    auto port = OpenOwnPort(portName);
    if (!port) return false;
    SharedPort() = std::move(port);
    return true;
}

int WritePort(std::string_view bytes) {
    auto& port = SharedPort();
    if (!port) {
        platform::log::Warning(kWhere, "WriteFile失败！ no port is open");
        return 0;
    }
    std::string why;
    const size_t n = port->Write(bytes, platform::ports::WriteDeadline(bytes.size()), &why);
    // A zero count with bytes to send is a failure; a partial count is logged but still returned,
    // so callers must compare it themselves.
    if (n == 0 && !bytes.empty()) {
        platform::log::Warning(kWhere, "WriteFile失败！ " + port->Name() + ": " + why);
        return 0;
    }
    if (n < bytes.size())
        platform::log::Warning(kWhere, "WriteFile失败！ " + port->Name() + ": " + why + " (" +
                                           std::to_string(n) + " of " +
                                           std::to_string(bytes.size()) + " bytes)");
    // The count is capped to fit the int return.
    return static_cast<int>(std::min<size_t>(n, 0x7FFFFFFF));
}

int WritePort(const void* bytes, size_t count) {
    return WritePort(std::string_view(static_cast<const char*>(bytes), count));
}

void ClosePort() { SharedPort().reset(); }

bool PortIsOpen() { return SharedPort().has_value(); }

std::string OpenPortName() { return SharedPort() ? SharedPort()->Name() : std::string(); }

std::string InitReceiptPrinterBytes(int unidirection, int blackMark, int invoiceWidth,
                                    int cutPosition, int startPosition,
                                    const std::string& printerModel) {
    // ESC @ must be the first two bytes: InitReceiptPrinter sends exactly the first two bytes on
    // their own.
    std::string out = Bytes({pos::kEsc, '@'});
    // Like every argument here, unidirection is masked to its low byte by Bytes.
    out += Bytes({pos::kEsc, 'N', 0x06, unidirection});
    out += Bytes({pos::kFs, '&'});
    // Models whose name contains this text take one FS command for the black mark and no invoice
    // width; every other model gets two ESC N settings.
    if (printerModel.find("得实") != std::string::npos) {
        out += Bytes({pos::kFs, 0xAA, 0x11, blackMark});
    } else {
        out += Bytes({pos::kEsc, 'N', 0x0A, invoiceWidth});
        out += Bytes({pos::kEsc, 'N', 0x07, blackMark});
    }
    // Each GS ( F carries four parameter bytes (0x04 0x00): the function number, 0, then the
    // position as two bytes; function 1 is the start position and function 2 the cut position.
    out += Bytes({pos::kGs, '(', 'F', 0x04, 0x00, 0x01, 0x00}) + PositionBytes(startPosition);
    out += Bytes({pos::kGs, '(', 'F', 0x04, 0x00, 0x02, 0x00}) + PositionBytes(cutPosition);
    return out;
}

bool InitReceiptPrinter(const std::string& portName, int unidirection, int blackMark,
                        int invoiceWidth, int cutPosition, int startPosition,
                        const std::string& printerModel) {
    if (portName.empty()) return false;
    // The port can be held once only: a receipt's handle would make the
    // initialisation fail.
    ClosePort();
    // The handle is local, so the port is released when this function returns, whatever the
    // outcome.
    auto port = OpenOwnPort(portName);
    if (!port) return false;
    const std::string bytes = InitReceiptPrinterBytes(unidirection, blackMark, invoiceWidth,
                                                      cutPosition, startPosition, printerModel);
    // ESC @ on its own first, so that a printer that takes nothing is
    // reported as such.
    if (!WriteAll(*port, std::string_view(bytes).substr(0, 2))) {
        platform::log::Warning(kWhere, "初始化打印机失败！ " + portName);
        return false;
    }
    // The rest of the commands; a failure is already logged by WriteAll.
    return WriteAll(*port, std::string_view(bytes).substr(2));
}

bool PrintRawText(const std::string& portName, const std::string& text, int send) {
    // Any value other than 1 returns before converting or touching the port.
    if (send != 1) return false;
    auto gbk = platform::text::Utf8ToGbk(text);
    if (!gbk) {
        platform::log::Warning(kWhere, "the text has characters without a GBK form; not sent");
        return false;
    }
    // The text is converted before the port is opened, so a text without a GBK form leaves any
    // shared handle as it was.
    if (!EnsureSharedPort(portName)) return false;
    // GS FF, then the text, then GS V B 0.
    const std::string bytes = Bytes({pos::kGs, 0x0C}) + *gbk + Bytes({pos::kGs, 'V', 'B', 0x00});
    const bool ok = WriteShared(bytes);
    // After success the port is free for others; after a failure it is
    // opened afresh next time.
    ClosePort();
    return ok;
}

std::vector<printctl::PageParam> ReceiptFields(const std::vector<printctl::PageParam>& pageFields,
                                               const std::vector<printctl::ItemRow>& itemRows) {
    std::vector<printctl::PageParam> fields;
    // fontSize is reused as the print-order key: the first cell's fontSize seeds the sequence and
    // each later cell takes the next number.
    int order = 0;
    bool firstCell = true;
    for (size_t r = 0; r < itemRows.size(); ++r) {
        for (size_t c = 0; c < itemRows[r].size(); ++c) {
            const printctl::ItemPageParam& cell = itemRows[r][c];
            printctl::PageParam f;
            f.name = cell.name;
            f.text = cell.text;
            f.bold = cell.bold;
            f.italic = cell.italic;
            f.underline = cell.underline;
            f.fontName = cell.fontName;
            f.x = cell.x;
            f.w = cell.w;
            f.h = cell.h;
            f.isPrinted = 1;
            // With first cell fontSize 5, cells get orders 5, 6, 7 and so on; only this cell keeps
            // its own y, and later rows start with one line feed (y = 1) while other cells in a
            // row get none.
            if (r == 0 && c == 0) {
                f.y = cell.y;
                order = cell.fontSize;
            } else {
                f.y = (c == 0) ? 1.0 : 0.0;
                // firstCell is still true here only when row 0 is empty; the sequence then starts
                // at 1.
                order = firstCell ? 1 : order + 1;
            }
            firstCell = false;
            f.fontSize = order;
            fields.push_back(std::move(f));
        }
    }
    // Page fields come after the cells, and the sort is stable, so a cell and a page field with
    // the same order number keep the cell first.
    fields.insert(fields.end(), pageFields.begin(), pageFields.end());
    std::stable_sort(fields.begin(), fields.end(),
                     [](const printctl::PageParam& a, const printctl::PageParam& b) {
                         return a.fontSize < b.fontSize;
                     });
    return fields;
}

namespace {

// The receipt as byte pieces, each one write.
std::optional<std::vector<std::string>> ReceiptPieces(
    const std::vector<printctl::PageParam>& pageFields,
    const std::vector<printctl::ItemRow>& itemRows) {
    const std::vector<printctl::PageParam> fields = ReceiptFields(pageFields, itemRows);
    const long long rows = static_cast<long long>(itemRows.size());
    // Whether the records contain a barcode field changes how many line feeds that field and the
    // total field get.
    const bool hasBarcode = std::any_of(fields.begin(), fields.end(),
                                        [](const auto& f) { return f.name == "yv_CODE128"; });
    std::vector<std::string> pieces;
    // ESC 2 sets the default line spacing; the raster changes it, so it is set again after every
    // barcode.
    pieces.push_back(Bytes({pos::kEsc, '2'}));
    // GS FF is sent before the first field, as in PrintRawText.
    pieces.push_back(Bytes({pos::kGs, 0x0C}));
    for (const printctl::PageParam& f : fields) {
        auto text = platform::text::Utf8ToGbk(f.text);
        if (!text) {
            platform::log::Warning(
                kWhere, "the receipt field " + f.name + " has characters without a GBK form");
            return std::nullopt;
        }
        // Line feeds only for a field whose y is non-zero; the barcode's count and the total's
        // count depend on the number of item rows, not on y.
        if (NotZero(f.y)) {
            long long n;
            // With 2 item rows the barcode gets 4 line feeds; with 20 rows and no barcode the
            // total's 16 - 20 = -4 is clamped to 0.
            if (f.name == "yv_CODE128" && hasBarcode)
                n = 6 - rows;
            else if (f.name == "XiaoXieHeJi" && !hasBarcode)
                n = 16 - rows;
            else
                n = static_cast<long long>(std::trunc(f.y + 0.5));
            pieces.push_back(Bytes({pos::kEsc, 'd'}) + static_cast<char>(CountByte(n)));
        }
        // The tab puts the first character of the field at x; a raster re-sends the same tab after
        // each band.
        if (NotZero(f.x)) pieces.push_back(TabTo(f.x));
        if (f.name == "yv_CODE128") {
            pieces.push_back(Code128RasterBytes(*text, f.x));
            pieces.push_back(Bytes({pos::kEsc, '2'}));
        } else {
            pieces.push_back(*text);
        }
        // A carriage return ends every field.
        pieces.push_back(Bytes({0x0D}));
    }
    // GS V B 0 ends the receipt.
    pieces.push_back(Bytes({pos::kGs, 'V', 'B', 0x00}));
    return pieces;
}

}  // namespace

bool ReceiptBytes(const std::vector<printctl::PageParam>& pageFields,
                  const std::vector<printctl::ItemRow>& itemRows, std::string* bytes) {
    auto pieces = ReceiptPieces(pageFields, itemRows);
    if (!pieces) return false;
    // The output is cleared only on success; a failed build leaves it as it was. The pointer must
    // not be null.
    bytes->clear();
    for (const std::string& p : *pieces) *bytes += p;
    return true;
}

int PrintReceipt(const std::vector<printctl::PageParam>& pageFields,
                 const std::vector<printctl::ItemRow>& itemRows) {
    // Both lists empty fails before the settings key is read.
    if (pageFields.empty() && itemRows.empty()) return -1;
    // The whole receipt is built before the port is touched: a text that
    // cannot be sent prints nothing rather than half a receipt.
    auto pieces = ReceiptPieces(pageFields, itemRows);
    if (!pieces) return -1;
    auto portName = StoredPortName();
    if (!portName) return -1;
    if (portName->empty()) {
        platform::log::Warning(kWhere, "no receipt printer port is stored (strCom)");
        return -1;
    }
    // The shared handle is reused from the previous receipt if it is already open on this name.
    if (!EnsureSharedPort(*portName)) return -1;
    // Pieces go out as separate writes, each with its own deadline and short-write check.
    for (const std::string& piece : *pieces) {
        if (!WriteShared(piece)) {
            // A port that failed a write is opened afresh by the next receipt.
            ClosePort();
            return -1;
        }
    }
    return 1;
}

std::string Code128RasterBytes(const std::string& text, double x) {
    printctl::TCode128A code;
    if (code.VerifyA(text) != 1) return {};
    // The symbol's modules, one column each: start, data values, check
    // value, stop.
    std::vector<int> values{code.GetStartBit()};
    std::vector<int> data;
    code.Values(text, data);
    values.insert(values.end(), data.begin(), data.end());
    values.push_back(code.GetValidBit());
    values.push_back(code.GetStopBit());
    std::vector<bool> columns;
    for (int v : values) {
        std::string pattern;
        // The stop value is asked for its stop pattern; all other values use their plain pattern.
        code.EncodeA(v, pattern, false, v == printctl::kCode128Stop);
        bool bar = true;
        for (char digit : pattern) {
            // Digits alternate bar and space starting with a bar: a pattern such as "2112" gives
            // two black columns, one white, one black, two white.
            columns.insert(columns.end(), static_cast<size_t>(digit - '0'), bar);
            bar = !bar;
        }
    }
    // Narrow symbols are padded on the right with white columns up to the minimum width.
    if (columns.size() < static_cast<size_t>(kRasterMinColumns))
        columns.resize(kRasterMinColumns, false);

    // ESC 3 16 sets the line spacing used between bands.
    std::string out = Bytes({pos::kEsc, '3', 16});
    out.reserve(out.size() + kRasterBands * (columns.size() * 6 + 5));
    for (int band = 0; band < kRasterBands; ++band) {
        // Rows band*8 .. band*8+7, the top one in bit 7.
        uint8_t barByte = 0;
        // Bands 0 to 4 cover rows 0 to 39, so their bar byte is 0xFF; band 5 covers rows 40 to 47,
        // so its byte is 0 and it prints white.
        for (int bit = 0; bit < 8; ++bit)
            if (band * 8 + bit < kRasterBarRows) barByte |= static_cast<uint8_t>(0x80 >> bit);
        // Each column is its own one-column bit image (ESC * mode 0, width 1).
        for (bool black : columns)
            out += Bytes({pos::kEsc, '*', 0x00, 0x01, 0x00, black ? barByte : 0x00});
        out += '\n';
        // Each band after a line feed starts again at the field's x, so the bands stack under each
        // other.
        if (NotZero(x)) out += TabTo(x);
    }
    return out;
}

std::string StripBlanks(const std::string& text) {
    std::string out;
    // Trimming removes controls and spaces at the ends; the loop then removes spaces, CR and LF
    // inside, so " a b\r\n" becomes "ab", while a tab inside is kept.
    for (const char c : platform::text::Trim(text, platform::text::kControlsAndSpace)) {
        if (c != ' ' && c != '\r' && c != '\n') out.push_back(c);
    }
    return out;
}

int BinaryTextToInt(const std::string& text) {
    // Up to 32 digits fit the unsigned 32-bit accumulator; longer texts show the box and give 0.
    if (text.size() > 32) {
        platform::ui::MessageBoxRequest box;
        box.text = "Out of range";
        box.caption = "提示";
        box.icon = platform::ui::Icon::Information;
        box.topmost = true;
        platform::ui::Boxes().Show(box);
        return 0;
    }
    uint32_t value = 0;
    for (char c : text) {
        // Reading stops at the first character that is not 0 or 1, so "101x1" gives 5 and an empty
        // text gives 0.
        if (c != '0' && c != '1') break;
        value = (value << 1) | static_cast<uint32_t>(c - '0');
    }
    return static_cast<int>(value);
}

}  // namespace Printoutput
