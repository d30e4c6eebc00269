// The skin through its real exports: the test host loads Glaverin.so, shows
// dialogs whose events reach Skin_DefProc, and grabs them. The fixture skin
// colours every region of its bitmaps apart, so each pixel tells where it
// came from.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <string>
#include <vector>

#include "skin_host_client.h"
#include "support/fixtures/temp_dir.h"
#include "support/fixtures/xvfb.h"

namespace {

using skin_test::SkinHost;

// The fixture's background bitmap (60 x 50 with mt 30, ml 3, mr 4, mb 5) and
// caption-button strip.
const QColor kLeftPiece(255, 0, 0), kMiddle(40, 40, 120), kRightPiece(0, 0, 255);
const QColor kLeftBorder(255, 255, 0), kRightBorder(255, 0, 255);
const QColor kCornerBL(128, 0, 0), kCornerBR(0, 0, 128), kBottom(0, 128, 128);
const QColor kMinNormal(200, 100, 0), kMinHover(250, 150, 50);
const QColor kMaxNormal(100, 0, 200), kMaxHover(150, 50, 250);
const QColor kCloseNormal(0, 100, 100), kCloseHover(0, 200, 120);
const QColor kGrey(192, 192, 192), kIcon(0, 200, 200), kClient(250, 250, 200);

void Fill(QImage& image, int x0, int y0, int x1, int y1, const QColor& c) {
    QPainter(&image).fillRect(QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)), c);
}

void WriteFixtureSkin(const std::filesystem::path& dir, const std::string& extraIni = "") {
    QImage bg(60, 50, QImage::Format_RGB32);
    bg.fill(Qt::white);
    Fill(bg, 0, 0, 10, 30, kLeftPiece);
    Fill(bg, 10, 0, 50, 30, kMiddle);
    Fill(bg, 50, 0, 60, 30, kRightPiece);
    Fill(bg, 0, 30, 3, 45, kLeftBorder);
    Fill(bg, 56, 30, 60, 45, kRightBorder);
    Fill(bg, 0, 45, 3, 50, kCornerBL);
    Fill(bg, 56, 45, 60, 50, kCornerBR);
    Fill(bg, 3, 45, 56, 50, kBottom);
    ASSERT_TRUE(bg.save(QString::fromStdString((dir / "bg.bmp").string()), "BMP"));
    QImage buttons(103, 36, QImage::Format_RGB32);
    Fill(buttons, 0, 0, 26, 18, kMinNormal);
    Fill(buttons, 0, 18, 26, 36, kMinHover);
    Fill(buttons, 26, 0, 51, 18, kMaxNormal);
    Fill(buttons, 26, 18, 51, 36, kMaxHover);
    Fill(buttons, 51, 0, 103, 18, kCloseNormal);
    Fill(buttons, 51, 18, 103, 36, kCloseHover);
    ASSERT_TRUE(buttons.save(QString::fromStdString((dir / "buttons.bmp").string()), "BMP"));
    test_support::WriteFile(dir / "Skin.ini",
                            "[dialog]\nbackground=bg.bmp\nbuttonsicon=buttons.bmp\n"
                            "margin-left=3\nmargin-top=30\nmargin-right=4\nmargin-bottom=5\n"
                            "iconsize=20\ntextcolor=0, 255, 0\n" +
                                extraIni);
}

class SkinRender : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFixtureSkin(dir_.path());
        ASSERT_EQ(host_.Send("load " + dir_.path().string()), "ok 1");
    }
    QImage Grab(const std::string& id) {
        const std::string file = (dir_ / ("grab-" + std::to_string(++grabs_) + ".png")).string();
        EXPECT_EQ(host_.Send("grab " + id + " " + file), "ok");
        return QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
    }
    static QColor At(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

    test_support::TempDir dir_{"skin-render"};
    SkinHost host_;
    int grabs_ = 0;
};

