// The automation server of the print control: type library, identity,
// safety options, class factory, lifetime, registration, events, and the
// object created through the built Pellarin.so.
#include <gtest/gtest.h>

#include "platform/automation/classes.h"
#include "platform/automation/classids.h"
#include "platform/automation/connection.h"
#include "platform/registry/registry.h"
#include "printctl/qt/PrintXImpl2.h"
#include "support/fixtures/printx_script_objects.h"
#include "support/fixtures/temp_dir.h"

namespace {

namespace pa = platform::automation;
namespace reg = platform::registry;
using printctl::ParamType;
using printx_test::CallByName;
using printx_test::RecordingSink;

// Checks the static type library description: library identity, that only the dispatch interface
// is dual, that the 19 methods carry dispids 1 to 19 in declaration order, and sample parameters
// chosen by dispid and zero-based position.
TEST(PrintXTypeLibrary, MethodsAndEventsCarryTheirDispidsNamesAndParameters) {
    const auto& lib = printctl::TypeLibrary();
    EXPECT_STREQ(lib.name, "Pellarin2");
    EXPECT_STREQ(lib.helpString, "Pellarin2 Library");
    EXPECT_EQ(lib.major, 1);
    EXPECT_EQ(lib.minor, 0);
    EXPECT_STREQ(lib.printX.helpString, "Dispatch interface for PrintX Object");
    EXPECT_STREQ(lib.events.helpString, "Events interface for PrintX Object");
    EXPECT_TRUE(lib.printX.dual);
    EXPECT_FALSE(lib.events.dual);

    const char* methods[] = {"Put",
                             "Setting",
                             "printPreview",
                             "print",
                             "Rectangle",
                             "Line",
                             "PrintTxtToLPT",
                             "setInvoiceSize",
                             "PutItem",
                             "resetLPTPort",
                             "SetCurrentPrinterPort",
                             "LineItem",
                             "ResetDelfault",
                             "CurrentPrinter",
                             "SetCurrentPrinter",
                             "PingTuiCurrentPrinter",
                             "setInvoiceSort",
                             "printPOS",
                             "setPrinterType"};
    // ASSERT rather than EXPECT, so a wrong member count stops the test before the loop indexes
    // past the end of the members vector.
    ASSERT_EQ(lib.printX.members.size(), 19u);
    for (int i = 0; i < 19; ++i) {
        // Dispids start at 1, so members[3] must be "print" with dispid 4, and members[18] must be
        // "setPrinterType" with dispid 19.
        EXPECT_EQ(lib.printX.members[i].dispId, i + 1);
        EXPECT_STREQ(lib.printX.members[i].name, methods[i]);
    }
    ASSERT_EQ(lib.events.members.size(), 3u);
    EXPECT_STREQ(lib.events.members[0].name, "IniParamEvent");
    EXPECT_STREQ(lib.events.members[1].name, "IniPTEvent");
    EXPECT_STREQ(lib.events.members[2].name, "LoadingPTEvent");

    // Each case names an interface, a member by dispid, a zero-based parameter position, and the
    // expected name, type and retval flag of that parameter.
    struct Case {
        const printctl::InterfaceInfo* iface;
        int32_t dispId;
        size_t index;
        const char* name;
        ParamType type;
        bool retval;
    };
    const Case cases[] = {
        {&lib.printX, 1, 0, "value", ParamType::Variant, false},
        {&lib.printX, 2, 4, "userPage", ParamType::Long, false},
        {&lib.printX, 4, 3, "Ret", ParamType::Variant, true},
        {&lib.printX, 8, 0, "lInvoiceWidth", ParamType::Bstr, false},
        {&lib.printX, 11, 9, "BlackToBlack", ParamType::Bstr, false},
        {&lib.printX, 15, 10, "strCustomPaper", ParamType::Bstr, false},
        {&lib.printX, 16, 0, "value", ParamType::Long, true},
        {&lib.printX, 19, 0, "prntrType", ParamType::Long, false},
        {&lib.events, 1, 9, "BlackToBlack", ParamType::Bstr, false},
        {&lib.events, 2, 2, "POffsetX", ParamType::Float, false},
        {&lib.events, 2, 8, "PaperContinued", ParamType::Long, false},
        {&lib.events, 3, 5, "CurrentPrinter", ParamType::Bstr, false},
        {&lib.events, 3, 7, "PaperContinued", ParamType::Long, false},
    };
    // FindMember looks members up by dispid, not by position; the ASSERT_LT keeps params[c.index]
    // in range before it is read.
    for (const auto& c : cases) {
        const auto* m = printctl::FindMember(*c.iface, c.dispId);
        ASSERT_NE(m, nullptr) << c.dispId;
        ASSERT_LT(c.index, m->params.size()) << m->name;
        EXPECT_STREQ(m->params[c.index].name, c.name) << m->name;
        EXPECT_EQ(m->params[c.index].type, c.type) << m->name;
        EXPECT_EQ(m->params[c.index].retval, c.retval) << m->name;
    }
    // The three events take 10, 9 and 8 parameters; the dereferences rely on dispids 1 to 3
    // existing, as the cases above already assert.
    EXPECT_EQ(printctl::FindMember(lib.events, 1)->params.size(), 10u);
    EXPECT_EQ(printctl::FindMember(lib.events, 2)->params.size(), 9u);
    EXPECT_EQ(printctl::FindMember(lib.events, 3)->params.size(), 8u);
    // Member 11, SetCurrentPrinterPort, counts ten inputs, the last being BlackToBlack at position
    // 9 in the cases above.
    EXPECT_EQ(printctl::FindMember(lib.printX, 11)->InputCount(), 10u);
    // Dispid 14, CurrentPrinter, is declared as a property get, not a method.
    EXPECT_EQ(printctl::FindMember(lib.printX, 14)->kind, printctl::MemberKind::PropertyGet);
}

// GetIDsOfNames matches whole names in any letter case, so "PRINT" and "print" both resolve to
// dispid 4.
TEST(PrintXTypeLibrary, NamesMatchInAnyLetterCase) {
    auto object = printctl::NewPrintX();
    const std::pair<const char*, int32_t> cases[] = {
        {"print", 4},           {"PRINT", 4},
        {"currentprinter", 14}, {"PingTuiCurrentPrinter", 16},
        {"SETPRINTERTYPE", 19}, {"putitem", 9},
    };
    for (const auto& [name, id] : cases) {
        std::vector<int32_t> ids;
        // Each lookup fills a fresh vector; at(0) throws instead of reading garbage if no id was
        // written.
        EXPECT_EQ(object->GetIDsOfNames({name}, ids), pa::S_OK) << name;
        EXPECT_EQ(ids.at(0), id) << name;
    }
    std::vector<int32_t> ids;
    // A name that only occurs inside a member name, here "printer" inside CurrentPrinter, is
    // unknown, and so is an empty name list.
    EXPECT_EQ(object->GetIDsOfNames({"printer"}, ids), pa::DISP_E_UNKNOWNNAME);
    EXPECT_EQ(object->GetIDsOfNames({}, ids), pa::DISP_E_UNKNOWNNAME);

    // Property gets, and which calls give a result.
    EXPECT_TRUE(object->IsPropertyGet(14));
    EXPECT_TRUE(object->IsPropertyGet(16));
    EXPECT_FALSE(object->IsPropertyGet(4));
    // print (4) and printPOS (18) are called with a result, while Put (1) is not; print's result
    // comes from its retval parameter Ret at position 3.
    EXPECT_EQ(object->FormOf(4), pa::Dispatch::CallForm::WithResult);
    EXPECT_EQ(object->FormOf(18), pa::Dispatch::CallForm::WithResult);
    EXPECT_EQ(object->FormOf(1), pa::Dispatch::CallForm::WithoutResult);
}

// Every successful QueryInterface adds a reference, so each is released at once; this lets the
// final count still be 1.
TEST(PrintXIdentity, AnswersItsInterfacesOnly) {
    auto object = printctl::NewPrintX();
    for (const char* iid :
         {"IUnknown", "IDispatch", "IPrintX", printctl::IID_IPrintX, "IConnectionPointContainer",
          "IObjectSafety", "IProvideClassInfo", "IProvideClassInfo2"}) {
        void* p = nullptr;
        EXPECT_EQ(object->QueryInterface(iid, &p), pa::S_OK) << iid;
        EXPECT_NE(p, nullptr) << iid;
        object->Release();
    }
    // p is preset to a non-null value to prove that a refused query clears the out pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface("ISupportErrorInfo", &p), pa::E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(object->RefCount(), 1u);
    // GetGUID reports the id of the outgoing events interface that clients connect to.
    EXPECT_EQ(object->GetGUID(), printctl::DIID_IPrintXEvents);
}

// The supported mask is 3, two bits; enabled starts at 0, and each Set changes only the bits named
// in mask, to their values in enable.
TEST(PrintXSafety, OptionsAsTheObjectKeepsThem) {
    auto object = printctl::NewPrintX();
    // Both outputs start at 99 so the test proves Get writes each of them.
    uint32_t supported = 99, enabled = 99;
    ASSERT_EQ(object->GetInterfaceSafetyOptions("IDispatch", &supported, &enabled), pa::S_OK);
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(enabled, 0u);  // a new object

    struct Step {
        uint32_t mask, enable;
        pa::HRESULT hr;
        uint32_t after;
    };
    // The steps run in order on one object, so each expected value builds on the last: enabled 3
    // with mask 1 and enable 0 clears bit 1 and leaves 2.
    const Step steps[] = {
        {1, 1, pa::S_OK, 1},                         // bit 1 on
        {2, 2, pa::S_OK, 3},                         // bit 2 on, bit 1 kept
        {1, 0, pa::S_OK, 2},                         // bit 1 off again
        {4, 4, pa::E_FAIL, 2},                       // unsupported bit: nothing changes
        {3, 0, pa::S_OK, 0},   {0, 3, pa::S_OK, 0},  // no bits named: enabled bits ignored
    };
    for (const auto& s : steps) {
        EXPECT_EQ(object->SetInterfaceSafetyOptions("IDispatch", s.mask, s.enable), s.hr);
        EXPECT_EQ(object->EnabledSafetyOptions(), s.after) << s.mask << "/" << s.enable;
    }

    // Sentinels of 7 show that an interface the object refuses zeroes both outputs instead of
    // leaving them untouched.
    supported = enabled = 7;
    EXPECT_EQ(object->GetInterfaceSafetyOptions("IPersistStorage", &supported, &enabled),
              pa::E_NOINTERFACE);
    EXPECT_EQ(supported, 0u);
    EXPECT_EQ(enabled, 0u);
    // A null supported pointer is refused with E_POINTER before anything is written.
    EXPECT_EQ(object->GetInterfaceSafetyOptions("IDispatch", nullptr, &enabled), pa::E_POINTER);
    EXPECT_EQ(object->SetInterfaceSafetyOptions("IPersistStorage", 1, 1), pa::E_NOINTERFACE);
    // None of the failed safety calls leaves an extra reference behind.
    EXPECT_EQ(object->RefCount(), 1u);
}

// The class factory is cached and handed out again on each lookup, and the shared lock count
// tracks live objects plus server locks.
TEST(PrintXServer, FactoryIsCachedAndLocksCountObjects) {
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(printctl::GetClassObject(pa::CLSID_PrintX, "IClassFactory", &first), pa::S_OK);
    ASSERT_EQ(
        printctl::GetClassObject("9a7c6ec4-f97a-4660-b6bf-c65d3688b2a3", "IClassFactory", &second),
        pa::S_OK);
    // Both lookups must return the very same factory pointer, which is how the cache shows.
    EXPECT_EQ(first, second);
    // Adopt takes over the reference returned in first; the second lookup's reference to the same
    // object is dropped by hand.
    auto factory = pa::Ref<pa::ClassFactory>::Adopt(static_cast<pa::ClassFactory*>(first));
    static_cast<pa::ClassFactory*>(second)->Release();

    // An unknown class id fails with CLASS_E_CLASSNOTAVAILABLE and clears the preset out pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(
        printctl::GetClassObject("{D1BC0F5A-42DF-4B43-89E7-EC72B9EB23A2}", "IClassFactory", &out),
        pa::CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(printctl::GetClassObject(pa::CLSID_PrintX, "IClassFactory", nullptr), pa::E_POINTER);

    // The lock count is global to the process and other tests may leave it above zero, so every
    // check is relative to before; CanUnloadNow answers S_OK only at zero.
    const long before = printctl::LockCount();
    EXPECT_EQ(printctl::CanUnloadNow(), before == 0 ? pa::S_OK : pa::S_FALSE);
    void* object = nullptr;
    ASSERT_EQ(factory->CreateInstance("IDispatch", &object), pa::S_OK);
    // A live object holds one lock, which its last Release gives back.
    EXPECT_EQ(printctl::LockCount(), before + 1);
    EXPECT_EQ(printctl::CanUnloadNow(), pa::S_FALSE);
    static_cast<pa::Dispatch*>(object)->Release();
    EXPECT_EQ(printctl::LockCount(), before);

    // LockServer(true) also keeps the server from unloading; LockServer(false) undoes it, leaving
    // the count where it was.
    factory->LockServer(true);
    EXPECT_EQ(printctl::CanUnloadNow(), pa::S_FALSE);
    factory->LockServer(false);
    EXPECT_EQ(printctl::LockCount(), before);

    // A query the object does not answer destroys it again.
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance("ISupportErrorInfo", &object), pa::E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(printctl::LockCount(), before);
}

// Reads the unnamed default value of a key under ClassesRoot, giving nothing when the key does not
// exist.
std::optional<std::string> Default(const std::string& key) {
    auto k = reg::Key::Open(reg::Hive::ClassesRoot, key);
    return k ? k->GetString("") : std::nullopt;
}

// RegisterServer writes class, ProgID and type library keys with the server path stored verbatim;
// UnregisterServer removes the class and ProgID keys but keeps the type library, and registering
// again succeeds.
TEST(PrintXServer, RegistrationWritesTheClassAndTypeLibraryKeys) {
    test_support::TempRegistry registry;
    const std::string path = "/opt/Fennimar Suite/Fennimar/Pellarin.so";  // a space stays
    ASSERT_EQ(printctl::RegisterServer(path), pa::S_OK);

    const std::string cls = std::string("CLSID\\") + pa::CLSID_PrintX;
    const std::string lib = std::string("TypeLib\\") + printctl::LIBID_Pellarin2 + "\\1.0";
    const std::pair<std::string, std::string> keys[] = {
        {cls, "Pellarin control"},
        {cls + "\\InprocServer32", path},
        {"Pellarin2.PrintX", "Pellarin control"},
        {"Pellarin2.PrintX\\CLSID", pa::CLSID_PrintX},
        {cls + "\\ProgID", "Pellarin2.PrintX"},
        {cls + "\\Version", "1.0"},
        {cls + "\\Typelib", printctl::LIBID_Pellarin2},
        {lib, "Pellarin2 Library"},
        {lib + "\\0\\linux", path},
    };
    // Each default value is compared as an optional, so a key that is missing fails instead of
    // reading as empty.
    for (const auto& [key, value] : keys) EXPECT_EQ(Default(key), value) << key;
    auto server = reg::Key::Open(reg::Hive::ClassesRoot, cls + "\\InprocServer32");
    ASSERT_TRUE(server);
    // ThreadingModel is a named value of the server key, not its default value.
    EXPECT_EQ(server->GetString("ThreadingModel"), "Apartment");
    // No categories are entered.
    EXPECT_FALSE(reg::Key::Open(reg::Hive::ClassesRoot, cls + "\\Implemented Categories"));

    ASSERT_EQ(printctl::UnregisterServer(), pa::S_OK);
    EXPECT_FALSE(reg::Key::Open(reg::Hive::ClassesRoot, cls));
    EXPECT_FALSE(reg::Key::Open(reg::Hive::ClassesRoot, "Pellarin2.PrintX"));
    EXPECT_EQ(Default(lib), "Pellarin2 Library");  // the type library stays
    // Registering after unregistering must succeed and rewrite the server path.
    EXPECT_EQ(printctl::RegisterServer(path), pa::S_OK);
    EXPECT_EQ(Default(cls + "\\InprocServer32"), path);
}

// The object exposes a single connection point for its events interface, with room for five sinks.
TEST(PrintXEvents, OneConnectionPointOfFiveSinks) {
    auto object = printctl::NewPrintX();
    pa::Ref<pa::ConnectionPoint> point;
    ASSERT_EQ(pa::FindConnectionPointOf(object.get(), printctl::DIID_IPrintXEvents, point),
              pa::S_OK);
    pa::Ref<pa::ConnectionPoint> byDefault;
    // An empty interface id selects the default event source, which must be the same connection
    // point object.
    ASSERT_EQ(pa::FindConnectionPointOf(object.get(), "", byDefault), pa::S_OK);
    EXPECT_EQ(point.get(), byDefault.get());
    pa::Ref<pa::ConnectionPoint> other;
    EXPECT_EQ(
        pa::FindConnectionPointOf(object.get(), "{00000000-0000-0000-0000-000000000000}", other),
        pa::CONNECT_E_NOCONNECTION);
    // Holding the connection points and failing the lookup of an unknown id leave the object's own
    // count at 1.
    EXPECT_EQ(object->RefCount(), 1u);

    // The bridge binds handlers by event name.
    ASSERT_NE(point->FindEvent("iniptevent"), nullptr);
    EXPECT_EQ(point->FindEvent("IniPTEvent")->dispId, 2);
    EXPECT_EQ(point->FindEvent("LoadingPTEvent")->params.size(), 8u);

    uint32_t cookie = 0;
    // Five Advise calls succeed and the sixth is refused with CONNECT_E_ADVISELIMIT; cookie is
    // overwritten each time and never used.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(point->Advise(pa::Ref<pa::Dispatch>::Adopt(new RecordingSink()), &cookie),
                  pa::S_OK);
    }
    EXPECT_EQ(point->Advise(pa::Ref<pa::Dispatch>::Adopt(new RecordingSink()), &cookie),
              pa::CONNECT_E_ADVISELIMIT);
}

