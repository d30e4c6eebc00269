// A class library for the bridge's tests: class "Fixture.Events"
// ({6E0B7C2D-3F41-4A5B-9C8D-1E2F3A4B5C6D}) whose objects fire events.
//   Echo(x)         answers x
//   Fire(text, n)   fires Ping(text, n) and then Pong() on every sink
//   Sinks           property: how many sinks are connected now
// Member names match in any letter case. FixtureEventsAlive() tells how many
// objects live.
#include <strings.h>

#include <atomic>

#include "platform/automation/classes.h"
#include "platform/automation/connection.h"

namespace pa = platform::automation;

namespace {

// The class id that DllGetClassObject compares against after NormalizeClassId, so it has to be
// written in whatever form that normalization produces, or no request will ever match it.
constexpr const char* kClsid = "{6E0B7C2D-3F41-4A5B-9C8D-1E2F3A4B5C6D}";
constexpr const char* kProgId = "Fixture.Events";
// The number of Events objects constructed and not yet destroyed. It is atomic because it is read
// through FixtureEventsAlive and may be read from a thread other than the one that creates or
// frees the objects.
std::atomic<int> alive{0};

// A dispatch object that is also a connection point container with exactly one outgoing interface,
// events_. The Fire member is the only path that raises events on it.
class Events : public pa::Dispatch, public pa::ConnectionPointContainer {
public:
    Events() { ++alive; }
    ~Events() override {
        events_->DisconnectAll();
        --alive;
    }
    // Answers the container interface itself and adds the reference that a successful query owes
    // the caller. Every other IID, and a null out, is handled by Dispatch.
    pa::HRESULT QueryInterface(const pa::IID& iid, void** out) override {
        if (out && iid == pa::kIID_IConnectionPointContainer) {
            *out = static_cast<pa::ConnectionPointContainer*>(this);
            AddRef();
            return pa::S_OK;
        }
        return pa::Dispatch::QueryInterface(iid, out);
    }
    // Only names[0] is looked up, ignoring letter case, and ids is given exactly one id: the
    // name's position in kNames plus one. For example "FIRE" gives 2. An empty list or an unknown
    // name fails and leaves ids as it was.
    pa::HRESULT GetIDsOfNames(const std::vector<std::string>& names,
                              std::vector<int32_t>& ids) override {
        static const char* const kNames[] = {"Echo", "Fire", "Sinks"};
        if (names.empty()) return pa::DISP_E_UNKNOWNNAME;
        for (int i = 0; i < 3; ++i) {
            if (strcasecmp(names[0].c_str(), kNames[i]) == 0) {
                ids.assign(1, i + 1);
                return pa::S_OK;
            }
        }
        return pa::DISP_E_UNKNOWNNAME;
    }
    // Only Sinks (id 3) is read as a property; Echo and Fire are methods.
    bool IsPropertyGet(int32_t dispId) const override { return dispId == 3; }
    pa::HRESULT Invoke(int32_t dispId, uint16_t flags, const pa::DispParams* params,
                       pa::Variant* result) override {
        // The arguments arrive in reverse order, so for Fire(text, n) args[0] holds n and args[1]
        // holds text.
        const auto& args = params->args;  // last argument first
        switch (dispId) {
            case 1:
                // Echo takes exactly one argument and copies it to result. A null result still
                // succeeds.
                if (args.size() != 1) return pa::DISP_E_BADPARAMCOUNT;
                if (result) *result = args[0];
                return pa::S_OK;
            case 2:
                if (args.size() != 2) return pa::DISP_E_BADPARAMCOUNT;
                // Restores call order so that Ping receives (text, n). Pong is fired only after
                // the Ping call has returned, and takes no arguments.
                events_->Fire(1, {args[1], args[0]});
                events_->Fire(2, {});
                return pa::S_OK;
            case 3:
                // Sinks answers only a property get; calling id 3 as a method gives
                // DISP_E_MEMBERNOTFOUND.
                if (!(flags & pa::DISPATCH_PROPERTYGET)) return pa::DISP_E_MEMBERNOTFOUND;
                if (result) *result = static_cast<int32_t>(events_->SinkCount());
                return pa::S_OK;
        }
        return pa::DISP_E_MEMBERNOTFOUND;
    }
    pa::HRESULT FindConnectionPoint(const pa::IID& iid,
                                    pa::Ref<pa::ConnectionPoint>& out) override {
        // Only the interface declared by events_ can be found; any other IID gets
        // CONNECT_E_NOCONNECTION.
        if (iid != events_->ConnectionInterface()) return pa::CONNECT_E_NOCONNECTION;
        out = events_;
        return pa::S_OK;
    }
    std::vector<pa::Ref<pa::ConnectionPoint>> ConnectionPoints() override { return {events_}; }

private:
    // Ids 1 and 2 here are the ids that Invoke passes to Fire: Ping with the parameters text and
    // n, and Pong with none.
    pa::Ref<pa::ConnectionPoint> events_ =
        pa::ConnectionPoint::Make("IFixtureEvents", {{1, "Ping", {"text", "n"}}, {2, "Pong", {}}});
};

// Each CreateInstance builds a new Events. The Release balances the reference the object was
// created with, so after a successful query the caller's reference is the one that keeps it alive,
// and after a failed query the object is freed.
class Factory : public pa::ClassFactory {
public:
    pa::HRESULT CreateInstance(const pa::IID& iid, void** out) override {
        auto* object = new Events();
        const pa::HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }
};

}  // namespace

// Tests read this to see how many Events objects are still alive after sinks and clients let go.
extern "C" int FixtureEventsAlive() { return alive.load(); }

extern "C" pa::HRESULT DllRegisterServer() {
    pa::ClassRegistration reg;
    reg.clsid = kClsid;
    reg.progId = kProgId;
    reg.description = "Fixture events";
    // Uses the address of this function to look up the module this code was loaded from, so the
    // registration points at this library's own file.
    reg.libraryPath = pa::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    return pa::RegisterClass(reg);
}

extern "C" pa::HRESULT DllGetClassObject(const char* clsid, const char* iid, void** out) {
    // *out is cleared right after the null check, so a class-id mismatch returns with it null.
    if (!out) return pa::E_POINTER;
    *out = nullptr;
    // Null clsid or iid pointers are replaced with empty text before use rather than dereferenced.
    if (pa::NormalizeClassId(clsid ? clsid : "") != kClsid) return pa::CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new Factory();
    const pa::HRESULT hr = factory->QueryInterface(iid ? iid : "", out);
    factory->Release();
    return hr;
}
