/*
 * Exercises the automation layer through its public calls: reference counting and interface lookup
 * on a Dispatch, Variant equality, class id normalising, and class registration against the test's
 * own registry. It also covers creating objects from fixture libraries copied into a temporary
 * folder. The AutomationClasses fixture supplies the folder and registry. Its Copy and Default
 * helpers let a test place a library under a chosen name and read back what a registration wrote.
 * CreateObject and CallDllRegisterServer are checked on success and then on each failure result in
 * turn.
 */
#include "platform/automation/automation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/automation/classes.h"
#include "platform/automation/classids.h"
#include "platform/registry/registry.h"
#include "support/fixtures/temp_dir.h"

namespace pa = platform::automation;
namespace reg = platform::registry;
namespace fs = std::filesystem;

namespace {

// A temporary folder for library copies, and a registry of the test's own.
class AutomationClasses : public ::testing::Test {
protected:
    // A copy of a fixture library in the temporary folder.
    std::string Copy(const char* from, const std::string& name) {
        const fs::path to = dir_ / name;
        // overwrite_existing keeps copy_file from throwing when a test copies a fixture to a name
        // it has already used.
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        return to.string();
    }
    // Reads the value GetString gives for an empty name; nullopt means the key itself could not be
    // opened, so a missing key is told apart from any stored value.
    std::optional<std::string> Default(const std::string& path) {
        auto key = reg::Key::Open(reg::Hive::ClassesRoot, path);
        if (!key) return std::nullopt;
        return key->GetString("");
    }
    // gtest builds a new fixture object for each TEST_F, so every test starts with a folder and
    // registry of its own.
    test_support::TempDir dir_{"automation"};
    test_support::TempRegistry registry_;
};

// A Dispatch whose destructor increments a counter the test owns, so a test sees exactly which
// Release deletes it. It refuses every name and member.
class Counted : public pa::Dispatch {
public:
    explicit Counted(int* deleted) : deleted_(deleted) {}
    ~Counted() override { ++*deleted_; }
    pa::HRESULT GetIDsOfNames(const std::vector<std::string>&, std::vector<int32_t>&) override {
        return pa::DISP_E_UNKNOWNNAME;
    }
    pa::HRESULT Invoke(int32_t, uint16_t, const pa::DispParams*, pa::Variant*) override {
        return pa::DISP_E_MEMBERNOTFOUND;
    }

private:
    int* deleted_;
};

}  // namespace

