#include "platform/ui/qt_messagebox.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMargins>
#include <QMessageBox>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QString>
#include <algorithm>

namespace platform::ui {
namespace {

QMessageBox::StandardButtons ToQt(Buttons b) {
    switch (b) {
        case Buttons::Ok:
            return QMessageBox::Ok;
        case Buttons::OkCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case Buttons::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case Buttons::YesNoCancel:
            return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        case Buttons::RetryCancel:
            return QMessageBox::Retry | QMessageBox::Cancel;
        case Buttons::AbortRetryIgnore:
            return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    }
    return QMessageBox::Ok;
}

QMessageBox::StandardButton DefaultButton(Buttons b) {
    switch (DefaultAnswer(b)) {
        case Answer::Yes:
            return QMessageBox::Yes;
        case Answer::Retry:
            return QMessageBox::Retry;
        case Answer::Abort:
            return QMessageBox::Abort;
        default:
            return QMessageBox::Ok;
    }
}

QMessageBox::Icon ToQt(Icon i) {
    switch (i) {
        case Icon::None:
            return QMessageBox::NoIcon;
        case Icon::Information:
            return QMessageBox::Information;
        case Icon::Warning:
            return QMessageBox::Warning;
        case Icon::Error:
            return QMessageBox::Critical;
        case Icon::Question:
            return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// What closing the box without a button (Escape, the window's close button)
// answers: Cancel where offered, as on Windows; else the only button.
Answer Dismissed(Buttons b) {
    switch (b) {
        case Buttons::Ok:
            return Answer::Ok;
        case Buttons::YesNo:
            return Answer::No;
        case Buttons::AbortRetryIgnore:
            return Answer::Abort;
        default:
            return Answer::Cancel;
    }
}

}  // namespace

Qt::WindowFlags MessageBoxWindowFlags(bool topmost) {
    // A dialog's title bar: its caption, window menu and close button, no
    // minimise or maximise button (a window manager offers both unless told
    // otherwise; one that offers them all the same gets the box back through
    // KeepModalWindowsReachable).
    Qt::WindowFlags flags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint |
                            Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (topmost) flags |= Qt::WindowStaysOnTopHint;
    return flags;
}

int MessageBoxMinimumWidth(const QString& caption, const QFont& titleFont) {
    // The window manager's title bar holds the window icon and the close
    // button beside the caption, and often a bolder font: room for them.
    QFont bold = titleFont;
    bold.setBold(true);
    const int captionWidth = QFontMetrics(bold).horizontalAdvance(caption);
    constexpr int kTitleBarExtras = 120;
    constexpr int kNarrowest = 240;
    return std::max(kNarrowest, captionWidth + kTitleBarExtras);
}

void WidenForTitle(QMessageBox& box) {
    // QMessageBox sizes itself to its text and ignores a minimum width; a
    // spacer across its grid is what holds it open.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    const int width = MessageBoxMinimumWidth(box.windowTitle(), box.font());
    if (!grid) {
        box.setMinimumWidth(width);
        return;
    }
    const QMargins m = grid->contentsMargins();
    grid->addItem(
        new QSpacerItem(width - m.left() - m.right(), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
        grid->rowCount(), 0, 1, grid->columnCount());
}

Answer QtMessageBoxes::Show(const MessageBoxRequest& r) {
    auto* owner = static_cast<QWidget*>(r.owner);
    QMessageBox box(ToQt(r.icon), QString::fromStdString(r.caption), QString::fromStdString(r.text),
                    ToQt(r.buttons), owner);
    // The text is shown as it stands, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(DefaultButton(r.buttons));
    box.setWindowModality(r.systemModal || !owner ? Qt::ApplicationModal : Qt::WindowModal);
    // After the modality, which resets the window flags.
    box.setWindowFlags(MessageBoxWindowFlags(r.topmost));
    WidenForTitle(box);
    box.exec();
    switch (box.standardButton(box.clickedButton())) {
        case QMessageBox::Ok:
            return Answer::Ok;
        case QMessageBox::Cancel:
            return Answer::Cancel;
        case QMessageBox::Yes:
            return Answer::Yes;
        case QMessageBox::No:
            return Answer::No;
        case QMessageBox::Retry:
            return Answer::Retry;
        case QMessageBox::Abort:
            return Answer::Abort;
        case QMessageBox::Ignore:
            return Answer::Ignore;
        default:
            return Dismissed(r.buttons);
    }
}

}  // namespace platform::ui
