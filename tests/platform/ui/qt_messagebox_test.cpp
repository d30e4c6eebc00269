#include "platform/ui/qt_messagebox.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "platform/ui/qt_translations.h"
#include "support/fixtures/qt_app.h"

namespace {

using namespace platform::ui;

struct Seen {
    QString title, text;
    bool topmost = false;
    Qt::WindowModality modality = Qt::NonModal;
    QWidget* parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
};

// Waits for the box to open, notes what it shows, then acts on it.
void WhenBoxOpens(Seen& seen, std::function<void(QMessageBox*)> act) {
    QTimer::singleShot(10, [&seen, act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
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
        EXPECT_EQ(&Boxes(), &recorder);
    }
    EXPECT_EQ(&Boxes(), &qt);
    SetDefaultBoxes(nullptr);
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
    EXPECT_EQ(seen.format, Qt::PlainText);
    EXPECT_TRUE(seen.topmost);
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
        QApplication::sendEvent(box, &esc);
    });
    EXPECT_EQ(boxes.Show(r), Answer::Cancel);
    EXPECT_EQ(seen.parent, &owner);
    EXPECT_FALSE(seen.topmost);
    EXPECT_EQ(seen.modality, Qt::WindowModal);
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
    EXPECT_EQ(ok, QString("确定"));
    EXPECT_EQ(cancel, QString("取消"));
}

}  // namespace
