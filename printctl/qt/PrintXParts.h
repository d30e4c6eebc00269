// What the files of the PrintX object share (PrintXImpl2.cpp, the type
// library, the factory, the data and the print methods); not for use
// outside them.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/connection.h"
#include "platform/ui/messagebox.h"
#include "printctl/core/Handlexmldoc.h"

namespace printctl::printx {

namespace ui = platform::ui;

inline constexpr const char* kWhere = "PrintX";
inline constexpr const char* kCaption = "提示";
inline constexpr const char* kSaveFailed = "打印机设置保存失败！";

// Live objects plus server locks (LockCount()).
extern std::atomic<long> g_lockCount;

// The events of IPrintXEvents as the connection point fires them.
std::vector<platform::automation::EventInfo> EventTable();

// A box captioned "提示" with an OK button.
void ShowBox(const std::string& text, ui::Icon icon = ui::Icon::None);
// A template's PageDetails value; empty when the key is missing.
std::string Detail(const SettingsMap& map, const char* key);
// Reads a template by name; an empty template when the name is not a plain
// file name or the file is missing or unreadable.
AppSettings ReadTemplateNamed(std::string_view name);

}  // namespace printctl::printx