// The object starts with one reference. Each successful QueryInterface adds one, so after two
// lookups the count is 3. Three Releases then count 2, 1, 0, and only the last one deletes.
TEST(AutomationUnknown, QueryInterfaceAnswersItsInterfacesAndCounts) {
    int deleted = 0;
    auto* obj = new Counted(&deleted);
    void* p = nullptr;
    EXPECT_EQ(obj->QueryInterface("IDispatch", &p), pa::S_OK);
    EXPECT_EQ(p, static_cast<pa::Dispatch*>(obj));
    EXPECT_EQ(obj->QueryInterface("IUnknown", &p), pa::S_OK);
    EXPECT_EQ(p, static_cast<pa::Unknown*>(obj));
    EXPECT_EQ(obj->RefCount(), 3u);
    // A failed lookup sets the out pointer to null and leaves the count at 3.
    EXPECT_EQ(obj->QueryInterface("IClassFactory", &p), pa::E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(obj->QueryInterface("IDispatch", nullptr), pa::E_POINTER);
    EXPECT_EQ(obj->Release(), 2u);
    EXPECT_EQ(obj->Release(), 1u);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(obj->Release(), 0u);
    EXPECT_EQ(deleted, 1);
}

TEST(AutomationVariant, EqualityComparesTypeAndValue) {
    int deleted = 0;
    auto a = pa::Ref<pa::Dispatch>::Adopt(new Counted(&deleted));
    auto b = pa::Ref<pa::Dispatch>::Adopt(new Counted(&deleted));
    using V = pa::Variant;
    EXPECT_EQ(V(), V());
    EXPECT_EQ(V::MakeNull(), V::MakeNull());
    // An empty Variant and a null one are different values.
    EXPECT_NE(V(), V::MakeNull());
    EXPECT_EQ(V(int32_t{1}), V(int32_t{1}));
    // Equality needs the same type as well as the same value, so int 1 differs from 1.0, true and
    // "1".
    EXPECT_NE(V(int32_t{1}), V(1.0));
    EXPECT_NE(V(int32_t{1}), V(true));
    EXPECT_NE(V(int32_t{1}), V("1"));
    EXPECT_EQ(V("中文"), V(std::string("中文")));
    // Arrays compare element by element, and a different length alone makes them unequal.
    EXPECT_EQ(V(std::vector<V>{V("a"), V(int32_t{2})}), V(std::vector<V>{V("a"), V(int32_t{2})}));
    EXPECT_NE(V(std::vector<V>{V("a")}), V(std::vector<V>{V("a"), V("a")}));
    // Object variants compare by the object they hold: two Counted objects that behave alike are
    // still unequal.
    EXPECT_EQ(V(a), V(a));
    EXPECT_NE(V(a), V(b));
}

// Bare, braced and "CLSID:"-prefixed forms in any case all come back braced and upper-case. A
// digit short, an underscore separator, a non-hex digit or a ProgID each give nullopt.
TEST(AutomationClassId, Normalised) {
    const std::string id = "{D1BC0F5A-42DF-4B43-89E7-EC72B9EB23A2}";
    EXPECT_EQ(pa::NormalizeClassId(id), id);
    EXPECT_EQ(pa::NormalizeClassId("d1bc0f5a-42df-4b43-89e7-ec72b9eb23a2"), id);
    EXPECT_EQ(pa::NormalizeClassId("CLSID:{d1bc0f5a-42df-4b43-89e7-ec72b9eb23a2}"), id);
    EXPECT_EQ(pa::NormalizeClassId("{D1BC0F5A-42DF-4B43-89E7-EC72B9EB23A}"), std::nullopt);
    EXPECT_EQ(pa::NormalizeClassId("{D1BC0F5A_42DF-4B43-89E7-EC72B9EB23A2}"), std::nullopt);
    EXPECT_EQ(pa::NormalizeClassId("{G1BC0F5A-42DF-4B43-89E7-EC72B9EB23A2}"), std::nullopt);
    EXPECT_EQ(pa::NormalizeClassId("Pellarin2.PrintX"), std::nullopt);
    EXPECT_EQ(pa::NormalizeClassId(pa::CLSID_PrintX), std::string(pa::CLSID_PrintX));
}

TEST_F(AutomationClasses, RegisterClassWritesTheClassAndProgIdKeys) {
    pa::ClassRegistration r;
    // Given lower-case and without braces, the id is stored under its normalised form.
    r.clsid = "d1bc0f5a-42df-4b43-89e7-ec72b9eb23a2";
    r.progId = "Fixture.Adder";
    r.description = "Fixture class";
    r.libraryPath = "/opt/x/lib.so";
    ASSERT_EQ(pa::RegisterClass(r), pa::S_OK);
    const std::string key = "CLSID\\{D1BC0F5A-42DF-4B43-89E7-EC72B9EB23A2}";
    EXPECT_EQ(Default(key), "Fixture class");
    EXPECT_EQ(Default(key + "\\InprocServer32"), "/opt/x/lib.so");
    EXPECT_EQ(reg::Key::Open(reg::Hive::ClassesRoot, key + "\\InprocServer32")
                  ->GetString("ThreadingModel"),
              "Apartment");
    EXPECT_EQ(Default(key + "\\ProgID"), "Fixture.Adder");
    EXPECT_EQ(Default("Fixture.Adder"), "Fixture class");
    EXPECT_EQ(Default("Fixture.Adder\\CLSID"), "{D1BC0F5A-42DF-4B43-89E7-EC72B9EB23A2}");
    // ProgID lookup ignores case.
    EXPECT_EQ(pa::ClassIdFromProgId("fixture.adder"), "{D1BC0F5A-42DF-4B43-89E7-EC72B9EB23A2}");
    EXPECT_EQ(pa::InprocServerOf(r.clsid), "/opt/x/lib.so");

    ASSERT_EQ(pa::UnregisterClass(r.clsid, r.progId), pa::S_OK);
    EXPECT_FALSE(reg::Key::Open(reg::Hive::ClassesRoot, key));
    EXPECT_FALSE(reg::Key::Open(reg::Hive::ClassesRoot, "Fixture.Adder"));
    // Unregistering a class that is already gone still succeeds.
    EXPECT_EQ(pa::UnregisterClass(r.clsid, r.progId), pa::S_OK);
}

TEST_F(AutomationClasses, RegisterClassRefusesMalformedNames) {
    pa::ClassRegistration r;
    r.clsid = "{D1BC0F5A-42DF-4B43-89E7-EC72B9EB23A2}";
    r.libraryPath = "/x.so";
    // A ProgID shaped like a registry path is refused, as is a malformed class id.
    r.progId = "CLSID\\{D1BC0F5A-42DF-4B43-89E7-EC72B9EB23A2}";
    EXPECT_EQ(pa::RegisterClass(r), pa::E_INVALIDARG);
    r.progId = "Ok.Name";
    r.clsid = "not-a-guid";
    EXPECT_EQ(pa::RegisterClass(r), pa::E_INVALIDARG);
    // A refused registration writes nothing, not even the ProgID key.
    EXPECT_FALSE(reg::Key::Open(reg::Hive::ClassesRoot, "Ok.Name"));
}

TEST_F(AutomationClasses, CreateObjectLoadsTheRegisteredLibrary) {
    const std::string lib = Copy(FIXTURE_CLASS_ADDER, "adder.so");
    bool hadExport = false;
    // Registering the copy points the class at the copy's path, not the fixture's.
    ASSERT_EQ(pa::CallDllRegisterServer(lib, &hadExport), pa::S_OK);
    EXPECT_TRUE(hadExport);
    EXPECT_EQ(pa::InprocServerOf("{D1BC0F5A-42DF-4B43-89E7-EC72B9EB23A2}"), lib);

    // All three naming forms reach the same registered class.
    for (const char* name : {"Fixture.Adder", "{D1BC0F5A-42DF-4B43-89E7-EC72B9EB23A2}",
                             "clsid:D1BC0F5A-42DF-4B43-89E7-EC72B9EB23A2"}) {
        SCOPED_TRACE(name);
        pa::Ref<pa::Dispatch> obj;
        ASSERT_EQ(pa::CreateObject(name, obj), pa::S_OK);
        ASSERT_TRUE(obj);
        // A new object carries one reference, held by obj alone.
        EXPECT_EQ(obj->RefCount(), 1u);
        std::vector<int32_t> ids;
        ASSERT_EQ(obj->GetIDsOfNames({"Add"}, ids), pa::S_OK);
        // Add is called with 40 and 2 and must return 42.
        pa::DispParams params{{pa::Variant(int32_t{40}), pa::Variant(int32_t{2})}};
        pa::Variant result;
        ASSERT_EQ(obj->Invoke(ids[0], pa::DISPATCH_METHOD, &params, &result), pa::S_OK);
        EXPECT_EQ(result, pa::Variant(int32_t{42}));
    }
}

// The failures are checked in increasing depth. An unknown or path-like name fails first. Next
// comes a valid but unregistered id, then a registered missing file, then a library without the
// needed export, and last a library that serves another class.
TEST_F(AutomationClasses, CreateObjectErrors) {
    pa::Ref<pa::Dispatch> obj;
    EXPECT_EQ(pa::CreateObject("No.Such.Class", obj), pa::CO_E_CLASSSTRING);
    EXPECT_EQ(pa::CreateObject("..\\CLSID", obj), pa::CO_E_CLASSSTRING);
    EXPECT_EQ(pa::CreateObject("{D1BC0F5A-42DF-4B43-89E7-EC72B9EB23A2}", obj),
              pa::REGDB_E_CLASSNOTREG);

    pa::ClassRegistration r;
    r.clsid = "{D1BC0F5A-42DF-4B43-89E7-EC72B9EB23A2}";
    r.progId = "Fixture.Adder";
    r.libraryPath = (dir_ / "gone.so").string();
    // Registering the same class again replaces the library path. That lets each step try a
    // different library.
    ASSERT_EQ(pa::RegisterClass(r), pa::S_OK);
    EXPECT_EQ(pa::CreateObject("Fixture.Adder", obj), pa::CO_E_DLLNOTFOUND);

    r.libraryPath = Copy(FIXTURE_NOEXPORT, "noexport.so");
    ASSERT_EQ(pa::RegisterClass(r), pa::S_OK);
    EXPECT_EQ(pa::CreateObject("Fixture.Adder", obj), pa::CO_E_ERRORINDLL);

    // A library that serves another class.
    r.libraryPath = Copy(FIXTURE_CLASS_PRINTX, "printx.so");
    ASSERT_EQ(pa::RegisterClass(r), pa::S_OK);
    EXPECT_EQ(pa::CreateObject("Fixture.Adder", obj), pa::CLASS_E_CLASSNOTAVAILABLE);
    // After a failed creation obj stays empty.
    EXPECT_FALSE(obj);
}

TEST_F(AutomationClasses, CallDllRegisterServerResults) {
    // A file that exists but is not a library gives CO_E_ERRORINDLL instead of CO_E_DLLNOTFOUND.
    std::ofstream(dir_ / "garbage.so") << "not a library";
    struct Case {
        std::string path;
        pa::HRESULT hr;
        bool hadExport;
    } cases[] = {
        {(dir_ / "missing.so").string(), pa::CO_E_DLLNOTFOUND, false},
        {(dir_ / "garbage.so").string(), pa::CO_E_ERRORINDLL, false},
        {FIXTURE_NOEXPORT, pa::S_OK, false},
        {FIXTURE_REG_OK, pa::S_OK, true},
        {FIXTURE_REG_POSITIVE, pa::S_FALSE, true},
        {FIXTURE_REG_FAILURE, pa::E_FAIL, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Starting at the opposite of the expected value proves the call writes hadExport rather
        // than leaving it untouched.
        bool hadExport = !c.hadExport;
        EXPECT_EQ(pa::CallDllRegisterServer(c.path, &hadExport), c.hr);
        EXPECT_EQ(hadExport, c.hadExport);
    }
}
