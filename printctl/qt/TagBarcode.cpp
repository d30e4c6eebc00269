/*
 * Draws barcodes with Qt, either on the default printer or on a paint device set with SetTarget,
 * and keeps a name-to-factory table of symbology classes. The table is guarded by a mutex; the
 * built-in symbologies are added once, on the first lookup through Classes, while
 * RegisterBarcodeClass writes to the table directly. A print opens a painter on the device
 * (OpenDevice), derives pixels per millimetre and the bar height, moves a pen left to right while
 * filling one rectangle per bar module, and ends the painter (CloseDevice). TBarcode holds one
 * symbology created from the table by type and copies its settings into it before each print.
 */
#include "printctl/qt/TagBarcode.h"

#include <QFont>
#include <QFontMetrics>
#include <QPaintDevice>
#include <QPainter>
#include <QPrinter>
#include <QString>
#include <cmath>
#include <map>
#include <mutex>

#include "platform/log/log.h"
#include "platform/printing/printing.h"
#include "platform/text/text.h"
#include "platform/ui/messagebox.h"

namespace printctl {

// The symbology units register their classes through these.
void RegisterCode39Class();
void RegisterCode128Classes();

namespace {

constexpr const char* kWhere = "printctl.barcode";
// Dots per inch times this (1 / 25.4) gives pixels per millimetre: 600 dpi gives about 23.62.
constexpr double kDpiToPixelsPerMm = 0.0393700787;

using Factory = std::function<std::unique_ptr<TTagBarcode>()>;

struct ClassTable {
    std::mutex mutex;
    std::map<std::string, Factory> classes;
};

ClassTable& Table() {
    static ClassTable table;
    return table;
}

// The table with the built-in symbologies in it.
ClassTable& Classes() {
    static std::once_flag builtIn;
    // The built-ins register under the same names that CodeTypeClassName returns; since
    // registering assigns, they replace any class registered under those names before the first
    // lookup.
    std::call_once(builtIn, [] {
        RegisterCode39Class();
        RegisterCode128Classes();
    });
    return Table();
}

void Message(const std::string& text, const std::string& caption = "提示") {
    platform::ui::MessageBoxRequest box;
    box.text = text;
    box.caption = caption;
    platform::ui::Boxes().Show(box);
}

// Texts are bytes (GBK); drawn as Unicode.
QString TextOfBytes(const std::string& bytes) {
    if (auto utf8 = platform::text::GbkToUtf8(bytes)) return QString::fromStdString(*utf8);
    // Bytes that are not valid GBK fall back to Latin-1, one character per byte, so something is
    // always drawn.
    return QString::fromLatin1(bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace

void RegisterBarcodeClass(const std::string& className, Factory create) {
    ClassTable& t = Table();
    std::lock_guard lock(t.mutex);
    // A second registration of a name replaces the first.
    t.classes[className] = std::move(create);
}

std::string CodeTypeClassName(TCodeType type) {
    switch (type) {
        case TCodeType::CODE39:
            return "TCode39";
        case TCodeType::CODE128A:
            return "TCode128A";
        case TCodeType::CODE128B:
            return "TCode128B";
        case TCodeType::CODE128C:
            return "TCode128C";
        case TCodeType::ctNone:
            break;
    }
    return {};
}

// --- TTagBarcode -------------------------------------------------------------

TTagBarcode::TTagBarcode() = default;

TTagBarcode::~TTagBarcode() {
    // A painter still open (a print that did not reach CloseDevice) is ended here so the document
    // is finished.
    if (painter_) CloseDevice();
}

void TTagBarcode::SetTarget(QPaintDevice* device, double pixelsPerMillimetre) {
    target_ = device;
    targetPixelsPerMm_ = pixelsPerMillimetre;
}

int TTagBarcode::ModulePixels() const {
    // Truncated with a minimum of 1: 0.35 mm at 23.62 px/mm gives 8 pixels, and at 2 px/mm 0.7
    // becomes 1.
    const int px = static_cast<int>(settings.moduleWidth * pixelsPerMm_);
    return px < 1 ? 1 : px;
}

int TTagBarcode::GetDefaultPrn(std::string& name) {
    name.clear();
    const auto dest = platform::printing::GetDefaultDestination();
    if (!dest.ok) {
        Message("Error creating/opening the key");
        return -1;
    }
    if (dest.name.empty()) {
        Message("Error RegQueryValueEx");
        return -2;
    }
    name = dest.name;
    return 0;
}

int TTagBarcode::OpenDevice() {
    // A painter left open from an earlier print is ended first, so each print starts a new
    // document.
    if (painter_) CloseDevice();
    QPaintDevice* device = target_;
    // A target set by SetTarget takes precedence over the printer and uses the caller's pixels per
    // millimetre.
    if (device) {
        pixelsPerMm_ = targetPixelsPerMm_;
    } else {
        std::string name;
        if (GetDefaultPrn(name) != 0) {
            Message("GetDefaultPrn() failed");
            return -1;
        }
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
        // Qt's print support, loaded by the first printer object, has set a
        // login dialog of its own for print servers that ask: none is given.
        platform::printing::RefuseLogins();
        printer_->setPrinterName(QString::fromStdString(name));
        if (!printer_->isValid()) {
            platform::log::Warning(kWhere, "the default printer " + name + " cannot be opened");
            printer_.reset();
            return -1;
        }
        printer_->setDocName(QStringLiteral("条形码打印"));
        pixelsPerMm_ = printer_->resolution() * kDpiToPixelsPerMm;
        device = printer_.get();
    }
    painter_ = std::make_unique<QPainter>();
    if (!painter_->begin(device)) {
        painter_.reset();
        printer_.reset();
        Message("StartDoc error");
        return -1;
    }
    painter_->setPen(Qt::NoPen);
    painter_->setBrush(Qt::black);
    QFont font = painter_->font();
    // Text is about 3 mm high but at least 8 pixels.
    font.setPixelSize(std::max(8, static_cast<int>(3.0 * pixelsPerMm_)));
    painter_->setFont(font);
    // 10 mm at 23.62 px/mm gives 236 pixels; computed here so it follows the device just opened.
    barHeightPx_ = static_cast<int>(settings.barHeight * pixelsPerMm_);
    return 1;
}

int TTagBarcode::CloseDevice() {
    if (painter_) {
        // end() finishes the page and sends the document when the device is the printer.
        painter_->end();
        painter_.reset();
    }
    printer_.reset();
    return 1;
}

void TTagBarcode::Print(std::string_view pattern) {
    const int module = ModulePixels();
    for (size_t i = 0; i < pattern.size(); ++i) {
        const int width = pattern[i] - '0';
        // A character that is not a digit is skipped but still uses up its position, so the
        // bar/space alternation is counted by index.
        if (width < 0 || width > 9) continue;
        if (i % 2 == 0) {
            for (int m = 0; m < width; ++m) {
                // Without a painter the pen still advances, so widths can be measured without
                // drawing.
                if (painter_) painter_->fillRect(penX_, penY_, module, barHeightPx_, Qt::black);
                penX_ += module;
            }
        } else {
            penX_ += width * module;
        }
    }
}

int TTagBarcode::PrintABit(int value, bool map, bool stop) {
    std::string pattern;
    if (Encode(value, pattern, map, stop) != 1) return -1;
    Print(pattern);
    return 1;
}

int TTagBarcode::PrintText(int x, int y, const std::string& text) {
    if (!painter_) return 0;
    const QFontMetrics metrics(painter_->font());
    // drawText takes the baseline, so the ascent is added to put the top of the text at y; the pen
    // is switched back to NoPen so bars have no outline.
    painter_->setPen(Qt::black);
    painter_->drawText(x, y + metrics.ascent(), TextOfBytes(text));
    painter_->setPen(Qt::NoPen);
    return 1;
}

int TTagBarcode::PrintBarcode(const std::string& text) {
    if (Verify(text) != 1) return -1;
    if (OpenDevice() != 1) return -1;
    penX_ = static_cast<int>(settings.x);
    penY_ = static_cast<int>(settings.y);
    PrintABit(GetStartBit(), false, false);
    for (char c : text) {
        const int first = penX_;
        // The text of each character starts at the middle of that character's bars, just below
        // them.
        PrintABit(static_cast<unsigned char>(c), true, false);
        if (settings.showText)
            PrintText(first + (penX_ - first) / 2, penY_ + barHeightPx_, std::string(1, c));
    }
    // Failures of the single values are not checked; the check value is the one Verify computed
    // for this text.
    if (settings.checkCharacter) PrintABit(GetValidBit(), false, false);
    PrintABit(GetStopBit(), false, true);
    CloseDevice();
    return 1;
}

int TTagBarcode::PrintBar(const std::string& text) {
    if (Verify(text) != 1) return -1;
    std::string pattern;
    if (!Encode(text, pattern) || pattern.empty()) {
        Message("编码错误!", "信息");
        return -1;
    }
    if (OpenDevice() != 1) return -1;
    penX_ = static_cast<int>(settings.x);
    penY_ = static_cast<int>(settings.y);
    const int start = penX_;
    Print(pattern);
    if (settings.showText && painter_) {
        const QString shown = TextOfBytes(text);
        const QFontMetrics metrics(painter_->font());
        const int width = metrics.averageCharWidth() * static_cast<int>(shown.size());
        // The text width is estimated as the average character width times the character count:
        // bars of 400 pixels and 5 characters of 20 gives a left edge 150 pixels right of the
        // start.
        PrintText(start + (penX_ - start - width) / 2, penY_ + barHeightPx_, text);
    }
    CloseDevice();
    return 1;
}

// --- TBarcode ------------------------------------------------------------------

TBarcode::TBarcode() = default;
TBarcode::~TBarcode() = default;

std::unique_ptr<TTagBarcode> TBarcode::CreateComponent(const std::string& className) {
    Factory create;
    {
        ClassTable& t = Classes();
        std::lock_guard lock(t.mutex);
        auto it = t.classes.find(className);
        // The factory is copied under the lock and called after it is released, so a factory may
        // itself use the table.
        if (it == t.classes.end()) return nullptr;
        create = it->second;
    }
    return create();
}

void TBarcode::SetCodeType(TCodeType type) {
    // The same type keeps the existing symbology, so settings are not copied again here.
    if (type == codeType_) return;
    symbology_.reset();
    codeType_ = type;
    if (type == TCodeType::ctNone) return;
    symbology_ = CreateComponent(CodeTypeClassName(type));
    if (symbology_) {
        const bool check = symbology_->settings.checkCharacter;
        symbology_->settings = settings;
        // The check character is ORed with the symbology's own default, so a symbology that turns
        // it on cannot have it turned off.
        symbology_->settings.checkCharacter = check || settings.checkCharacter;
    }
}

int TBarcode::PrintBarcode(const std::string& text) {
    if (!symbology_) return 1;
    const bool check = symbology_->settings.checkCharacter;
    // Settings are copied at every print, so changes to TBarcode::settings after SetCodeType take
    // effect.
    symbology_->settings = settings;
    symbology_->settings.checkCharacter = check || settings.checkCharacter;
    return symbology_->PrintBarcode(text);
}

}  // namespace printctl