#ifdef PELLARIN_SO
// The built module, registered and created as Fennimar and the pages do.
TEST(PellarinModule, RegistersItselfAndCreatesObjectsByProgIdAndClassId) {
    // Only built when PELLARIN_SO names the built module; the module registers itself through its
    // exported entry inside a temporary registry.
    test_support::TempRegistry registry;
    bool hadExport = false;
    // hadExport reports that the module exports the registration entry point at all.
    ASSERT_EQ(pa::CallDllRegisterServer(PELLARIN_SO, &hadExport), pa::S_OK);
    EXPECT_TRUE(hadExport);
    // The registered server path must equal the canonical path of the module file.
    EXPECT_EQ(pa::InprocServerOf(pa::CLSID_PrintX),
              std::filesystem::canonical(PELLARIN_SO).string());

    // Objects are created both by ProgID and by the "clsid:" form of the class id.
    for (const char* name : {"Pellarin2.PrintX", "clsid:9A7C6EC4-F97A-4660-B6BF-C65D3688B2A3"}) {
        pa::Ref<pa::Dispatch> object;
        ASSERT_EQ(pa::CreateObject(name, object), pa::S_OK) << name;
        ASSERT_TRUE(object);
        // A call that reaches the object's own code inside the module.
        EXPECT_EQ(CallByName(*object, "SETINVOICESIZE", {"190", "1l0"}), pa::DISP_E_EXCEPTION);
        EXPECT_EQ(object->LastErrorText(), "'1l0' is not a valid integer value");
        EXPECT_EQ(CallByName(*object, "setInvoiceSize", {"190", "110"}), pa::S_OK);
        // A successful call clears the previous error text.
        EXPECT_EQ(object->LastErrorText(), "");
        // Its events are found as the bridge finds them, and its files are
        // those of its own folder: the template shipped beside it.
        pa::Ref<pa::ConnectionPoint> point;
        ASSERT_EQ(pa::FindConnectionPointOf(object.get(), "", point), pa::S_OK);
        // Adopt keeps the test's own reference and the Ref copy hands Advise another, so
        // sink->calls can still be read after the call.
        auto sink = pa::Ref<RecordingSink>::Adopt(new RecordingSink());
        uint32_t cookie = 0;
        ASSERT_EQ(point->Advise(pa::Ref<pa::Dispatch>(sink), &cookie), pa::S_OK);
        // Loading the template raises exactly one LoadingPTEvent during the call, whose first two
        // arguments are the invoice size 190 and 110 set by the earlier setInvoiceSize call.
        ASSERT_EQ(CallByName(*object, "setInvoiceSort", {"entertainment.xml"}), pa::S_OK);
        ASSERT_EQ(sink->calls.size(), 1u);
        EXPECT_EQ(sink->calls[0].dispId, printctl::dispid::LoadingPTEvent);
        EXPECT_EQ(sink->calls[0].args.at(0), pa::Variant(int32_t{190}));
        EXPECT_EQ(sink->calls[0].args.at(1), pa::Variant(int32_t{110}));
    }
}
#endif

}  // namespace
