// Glaverin's Qt layer: the process-wide skin and the per-window handling of a
// host's events. Qt has no non-client area, so a skinned window draws its own
// frame: it is made frameless when it is polished, its contents are inset by
// the margins, and the frame is painted in its Paint event before the
// window's own painting.
//
// Handled are top-level widgets of type Window or Dialog that have a title bar
// (not frameless, not customised without a title); every other widget gets 0
// for every event and is left alone. Call only on the thread that owns the
// windows.
#pragma once

#include <cstdint>
#include <string_view>

class QEvent;
class QWidget;

namespace glaverin {

// Skin_LoadSkin: reads folder/Skin.ini and its two bitmaps, replacing an
// earlier skin; windows already skinned take the new one. Always 1.
int LoadSkin(std::u16string_view folder);

// Skin_UnLoadSkin: frees both bitmaps. 1 when a caption-button bitmap was
// loaded, else 0.
int UnLoadSkin();

// Skin_DefProc for one event of `window`: non-zero when the event is consumed
// (the window's event() then returns true), 0 to let the window go on.
intptr_t DefProc(QWidget* window, QEvent* event);

}  // namespace glaverin
