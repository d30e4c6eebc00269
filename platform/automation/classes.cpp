/*
 * Turns class ids and ProgIDs into registry keys and loaded objects: RegisterClass and
 * UnregisterClass write and delete the class keys, the lookups read them back, and CreateObject
 * chains the lookups. Creation goes from a normalised class id, given directly or found through
 * the ProgID's CLSID key, to the InprocServer32 path, loads that library once per process into a
 * mutex-guarded table, calls its DllGetClassObject for a factory and asks the factory for
 * "IDispatch". Class ids pass through NormalizeClassId before any key is built, so keys are
 * written and looked up in braced upper-case form. CallDllRegisterServer loads a library only for
 * the length of its registration call.
 */
#include "platform/automation/classes.h"

#include <dlfcn.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace platform::automation {

namespace reg = platform::registry;

HRESULT ClassFactory::QueryInterface(const IID& iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == "IClassFactory") {
        *out = static_cast<ClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    return Unknown::QueryInterface(iid, out);
}

std::optional<std::string> NormalizeClassId(std::string_view text) {
    constexpr std::string_view kPrefix = "clsid:";
    // The prefix is matched in any letter case and removed before the brace check, so
    // "CLSID:{...}" is accepted too.
    if (platform::text::StartsWithNoCase(text, kPrefix)) text.remove_prefix(kPrefix.size());
    // A braced id of 38 characters loses its braces here; an unbraced one is already 36 characters
    // long.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    }
    if (text.size() != 36) return std::nullopt;
    std::string id = "{";
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Positions 8, 13, 18 and 23 are the hyphens of the 8-4-4-4-12 grouping; every other
        // position must hold a hex digit.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        // Uppercasing leaves hyphens unchanged, so the result is the 36 characters in upper case
        // inside braces, 38 in all.
        id += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    id += '}';
    return id;
}

