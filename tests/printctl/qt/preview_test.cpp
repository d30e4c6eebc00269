// The print preview: page sizing, the drawn page (background, 2-D code
// picture, fields, ruling), zoom, print through the print dialog, closing,
// and printPreview opening the form modally.
#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "printctl/core/Updatedownload.h"
#include "printctl/qt/Drawpage.h"
#include "printctl/qt/Printoutput.h"
#include "support/cupsd/cupsd.h"
#include "support/httpserver/http_server.h"
#include "test_preview_support.h"

namespace {

using namespace preview_test;
using printctl::State;
namespace ud = printctl::Updatedownload;

const QRgb kRed = qRgb(255, 0, 0), kBlue = qRgb(0, 0, 255), kWhite = qRgb(255, 255, 255);

// The page image's size, scroll ranges and resolution: the base width on
// A4 (about 81 pixels per inch), scaled by the paper width otherwise, and the
// current printer's paper when the page set none.
TEST_F(PreviewTest, SizesThePageImageForThePaper) {
    struct Case {
        const char* name;
        double width, height;
        int a4;
        double expectWidth, expectHeight;  // paper the form uses
        bool expectA4;
    };
    const Case cases[] = {
        {"A4", kA4Width, kA4Height, 1, kA4Width, kA4Height, true},
        {"10-inch", 10.0, 5.0, 0, 10.0, 5.0, false},
        // Setting never ran: no printer here, so A4.
        {"no paper set", 0.0, 0.0, 0, kA4Width, kA4Height, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& f = Make(c.width, c.height, c.a4);
        ASSERT_GT(f.BaseWidth(), 0);
        EXPECT_NEAR(f.PaperWidth(), c.expectWidth, 0.01);
        EXPECT_NEAR(f.PaperHeight(), c.expectHeight, 0.01);
        const int width =
            c.expectA4
                ? f.BaseWidth()
                : static_cast<int>(std::trunc(f.BaseWidth() * c.expectWidth * 0.12091898428053205));
        EXPECT_EQ(f.Image1->width(), width);
        EXPECT_EQ(f.Image1->height(),
                  static_cast<int>(std::floor(c.expectHeight / c.expectWidth * width + 0.5)));
        EXPECT_EQ(f.Image1->y(), 5);
        EXPECT_EQ(f.PreviewResolutionX(),
                  static_cast<int>(std::floor(width / f.PaperWidth() + 0.5)));
        EXPECT_EQ(f.VerticalRange(),
                  static_cast<int>(f.PaperHeight() * width / f.PaperWidth() + 32 + 5));
        if (c.expectA4) {
            EXPECT_EQ(f.PreviewResolutionX(), 81);
        }
    }
}

// Background, downloaded picture, a field, the rectangle and the lines land
// where the preview resolution puts them.
TEST_F(PreviewTest, DrawsTheWholePage) {
    WriteFile(folder.path() / "img" / "bg.png", Png(Qt::red));
    test_support::HttpServer server;
    server.Serve("/qr.png", Png(Qt::blue, 8, 8), "image/png");
    auto& s = State();
    s.pageFields = {Field("a", "MMMMMMMM", 1.0, 5.0)};
    s.pictureBox = {50, 150, 20, 20};  // mm
    s.pageRectangle = {0.5, 0.5, 7.5, 4.0};
    s.pageLines = {{0.5, 6.0, 7.5, 6.0}};
    s.lastLine = {0.5, 6.0, 7.5, 6.0};
    // The background covers the invoice: 4 x 2 inches.
    auto& f = Make(kA4Width, kA4Height, 1, "bg.png", server.Url("/qr.png"), 4.0, 2.0);
    f.FormActivate();
    const QImage& page = f.Image1->Picture();
    const int r = f.PreviewResolutionX();
    ASSERT_EQ(r, 81);
    ASSERT_EQ(page.size(), f.Image1->size());
    EXPECT_EQ(page.pixel(200, 100), kRed);                  // inside the background
    EXPECT_EQ(page.pixel(4 * r + 20, 2 * r + 20), kWhite);  // beyond it
    const int qx = static_cast<int>(60 / 25.4 * r), qy = static_cast<int>(160 / 25.4 * r);
    EXPECT_EQ(page.pixel(qx, qy), kBlue);
    EXPECT_GT(DarkPixels(page, QRect(r, 5 * r, 2 * r, r / 4)), 20);  // the field's text
    EXPECT_EQ(qGray(page.pixel(300, 6 * r)), 0);                     // the page line
    EXPECT_EQ(qGray(page.pixel(7 * r, 41)), 0);  // the rectangle's top edge at 0.5 in
}

// The ruling needs all four values of the last line above 0, and the
// rectangle all four of its own.
TEST_F(PreviewTest, LinesAndRectangleOnlyWithPositiveValues) {
    auto& s = State();
    s.pageRectangle = {0.5, 0.5, 7.5, -1};
    s.pageLines = {{0.5, 6.0, 7.5, 6.0}};
    s.lastLine = {0.5, 6.0, 7.5, 0};
    auto& f = Make(kA4Width, kA4Height, 1);
    f.FormActivate();
    EXPECT_EQ(DarkPixels(f.Image1->Picture(), f.Image1->Picture().rect()), 0);
}

// Page names reach only their own folders: a background named with a path
// draws nothing, even where that path holds a picture.
TEST_F(PreviewTest, BackgroundNamesAreFileNamesInImg) {
    const std::string red = Png(Qt::red, 40, 40);
    WriteFile(folder.path() / "outside.png", red);
    WriteFile(folder.path() / "img" / ".hidden.png", red);
    WriteFile(folder.path() / "img" / "ok.png", red);
    for (const std::string& name :
         std::vector<std::string>{"../outside.png", (folder.path() / "outside.png").string(),
                                  "..\\outside.png", ".hidden.png", "sub/../ok.png", "ok.png\n"}) {
        SCOPED_TRACE(name);
        platform::log::ScopedCapture log;
        auto& f = Make(kA4Width, kA4Height, 1, name);
        f.FormActivate();
        EXPECT_EQ(f.Image1->Picture().pixel(20, 20), kWhite);
        EXPECT_NE(log.Text().find("not a plain file name"), std::string::npos);
    }
    auto& f = Make(kA4Width, kA4Height, 1, "ok.png");
    f.FormActivate();
    EXPECT_EQ(f.Image1->Picture().pixel(20, 20), kRed);
    // A missing or unreadable file leaves the page white.
    WriteFile(folder.path() / "img" / "broken.png", "not a picture");
    for (const char* name : {"missing.png", "broken.png"}) {
        auto& g = Make(kA4Width, kA4Height, 1, name);
        g.FormActivate();
        EXPECT_EQ(g.Image1->Picture().pixel(20, 20), kWhite) << name;
    }
}

// A download still running at 5000 ms (on the suite's clock) is stopped
// and its thread joined; the page shows no picture, and closing is at once.
TEST_F(PreviewTest, StalledDownloadEndsAtTheWaitLimit) {
    platform::clock::ScopedFakeClock clock;
    test_support::HttpServer server;
    server.Handle("/qr.png", [&](const std::string&, const std::string&, const std::string&) {
        server.WaitForRelease();
        return test_support::HttpServer::Reply{200, "image/png", Png(Qt::blue), {}};
    });
    State().pictureBox = {50, 150, 20, 20};
    auto& f = Make(kA4Width, kA4Height, 1, "", server.Url("/qr.png"));
    std::atomic<bool> done{false};
    std::thread mover([&] {
        while (server.Hits("/qr.png") == 0 && !done)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        while (!done) {
            clock.Advance(std::chrono::milliseconds(1000));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    f.FormActivate();
    done = true;
    mover.join();
    server.Release();
    // The download's outcome reaches the person as its status message.
    QCoreApplication::processEvents();
    EXPECT_EQ(Texts(), std::vector<std::string>{ud::StatusMessage(ud::kCannotConnect)});
    const int r = f.PreviewResolutionX();
    EXPECT_EQ(f.Image1->Picture().pixel(static_cast<int>(60 / 25.4 * r),
                                        static_cast<int>(160 / 25.4 * r)),
              kWhite);
    EXPECT_TRUE(ud::DownloadedPicture().empty());
}

// Zoom: with a background the image only stretches; without one the fields
// are drawn again at the new size with only the last line.
TEST_F(PreviewTest, ZoomInBothBranches) {
    auto& s = State();
    s.pageFields = {Field("a", "MMMM", 1.0, 1.0)};
    s.pageLines = {{0.5, 3.0, 7.5, 3.0}, {0.5, 6.0, 7.5, 6.0}};
    s.lastLine = {0.5, 6.0, 7.5, 6.0};

    // Without a background.
    auto& f = Make(kA4Width, kA4Height, 1);
    f.FormActivate();
    const int w0 = f.Image1->width(), h0 = f.Image1->height();
    f.SpeedButton1Click();
    const int w1 = static_cast<int>(std::floor(w0 * 1.2 + 0.5));
    EXPECT_EQ(f.Image1->width(), w1);
    EXPECT_EQ(f.Image1->height(), static_cast<int>(std::floor(h0 * 1.2 + 0.5)));
    EXPECT_EQ(f.PreviewResolutionX(), static_cast<int>(std::floor(w1 / kA4Width + 0.5)));
    EXPECT_EQ(f.Image1->Picture().width(), w1);  // drawn again at the new size
    ASSERT_EQ(Drawpage::SavedFontSizes().size(), 1u);
    EXPECT_DOUBLE_EQ(Drawpage::SavedFontSizes()[0], 12 * 1.2);
    const int r1 = f.PreviewResolutionX();
    EXPECT_EQ(qGray(f.Image1->Picture().pixel(300, 6 * r1)), 0);  // the last line
    EXPECT_NE(qGray(f.Image1->Picture().pixel(300, 3 * r1)), 0);  // not the others
    EXPECT_EQ(f.VerticalRange(), f.Image1->height() + 32 + 5);
    f.SpeedButton2Click();
    EXPECT_EQ(f.Image1->width(), static_cast<int>(std::floor(w1 * 0.83333333333333337 + 0.5)));
    EXPECT_NEAR(Drawpage::SavedFontSizes()[0], 12.0, 1e-9);

    // With a background: the page drawn before is stretched.
    WriteFile(folder.path() / "img" / "bg.png", Png(Qt::red));
    auto& g = Make(kA4Width, kA4Height, 1, "bg.png");
    g.FormActivate();
    const int res = g.PreviewResolutionX();
    g.SpeedButton1Click();
    EXPECT_EQ(g.Image1->width(), w1);
    EXPECT_EQ(g.Image1->Picture().width(), w0);
    EXPECT_EQ(g.PreviewResolutionX(), res);
    EXPECT_DOUBLE_EQ(Drawpage::SavedFontSizes()[0], 12.0);
}

// Closing sets the rectangle and the last line to -1 and drops the picture.
TEST_F(PreviewTest, ClosingResetsRectangleAndLastLine) {
    auto& s = State();
    s.pageRectangle = {1, 1, 2, 2};
    s.lastLine = {1, 1, 2, 1};
    auto& f = Make(kA4Width, kA4Height, 1);
    f.CloseSBClick();
    EXPECT_EQ(f.result(), QDialog::Rejected);
    for (double v : {s.pageRectangle.x1, s.pageRectangle.y1, s.pageRectangle.x2, s.pageRectangle.y2,
                     s.lastLine.x1, s.lastLine.y1, s.lastLine.x2, s.lastLine.y2}) {
        EXPECT_EQ(v, -1.0);
    }
    EXPECT_TRUE(ud::DownloadedPicture().empty());
}

// With the private PDF printer: printing from the preview (dialog cancelled
// or confirmed, with and without a picture), and printPreview opening the
// form modally on the current printer's paper when Setting never ran.
class PreviewPrintTest : public PreviewTest {
protected:
    void SetUp() override {
        PreviewTest::SetUp();
        ASSERT_TRUE(cupsd.Running()) << cupsd.Error();
        ASSERT_TRUE(cupsd.AddPdfQueue()) << cupsd.Error();
        ASSERT_TRUE(cupsd.SetDefault(test_support::PrivateCupsd::kPdfQueueName));
        Printoutput::SetPrinterIndex(-1);
    }
    test_support::PrivateCupsd cupsd;
    test_support::ScopedEnv cups{"CUPS_SERVER", cupsd.Server()};
};

TEST_F(PreviewPrintTest, PrintsThroughTheDialogAndAlwaysCloses) {
    const std::string picture = Png(Qt::blue, 8, 8);
    test_support::HttpServer server;
    server.Serve("/qr.png", picture, "image/png");
    struct Case {
        const char* name;
        bool confirm;
        bool withPicture;
        size_t jobs;  // after the case
    };
    const Case cases[] = {
        {"cancelled", false, true, 0},
        {"confirmed with a picture", true, true, 1},
        {"confirmed without a picture", true, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        State().pageFields = {Field("a", "发票", 1.0, 1.0)};
        State().pagePicture = "left from before";
        dialogs.QueueAnswer(c.confirm);
        auto& f = Make(kA4Width, kA4Height, 1, "", c.withPicture ? server.Url("/qr.png") : "");
        f.FormActivate();
        f.PrintSBClick();
        EXPECT_EQ(f.result(), QDialog::Accepted);
        if (c.confirm) {
            EXPECT_EQ(State().pagePicture, c.withPicture ? picture : std::string());
            ASSERT_TRUE(cupsd.Jobs()->WaitForJob(c.jobs).has_value());
        }
        EXPECT_EQ(cupsd.Jobs()->Jobs().size(), c.jobs);
        EXPECT_EQ(State().lastLine.x1, -1.0);
    }
    EXPECT_EQ(dialogs.Calls(), (std::vector<std::string>{"print", "print", "print"}));
}

TEST_F(PreviewPrintTest, PrintPreviewOpensTheModalForm) {
    Printoutput::SelectA3();  // the printer's paper; the page calls no Setting
    auto object = printctl::NewPrintX();
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* f = printctl::privewForm;
        ASSERT_NE(f, nullptr);
        seen = true;
        EXPECT_TRUE(f->isModal());
        EXPECT_TRUE(f->isVisible());
        EXPECT_EQ(f->windowTitle(), QStringLiteral("打印预览"));
        EXPECT_TRUE(f->windowState() & Qt::WindowMaximized);
        EXPECT_NEAR(f->PaperWidth(), 297 / 25.4, 0.01);
        EXPECT_GT(f->PreviewResolutionX(), 0);
        EXPECT_FALSE(f->LeftPageSB->isVisible());
        for (const char* name : {"SpeedButton1", "SpeedButton2", "PrintSB", "SpeedButton3",
                                 "SpeedButton5", "CloseSB"}) {
            EXPECT_NE(f->findChild<QToolButton*>(name), nullptr) << name;
        }
        f->CloseSB->click();
    });
    ASSERT_EQ(object->printPreview("", "", ""), platform::automation::S_OK);
    EXPECT_TRUE(seen);
    EXPECT_EQ(printctl::privewForm, nullptr);
    EXPECT_TRUE(Texts().empty());
}

}  // namespace
