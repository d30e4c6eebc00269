// The page set-up form of the layout editor, its edit boxes and the focus
// colouring: hit-test table, mouse move and resize, the tool bar acting on
// the last box, the font size limits, the item line height.
#include "printctl/qt/PageSet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <clocale>
#include <cmath>
#include <memory>

#include "platform/ui/messagebox.h"
#include "printctl/core/PrintState.h"
#include "printctl/qt/ExpandingEdit.h"
#include "printctl/qt/Focusbkcolor.h"
#include "printctl/qt/Printoutput.h"
#include "support/cupsd/cupsd.h"
#include "support/fixtures/qt_app.h"
#include "support/fixtures/temp_dir.h"

using printctl::HitTestControl;
using printctl::ManipulateRegion;
using printctl::TExpandingEdit;
using printctl::TfrmPageSet;

namespace {

constexpr double kA4Width = 8.27, kA4Height = 11.69;

// A shown, active form on A4 with boxes made as the preview makes them.
class PageSetForm : public ::testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<TfrmPageSet>(nullptr, true, kA4Width, kA4Height);
        form->show();
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    TExpandingEdit* MakeBox(const QString& name, QRect geometry, int isPrint = 1) {
        auto* box = new TExpandingEdit(form->ScrollContent());
        box->SetTextName(name);
        box->SetIsPrint(isPrint);
        box->setText(name);
        box->setReadOnly(true);
        QFont font(QStringLiteral("宋体"));
        font.setPointSize(12);
        box->setFont(font);
        box->setGeometry(geometry);
        form->AttachBox(box);
        box->show();
        return box;
    }

    // The mouse at `point` of the box's parent with `buttons` held.
    static void Move(QWidget* w, QPoint point, Qt::MouseButtons buttons) {
        const QPoint local = point - w->pos();
        QMouseEvent e(QEvent::MouseMove, local, w->mapToGlobal(local), Qt::NoButton, buttons,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    }
    // Presses and releases as the window system delivers them (a press
    // focuses the box).
    static void Press(QWidget* w, QPoint point) {
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, point - w->pos());
    }
    static void Release(QWidget* w, QPoint point) {
        QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, point - w->pos());
    }
    static QColor BackgroundOf(QWidget* box) { return box->palette().color(QPalette::Base); }

    std::unique_ptr<TfrmPageSet> form;
};

TEST(PageSetHitTest, RegionsAndCursorsFollowTheTableOrder) {
    // A 100 x 30 box, margin 5.
    struct Case {
        int x, y;
        ManipulateRegion region;
        Qt::CursorShape cursor;
    } cases[] = {
        {3, 15, ManipulateRegion::Left, Qt::SizeHorCursor},
        {5, 6, ManipulateRegion::Left, Qt::SizeHorCursor},
        {93, 15, ManipulateRegion::Right, Qt::SizeHorCursor},  // 7 px from the right edge
        {92, 15, ManipulateRegion::Move, Qt::SizeAllCursor},
        {50, 5, ManipulateRegion::Top, Qt::SizeVerCursor},
        {94, 2, ManipulateRegion::Top,
         Qt::SizeVerCursor},  // the wide right edge ends at the top band
        {2, 2, ManipulateRegion::TopLeft, Qt::SizeFDiagCursor},
        {97, 2, ManipulateRegion::TopRight, Qt::SizeBDiagCursor},
        {50, 25, ManipulateRegion::Bottom, Qt::SizeVerCursor},
        {2, 28, ManipulateRegion::BottomLeft, Qt::SizeBDiagCursor},
        {95, 25, ManipulateRegion::BottomRight, Qt::SizeFDiagCursor},
        {50, 15, ManipulateRegion::Move, Qt::SizeAllCursor},
        {6, 24, ManipulateRegion::Move, Qt::SizeAllCursor},
    };
    for (const Case& c : cases) {
        const auto hit = HitTestControl(100, 30, c.x, c.y, 5);
        EXPECT_EQ(static_cast<unsigned>(hit.region), static_cast<unsigned>(c.region))
            << c.x << "," << c.y;
        EXPECT_EQ(hit.cursor, c.cursor) << c.x << "," << c.y;
    }
    EXPECT_EQ(static_cast<unsigned>(ManipulateRegion::Left), 0xF001u);
    EXPECT_EQ(static_cast<unsigned>(ManipulateRegion::Move), 0xF009u);
}

