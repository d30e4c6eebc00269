// The type library of the control: the members of IPrintX and
// IPrintXEvents with their DISPIDs and parameters, and the look-ups by name
// and by DISPID.
#include "platform/text/text.h"
#include "printctl/qt/PrintXImpl2.h"
#include "printctl/qt/PrintXParts.h"

namespace printctl {
namespace printx {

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
    InterfaceInfo printX{
        "IPrintX",
        IID_IPrintX,
        "Dispatch interface for PrintX Object",
        true,
        {
            {dispid::Put, "Put", M, {{"value", P::Variant}}},
            {dispid::Setting,
             "Setting",
             M,
             {{"strTemplate", P::Bstr},
              {"pageWidth", P::Long},
              {"pageHeight", P::Long},
              {"orientation", P::Long},
              {"userPage", P::Long}}},
            {dispid::printPreview, "printPreview", M,
             bstrs({"strTemplate", "imagePath2", "imageBg"})},
            {dispid::print,
             "print",
             M,
             {{"IsSetupDialog", P::Long},
              {"strTemplate", P::Bstr},
              {"strImageTwoPath", P::Bstr},
              {"Ret", P::Variant, true}}},
            {dispid::Rectangle, "Rectangle", M, longs({"X1", "Y1", "X2", "Y2"})},
            {dispid::Line, "Line", M, longs({"X1", "Y1", "X2", "Y2"})},
            {dispid::PrintTxtToLPT,
             "PrintTxtToLPT",
             M,
             {{"strTxt", P::Bstr}, {"Ret", P::Variant, true}}},
            {dispid::setInvoiceSize, "setInvoiceSize", M,
             bstrs({"lInvoiceWidth", "lInvoiceHeight"})},
            {dispid::PutItem, "PutItem", M, {{"value", P::Variant}}},
            {dispid::resetLPTPort, "resetLPTPort", M, {}},
            {dispid::SetCurrentPrinterPort, "SetCurrentPrinterPort", M,
             bstrs({"CurrentPrinter", "CurrentPrinterPort", "SiZhi", "QieZhi", "BlackMark",
                    "Unidirection", "InvoiceWidth", "CutLineToBlack", "PrintToBlack",
                    "BlackToBlack"})},
            {dispid::LineItem, "LineItem", M, longs({"X1", "Y1", "X2", "Y2"})},
            {dispid::ResetDelfault, "ResetDelfault", M, {}},
            {dispid::CurrentPrinter,
             "CurrentPrinter",
             MemberKind::PropertyGet,
             {{"value", P::Variant, true}}},
            {dispid::SetCurrentPrinter, "SetCurrentPrinter", M,
             bstrs({"strInvoiceSort", "strCurrentPrint", "strPrint2d", "strPOffsetX", "strPOffsetY",
                    "strPItemLineHeight", "strInvoiceWidth", "strInvoiceHeight", "strTemplate",
                    "strPBKPic", "strCustomPaper"})},
            {dispid::PingTuiCurrentPrinter,
             "PingTuiCurrentPrinter",
             MemberKind::PropertyGet,
             {{"value", P::Long, true}}},
            {dispid::setInvoiceSort, "setInvoiceSort", M, bstrs({"strTemplate"})},
            {dispid::printPOS, "printPOS", M, {{"Ret", P::Variant, true}}},
            {dispid::setPrinterType, "setPrinterType", M, longs({"prntrType"})},
        }};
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

size_t MemberInfo::InputCount() const {
    size_t n = 0;
    for (const auto& p : params) n += p.retval ? 0 : 1;
    return n;
}

bool MemberInfo::HasRetval() const { return !params.empty() && params.back().retval; }

const TypeLibraryInfo& TypeLibrary() {
    static const TypeLibraryInfo library = BuildTypeLibrary();
    return library;
}

const MemberInfo* FindMember(const InterfaceInfo& iface, std::string_view name) {
    for (const auto& m : iface.members) {
        if (EqualsNoCase(m.name, name)) return &m;
    }
    return nullptr;
}

const MemberInfo* FindMember(const InterfaceInfo& iface, int32_t dispId) {
    for (const auto& m : iface.members) {
        if (m.dispId == dispId) return &m;
    }
    return nullptr;
}

}  // namespace printctl