TEST_F(SkinRender, FrameFromTheSkinBitmaps) {
    ASSERT_EQ(host_.Send("open a minmax 400 300 10 10"), "ok");
    const QImage g = Grab("a");
    ASSERT_EQ(g.size(), QSize(400, 300));
    const struct {
        const char* what;
        int x, y;
        QColor colour;
    } pixels[] = {
        {"left end piece", 2, 28, kLeftPiece},
        {"left end piece, last column", 9, 28, kLeftPiece},
        {"stretched middle", 10, 28, kMiddle},
        {"stretched middle", 200, 2, kMiddle},
        {"stretched middle, last column", 388, 28, kMiddle},
        {"right end piece", 389, 28, kRightPiece},
        {"right end piece, last column", 398, 28, kRightPiece},
        {"the grey column the pieces leave", 399, 28, kGrey},
        {"icon", 5, 5, kIcon},
        {"icon", 24, 24, kIcon},
        {"close", 348, 0, kCloseNormal},
        {"close", 399, 17, kCloseNormal},
        {"maximise", 323, 10, kMaxNormal},
        {"maximise", 347, 10, kMaxNormal},
        {"minimise", 297, 10, kMinNormal},
        {"band below the buttons", 395, 18, kRightPiece},
        {"left border", 1, 100, kLeftBorder},
        {"right border", 397, 100, kRightBorder},
        {"bottom-left corner", 1, 297, kCornerBL},
        {"bottom-right corner", 397, 297, kCornerBR},
        {"bottom edge", 200, 297, kBottom},
        {"client", 3, 30, kClient},
        {"client", 395, 293, kClient},
    };
    for (const auto& p : pixels) EXPECT_EQ(At(g, p.x, p.y), p.colour) << p.what;

    // The title in the skin's colour "0, 255, 0": green.
    bool green = false;
    for (int y = 10; y < 30; ++y)
        for (int x = 29; x < 120; ++x) {
            const QColor c = At(g, x, y);
            green |= c.green() > 200 && c.red() < 60 && c.blue() < 100;
        }
    EXPECT_TRUE(green);

    auto s = host_.State("a");
    EXPECT_EQ(s["client"], "3,30,393,265");
    EXPECT_EQ(s["frameless"], "1");
    EXPECT_EQ(s["mask"], "0");
}

// The window's own background shows wherever the frame leaves the window
// bare: the column and the row the borders stop short of at the right and
// bottom edges, and the client area once nothing covers it. The frame keeps
// its pixels, whichever way the background is given and when it changes.
TEST_F(SkinRender, BackgroundShowsWhereTheFrameLeavesTheWindowBare) {
    ASSERT_EQ(host_.Send("open a minmax 400 300 0 0"), "ok");
    ASSERT_EQ(host_.Send("client a hide"), "ok");
    const struct {
        const char* how;
        QColor colour;
    } backgrounds[] = {
        {"palette", QColor(10, 20, 30)},
        {"palette", QColor(200, 30, 60)},  // a change of palette
        {"sheet", QColor(30, 160, 90)},    // painted by the style
        {"palette", QColor(90, 90, 10)},   // back to a palette colour
    };
    for (const auto& b : backgrounds) {
        const std::string rgb = std::to_string(b.colour.red()) + " " +
                                std::to_string(b.colour.green()) + " " +
                                std::to_string(b.colour.blue());
        ASSERT_EQ(host_.Send(std::string("background a ") + b.how + " " + rgb), "ok");
        const QImage g = Grab("a");
        const struct {
            const char* what;
            int x, y;
            QColor colour;
        } pixels[] = {
            {"last column below the band", 399, 30, b.colour},
            {"last column beside the right border", 399, 150, b.colour},
            {"bottom-right pixel", 399, 299, b.colour},
            {"last row", 200, 299, b.colour},
            {"last row below the bottom-left corner", 1, 299, b.colour},
            {"client area", 200, 150, b.colour},
            {"right border", 397, 150, kRightBorder},
            {"bottom-right corner", 397, 297, kCornerBR},
            {"bottom edge", 200, 298, kBottom},
            {"left border", 1, 150, kLeftBorder},
            {"band", 200, 2, kMiddle},
            {"grey column of the band", 399, 28, kGrey},
        };
        for (const auto& p : pixels)
            EXPECT_EQ(At(g, p.x, p.y), p.colour) << b.how << " " << rgb << ": " << p.what;
    }
    ASSERT_EQ(host_.Send("client a show"), "ok");
    EXPECT_EQ(At(Grab("a"), 200, 150), kClient);
}

