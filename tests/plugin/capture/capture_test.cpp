// The screen capture on an Xvfb screen of its own: the selection in either
// direction, what is copied to the clipboard, the information box, and the
// service's answer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "plugin/capture/ScreenCapture.h"
#include "support/fixtures/xvfb.h"

namespace {

using test_support::Xvfb;
using vostry::CScreenDlg;

// The application on the Xvfb screen (offscreen when Xvfb is missing).
QApplication* App() {
    static std::unique_ptr<Xvfb> x;
    static QApplication* app = [] {
        x = std::make_unique<Xvfb>("640x480x24");
        if (!x->display().empty()) {
            ::setenv("DISPLAY", x->display().c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        } else {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        static int argc = 1;
        static char arg0[] = "test_vostry_capture";
        static char* argv[] = {arg0, nullptr};
        return new QApplication(argc, argv);
    }();
    return app;
}

// A frozen screen whose every pixel tells where it is.
QPixmap Pattern(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x / 256) * 64));
    return QPixmap::fromImage(image);
}

TEST(ScreenCapture, SelectionsInEitherDirectionCopyTheSameArea) {
    App();
    struct Case {
        QPoint from, to;
        bool copied;
    };
    for (const Case& c : std::vector<Case>{{{100, 100}, {300, 200}, true},
                                           {{300, 200}, {100, 100}, true},
                                           {{300, 100}, {100, 200}, true},
                                           {{50, 50}, {50, 50}, false},
                                           {{10, 10}, {200, 10}, false}}) {
        QGuiApplication::clipboard()->clear();
        CScreenDlg dialog(Pattern(640, 480), QImage());
        dialog.LeftDown(c.from);
        dialog.MouseMove(c.to);
        dialog.LeftUp(c.to);
        dialog.OnOK();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.Copied(), c.copied) << c.from.x() << "," << c.to.x();
        if (!c.copied) continue;
        const QImage copy = QGuiApplication::clipboard()->image();
        ASSERT_EQ(copy.size(), QSize(200, 100));
        EXPECT_EQ(copy.pixel(0, 0), qRgb(100, 100, 0));
        EXPECT_EQ(copy.pixel(199, 99), qRgb(299, 199, 64));  // the end point is not included
    }
    // Nothing selected yet: nothing copied.
    CScreenDlg idle(Pattern(640, 480), QImage());
    idle.OnOK();
    EXPECT_FALSE(idle.Copied());
}

TEST(ScreenCapture, FinishedSelectionWaitsForTheRightButton) {
    App();
    CScreenDlg dialog(Pattern(640, 480), QImage());
    dialog.LeftDown({10, 10});
    EXPECT_TRUE(dialog.Dragging());
    EXPECT_EQ(dialog.InfoLines()[0], QStringLiteral("起始点：10, 10"));
    dialog.LeftUp({60, 40});
    EXPECT_TRUE(dialog.Finished());
    EXPECT_EQ(dialog.InfoLines().size(), 4);
    dialog.LeftDown({200, 200});  // ignored
    dialog.MouseMove({250, 250});
    EXPECT_EQ(dialog.InfoLines()[1], QStringLiteral("中止点：60, 40"));
    dialog.RightUp();
    EXPECT_FALSE(dialog.Finished());
    dialog.MouseMove({300, 200});
    EXPECT_EQ(dialog.InfoLines()[0], QStringLiteral("光标位置: 300, 200"));
    EXPECT_EQ(dialog.InfoLines()[1], QStringLiteral("当前颜色: 44, 200, 64"));
}

// A screen scaled by two: the dialog works in logical positions, the frozen
// picture in device pixels.
TEST(ScreenCapture, AScaledScreenCopiesItsDevicePixels) {
    App();
    QGuiApplication::clipboard()->clear();
    QPixmap frozen = Pattern(1280, 960);
    frozen.setDevicePixelRatio(2.0);
    CScreenDlg dialog(frozen, QImage());
    // The colour under the cursor is that of its device pixel.
    dialog.MouseMove({300, 200});
    EXPECT_EQ(dialog.InfoLines()[1], QStringLiteral("当前颜色: 88, 144, 128"));
    // The box steps aside within the logical width.
    dialog.MouseMove({5, 5});
    EXPECT_EQ(dialog.InfoBox(), vostry::RightInfoBox(640));
    dialog.LeftDown({300, 200});
    dialog.LeftUp({100, 100});
    dialog.OnOK();
    ASSERT_TRUE(dialog.Copied());
    const QImage copy = QGuiApplication::clipboard()->image();
    ASSERT_EQ(copy.size(), QSize(400, 200));
    EXPECT_EQ(copy.pixel(0, 0), qRgb(200, 200, 0));
    EXPECT_EQ(copy.pixel(399, 199), qRgb(599 % 256, 399 % 256, 128));
}

TEST(ScreenCapture, InfoBoxStepsAsideFromTheCursor) {
    EXPECT_EQ(vostry::NextInfoBox({5, 5}, vostry::LeftInfoBox(), 640), vostry::RightInfoBox(640));
    EXPECT_EQ(vostry::NextInfoBox({177, 5}, vostry::LeftInfoBox(), 640), vostry::LeftInfoBox());
    EXPECT_EQ(vostry::NextInfoBox({463, 150}, vostry::RightInfoBox(640), 640),
              vostry::LeftInfoBox());
    EXPECT_EQ(vostry::NextInfoBox({635, 5}, vostry::RightInfoBox(640), 640),
              vostry::RightInfoBox(640));
    EXPECT_EQ(vostry::NextInfoBox({300, 300}, vostry::LeftInfoBox(), 640), vostry::LeftInfoBox());
}

// The service on the real screen, driven while its dialog runs.
int RunService(QPoint from, QPoint to) {
    QTimer driver;
    driver.setInterval(20);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<CScreenDlg*>(QApplication::activeModalWidget());
        if (!dialog) return;
        driver.stop();
        dialog->LeftDown(from);
        dialog->LeftUp(to);
        dialog->OnOK();
    });
    driver.start();
    return vostry::ScreenCaptureService(nullptr);
}

TEST(ScreenCapture, ServiceAnswersOneOnlyForACopiedPicture) {
    App();
    QGuiApplication::clipboard()->clear();
    EXPECT_EQ(RunService({100, 100}, {300, 200}), 1);
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(200, 100));
    EXPECT_EQ(RunService({100, 100}, {100, 100}), 0);
}

}  // namespace
