/*
 * Reads the "dialog" section of a Skin.ini document into a SkinConfig whose metrics are clamped to
 * 0..kMaxSkinMetric. From that config and a window's size it derives the caption-button positions
 * and hover marks, the client, band, icon and title rectangles, and the bitmap copies that make up
 * the frame. It also builds a rounded window region as row runs and finds which borders a point
 * lies on. Only the ButtonTable passed by reference is changed. ButtonAt and TrackCaptionButtons
 * rely on the visible flags set by MarkVisibleButtons, called directly or through PaintSkinFrame.
 */
#include "skin/core/SkinCore.h"

#include <algorithm>
#include <cmath>

#include "platform/ini/ini.h"

namespace glaverin {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A missing key falls back to the default, and any value read is then clamped, so a negative value
// becomes 0 and 99999 becomes 10000.
int Metric(const platform::ini::IniDocument& ini, std::string_view key, int fallback) {
    const auto value = ini.Get(kSection, key);
    const int read = value ? platform::ini::ParseLeadingInt(*value, fallback) : fallback;
    return std::clamp(read, 0, kMaxSkinMetric);
}

// No overlap gives an inverted rectangle, not a zero one; callers detect it with Empty().
Rect Intersect(Rect a, Rect b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

}  // namespace

Rgb ParseTextColor(std::string_view text) {
    int parts[3] = {0, 0, 0};
    int ended = 0;
    int current = 0;
    bool lastWasDigit = false;
    // Each finished number goes into the next slot, capped at 255; numbers past the third are
    // counted but dropped.
    auto end = [&] {
        if (ended < 3) parts[ended] = std::min(current, 255);
        ++ended;
        current = 0;
    };
    for (char c : text) {
        if (IsBlank(c)) continue;
        if (c >= '0' && c <= '9') {
            // The cap stops a long run of digits from overflowing int.
            current = std::min(current * 10 + (c - '0'), 1000);  // saturates well above 255
            lastWasDigit = true;
        } else {
            // Every non-digit, non-blank character ends a number, even an empty one, so "1,,2"
            // gives 1, 0, 2.
            end();
            lastWasDigit = false;
        }
    }
    // A number at the very end has no separator after it, so it is ended here.
    if (lastWasDigit) end();
    return {parts[0], parts[1], parts[2]};
}

SkinConfig ReadSkinConfig(const platform::ini::IniDocument& ini) {
    SkinConfig c;
    c.background = ini.Get(kSection, "background").value_or("");
    c.buttonsIcon = ini.Get(kSection, "buttonsicon").value_or("");
    c.marginLeft = Metric(ini, "margin-left", 2);
    c.marginTop = Metric(ini, "margin-top", 30);
    c.marginRight = Metric(ini, "margin-right", 2);
    c.marginBottom = Metric(ini, "margin-bottom", 2);
    c.round = Metric(ini, "round", 0);
    c.iconSize = Metric(ini, "iconsize", 20);
    c.textColor = ParseTextColor(ini.Get(kSection, "textcolor").value_or(""));
    return c;
}

SkinConfig LoadSkinConfig(const std::filesystem::path& folder) {
    return ReadSkinConfig(platform::ini::Load(folder / kSkinIni));
}

// "skins///" becomes "skins/", and an empty text becomes "/".
std::string SkinFolder(std::string_view folder) {
    std::string stored(folder);
    while (!stored.empty() && stored.back() == '/') stored.pop_back();
    stored += '/';
    return stored;
}

ButtonTable DefaultButtons() {
    ButtonTable t;
    // Left and right are offsets from the window's right edge; in a 400-wide window close spans x
    // 348..400, y 0..18. Restore shares maximise's place and images, since only one of them is
    // ever visible.
    t[kClose] = {{-52, 0, 0, 18}, {51, 0}, {51, 18}};
    t[kMaximize] = {{-77, 0, -52, 18}, {26, 0}, {26, 18}};
    t[kRestore] = {{-77, 0, -52, 18}, {26, 0}, {26, 18}};
    t[kMinimize] = {{-103, 0, -77, 18}, {0, 0}, {0, 18}};
    return t;
}

Rect ButtonRect(const SkinButton& button, int width) {
    return {width + button.rect.left, button.rect.top, width + button.rect.right,
            button.rect.bottom};
}

void MarkVisibleButtons(ButtonTable& buttons, bool hasMinOrMaxBox, bool maximized) {
    // All flags are cleared first, so a button shown in an earlier state does not stay visible.
    for (auto& b : buttons) b.visible = false;
    buttons[kClose].visible = true;
    if (!hasMinOrMaxBox) return;
    buttons[maximized ? kRestore : kMaximize].visible = true;
    buttons[kMinimize].visible = true;
}

int ButtonAt(const ButtonTable& buttons, int width, Point point) {
    for (int i = 0; i < kButtonCount; ++i) {
        if (buttons[i].visible && ButtonRect(buttons[i], width).Contains(point)) return i;
    }
    return -1;
}

std::vector<int> TrackCaptionButtons(ButtonTable& buttons, int width, std::optional<Point> cursor) {
    std::vector<int> changed;
    for (int i = 0; i < kButtonCount; ++i) {
        SkinButton& b = buttons[i];
        const bool inside = cursor && b.visible && ButtonRect(b, width).Contains(*cursor);
        // A hidden button that still carries a hover mark is cleared and reported so its area is
        // repainted; hidden, unhovered buttons are never reported.
        if (inside != b.hovered && (b.visible || b.hovered)) {
            b.hovered = inside;
            changed.push_back(i);
        }
    }
    return changed;
}

Rect ClientRect(const SkinConfig& c, Rect window) {
    return {window.left + c.marginLeft, window.top + c.marginTop, window.right - c.marginRight,
            window.bottom - c.marginBottom};
}

Rect BandRect(const SkinConfig& c, int width) { return {0, 0, width, c.marginTop}; }

Rect IconRect(const SkinConfig& c) {
    // The icon is centred in the band: mt 30 and ic 20 give (5, 5, 25, 25); an icon taller than
    // the band starts at y 0.
    const int y = std::max(0, (c.marginTop - c.iconSize) / 2);
    return {5, y, 5 + c.iconSize, y + c.iconSize};
}

Rect TitleRect(const SkinConfig& c, int width) {
    // With ic 20, W 400 and mt 30 this is (29, 10, 329, 40), which reaches 10 rows below the band.
    return {c.iconSize + 9, 10, width + c.iconSize - 91, c.marginTop + 10};
}

std::optional<Draw> DrawBitmapPart(Bitmap bitmap, Size size, Rect dst, Rect src) {
    if (size.Empty()) return std::nullopt;
    const Rect whole{0, 0, size.width, size.height};
    // The destination has an extent when a far edge is nonzero and differs from its near edge; the
    // source also needs right > left or bottom > top.
    const bool dstExtent =
        (dst.right != 0 && dst.right != dst.left) || (dst.bottom != 0 && dst.bottom != dst.top);
    const bool srcExtent =
        (src.right != 0 && src.right > src.left) || (src.bottom != 0 && src.bottom > src.top);
    Draw d{bitmap, dst, src, false};
    if (dstExtent && srcExtent) {
        d.stretch = true;
        d.source = Intersect(src, whole);
    } else {
        if (dstExtent) {
            // A block copies from the source's corner: a close button with source (51, 0, 0, 0)
            // and a 52x18 destination reads (51, 0, 103, 18).
            d.source = {src.left, src.top, src.left + dst.Width(), src.top + dst.Height()};
        } else {
            d.source = whole;
            d.destination = {dst.left, dst.top, dst.left + size.width, dst.top + size.height};
        }
        if (d.source.Empty() || d.destination.Empty()) return std::nullopt;
        // A block copies pixel for pixel: what lies outside the bitmap is left out
        // on both sides.
        const Rect clipped = Intersect(d.source, whole);
        // Each destination edge moves by as much as the source was clipped: source x -5..20 on a
        // 10-wide bitmap becomes 0..10, with destination left +5 and right -10.
        d.destination.left += clipped.left - d.source.left;
        d.destination.top += clipped.top - d.source.top;
        d.destination.right -= d.source.right - clipped.right;
        d.destination.bottom -= d.source.bottom - clipped.bottom;
        d.source = clipped;
    }
    if (d.source.Empty() || d.destination.Empty()) return std::nullopt;
    return d;
}

Frame PaintSkinFrame(const SkinConfig& c, Size bg, Size bm, const WindowLook& look,
                     ButtonTable& buttons) {
    const int W = look.width, H = look.height;
    const int mt = c.marginTop, ml = c.marginLeft, mr = c.marginRight, mb = c.marginBottom;
    Frame f;
    f.band = BandRect(c, W);
    auto add = [](std::vector<Draw>& list, std::optional<Draw> d) {
        if (d) list.push_back(*d);
    };
    const Bitmap B = Bitmap::Background;
    // Left end, stretched middle and right end; the right end stops at W - 1, so the band's last
    // column gets no piece.
    add(f.caption, DrawBitmapPart(B, bg, {0, 0, 10, mt}, {0, 0, 10, mt}));
    add(f.caption, DrawBitmapPart(B, bg, {10, 0, W - 10, mt}, {10, 0, bg.width - 10, mt}));
    add(f.caption, DrawBitmapPart(B, bg, {W - 11, 0, W - 1, mt}, {bg.width - 10, 0, bg.width, mt}));
    f.icon = IconRect(c);
    f.title = TitleRect(c, W);

    MarkVisibleButtons(buttons, look.hasMinOrMaxBox, look.maximized);
    for (const SkinButton& b : buttons) {
        if (!b.visible) continue;
        // The source has no extent, so a block of the button's own size is copied from the normal
        // or hover origin.
        const Point from = b.hovered ? b.hover : b.normal;
        add(f.buttons,
            DrawBitmapPart(Bitmap::Buttons, bm, ButtonRect(b, W), {from.x, from.y, 0, 0}));
    }

    // Left and right borders stretch vertically, the corners are blocks, and the bottom stretches
    // horizontally; all of them stop one pixel short of W and H.
    add(f.borders, DrawBitmapPart(B, bg, {0, mt, ml, H - mb}, {0, mt, ml, bg.height - mb}));
    add(f.borders, DrawBitmapPart(B, bg, {W - mr - 1, mt, W - 1, H - mb},
                                  {bg.width - mr, mt, bg.width, bg.height - mb}));
    add(f.borders, DrawBitmapPart(B, bg, {0, H - mb - 1, ml, H - 1}, {0, bg.height - mb, 0, 0}));
    add(f.borders, DrawBitmapPart(B, bg, {W - mr - 1, H - mb - 1, W - 1, H - 1},
                                  {bg.width - mr, bg.height - mb, 0, 0}));
    add(f.borders, DrawBitmapPart(B, bg, {ml, H - mb - 1, W - mr, H - 1},
                                  {ml, bg.height - mb, bg.width - mr, bg.height}));
    return f;
}

std::vector<Rect> RoundRectRegion(int width, int height, int round) {
    std::vector<Rect> rows;
    if (round <= 0 || width <= 0 || height <= 0) return rows;
    // Each radius is half of round, with round capped at the side's length.
    const double rx = std::min(round, width) / 2.0;
    const double ry = std::min(round, height) / 2.0;
    for (int y = 0; y < height; ++y) {
        const double centre = y + 0.5;
        double dy = 0;
        if (centre < ry) {
            dy = ry - centre;
        } else if (centre > height - ry) {
            dy = centre - (height - ry);
        }
        int inset = 0;
        if (dy > 0) {
            // Half-width of the ellipse at the row centre; with round 10, row 0 has dy 4.5 and dx
            // ≈ 2.18, so the inset is ceil(2.32) = 3.
            const double dx = rx * std::sqrt(std::max(0.0, 1.0 - (dy / ry) * (dy / ry)));
            inset = std::max(0, static_cast<int>(std::ceil(rx - dx - 0.5)));
        }
        const Rect row{inset, y, width - inset, y + 1};
        // A row whose insets meet or cross gives nothing.
        if (row.Empty()) continue;
        // Rows with the same extent as the previous run extend it, so the straight middle becomes
        // a single rectangle.
        if (!rows.empty() && rows.back().bottom == y && rows.back().left == row.left &&
            rows.back().right == row.right) {
            rows.back().bottom = y + 1;
        } else {
            rows.push_back(row);
        }
    }
    return rows;
}

int BorderEdgesAt(const SkinConfig& c, int width, int height, Point p) {
    // The caption band and points outside the window touch no border; a bottom corner combines
    // edges, for example left | bottom = 5.
    if (p.y < c.marginTop || p.y >= height || p.x < 0 || p.x >= width) return kEdgeNone;
    int edges = kEdgeNone;
    if (p.x < c.marginLeft) edges |= kEdgeLeft;
    if (p.x >= width - c.marginRight) edges |= kEdgeRight;
    if (p.y >= height - c.marginBottom) edges |= kEdgeBottom;
    return edges;
}

}  // namespace glaverin
