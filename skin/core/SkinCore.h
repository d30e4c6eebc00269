// Glaverin's core, without widgets: "Skin.ini", the caption-button table, the
// visible buttons, the hit test and the frame as a list of bitmap draws. The
// Qt layer (SkinWindow) turns these into painting and window changes.
//
// Coordinates are relative to the window's top-left corner; a rectangle's
// right and bottom edges are exclusive.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ini {
class IniDocument;
}

namespace glaverin {

struct Point {
    int x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    int width = 0, height = 0;
    bool Empty() const { return width <= 0 || height <= 0; }
    bool operator==(const Size&) const = default;
};

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Empty() const { return right <= left || bottom <= top; }
    bool Contains(Point p) const {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    bool operator==(const Rect&) const = default;
};

struct Rgb {
    int red = 0, green = 0, blue = 0;
    bool operator==(const Rgb&) const = default;
};

// --- Skin.ini -----------------------------------------------------------------

inline constexpr char kSkinIni[] = "Skin.ini";
inline constexpr char kSection[] = "dialog";
// Margins, round and icon size are kept within this, so that no window
// geometry computed from them can overflow.
inline constexpr int kMaxSkinMetric = 10000;

struct SkinConfig {
    std::string background;   // bitmap file names, relative to the skin folder
    std::string buttonsIcon;  //
    int marginLeft = 2;
    int marginTop = 30;  // the caption band's height
    int marginRight = 2;
    int marginBottom = 2;
    int round = 0;  // corner ellipse size; 0 = no window region
    int iconSize = 20;
    Rgb textColor;  // the title's colour
    bool operator==(const SkinConfig&) const = default;
};

// The title colour of "textcolor": decimal numbers separated by any other
// character become red, green and blue in turn (above 255 taken as 255,
// missing ones 0, further ones ignored). Blanks are skipped, so "0, 255, 0"
// is green.
Rgb ParseTextColor(std::string_view text);

// The "dialog" section of a Skin.ini document, with the defaults for missing
// keys.
SkinConfig ReadSkinConfig(const platform::ini::IniDocument& ini);
// LoadSkinConfig: folder/Skin.ini; all defaults when the file is missing.
SkinConfig LoadSkinConfig(const std::filesystem::path& folder);

// The skin folder as stored: the text with exactly one trailing "/".
std::string SkinFolder(std::string_view folder);

// --- Caption buttons ------------------------------------------------------------

enum ButtonIndex { kClose = 0, kMaximize = 1, kRestore = 2, kMinimize = 3, kButtonCount = 4 };

struct SkinButton {
    Rect rect;     // x relative to the window's right edge, y to its top edge
    Point normal;  // image origins in the caption-button bitmap
    Point hover;
    bool hovered = false;
    bool visible = false;  // drawn by the last paint
};
using ButtonTable = std::array<SkinButton, kButtonCount>;

// The fixed table: close, maximise, restore, minimise.
ButtonTable DefaultButtons();

// A button's rectangle in a window `width` pixels wide.
Rect ButtonRect(const SkinButton& button, int width);

// Which buttons a window shows: close only when it has neither a minimise nor
// a maximise box; restore in maximise's place while maximised. Sets the
// visible flags (hover flags stay).
void MarkVisibleButtons(ButtonTable& buttons, bool hasMinOrMaxBox, bool maximized);

// The first visible button whose rectangle holds `point`, or -1.
int ButtonAt(const ButtonTable& buttons, int width, Point point);

// Hover tracking: visible buttons under `cursor` become hovered, the others
// lose the mark (no cursor: the mouse left the window). The indices whose
// mark changed.
std::vector<int> TrackCaptionButtons(ButtonTable& buttons, int width, std::optional<Point> cursor);

// --- Frame geometry -------------------------------------------------------------

// The client rectangle: the window's rectangle inset by the margins.
Rect ClientRect(const SkinConfig& config, Rect window);

// The caption band (0, 0, width, mt).
Rect BandRect(const SkinConfig& config, int width);
// Where the window's icon goes: x 5, y max(0, (mt - ic) / 2), ic x ic.
Rect IconRect(const SkinConfig& config);
// The title's rectangle: (ic + 9, 10, W + ic - 91, mt + 10); the band clips it.
Rect TitleRect(const SkinConfig& config, int width);

enum class Bitmap { Background, Buttons };

// One copy from a skin bitmap: `source` onto `destination`, stretched when
// their sizes differ.
struct Draw {
    Bitmap bitmap = Bitmap::Background;
    Rect destination;
    Rect source;
    bool stretch = false;
    bool operator==(const Draw&) const = default;
};

// DrawBitmapPart's rule. With a destination extent: the source rectangle
// stretched onto it when the source has an extent too, else a block of the
// destination's size from the source's top-left corner. Without one: the whole
// bitmap at the destination's top-left corner. Nothing for a bitmap that did
// not load (empty size), and nothing when the source lies outside the bitmap
// or either side ends up empty; a block is clipped to the bitmap.
std::optional<Draw> DrawBitmapPart(Bitmap bitmap, Size bitmapSize, Rect destination, Rect source);

// The frame of a window, as PaintSkinFrame draws it, in order: the grey band,
// its pieces from the background, the icon and title boxes, the visible
// buttons (each hover image for a hovered one), then the borders.
struct Frame {
    Rect band;                  // filled with RGB(192, 192, 192) first
    std::vector<Draw> caption;  // end pieces and stretched middle
    Rect icon;
    Rect title;
    std::vector<Draw> buttons;
    std::vector<Draw> borders;  // drawn outside the band's clip
};
inline constexpr Rgb kBandGrey{192, 192, 192};

struct WindowLook {
    int width = 0, height = 0;
    bool hasMinOrMaxBox = false;
    bool maximized = false;
};

// PaintSkinFrame: marks the visible buttons in `buttons` and lists the draws.
Frame PaintSkinFrame(const SkinConfig& config, Size background, Size buttonsBitmap,
                     const WindowLook& look, ButtonTable& buttons);

// --- Window region and borders ----------------------------------------------------

// UpdateWindowRegion: the rounded rectangle (0, 0, width, height) with
// ellipses `round` wide and high, as one rectangle per run of pixel rows with
// the same extent; empty when round is 0 (no region).
std::vector<Rect> RoundRectRegion(int width, int height, int round);

enum Edge { kEdgeNone = 0, kEdgeLeft = 1, kEdgeRight = 2, kEdgeBottom = 4 };
// The borders under `point` (below the band): left within ml, right within mr,
// bottom within mb of the edges; a combination at the bottom corners.
int BorderEdgesAt(const SkinConfig& config, int width, int height, Point point);

}  // namespace glaverin
