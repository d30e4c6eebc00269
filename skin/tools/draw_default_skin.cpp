// Draws the default skin's two bitmaps into a folder:
//   Background.bmp  the window template: a 30-pixel caption band in a blue
//                   gradient (a lighter outline on its top and outer columns),
//                   4-pixel borders with a dark outer line, a light interior;
//   Buttons.bmp     the 103x36 caption-button strip: minimise (x 0..25),
//                   maximise/restore (x 26..50) and close (x 51..102), normal
//                   in rows 0..17 and hovered in rows 18..35, on the band's
//                   own gradient so they sit seamlessly in it.
// Only pixels are set (no fonts), so it needs no display.
#include <QColor>
#include <QImage>
#include <QString>
#include <cstdio>

namespace {

constexpr int kWidth = 120, kHeight = 90, kBand = 30, kBorder = 4;
const QColor kBorderColour(30, 70, 125);
const QColor kOutline(20, 45, 85);

QColor Gradient(int row) {
    const double t = static_cast<double>(row) / (kBand - 1);
    return QColor(static_cast<int>(70 - 40 * t), static_cast<int>(125 - 55 * t),
                  static_cast<int>(180 - 55 * t));
}

QColor Lighter(const QColor& c, int by) {
    return QColor(std::min(255, c.red() + by), std::min(255, c.green() + by),
                  std::min(255, c.blue() + by));
}

void Fill(QImage& image, int x0, int y0, int x1, int y1, const QColor& colour) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) image.setPixelColor(x, y, colour);
}

QImage Background() {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(QColor(240, 240, 240));
    for (int y = 0; y < kBand; ++y) Fill(image, 0, y, kWidth, y + 1, Gradient(y));
    // The end pieces' outer columns and the band's top row catch the light.
    Fill(image, 0, 0, kWidth, 1, Lighter(Gradient(0), 50));
    Fill(image, 0, 0, 1, kBand, Lighter(Gradient(kBand / 2), 40));
    Fill(image, kWidth - 1, 0, kWidth, kBand, Lighter(Gradient(kBand / 2), 40));
    Fill(image, 0, kBand, kBorder, kHeight, kBorderColour);
    Fill(image, kWidth - kBorder, kBand, kWidth, kHeight, kBorderColour);
    Fill(image, 0, kHeight - kBorder, kWidth, kHeight, kBorderColour);
    Fill(image, 0, kBand, 1, kHeight, kOutline);
    Fill(image, kWidth - 1, kBand, kWidth, kHeight, kOutline);
    Fill(image, 0, kHeight - 1, kWidth, kHeight, kOutline);
    return image;
}

void Glyph(QImage& image, int x0, int y0, int kind, const QColor& ink) {
    // Centred in a 25x18 (or 52x18) cell from (x0, y0).
    if (kind == 0) {  // minimise: a bar
        Fill(image, x0 + 8, y0 + 11, x0 + 17, y0 + 13, ink);
    } else if (kind == 1) {  // maximise: a box with a thick top
        Fill(image, x0 + 8, y0 + 4, x0 + 17, y0 + 6, ink);
        Fill(image, x0 + 8, y0 + 13, x0 + 17, y0 + 14, ink);
        Fill(image, x0 + 8, y0 + 4, x0 + 9, y0 + 14, ink);
        Fill(image, x0 + 16, y0 + 4, x0 + 17, y0 + 14, ink);
    } else {  // close: a cross
        for (int i = 0; i < 9; ++i) {
            Fill(image, x0 + 22 + i, y0 + 4 + i, x0 + 24 + i, y0 + 5 + i, ink);
            Fill(image, x0 + 30 - i, y0 + 4 + i, x0 + 32 - i, y0 + 5 + i, ink);
        }
    }
}

QImage Buttons() {
    QImage image(103, 36, QImage::Format_RGB32);
    const int left[3] = {0, 26, 51}, right[3] = {26, 51, 103};
    for (int hover = 0; hover < 2; ++hover) {
        for (int k = 0; k < 3; ++k) {
            for (int y = 0; y < 18; ++y) {
                QColor c = Gradient(y);
                if (hover) c = k == 2 ? QColor(200, 50, 45) : Lighter(c, 35);
                Fill(image, left[k], hover * 18 + y, right[k], hover * 18 + y + 1, c);
            }
            Glyph(image, left[k], hover * 18, k, Qt::white);
        }
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_default_skin <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!Background().save(folder + "/Background.bmp", "BMP") ||
        !Buttons().save(folder + "/Buttons.bmp", "BMP")) {
        std::fprintf(stderr, "draw_default_skin: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
