// The print control's automation server: the type library of IPrintX and
// IPrintXEvents, the class factory of PrintX, registration, and the PrintX
// object that pages create ("Pellarin2.PrintX", or by its class id) to hand
// over invoice data and print it. The class's code is in PrintXImpl2.cpp
// (the object and its dispatch), PrintXTypeLibrary.cpp, PrintXFactory.cpp
// (class factory and registration), PrintXData.cpp (fields, templates,
// settings) and PrintXPrint.cpp (printing, preview, receipt).
//
// Module-wide: the module folder (the folder of Pellarin.so with a trailing
// "/", on which every file path of the control is built), the lock count
// (live objects plus server locks) and the cached class factory. The print
// records live in the module's print state (PrintState.h).
//
// Every IPrintX method answers S_OK and reports its outcome in a "Ret" value,
// in events or in message boxes captioned "提示"; a text that is not a valid
// number where one is needed ends the call with DISP_E_EXCEPTION, and
// LastErrorText() then gives the conversion error's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/automation.h"
#include "platform/automation/classes.h"
#include "platform/automation/connection.h"
#include "printctl/core/ModuleFolder.h"
#include "printctl/core/StrictNumbers.h"

namespace printctl {

namespace pa = platform::automation;

// --- Identifiers -------------------------------------------------------------

inline constexpr const char* LIBID_Pellarin2 = "{5B723435-0E55-429E-8D0E-09C2957EF940}";
inline constexpr const char* IID_IPrintX = "{FB235E9E-98F9-4B52-9B64-7ACA3FD0A298}";
inline constexpr const char* DIID_IPrintXEvents = "{AB1FA059-BE50-45B2-A447-1106FBEDB538}";

// Interface names that QueryInterface answers besides "IUnknown" and
// "IDispatch" (IPrintX is answered by its name and by IID_IPrintX).
inline constexpr const char* kIPrintX = "IPrintX";
inline constexpr const char* kIConnectionPointContainer = "IConnectionPointContainer";
inline constexpr const char* kIObjectSafety = "IObjectSafety";
inline constexpr const char* kIProvideClassInfo = "IProvideClassInfo";
inline constexpr const char* kIProvideClassInfo2 = "IProvideClassInfo2";

inline constexpr const char* kClassDescription = "Pellarin control";
inline constexpr const char* kThreadingModel = "Apartment";
inline constexpr const char* kTypeLibVersion = "1.0";

// Safety options.
inline constexpr uint32_t INTERFACESAFE_FOR_UNTRUSTED_CALLER = 1;
inline constexpr uint32_t INTERFACESAFE_FOR_UNTRUSTED_DATA = 2;
inline constexpr uint32_t kSupportedSafetyOptions = 3;

// --- Type library ----------------------------------------------------------------

enum class ParamType { Variant, Bstr, Long, Float };

struct ParamInfo {
    const char* name;
    ParamType type;
    bool retval = false;  // the "out, retval" parameter that script sees as the result
};

enum class MemberKind { Method, PropertyGet };

class PrintX;

// A script call's arguments converted to the member's parameter types, by
// position in declaration order: a Long parameter's value is Long(i), a
// Bstr's Text(i), a Variant's or Float's Value(i).
struct MemberArgs {
    std::vector<int32_t> longs;
    std::vector<std::string> texts;
    std::vector<const pa::Variant*> values;

