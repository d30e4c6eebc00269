#include "printctl/qt/Drawpage.h"

#include <QFont>
#include <QFontMetrics>
#include <QPaintDevice>
#include <QPainter>
#include <QPen>
#include <QString>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace Drawpage {
namespace {

using printctl::kMillimetreFactor;
using printctl::kScreenPixelsPerInch;

// The item lines and the rectangle reach 2 mm below their y values (the
// constant as the layouts were measured with it, in single precision).
constexpr double kItemLineDrop = static_cast<double>(0.07874016f);

struct Unit {
    QPainter* canvas = nullptr;
    QPoint margin;
    int hres = kScreenPixelsPerInch;
    int vres = kScreenPixelsPerInch;
    bool preview = false;
    std::vector<double> savedSizes;
    double itemRowOffset = 0;
    std::vector<DrawnText> drawn;
    QRect inked;  // what the text being written covers
};

Unit& U() {
    static Unit unit;
    return unit;
}

// The Windows families the templates name, and the Noto CJK families that
// stand in for them.
struct Substitute {
    const char* name;
    const char* family;
};
constexpr const char* kSerif = "Noto Serif CJK SC";
constexpr const char* kSans = "Noto Sans CJK SC";
constexpr Substitute kSubstitutes[] = {
    {"宋体", kSerif},
    {"新宋体", kSerif},
    {"仿宋", kSerif},
    {"仿宋_GB2312", kSerif},
    {"楷体", kSerif},
    {"楷体_GB2312", kSerif},
    {"SimSun", kSerif},
    {"NSimSun", kSerif},
    {"FangSong", kSerif},
    {"KaiTi", kSerif},
    {"Times New Roman", kSerif},
    {"黑体", kSans},
    {"微软雅黑", kSans},
    {"SimHei", kSans},
    {"Microsoft YaHei", kSans},
    {"Arial", kSans},
    {"Tahoma", kSans},
    {"Verdana", kSans},
};

void InstallFontSubstitutions() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const auto& s : kSubstitutes) {
            QFont::insertSubstitution(QString::fromUtf8(s.name), QString::fromUtf8(s.family));
        }
    });
}

// The characters of a UTF-8 text, each with its GBK byte count (one for
// ASCII, two otherwise). An invalid byte stands for itself as one character.
struct Character {
    std::size_t start, length;
    int gbkBytes;
};

std::vector<Character> Characters(const std::string& text) {
    std::vector<Character> out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if (lead >= 0xF0 && lead < 0xF8) {
            length = 4;
        } else if (lead >= 0xE0) {
            length = 3;
        } else if (lead >= 0xC0) {
            length = 2;
        }
        if (lead >= 0xC0 && lead < 0xF8) {
            // Only a complete sequence of continuation bytes counts as one
            // character.
            std::size_t k = 1;
            while (k < length && i + k < text.size() &&
                   (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80) {
                ++k;
            }
            if (k != length) length = 1;
        }
        out.push_back({i, length, lead < 0x80 ? 1 : 2});
        i += length;
    }
    return out;
}

int GbkLength(const std::string& text) {
    int bytes = 0;
    for (const auto& c : Characters(text)) bytes += c.gbkBytes;
    return bytes;
}

QString Q(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

int Pixel(double inches, int resolution) { return printctl::InchesToPixels(inches, resolution); }

void WriteLine(const std::string& line, int px, int py) {
    auto& u = U();
    if (!u.canvas || line.empty()) return;
    // The position is the top-left of the text cell, as text is laid out on
    // the page.
    const QFontMetrics metrics(u.canvas->font());
    const QString text = Q(line);
    const QPoint origin(px, py + metrics.ascent());
    u.canvas->drawText(origin, text);
    // The characters' own outlines: a cell's room above and below them
    // holds nothing to lose.
    u.inked |= metrics.tightBoundingRect(text).translated(origin);
}

// Draws a field or cell as DrawTextField does and keeps what it covered.
void DrawRecorded(const std::string& name, int row, double x, double y, const std::string& text,
                  int bold, int italic, int underline, const std::string& fontName, int fontSize,
                  double boxWidth, int isPrinted) {
    auto& u = U();
    u.inked = QRect();
    DrawTextField(x, y, text, bold, italic, underline, fontName, fontSize, boxWidth, isPrinted);
    if (!u.inked.isEmpty()) u.drawn.push_back({name, row, u.inked});
}

// A pen for the ruling: black, solid; when printing as wide as one screen
// pixel is on the printer.
void SelectRulingPen() {
    auto& u = U();
    QPen pen(Qt::black);
    pen.setStyle(Qt::SolidLine);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setWidth(u.preview
                     ? 1
                     : std::max(1, static_cast<int>(std::floor(
                                       static_cast<double>(u.vres) / kScreenPixelsPerInch + 0.5))));
    u.canvas->setPen(pen);
}

// The print offsets in inches: the print state's offset X and Y (millimetres)
// when printing, none in the preview.
double OffsetX() { return U().preview ? 0 : printctl::State().offsetX * kMillimetreFactor; }
double OffsetY() { return U().preview ? 0 : printctl::State().offsetY * kMillimetreFactor; }
QPoint Margin() { return U().preview ? QPoint() : U().margin; }

}  // namespace

