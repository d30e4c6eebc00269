/*
 * Drives QtMessageBoxes in a running QApplication. Show does not return until the box is answered,
 * so each test arms WhenBoxOpens first. Its timer finds the open box, copies what it shows into a
 * Seen, then clicks a button or sends a key. After Show returns, the test compares the Answer and
 * the copied state with the request. Other tests check that SetDefaultBoxes decides what Boxes()
 * returns when no recorder is installed, and that the standard buttons read Chinese once
 * InstallQtChineseTexts has run.
 */
#include "platform/ui/qt_messagebox.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "platform/ui/qt_translations.h"
#include "support/fixtures/qt_app.h"

namespace {

using namespace platform::ui;

// A copy of the box's state, filled inside the timer while the box is open and read only after
// Show returns.
struct Seen {
    QString title, text;
    bool topmost = false;
    Qt::WindowModality modality = Qt::NonModal;
    QWidget* parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
    Qt::WindowFlags flags;
    int width = 0;
};

// Waits for the box to open, notes what it shows, then acts on it.
void WhenBoxOpens(Seen& seen, std::function<void(QMessageBox*)> act) {
    // seen is captured by reference, so it must live until the box is answered. Each test declares
    // it before Show and reads it afterwards.
    QTimer::singleShot(10, [&seen, act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            // No modal widget is up yet, so the timer arms itself again 10 ms later until one is.
            WhenBoxOpens(seen, act);
            return;
        }
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.topmost = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        seen.modality = box->windowModality();
        seen.parent = box->parentWidget();
        seen.icon = box->icon();
        seen.format = box->textFormat();
        seen.flags = box->windowFlags();
        // frameGeometry includes the window manager's frame, so the width is the one shown on
        // screen.
        seen.width = box->frameGeometry().width();
        act(box);
    });
}

TEST(QtMessageBoxesTest, AreTheDefaultOnceSetAndInstalledBoxesGoFirst) {
    SetBoxes(nullptr);
    QtMessageBoxes qt;
    SetDefaultBoxes(&qt);
    EXPECT_EQ(&Boxes(), &qt);
    {
        ScopedRecordingBoxes recorder;
        // An installed recorder comes before the default boxes for as long as it is in scope.
        EXPECT_EQ(&Boxes(), &recorder);
    }
    EXPECT_EQ(&Boxes(), &qt);
    SetDefaultBoxes(nullptr);
    // With no default and no recorder, Boxes() falls back to ConsoleBoxes.
    EXPECT_NE(dynamic_cast<ConsoleBoxes*>(&Boxes()), nullptr);
}

TEST(QtMessageBoxesTest, ShowsTheRequestAndAnswersTheClickedButton) {
    QtMessageBoxes boxes;
    MessageBoxRequest r;
    r.text = "<b>19:constraint failed</b>";
    r.caption = "提示";
    r.buttons = Buttons::YesNo;
    r.icon = Icon::Information;
    r.topmost = true;
    r.systemModal = true;
    Seen seen;
    WhenBoxOpens(seen, [](QMessageBox* box) { box->button(QMessageBox::No)->click(); });
    EXPECT_EQ(boxes.Show(r), Answer::No);
    EXPECT_EQ(seen.title, QString("提示"));
    EXPECT_EQ(seen.text, QString("<b>19:constraint failed</b>"));
    // The markup stays literal text because the box is in plain-text format.
    EXPECT_EQ(seen.format, Qt::PlainText);
    EXPECT_TRUE(seen.topmost);
    // With no owner the box is application-modal.
    EXPECT_EQ(seen.modality, Qt::ApplicationModal);
    EXPECT_EQ(seen.icon, QMessageBox::Information);
}

TEST(QtMessageBoxesTest, EscapeAnswersCancelAndOwnerIsTheParent) {
    QWidget owner;
    owner.show();
    QtMessageBoxes boxes;
    MessageBoxRequest r;
    r.owner = &owner;
    r.buttons = Buttons::OkCancel;
    Seen seen;
    WhenBoxOpens(seen, [](QMessageBox* box) {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // Escape on an OkCancel box gives Cancel.
        QApplication::sendEvent(box, &esc);
    });
    EXPECT_EQ(boxes.Show(r), Answer::Cancel);
    // The owner becomes the Qt parent and makes the box window-modal. Topmost was not asked for,
    // so the stay-on-top hint is off.
    EXPECT_EQ(seen.parent, &owner);
    EXPECT_FALSE(seen.topmost);
    EXPECT_EQ(seen.modality, Qt::WindowModal);
}

// A window manager cuts a caption that its title bar cannot hold to "…", and
// gives a window minimise and maximise buttons unless told it has none: a
// box with a short text is as wide as its caption needs, and its title bar
// carries the close button alone, whatever its owner and its place.
TEST(QtMessageBoxesTest, WideEnoughForItsCaptionWithADialogsButtons) {
    QWidget owner;
    owner.show();
    struct Case {
        const char* caption;
        const char* text;
        QWidget* owner;
        bool topmost;
    };
    const Case cases[] = {
        {"提示", "模板保存成功！", nullptr, false},
        {"Fennimar打印控件：模板设置与打印机设置", "模板保存成功！", &owner, true},
        {"", "OK", &owner, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        QtMessageBoxes boxes;
        MessageBoxRequest r;
        r.caption = c.caption;
        r.text = c.text;
        r.owner = c.owner;
        r.topmost = c.topmost;
        Seen seen;
        WhenBoxOpens(seen, [](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
        EXPECT_EQ(boxes.Show(r), Answer::Ok);
        QFont bold = QApplication::font();
        bold.setBold(true);
        // The width must hold the caption in bold plus 100 pixels. The empty caption measures 0,
        // so that box needs only 100 pixels.
        EXPECT_GE(seen.width,
                  QFontMetrics(bold).horizontalAdvance(QString::fromUtf8(c.caption)) + 100);
        // CustomizeWindowHint makes the listed hints replace Qt's defaults, which is why minimise
        // and maximise can be off while close stays on.
        EXPECT_TRUE(seen.flags.testFlag(Qt::CustomizeWindowHint));
        EXPECT_TRUE(seen.flags.testFlag(Qt::WindowTitleHint));
        EXPECT_TRUE(seen.flags.testFlag(Qt::WindowSystemMenuHint));
        EXPECT_TRUE(seen.flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(seen.flags.testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(seen.flags.testFlag(Qt::WindowMaximizeButtonHint));
        EXPECT_EQ(seen.topmost, c.topmost);
    }
}

// The suite's texts are Chinese, and so are Qt's own once the programs load
// its catalogue, whatever the machine's locale.
TEST(QtMessageBoxesTest, StandardButtonsReadChineseWithQtsCatalogue) {
    ASSERT_TRUE(InstallQtChineseTexts());
    EXPECT_TRUE(InstallQtChineseTexts());  // once is enough; a second call changes nothing
    QtMessageBoxes boxes;
    MessageBoxRequest r;
    r.buttons = Buttons::OkCancel;
    Seen seen;
    QString ok, cancel;
    WhenBoxOpens(seen, [&](QMessageBox* box) {
        ok = box->button(QMessageBox::Ok)->text();
        cancel = box->button(QMessageBox::Cancel)->text();
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(boxes.Show(r), Answer::Ok);
    // These texts come from Qt's own catalogue, not from the request, which sets only the buttons.
    EXPECT_EQ(ok, QString("确定"));
    EXPECT_EQ(cancel, QString("取消"));
}

}  // namespace
