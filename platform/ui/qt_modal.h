// Modal windows a person can always get back to. A modal window (a message
// box, a modal dialog) blocks other windows of the program; many window
// managers give every window a minimise button whatever its hints say, and
// once a modal window is minimised the windows it blocks take no input and
// nothing on the screen says why. So, as on Windows, where a click on a
// blocked window brings its modal window forward: when a window that a modal
// window blocks is activated or clicked (the window manager gives it the
// focus), the modal windows that block it are restored if minimised and the
// topmost of them comes to the front.
#pragma once

class QWindow;

namespace platform::ui {

// Whether `modal`, a shown modal window, blocks `window`, by Qt's rule: an
// application-modal window blocks every window but itself and the windows
// that lie in it or are transient for it; a window-modal one blocks the
// windows of its parent chain (parents and transient parents). (Qt also
// spares a window that lies in a modal window shown after `modal`; this rule
// knows no order.)
bool Blocks(const QWindow& modal, const QWindow& window);

// Installs, once for the application, the watch that brings back the modal
// windows that block an activated window. Call after the QApplication is
// made. On a display without X11 (offscreen) there is no window manager to
// minimise a window, and it does nothing.
void KeepModalWindowsReachable();

}  // namespace platform::ui
