// The few host calls of the plug-in's windows, in one place: services by
// name, and the window procedure through which host windows send messages to
// a plug-in window (the wait box's answer).
#pragma once

#include <cstdint>

#include "platform/messenger-host/plugin_link.h"

class QWidget;

namespace vostry::dialog_host {

// The host service's result; VOSTRY_SERVICE_NOTFOUND without a host or
// service.
intptr_t CallService(const char* name, uintptr_t wParam, intptr_t lParam);
bool ServiceExists(const char* name);
// Registers (or with a null procedure removes) the procedure that receives
// the messages host windows send to `window`. 0 on success.
int SetWindowProc(QWidget* window, VostryWindowProc proc);

}  // namespace vostry::dialog_host
