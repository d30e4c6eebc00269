// Registration of the print control, whose library lies in the program
// folder: at start-up when its class key is missing, and after an upgrade.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The print control's library file in the program folder.
inline constexpr std::string_view kPrintControlLibrary = "Pellarin.so";
// Shown (caption "错误") when the class is missing and registering it fails.
inline constexpr std::string_view kPrintControlLoadError = "不能载入Pellarin.DLL";
inline constexpr std::string_view kPrintControlLoadErrorCaption = "错误";

// Loads the library file, calls its DllRegisterServer and unloads it again.
// False when the file does not exist, cannot be loaded, or the registration
// answers a negative result; a library without the export counts as
// registered (true).
bool RegisterComServer(const std::string& libraryPath);

// True when HKEY_CLASSES_ROOT "CLSID\{CLSID_PrintX}\" opens.
bool IsPrintControlRegistered();

// The main window's start-up step: when the print control's class key is
// missing, registers programFolder / kPrintControlLibrary. False only when
// the registration was needed and failed; the caller then shows
// kPrintControlLoadError and goes on.
bool EnsurePrintControlRegistered(const std::filesystem::path& programFolder);
