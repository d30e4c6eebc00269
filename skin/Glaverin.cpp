// Glaverin.so: the skin library's three exports, by name. The host calls them
// on the thread that owns its windows:
//   Skin_LoadSkin(folder)      folder as UTF-16 text, NUL-terminated; 1
//   Skin_DefProc(window, message, wParam, lParam)
//                              window = the QWidget*, message = the QEvent::Type,
//                              wParam = the QEvent*, lParam 0; non-zero means
//                              consumed (the window's event() returns true)
//   Skin_UnLoadSkin()          1 when a caption-button bitmap was freed, else 0
#include <QEvent>
#include <QWidget>
#include <cstdint>
#include <string_view>

#include "skin/qt/SkinWindow.h"

#define GLAVERIN_EXPORT extern "C" __attribute__((visibility("default")))

GLAVERIN_EXPORT intptr_t Skin_DefProc(void* window, uintptr_t message, uintptr_t wParam,
                                      intptr_t lParam) {
    auto* widget = static_cast<QWidget*>(window);
    auto* event = reinterpret_cast<QEvent*>(wParam);
    // A record whose message does not match its event is not ours to read.
    if (!widget || !event || static_cast<uintptr_t>(event->type()) != message) return 0;
    return glaverin::DefProc(widget, event);
}

GLAVERIN_EXPORT int Skin_LoadSkin(const char16_t* folder) {
    return glaverin::LoadSkin(folder ? std::u16string_view(folder) : std::u16string_view());
}

GLAVERIN_EXPORT int Skin_UnLoadSkin() { return glaverin::UnLoadSkin(); }
