// The print preview of an issued invoice end to end: Fennimar with the real
// print control (Pellarin.so) in its program folder, offline on the sample
// data, issues an invoice on its local page (printed to the "PellarinPDF"
// queue of a private cupsd), then opens it in the print preview from the
// issued step. The page's call waits while the modal preview is open; the
// test, as a person would, opens the layout editor, drags one field to the
// right, goes back with "预览", saves the layout into the template and closes
// the preview. The next invoice prints with the saved layout: the field sits
// further right on the PDF page by the amount saved. Offline the server is
// absent (stopped here), and neither print nor preview asks it for the 2-D
// code picture: no "cannot connect" box comes up.
//
// With FENNIMAR_SCREENSHOTS set to a folder, the test writes pictures of the
// preview and of the page set-up form there (the whole screen on a real
// display such as Xvfb, the windows alone offscreen): scripts/preview-screens.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/commands/ComServer.h"
#include "platform/ui/messagebox.h"
#include "print_ready_window.h"
#include "support/cupsd/cupsd.h"
#include "support/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using app_test::kLoadWaitMs;

const QString kPayer = QStringLiteral("张三商贸");
// How far the test drags the payer's box to the right, in editor pixels.
constexpr int kDragPixels = 40;

// The left edge (points) of the first word of the PDF's first page that
// starts with `text`, as `pdftotext -bbox` places it.
std::optional<double> WordLeft(const fs::path& pdf, const QString& text) {
    QProcess p;
    p.start("pdftotext",
            {"-bbox", "-f", "1", "-l", "1", QString::fromStdString(pdf.string()), "-"});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return std::nullopt;
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    static const QRegularExpression word(R"re(<word xMin="([0-9.]+)"[^>]*>([^<]*)</word>)re");
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(2).startsWith(text.left(2))) return m.captured(1).toDouble();
    }
    return std::nullopt;
}

// The value of attribute `name` of the template's FieldPosType `field`.
std::optional<double> TemplateFieldValue(const fs::path& file, const std::string& field,
                                         const std::string& name) {
    const std::string text = test_support::ReadFile(file);
    const size_t at = text.find("<FieldPosType name=\"" + field + "\"");
    if (at == std::string::npos) return std::nullopt;
    const size_t end = text.find('>', at);
    const size_t attribute = text.find(" " + name + "=\"", at);
    if (attribute == std::string::npos || attribute > end) return std::nullopt;
    return std::stod(text.substr(attribute + name.size() + 3));
}

// A visible window with this title, or null.
QWidget* WindowTitled(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->windowTitle() == title) return w;
    }
    return nullptr;
}

// Whether a picture shows the shipped background's brown ruling (the page
// is otherwise white, its fields and 2-D code black).
bool ShowsBackground(const QImage& picture) {
    int brown = 0;
    for (int y = 0; y < picture.height(); y += 2) {
        for (int x = 0; x < picture.width(); x += 2) {
            const QColor c = picture.pixelColor(x, y);
            if (c.red() > 150 && c.red() - c.blue() > 60 && c.green() < 170) ++brown;
        }
    }
    return brown > 50;
}

// A picture of `window` into $FENNIMAR_SCREENSHOTS/<name>.png: the screen on
// a real display, the window alone offscreen.
void Screenshot(QWidget* window, const QString& name) {
    const QString folder = qEnvironmentVariable("FENNIMAR_SCREENSHOTS");
    if (folder.isEmpty() || !window) return;
    QDir().mkpath(folder);
    QPixmap picture;
    if (QGuiApplication::platformName() != "offscreen" && window->screen()) {
        picture = window->screen()->grabWindow(0);
    }
    if (picture.isNull()) picture = window->grab();
    EXPECT_TRUE(picture.save(folder + "/" + name + ".png")) << name.toStdString();
}

// What a person does in the preview while the page waits, one step per tick
// of a timer (so the windows paint in between): open the layout editor, drag
// the payer's box, go back with "预览", save, close. Whatever happens, the
// preview is closed in the end so the page's call returns.
class PreviewSession : public QObject {
public:
    PreviewSession() {
        timer_.setInterval(100);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { Step(); });
        timer_.start();
    }

    bool done = false;             // the preview was found and closed by the session
    bool backgroundShown = false;  // the preview's page shows the template's background
    int boxLeftBefore = -1;        // the payer's box, from the page image's left edge
    int boxLeftAfter = -1;
    int editorImageWidth = 0;  // the page set-up form's page image

