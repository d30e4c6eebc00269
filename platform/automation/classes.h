// Class registration and object creation by class id or ProgID.
//
// A library that serves a class exports, with C linkage:
//   HRESULT DllRegisterServer();       writes its class keys (RegisterClass)
//   HRESULT DllUnregisterServer();     removes them again (optional)
//   HRESULT DllGetClassObject(const char* clsid, const char* iid, void** out);
//                                      the class factory of one of its classes
//   HRESULT DllCanUnloadNow();         optional
// The class keys live under HKEY_CLASSES_ROOT of our registry:
//   CLSID\{id}                  default: the class description
//   CLSID\{id}\InprocServer32   default: the library's full path;
//                               "ThreadingModel"
//   CLSID\{id}\ProgID           default: the ProgID
//   <ProgID>                    default: the class description
//   <ProgID>\CLSID              default: {id}
// A host creates an object with CreateObject, which loads the registered
// library with dlopen and asks its class factory for the object.
//
// Class ids are GUID texts in braces, upper case when we write them:
// "{9A7C6EC4-F97A-4660-B6BF-C65D3688B2A3}".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/automation/automation.h"

namespace platform::automation {

constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);

// Creates the objects of one class. Answers "IUnknown" and "IClassFactory".
class ClassFactory : public Unknown {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override;
    // A new object asked for `iid`, with one reference owned by the caller.
    virtual HRESULT CreateInstance(const IID& iid, void** out) = 0;
    virtual HRESULT LockServer(bool lock) { return S_OK; }
};

// The exports of a class library, as the host looks them up.
extern "C" {
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();
using DllGetClassObjectFn = HRESULT (*)(const char* clsid, const char* iid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case from a class id
// written with or without braces, in any letter case, or with a leading
// "clsid:" (as an HTML object tag names it); nullopt when it is not one.
std::optional<std::string> NormalizeClassId(std::string_view text);

struct ClassRegistration {
    std::string clsid;   // normalised by RegisterClass
    std::string progId;  // may be empty: no ProgID keys
    std::string description;
    std::string libraryPath;  // full path of the library file
    std::string threadingModel = "Apartment";
};

// Writes the class keys. S_OK, E_INVALIDARG for a malformed class id or
// ProgID, SELFREG_E_CLASS when the registry cannot be written.
HRESULT RegisterClass(const ClassRegistration& reg);

// Deletes the class key and the ProgID key with their subkeys; S_OK also
// when they were absent.
HRESULT UnregisterClass(std::string_view clsid, std::string_view progId);

// The full path of the library (or program) that holds `address`; a library
// uses it with the address of one of its own functions to register itself.
std::string ModulePathOf(const void* address);

// The class id that a ProgID names in the registry; nullopt when none.
std::optional<std::string> ClassIdFromProgId(std::string_view progId);

// The library registered for a class; nullopt when the class is not
// registered.
std::optional<std::string> InprocServerOf(std::string_view clsid);

// Creates an object of a registered class, named by class id or ProgID, and
// asks it for "IDispatch". Errors: CO_E_CLASSSTRING (not a class id and no
// such ProgID), REGDB_E_CLASSNOTREG, CO_E_DLLNOTFOUND (library file absent),
// CO_E_ERRORINDLL (not loadable, or no DllGetClassObject), or what the
// library's factory answers. A loaded library stays loaded for the process.
HRESULT CreateObject(std::string_view progIdOrClsid, Ref<Dispatch>& out);

// Loads a library, calls its DllRegisterServer and unloads it again.
// CO_E_DLLNOTFOUND when the file does not exist, CO_E_ERRORINDLL when it
// cannot be loaded, otherwise the export's result; a library without the
// export answers S_OK and sets *hadExport to false.
HRESULT CallDllRegisterServer(const std::string& libraryPath, bool* hadExport = nullptr);

}  // namespace platform::automation