TEST(PageSetHitTest, DragGeometryMovesTheGrabbedEdgesAndKeepsOnePixel) {
    const QRect start(100, 50, 120, 20);
    struct Case {
        ManipulateRegion region;
        QPoint delta;
        QRect expected;
    } cases[] = {
        {ManipulateRegion::Move, {25, -10}, QRect(125, 40, 120, 20)},
        {ManipulateRegion::Right, {30, 9}, QRect(100, 50, 150, 20)},
        {ManipulateRegion::Left, {-10, 9}, QRect(90, 50, 130, 20)},
        {ManipulateRegion::TopLeft, {10, 5}, QRect(110, 55, 110, 15)},
        {ManipulateRegion::BottomRight, {-20, 10}, QRect(100, 50, 100, 30)},
        {ManipulateRegion::Left, {500, 0}, QRect(219, 50, 1, 20)},
        {ManipulateRegion::Bottom, {0, -100}, QRect(100, 50, 120, 1)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(printctl::DragGeometry(start, c.region, c.delta), c.expected)
            << static_cast<unsigned>(c.region);
    }
}

TEST_F(PageSetForm, MouseDragMovesABoxAndTheRightEdgeResizesIt) {
    TExpandingEdit* box = MakeBox("kprq", QRect(100, 100, 120, 20));

    // A press in the middle and a drag: the box follows the mouse.
    Press(box, {160, 110});
    Move(box, {160, 110}, Qt::LeftButton);
    EXPECT_EQ(box->cursor().shape(), Qt::SizeAllCursor);
    Move(box, {172, 118}, Qt::LeftButton);
    Move(box, {185, 130}, Qt::LeftButton);
    EXPECT_EQ(box->geometry(), QRect(125, 120, 120, 20));
    Release(box, {185, 130});
    Move(box, {200, 130}, Qt::NoButton);
    EXPECT_EQ(box->geometry(), QRect(125, 120, 120, 20)) << "the drag ends with the release";

    // 7 px from the right edge (and inside the top and bottom margins): the
    // width follows the mouse, the position stays.
    const QPoint edge(125 + 113, 130);
    Move(box, edge, Qt::NoButton);
    EXPECT_EQ(box->cursor().shape(), Qt::SizeHorCursor);
    Press(box, edge);
    Move(box, edge, Qt::LeftButton);
    Move(box, edge + QPoint(30, 4), Qt::LeftButton);
    Release(box, edge + QPoint(30, 4));
    EXPECT_EQ(box->geometry(), QRect(125, 120, 150, 20));

    // The picture panel moves the same way.
    QWidget* panel = form->Panel3;
    const QPoint start = panel->geometry().center();
    const QPoint before = panel->pos();
    Move(panel, start, Qt::LeftButton);
    Move(panel, start + QPoint(-7, 11), Qt::LeftButton);
    Release(panel, start + QPoint(-7, 11));
    EXPECT_EQ(panel->pos(), before + QPoint(-7, 11));
}

TEST_F(PageSetForm, ToolBarActsOnTheLastBoxWhileItsControlsHaveFocus) {
    TExpandingEdit* first = MakeBox("xfmc", QRect(40, 40, 100, 20), 1);
    TExpandingEdit* second = MakeBox("gfmc", QRect(40, 80, 100, 20), 0);
    const QColor plain = BackgroundOf(first);

    first->setFocus();
    EXPECT_EQ(BackgroundOf(first), QColor(Qt::yellow));
    // A press selects the box: the tool bar shows its font, flag and name.
    QFont font = second->font();
    font.setBold(true);
    font.setPointSize(14);
    second->setFont(font);
    Press(second, {50, 90});
    Release(second, {50, 90});
    EXPECT_EQ(form->FocusBKColor()->LastControl(), second);
    EXPECT_EQ(BackgroundOf(first), plain) << "the previous box gets its colour back";
    EXPECT_EQ(BackgroundOf(second), QColor(Qt::yellow));
    EXPECT_TRUE(form->BoldButton->isChecked());
    EXPECT_FALSE(form->ItalicButton->isChecked());
    EXPECT_EQ(form->cbbFont->currentText(), QStringLiteral("宋体"));
    EXPECT_EQ(form->cbbFontSize->currentText(), QStringLiteral("14"));
    EXPECT_FALSE(form->chkPrinted->isChecked());
    EXPECT_EQ(form->edtTextName->text(), QStringLiteral("gfmc"));

    // The font list takes focus; the last box stays selected and yellow.
    form->cbbFont->setFocus();
    EXPECT_EQ(QApplication::focusWidget(), form->cbbFont);
    EXPECT_EQ(form->FocusBKColor()->LastControl(), second);
    EXPECT_EQ(BackgroundOf(second), QColor(Qt::yellow));

    form->ItalicButton->click();
    EXPECT_TRUE(second->font().italic());
    form->BoldButton->click();
    EXPECT_FALSE(second->font().bold());
    EXPECT_FALSE(first->font().italic());

    // Each press of an arrow moves the box one pixel; its size stays.
    for (QToolButton* b :
         {form->btnRight, form->btnRight, form->btnDown, form->btnLeft, form->btnUp, form->btnUp}) {
        QTest::mousePress(b, Qt::LeftButton);
        QTest::mouseRelease(b, Qt::LeftButton);
    }
    EXPECT_EQ(second->geometry(), QRect(41, 79, 100, 20));

    // The is-printed box: a press sets the opposite of what it shows.
    QTest::mouseClick(form->chkPrinted, Qt::LeftButton);
    EXPECT_EQ(second->IsPrint(), 1);
    EXPECT_TRUE(form->chkPrinted->isChecked());
    QTest::mouseClick(form->chkPrinted, Qt::LeftButton);
    EXPECT_EQ(second->IsPrint(), 0);
    EXPECT_EQ(first->IsPrint(), 1);
}

TEST_F(PageSetForm, FontSizeTypedWithEnterIsKeptBetweenOneAnd1638) {
    struct Case {
        const char* typed;
        int pointSize;        // of the box afterwards
        const char* shown;    // in the size box afterwards
        const char* message;  // empty: none
    } cases[] = {
        {"2000", 1638, "1638", "字体尺寸不大于1638"},
        {"99999999999", 1638, "1638", "字体尺寸不大于1638"},  // beyond int while typed
        {"-3", 1, "1", "字体尺寸不小于1"},
        {"24", 24, "24", ""},
        {"16pt", 16, "16pt", ""},
        {"abc", 12, "abc", ""},  // no size: the box keeps its font
    };
    for (const Case& c : cases) {
        TExpandingEdit* box = MakeBox(c.typed, QRect(40, 40, 100, 20));
        box->setFocus();
        platform::ui::ScopedRecordingBoxes boxes;
        QLineEdit* edit = form->cbbFontSize->lineEdit();
        edit->clear();
        QTest::keyClicks(edit, QString::fromUtf8(c.typed));
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(box->font().pointSize(), c.pointSize) << c.typed;
        EXPECT_EQ(form->cbbFontSize->currentText(), QString::fromUtf8(c.shown)) << c.typed;
        const auto requests = boxes.Requests();
        if (*c.message) {
            ASSERT_EQ(requests.size(), 1u) << c.typed;
            EXPECT_EQ(requests[0].text, c.message);
        } else {
            EXPECT_TRUE(requests.empty()) << c.typed;
        }
        delete box;
    }
}

// Number formats follow the C locale whatever the user's locale is.
class GermanLocale {
public:
    GermanLocale() : previous_(std::setlocale(LC_NUMERIC, nullptr)) {
        std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~GermanLocale() {
        std::setlocale(LC_NUMERIC, previous_.c_str());
        QLocale::setDefault(QLocale::c());
    }

private:
    std::string previous_;
};

TEST_F(PageSetForm, ItemLineHeightIsTakenBackOnlyWhenTheTextWasChanged) {
    GermanLocale german;
    printctl::State().itemLineHeight = 1.26;
    form->ShowItemLineHeight(1.26);
    EXPECT_EQ(form->edtItemLineHeight->text(), QStringLiteral("1.3"));

    // Closing with "预览" without a change keeps the value unrounded.
    QSignalSpy closed(form.get(), &TfrmPageSet::Closed);
    form->SpeedButton6->click();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(printctl::State().itemLineHeight, 1.26);

    // Typed keys: digits, one ".", "-" and backspace pass; others are
    // dropped with the balloon tip.
    form->show();
    QLineEdit* edit = form->edtItemLineHeight;
    edit->show();
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("1x.5."));
    EXPECT_EQ(edit->text(), QStringLiteral("1.5"));
    EXPECT_EQ(form->BalloonTitle(), QStringLiteral("提示"));
    EXPECT_EQ(form->BalloonText(), QStringLiteral("只能输入数字！谢谢！"));
    EXPECT_EQ(form->BalloonIcon(), 1);
    form->SpeedButton6Click();
    EXPECT_EQ(printctl::State().itemLineHeight, 1.5);
    EXPECT_EQ(closed.count(), 2);

    // A text that is no number keeps the value and the form open.
    form->show();
    edit->setText(QStringLiteral("1-2"));
    platform::ui::ScopedRecordingBoxes boxes;
    form->SpeedButton6Click();
    EXPECT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(printctl::State().itemLineHeight, 1.5);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(closed.count(), 2);
    printctl::State().itemLineHeight = 1.0;
}

TEST(PageSetSizing, PageImageFollowsThePaper) {
    // Liberation Serif stands in for Times New Roman: "M" is 12 pixels at
    // 10 points, so an A4 image gets about 81 pixels per inch.
    const int base = printctl::MeasureBaseWidth();
    EXPECT_EQ(base, 12 * 56);
    EXPECT_EQ(std::floor(base / kA4Width + 0.5), 81);

    struct Case {
        bool a4;
        double width, height;
        int imageWidth, imageHeight;
    } cases[] = {
        {true, kA4Width, kA4Height, base,
         static_cast<int>(std::floor(kA4Height / kA4Width * base + 0.5))},
        {false, 10.0, 5.5, static_cast<int>(10.0 * 0.12091898428053205 * base),
         static_cast<int>(
             std::floor(5.5 / 10.0 * static_cast<int>(10.0 * 0.12091898428053205 * base) + 0.5))},
    };
    for (const Case& c : cases) {
        TfrmPageSet form(nullptr, c.a4, c.width, c.height);
        EXPECT_EQ(form.Image1->width(), c.imageWidth) << c.width;
        EXPECT_EQ(form.Image1->height(), c.imageHeight) << c.width;
        EXPECT_EQ(form.Image1->y(), 5);
        // Centred in the scrolled area, with the bottom strip below it.
        const int range = form.ScrollContent()->width();
        EXPECT_EQ(form.Image1->x(), static_cast<int>(std::floor(range * 0.5 + 0.5)) -
                                        static_cast<int>(std::floor(c.imageWidth * 0.5 + 0.5)));
        EXPECT_GE(form.ScrollContent()->height(), 5 + c.imageHeight + 32);
        // The blank page: white inside a black edge.
        const QImage& page = form.Image1->Picture();
        ASSERT_EQ(page.size(), QSize(c.imageWidth, c.imageHeight));
        EXPECT_EQ(QColor(page.pixel(0, 0)), QColor(Qt::black));
        EXPECT_EQ(QColor(page.pixel(c.imageWidth / 2, c.imageHeight / 2)), QColor(Qt::white));
    }
}

TEST(PageSetSizing, FontListHoldsTheTemplatesWindowsNames) {
    TfrmPageSet form(nullptr, true, kA4Width, kA4Height);
    for (const char* name : {"宋体", "黑体", "Times New Roman", "Liberation Serif"}) {
        EXPECT_GE(form.cbbFont->findText(QString::fromUtf8(name)), 0) << name;
    }
}

TEST(PageSetSizing, PrinterSetUpCancelledLeavesThePage) {
    TfrmPageSet form(nullptr, false, 10.0, 5.5);
    QSignalSpy changed(&form, &TfrmPageSet::PageChanged);
    int asked = 0;
    form.PrinterSetupDialog1 = [&](QWidget* owner) {
        EXPECT_EQ(owner, &form);
        ++asked;
        return false;
    };
    const QRect before = form.Image1->geometry();
    form.SpeedButton1->click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(form.PaperWidth(), 10.0);
    EXPECT_EQ(form.Image1->geometry(), before);
}

TEST(PageSetPrinter, ConfirmedSetUpTakesThePrintersPaperAndAsksForTheBoxesAgain) {
    test_support::PrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.Running()) << cupsd.Error();
    ASSERT_TRUE(cupsd.AddPdfQueue()) << cupsd.Error();
    ASSERT_TRUE(cupsd.SetDefault(test_support::PrivateCupsd::kPdfQueueName)) << cupsd.Error();
    test_support::ScopedEnv server("CUPS_SERVER", cupsd.Server());
    ASSERT_TRUE(Printoutput::SetPrinterIndex(-1));
    Printoutput::SelectA4();

    TfrmPageSet form(nullptr, true, kA4Width, kA4Height);
    QSignalSpy changed(&form, &TfrmPageSet::PageChanged);
    // The person picks A3 in the dialog.
    form.PrinterSetupDialog1 = [](QWidget*) {
        Printoutput::SelectA3();
        return true;
    };
    form.SpeedButton1->click();

    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(form.PaperIsA4());
    EXPECT_NEAR(form.PaperWidth(), 297 / 25.4, 0.01);
    EXPECT_NEAR(form.PaperHeight(), 420 / 25.4, 0.01);
    const int width = printctl::PageImageWidth(false, form.PaperWidth(), form.BaseWidth());
    EXPECT_EQ(form.Image1->width(), width);
    EXPECT_EQ(form.Image1->height(),
              printctl::PageImageHeight(form.PaperWidth(), form.PaperHeight(), width));
    Printoutput::SelectA4();
}

}  // namespace
