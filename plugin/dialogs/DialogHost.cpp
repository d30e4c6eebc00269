/*
 * Thin forwarders from the plug-in's windows to the host link, so dialogs make no host calls
 * directly.
 */
#include "plugin/dialogs/DialogHost.h"

#include "plugin/app/HostLink.h"

namespace vostry::dialog_host {

intptr_t CallService(const char* name, uintptr_t wParam, intptr_t lParam) {
    return host::Call(name, wParam, lParam);
}

bool ServiceExists(const char* name) { return host::Exists(name); }

int SetWindowProc(QWidget* window, VostryWindowProc proc) {
    const PluginLink* link = host::Link();
    // Returns -1 when there is no host link or the host offers no SetWindowProc entry, keeping it
    // apart from 0 for success.
    if (!link || !link->SetWindowProc) return -1;
    return link->SetWindowProc(host::WindowHandle(window), proc);
}

}  // namespace vostry::dialog_host
