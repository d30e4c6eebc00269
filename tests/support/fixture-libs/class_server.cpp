// A class library with one creatable class (FIXTURE_CLSID, FIXTURE_PROGID):
// an object whose method "Add" sums its two integer arguments and whose
// method "Name" answers FIXTURE_PROGID.
#include "platform/automation/classes.h"
#include "platform/automation/classids.h"

namespace pa = platform::automation;

namespace {

// Adder works by dispatch id: GetIDsOfNames maps "Add" to 1 and "Name" to 2, and Invoke acts on
// those ids.
class Adder : public pa::Dispatch {
public:
    pa::HRESULT GetIDsOfNames(const std::vector<std::string>& names,
                              std::vector<int32_t>& ids) override {
        // Only names[0] is resolved, and ids always ends up with a single entry.
        if (names.empty()) return pa::DISP_E_UNKNOWNNAME;
        ids.resize(1);
        if (names[0] == "Add") {
            ids[0] = 1;
        } else if (names[0] == "Name") {
            ids[0] = 2;
        } else {
            return pa::DISP_E_UNKNOWNNAME;
        }
        return pa::S_OK;
    }
    pa::HRESULT Invoke(int32_t dispId, uint16_t, const pa::DispParams* params,
                       pa::Variant* result) override {
        // Null params fail even for Name, which reads no arguments.
        if (!params) return pa::E_INVALIDARG;
        if (dispId == 1) {
            if (params->args.size() != 2) return pa::DISP_E_BADPARAMCOUNT;
            // Both arguments are read as 4-byte integers, e.g. 2 and 3 give 5; a null result still
            // answers S_OK.
            if (result) *result = params->args[0].AsI4() + params->args[1].AsI4();
            return pa::S_OK;
        }
        if (dispId == 2) {
            if (result) *result = FIXTURE_PROGID;
            return pa::S_OK;
        }
        return pa::DISP_E_MEMBERNOTFOUND;
    }
};

class Factory : public pa::ClassFactory {
public:
    // The new object is queried for the requested interface and then released once, so under the
    // usual reference counting the caller holds the only reference on success and the object is
    // freed on failure.
    pa::HRESULT CreateInstance(const pa::IID& iid, void** out) override {
        if (!out) return pa::E_POINTER;
        auto* object = new Adder();
        const pa::HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }
};

}  // namespace

extern "C" pa::HRESULT DllRegisterServer() {
    pa::ClassRegistration reg;
    reg.clsid = FIXTURE_CLSID;
    reg.progId = FIXTURE_PROGID;
    reg.description = "Fixture class";
    // The library path is found from the address of this exported function.
    reg.libraryPath = pa::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    return pa::RegisterClass(reg);
}

extern "C" pa::HRESULT DllUnregisterServer() {
    return pa::UnregisterClass(FIXTURE_CLSID, FIXTURE_PROGID);
}

extern "C" pa::HRESULT DllGetClassObject(const char* clsid, const char* iid, void** out) {
    if (!out) return pa::E_POINTER;
    *out = nullptr;
    // Class ids are compared after normalization, so different spellings of the same id match; a
    // null id or one that does not normalize is refused.
    const auto wanted = pa::NormalizeClassId(clsid ? clsid : "");
    if (!wanted || *wanted != *pa::NormalizeClassId(FIXTURE_CLSID)) {
        return pa::CLASS_E_CLASSNOTAVAILABLE;
    }
    auto* factory = new Factory();
    const pa::HRESULT hr = factory->QueryInterface(iid ? iid : "", out);
    factory->Release();
    return hr;
}
