/* A plug-in in plain C on the host's interface: it hooks the modules-loaded
 * event, creates a service and a window of its own, and removes them again in
 * Unload. Built once as it should be and once with a wrong information record
 * size (SAMPLE_BAD_INFO). */
#include <string.h>

#include "platform/messenger-host/plugin_link.h"

#define EXPORT __attribute__((visibility("default")))

static PluginInfo info = {0,           "Sample",
                          0x01000000u, "A sample plug-in",
                          "Fennimar",  "dev@example.invalid",
                          "Fennimar",  "https://example.invalid",
                          0,           0};
static PluginLink* link;
static VostryHandle hook;
static VostryHandle service;
static int modulesLoaded;
static char window; /* its address is the plug-in's window handle */
static char lastReply[64];

static int OnModulesLoaded(VostryWParam wParam, VostryLParam lParam) {
    (void)wParam;
    (void)lParam;
    ++modulesLoaded;
    return 0;
}

static intptr_t WindowProc(VostryWindow w, uint32_t message, VostryWParam wParam,
                           VostryLParam lParam) {
    if (w != &window || message != VOSTRY_WM_WAITDLG_RESULT) return 0;
    if (wParam == 0 && lParam) {
        strncpy(lastReply, (const char*)lParam, sizeof lastReply - 1);
    } else {
        strcpy(lastReply, "(cancel)");
    }
    return 1;
}

/* (0, 0): how often modules-loaded came; (1, 0): the last chat reply;
 * (2, 0): asks the protocol for the members of room "r1" for its window. */
static intptr_t Query(VostryWParam what, VostryLParam lParam) {
    (void)lParam;
    if (what == 0) return modulesLoaded;
    if (what == 1) return (intptr_t)lastReply;
    if (what == 2) {
        const char* module = (const char*)link->CallService("Proto/GetActiveModule", 0, 0);
        char name[VOSTRY_MODULE_NAME_MAX + 32];
        if (!module) return -1;
        strcpy(name, module);
        strcat(name, "/GetChatContactList");
        return link->CallService(name, (VostryWParam) "r1", (VostryLParam)&window);
    }
    return -1;
}

EXPORT PluginInfo* GetPluginInfo(uint32_t hostVersion) {
    (void)hostVersion;
#ifdef SAMPLE_BAD_INFO
    info.cbSize = (int)sizeof(PluginInfo) - 8;
#else
    info.cbSize = (int)sizeof(PluginInfo);
#endif
    return &info;
}

EXPORT int Load(PluginLink* l) {
    link = l;
    hook = link->HookEvent(VOSTRY_EVENT_MODULES_LOADED, OnModulesLoaded);
    service = link->CreateServiceFunction("Sample/Query", Query);
    link->SetWindowProc(&window, WindowProc);
    return 0;
}

EXPORT int Unload(void) {
    link->UnhookEvent(hook);
    link->DestroyServiceFunction(service);
    link->SetWindowProc(&window, 0);
    return 0;
}
