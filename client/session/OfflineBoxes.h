// The two message boxes of the offline commands.
#pragma once

#include <string>

#include "client/db/Sqlitedb.h"
#include "client/session/Printparams.h"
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

inline constexpr char kDatabaseFileDamaged[] = "本地数据库文件损坏或无法读取：";

// True for the errors that say the database file itself cannot be used: it is
// damaged, not a database, cannot be opened or cannot be read.
inline bool IsDatabaseFileError(const SqliteException& e) {
    switch (e.Code()) {
        case 10:  // SQLITE_IOERR
        case 11:  // SQLITE_CORRUPT
        case 14:  // SQLITE_CANTOPEN
        case 26:  // SQLITE_NOTADB
            return true;
        default:
            return false;
    }
}

// A database error: "<code>:<message>" in the program's box. When the local
// database file itself is at fault, the box says so first and names the file.
inline void ShowErrorBox(const SqliteException& e) {
    std::string text = std::to_string(e.Code()) + ":" + e.Message();
    if (IsDatabaseFileError(e))
        text = kDatabaseFileDamaged + Printparams::LocalDatabasePath.str() + "\n" + text;
    ShowTopmostBox(text);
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
