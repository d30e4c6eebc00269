// The message boxes of the Qt program: QMessageBox.
#pragma once

#include <QFont>
#include <QString>
#include <Qt>

#include "platform/ui/messagebox.h"

class QMessageBox;

namespace platform::ui {

// The window flags of the suite's message boxes: a dialog's title bar
// (caption, window menu and close button, no minimise or maximise), kept
// above other windows when `topmost`.
Qt::WindowFlags MessageBoxWindowFlags(bool topmost);

// The narrowest a box may be for a window manager to show `caption` whole
// in its title bar (set in `titleFont` or a bolder cut of it).
int MessageBoxMinimumWidth(const QString& caption, const QFont& titleFont);

// Holds `box` open to MessageBoxMinimumWidth of its caption.
void WidenForTitle(QMessageBox& box);

// owner is a QWidget* (or null); topmost keeps the box above other windows;
// a system-modal box blocks every window of the application, a box with an
// owner otherwise blocks its owner's window.
class QtMessageBoxes : public MessageBoxes {
public:
    Answer Show(const MessageBoxRequest& request) override;
};

}  // namespace platform::ui