TEST_F(SkinRender, ButtonsByStyle) {
    ASSERT_EQ(host_.Send("open close dialog 400 200 0 0"), "ok");
    ASSERT_EQ(host_.Send("open min min 400 200 0 0"), "ok");
    const QImage closeOnly = Grab("close");
    EXPECT_EQ(At(closeOnly, 370, 5), kCloseNormal);
    EXPECT_EQ(At(closeOnly, 335, 5), kMiddle);
    EXPECT_EQ(At(closeOnly, 310, 5), kMiddle);
    const QImage minOnly = Grab("min");  // a minimise box alone shows all three
    EXPECT_EQ(At(minOnly, 335, 5), kMaxNormal);
    EXPECT_EQ(At(minOnly, 310, 5), kMinNormal);
}

TEST_F(SkinRender, HoverIsPerWindowAndLeaveRestores) {
    ASSERT_EQ(host_.Send("open a minmax 400 200 0 0"), "ok");
    ASSERT_EQ(host_.Send("open b minmax 400 200 0 0"), "ok");
    EXPECT_EQ(host_.Send("mouse a move 370 5"), "ok 0");
    EXPECT_EQ(At(Grab("a"), 370, 5), kCloseHover);
    EXPECT_EQ(At(Grab("b"), 370, 5), kCloseNormal);
    host_.Send("mouse a move 310 5");
    QImage a = Grab("a");
    EXPECT_EQ(At(a, 370, 5), kCloseNormal);
    EXPECT_EQ(At(a, 310, 5), kMinHover);
    host_.Send("leave a");
    EXPECT_EQ(At(Grab("a"), 310, 5), kMinNormal);
}

TEST_F(SkinRender, ClicksActOnReleaseOverAButton) {
    ASSERT_EQ(host_.Send("open a minmax 400 300 50 50"), "ok");
    // Pressed on close, released elsewhere: nothing closes.
    EXPECT_EQ(host_.Send("mouse a press 370 5"), "ok 1");
    EXPECT_EQ(host_.Send("mouse a release 250 5"), "ok 1");
    EXPECT_EQ(host_.State("a")["visible"], "1");

    // Maximise, then restore from the button in maximise's place.
    host_.Send("mouse a press 335 5");
    host_.Send("mouse a release 335 5");
    auto s = host_.State("a");
    ASSERT_EQ(s["max"], "1");
    const int w = std::stoi(s["w"]);
    EXPECT_EQ(At(Grab("a"), w - 65, 5), kMaxNormal);  // the shared image
    host_.Send("mouse a press " + std::to_string(w - 65) + " 5");
    host_.Send("mouse a release " + std::to_string(w - 65) + " 5");
    EXPECT_EQ(host_.State("a")["max"], "0");

    // Minimise.
    host_.Send("mouse a press 310 5");
    host_.Send("mouse a release 310 5");
    EXPECT_EQ(host_.State("a")["min"], "1");
    host_.Send("show a normal");

    // A press in the client area is the window's own.
    EXPECT_EQ(host_.Send("mouse a press 200 100"), "ok 0");
    host_.Send("mouse a release 200 100");

    // Press and release on close: closed.
    EXPECT_EQ(host_.Send("mouse a press 370 5"), "ok 1");
    EXPECT_EQ(host_.Send("mouse a release 370 5"), "ok 1");
    EXPECT_EQ(host_.State("a")["visible"], "0");
}