std::string SubstituteFontName(const std::string& fontName) {
    const QString name = Q(fontName);
    for (const auto& s : kSubstitutes) {
        if (name.compare(QString::fromUtf8(s.name), Qt::CaseInsensitive) == 0) return s.family;
    }
    return fontName;
}

std::vector<std::string> SubstitutedFontNames() {
    std::vector<std::string> names;
    for (const auto& s : kSubstitutes) names.emplace_back(s.name);
    return names;
}

int FontPixelSize(int points, bool preview, int verticalResolution) {
    if (preview || verticalResolution <= 0) {
        // An image is drawn at the screen's resolution.
        return static_cast<int>(std::floor(points * kScreenPixelsPerInch / 72.0 + 0.5));
    }
    // The height the font has on the screen (negative: character height), as
    // the layouts were measured, scaled to the printer ...
    const double h0 = -std::floor(points * kScreenPixelsPerInch / 72.0 + 0.5);
    const double height = std::floor(h0 * verticalResolution / 81.0 + 0.5);
    // ... and taken back to whole points on the printer.
    const double printedPoints = std::floor(-height * 72.0 / verticalResolution + 0.5);
    return static_cast<int>(std::floor(printedPoints * verticalResolution / 72.0 + 0.5));
}

void BeginPage(QPainter& canvas, QPoint unprintableMargin) {
    InstallFontSubstitutions();
    auto& u = U();
    u.canvas = &canvas;
    u.margin = unprintableMargin;
    canvas.setPen(QPen(Qt::black));
    canvas.setBrush(Qt::NoBrush);
    canvas.setFont(QFont());
    canvas.setBackgroundMode(Qt::TransparentMode);
    if (QPaintDevice* device = canvas.device()) {
        canvas.fillRect(QRect(0, 0, device->width(), device->height()), Qt::white);
    }
}

void DrawPage(std::vector<printctl::PageParam>& fields, std::vector<printctl::ItemRow>& rows,
              bool preview, int horizontalResolution, int verticalResolution) {
    auto& u = U();
    u.hres = horizontalResolution;
    u.vres = verticalResolution;
    u.preview = preview;
    u.itemRowOffset = 0;
    u.savedSizes.assign(fields.size(), 0.0);
    u.drawn.clear();
    if (u.canvas) u.canvas->setBrush(Qt::NoBrush);

    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto& f = fields[i];
        u.savedSizes[i] = f.fontSize;
        DrawRecorded(f.name, -1, f.x, f.y, f.text, f.bold, f.italic, f.underline, f.fontName,
                     f.fontSize, f.w, f.isPrinted);
    }

    double rowOffset = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        auto& row = rows[r];
        u.itemRowOffset = rowOffset;
        double mostLines = 0;
        for (auto& cell : row) {
            cell.lineCount = CountItemLines(cell.w, cell.text);
            DrawRecorded(cell.name, static_cast<int>(r), cell.x, rowOffset + cell.y, cell.text,
                         cell.bold, cell.italic, cell.underline, cell.fontName, cell.fontSize,
                         cell.w, 1);
            mostLines = std::max(mostLines, cell.lineCount);
        }
        rowOffset += TextHeightInches("M") * (mostLines + printctl::State().itemLineHeight - 1.0);
    }
}

void ZoomPageFields(std::vector<printctl::PageParam>& fields, bool preview,
                    int horizontalResolution, int verticalResolution, bool zoomIn) {
    auto& u = U();
    u.hres = horizontalResolution;
    u.vres = verticalResolution;
    u.preview = preview;
    if (u.canvas) u.canvas->setBrush(Qt::NoBrush);
    const double factor = zoomIn ? 1.2 : 0.83333333333333337;
    for (auto& size : u.savedSizes) size *= factor;
    // The sizes belong to the fields of the last full draw; a list that has
    // changed since is drawn as far as both reach.
    const std::size_t count = std::min(fields.size(), u.savedSizes.size());
    for (std::size_t i = 0; i < count; ++i) {
        const auto& f = fields[i];
        DrawTextField(f.x, f.y, f.text, f.bold, f.italic, f.underline, f.fontName,
                      static_cast<int>(std::floor(u.savedSizes[i] + 0.5)), f.w, f.isPrinted);
    }
}

void DrawTextField(double x, double y, const std::string& text, int bold, int italic, int underline,
                   const std::string& fontName, int fontSize, double boxWidth, int isPrinted) {
    auto& u = U();
    x += OffsetX();
    y += OffsetY();
    int px = Pixel(x, u.hres);
    int py = Pixel(y, u.vres);
    if (!u.canvas) return;

    InstallFontSubstitutions();
    QFont font(Q(fontName));
    font.setBold(bold != 0);
    font.setItalic(italic != 0);
    font.setUnderline(underline != 0);
    font.setPixelSize(std::max(1, FontPixelSize(fontSize, u.preview, u.vres)));
    // Without the shaper's substitutions: in a run that mixes letters and
    // digits it picks digit forms that the font's character map does not
    // name, and a PDF's text layer then loses those digits.
    font.setStyleStrategy(QFont::PreferNoShaping);
    u.canvas->setFont(font);

    px -= Margin().x();
    py -= Margin().y();
    if (isPrinted != 0) WrapText(boxWidth, text, px, py);
}

