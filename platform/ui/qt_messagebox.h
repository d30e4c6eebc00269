// The message boxes of the Qt program: QMessageBox.
#pragma once

#include "platform/ui/messagebox.h"

namespace platform::ui {

// owner is a QWidget* (or null); topmost keeps the box above other windows;
// a system-modal box blocks every window of the application, a box with an
// owner otherwise blocks its owner's window.
class QtMessageBoxes : public MessageBoxes {
public:
    Answer Show(const MessageBoxRequest& request) override;
};

}  // namespace platform::ui
