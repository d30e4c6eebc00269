// Barcode tests: reading symbols back with zbarimg (an independent decoder),
// and the offscreen Qt application that drawing needs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "support/fixtures/temp_dir.h"

namespace barcode_test {

// One QGuiApplication (offscreen) for the test program.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (!QGuiApplication::instance()) app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "barcode_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
};

// The texts that zbarimg reads in `image` (raw, one per symbol found).
inline std::vector<std::string> Decode(const QImage& image) {
    test_support::TempDir dir("fennimar-zbar");
    const std::string file = (dir.path() / "symbol.png").string();
    if (!image.save(QString::fromStdString(file), "PNG")) return {};
    QProcess zbar;
    zbar.start("zbarimg", {"--raw", "-q", QString::fromStdString(file)});
    if (!zbar.waitForFinished(30000)) return {};
    std::vector<std::string> texts;
    for (const QByteArray& line : zbar.readAllStandardOutput().split('\n'))
        if (!line.isEmpty()) texts.push_back(line.toStdString());
    return texts;
}

// `image` scaled by `factor` (each pixel a block) on a white margin of
// `margin` pixels: a printed dot is larger than one pixel, and a scanner
// needs a quiet zone.
inline QImage Enlarge(const QImage& image, int factor, int margin) {
    QImage out(image.width() * factor + 2 * margin, image.height() * factor + 2 * margin,
               QImage::Format_Grayscale8);
    out.fill(255);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                for (int dy = 0; dy < factor; ++dy)
                    for (int dx = 0; dx < factor; ++dx)
                        out.setPixel(margin + x * factor + dx, margin + y * factor + dy, 0);
    return out;
}

}  // namespace barcode_test
