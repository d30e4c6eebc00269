/*
 * Implements the PrintX scripting object and the helpers its methods share. A script call arrives
 * at Invoke, which looks the member up in the type library, checks the call flags and argument
 * count, and hands off to Dispatched. Dispatched converts each argument to its declared parameter
 * type and runs the member's call function. Each live object adds one to the module lock count
 * while it exists and owns the event connection point that its methods fire through. A method that
 * fails on a number goes through Fail, which keeps the text in lastError_ for the current call
 * only.
 */
#include "printctl/qt/PrintXImpl2.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "platform/log/log.h"
#include "platform/text/text.h"
#include "platform/ui/messagebox.h"
#include "printctl/core/Handlexmldoc.h"
#include "printctl/core/ModuleFolder.h"
#include "printctl/core/StrictNumbers.h"
#include "printctl/qt/PrintXParts.h"
#include "printctl/qt/Printoutput.h"

namespace printctl {

using namespace printx;

// --- What the methods share ------------------------------------------------------------

namespace printx {

// Shows a message box with only an OK button, the module caption and the given icon.
void ShowBox(const std::string& text, ui::Icon icon) {
    ui::MessageBoxRequest box;
    box.text = text;
    box.caption = kCaption;
    box.buttons = ui::Buttons::Ok;
    box.icon = icon;
    ui::Boxes().Show(box);
}

// A missing key gives an empty string, so callers cannot tell an absent detail from an empty one.
std::string Detail(const SettingsMap& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
}

// Reads a template by name; an empty template when the name is not a plain
// file name or the file is missing or unreadable.
AppSettings ReadTemplateNamed(std::string_view name) {
    AppSettings settings;
    if (auto path = TemplatePath(name)) Handlexmldoc::ReadTemplate(settings, *path);
    return settings;
}

}  // namespace printx

// --- The object ------------------------------------------------------------------------

namespace {

// Returned by ToLong when a real is not finite or, once rounded, falls outside the 32-bit range.
constexpr pa::HRESULT DISP_E_OVERFLOW = static_cast<pa::HRESULT>(0x8002000Au);

// Conversions of script arguments to the parameter types of the type
// library.
pa::HRESULT ToLong(const pa::Variant& v, int32_t& out) {
    // Rounds with nearbyint before the range check. Under the default rounding mode 2.5 becomes 2
    // and 3.5 becomes 4. 2147483647.4 rounds to 2147483647 and passes, but 2147483647.6 rounds to
    // 2147483648 and overflows.
    auto fromReal = [&out](double d) {
        if (!std::isfinite(d)) return DISP_E_OVERFLOW;
        const double r = std::nearbyint(d);
        if (r < -2147483648.0 || r > 2147483647.0) return DISP_E_OVERFLOW;
        out = static_cast<int32_t>(r);
        return pa::S_OK;
    };
    switch (v.type()) {
        case pa::Variant::Type::Empty:
            out = 0;
            return pa::S_OK;
        case pa::Variant::Type::I4:
            out = v.AsI4();
            return pa::S_OK;
        case pa::Variant::Type::Bool:
            out = v.AsBool() ? -1 : 0;
            return pa::S_OK;
        case pa::Variant::Type::Double:
            return fromReal(v.AsDouble());
        case pa::Variant::Type::String:
            // An integer text is tried first so that it is read exactly. A real text such as "2.6"
            // is rounded to 3, and any other text is a type mismatch.
            if (auto i = StrictInteger(v.AsString())) {
                out = *i;
                return pa::S_OK;
            }
            if (auto d = StrictReal(v.AsString())) return fromReal(*d);
            return pa::DISP_E_TYPEMISMATCH;
        default:
            return pa::DISP_E_TYPEMISMATCH;
    }
}

// Gives the shortest text that reads back to the same double, so 0.1 becomes "0.1". It gives an
// empty string if the conversion fails.
std::string RealText(double d) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// Uses the same rules as ToLong: Empty becomes "" and Bool becomes "-1" or "0". Null, objects and
// arrays are rejected.
pa::HRESULT ToText(const pa::Variant& v, std::string& out) {
    switch (v.type()) {
        case pa::Variant::Type::Empty:
            out.clear();
            return pa::S_OK;
        case pa::Variant::Type::String:
            out = v.AsString();
            return pa::S_OK;
        case pa::Variant::Type::I4:
            out = std::to_string(v.AsI4());
            return pa::S_OK;
        case pa::Variant::Type::Bool:
            out = v.AsBool() ? "-1" : "0";
            return pa::S_OK;
        case pa::Variant::Type::Double:
            out = RealText(v.AsDouble());
            return pa::S_OK;
        default:
            return pa::DISP_E_TYPEMISMATCH;
    }
}

}  // namespace

PrintX::PrintX()
    : events_(
          pa::ConnectionPoint::Make(DIID_IPrintXEvents, EventTable(), pa::kDefaultSinkCapacity)) {
    // The count is the same one that CanUnloadNow checks, so the module reports itself busy while
    // any PrintX is alive. The destructor undoes this.
    ++g_lockCount;
}

PrintX::~PrintX() {
    // The receipt port stays open between receipts; nothing may hold it once
    // the page that used it is gone.
    Printoutput::ClosePort();
    events_->DisconnectAll();
    --g_lockCount;
}

pa::HRESULT PrintX::QueryInterface(const pa::IID& iid, void** out) {
    if (!out) return pa::E_POINTER;
    *out = nullptr;
    // Every match falls through to the AddRef below, so the caller must Release the pointer it
    // gets. Unmatched ids go to the base class.
    if (iid == kIPrintX || iid == IID_IPrintX || iid == "IDispatch") {
        *out = static_cast<pa::Dispatch*>(this);
    } else if (iid == pa::kIID_IConnectionPointContainer) {
        *out = static_cast<pa::ConnectionPointContainer*>(this);
    } else if (iid == kIObjectSafety) {
        *out = static_cast<ObjectSafety*>(this);
    } else if (iid == kIProvideClassInfo || iid == kIProvideClassInfo2) {
        *out = static_cast<ProvideClassInfo*>(this);
    } else {
        return pa::Dispatch::QueryInterface(iid, out);
    }
    AddRef();
    return pa::S_OK;
}

pa::HRESULT PrintX::FindConnectionPoint(const pa::IID& iid, pa::Ref<pa::ConnectionPoint>& out) {
    out = pa::Ref<pa::ConnectionPoint>();
    // Accepts either the event interface id or its name in the type library.
    if (iid != DIID_IPrintXEvents && iid != TypeLibrary().events.name) {
        return pa::CONNECT_E_NOCONNECTION;
    }
    out = events_;
    return pa::S_OK;
}

std::vector<pa::Ref<pa::ConnectionPoint>> PrintX::ConnectionPoints() { return {events_}; }

pa::HRESULT PrintX::GetInterfaceSafetyOptions(const pa::IID& iid, uint32_t* supported,
                                              uint32_t* enabled) {
    if (!supported || !enabled) return pa::E_POINTER;
    void* p = nullptr;
    // The query only tests whether the interface is supported. The reference it adds is dropped at
    // once by the Release below.
    const pa::HRESULT hr = QueryInterface(iid, &p);
    if (pa::Failed(hr) || !p) {
        *supported = 0;
        *enabled = 0;
        return pa::Failed(hr) ? hr : pa::E_NOINTERFACE;
    }
    Release();
    *supported = kSupportedSafetyOptions;
    *enabled = safety_;
    return pa::S_OK;
}

pa::HRESULT PrintX::SetInterfaceSafetyOptions(const pa::IID& iid, uint32_t mask, uint32_t enabled) {
    void* p = nullptr;
    if (pa::Failed(QueryInterface(iid, &p)) || !p) return pa::E_NOINTERFACE;
    Release();
    // Only the bits in mask change. For example, safety_ 01 with mask 10 and enabled 10 gives 11.
    // A mask bit outside the supported set fails, and nothing is changed.
    if (mask & ~kSupportedSafetyOptions) return pa::E_FAIL;
    safety_ = (safety_ & ~mask) | (mask & enabled);
    return pa::S_OK;
}

pa::HRESULT PrintX::GetIDsOfNames(const std::vector<std::string>& names,
                                  std::vector<int32_t>& ids) {
    // Every id starts at -1, so a parameter name that matches nothing stays -1. The others are
    // still filled in, but the call then returns DISP_E_UNKNOWNNAME.
    ids.assign(names.size(), -1);
    if (names.empty()) return pa::DISP_E_UNKNOWNNAME;
    const MemberInfo* m = FindMember(TypeLibrary().printX, names[0]);
    if (!m) return pa::DISP_E_UNKNOWNNAME;
    ids[0] = m->dispId;
    // Further names are the member's parameter names.
    pa::HRESULT hr = pa::S_OK;
    for (size_t i = 1; i < names.size(); ++i) {
        for (size_t j = 0; j < m->params.size(); ++j) {
            if (platform::text::EqualsNoCase(m->params[j].name, names[i]))
                ids[i] = static_cast<int32_t>(j);
        }
        if (ids[i] < 0) hr = pa::DISP_E_UNKNOWNNAME;
    }
    return hr;
}

pa::Dispatch::CallForm PrintX::FormOf(int32_t dispId) const {
    const MemberInfo* m = FindMember(TypeLibrary().printX, dispId);
    // An unknown dispatch id is treated as a call without a result.
    return m && m->HasRetval() ? CallForm::WithResult : CallForm::WithoutResult;
}

pa::HRESULT PrintX::Fail(std::string text) {
    platform::log::Warning(kWhere, "a number does not read: " + text);
    lastError_ = std::move(text);
    return pa::DISP_E_EXCEPTION;
}

pa::HRESULT PrintX::Invoke(int32_t dispId, uint16_t flags, const pa::DispParams* params,
                           pa::Variant* result) {
    // Clearing here means lastError_ only ever describes the failure of the current call.
    lastError_.clear();
    const MemberInfo* m = FindMember(TypeLibrary().printX, dispId);
    if (!m) return pa::DISP_E_MEMBERNOTFOUND;
    // Flags of zero count as a method call. A method member needs DISPATCH_METHOD, while a
    // property accepts either a get or a method call, so a property get on a method fails.
    const bool asMethod = flags == 0 || (flags & pa::DISPATCH_METHOD);
    const bool asGet = flags & pa::DISPATCH_PROPERTYGET;
    if (m->kind == MemberKind::Method ? !asMethod : !(asGet || asMethod)) {
        return pa::DISP_E_MEMBERNOTFOUND;
    }
    static const pa::DispParams kNone;
    const pa::DispParams& p = params ? *params : kNone;
    // The argument count must match exactly, so no parameter can be left out.
    if (p.args.size() != m->InputCount()) return pa::DISP_E_BADPARAMCOUNT;
    return Dispatched(*m, p, result);
}

pa::HRESULT PrintX::Dispatched(const MemberInfo& m, const pa::DispParams& p, pa::Variant* result) {
    if (!m.call) return pa::DISP_E_MEMBERNOTFOUND;
    // The script's arguments in declaration order (DispParams holds them
    // reversed), converted to the parameter types.
    const size_t n = m.InputCount();
    MemberArgs args;
    args.longs.resize(n);
    args.texts.resize(n);
    args.values.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // With n = 3, i = 0 reads args[2], the first argument the script wrote.
        const pa::Variant& arg = p.args[n - 1 - i];
        pa::HRESULT hr = pa::S_OK;
        switch (m.params[i].type) {
            case ParamType::Long:
                hr = ToLong(arg, args.longs[i]);
                break;
            case ParamType::Bstr:
                hr = ToText(arg, args.texts[i]);
                break;
            case ParamType::Variant:
            case ParamType::Float:
                // Only a pointer to the caller's variant is stored, so it is valid only for the
                // duration of m.call.
                args.values[i] = &arg;
                break;
        }
        if (pa::Failed(hr)) return hr;
    }
    pa::Variant ret;
    const pa::HRESULT hr = m.call(*this, args, ret);
    // The result is written only on success and only for members with a return value. Otherwise
    // the caller's variant is left as it was.
    if (result && m.HasRetval() && pa::Succeeded(hr)) *result = std::move(ret);
    return hr;
}

}  // namespace printctl
