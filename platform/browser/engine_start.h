// What the browser engine needs before it starts, checked by each program that
// embeds it while the program can still say why it will not run.
#pragma once

#include <string>

namespace platform::browser {

// Run as root, the engine's sandbox cannot start, and the engine ends the
// program with a line on its terminal and no window. It runs as root only
// when the administrator has turned the sandbox off: QTWEBENGINE_DISABLE_SANDBOX
// set, or "--no-sandbox" among QTWEBENGINE_CHROMIUM_FLAGS. True when the
// engine would refuse; the arguments are the user id and the two variables
// (null when unset).
bool RefusesToStart(unsigned effectiveUid, const char* disableSandbox, const char* chromiumFlags);
// The same for this process.
bool RefusesToStart();

// The text of the box that says so, for the program named.
std::string RefusalText(const std::string& program);

}  // namespace platform::browser
