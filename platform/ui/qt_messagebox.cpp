#include "platform/ui/qt_messagebox.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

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

Answer QtMessageBoxes::Show(const MessageBoxRequest& r) {
    auto* owner = static_cast<QWidget*>(r.owner);
    QMessageBox box(ToQt(r.icon), QString::fromStdString(r.caption), QString::fromStdString(r.text),
                    ToQt(r.buttons), owner);
    // The text is shown as it stands, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(DefaultButton(r.buttons));
    box.setWindowModality(r.systemModal || !owner ? Qt::ApplicationModal : Qt::WindowModal);
    // After the modality, which resets the window flags.
    if (r.topmost) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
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
