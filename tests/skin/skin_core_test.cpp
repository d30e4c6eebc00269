// The skin's core: Skin.ini, the caption buttons and the frame's draw list,
// without widgets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skin/core/SkinCore.h"
#include "support/fixtures/temp_dir.h"

namespace glaverin {
namespace {

// Without a Skin.ini, every field equals SkinConfig{}.
TEST(SkinIni, MissingFileGivesDefaultsAndAFileOverridesEachKey) {
    test_support::TempDir dir("skin-ini");
    const SkinConfig defaults = LoadSkinConfig(dir.path());
    EXPECT_EQ(defaults, SkinConfig{});
    EXPECT_EQ(defaults.marginTop, 30);
    EXPECT_EQ(defaults.iconSize, 20);
    EXPECT_TRUE(defaults.background.empty());

    // Key names ignore case, values lose the spaces around them but keep inner ones, and CRLF
    // endings are accepted. Only the [Dialog] section counts, so margin-left=40 under [other] does
    // not replace 3. "24px" reads its leading digits, giving 24.
    test_support::WriteFile(dir / "Skin.ini",
                            "[Dialog]\r\n"
                            "Background = frame one.bmp \r\n"
                            "BUTTONSICON=btn.bmp\r\n"
                            "margin-left=3\r\n"
                            "margin-top=24px\r\n"
                            "margin-right=\r\n"  // empty: the default
                            "margin-bottom=-5\r\n"
                            "round=99999999\r\n"
                            "iconsize=16\r\n"
                            "textcolor=10,20,30\r\n"
                            "[other]\r\nmargin-left=40\r\n");
    const SkinConfig c = LoadSkinConfig(dir.path());
    EXPECT_EQ(c.background, "frame one.bmp");
    EXPECT_EQ(c.buttonsIcon, "btn.bmp");
    EXPECT_EQ(c.marginLeft, 3);
    EXPECT_EQ(c.marginTop, 24);
    // An empty value falls back to the default of 2.
    EXPECT_EQ(c.marginRight, 2);
    EXPECT_EQ(c.marginBottom, 0);  // no negative margins
    // An oversized value is capped at kMaxSkinMetric instead of wrapping.
    EXPECT_EQ(c.round, kMaxSkinMetric);
    EXPECT_EQ(c.iconSize, 16);
    EXPECT_EQ(c.textColor, (Rgb{10, 20, 30}));
}

// Up to three numbers are read and anything after the third is ignored. Missing or empty fields
// give 0, as in "1,,3" and "4,5,". Each number is capped at 255, even one too large for an int.
// Semicolons and slashes separate numbers just as commas do.
TEST(SkinIni, TextColour) {
    const struct {
        const char* text;
        Rgb rgb;
    } cases[] = {
        {"255,0,0", {255, 0, 0}},
        {"0, 255, 0", {0, 255, 0}},
        {" 0 ,\t0 , 255", {0, 0, 255}},
        {"300,20,20", {255, 20, 20}},
        {"1,2,3,4", {1, 2, 3}},
        {"", {0, 0, 0}},
        {"7", {7, 0, 0}},
        {"1,,3", {1, 0, 3}},
        {"12;34/56", {12, 34, 56}},
        {"99999999999,1,1", {255, 1, 1}},
        {"4,5,", {4, 5, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseTextColor(c.text), c.rgb) << c.text;
}

// However many trailing slashes the path has, exactly one is kept. A path with none, including a
// multibyte name, gets one added.
TEST(SkinIni, FolderIsStoredWithOneTrailingSlash) {
    EXPECT_EQ(SkinFolder("/opt/skin/blue"), "/opt/skin/blue/");
    EXPECT_EQ(SkinFolder("/opt/skin/blue/"), "/opt/skin/blue/");
    EXPECT_EQ(SkinFolder("/opt/skin/blue//"), "/opt/skin/blue/");
    EXPECT_EQ(SkinFolder("皮肤"), "皮肤/");
}

// The buttons are right-aligned, 18 px tall, with right and bottom edges exclusive. Close takes
// 400-52=348..400, maximise and restore share 323..348, and minimise takes 297..323.
TEST(SkinButtons, RectanglesOfA400PixelWindow) {
    const ButtonTable t = DefaultButtons();
    EXPECT_EQ(ButtonRect(t[kClose], 400), (Rect{348, 0, 400, 18}));
    EXPECT_EQ(ButtonRect(t[kMaximize], 400), (Rect{323, 0, 348, 18}));
    EXPECT_EQ(ButtonRect(t[kRestore], 400), (Rect{323, 0, 348, 18}));
    EXPECT_EQ(ButtonRect(t[kMinimize], 400), (Rect{297, 0, 323, 18}));
    EXPECT_EQ(t[kClose].hover, (Point{51, 18}));
    EXPECT_EQ(t[kMinimize].normal, (Point{0, 0}));
    const SkinConfig c;
    EXPECT_EQ(TitleRect(c, 400).left, 29);
    EXPECT_EQ(TitleRect(c, 400).top, 10);
    // With the default config, the title box is 300 px wide and 30 px tall, starting at (29, 10).
    EXPECT_EQ(TitleRect(c, 400), (Rect{29, 10, 329, 40}));
}

// Close is always shown. Without the box style nothing else is. With it, minimise is shown, and
// either maximise or restore depending on whether the window is maximised.
TEST(SkinButtons, VisibleByStyleAndState) {
    const struct {
        bool box, maximized;
        std::vector<bool> visible;  // close, maximise, restore, minimise
    } cases[] = {
        {false, false, {true, false, false, false}},
        {false, true, {true, false, false, false}},
        {true, false, {true, true, false, true}},
        {true, true, {true, false, true, true}},
    };
    for (const auto& c : cases) {
        ButtonTable t = DefaultButtons();
        // Sets a hover mark beforehand to prove that MarkVisibleButtons changes only visibility.
        t[kMinimize].hovered = true;
        MarkVisibleButtons(t, c.box, c.maximized);
        std::vector<bool> visible;
        for (const auto& b : t) visible.push_back(b.visible);
        EXPECT_EQ(visible, c.visible) << c.box << c.maximized;
        EXPECT_TRUE(t[kMinimize].hovered);  // hover marks are left alone
    }
}

TEST(SkinButtons, HitTestTakesTheFirstVisibleButton) {
    ButtonTable t = DefaultButtons();
    MarkVisibleButtons(t, true, true);
    // Maximise and restore share a rectangle, so the hit goes to whichever one is visible. When
    // maximised, that is restore.
    EXPECT_EQ(ButtonAt(t, 400, {348, 0}), kClose);
    EXPECT_EQ(ButtonAt(t, 400, {399, 17}), kClose);
    // Edges are exclusive: y=18 and x=400 fall outside close. x=296 lies just left of minimise.
    EXPECT_EQ(ButtonAt(t, 400, {399, 18}), -1);
    EXPECT_EQ(ButtonAt(t, 400, {400, 5}), -1);
    EXPECT_EQ(ButtonAt(t, 400, {330, 5}), kRestore);
    EXPECT_EQ(ButtonAt(t, 400, {297, 5}), kMinimize);
    EXPECT_EQ(ButtonAt(t, 400, {296, 5}), -1);
    MarkVisibleButtons(t, false, false);
    EXPECT_EQ(ButtonAt(t, 400, {330, 5}), -1);  // not drawn, not hit
}

// Returns the indices whose hover flag changed. Entering close gives {close}, moving inside it
// gives none, and crossing to minimise gives both, in index order. nullopt, meaning no pointer
// position, clears minimise.
TEST(SkinButtons, HoverTrackingMarksOnlyChanges) {
    ButtonTable t = DefaultButtons();
    MarkVisibleButtons(t, true, false);
    EXPECT_EQ(TrackCaptionButtons(t, 400, Point{350, 5}), std::vector<int>{kClose});
    EXPECT_TRUE(t[kClose].hovered);
    EXPECT_TRUE(TrackCaptionButtons(t, 400, Point{351, 6}).empty());
    EXPECT_EQ(TrackCaptionButtons(t, 400, Point{300, 5}), (std::vector<int>{kClose, kMinimize}));
    EXPECT_EQ(TrackCaptionButtons(t, 400, std::nullopt), std::vector<int>{kMinimize});
    EXPECT_FALSE(t[kMinimize].hovered);
}

TEST(SkinFrame, ClientIconAndBorders) {
    SkinConfig c;
    c.marginLeft = 3;
    c.marginTop = 26;
    c.marginRight = 4;
    c.marginBottom = 5;
    // The window is inset by the four margins: 100+3, 50+26, 500-4, 350-5.
    EXPECT_EQ(ClientRect(c, {100, 50, 500, 350}), (Rect{103, 76, 496, 345}));
    // The 20 px icon sits 5 px in and is centred in the top margin: (26-20)/2 = 3.
    EXPECT_EQ(IconRect(c), (Rect{5, 3, 25, 23}));
    c.marginTop = 12;  // smaller than the icon: the icon stays at the top
    // (12-20)/2 would be negative, so the top is held at 0.
    EXPECT_EQ(IconRect(c).top, 0);

    // With margins 3/26/4/5 on a 400×300 window, x<3 is the left edge, x≥396 the right edge and
    // y≥295 the bottom edge. A corner reports two edges. The top band and the interior report
    // none.
    EXPECT_EQ(BorderEdgesAt(c, 400, 300, {1, 100}), kEdgeLeft);
    EXPECT_EQ(BorderEdgesAt(c, 400, 300, {396, 100}), kEdgeRight);
    EXPECT_EQ(BorderEdgesAt(c, 400, 300, {200, 296}), kEdgeBottom);
    EXPECT_EQ(BorderEdgesAt(c, 400, 300, {399, 299}), kEdgeRight | kEdgeBottom);
    EXPECT_EQ(BorderEdgesAt(c, 400, 300, {1, 5}), kEdgeNone);  // the band
    EXPECT_EQ(BorderEdgesAt(c, 400, 300, {200, 100}), kEdgeNone);
}

// When the source has no extent, a block the size of the destination is taken from the source
// origin. Without a destination extent, the whole bitmap is placed at the destination origin. A
// block is clipped to what remains of the 60×50 bitmap from (50, 40), which is 10×10. A missing
// bitmap, an inverted destination or a source outside the bitmap gives no draw.
TEST(SkinFrame, DrawBitmapPartRules) {
    const Size bmp{60, 50};
    const Bitmap B = Bitmap::Background;
    const struct {
        const char* what;
        Size size;
        Rect dst, src;
        std::optional<Draw> draw;
    } cases[] = {
        {"stretch",
         bmp,
         {10, 0, 390, 30},
         {10, 0, 50, 30},
         Draw{B, {10, 0, 390, 30}, {10, 0, 50, 30}, true}},
        {"block from the source origin",
         bmp,
         {0, 280, 2, 282},
         {0, 48, 0, 0},
         Draw{B, {0, 280, 2, 282}, {0, 48, 2, 50}, false}},
        {"whole bitmap without a destination extent",
         bmp,
         {7, 9, 0, 0},
         {},
         Draw{B, {7, 9, 67, 59}, {0, 0, 60, 50}, false}},
        {"a block is clipped to the bitmap",
         bmp,
         {0, 0, 20, 20},
         {50, 40, 0, 0},
         Draw{B, {0, 0, 10, 10}, {50, 40, 60, 50}, false}},
        {"no bitmap", {0, 0}, {0, 0, 10, 30}, {0, 0, 10, 30}, std::nullopt},
        {"inverted destination", bmp, {10, 0, 5, 30}, {10, 0, 50, 30}, std::nullopt},
        {"source outside the bitmap", bmp, {0, 0, 10, 10}, {70, 0, 80, 10}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DrawBitmapPart(B, c.size, c.dst, c.src), c.draw) << c.what;
}

TEST(SkinFrame, DrawListOfA400x300Window) {
    const SkinConfig c;  // ml 2, mt 30, mr 2, mb 2
    ButtonTable t = DefaultButtons();
    t[kClose].hovered = true;
    // Uses a 60×50 background, a 103×36 button bitmap and a 400×300 window with the box style, not
    // maximised. `t` is passed so the frame can mark which buttons are visible.
    const Frame f = PaintSkinFrame(c, {60, 50}, {103, 36}, {400, 300, true, false}, t);
    const Bitmap B = Bitmap::Background, N = Bitmap::Buttons;
    EXPECT_EQ(f.band, (Rect{0, 0, 400, 30}));
    // A 10 px left piece, a middle stretched from source columns 10..50 and a 10 px right piece
    // taken from columns 50..60.
    EXPECT_EQ(f.caption, (std::vector<Draw>{
                             {B, {0, 0, 10, 30}, {0, 0, 10, 30}, true},
                             {B, {10, 0, 390, 30}, {10, 0, 50, 30}, true},
                             {B, {389, 0, 399, 30}, {50, 0, 60, 30}, true},
                         }));
    EXPECT_EQ(f.icon, (Rect{5, 5, 25, 25}));
    EXPECT_EQ(f.title, (Rect{29, 10, 329, 40}));
    // Buttons are drawn in index order and hidden restore is skipped. Close uses its hover sprite
    // at (51, 18). The others use their normal sprites on row 0.
    EXPECT_EQ(f.buttons, (std::vector<Draw>{
                             {N, {348, 0, 400, 18}, {51, 18, 103, 36}, false},  // hovered
                             {N, {323, 0, 348, 18}, {26, 0, 51, 18}, false},
                             {N, {297, 0, 323, 18}, {0, 0, 26, 18}, false},
                         }));
    // The sides stretch source rows 30..48, between the top margin and the bottom 2 rows. The
    // bottom corners are copied at their own size. The bottom edge stretches columns 2..58.
    EXPECT_EQ(f.borders, (std::vector<Draw>{
                             {B, {0, 30, 2, 298}, {0, 30, 2, 48}, true},
                             {B, {397, 30, 399, 298}, {58, 30, 60, 48}, true},
                             {B, {0, 297, 2, 299}, {0, 48, 2, 50}, false},
                             {B, {397, 297, 399, 299}, {58, 48, 60, 50}, false},
                             {B, {2, 297, 398, 299}, {2, 48, 58, 50}, true},
                         }));
    // The paint call above left the visibility for a box-style window that is not maximised.
    EXPECT_TRUE(t[kClose].visible && t[kMaximize].visible && t[kMinimize].visible);
    EXPECT_FALSE(t[kRestore].visible);

    // A window narrower than the end pieces and bitmaps that did not load:
    // nothing inverted or empty is drawn.
    const Frame tiny = PaintSkinFrame(c, {60, 50}, {}, {12, 40, true, false}, t);
    // A 12 px window is narrower than the two 10 px end pieces. An empty button bitmap gives no
    // buttons, and an empty background gives no borders.
    for (const Draw& d : tiny.caption) EXPECT_FALSE(d.destination.Empty());
    EXPECT_TRUE(tiny.buttons.empty());
    EXPECT_TRUE(PaintSkinFrame(c, {}, {}, {400, 300, true, false}, t).borders.empty());
}

TEST(SkinFrame, RoundRegion) {
    // A radius of 0 gives no rows at all.
    EXPECT_TRUE(RoundRectRegion(100, 50, 0).empty());
    const std::vector<Rect> rows = RoundRectRegion(100, 50, 10);
    ASSERT_FALSE(rows.empty());
    // Rows cover the height once, top to bottom, mirrored top and bottom.
    int y = 0;
    // Each row must start where the previous one ended, and its left inset must mirror its right
    // inset across the width of 100.
    for (const Rect& r : rows) {
        EXPECT_EQ(r.top, y);
        EXPECT_EQ(r.left, 100 - r.right);
        y = r.bottom;
    }
    EXPECT_EQ(y, 50);
    EXPECT_GT(rows.front().left, 1);  // the corner pixel is cut
    EXPECT_EQ(rows.front().left, rows.back().left);
    bool fullMiddle = false;
    // At least one row crossing the middle height must span the full width.
    for (const Rect& r : rows) fullMiddle |= r.left == 0 && r.top <= 25 && r.bottom > 25;
    EXPECT_TRUE(fullMiddle);
}

}  // namespace
}  // namespace glaverin