void WrapText(double boxWidth, const std::string& text, int px, int py) {
    auto& u = U();
    if (!u.canvas || text.empty() || text == "(null)") return;
    if (TextWidthInches(text) <= boxWidth) {
        WriteLine(text, px, py);
        return;
    }
    // One set of metrics for the whole text, and the line kept in both forms,
    // so that each character costs one measurement of the line so far.
    const QFontMetrics metrics(u.canvas->font());
    const int lineHeight = metrics.height();
    int lineOffset = 0;
    std::string line;
    QString lineText;
    const auto characters = Characters(text);
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto& c = characters[i];
        const std::string character = text.substr(c.start, c.length);
        const QString characterText = Q(character);
        const bool last = i + 1 == characters.size();
        line += character;
        lineText += characterText;
        // A line holds at least one character: one that alone is wider than
        // the box stands on a line of its own.
        if (line.size() > character.size() &&
            static_cast<double>(metrics.horizontalAdvance(lineText)) / u.hres > boxWidth) {
            line.resize(line.size() - character.size());
            WriteLine(line, px, py + lineOffset);
            line = character;
            lineText = characterText;
            lineOffset += lineHeight;
        }
        if (last) WriteLine(line, px, py + lineOffset);
    }
}

int CountItemLines(double boxWidth, const std::string& text) {
    const int boxPixels = Pixel(boxWidth, U().hres);
    const int average = AverageCharWidth();
    // At least one character per line, whatever the box or the font.
    const int perLine = std::max(1, average > 0 ? boxPixels / average : 1);
    const int bytes = GbkLength(text);
    return (bytes + perLine - 1) / perLine;
}

void DrawPageLine(double x1, double y1, double x2, double y2) {
    auto& u = U();
    if (!u.canvas) return;
    const double dx = OffsetX(), dy = OffsetY();
    const QPoint m = Margin();
    SelectRulingPen();
    u.canvas->drawLine(Pixel(x1 + dx, u.hres) - m.x(), Pixel(y1 + dy, u.vres) - m.y(),
                       Pixel(x2 + dx, u.hres) - m.x(), Pixel(y2 + dy, u.vres) - m.y());
}

void DrawItemLine(double x1, double y1, double x2, double y2) {
    auto& u = U();
    if (!u.canvas) return;
    const double dx = OffsetX(), dy = OffsetY();
    const QPoint m = Margin();
    const double drop = kItemLineDrop + u.itemRowOffset;
    SelectRulingPen();
    u.canvas->drawLine(Pixel(x1 + dx, u.hres) - m.x(), Pixel(y1 + dy + drop, u.vres) - m.y(),
                       Pixel(x2 + dx, u.hres) - m.x(), Pixel(y2 + dy + drop, u.vres) - m.y());
}

void DrawRectangle(double x1, double y1, double x2, double y2) {
    auto& u = U();
    if (!u.canvas) return;
    const double dx = OffsetX(), dy = OffsetY();
    const QPoint m = Margin();
    const int left = Pixel(x1 + dx, u.hres) - m.x();
    const int right = Pixel(x2 + dx, u.hres) - m.x();
    const int top = Pixel(y1 + dy, u.vres) - m.y();
    const int bottom = Pixel(y2 + dy + kItemLineDrop + u.itemRowOffset, u.vres) - m.y();
    SelectRulingPen();
    u.canvas->drawLine(left, top, right, top);
    u.canvas->drawLine(right, top, right, bottom);
    u.canvas->drawLine(right, bottom, left, bottom);
    u.canvas->drawLine(left, bottom, left, top);
}

double TextWidthInches(const std::string& text) {
    auto& u = U();
    if (!u.canvas || u.hres <= 0) return 0;
    return static_cast<double>(QFontMetrics(u.canvas->font()).horizontalAdvance(Q(text))) / u.hres;
}

double TextHeightInches(const std::string& text) {
    auto& u = U();
    if (!u.canvas || u.vres <= 0) return 0;
    (void)text;  // the height of the font's text cell, whatever the text
    return static_cast<double>(QFontMetrics(u.canvas->font()).height()) / u.vres;
}

int AverageCharWidth() {
    auto& u = U();
    if (!u.canvas) return 0;
    return QFontMetrics(u.canvas->font()).averageCharWidth();
}

void EndPage() { U().canvas = nullptr; }

double ItemRowOffset() { return U().itemRowOffset; }

const std::vector<double>& SavedFontSizes() { return U().savedSizes; }

const std::vector<DrawnText>& DrawnTexts() { return U().drawn; }

}  // namespace Drawpage