    int32_t Long(size_t i) const { return longs[i]; }
    const std::string& Text(size_t i) const { return texts[i]; }
    const pa::Variant& Value(size_t i) const { return *values[i]; }
};

// What a script call of a member runs; `ret` becomes the result when the
// member has a retval and the call succeeds.
using MemberCall = pa::HRESULT (*)(PrintX& object, const MemberArgs& args, pa::Variant& ret);

struct MemberInfo {
    int32_t dispId;
    const char* name;
    MemberKind kind;
    std::vector<ParamInfo> params;  // in declaration order, the retval last
    MemberCall call = nullptr;      // IPrintX's members; null for events
    // The parameters that script passes (all but the retval).
    size_t InputCount() const;
    bool HasRetval() const;
};

struct InterfaceInfo {
    const char* name;
    const char* iid;
    const char* helpString;
    bool dual;  // false: a pure dispinterface
    std::vector<MemberInfo> members;
};

struct TypeLibraryInfo {
    const char* name;  // "Pellarin2"
    const char* helpString;
    const char* libid;
    int major, minor;
    int locale;
    const char* importedLibrary;  // "stdole2"
    InterfaceInfo printX;         // IPrintX: 19 methods
    InterfaceInfo events;         // IPrintXEvents: 3 events
    const char* coclassName;      // "PrintX"
    const char* coclassHelpString;
};

// The one static type library of the control.
const TypeLibraryInfo& TypeLibrary();

// A member by name in any letter case, as a type library matches names;
// null when the interface has none.
const MemberInfo* FindMember(const InterfaceInfo& iface, std::string_view name);
// A member by DISPID; null when none.
const MemberInfo* FindMember(const InterfaceInfo& iface, int32_t dispId);

// DISPIDs of IPrintXEvents (IPrintX's are in its rows of the type library).
namespace dispid {
inline constexpr int32_t IniParamEvent = 1, IniPTEvent = 2, LoadingPTEvent = 3;
}  // namespace dispid

// --- Module --------------------------------------------------------------------------

// The module folder (ModuleFolder, SetModuleFolder, TemplatePath) is in
// printctl/core/ModuleFolder.h.

// Live objects plus server locks.
long LockCount();

// What the module's exports do (Pellarin.so forwards to these).
// S_OK when the lock count is 0, else S_FALSE.
pa::HRESULT CanUnloadNow();
// The cached class factory of PrintX asked for `iid`; E_POINTER for a null
// `out`, CLASS_E_CLASSNOTAVAILABLE for another class id.
pa::HRESULT GetClassObject(const char* clsid, const char* iid, void** out);
// Writes the class keys of PrintX for the library at `libraryPath`, its
// "Version" and "Typelib" subkeys and "TypeLib\{LIBID}\1.0".
pa::HRESULT RegisterServer(const std::string& libraryPath);
// Deletes the class key and the ProgID key; the type library key stays.
pa::HRESULT UnregisterServer();

// --- The object ---------------------------------------------------------------------

// What the print methods need of the object's safety options (IObjectSafety).
class ObjectSafety {
public:
    virtual ~ObjectSafety() = default;
    // E_POINTER for a null output; for an interface the object does not
    // answer, both outputs 0 and the query's failure code.
    virtual pa::HRESULT GetInterfaceSafetyOptions(const pa::IID& iid, uint32_t* supported,
                                                  uint32_t* enabled) = 0;
    // E_NOINTERFACE for an interface the object does not answer, E_FAIL for
    // a mask with bits other than 1 and 2 (nothing changes).
    virtual pa::HRESULT SetInterfaceSafetyOptions(const pa::IID& iid, uint32_t mask,
                                                  uint32_t enabled) = 0;
};

// Class information (IProvideClassInfo2).
class ProvideClassInfo {
public:
    virtual ~ProvideClassInfo() = default;
    virtual const TypeLibraryInfo& GetClassInfo() const = 0;
    // The default outgoing interface: DIID_IPrintXEvents.
    virtual std::string GetGUID() const = 0;
};

// One PrintX object. Scripts reach it through Dispatch (names in any letter
// case, or DISPIDs); tests may call the methods directly. Results ("out"
// parameters) are VT_I4 variants unless said otherwise.
class PrintX : public pa::Dispatch,
               public pa::ConnectionPointContainer,
               public ObjectSafety,
               public ProvideClassInfo {
public:
    PrintX();
    ~PrintX() override;

    // Unknown / Dispatch
    pa::HRESULT QueryInterface(const pa::IID& iid, void** out) override;
    pa::HRESULT GetIDsOfNames(const std::vector<std::string>& names,
                              std::vector<int32_t>& ids) override;
    pa::HRESULT Invoke(int32_t dispId, uint16_t flags, const pa::DispParams* params,
                       pa::Variant* result) override;
    CallForm FormOf(int32_t dispId) const override;
    // CurrentPrinter and PingTuiCurrentPrinter: pages read them as properties.
    bool IsPropertyGet(int32_t dispId) const override {
        const MemberInfo* m = FindMember(TypeLibrary().printX, dispId);
        return m && m->kind == MemberKind::PropertyGet;
    }
    std::string LastErrorText() const override { return lastError_; }

    // ObjectSafety
    pa::HRESULT GetInterfaceSafetyOptions(const pa::IID& iid, uint32_t* supported,
                                          uint32_t* enabled) override;
    pa::HRESULT SetInterfaceSafetyOptions(const pa::IID& iid, uint32_t mask,
                                          uint32_t enabled) override;
    // ProvideClassInfo
    const TypeLibraryInfo& GetClassInfo() const override { return TypeLibrary(); }
    std::string GetGUID() const override { return DIID_IPrintXEvents; }

    // ConnectionPointContainer: one point, for DIID_IPrintXEvents (at most 5
    // sinks; each event calls every sink's Invoke with its DISPID).
    pa::HRESULT FindConnectionPoint(const pa::IID& iid, pa::Ref<pa::ConnectionPoint>& out) override;
    std::vector<pa::Ref<pa::ConnectionPoint>> ConnectionPoints() override;

    // --- IPrintX -------------------------------------------------------------
    pa::HRESULT Put(const pa::Variant& value);
    pa::HRESULT Setting(const std::string& strTemplate, int32_t pageWidth, int32_t pageHeight,
                        int32_t orientation, int32_t userPage);
    pa::HRESULT printPreview(const std::string& strTemplate, const std::string& imagePath2,
                             const std::string& imageBg);
    pa::HRESULT print(int32_t isSetupDialog, const std::string& strTemplate,
                      const std::string& strImageTwoPath, pa::Variant* ret);
    pa::HRESULT Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    pa::HRESULT Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    pa::HRESULT PrintTxtToLPT(const std::string& strTxt, pa::Variant* ret);
    pa::HRESULT setInvoiceSize(const std::string& width, const std::string& height);
    pa::HRESULT PutItem(const pa::Variant& value);
    pa::HRESULT resetLPTPort();
    pa::HRESULT SetCurrentPrinterPort(const std::string& currentPrinter,
                                      const std::string& currentPrinterPort,
                                      const std::string& siZhi, const std::string& qieZhi,
                                      const std::string& blackMark, const std::string& unidirection,
                                      const std::string& invoiceWidth,
                                      const std::string& cutLineToBlack,
                                      const std::string& printToBlack,
                                      const std::string& blackToBlack);
    pa::HRESULT LineItem(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    pa::HRESULT ResetDelfault();
    // value: an array of the installed printers' names (strings).
    pa::HRESULT CurrentPrinter(pa::Variant* value);
    pa::HRESULT SetCurrentPrinter(const std::string& strInvoiceSort,
                                  const std::string& strCurrentPrint, const std::string& strPrint2d,
                                  const std::string& strPOffsetX, const std::string& strPOffsetY,
                                  const std::string& strPItemLineHeight,
                                  const std::string& strInvoiceWidth,
                                  const std::string& strInvoiceHeight,
                                  const std::string& strTemplate, const std::string& strPBKPic,
                                  const std::string& strCustomPaper);
    pa::HRESULT PingTuiCurrentPrinter(int32_t* value);
    pa::HRESULT setInvoiceSort(const std::string& strTemplate);
    pa::HRESULT printPOS(pa::Variant* ret);
    pa::HRESULT setPrinterType(int32_t type);

    // --- Members ---------------------------------------------------------------
    uint32_t EnabledSafetyOptions() const { return safety_; }
    int cutBase = 0, startBase = 0;               // receipt calibration bases
    int cutPosition = 0, printStartPosition = 0;  // sent to the receipt printer
    double paperWidth = 0, paperHeight = 0;       // inches, Setting
    int paperIsA4 = 0;                            // Setting
    double invoiceWidth = 0, invoiceHeight = 0;   // inches, setInvoiceSize

private:
    pa::HRESULT Fail(std::string text);  // DISP_E_EXCEPTION with the text
    pa::HRESULT Dispatched(const MemberInfo& m, const pa::DispParams& params, pa::Variant* result);

    uint32_t safety_ = 0;
    std::string lastError_;
    pa::Ref<pa::ConnectionPoint> events_;
};

// A new PrintX object asked for `iid` (one reference owned by the caller),
// as the class factory creates it; tests use it without loading the module.
pa::HRESULT CreatePrintX(const pa::IID& iid, void** out);
pa::Ref<PrintX> NewPrintX();

// A property of a script object by name; nullopt when it cannot be read.
std::optional<pa::Variant> ReadProperty(pa::Dispatch& object, const std::string& name);

// The strict readings of the method arguments (StrictInteger, StrictReal and
// their error texts) are in printctl/core/StrictNumbers.h.

}  // namespace printctl