namespace {

// A ProgID names a key of its own directly under HKEY_CLASSES_ROOT, so it
// must be one key name: no separators, nothing that climbs the tree.
bool ValidProgId(std::string_view progId) {
    if (progId.empty() || progId.size() > 255) return false;
    for (char c : progId) {
        if (c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

std::string ClassKey(const std::string& clsid) { return "CLSID\\" + clsid; }

}  // namespace

HRESULT RegisterClass(const ClassRegistration& r) {
    const auto clsid = NormalizeClassId(r.clsid);
    // An empty ProgID is allowed and skips the ProgID keys; an empty library path is refused, as
    // InprocServerOf treats an empty path as not registered.
    if (!clsid || (!r.progId.empty() && !ValidProgId(r.progId)) || r.libraryPath.empty()) {
        return E_INVALIDARG;
    }
    const std::string classKey = ClassKey(*clsid);
    auto key = reg::Key::Create(reg::Hive::ClassesRoot, classKey);
    // Keys are written class key first, then server key, then ProgID keys; a failure returns at
    // once and leaves the keys already written in place.
    if (!key || !key->SetString("", r.description)) return SELFREG_E_CLASS;
    auto server = reg::Key::Create(reg::Hive::ClassesRoot, classKey + "\\InprocServer32");
    if (!server || !server->SetString("", r.libraryPath) ||
        !server->SetString("ThreadingModel", r.threadingModel)) {
        return SELFREG_E_CLASS;
    }
    // Both directions are written: the ProgID's CLSID subkey lets ClassIdFromProgId find the id,
    // and the class's ProgID subkey names the ProgID back.
    if (!r.progId.empty()) {
        auto prog = reg::Key::Create(reg::Hive::ClassesRoot, r.progId);
        if (!prog || !prog->SetString("", r.description)) return SELFREG_E_CLASS;
        auto progClsid = reg::Key::Create(reg::Hive::ClassesRoot, r.progId + "\\CLSID");
        if (!progClsid || !progClsid->SetString("", *clsid)) return SELFREG_E_CLASS;
        auto classProg = reg::Key::Create(reg::Hive::ClassesRoot, classKey + "\\ProgID");
        if (!classProg || !classProg->SetString("", r.progId)) return SELFREG_E_CLASS;
    }
    return S_OK;
}

HRESULT UnregisterClass(std::string_view clsid, std::string_view progId) {
    const auto id = NormalizeClassId(clsid);
    if (!id || (!progId.empty() && !ValidProgId(progId))) return E_INVALIDARG;
    const std::string classKey = ClassKey(*id);
    // Opening first lets an absent key count as success; only a failed delete of an existing key
    // gives SELFREG_E_CLASS.
    if (reg::Key::Open(reg::Hive::ClassesRoot, classKey)) {
        if (!reg::DeleteKey(reg::Hive::ClassesRoot, classKey)) return SELFREG_E_CLASS;
    }
    if (!progId.empty() && reg::Key::Open(reg::Hive::ClassesRoot, progId)) {
        if (!reg::DeleteKey(reg::Hive::ClassesRoot, progId)) return SELFREG_E_CLASS;
    }
    return S_OK;
}

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    // dladdr fails or gives no file name for an address that lies in no loaded object; the empty
    // string then means the module is unknown.
    if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return {};
    std::error_code ec;
    auto path = std::filesystem::absolute(info.dli_fname, ec);
    // When the path cannot be made absolute, the name dladdr reported is returned unchanged.
    if (ec) return info.dli_fname;
    // lexically_normal drops "." and ".." parts without touching the filesystem.
    return path.lexically_normal().string();
}

std::optional<std::string> ClassIdFromProgId(std::string_view progId) {
    if (!ValidProgId(progId)) return std::nullopt;
    auto key = reg::Key::Open(reg::Hive::ClassesRoot, std::string(progId) + "\\CLSID");
    if (!key) return std::nullopt;
    auto value = key->GetString("");
    if (!value) return std::nullopt;
    // The stored value is normalised again, so a ProgID whose CLSID value is malformed yields
    // nullopt.
    return NormalizeClassId(*value);
}

std::optional<std::string> InprocServerOf(std::string_view clsid) {
    const auto id = NormalizeClassId(clsid);
    if (!id) return std::nullopt;
    auto key = reg::Key::Open(reg::Hive::ClassesRoot, ClassKey(*id) + "\\InprocServer32");
    if (!key) return std::nullopt;
    auto path = key->GetString("");
    // An empty default value counts as not registered.
    if (!path || path->empty()) return std::nullopt;
    return path;
}

namespace {

// Libraries loaded for objects stay loaded: objects may live anywhere in the
// process, and nothing tells us when the last one of a library is gone.
void* LoadServerLibrary(const std::string& path, HRESULT& hr) {
    // The function-local statics are shared by every caller; the lock makes the lookup, load and
    // insert one step for concurrent callers.
    static std::mutex mutex;
    static std::map<std::string, void*> loaded;
    std::lock_guard lock(mutex);
    // The table is keyed by the path as registered, not the absolute one, and a hit skips the file
    // check.
    if (auto it = loaded.find(path); it != loaded.end()) return it->second;
    std::error_code ec;
    // A missing file is reported as CO_E_DLLNOTFOUND before dlopen, so it is told apart from a
    // file that exists but fails to load.
    if (!std::filesystem::is_regular_file(path, ec)) {
        hr = CO_E_DLLNOTFOUND;
        return nullptr;
    }
    // A name without "/" would make dlopen search the library path instead.
    const std::string fullPath = std::filesystem::absolute(path, ec).string();
    // RTLD_NOW resolves every symbol at load, so an unresolved symbol fails here as
    // CO_E_ERRORINDLL rather than at a later call; RTLD_LOCAL keeps the library's symbols out of
    // the global namespace.
    void* handle = ec ? nullptr : dlopen(fullPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        hr = CO_E_ERRORINDLL;
        return nullptr;
    }
    // Only successful loads are stored; a failed path is tried again on the next call.
    loaded.emplace(path, handle);
    return handle;
}

}  // namespace

HRESULT CreateObject(std::string_view progIdOrClsid, Ref<Dispatch>& out) {
    // Cleared first so every failure path leaves out empty.
    out = Ref<Dispatch>();
    auto clsid = NormalizeClassId(progIdOrClsid);
    // Text that is not a class id is tried as a ProgID.
    if (!clsid) clsid = ClassIdFromProgId(progIdOrClsid);
    if (!clsid) return CO_E_CLASSSTRING;
    const auto path = InprocServerOf(*clsid);
    if (!path) return REGDB_E_CLASSNOTREG;

    HRESULT hr = S_OK;
    void* handle = LoadServerLibrary(*path, hr);
    // LoadServerLibrary sets hr only when it returns null.
    if (!handle) return hr;
    auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
    if (!getClassObject) return CO_E_ERRORINDLL;

    void* factoryPtr = nullptr;
    hr = getClassObject(clsid->c_str(), "IClassFactory", &factoryPtr);
    if (Failed(hr)) return hr;
    if (!factoryPtr) return E_UNEXPECTED;
    // The factory pointer carries one reference, which Adopt takes over, so the factory is
    // released when this function returns.
    auto factory = Ref<ClassFactory>::Adopt(static_cast<ClassFactory*>(factoryPtr));

    void* object = nullptr;
    hr = factory->CreateInstance("IDispatch", &object);
    if (Failed(hr)) return hr;
    if (!object) return E_UNEXPECTED;
    // CreateInstance's reference is adopted, not shared, so out owns the object's first count.
    out = Ref<Dispatch>::Adopt(static_cast<Dispatch*>(object));
    return S_OK;
}

HRESULT CallDllRegisterServer(const std::string& libraryPath, bool* hadExport) {
    // Set false first so it stays false on every early return.
    if (hadExport) *hadExport = false;
    std::error_code ec;
    if (libraryPath.empty() || !std::filesystem::is_regular_file(libraryPath, ec)) {
        return CO_E_DLLNOTFOUND;
    }
    // A name without "/" would make dlopen search the library path instead.
    const std::string fullPath = std::filesystem::absolute(libraryPath, ec).string();
    if (ec) return CO_E_DLLNOTFOUND;
    void* handle = dlopen(fullPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return CO_E_ERRORINDLL;
    HRESULT hr = S_OK;
    if (auto fn = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, "DllRegisterServer"))) {
        if (hadExport) *hadExport = true;
        hr = fn();
    }
    // Unlike libraries CreateObject loads, this one is closed after the call; dlopen counts
    // handles, so a library already loaded for objects stays loaded.
    dlclose(handle);
    // A library without the export leaves hr at S_OK.
    return hr;
}

}  // namespace platform::automation
