// The module side of the control: the lock count, the class factory of
// PrintX, the objects it creates, and the registration of the class and its
// type library.
#include <filesystem>
#include <mutex>
#include <new>

#include "platform/automation/classids.h"
#include "platform/log/log.h"
#include "platform/registry/registry.h"
#include "printctl/qt/PrintXImpl2.h"
#include "printctl/qt/PrintXParts.h"

namespace printctl {

namespace reg = platform::registry;

namespace printx {

std::atomic<long> g_lockCount{0};

}  // namespace printx

using printx::g_lockCount;

long LockCount() { return g_lockCount.load(); }

// --- Class factory ---------------------------------------------------------------

namespace {

class PrintXFactory : public pa::ClassFactory {
public:
    pa::HRESULT CreateInstance(const pa::IID& iid, void** out) override {
        return CreatePrintX(iid, out);
    }
    pa::HRESULT LockServer(bool lock) override {
        if (lock) {
            ++g_lockCount;
        } else {
            --g_lockCount;
        }
        return pa::S_OK;
    }
};

std::mutex g_factoryMutex;
PrintXFactory* g_factory = nullptr;  // one reference held by the module

}  // namespace

pa::HRESULT CanUnloadNow() { return LockCount() == 0 ? pa::S_OK : pa::S_FALSE; }

pa::HRESULT GetClassObject(const char* clsid, const char* iid, void** out) {
    if (!out) return pa::E_POINTER;
    *out = nullptr;
    const auto wanted = pa::NormalizeClassId(clsid ? clsid : "");
    if (!wanted || *wanted != *pa::NormalizeClassId(pa::CLSID_PrintX)) {
        return pa::CLASS_E_CLASSNOTAVAILABLE;
    }
    std::lock_guard lock(g_factoryMutex);
    if (!g_factory) g_factory = new PrintXFactory();
    return g_factory->QueryInterface(iid ? iid : "", out);
}

pa::HRESULT RegisterServer(const std::string& libraryPath) {
    pa::ClassRegistration r;
    r.clsid = pa::CLSID_PrintX;
    r.progId = pa::ProgID_PrintX;
    r.description = kClassDescription;
    r.libraryPath = libraryPath;
    r.threadingModel = kThreadingModel;
    // Class key, InprocServer32 (the full path as it is), ProgID keys.
    pa::HRESULT hr = pa::RegisterClass(r);
    if (pa::Failed(hr)) return hr;
    const std::string classKey = std::string("CLSID\\") + pa::CLSID_PrintX;
    auto version = reg::Key::Create(reg::Hive::ClassesRoot, classKey + "\\Version");
    if (!version || !version->SetString("", kTypeLibVersion)) return pa::SELFREG_E_CLASS;
    auto typelib = reg::Key::Create(reg::Hive::ClassesRoot, classKey + "\\Typelib");
    if (!typelib || !typelib->SetString("", LIBID_Pellarin2)) return pa::SELFREG_E_CLASS;
    // The type library: its version key names the library and where it lives.
    const std::string libKey = std::string("TypeLib\\") + LIBID_Pellarin2 + "\\" + kTypeLibVersion;
    auto lib = reg::Key::Create(reg::Hive::ClassesRoot, libKey);
    if (!lib || !lib->SetString("", TypeLibrary().helpString)) return pa::SELFREG_E_CLASS;
    auto libFile = reg::Key::Create(reg::Hive::ClassesRoot, libKey + "\\0\\linux");
    if (!libFile || !libFile->SetString("", libraryPath)) return pa::SELFREG_E_CLASS;
    auto flags = reg::Key::Create(reg::Hive::ClassesRoot, libKey + "\\FLAGS");
    if (!flags || !flags->SetString("", "0")) return pa::SELFREG_E_CLASS;
    auto helpDir = reg::Key::Create(reg::Hive::ClassesRoot, libKey + "\\HELPDIR");
    const std::string dir = std::filesystem::path(libraryPath).parent_path().string();
    if (!helpDir || !helpDir->SetString("", dir)) return pa::SELFREG_E_CLASS;
    return pa::S_OK;
}

pa::HRESULT UnregisterServer() {
    // S_OK also when the keys were absent; a registry that cannot be written
    // is reported rather than passed off as success.
    const pa::HRESULT hr = pa::UnregisterClass(pa::CLSID_PrintX, pa::ProgID_PrintX);
    if (pa::Failed(hr)) platform::log::Error("Pellarin", "the class keys cannot be removed");
    return hr;
}

pa::HRESULT CreatePrintX(const pa::IID& iid, void** out) {
    if (!out) return pa::E_POINTER;
    *out = nullptr;
    PrintX* object = new (std::nothrow) PrintX();
    if (!object) return pa::E_OUTOFMEMORY;
    const pa::HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

pa::Ref<PrintX> NewPrintX() { return pa::Ref<PrintX>::Adopt(new PrintX()); }

}  // namespace printctl
