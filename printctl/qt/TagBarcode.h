// Barcodes: TTagBarcode draws bar patterns of one symbology on the default
// printer (CUPS's default destination, through QPrinter), or on any paint
// device given with SetTarget (an image, a preview); TBarcode picks the
// symbology by type. The symbologies are in UBarcode39.h and UBarcode128.h.
//
// A pattern is a text of width digits that alternate bar and space, starting
// with a bar; a digit is a width in modules. Texts are bytes (GBK where they
// come from the records).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QPaintDevice;
class QPainter;
class QPrinter;

namespace printctl {

enum class TCodeType { ctNone = 0, CODE39 = 1, CODE128A = 2, CODE128B = 3, CODE128C = 4 };

// The class name registered for a type ("TCode39", "TCode128A", ...); empty
// for ctNone.
std::string CodeTypeClassName(TCodeType type);

// The settings that TBarcode hands to its symbology.
struct BarcodeSettings {
    bool checkCharacter = false;  // Code 128 always turns it on
    bool showText = true;         // the text under the bars
    float x = 5.0f;               // first bar, device pixels (truncated)
    float y = 5.0f;               // bar tops, device pixels (truncated)
    float barHeight = 10.0f;      // millimetres
    float moduleWidth = 0.35f;    // millimetres
};

class TTagBarcode {
public:
    TTagBarcode();
    virtual ~TTagBarcode();
    TTagBarcode(const TTagBarcode&) = delete;
    TTagBarcode& operator=(const TTagBarcode&) = delete;

    BarcodeSettings settings;

    // Prints one symbol: check, open the device, start, each character
    // (with its text under it when showText), check value when on, stop.
    // 1, or -1 when the text is invalid or the device cannot be opened.
    virtual int PrintBarcode(const std::string& text);
    // 1 when the text is valid (the check value is then computed), else -1
    // after the message "有非法字符[c]!" (caption "信息").
    virtual int Verify(const std::string& text) = 0;
    // The whole text as one pattern (start, characters, check, stop); false
    // when the text cannot be encoded.
    virtual bool Encode(const std::string& text, std::string& pattern) = 0;
    // The pattern of one value (mapped through LocateCode when `map`, the
    // stop pattern when `stop`); 1, or -1 for an invalid value.
    virtual int Encode(int value, std::string& pattern, bool map, bool stop) = 0;
    virtual int GetStartBit() = 0;
    virtual int GetStopBit() = 0;
    virtual int GetValidBit() = 0;  // the check value of the last verified text

    // One symbol from its whole-text pattern: "编码错误!" (caption "信息")
    // when it cannot be encoded; 1 or -1.
    int PrintBar(const std::string& text);
    // Encodes one value and draws it at the pen; 1 or -1.
    int PrintABit(int value, bool map, bool stop);
    // Draws a pattern at the pen position, moving the pen on.
    void Print(std::string_view pattern);
    // Writes text with its top left corner at (x, y) device pixels.
    int PrintText(int x, int y, const std::string& text);

    // Starts the document "条形码打印" on the default printer (or takes the
    // target): 1, or -1 after its message.
    int OpenDevice();
    int CloseDevice();

    // The default printer's name: 0, -1 when the printers cannot be asked
    // ("Error creating/opening the key"), -2 when there is no default
    // ("Error RegQueryValueEx").
    static int GetDefaultPrn(std::string& name);

    // Draws on `device` (not owned) at `pixelsPerMillimetre` instead of the
    // printer; null returns to the printer.
    void SetTarget(QPaintDevice* device, double pixelsPerMillimetre);

    // Working state, readable for tests and the symbologies.
    int PenY() const { return penY_; }
    int BarHeightPixels() const { return barHeightPx_; }
    int ModulePixels() const;

protected:
    // Puts the pen at (x, y) device pixels.
    void MovePen(int x, int y) {
        penX_ = x;
        penY_ = y;
    }

    int checkValue_ = 0;

private:
    QPaintDevice* target_ = nullptr;
    double targetPixelsPerMm_ = 0;
    std::unique_ptr<QPrinter> printer_;
    std::unique_ptr<QPainter> painter_;
    double pixelsPerMm_ = 0;
    int penX_ = 0;
    int penY_ = 0;
    int barHeightPx_ = 0;
};

// The component that picks a symbology by type.
class TBarcode {
public:
    TBarcode();
    virtual ~TBarcode();

    BarcodeSettings settings;

    TCodeType CodeType() const { return codeType_; }
    // When the type changes: drops the symbology object and creates the
    // registered class of the new type with the settings; ctNone leaves none.
    void SetCodeType(TCodeType type);
    // 1 when there is no symbology; else its PrintBarcode with the settings.
    virtual int PrintBarcode(const std::string& text);

    TTagBarcode* Symbology() const { return symbology_.get(); }

    // Creates an instance of a registered class by name; null for a name
    // that is not registered.
    static std::unique_ptr<TTagBarcode> CreateComponent(const std::string& className);

private:
    TCodeType codeType_ = TCodeType::ctNone;
    std::unique_ptr<TTagBarcode> symbology_;
};

// Registers a symbology class by name (the symbology units do this for
// theirs when the library loads).
void RegisterBarcodeClass(const std::string& className,
                          std::function<std::unique_ptr<TTagBarcode>()> create);

}  // namespace printctl