private:
    void Step() {
        if (++ticks_ > 600) return Finish("the session ran out of time");
        switch (step_) {
            case 0:
                preview_ = WindowTitled(QStringLiteral("打印预览"));
                if (!preview_) return;  // not open yet
                ++step_;
                return;
            case 1:
                if (QWidget* page = preview_->findChild<QWidget*>("Image1")) {
                    backgroundShown = ShowsBackground(page->grab().toImage());
                }
                Screenshot(preview_, "preview");
                if (!Click(preview_, "SpeedButton3")) return Finish("no edit button");
                ++step_;
                return;
            case 2:
                pageSet_ = WindowTitled(QStringLiteral("页面设置"));
                if (!pageSet_) return Finish("the page set-up form did not open");
                // As a window manager does for a window that opens.
                pageSet_->activateWindow();
                ++step_;
                return;
            case 3: {
                QWidget* image = pageSet_->findChild<QWidget*>("Image1");
                QLineEdit* box = PayerBox();
                if (!image || !box) return Finish("no page image or no box for the payer");
                editorImageWidth = image->width();
                boxLeftBefore = box->x() - image->x();
                // A press inside the box, then a drag by the mouse's moves,
                // through the window system as a person's mouse comes.
                const QPoint middle(box->width() / 2, box->height() / 2);
                const QPoint start = box->mapToParent(middle);
                QTest::mouseMove(box, middle);
                QTest::mousePress(box, Qt::LeftButton, {}, middle);
                for (int dx = 0; dx <= kDragPixels; dx += 10) {
                    QTest::mouseMove(box, box->mapFromParent(start + QPoint(dx, 0)));
                }
                QTest::mouseRelease(box, Qt::LeftButton, {},
                                    box->mapFromParent(start + QPoint(kDragPixels, 0)));
                boxLeftAfter = box->x() - image->x();
                ++step_;
                return;
            }
            case 4:
                Screenshot(pageSet_, "pageset");
                if (!Click(pageSet_, "SpeedButton6")) return Finish("no \"预览\" button");
                ++step_;
                return;
            case 5:
                if (!Click(preview_, "SpeedButton5")) return Finish("no save button");
                ++step_;
                return;
            case 6:
                Screenshot(preview_, "preview-edited");
                Finish(nullptr);
                return;
        }
    }

    static bool Click(QWidget* window, const char* name) {
        auto* button = window ? window->findChild<QAbstractButton*>(name) : nullptr;
        if (!button) return false;
        button->click();
        return true;
    }

    QLineEdit* PayerBox() const {
        for (QLineEdit* edit : pageSet_->findChildren<QLineEdit*>()) {
            if (edit->property("TextName").toString() == "PAYER") return edit;
        }
        return nullptr;
    }

    // Closes the preview with its close button (or, failing that, rejects it).
    void Finish(const char* failure) {
        timer_.stop();
        if (failure) ADD_FAILURE() << "preview session: " << failure;
        if (preview_ && !Click(preview_, "CloseSB")) {
            if (auto* dialog = qobject_cast<QDialog*>(preview_.data())) dialog->reject();
        }
        done = !failure;
    }

    QTimer timer_;
    int ticks_ = 0;
    int step_ = 0;
    QPointer<QWidget> preview_;
    QPointer<QWidget> pageSet_;
};

class PreviewRoad : public app_test::PrintReadyWindow {};

TEST_F(PreviewRoad, LayoutEditedInThePreviewIsSavedAndUsedByTheNextPrint) {
    const fs::path templateFile = folder.program() / "Template" / "entertainment.xml";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Js("document.getElementById('PrintX1') ? "
                      "typeof document.getElementById('PrintX1').printPreview : ''") == "function";
        },
        kLoadWaitMs));
    auto issue = [&] { Issue(kPayer, {"餐费|100.5|2"}); };
    server.Stop();
    // Every box of the road, the preview's included.
    std::vector<std::string> shown;
    auto collectBoxes = [&] {
        for (const auto& box : boxes.Requests()) shown.push_back(box.text);
        boxes.Clear();
    };

    // The first invoice prints with the shipped layout: the payer at 20 mm.
    issue();
    const auto first = cupsd.Jobs()->WaitForJob(1);
    ASSERT_TRUE(first) << Message();
    const auto leftBefore = WordLeft(*first, kPayer);
    ASSERT_TRUE(leftBefore) << "the payer is not on the first page";

    // "打印预览": the page's call returns only once the preview is closed.
    collectBoxes();
    PreviewSession session;
    EXPECT_EQ(Js("document.getElementById('previewInvoice').click(); 'returned'", 5 * kLoadWaitMs),
              "returned");
    ASSERT_TRUE(session.done);
    EXPECT_TRUE(session.backgroundShown) << "the background picture is not on the preview";
    EXPECT_EQ(Message().find("打印预览失败"), std::string::npos) << Message();

    // The box followed the mouse, and the layout went into the template.
    EXPECT_EQ(session.boxLeftAfter - session.boxLeftBefore, kDragPixels);
    collectBoxes();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "模板保存成功！"), shown.end())
        << ::testing::PrintToString(shown);
    const auto savedX = TemplateFieldValue(templateFile, "PAYER", "x");
    ASSERT_TRUE(savedX) << "no PAYER layout in the saved template";
    // The editor's resolution: the A4 page image's width over 210 mm.
    const double pixelsPerInch = std::floor(session.editorImageWidth / (210 / 25.4) + 0.5);
    ASSERT_GT(pixelsPerInch, 0);
    EXPECT_NEAR(*savedX - 20, kDragPixels / pixelsPerInch * 25.4, 0.35);
    EXPECT_EQ(TemplateFieldValue(templateFile, "PAYER", "h"), 250.0);

    // The next invoice prints with the saved layout: the payer moved right by
    // what was saved.
    Js("document.getElementById('nextInvoice').click(); 1");
    issue();
    const auto second = cupsd.Jobs()->WaitForJob(2);
    ASSERT_TRUE(second) << Message();
    EXPECT_NE(Message().find("发票已打印。"), std::string::npos) << Message();
    const auto leftAfter = WordLeft(*second, kPayer);
    ASSERT_TRUE(leftAfter) << "the payer is not on the second page";
    EXPECT_NEAR(*leftAfter - *leftBefore, (*savedX - 20) / 25.4 * 72, 1.0);

    collectBoxes();
    EXPECT_EQ(std::find(shown.begin(), shown.end(), "对不起，无法连接到主机。"), shown.end())
        << ::testing::PrintToString(shown);
}

}  // namespace