TEST_F(SkinRender, DragInTheBandMovesTheWindowAndActsOnNoButton) {
    ASSERT_EQ(host_.Send("open a minmax 400 300 50 60"), "ok");
    auto before = host_.State("a");
    EXPECT_EQ(host_.Send("mouse a press 370 5"), "ok 1");
    EXPECT_EQ(host_.Send("mouse a drag 400 25"), "ok 1");
    auto first = host_.State("a");
    EXPECT_GT(std::stoi(first["x"]), std::stoi(before["x"]) + 20);
    EXPECT_GT(std::stoi(first["y"]), std::stoi(before["y"]) + 10);
    // The window keeps following: 60 right and 40 down from the press in all.
    // (The offscreen platform reports the first move off by its frame strut.)
    EXPECT_EQ(host_.Send("mouse a drag 430 45"), "ok 1");
    auto s = host_.State("a");
    EXPECT_EQ(std::stoi(s["x"]), std::stoi(before["x"]) + 60);
    EXPECT_EQ(std::stoi(s["y"]), std::stoi(before["y"]) + 40);
    // The window followed the mouse: the release is over close again, but
    // after a drag no button acts.
    EXPECT_EQ(host_.Send("mouse a release 370 5"), "ok 1");
    EXPECT_EQ(host_.State("a")["visible"], "1");
}

TEST_F(SkinRender, RoundedRegionIsRemovedWhenMaximised) {
    WriteFixtureSkin(dir_.path(), "round=10\n");
    ASSERT_EQ(host_.Send("load " + dir_.path().string() + "/"), "ok 1");
    ASSERT_EQ(host_.Send("open a minmax 400 300 0 0"), "ok");
    auto s = host_.State("a");
    EXPECT_EQ(s["mask"], "1");
    EXPECT_EQ(s["maskcorner"], "0");
    EXPECT_EQ(s["maskcentre"], "1");
    host_.Send("show a max");
    EXPECT_EQ(host_.State("a")["mask"], "0");
    host_.Send("show a normal");
    EXPECT_EQ(host_.State("a")["mask"], "1");
}

TEST_F(SkinRender, WindowsThatAreNotSkinnedAreLeftAlone) {
    for (const char* kind : {"child", "frameless", "tool"}) {
        ASSERT_EQ(host_.Send(std::string("open w ") + kind + " 300 200 0 0"), "ok") << kind;
        EXPECT_EQ(host_.Send("mouse w press 280 5"), "ok 0") << kind;
        EXPECT_EQ(host_.Send("mouse w release 280 5"), "ok 0") << kind;
        host_.Send("mouse w move 280 5");
        const QImage g = Grab("w");
        auto s = host_.State("w");
        EXPECT_NE(s["offered"], "0") << kind;
        EXPECT_EQ(s["consumed"], "0") << kind;
        EXPECT_EQ(s["margins"], "0,0,0,0") << kind;
        EXPECT_EQ(s["tracking"], "0") << kind;
        EXPECT_EQ(s["mask"], "0") << kind;
        EXPECT_EQ(s["frameless"], std::string(kind) == "frameless" ? "1" : "0") << kind;
        EXPECT_EQ(s["visible"], "1") << kind;
        EXPECT_EQ(At(g, 0, 0), kClient) << kind;  // the client fills it: no frame
    }
}

TEST_F(SkinRender, UnloadAndMissingBitmaps) {
    ASSERT_EQ(host_.Send("open a minmax 400 300 0 0"), "ok");
    EXPECT_EQ(host_.Send("unload"), "ok 1");
    EXPECT_EQ(host_.Send("unload"), "ok 0");
    // Without bitmaps the grey band stays, with the icon; no borders, no buttons.
    const QImage g = Grab("a");
    EXPECT_EQ(At(g, 200, 28), kGrey);
    EXPECT_EQ(At(g, 370, 5), kGrey);
    EXPECT_EQ(At(g, 10, 10), kIcon);
    EXPECT_NE(At(g, 1, 100), kLeftBorder);

    // A skin whose bitmap names lead nowhere draws the same; reloading the
    // fixture brings the frame back to the open window.
    test_support::TempDir other("skin-missing");
    test_support::WriteFile(other / "Skin.ini", "[dialog]\nbackground=nothing.bmp\n");
    EXPECT_EQ(host_.Send("load " + other.path().string()), "ok 1");
    EXPECT_EQ(At(Grab("a"), 200, 28), kGrey);
    ASSERT_EQ(host_.Send("load " + dir_.path().string()), "ok 1");
    EXPECT_EQ(At(Grab("a"), 200, 28), kMiddle);
}

}  // namespace

