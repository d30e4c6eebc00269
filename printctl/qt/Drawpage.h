// Page drawing: one page of print records on a canvas (the printer's page
// when printing, the preview's image when previewing).
//
// Record coordinates are inches; a coordinate c becomes the device pixel
// floor(c * resolution + 0.5), across with the horizontal resolution, down
// with the vertical one. When printing, the print state's offset X and
// offset Y (millimetres) move texts, lines and the rectangle alike, and the
// printer's unprintable margin (given to BeginPage) is taken off; fonts are
// scaled for the printer as they would print from a 96 ppi screen layout. The
// preview applies neither offsets nor margin and keeps fonts at their size.
//
// Windows font names of the templates ("宋体", "黑体", "SimSun", ...) are
// mapped onto the Noto CJK families. Wrapping and cell line counts follow the
// GBK byte rules: a character outside ASCII counts two bytes and is never
// split.
//
// The unit keeps one set of state for the process (canvas, resolutions,
// preview flag, saved font sizes, item-row offset), used on the control's
// thread only.
#pragma once

#include <QPoint>
#include <QRect>
#include <string>
#include <vector>

#include "printctl/core/PrintState.h"

class QPainter;

namespace Drawpage {

// The canvas becomes the target: pen black, font and brush reset, the
// painter's whole device filled white (clears the page). `unprintableMargin`
// (device pixels) is taken off every printed position; 0 for images.
void BeginPage(QPainter& canvas, QPoint unprintableMargin = {});

// The canvas is no longer the target (its painter is about to end); drawing
// calls until the next BeginPage draw nothing.
void EndPage();

// Full page draw: keeps the arguments, resets the item-row offset, saves the
// fields' font sizes (for the zoom), draws every page field, then every item
// row. Sets each cell's lineCount.
void DrawPage(std::vector<printctl::PageParam>& fields, std::vector<printctl::ItemRow>& rows,
              bool preview, int horizontalResolution, int verticalResolution);

// Multiplies the saved font sizes by 1.2 (zoom in) or 1/1.2 (zoom out) and
// draws the page fields again at the rounded sizes; rows and lines are not
// redrawn.
void ZoomPageFields(std::vector<printctl::PageParam>& fields, bool preview,
                    int horizontalResolution, int verticalResolution, bool zoomIn);

// One field or cell at (x, y) inches, wrapped inside `boxWidth` inches. With
// isPrinted 0 only its font is selected on the canvas.
void DrawTextField(double x, double y, const std::string& text, int bold, int italic, int underline,
                   const std::string& fontName, int fontSize, double boxWidth, int isPrinted);

// Writes `text` at (px, py) pixels in lines no wider than `boxWidth` inches,
// breaking between any two characters; a line holds at least one character.
// Empty text and "(null)" draw nothing.
void WrapText(double boxWidth, const std::string& text, int px, int py);

// The lines a cell's text is expected to take: its GBK byte length over the
// characters that fit the width by the current font's average character
// width (at least one per line).
int CountItemLines(double boxWidth, const std::string& text);

// One page line, one item line (moved down to the last item row drawn, plus
// 2 mm on its y values), the page rectangle (two corners; its bottom follows
// the item rows as the item lines do). Coordinates in inches.
void DrawPageLine(double x1, double y1, double x2, double y2);
void DrawItemLine(double x1, double y1, double x2, double y2);
void DrawRectangle(double x1, double y1, double x2, double y2);

// Text width and height on the target in inches, with its current font.
double TextWidthInches(const std::string& text);
double TextHeightInches(const std::string& text);
// Average character width of the current font, pixels.
int AverageCharWidth();

// The family a template's font name is drawn with ("宋体" -> "Noto Serif CJK
// SC", ...); other names are returned as they are.
std::string SubstituteFontName(const std::string& fontName);
// The template font names that SubstituteFontName maps, in its order.
std::vector<std::string> SubstitutedFontNames();

// The pixel size of a font of `points` as drawn on the target: printing
// scales by screen ppi / 81 and the printer's resolution, the preview draws at
// screen size.
int FontPixelSize(int points, bool preview, int verticalResolution);

// Unit state, for the print routine and tests.
double ItemRowOffset();
const std::vector<double>& SavedFontSizes();

// A text that the last DrawPage put on the target: the page field or item
// cell by name (`row` the cell's item row from 0, -1 for a page field) and
// the rectangle its characters cover, in the target's pixels.
struct DrawnText {
    std::string name;
    int row = -1;
    QRect area;
};
const std::vector<DrawnText>& DrawnTexts();

}  // namespace Drawpage
