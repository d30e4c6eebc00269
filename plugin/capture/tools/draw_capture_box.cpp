// Draws the default skin's picture of the screen-capture tool's information
// box, images/ScreenCapture.bmp: a dark panel of the box's size with a lighter
// band behind the first two text lines.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_capture_box <file.bmp>\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    QImage image(172, 146, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient fill(0, 0, 0, image.height());
    fill.setColorAt(0.0, QColor(58, 74, 92));
    fill.setColorAt(1.0, QColor(30, 38, 48));
    painter.fillRect(image.rect(), fill);
    painter.fillRect(QRect(0, 22, image.width(), 44), QColor(70, 92, 116));
    painter.setPen(QColor(110, 140, 170));
    painter.drawLine(4, 76, image.width() - 5, 76);
    painter.end();
    return image.save(QString::fromLocal8Bit(argv[1]), "BMP") ? 0 : 1;
}
