// The plug-in's side of the host's link table: kept by Load, used for every
// call to the host. Without a link (before Load, after Unload) every call
// fails quietly: services read as missing, calls give VOSTRY_SERVICE_NOTFOUND.
#pragma once

#include <cstdint>
#include <string>

#include "platform/messenger-host/plugin_link.h"

namespace vostry::host {

void SetLink(const PluginLink* link);
const PluginLink* Link();

intptr_t Call(const char* service, uintptr_t wParam, intptr_t lParam);
bool Exists(const char* service);
// A text a service returns as its result (null gives an empty text).
std::string CallText(const char* service, uintptr_t wParam, intptr_t lParam);

// Window handles of the interface for a plug-in window.
inline VostryWindow WindowHandle(const void* widget) { return const_cast<void*>(widget); }

}  // namespace vostry::host