namespace {

using test_support::Xvfb;

// The default skin on a real X screen: the screenshot shows the skin's own
// bitmaps where the frame's parts go, and the backdrop where the rounded
// corners are cut away.
TEST(SkinScreen, DefaultSkinOnXvfb) {
    Xvfb x("800x600x24", {"-br"});
    ASSERT_TRUE(x.started()) << "Xvfb is not installed (scripts/install-deps installs it)";
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    test_support::TempDir dir("skin-screen");
    SkinHost host({"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display()});
    const std::string skin = DEFAULT_SKIN_DIR;
    ASSERT_EQ(host.Send("load " + skin), "ok 1");
    ASSERT_EQ(host.Send("backdrop 255 0 255"), "ok");
    const int ox = 100, oy = 80, W = 400, H = 300;
    ASSERT_EQ(host.Send("open a minmax 400 300 100 80"), "ok");
    host.Send("title a Skin");
    host.Send("wait 500");
    const char* keep = ::getenv("SKIN_SCREENSHOT");  // to look at it by hand
    const std::string file = keep ? std::string(keep) : (dir / "screen.png").string();
    ASSERT_EQ(host.Send("screenshot " + file), "ok");
    const QImage shot = QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
    const QImage bg(QString::fromStdString(skin + "/Background.bmp"));
    const QImage bm(QString::fromStdString(skin + "/Buttons.bmp"));
    ASSERT_FALSE(shot.isNull());
    ASSERT_FALSE(bg.isNull());
    ASSERT_FALSE(bm.isNull());
    const int bgW = bg.width(), bgH = bg.height();  // mt 30, ml = mr = mb = 4, round 8

    int wrong = 0;
    auto expect = [&](const char* what, int wx, int wy, const QImage& from, int sx, int sy) {
        const bool corner = (wx < 4 || wx >= W - 4) && (wy < 4 || wy >= H - 4);
        if (corner) return;  // cut by the rounded region
        const QColor got = shot.pixelColor(ox + wx, oy + wy), want = from.pixelColor(sx, sy);
        if (got != want && ++wrong <= 5)
            ADD_FAILURE() << what << " at (" << wx << "," << wy << "): " << got.name().toStdString()
                          << " for " << want.name().toStdString();
    };
    for (int y = 18; y < 30; ++y) {
        for (int wx = 0; wx < 10; ++wx)  // the icon covers x 5..24, y 5..24
            if (wx < 5 || y >= 25) expect("left end piece", wx, y, bg, wx, y);
        for (int wx = 100; wx < 300; wx += 7) expect("stretched middle", wx, y, bg, bgW / 2, y);
        for (int k = 0; k < 10; ++k) expect("right end piece", W - 11 + k, y, bg, bgW - 10 + k, y);
    }
    for (int k = 0; k < 4; ++k) expect("left border", k, 150, bg, k, bgH / 2);
    for (int k = 1; k < 4; ++k) expect("right border", W - 5 + k, 150, bg, bgW - 4 + k, bgH / 2);
    for (int k = 1; k < 4; ++k) expect("bottom edge", 200, H - 5 + k, bg, bgW / 2, bgH - 4 + k);
    // The three buttons, whole, from the strip's normal row.
    for (int y = 0; y < 18; ++y) {
        for (int k = 0; k < 52; ++k) expect("close", W - 52 + k, y, bm, 51 + k, y);
        for (int k = 0; k < 25; ++k) expect("maximise", W - 77 + k, y, bm, 26 + k, y);
        for (int k = 0; k < 26; ++k) expect("minimise", W - 103 + k, y, bm, k, y);
    }
    EXPECT_EQ(wrong, 0);
    // Cut corners show the backdrop; just inside them the frame shows.
    const QColor backdrop(255, 0, 255);
    EXPECT_EQ(shot.pixelColor(ox, oy), backdrop);
    EXPECT_EQ(shot.pixelColor(ox + W - 1, oy + H - 1), backdrop);
    EXPECT_EQ(shot.pixelColor(ox - 1, oy + 100), backdrop);
    EXPECT_NE(shot.pixelColor(ox + 4, oy + 4), backdrop);
    EXPECT_EQ(shot.pixelColor(ox + 1, oy + 150), bg.pixelColor(1, bgH / 2));
}

}  // namespace
