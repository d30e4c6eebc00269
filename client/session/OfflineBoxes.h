// The two message boxes of the offline commands.
#pragma once

#include <string>

#include "client/db/Sqlitedb.h"
#include "platform/ui/messagebox.h"

namespace offline {

inline constexpr char kCaption[] = "提示";

// A box of the program itself: no owner window, topmost, information icon.
inline void ShowTopmostBox(const std::string& text) {
    platform::ui::MessageBoxRequest box;
    box.text = text;
    box.caption = kCaption;
    box.icon = platform::ui::Icon::Information;
    box.topmost = true;
    platform::ui::Boxes().Show(box);
}

// A database error: "<code>:<message>" in the program's box.
inline void ShowErrorBox(const SqliteException& e) {
    ShowTopmostBox(std::to_string(e.Code()) + ":" + e.Message());
}

// A check failure that the user must correct: the application's box.
inline void ShowCheckBox(const std::string& text) {
    platform::ui::MessageBoxRequest box;
    box.text = text;
    box.caption = kCaption;
    box.icon = platform::ui::Icon::Information;
    platform::ui::Boxes().Show(box);
}

}  // namespace offline
