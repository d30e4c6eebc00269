// Outgoing interfaces (events): an object that fires events is a connection
// point container. It holds one connection point per events interface; a
// host finds the point by the interface's id, advises its sink (a Dispatch
// that receives each event as a method call by DISPID) and gets a cookie,
// and unadvises the cookie when it stops listening.
//
// How an object takes part:
//   class PrintX : public Dispatch, public ConnectionPointContainer {
//       HRESULT QueryInterface(const IID& iid, void** out) override {
//           if (iid == kIID_IConnectionPointContainer) {
//               *out = static_cast<ConnectionPointContainer*>(this);
//               AddRef();  // the object's own count
//               return S_OK;
//           }
//           return Dispatch::QueryInterface(iid, out);
//       }
//       HRESULT FindConnectionPoint(const IID& iid, Ref<ConnectionPoint>& out) override;
//       std::vector<Ref<ConnectionPoint>> ConnectionPoints() override;
//       Ref<ConnectionPoint> events_ = ConnectionPoint::Make("{...}", kEventTable);
//   };
// and fires with events_->Fire(1, {Variant("..."), ...}) (arguments in
// script order). The container interface has no count of its own: the
// reference QueryInterface hands out belongs to the object, so a host
// releases the object, not the container (see FindConnectionPointOf).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/automation/automation.h"

namespace platform::automation {

constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);
constexpr HRESULT CONNECT_E_ADVISELIMIT = static_cast<HRESULT>(0x80040201u);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202u);

inline const IID kIID_IConnectionPointContainer = "IConnectionPointContainer";
inline const IID kIID_IConnectionPoint = "IConnectionPoint";

// How many sinks one connection point holds at a time.
constexpr size_t kDefaultSinkCapacity = 5;

// One event of an events interface: its DISPID, name and parameter names in
// script order. A host uses the table to bind handlers by event name.
struct EventInfo {
    int32_t dispId = 0;
    std::string name;
    std::vector<std::string> params;
};

// The connection point of one events interface. Holds up to `capacity`
// sinks, each with its own cookie (never 0, not reused while the point
// lives).
class ConnectionPoint : public Unknown {
public:
    // A new point with one reference owned by the caller.
    static Ref<ConnectionPoint> Make(IID eventsIid, std::vector<EventInfo> events,
                                     size_t capacity = kDefaultSinkCapacity);

    HRESULT QueryInterface(const IID& iid, void** out) override;

    // The id of the events interface this point serves.
    const IID& ConnectionInterface() const { return iid_; }
    // The events of that interface.
    const std::vector<EventInfo>& Events() const { return events_; }
    // The event with this name in any letter case; null when none.
    const EventInfo* FindEvent(const std::string& name) const;

    // Connects a sink: S_OK and its cookie; E_POINTER for a null sink or
    // cookie; CONNECT_E_ADVISELIMIT when the point already holds its
    // capacity of sinks.
    HRESULT Advise(const Ref<Dispatch>& sink, uint32_t* cookie);
    // Disconnects the sink of a cookie; CONNECT_E_NOCONNECTION for a cookie
    // that names no connected sink.
    HRESULT Unadvise(uint32_t cookie);
    // How many sinks are connected now.
    size_t SinkCount() const { return sinks_.size(); }

    // Fires an event: calls every sink connected when the call starts, in
    // the order they were advised, with Invoke(dispId, DISPATCH_METHOD) and
    // the arguments (given in script order; the sink sees them reversed as
    // DispParams holds them). Sink results and failures are ignored. A sink
    // may unadvise itself or others while it runs.
    void Fire(int32_t dispId, const std::vector<Variant>& args);

    // Releases every sink (the owning object's destruction does this).
    void DisconnectAll();

private:
    ConnectionPoint(IID iid, std::vector<EventInfo> events, size_t capacity);

    struct Sink {
        uint32_t cookie;
        Ref<Dispatch> sink;
    };
    IID iid_;
    std::vector<EventInfo> events_;
    size_t capacity_;
    uint32_t nextCookie_ = 1;
    std::vector<Sink> sinks_;
};

// What an object that fires events implements besides Dispatch. Its
// QueryInterface answers kIID_IConnectionPointContainer with a pointer to
// this interface and adds a reference to itself.
class ConnectionPointContainer {
public:
    // The point for the events interface `iid`; CONNECT_E_NOCONNECTION when
    // the object has none.
    virtual HRESULT FindConnectionPoint(const IID& iid, Ref<ConnectionPoint>& out) = 0;
    // Every point of the object, the default events interface first.
    virtual std::vector<Ref<ConnectionPoint>> ConnectionPoints() = 0;

protected:
    ~ConnectionPointContainer() = default;
};

// For hosts: the connection point of `object` for the events interface
// `iid`, or its default (first) point when `iid` is empty. E_NOINTERFACE
// when the object is no container, CONNECT_E_NOCONNECTION when it has no
// such point.
HRESULT FindConnectionPointOf(Dispatch* object, const IID& iid, Ref<ConnectionPoint>& out);

}  // namespace platform::automation
