/*
 * Holds the host's link table in one atomic pointer and sends every service call and lookup
 * through it, so all of them fail quietly while no link is set.
 */
#include "plugin/app/HostLink.h"

#include <atomic>

namespace vostry::host {

namespace {
std::atomic<const PluginLink*> g_link{nullptr};
}

void SetLink(const PluginLink* link) { g_link = link; }

const PluginLink* Link() { return g_link; }

intptr_t Call(const char* service, uintptr_t wParam, intptr_t lParam) {
    // Read once into a local, so the check and the call use the same table.
    const PluginLink* link = g_link;
    if (!link || !link->CallService) return VOSTRY_SERVICE_NOTFOUND;
    return link->CallService(service, wParam, lParam);
}

bool Exists(const char* service) {
    const PluginLink* link = g_link;
    return link && link->ServiceExists && link->ServiceExists(service) != 0;
}

std::string CallText(const char* service, uintptr_t wParam, intptr_t lParam) {
    const intptr_t result = Call(service, wParam, lParam);
    if (result == 0 || result == VOSTRY_SERVICE_NOTFOUND) return {};
    return reinterpret_cast<const char*>(result);
}

}  // namespace vostry::host
