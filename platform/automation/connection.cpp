/*
 * Implements connection points: each holds a capped list of sinks with cookies, Advise and
 * Unadvise edit that list, and Fire calls a snapshot of it. Fire reverses the script-order
 * arguments into DispParams and calls each sink with DISPATCH_METHOD, ignoring results.
 * FindConnectionPointOf is the host's entry point: it asks an object for its container interface,
 * picks a point by id or the first one, then releases the reference that lookup added to the
 * object.
 */
#include "platform/automation/connection.h"

#include <algorithm>

#include "platform/text/text.h"

namespace platform::automation {

ConnectionPoint::ConnectionPoint(IID iid, std::vector<EventInfo> events, size_t capacity)
    : iid_(std::move(iid)), events_(std::move(events)), capacity_(capacity) {}

Ref<ConnectionPoint> ConnectionPoint::Make(IID eventsIid, std::vector<EventInfo> events,
                                           size_t capacity) {
    return Ref<ConnectionPoint>::Adopt(
        new ConnectionPoint(std::move(eventsIid), std::move(events), capacity));
}

HRESULT ConnectionPoint::QueryInterface(const IID& iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == kIID_IConnectionPoint) {
        *out = static_cast<ConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    return Unknown::QueryInterface(iid, out);
}

const EventInfo* ConnectionPoint::FindEvent(const std::string& name) const {
    for (const auto& e : events_) {
        if (platform::text::EqualsNoCase(e.name, name)) return &e;
    }
    return nullptr;
}

HRESULT ConnectionPoint::Advise(const Ref<Dispatch>& sink, uint32_t* cookie) {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    if (sinks_.size() >= capacity_) return CONNECT_E_ADVISELIMIT;
    // Cookies count up from 1; when the counter wraps past the largest uint32_t it skips 0, so 0
    // is never handed out.
    const uint32_t c = nextCookie_++;
    if (nextCookie_ == 0) nextCookie_ = 1;
    sinks_.push_back({c, sink});
    *cookie = c;
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(uint32_t cookie) {
    auto it = std::find_if(sinks_.begin(), sinks_.end(),
                           [cookie](const Sink& s) { return s.cookie == cookie; });
    // Cookie 0 is refused as no connection, matching the 0 Advise leaves in *cookie on failure.
    if (cookie == 0 || it == sinks_.end()) return CONNECT_E_NOCONNECTION;
    // The sink may be the last thing that keeps a caller alive: release it
    // after the list no longer names it.
    Ref<Dispatch> released = std::move(it->sink);
    sinks_.erase(it);
    return S_OK;
}

void ConnectionPoint::Fire(int32_t dispId, const std::vector<Variant>& args) {
    // Keep this point and the sinks of this moment alive while they run: a
    // handler may unadvise, or release the object that owns the point.
    Ref<ConnectionPoint> self = Ref<ConnectionPoint>::Share(this);
    // Copying the list adds a reference to each sink, so sinks unadvised during the loop still get
    // this event and stay alive until it ends.
    std::vector<Sink> sinks = sinks_;
    DispParams params;
    // Script arguments (a, b) become args [b, a], as DispParams expects.
    params.args.assign(args.rbegin(), args.rend());
    for (const auto& s : sinks) {
        Variant ignored;
        s.sink->Invoke(dispId, DISPATCH_METHOD, &params, &ignored);
    }
}

void ConnectionPoint::DisconnectAll() {
    std::vector<Sink> released;
    // The swap empties the point before the sinks are released at scope end, so a sink whose
    // destruction reaches back into this point sees an empty list.
    released.swap(sinks_);
}

HRESULT FindConnectionPointOf(Dispatch* object, const IID& iid, Ref<ConnectionPoint>& out) {
    out = Ref<ConnectionPoint>();
    if (!object) return E_POINTER;
    void* p = nullptr;
    if (Failed(object->QueryInterface(kIID_IConnectionPointContainer, &p)) || !p) {
        return E_NOINTERFACE;
    }
    auto* container = static_cast<ConnectionPointContainer*>(p);
    // The answer when an empty iid finds no usable point.
    HRESULT hr = CONNECT_E_NOCONNECTION;
    if (iid.empty()) {
        auto points = container->ConnectionPoints();
        // A null first entry is treated like having no points.
        if (!points.empty() && points.front()) {
            out = points.front();
            hr = S_OK;
        }
    } else {
        hr = container->FindConnectionPoint(iid, out);
    }
    // The reference QueryInterface added belongs to the object.
    object->Release();
    return hr;
}

}  // namespace platform::automation
