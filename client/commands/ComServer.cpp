/*
 * Registers the print control on demand: its class key under HKEY_CLASSES_ROOT is checked first,
 * and the library's registration entry runs only when that key does not open.
 */
#include "client/commands/ComServer.h"

#include "platform/automation/classes.h"
#include "platform/automation/classids.h"
#include "platform/registry/registry.h"

namespace pa = platform::automation;

bool RegisterComServer(const std::string& libraryPath) {
    return pa::Succeeded(pa::CallDllRegisterServer(libraryPath));
}

bool IsPrintControlRegistered() {
    namespace reg = platform::registry;
    return reg::Key::Open(reg::Hive::ClassesRoot, std::string("CLSID\\") + pa::CLSID_PrintX + "\\")
        .has_value();
}

bool EnsurePrintControlRegistered(const std::filesystem::path& programFolder) {
    // The library is loaded only when its class key is missing.
    if (IsPrintControlRegistered()) return true;
    return RegisterComServer((programFolder / kPrintControlLibrary).string());
}
