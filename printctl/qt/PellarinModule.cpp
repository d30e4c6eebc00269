// The exports of Pellarin.so, the print control's automation server, as
// platform/automation/classes.h declares them. Loading the module records its
// folder, on which every file path of the control is built.
#include <string>

#include "platform/automation/classes.h"
#include "printctl/qt/PrintXImpl2.h"

namespace pa = platform::automation;

namespace {

std::string ThisModulePath() {
    return pa::ModulePathOf(reinterpret_cast<const void*>(&ThisModulePath));
}

// Runs when the module is loaded: the folder of Pellarin.so, with "/".
__attribute__((constructor)) void OnLoad() {
    const std::string path = ThisModulePath();
    const auto slash = path.rfind('/');
    if (slash != std::string::npos) printctl::SetModuleFolder(path.substr(0, slash + 1));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) pa::HRESULT DllCanUnloadNow() {
    return printctl::CanUnloadNow();
}

__attribute__((visibility("default"))) pa::HRESULT DllGetClassObject(const char* clsid,
                                                                     const char* iid, void** out) {
    return printctl::GetClassObject(clsid, iid, out);
}

__attribute__((visibility("default"))) pa::HRESULT DllRegisterServer() {
    return printctl::RegisterServer(ThisModulePath());
}

__attribute__((visibility("default"))) pa::HRESULT DllUnregisterServer() {
    return printctl::UnregisterServer();
}

}  // extern "C"
