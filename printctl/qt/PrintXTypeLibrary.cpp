// The type library of the control: the members of IPrintX and
// IPrintXEvents with their DISPIDs and parameters, what a script call of
// each IPrintX method runs, and the look-ups by name and by DISPID.
#include "platform/text/text.h"
#include "printctl/qt/PrintXImpl2.h"
#include "printctl/qt/PrintXParts.h"

namespace printctl {
namespace printx {

// The list is rebuilt on every call from the IPrintXEvents rows. It keeps each event's DISPID,
// name and parameter names in declaration order and drops the parameter types and retval flags.
std::vector<pa::EventInfo> EventTable() {
    std::vector<pa::EventInfo> table;
    for (const auto& m : TypeLibrary().events.members) {
        pa::EventInfo e;
        e.dispId = m.dispId;
        e.name = m.name;
        for (const auto& p : m.params) e.params.push_back(p.name);
        table.push_back(std::move(e));
    }
    return table;
}

}  // namespace printx

using platform::text::EqualsNoCase;

namespace {

// This runs once, through the static in TypeLibrary. The longs and bstrs helpers build parameter
// lists of a single type with no retval.
TypeLibraryInfo BuildTypeLibrary() {
    using P = ParamType;
    auto longs = [](std::initializer_list<const char*> names) {
        std::vector<ParamInfo> v;
        for (const char* n : names) v.push_back({n, P::Long});
        return v;
    };
    auto bstrs = [](std::initializer_list<const char*> names) {
        std::vector<ParamInfo> v;
        for (const char* n : names) v.push_back({n, P::Bstr});
        return v;
    };
    const auto M = MemberKind::Method;
    // One row per method: DISPID, name, kind, parameters and what a script
    // call runs.
    using A = const MemberArgs&;
    InterfaceInfo printX{
        "IPrintX",
        IID_IPrintX,
        "Dispatch interface for PrintX Object",
        true,
        {
            {1,
             "Put",
             M,
             {{"value", P::Variant}},
             [](PrintX& x, A a, pa::Variant&) { return x.Put(a.Value(0)); }},
            {2,
             "Setting",
             M,
             {{"strTemplate", P::Bstr},
              {"pageWidth", P::Long},
              {"pageHeight", P::Long},
              {"orientation", P::Long},
              {"userPage", P::Long}},
             [](PrintX& x, A a, pa::Variant&) {
                 // Each index must match the parameter's position in its row: strTemplate is
                 // first, so it is Text(0), and pageWidth, second, is Long(1). Reordering a row
                 // without changing its lambda would pass the wrong values.
                 return x.Setting(a.Text(0), a.Long(1), a.Long(2), a.Long(3), a.Long(4));
             }},
            {3, "printPreview", M, bstrs({"strTemplate", "imagePath2", "imageBg"}),
             [](PrintX& x, A a, pa::Variant&) {
                 return x.printPreview(a.Text(0), a.Text(1), a.Text(2));
             }},
            {4,
             "print",
             M,
             {{"IsSetupDialog", P::Long},
              {"strTemplate", P::Bstr},
              {"strImageTwoPath", P::Bstr},
              {"Ret", P::Variant, true}},
             [](PrintX& x, A a, pa::Variant& ret) {
                 return x.print(a.Long(0), a.Text(1), a.Text(2), &ret);
             }},
            {5, "Rectangle", M, longs({"X1", "Y1", "X2", "Y2"}),
             [](PrintX& x, A a, pa::Variant&) {
                 return x.Rectangle(a.Long(0), a.Long(1), a.Long(2), a.Long(3));
             }},
            {6, "Line", M, longs({"X1", "Y1", "X2", "Y2"}),
             [](PrintX& x, A a, pa::Variant&) {
                 return x.Line(a.Long(0), a.Long(1), a.Long(2), a.Long(3));
             }},
            {7,
             "PrintTxtToLPT",
             M,
             {{"strTxt", P::Bstr}, {"Ret", P::Variant, true}},
             [](PrintX& x, A a, pa::Variant& ret) { return x.PrintTxtToLPT(a.Text(0), &ret); }},
            {8, "setInvoiceSize", M, bstrs({"lInvoiceWidth", "lInvoiceHeight"}),
             [](PrintX& x, A a, pa::Variant&) { return x.setInvoiceSize(a.Text(0), a.Text(1)); }},
            {9,
             "PutItem",
             M,
             {{"value", P::Variant}},
             [](PrintX& x, A a, pa::Variant&) { return x.PutItem(a.Value(0)); }},
            {10,
             "resetLPTPort",
             M,
             {},
             [](PrintX& x, A, pa::Variant&) { return x.resetLPTPort(); }},
            {11, "SetCurrentPrinterPort", M,
             bstrs({"CurrentPrinter", "CurrentPrinterPort", "SiZhi", "QieZhi", "BlackMark",
                    "Unidirection", "InvoiceWidth", "CutLineToBlack", "PrintToBlack",
                    "BlackToBlack"}),
             [](PrintX& x, A a, pa::Variant&) {
                 return x.SetCurrentPrinterPort(a.Text(0), a.Text(1), a.Text(2), a.Text(3),
                                                a.Text(4), a.Text(5), a.Text(6), a.Text(7),
                                                a.Text(8), a.Text(9));
             }},
            {12, "LineItem", M, longs({"X1", "Y1", "X2", "Y2"}),
             [](PrintX& x, A a, pa::Variant&) {
                 return x.LineItem(a.Long(0), a.Long(1), a.Long(2), a.Long(3));
             }},
            {13,
             "ResetDelfault",
             M,
             {},
             [](PrintX& x, A, pa::Variant&) { return x.ResetDelfault(); }},
            {14,
             "CurrentPrinter",
             MemberKind::PropertyGet,
             {{"value", P::Variant, true}},
             [](PrintX& x, A, pa::Variant& ret) { return x.CurrentPrinter(&ret); }},
            {15, "SetCurrentPrinter", M,
             bstrs({"strInvoiceSort", "strCurrentPrint", "strPrint2d", "strPOffsetX", "strPOffsetY",
                    "strPItemLineHeight", "strInvoiceWidth", "strInvoiceHeight", "strTemplate",
                    "strPBKPic", "strCustomPaper"}),
             [](PrintX& x, A a, pa::Variant&) {
                 return x.SetCurrentPrinter(a.Text(0), a.Text(1), a.Text(2), a.Text(3), a.Text(4),
                                            a.Text(5), a.Text(6), a.Text(7), a.Text(8), a.Text(9),
                                            a.Text(10));
             }},
            {16,
             "PingTuiCurrentPrinter",
             MemberKind::PropertyGet,
             {{"value", P::Long, true}},
             [](PrintX& x, A, pa::Variant& ret) {
                 // The retval is a Long, so the value goes through a local int32_t. It is copied
                 // into ret only when the call succeeds, and otherwise ret is left untouched.
                 int32_t value = 0;
                 const pa::HRESULT hr = x.PingTuiCurrentPrinter(&value);
                 if (pa::Succeeded(hr)) ret = value;
                 return hr;
             }},
            {17, "setInvoiceSort", M, bstrs({"strTemplate"}),
             [](PrintX& x, A a, pa::Variant&) { return x.setInvoiceSort(a.Text(0)); }},
            {18,
             "printPOS",
             M,
             {{"Ret", P::Variant, true}},
             [](PrintX& x, A, pa::Variant& ret) { return x.printPOS(&ret); }},
            {19, "setPrinterType", M, longs({"prntrType"}),
             [](PrintX& x, A a, pa::Variant&) { return x.setPrinterType(a.Long(0)); }},
        }};
    // The event rows carry no call because scripts only receive these. The non-dual flag marks a
    // pure dispinterface, and the DISPIDs come from the dispid namespace so that the firing code
    // and the table agree.
    InterfaceInfo events{"IPrintXEvents",
                         DIID_IPrintXEvents,
                         "Events interface for PrintX Object",
                         false,
                         {
                             {dispid::IniParamEvent, "IniParamEvent", M,
                              bstrs({"CurrentPrinter", "CurrentPrinterPort", "SiZhi", "QieZhi",
                                     "BlackMark", "Unidirection", "InvoiceWidth", "CutLineToBlack",
                                     "PrintToBlack", "BlackToBlack"})},
                             {dispid::IniPTEvent,
                              "IniPTEvent",
                              M,
                              {{"InvoiceWidth", P::Long},
                               {"InvoiceHeight", P::Long},
                               {"POffsetX", P::Float},
                               {"POffsetY", P::Float},
                               {"PItemLineHeight", P::Float},
                               {"CurrentPrinter", P::Bstr},
                               {"InvoiceSort", P::Long},
                               {"Print2d", P::Long},
                               {"PaperContinued", P::Long}}},
                             {dispid::LoadingPTEvent,
                              "LoadingPTEvent",
                              M,
                              {{"InvoiceWidth", P::Long},
                               {"InvoiceHeight", P::Long},
                               {"POffsetX", P::Float},
                               {"POffsetY", P::Float},
                               {"PItemLineHeight", P::Float},
                               {"CurrentPrinter", P::Bstr},
                               {"Print2d", P::Long},
                               {"PaperContinued", P::Long}}},
                         }};
    // The library is version 1.0 with locale 0 and imports stdole2.
    return TypeLibraryInfo{"Pellarin2",
                           "Pellarin2 Library",
                           LIBID_Pellarin2,
                           1,
                           0,
                           0,
                           "stdole2",
                           std::move(printX),
                           std::move(events),
                           "PrintX",
                           "PrintX Object"};
}

}  // namespace

// For example, print has four parameters with Ret as the retval, which gives 3; Put gives 1, and
// printPOS and CurrentPrinter give 0.
size_t MemberInfo::InputCount() const {
    size_t n = 0;
    for (const auto& p : params) n += p.retval ? 0 : 1;
    return n;
}

// Only the last parameter is checked, because a retval is always declared last. A member with no
// parameters has no retval.
bool MemberInfo::HasRetval() const { return !params.empty() && params.back().retval; }

// The function-local static is built on the first call, and C++ makes that initialisation
// thread-safe. Every caller shares the one object, so the pointers FindMember returns stay valid
// for the program's life.
const TypeLibraryInfo& TypeLibrary() {
    static const TypeLibraryInfo library = BuildTypeLibrary();
    return library;
}

// The search is a linear scan that ignores letter case; for example, "PRINT" finds print (DISPID
// 4) and not printPOS or printPreview. All 19 IPrintX names differ even ignoring case, so at most
// one can match.
const MemberInfo* FindMember(const InterfaceInfo& iface, std::string_view name) {
    for (const auto& m : iface.members) {
        if (EqualsNoCase(m.name, name)) return &m;
    }
    return nullptr;
}

// IPrintX uses DISPIDs 1 to 19 and IPrintXEvents 1 to 3, so an id such as 0 or 20 gives null.
const MemberInfo* FindMember(const InterfaceInfo& iface, int32_t dispId) {
    for (const auto& m : iface.members) {
        if (m.dispId == dispId) return &m;
    }
    return nullptr;
}

}  // namespace printctl
