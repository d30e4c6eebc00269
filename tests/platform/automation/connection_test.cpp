/*
 * Exercises ConnectionPoint through its sinks. It checks advising up to five sinks with cookies,
 * firing each event to every sink in turn, finding events by name, and disconnecting all sinks. It
 * also checks FindConnectionPointOf on a container object and on a plain one. RecordingSink logs
 * every Invoke and can run code mid-fire, which lets a test unadvise while an event is delivered.
 * Source exposes a point through QueryInterface and FindConnectionPoint, while Plain offers no
 * container.
 */
#include "platform/automation/connection.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace pa = platform::automation;

namespace {

// A sink that records each event it receives (DISPID and arguments in script
// order) and may run something while it is called.
class RecordingSink : public pa::Dispatch {
public:
    // One call as a sink saw it, with its arguments turned back into script order.
    struct Received {
        int32_t dispId;
        uint16_t flags;
        std::vector<pa::Variant> args;
    };
    // The log is not owned, so the vector must outlive the sink. onEvent runs inside Invoke, while
    // Fire is still delivering.
    std::vector<Received>* log;
    std::function<void()> onEvent;
    explicit RecordingSink(std::vector<Received>* l) : log(l) {}
    pa::HRESULT GetIDsOfNames(const std::vector<std::string>&, std::vector<int32_t>&) override {
        return pa::DISP_E_UNKNOWNNAME;
    }
    pa::HRESULT Invoke(int32_t dispId, uint16_t flags, const pa::DispParams* params,
                       pa::Variant*) override {
        // Invoke receives the arguments last-first. For example, Fire(2, {190, "printer", 1.5})
        // arrives as {1.5, "printer", 190} and is logged as {190, "printer", 1.5}.
        log->push_back({dispId, flags, {params->args.rbegin(), params->args.rend()}});
        if (onEvent) onEvent();
        // Even though sink a returns this failure, sink b after it still receives each event.
        return pa::E_FAIL;  // ignored by the point
    }
};

pa::Ref<RecordingSink> NewSink(std::vector<RecordingSink::Received>* log) {
    // Adopt leaves the Ref as the only reference. An Advise then raises the count to 2.
    return pa::Ref<RecordingSink>::Adopt(new RecordingSink(log));
}

// DISPIDs 1 and 2 with their names and parameter names. FindEvent and Fire are tested against
// these.
const std::vector<pa::EventInfo> kEvents = {{1, "IniParamEvent", {"CurrentPrinter"}},
                                            {2, "IniPTEvent", {"InvoiceWidth"}}};

// An object with one point, as an events-firing object is built.
class Source : public pa::Dispatch, public pa::ConnectionPointContainer {
public:
    // Each Source makes its own point for "IEvents". FindConnectionPoint returns that point.
    pa::Ref<pa::ConnectionPoint> point = pa::ConnectionPoint::Make("IEvents", kEvents);
    pa::HRESULT QueryInterface(const pa::IID& iid, void** out) override {
        if (out && iid == pa::kIID_IConnectionPointContainer) {
            *out = static_cast<pa::ConnectionPointContainer*>(this);
            // The AddRef matches the pointer handed out. The caller must Release it, which is why
            // the count returns to 1 after FindConnectionPointOf.
            AddRef();
            return pa::S_OK;
        }
        return pa::Dispatch::QueryInterface(iid, out);
    }
    pa::HRESULT GetIDsOfNames(const std::vector<std::string>&, std::vector<int32_t>&) override {
        return pa::DISP_E_UNKNOWNNAME;
    }
    pa::HRESULT Invoke(int32_t, uint16_t, const pa::DispParams*, pa::Variant*) override {
        return pa::DISP_E_MEMBERNOTFOUND;
    }
    pa::HRESULT FindConnectionPoint(const pa::IID& iid,
                                    pa::Ref<pa::ConnectionPoint>& out) override {
        // Only the point's own interface is found; any other gets CONNECT_E_NOCONNECTION.
        if (iid != point->ConnectionInterface()) return pa::CONNECT_E_NOCONNECTION;
        out = point;
        return pa::S_OK;
    }
    // This is the object's only point, and an empty interface name still finds it.
    std::vector<pa::Ref<pa::ConnectionPoint>> ConnectionPoints() override { return {point}; }
};

// Plain lacks the container interface, so FindConnectionPointOf answers E_NOINTERFACE for it.
class Plain : public pa::Dispatch {
public:
    pa::HRESULT GetIDsOfNames(const std::vector<std::string>&, std::vector<int32_t>&) override {
        return pa::DISP_E_UNKNOWNNAME;
    }
    pa::HRESULT Invoke(int32_t, uint16_t, const pa::DispParams*, pa::Variant*) override {
        return pa::DISP_E_MEMBERNOTFOUND;
    }
};

}  // namespace

