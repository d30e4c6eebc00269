// Qt's own notices that restate a setting of the user's at every start of a
// program, kept off its terminal.
#pragma once

namespace platform::ui {

// From the call on, Qt's messages pass as before but for two, which go to the
// log at the debug level: the browser engine's "Sandboxing disabled by user."
// (the administrator's own QTWEBENGINE_DISABLE_SANDBOX) and "QStandardPaths:
// XDG_RUNTIME_DIR not set, defaulting to ..." (a program started outside a
// desktop session; Qt then uses a private folder of its own). A runtime folder
// with the wrong owner or mode is still reported. Call before the QApplication
// is made: Qt writes the second while it is made.
void QuietQtNotices();

}  // namespace platform::ui
