// The print records and the print state of the print control.
//
// Lengths in the records are inches (doubles). Pages, templates and the
// registry give millimetres, converted with kMillimetreFactor (1 / 25.4 taken
// in single precision, as the stored values have always been computed). An
// inch value becomes a device pixel as floor(value * pixels per inch + 0.5).
//
// The state belongs to the loaded module, not to one PrintX object: every
// object of a process shares the page fields, rows, lines, rectangle and
// coordinate mode, and the last writer wins. It is used on the thread that
// created the objects (the browser's user-interface thread); only the picture
// download runs beside it (see Updatedownload.h).
#pragma once

#include <string>
#include <vector>

namespace printctl {

inline constexpr double kMillimetreFactor = 0.0393700793314367;

// Pixels per inch of the screen the layout is measured on.
inline constexpr int kScreenPixelsPerInch = 96;

// One page field.
struct PageParam {
    std::string name;  // matched against the template's field names
    std::string text;  // UTF-8
    int bold = 1;
    int italic = 0;
    int underline = 0;
    std::string fontName = "宋体";
    int fontSize = 12;                  // points
    double x = 0, y = 0, w = 0, h = 0;  // inches; the text wraps inside w
    int isPrinted = 1;                  // 0: laid out but not drawn
};

// One cell of an item row: the fields of PageParam from name to h, then the
// number of lines its wrapped text needs (set by the page drawing).
struct ItemPageParam {
    std::string name;
    std::string text;
    int bold = 1;
    int italic = 0;
    int underline = 0;
    std::string fontName = "宋体";
    int fontSize = 12;
    double x = 0, y = 0, w = 0, h = 0;
    double lineCount = 0.0;
};

// One line segment, or two opposite corners of a rectangle; inches.
struct LineXY {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool AllAboveZero() const { return x1 > 0 && y1 > 0 && x2 > 0 && y2 > 0; }
};

using ItemRow = std::vector<ItemPageParam>;

// The picture box of the page, in millimetres (unlike the records).
struct PictureBox {
    double x = 0, y = 0, w = 0, h = 0;
};

struct PrintState {
    std::vector<PageParam> pageFields;  // Put; positions and styles from the template merge
    std::vector<ItemRow> itemRows;      // PutItem; merge
    std::vector<LineXY> pageLines;      // Line
    std::vector<LineXY> itemLines;      // LineItem
    LineXY lastLine;                    // every Line and LineItem
    LineXY pageRectangle;               // Rectangle
    int coordinateMode = 0;             // setPrinterType: 1 inches, else millimetres
    // Page settings of the template: a row advances by (its tallest cell's
    // lines + itemLineHeight - 1) text lines; offsets in millimetres.
    double itemLineHeight = 1.0, offsetX = 0, offsetY = 0;
    PictureBox pictureBox;  // the template's first ImagePosType
    // The picture that the page print draws, as encoded bytes (PNG, JPEG,
    // BMP, ...); empty: no picture. Set by print from a complete download
    // only, and cleared at the start of every print.
    std::string pagePicture;
};

// The module's one print state.
PrintState& State();

// Millimetres (as pages, templates and the registry give them) to inches.
inline double MillimetresToInches(double mm) { return mm * kMillimetreFactor; }

// An inch value as device pixels: floor(value * ppi + 0.5).
int InchesToPixels(double inches, double pixelsPerInch);

}  // namespace printctl