TEST(AutomationConnectionPoint, FiveSinksThenAdviseLimitAndUnadviseFreesASlot) {
    auto point = pa::ConnectionPoint::Make("IEvents", kEvents);
    std::vector<RecordingSink::Received> log;
    std::vector<uint32_t> cookies;
    for (int i = 0; i < 5; ++i) {
        uint32_t cookie = 0;
        ASSERT_EQ(point->Advise(NewSink(&log), &cookie), pa::S_OK);
        EXPECT_NE(cookie, 0u);
        cookies.push_back(cookie);
    }
    // The value 77 shows that a refused Advise sets the cookie to 0.
    uint32_t sixth = 77;
    EXPECT_EQ(point->Advise(NewSink(&log), &sixth), pa::CONNECT_E_ADVISELIMIT);
    EXPECT_EQ(static_cast<uint32_t>(pa::CONNECT_E_ADVISELIMIT), 0x80040201u);
    EXPECT_EQ(sixth, 0u);
    EXPECT_EQ(point->SinkCount(), 5u);

    // Unadvise frees a slot once: a second call with the same cookie fails, and cookie 0 never
    // matches a sink. The sixth Advise then succeeds.
    EXPECT_EQ(point->Unadvise(cookies[2]), pa::S_OK);
    EXPECT_EQ(point->Unadvise(cookies[2]), pa::CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(0), pa::CONNECT_E_NOCONNECTION);
    uint32_t again = 0;
    ASSERT_EQ(point->Advise(NewSink(&log), &again), pa::S_OK);
    // A cookie is never handed out twice.
    for (uint32_t c : cookies) EXPECT_NE(again, c);

    uint32_t cookie = 0;
    // A null sink and a null cookie pointer each give E_POINTER.
    EXPECT_EQ(point->Advise(pa::Ref<pa::Dispatch>(), &cookie), pa::E_POINTER);
    EXPECT_EQ(point->Advise(NewSink(&log), nullptr), pa::E_POINTER);
}

TEST(AutomationConnectionPoint, FireCallsEverySinkInOrderWithScriptOrderArguments) {
    auto point = pa::ConnectionPoint::Make("IEvents", kEvents);
    std::vector<RecordingSink::Received> first, second;
    auto a = NewSink(&first);
    auto b = NewSink(&second);
    uint32_t ca = 0, cb = 0;
    ASSERT_EQ(point->Advise(a, &ca), pa::S_OK);
    ASSERT_EQ(point->Advise(b, &cb), pa::S_OK);
    // Sink a has 2 references, its own Ref's and the point's.
    EXPECT_EQ(a->RefCount(), 2u);  // the point holds a reference

    point->Fire(2, {pa::Variant(int32_t{190}), pa::Variant("printer"), pa::Variant(1.5)});
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].dispId, 2);
    EXPECT_EQ(first[0].flags, pa::DISPATCH_METHOD);
    EXPECT_EQ(first[0].args, (std::vector<pa::Variant>{pa::Variant(int32_t{190}),
                                                       pa::Variant("printer"), pa::Variant(1.5)}));

    // A sink that unadvises another (and itself) while it runs: the event of
    // this moment still reaches both, the next reaches none.
    a->onEvent = [&] {
        point->Unadvise(cb);
        point->Unadvise(ca);
    };
    point->Fire(1, {});
    EXPECT_EQ(first.size(), 2u);
    EXPECT_EQ(second.size(), 2u);
    point->Fire(1, {});
    EXPECT_EQ(first.size(), 2u);
    EXPECT_EQ(second.size(), 2u);
    a->onEvent = nullptr;
    // With both sinks unadvised, the point has dropped its references and only each test Ref
    // remains.
    EXPECT_EQ(a->RefCount(), 1u);
    EXPECT_EQ(b->RefCount(), 1u);
}

TEST(AutomationConnectionPoint, EventsByNameInAnyCaseAndDisconnectAllReleasesSinks) {
    auto point = pa::ConnectionPoint::Make("IEvents", kEvents);
    // Names match in any case but must be whole: "IniParam" finds nothing.
    ASSERT_NE(point->FindEvent("iniptevent"), nullptr);
    EXPECT_EQ(point->FindEvent("INIPARAMEVENT")->dispId, 1);
    EXPECT_EQ(point->FindEvent("IniParam"), nullptr);

    std::vector<RecordingSink::Received> log;
    auto sink = NewSink(&log);
    uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(sink, &cookie), pa::S_OK);
    // DisconnectAll drops every sink and its reference. A later Fire then reaches no one.
    point->DisconnectAll();
    EXPECT_EQ(point->SinkCount(), 0u);
    EXPECT_EQ(sink->RefCount(), 1u);
    point->Fire(1, {});
    EXPECT_TRUE(log.empty());
}

TEST(AutomationConnectionPoint, HostsFindThePointOfAnObject) {
    auto source = pa::Ref<Source>::Adopt(new Source);
    pa::Ref<pa::ConnectionPoint> point;
    EXPECT_EQ(pa::FindConnectionPointOf(source.get(), "IEvents", point), pa::S_OK);
    EXPECT_EQ(point.get(), source->point.get());
    EXPECT_EQ(pa::FindConnectionPointOf(source.get(), "", point), pa::S_OK);  // the default
    EXPECT_EQ(point.get(), source->point.get());
    // A failed lookup clears the out Ref instead of leaving the earlier point there.
    EXPECT_EQ(pa::FindConnectionPointOf(source.get(), "IOther", point), pa::CONNECT_E_NOCONNECTION);
    EXPECT_FALSE(point);
    // The container's reference went back to the object.
    EXPECT_EQ(source->RefCount(), 1u);

    auto plain = pa::Ref<Plain>::Adopt(new Plain);
    EXPECT_EQ(pa::FindConnectionPointOf(plain.get(), "", point), pa::E_NOINTERFACE);
    // A null object gives E_POINTER before any interface is asked for.
    EXPECT_EQ(pa::FindConnectionPointOf(nullptr, "", point), pa::E_POINTER);
}
