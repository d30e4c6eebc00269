/*
 * Implements PrintX, a script-callable print object. A static type library describes its dispatch
 * interface and its event interface. Invoke looks a member up there, checks the call form and the
 * argument count, converts the script's reversed arguments into longs, texts or variants in
 * declaration order, and calls the member method. The data methods (Put, PutItem, Line, LineItem,
 * Rectangle) fill the PrintState that State() returns, which print, printPreview and printPOS
 * later render; Put clears all four of its collections, so it must come first. The settings
 * methods read and write templates under the module folder's Template directory and the print
 * settings through Handlexmldoc, and report values to the page by firing events, while
 * module-level code supplies the class factory, the lock count that decides unloading, and the
 * registry keys.
 */
#include "printctl/PrintXImpl2.h"

#include <QApplication>
#include <QCoreApplication>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>

#include "platform/automation/classids.h"
#include "platform/log/log.h"
#include "platform/registry/registry.h"
#include "platform/ui/messagebox.h"
#include "printctl/Handlexmldoc.h"
#include "printctl/PrintState.h"
#include "printctl/Printoutput.h"
#include "printctl/PrintoutputPort.h"
#include "printctl/Updatedownload.h"
#include "printctl/printPrivew.h"

namespace printctl {

namespace reg = platform::registry;

namespace {

// Returned by ToLong for a real that is infinite, NaN, or rounds to a value outside the int32
// range.
constexpr pa::HRESULT DISP_E_OVERFLOW = static_cast<pa::HRESULT>(0x8002000Au);

// Compares byte by byte after std::tolower, so ASCII letters match in any case; names of different
// lengths never match. Member and parameter lookups use it, so a script may spell a name in any
// case.
bool SameNameAnyCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Each member's parameter list is in declaration order, and Dispatched uses that order to convert
// arguments and to pick l[i] or t[i]. A parameter whose third field is true is the return value
// and must be last, because HasRetval only checks the back.
TypeLibraryInfo BuildTypeLibrary() {
    using P = ParamType;
    // Turns a list of names into parameters that all share one type; for example,
    // longs({"X1","Y1","X2","Y2"}) gives four Long parameters.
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
    // Its member order and parameter names feed EventTable. The argument vectors that
    // CurrentPrinter, PingTuiCurrentPrinter and setInvoiceSort fire must follow these three lists
    // in order: ten, nine and eight values.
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
    // Library name, help string, LIBID, the version fields 1, 0 and 0, the imported library, both
    // interfaces and the class name with its description; RegisterServer writes the help string
    // under the TypeLib version key.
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

// Builds the table the connection point fires from: each event's dispatch id, name and parameter
// names, in the type library's order.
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

// --- Module state ------------------------------------------------------------

std::atomic<long> g_lockCount{0};

// Function-local statics are constructed on first use, so ModuleFolder and SetModuleFolder work
// whatever order other static objects start in.
std::mutex& FolderMutex() {
    static std::mutex m;
    return m;
}
// Holds the folder SetModuleFolder set, with a trailing slash; an empty value means ModuleFolder
// finds the folder from the loaded module.
std::string& FolderOverride() {
    static std::string folder;
    return folder;
}

}  // namespace

// Counts the parameters a script passes, which is every parameter except the return value. For
// print, four parameters with Ret flagged give 3, and Invoke compares that with the argument
// count.
size_t MemberInfo::InputCount() const {
    size_t n = 0;
    for (const auto& p : params) n += p.retval ? 0 : 1;
    return n;
}

// True when the last parameter is flagged as the return value; Dispatched then hands back a result
// and FormOf reports WithResult.
bool MemberInfo::HasRetval() const { return !params.empty() && params.back().retval; }

// Built once on the first call, under the language's thread-safe static initialisation. Pointers
// that FindMember returns into it stay valid for the life of the process.
const TypeLibraryInfo& TypeLibrary() {
    static const TypeLibraryInfo library = BuildTypeLibrary();
    return library;
}

// Linear, case-insensitive search; the first member whose name matches wins, or nullptr when none
// matches.
const MemberInfo* FindMember(const InterfaceInfo& iface, std::string_view name) {
    for (const auto& m : iface.members) {
        if (SameNameAnyCase(m.name, name)) return &m;
    }
    return nullptr;
}

// Linear search by dispatch id; nullptr when the id is not in the interface given.
const MemberInfo* FindMember(const InterfaceInfo& iface, int32_t dispId) {
    for (const auto& m : iface.members) {
        if (m.dispId == dispId) return &m;
    }
    return nullptr;
}

// Returns the folder templates are read from, always ending in '/'. It is the override when one is
// set; otherwise it is the directory of the module file, located through the address of this very
// function. Only the override read happens under the mutex.
std::string ModuleFolder() {
    {
        std::lock_guard lock(FolderMutex());
        if (!FolderOverride().empty()) return FolderOverride();
    }
    const std::string path = pa::ModulePathOf(reinterpret_cast<const void*>(&ModuleFolder));
    // When the module's path cannot be found, templates are looked for relative to the current
    // directory.
    if (path.empty()) return "./";
    std::string folder = std::filesystem::path(path).parent_path().string();
    // Example: /opt/app/libprint.so gives /opt/app, which becomes /opt/app/.
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// Sets the override, or clears it when given an empty folder; a non-empty folder gets a trailing
// slash, so "/tmp/t" becomes "/tmp/t/". It takes the same mutex that ModuleFolder reads under.
void SetModuleFolder(const std::string& folder) {
    std::lock_guard lock(FolderMutex());
    FolderOverride() = folder;
    if (!folder.empty() && folder.back() != '/') FolderOverride() += '/';
}

// Maps a plain file name to ModuleFolder()/Template/name. Empty names, names starting with '.',
// and names containing '/', '\\', control bytes or DEL give nullopt, so "../x" and "sub/x" never
// reach outside the Template folder. Example: "a.xml" with the folder "/opt/app/" gives
// "/opt/app/Template/a.xml".
std::optional<std::string> TemplatePath(std::string_view name) {
    if (name.empty() || name.front() == '.') return std::nullopt;
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return std::nullopt;
    }
    return ModuleFolder() + "Template/" + std::string(name);
}

// Live PrintX objects plus outstanding LockServer(true) calls; CanUnloadNow reports S_OK only at
// zero.
long LockCount() { return g_lockCount.load(); }

// --- Class factory ---------------------------------------------------------------

namespace {

// The class object that GetClassObject hands out. CreateInstance makes a fresh PrintX, and
// LockServer moves the same counter the objects move, so a locked server counts as in use.
class PrintXFactory : public pa::ClassFactory {
public:
    pa::HRESULT CreateInstance(const pa::IID& iid, void** out) override {
        return CreatePrintX(iid, out);
    }
    // Each LockServer(false) must pair with an earlier LockServer(true); the counter is moved
    // without any check.
    pa::HRESULT LockServer(bool lock) override {
        if (lock) {
            ++g_lockCount;
        } else {
            --g_lockCount;
        }
        return pa::S_OK;
    }
};

// Guards the lazy creation of g_factory, so two threads asking at the same time get the same
// factory.
std::mutex g_factoryMutex;
PrintXFactory* g_factory = nullptr;  // one reference held by the module

}  // namespace

// S_FALSE while any object or any lock is alive.
pa::HRESULT CanUnloadNow() { return LockCount() == 0 ? pa::S_OK : pa::S_FALSE; }

// Hands out the factory only for the PrintX class id, comparing the two ids after normalising both
// so that different spellings of the same id match. A null or unreadable clsid gives
// CLASS_E_CLASSNOTAVAILABLE, and *out is cleared before any check.
pa::HRESULT GetClassObject(const char* clsid, const char* iid, void** out) {
    if (!out) return pa::E_POINTER;
    *out = nullptr;
    const auto wanted = pa::NormalizeClassId(clsid ? clsid : "");
    if (!wanted || *wanted != *pa::NormalizeClassId(pa::CLSID_PrintX)) {
        return pa::CLASS_E_CLASSNOTAVAILABLE;
    }
    std::lock_guard lock(g_factoryMutex);
    // Created on the first request and never deleted here, so every later request reuses it.
    if (!g_factory) g_factory = new PrintXFactory();
    return g_factory->QueryInterface(iid ? iid : "", out);
}

// Writes the class registration first, then the Version and Typelib values under the class key,
// then the type library's version key with its name, file path, flags and help folder. The first
// failing step returns at once, leaving the keys written before it in place; any key that cannot
// be created or set gives SELFREG_E_CLASS.
pa::HRESULT RegisterServer(const std::string& libraryPath) {
    pa::ClassRegistration r;
    r.clsid = pa::CLSID_PrintX;
    r.progId = pa::ProgID_PrintX;
    r.description = kClassDescription;
    r.libraryPath = libraryPath;
    r.threadingModel = kThreadingModel;
    // Class key, InprocServer32 (the full path as it is), ProgID keys.
    pa::HRESULT hr = pa::RegisterClass(r);
    if (pa::Failed(hr)) return hr;
    const std::string classKey = std::string("CLSID\\") + pa::CLSID_PrintX;
    auto version = reg::Key::Create(reg::Hive::ClassesRoot, classKey + "\\Version");
    if (!version || !version->SetString("", kTypeLibVersion)) return pa::SELFREG_E_CLASS;
    auto typelib = reg::Key::Create(reg::Hive::ClassesRoot, classKey + "\\Typelib");
    if (!typelib || !typelib->SetString("", LIBID_Pellarin2)) return pa::SELFREG_E_CLASS;
    // The type library: its version key names the library and where it lives.
    const std::string libKey = std::string("TypeLib\\") + LIBID_Pellarin2 + "\\" + kTypeLibVersion;
    auto lib = reg::Key::Create(reg::Hive::ClassesRoot, libKey);
    if (!lib || !lib->SetString("", TypeLibrary().helpString)) return pa::SELFREG_E_CLASS;
    // The library file is registered under the \0\linux subkey, with the path exactly as given.
    auto libFile = reg::Key::Create(reg::Hive::ClassesRoot, libKey + "\\0\\linux");
    if (!libFile || !libFile->SetString("", libraryPath)) return pa::SELFREG_E_CLASS;
    auto flags = reg::Key::Create(reg::Hive::ClassesRoot, libKey + "\\FLAGS");
    if (!flags || !flags->SetString("", "0")) return pa::SELFREG_E_CLASS;
    auto helpDir = reg::Key::Create(reg::Hive::ClassesRoot, libKey + "\\HELPDIR");
    // HELPDIR is the library's folder, for example /opt/app for /opt/app/libprint.so.
    const std::string dir = std::filesystem::path(libraryPath).parent_path().string();
    if (!helpDir || !helpDir->SetString("", dir)) return pa::SELFREG_E_CLASS;
    return pa::S_OK;
}

pa::HRESULT UnregisterServer() {
    // S_OK also when the keys were absent; a registry that cannot be written
    // is reported rather than passed off as success.
    const pa::HRESULT hr = pa::UnregisterClass(pa::CLSID_PrintX, pa::ProgID_PrintX);
    if (pa::Failed(hr)) platform::log::Error("Pellarin", "the class keys cannot be removed");
    return hr;
}

// --- Strict number readings --------------------------------------------------------

std::optional<int32_t> StrictInteger(std::string_view text) {
    // Accepts an optional sign followed only by decimal digits: no spaces, no fraction, no empty
    // digit run. While digits are read the magnitude may reach 2147483648, so "-2147483648"
    // passes, and "2147483648" is then rejected by the range check below. Reading stops as soon as
    // the magnitude passes that bound, so a long run of digits cannot overflow int64.
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Empty text, or a sign on its own, has no digits and fails.
    if (i == text.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max() ||
        value < std::numeric_limits<int32_t>::min()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

// Accepts only the grammar below, over the whole text, and then converts with std::from_chars,
// which ignores the process locale. Examples: "1.", ".5" and "-2e3" pass; ".", "1e", " 1", "inf"
// and "0x10" fail. "1e400" matches the grammar but is out of range and fails.
std::optional<double> StrictReal(std::string_view text) {
    // [sign] digits [. digits] [e [sign] digits], at least one digit before
    // the exponent.
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    }
    // Digits on either side of the point count, so "1." and ".5" pass while "." alone does not.
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i, ++expDigits;
        }
        if (expDigits == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    std::string_view body = text;
    // std::from_chars does not accept a leading '+', so it is stripped after the grammar check; a
    // '-' stays and from_chars reads it.
    if (!body.empty() && body.front() == '+') body.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // A value beyond double's range comes back as result_out_of_range and is rejected like
    // malformed text.
    if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// The message that Fail stores and BadNumber carries, quoting the text exactly as it was given.
std::string IntegerErrorText(std::string_view text) {
    return "'" + std::string(text) + "' is not a valid integer value";
}

std::string RealErrorText(std::string_view text) {
    return "'" + std::string(text) + "' is not a valid floating point value";
}

// --- Script arrays ------------------------------------------------------------------

std::optional<pa::Variant> ReadProperty(pa::Dispatch& object, const std::string& name) {
    // Resolves the name to an id and reads it with a property get and no arguments. Any failure,
    // an unknown name included, gives nullopt, so callers cannot tell a missing property from one
    // that could not be read.
    std::vector<int32_t> ids;
    if (pa::Failed(object.GetIDsOfNames({name}, ids)) || ids.empty()) return std::nullopt;
    pa::DispParams none;
    pa::Variant value;
    if (pa::Failed(object.Invoke(ids[0], pa::DISPATCH_PROPERTYGET, &none, &value))) {
        return std::nullopt;
    }
    return value;
}

namespace {

// The elements of a script array; elements that cannot be read are left out.
// The elements "0", "1", ... up to `count` (no bound: -1). Reading stops at
// the first index the object does not know: a script array whose "length"
// runs beyond its elements ("a.length = 2e9") must not keep the page's
// thread asking for two billion absent names. An element that is there but
// cannot be read is skipped.
std::vector<pa::Variant> ReadIndexed(pa::Dispatch& object, int64_t count) {
    std::vector<pa::Variant> elements;
    // A negative count means no bound, so a negative I4 length also reads until the first index
    // the object does not know.
    for (int64_t i = 0; count < 0 || i < count; ++i) {
        const std::string name = std::to_string(i);
        std::vector<int32_t> id;
        if (pa::Failed(object.GetIDsOfNames({name}, id)) || id.empty()) break;
        pa::DispParams none;
        pa::Variant element;
        // An element that cannot be read is dropped, so every later element moves down by one
        // place in the result.
        if (pa::Succeeded(object.Invoke(id[0], pa::DISPATCH_PROPERTYGET, &none, &element))) {
            elements.push_back(std::move(element));
        }
    }
    return elements;
}

// The elements of a script array; elements that cannot be read are left out.
std::vector<pa::Variant> ReadElements(const pa::Variant& value) {
    // A native array is returned as it is, and a script object is read by index. Anything else,
    // including a null object, gives no elements, so Put and PutItem then store nothing.
    if (value.type() == pa::Variant::Type::Array) return value.AsArray();
    if (value.type() != pa::Variant::Type::Object || !value.AsObject()) return {};
    pa::Dispatch& object = *value.AsObject();
    std::vector<int32_t> ids;
    if (pa::Succeeded(object.GetIDsOfNames({"length"}, ids)) && !ids.empty()) {
        pa::DispParams none;
        pa::Variant count;
        // A length that cannot be read, or that is not a 32-bit integer (a real such as 3.0
        // included), gives no elements rather than a guessed count.
        if (pa::Failed(object.Invoke(ids[0], pa::DISPATCH_PROPERTYGET, &none, &count)) ||
            count.type() != pa::Variant::Type::I4) {
            return {};
        }
        return ReadIndexed(object, count.AsI4());
    }
    // No "length": the elements the object knows, "0", "1", ... in a row.
    return ReadIndexed(object, -1);
}

}  // namespace

// --- The object ------------------------------------------------------------------------

namespace {

constexpr const char* kWhere = "PrintX";
constexpr const char* kCaption = "提示";
// The width and height every field starts with, and the width used again whenever an element gives
// no usable TextBoxWidth.
constexpr double kRunningExtent = 10000.0;

namespace ui = platform::ui;

// Shows an Ok box with the common caption. Its answer is not used, so every box here is only a
// notice.
void ShowBox(const std::string& text, ui::Icon icon = ui::Icon::None) {
    ui::MessageBoxRequest box;
    box.text = text;
    box.caption = kCaption;
    box.buttons = ui::Buttons::Ok;
    box.icon = icon;
    ui::Boxes().Show(box);
}

// Messages shared by several methods, each shown through ShowBox.
constexpr const char* kNoPrinter = "对不起，请先安装打印机。";
constexpr const char* kLoadFailed = "载入配置文件失败！";
constexpr const char* kNoTemplate = "不能载入模版文件，请确认文件存在！";
constexpr const char* kSaveFailed = "打印机设置保存失败！";

// The variant type number a script object would report for a value.
int VariantTypeNumber(const pa::Variant& v) {
    // Used only for the text that a non-object element turns into. A real gives 5, so its text
    // becomes "item.vt=5"; an array gives 0x2000 | 12, which is 8204.
    switch (v.type()) {
        case pa::Variant::Type::Empty:
            return 0;
        case pa::Variant::Type::Null:
            return 1;
        case pa::Variant::Type::I4:
            return 3;
        case pa::Variant::Type::Double:
            return 5;
        case pa::Variant::Type::String:
            return 8;
        case pa::Variant::Type::Object:
            return 9;
        case pa::Variant::Type::Bool:
            return 11;
        case pa::Variant::Type::Array:
            return 0x2000 | 12;
    }
    return 0;
}

// A property value as a number: an integer, a real, a boolean (true is -1)
// or a text that reads as a decimal number; nullopt for anything else.
std::optional<double> NumberOf(const pa::Variant& v) {
    // A text must pass StrictReal as a whole: "12" gives 12 and "1e3" gives 1000. "12mm" gives
    // nullopt, which leaves the running value unchanged.
    switch (v.type()) {
        case pa::Variant::Type::I4:
            return v.AsI4();
        case pa::Variant::Type::Double:
            return v.AsDouble();
        case pa::Variant::Type::Bool:
            return v.AsBool() ? -1.0 : 0.0;
        case pa::Variant::Type::String:
            return StrictReal(v.AsString());
        default:
            return std::nullopt;
    }
}

// The running values of Put and PutItem: a property an element lacks keeps
// the value of the element before it.
struct Running {
    // After ConvertRunning, x, y and w hold converted values. h is never read from an element or
    // converted, so every record gets 10000 as its height.
    double x = 0, y = 0, w = kRunningExtent, h = kRunningExtent;
    // Starts at 12 and, like x and y, carries over to later elements until one of them gives
    // TextFontSize.
    int fontSize = 12;
    std::string name, text;
};

// Reads one element of Put (or one cell of PutItem) into the running values.
void ReadField(const pa::Variant& element, Running& r) {
    // A script object sets each property it has and that can be read. A pageName or pageText that
    // is not text is ignored, and numbers go through NumberOf. The caller clears name and text
    // after each record, so only position, font size and, for non-object elements, width carry
    // over.
    if (element.type() == pa::Variant::Type::Object && element.AsObject()) {
        pa::Dispatch& object = *element.AsObject();
        if (auto v = ReadProperty(object, "pageName"); v && v->IsString()) r.name = v->AsString();
        if (auto v = ReadProperty(object, "pageText"); v && v->IsString()) r.text = v->AsString();
        if (auto v = ReadProperty(object, "pageX")) {
            if (auto n = NumberOf(*v)) r.x = *n;
        }
        if (auto v = ReadProperty(object, "pageY")) {
            if (auto n = NumberOf(*v)) r.y = *n;
        }
        if (auto v = ReadProperty(object, "TextFontSize")) {
            // The range check keeps the cast to int defined. 14.9 becomes 14 and -3.7 becomes -3,
            // while 3e9 or NaN leaves the size as it was.
            if (auto n = NumberOf(*v); n && std::isfinite(*n) && std::fabs(*n) < 2147483648.0) {
                r.fontSize = static_cast<int>(std::trunc(*n));
            }
        }
        // Unlike position and font size, an object's width never carries over. A missing or
        // non-numeric TextBoxWidth resets it to 10000 before conversion, so it is not converted
        // twice.
        std::optional<double> width;
        if (auto v = ReadProperty(object, "TextBoxWidth")) width = NumberOf(*v);
        r.w = width ? *width : kRunningExtent;
        return;
    }
    // Any other element becomes a text record that describes its value and has no name, while
    // position, font size and width keep their running values. Example: the string "ab" gives
    // "BSTR:ab\n" and the integer 7 gives "I4:7\n".
    r.name.clear();
    switch (element.type()) {
        case pa::Variant::Type::String:
            r.text = "BSTR:" + element.AsString() + "\n";
            break;
        case pa::Variant::Type::I4:
            r.text = "I4:" + std::to_string(element.AsI4()) + "\n";
            break;
        default:
            r.text = "item.vt=" + std::to_string(VariantTypeNumber(element)) + "\n";
            break;
    }
}

// Millimetres to inches unless the page gives inches (coordinate mode 1).
// The running values themselves are converted: an element that lacks a
// position inherits the converted value and converts it again.
void ConvertRunning(Running& r) {
    // setPrinterType sets the mode, and it is read here for every element, so a change between Put
    // calls affects only later records. h is left alone in both modes.
    if (State().coordinateMode == 1) return;
    r.x *= kMillimetreFactor;
    r.y *= kMillimetreFactor;
    r.w *= kMillimetreFactor;
}

// Rectangle, Line and LineItem always read their arguments as millimetres, whatever the coordinate
// mode.
LineXY LineFromMillimetres(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return {x1 * kMillimetreFactor, y1 * kMillimetreFactor, x2 * kMillimetreFactor,
            y2 * kMillimetreFactor};
}

// Conversions of script arguments to the parameter types of the type
// library.
pa::HRESULT ToLong(const pa::Variant& v, int32_t& out) {
    // Reals round to the nearest integer under the current rounding mode, which by default sends
    // ties to even: 2.5 gives 2, 3.5 gives 4 and -0.4 gives 0. NaN, infinities and results outside
    // int32 give DISP_E_OVERFLOW and leave out unchanged.
    auto fromReal = [&out](double d) {
        if (!std::isfinite(d)) return DISP_E_OVERFLOW;
        const double r = std::nearbyint(d);
        if (r < -2147483648.0 || r > 2147483647.0) return DISP_E_OVERFLOW;
        out = static_cast<int32_t>(r);
        return pa::S_OK;
    };
    // Empty counts as 0 and true as -1. A text is tried as an integer first and then as a real
    // that is rounded, so "12" gives 12 and "12.6" gives 13. "12px" gives DISP_E_TYPEMISMATCH, as
    // do null, objects and arrays.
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

// Gives the shortest text that reads back as the same double: 0.1 gives "0.1" and 1e21 gives
// "1e+21". The result is empty only if to_chars reports an error.
std::string RealText(double d) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// Empty gives "", true gives "-1", false gives "0", and reals give their RealText. Null, objects
// and arrays are a type mismatch, which Dispatched returns before any method runs.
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

// A real as an event's float argument.
pa::Variant FloatArg(double d) { return pa::Variant(static_cast<double>(static_cast<float>(d))); }

// Returns the value under key, or empty text when the map lacks it; empty text makes
// IntegerOrThrow and RealOrThrow throw.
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

// Thrown inside the methods for a text that is not a number; the caller
// turns it into DISP_E_EXCEPTION.
struct BadNumber {
    std::string text;
};

// Strict readers that throw BadNumber carrying the same message Fail would store. They are used
// where several values are read in one expression, so one catch covers them all.
int32_t IntegerOrThrow(const std::string& text) {
    if (auto i = StrictInteger(text)) return *i;
    throw BadNumber{IntegerErrorText(text)};
}

double RealOrThrow(const std::string& text) {
    if (auto d = StrictReal(text)) return *d;
    throw BadNumber{RealErrorText(text)};
}

// A value of the settings key when it is not empty (read strictly), else
// the template's PageDetails value by the C rule (0 when there is none).
double SettingOrDetail(const std::string& setting, const SettingsMap& details, const char* key) {
    // A non-empty setting that is not a number throws rather than falling back: an OffSetX of
    // "abc" fails the whole call even when the template holds a valid POffsetX.
    if (!setting.empty()) return RealOrThrow(setting);
    return Handlexmldoc::LeadingReal(Detail(details, key)).value_or(0.0);
}

// Makes the printer of that name current (the default printer when no
// printer has the name).
void MakePrinterCurrent(const std::string& name) {
    // index starts at -1 for the case where no printer has the name, so an empty name also selects
    // the default printer.
    int index = -1;
    Printoutput::FindPrinterIndex(name, index);
    Printoutput::SetPrinterIndex(index);
}

}  // namespace

// Each object makes its own connection point from the event table and counts itself in the
// module's lock count until it is destroyed.
PrintX::PrintX()
    : events_(
          pa::ConnectionPoint::Make(DIID_IPrintXEvents, EventTable(), pa::kDefaultSinkCapacity)) {
    ++g_lockCount;
}

PrintX::~PrintX() {
    // The receipt port stays open between receipts; nothing may hold it once
    // the page that used it is gone.
    Printoutput::ClosePort();
    // Sinks are disconnected so that no event reaches a page after its object is gone; the lock
    // count then drops by the one the constructor added.
    events_->DisconnectAll();
    --g_lockCount;
}

// The same object answers for its dispatch interface (under the IPrintX names or IDispatch), for
// connection points, for object safety and for class info, each through its own base; other ids go
// to the dispatch base. *out starts null, and each successful answer here adds exactly one
// reference.
pa::HRESULT PrintX::QueryInterface(const pa::IID& iid, void** out) {
    if (!out) return pa::E_POINTER;
    *out = nullptr;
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

// Accepts the event interface by its id or by its type library name; any other id gives
// CONNECT_E_NOCONNECTION and leaves out empty. Every caller gets the same connection point.
pa::HRESULT PrintX::FindConnectionPoint(const pa::IID& iid, pa::Ref<pa::ConnectionPoint>& out) {
    out = pa::Ref<pa::ConnectionPoint>();
    if (iid != DIID_IPrintXEvents && iid != TypeLibrary().events.name) {
        return pa::CONNECT_E_NOCONNECTION;
    }
    out = events_;
    return pa::S_OK;
}

std::vector<pa::Ref<pa::ConnectionPoint>> PrintX::ConnectionPoints() { return {events_}; }

// The interface must be one that QueryInterface knows, and the reference that probe adds is
// released at once. The options are held per object, not per interface, so every known id reports
// the same enabled bits.
pa::HRESULT PrintX::GetInterfaceSafetyOptions(const pa::IID& iid, uint32_t* supported,
                                              uint32_t* enabled) {
    if (!supported || !enabled) return pa::E_POINTER;
    void* p = nullptr;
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

// Only the bits in mask change, and each takes its value from enabled: with safety_ binary 01,
// mask 11 and enabled 10, the result is 10. A mask with any bit outside the supported options
// fails and changes nothing.
pa::HRESULT PrintX::SetInterfaceSafetyOptions(const pa::IID& iid, uint32_t mask, uint32_t enabled) {
    void* p = nullptr;
    if (pa::Failed(QueryInterface(iid, &p)) || !p) return pa::E_NOINTERFACE;
    Release();
    if (mask & ~kSupportedSafetyOptions) return pa::E_FAIL;
    safety_ = (safety_ & ~mask) | (mask & enabled);
    return pa::S_OK;
}

// Resolves the member name without regard to case, then reads any further names as that member's
// parameter names, giving each its index in the parameter list. Every id starts at -1, so an
// unknown name stays -1 and the call reports DISP_E_UNKNOWNNAME while the known ids are still
// filled in; if a parameter name repeated, the last matching index would win.
pa::HRESULT PrintX::GetIDsOfNames(const std::vector<std::string>& names,
                                  std::vector<int32_t>& ids) {
    ids.assign(names.size(), -1);
    if (names.empty()) return pa::DISP_E_UNKNOWNNAME;
    const MemberInfo* m = FindMember(TypeLibrary().printX, names[0]);
    if (!m) return pa::DISP_E_UNKNOWNNAME;
    ids[0] = m->dispId;
    // Further names are the member's parameter names.
    pa::HRESULT hr = pa::S_OK;
    for (size_t i = 1; i < names.size(); ++i) {
        for (size_t j = 0; j < m->params.size(); ++j) {
            if (SameNameAnyCase(m->params[j].name, names[i])) ids[i] = static_cast<int32_t>(j);
        }
        if (ids[i] < 0) hr = pa::DISP_E_UNKNOWNNAME;
    }
    return hr;
}

// A member with a return-value parameter is called WithResult; an unknown id is treated as
// WithoutResult.
pa::Dispatch::CallForm PrintX::FormOf(int32_t dispId) const {
    const MemberInfo* m = FindMember(TypeLibrary().printX, dispId);
    return m && m->HasRetval() ? CallForm::WithResult : CallForm::WithoutResult;
}

// Logs the message, keeps it as lastError_ and returns DISP_E_EXCEPTION; every strict number
// failure inside the methods ends here.
pa::HRESULT PrintX::Fail(std::string text) {
    platform::log::Warning(kWhere, "a number does not read: " + text);
    lastError_ = std::move(text);
    return pa::DISP_E_EXCEPTION;
}

// Three checks come before any conversion: the id must be in IPrintX, the flags must fit the
// member, and the argument count must match its inputs exactly, since no parameter is optional.
// Flags of 0 count as a method call, a property-get member also accepts a method call, and a
// method rejects a pure property get. lastError_ is cleared first, so it only ever holds this
// call's failure.
pa::HRESULT PrintX::Invoke(int32_t dispId, uint16_t flags, const pa::DispParams* params,
                           pa::Variant* result) {
    lastError_.clear();
    const MemberInfo* m = FindMember(TypeLibrary().printX, dispId);
    if (!m) return pa::DISP_E_MEMBERNOTFOUND;
    const bool asMethod = flags == 0 || (flags & pa::DISPATCH_METHOD);
    const bool asGet = flags & pa::DISPATCH_PROPERTYGET;
    if (m->kind == MemberKind::Method ? !asMethod : !(asGet || asMethod)) {
        return pa::DISP_E_MEMBERNOTFOUND;
    }
    // A null params pointer is read as no arguments, so a member without inputs may be called with
    // nullptr.
    static const pa::DispParams kNone;
    const pa::DispParams& p = params ? *params : kNone;
    if (p.args.size() != m->InputCount()) return pa::DISP_E_BADPARAMCOUNT;
    return Dispatched(*m, p, result);
}

pa::HRESULT PrintX::Dispatched(const MemberInfo& m, const pa::DispParams& p, pa::Variant* result) {
    // The script's arguments in declaration order (DispParams holds them
    // reversed), converted to the parameter types.
    const size_t n = m.InputCount();
    // Each vector has one slot per input, so index i means the same parameter in all of them. Only
    // the slot of the declared type is filled, and the switch reads l[i] or t[i] by position;
    // print, for example, reads l[0], t[1] and t[2].
    std::vector<int32_t> longs(n);
    std::vector<std::string> texts(n);
    std::vector<const pa::Variant*> variants(n);
    for (size_t i = 0; i < n; ++i) {
        // With three inputs, i = 0 reads args[2] and i = 2 reads args[0]. The first conversion
        // that fails is returned before the member runs, and Variant and Float arguments are
        // passed by pointer to the caller's own value.
        const pa::Variant& arg = p.args[n - 1 - i];
        pa::HRESULT hr = pa::S_OK;
        switch (m.params[i].type) {
            case ParamType::Long:
                hr = ToLong(arg, longs[i]);
                break;
            case ParamType::Bstr:
                hr = ToText(arg, texts[i]);
                break;
            case ParamType::Variant:
            case ParamType::Float:
                variants[i] = &arg;
                break;
        }
        if (pa::Failed(hr)) return hr;
    }
    pa::Variant ret;
    pa::HRESULT hr = pa::S_OK;
    const auto& t = texts;
    const auto& l = longs;
    switch (m.dispId) {
        case dispid::Put:
            hr = Put(*variants[0]);
            break;
        case dispid::Setting:
            hr = Setting(t[0], l[1], l[2], l[3], l[4]);
            break;
        case dispid::printPreview:
            hr = printPreview(t[0], t[1], t[2]);
            break;
        case dispid::print:
            hr = print(l[0], t[1], t[2], &ret);
            break;
        case dispid::Rectangle:
            hr = Rectangle(l[0], l[1], l[2], l[3]);
            break;
        case dispid::Line:
            hr = Line(l[0], l[1], l[2], l[3]);
            break;
        case dispid::PrintTxtToLPT:
            hr = PrintTxtToLPT(t[0], &ret);
            break;
        case dispid::setInvoiceSize:
            hr = setInvoiceSize(t[0], t[1]);
            break;
        case dispid::PutItem:
            hr = PutItem(*variants[0]);
            break;
        case dispid::resetLPTPort:
            hr = resetLPTPort();
            break;
        case dispid::SetCurrentPrinterPort:
            hr = SetCurrentPrinterPort(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9]);
            break;
        case dispid::LineItem:
            hr = LineItem(l[0], l[1], l[2], l[3]);
            break;
        case dispid::ResetDelfault:
            hr = ResetDelfault();
            break;
        case dispid::CurrentPrinter:
            hr = CurrentPrinter(&ret);
            break;
        case dispid::SetCurrentPrinter:
            hr = SetCurrentPrinter(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9],
                                   t[10]);
            break;
        // The property get fills an int, which becomes the result only on success.
        case dispid::PingTuiCurrentPrinter: {
            int32_t value = 0;
            hr = PingTuiCurrentPrinter(&value);
            if (pa::Succeeded(hr)) ret = value;
            break;
        }
        case dispid::setInvoiceSort:
            hr = setInvoiceSort(t[0]);
            break;
        case dispid::printPOS:
            hr = printPOS(&ret);
            break;
        case dispid::setPrinterType:
            hr = setPrinterType(l[0]);
            break;
        default:
            return pa::DISP_E_MEMBERNOTFOUND;
    }
    // The result reaches the caller only for a member with a return value and only on success;
    // otherwise *result is left as it was.
    if (result && m.HasRetval() && pa::Succeeded(hr)) *result = std::move(ret);
    return hr;
}

// --- Data methods ---------------------------------------------------------------------

// A page field or an item cell from the running values: bold, not italic,
// not underlined, "宋体" (and printed, or no lines counted yet) as every new
// record starts.
template <class Record>
Record RecordOf(const Running& r) {
    // Only these seven fields come from the running values.
    Record record;
    record.name = r.name;
    record.text = r.text;
    record.fontSize = r.fontSize;
    record.x = r.x;
    record.y = r.y;
    record.w = r.w;
    record.h = r.h;
    return record;
}

// Replaces the page: fields, item rows and both line lists are cleared, while the rectangle and
// lastLine stay. Each element is read, converted and stored as one page field, and its name and
// text are then cleared, so only position, size and width can pass to the next element. An array
// with no readable elements leaves the page empty.
pa::HRESULT PrintX::Put(const pa::Variant& value) {
    PrintState& state = State();
    state.pageFields.clear();
    state.itemRows.clear();
    state.pageLines.clear();
    state.itemLines.clear();
    Running r;
    for (const pa::Variant& element : ReadElements(value)) {
        ReadField(element, r);
        ConvertRunning(r);
        state.pageFields.push_back(RecordOf<PageParam>(r));
        r.name.clear();
        r.text.clear();
    }
    return pa::S_OK;
}

// Replaces only the item rows. The running values carry across cells and rows alike, so a cell
// without pageX takes the previous cell's, even one from the row before. Non-object rows and cells
// are skipped, a cell whose text is empty or "(null)" is read but not stored, and a row left with
// no cells is dropped.
pa::HRESULT PrintX::PutItem(const pa::Variant& value) {
    PrintState& state = State();
    state.itemRows.clear();
    Running r;
    for (const pa::Variant& rowValue : ReadElements(value)) {
        const bool isRow = (rowValue.type() == pa::Variant::Type::Object && rowValue.AsObject()) ||
                           rowValue.type() == pa::Variant::Type::Array;
        if (!isRow) continue;
        ItemRow row;
        for (const pa::Variant& cell : ReadElements(rowValue)) {
            if (cell.type() != pa::Variant::Type::Object || !cell.AsObject()) continue;
            ReadField(cell, r);
            ConvertRunning(r);
            if (!r.text.empty() && r.text != "(null)") {
                row.push_back(RecordOf<ItemPageParam>(r));
            }
            r.name.clear();
            r.text.clear();
        }
        if (!row.empty()) state.itemRows.push_back(std::move(row));
    }
    return pa::S_OK;
}

// The single rectangle is replaced rather than added to, and Put does not clear it.
pa::HRESULT PrintX::Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    State().pageRectangle = LineFromMillimetres(x1, y1, x2, y2);
    return pa::S_OK;
}

// Appends a page line; lastLine holds the line from whichever of Line or LineItem ran last.
pa::HRESULT PrintX::Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    PrintState& state = State();
    state.lastLine = LineFromMillimetres(x1, y1, x2, y2);
    state.pageLines.push_back(state.lastLine);
    return pa::S_OK;
}

pa::HRESULT PrintX::LineItem(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    PrintState& state = State();
    state.lastLine = LineFromMillimetres(x1, y1, x2, y2);
    state.itemLines.push_back(state.lastLine);
    return pa::S_OK;
}

// Both sizes must be strict integers and are stored converted from millimetres. The width is
// stored before the height is read, so a bad height fails the call with the new width already in
// place.
pa::HRESULT PrintX::setInvoiceSize(const std::string& width, const std::string& height) {
    const auto w = StrictInteger(width);
    if (!w) return Fail(IntegerErrorText(width));
    invoiceWidth = *w * kMillimetreFactor;
    const auto h = StrictInteger(height);
    if (!h) return Fail(IntegerErrorText(height));
    invoiceHeight = *h * kMillimetreFactor;
    return pa::S_OK;
}

// Only the value 1 is tested, in ConvertRunning, and any other value means millimetres. It applies
// to records read after this call.
pa::HRESULT PrintX::setPrinterType(int32_t type) {
    State().coordinateMode = type;
    return pa::S_OK;
}

// Makes a new object and asks it for iid. The Release that follows gives up this function's own
// reference, so the caller holds the object only through *out.
pa::HRESULT CreatePrintX(const pa::IID& iid, void** out) {
    if (!out) return pa::E_POINTER;
    *out = nullptr;
    // With nothrow new, a failed allocation becomes E_OUTOFMEMORY instead of an exception leaving
    // the function.
    PrintX* object = new (std::nothrow) PrintX();
    if (!object) return pa::E_OUTOFMEMORY;
    const pa::HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

// For in-process callers: the new object's reference is adopted, not added to.
pa::Ref<PrintX> NewPrintX() { return pa::Ref<PrintX>::Adopt(new PrintX()); }

// --- Printing and settings methods ----------------------------------------------------

pa::HRESULT PrintX::Setting(const std::string& strTemplate, int32_t pageWidth, int32_t pageHeight,
                            int32_t orientation, int32_t userPage) {
    // Without printers only a notice is shown, and the call still succeeds; the other printing
    // methods do the same.
    if (!Printoutput::HasPrinters()) {
        ShowBox(kNoPrinter, ui::Icon::Information);
        return pa::S_OK;
    }
    // Only a positive orientation is applied; 0 or less keeps the printer's own.
    if (orientation > 0) Printoutput::SetOrientation(static_cast<short>(orientation));
    std::string printer;
    // The template names its printer under CurrentPrint, and that printer is made current; an
    // unknown name makes the default printer current.
    if (!strTemplate.empty()) {
        printer = Detail(ReadTemplateNamed(strTemplate).pageDetails, "CurrentPrint");
        MakePrinterCurrent(printer);
    }
    // The forms belong to the printer the paper is chosen for: the current
    // one when the template names none (or one that is not installed).
    int index = -1;
    Printoutput::FindPrinterIndex(printer, index);
    if (index < 0) printer = Printoutput::CurrentPrinterName();

    // The sizes times ten go to the paper calls and to the width check, while the member sizes are
    // stored scaled by kMillimetreFactor instead.
    const double width = pageWidth * 10.0, height = pageHeight * 10.0;
    // userPage 1 always uses a custom paper of the given size and skips the printer's width check.
    if (userPage == 1) {
        Printoutput::UseCustomPaper(printer, width, height);
        paperIsA4 = 0;
        paperWidth = pageWidth * kMillimetreFactor;
        paperHeight = pageHeight * kMillimetreFactor;
        return pa::S_OK;
    }
    // Any earlier custom form on that printer is removed before a standard paper is chosen.
    Printoutput::DeleteCustomForm(printer, Printoutput::kCustomFormName);
    double maxLength = 0, maxWidth = 0;
    // When the printer's extents cannot be read, no paper is chosen and whatever the printer has
    // is read back below. Example: pageWidth 210 selects A4, and 297 selects A3 where it is
    // supported and a custom paper otherwise. A width at or above the maximum shows a notice and
    // leaves the member sizes as they were.
    if (Printoutput::GetMaxPaperExtent(maxLength, maxWidth)) {
        if (width >= maxWidth) {
            ShowBox("对不起，宽度方向已经超过打印机的最大宽度", ui::Icon::Information);
            return pa::S_OK;
        }
        if (pageWidth <= 214) {
            Printoutput::SelectA4();
        } else if (Printoutput::SupportsA3()) {
            Printoutput::SelectA3();
        } else {
            Printoutput::UseCustomPaper(printer, width, height);
        }
    }
    double w = 0, h = 0;
    // paperIsA4 records whether GetCurrentPaper succeeded, and the sizes are whatever it filled
    // in, or 0.
    paperIsA4 = Printoutput::GetCurrentPaper(w, h) ? 1 : 0;
    paperWidth = w;
    paperHeight = h;
    return pa::S_OK;
}

namespace {

// The template step of print and printPreview: page settings, then the
// merge. False when either failed (its message already shown).
bool ApplyTemplate(const std::string& strTemplate) {
    // A result of -1 is a failure, and 0 means the layout still has to be merged; any other value
    // counts as loaded without a merge. A failing merge is reported the same way as failed page
    // settings.
    const int loaded = Handlexmldoc::LoadPageSettings(strTemplate);
    if (loaded == -1 || (loaded == 0 && !Handlexmldoc::MergeTemplateLayout(strTemplate))) {
        platform::log::Warning(kWhere, "the template's page settings or layout did not load");
        ShowBox(kLoadFailed);
        return false;
    }
    return true;
}

}  // namespace

pa::HRESULT PrintX::printPreview(const std::string& strTemplate, const std::string& imagePath2,
                                 const std::string& imageBg) {
    if (!Printoutput::HasPrinters()) {
        ShowBox(kNoPrinter, ui::Icon::Information);
        return pa::S_OK;
    }
    try {
        // The template is applied when one is named, and a load failure (its notice already shown)
        // does not stop the preview; a ConversionError does, with DISP_E_EXCEPTION.
        if (!strTemplate.empty()) ApplyTemplate(strTemplate);
    } catch (const ConversionError& e) {
        return Fail(e.what());
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // A process without widgets (a console host) cannot show the window.
        platform::log::Error(kWhere, "printPreview: no window system for the preview");
        ShowBox("对不起，打印预览暂不可用。", ui::Icon::Information);
        return pa::S_OK;
    }
    // The preview, modal; the page's call returns when it has closed. A
    // paper that Setting never set is the current printer's (the form
    // takes it).
    PrintState& state = State();
    // The form gets the paper and invoice sizes as they stand, plus pointers into the state, and
    // it is used only while exec blocks. privewForm points at it only during exec and is cleared
    // before the form is deleted.
    auto* form = new TprivewForm(paperWidth, paperHeight, imageBg, imagePath2, paperIsA4,
                                 invoiceWidth, invoiceHeight);
    form->SetTemplateName(strTemplate);
    form->SetRecords(&state.pageFields, &state.itemRows, &state.pageLines, &state.itemLines);
    privewForm = form;
    form->exec();
    privewForm = nullptr;
    delete form;
    return pa::S_OK;
}

// Order of steps: clear the picture, report 1, choose the printer, apply the template, fetch the
// picture, print the page. The stored CurrentPrint setting wins over the template's, and with
// neither the default printer becomes current.
pa::HRESULT PrintX::print(int32_t isSetupDialog, const std::string& strTemplate,
                          const std::string& strImageTwoPath, pa::Variant* ret) {
    if (!Printoutput::HasPrinters()) {
        ShowBox(kNoPrinter, ui::Icon::Information);
        return pa::S_OK;
    }
    // Every print starts without a picture: only this call's complete
    // download may put one on the page.
    Printoutput::SetPagePicture(std::string());
    Updatedownload::ForgetPicture();
    int32_t result = 1;
    if (ret) *ret = result;

    std::string printer = Handlexmldoc::SettingText("CurrentPrint");
    if (printer.empty()) {
        printer = Detail(ReadTemplateNamed(strTemplate).pageDetails, "CurrentPrint");
    }
    MakePrinterCurrent(printer);

    try {
        // A ConversionError returns DISP_E_EXCEPTION with ret still 1. A load failure sets -2,
        // which the page's print result below replaces.
        if (!ApplyTemplate(strTemplate)) result = -2;
    } catch (const ConversionError& e) {
        return Fail(e.what());
    }
    if (ret) *ret = result;

    // The picture is used only when the fetch gives a non-empty result; otherwise the page prints
    // with no picture.
    if (!strImageTwoPath.empty()) {
        const std::string picture = Updatedownload::FetchPicture(strImageTwoPath);
        if (!picture.empty()) Printoutput::SetPagePicture(picture);
    }

    // The page prints in every case; its result is the call's.
    PrintState& state = State();
    result =
        Printoutput::PrintPage(state.pageFields, state.itemRows, state.pageLines, state.itemLines);
    if (ret) *ret = result;
    return pa::S_OK;
}

// Reports -1 when no port is stored under strCom, 0 when the text did not reach the port, and 1
// otherwise. "Begin" and "End" send nothing and report 1.
pa::HRESULT PrintX::PrintTxtToLPT(const std::string& strTxt, pa::Variant* ret) {
    int32_t result = 1;
    const std::string port = Handlexmldoc::SettingText("strCom");
    if (port.empty()) {
        result = -1;
    } else if (strTxt != "Begin" && strTxt != "End") {
        if (!Printoutput::PrintRawText(Printoutput::PortPath(port), strTxt, 1)) {
            platform::log::Warning(kWhere, "PrintTxtToLPT: the text did not reach port " + port);
            result = 0;
        }
    }
    if (ret) *ret = result;
    return pa::S_OK;
}

// Does no work; the call always succeeds.
pa::HRESULT PrintX::resetLPTPort() { return pa::S_OK; }

// Calibrates from the paper values, saves the port and the profile, then parses three numbers,
// sets up the receipt printer and shows whether that worked. The calibration works on a copy, so a
// conversion error leaves the four members as they were.
pa::HRESULT PrintX::SetCurrentPrinterPort(
    const std::string& currentPrinter, const std::string& currentPrinterPort,
    const std::string& siZhi, const std::string& qieZhi, const std::string& blackMark,
    const std::string& unidirection, const std::string& invoiceWidthText,
    const std::string& cutLineToBlack, const std::string& printToBlack,
    const std::string& blackToBlack) {
    ReceiptCalibration calibration{cutBase, startBase, cutPosition, printStartPosition};
    try {
        Handlexmldoc::CalibrateReceipt(calibration, currentPrinter, siZhi, qieZhi, cutLineToBlack,
                                       printToBlack, blackToBlack);
    } catch (const ConversionError& e) {
        return Fail(e.what());
    }
    cutBase = calibration.cutBase;
    startBase = calibration.startBase;
    cutPosition = calibration.cutPosition;
    printStartPosition = calibration.printStartPosition;

    // saved sits after && so that the profile is written even when the port setting failed; either
    // failure shows one notice, and the call goes on.
    bool saved = Handlexmldoc::WriteSetting("strCom", currentPrinterPort);
    std::string why;
    saved = Handlexmldoc::UpdateReceiptProfile(
                {currentPrinter, currentPrinterPort, siZhi, qieZhi, blackMark, unidirection,
                 invoiceWidthText, cutLineToBlack, printToBlack, blackToBlack},
                &why) &&
            saved;
    if (!saved) {
        platform::log::Error(kWhere,
                             "SetCurrentPrinterPort: the receipt printer settings were "
                             "not saved" +
                                 (why.empty() ? std::string() : ": " + why));
        ShowBox(kSaveFailed);
    }

    // These are parsed only after saving, so a bad number fails the call with the settings already
    // written and the printer not set up.
    const auto uni = StrictInteger(unidirection);
    if (!uni) return Fail(IntegerErrorText(unidirection));
    const auto mark = StrictInteger(blackMark);
    if (!mark) return Fail(IntegerErrorText(blackMark));
    const auto width = StrictInteger(invoiceWidthText);
    if (!width) return Fail(IntegerErrorText(invoiceWidthText));

    const bool ok =
        Printoutput::InitReceiptPrinter(Printoutput::PortPath(currentPrinterPort), *uni, *mark,
                                        *width, cutPosition, printStartPosition, currentPrinter);
    if (!ok) {
        platform::log::Warning(kWhere, "SetCurrentPrinterPort: the receipt printer on port \"" +
                                           currentPrinterPort + "\" did not take the set-up");
    }
    ShowBox(ok ? "打印机初始化成功！" : "打印机初始化失败！");
    return pa::S_OK;
}

// Writes the five defaults as settings texts, and saved sits after && so that every write still
// runs after one fails. Any failure shows the save notice instead of the success notice.
pa::HRESULT PrintX::ResetDelfault() {
    bool saved = true;
    for (const auto& [name, value] :
         {std::pair{"OffSetX", "-3"}, std::pair{"OffSetY", "-6"}, std::pair{"Delfault", "1"},
          std::pair{"InvoiceWidth", "190"}, std::pair{"InvoiceHeight", "110"}}) {
        saved = Handlexmldoc::WriteSetting(name, value) && saved;
    }
    if (!saved) {
        platform::log::Error(kWhere, "ResetDelfault: the print settings key cannot be written");
        ShowBox(kSaveFailed);
        return pa::S_OK;
    }
    ShowBox("已恢复为默认参数！");
    return pa::S_OK;
}

// With a null value pointer nothing happens, not even the event. Otherwise the first POS profile
// whose delfault is "1" is sent as IniParamEvent, with its ten values in the event's parameter
// order and missing keys as empty text; with no such profile, no event fires. The result is an
// array of the installed printers' names.
pa::HRESULT PrintX::CurrentPrinter(pa::Variant* value) {
    if (!value) return pa::S_OK;
    POSSettings settings;
    Handlexmldoc::ReadPOSSettings(settings, Handlexmldoc::POSSettingsPath());
    for (const SettingsMap& profile : settings.profiles) {
        if (Detail(profile, "delfault") != "1") continue;
        std::vector<pa::Variant> args;
        for (const char* key :
             {"PrinterType", "PrinterPort", "tearPaper", "cutPaper", "BlackMark", "Unidirection",
              "InvoiceWidth", "CutLineToBlack", "PrintToBlack", "BlackToBlack"}) {
            args.emplace_back(Detail(profile, key));
        }
        events_->Fire(dispid::IniParamEvent, args);
        break;
    }
    std::vector<pa::Variant> names;
    for (auto& name : Printoutput::PrinterNames()) names.emplace_back(std::move(name));
    *value = pa::Variant(std::move(names));
    return pa::S_OK;
}

pa::HRESULT PrintX::SetCurrentPrinter(
    const std::string& strInvoiceSort, const std::string& strCurrentPrint,
    const std::string& strPrint2d, const std::string& strPOffsetX, const std::string& strPOffsetY,
    const std::string& strPItemLineHeight, const std::string& strInvoiceWidth,
    const std::string& strInvoiceHeight, const std::string& strTemplate,
    const std::string& strPBKPic, const std::string& strCustomPaper) {
    // Only an existing template inside Template/ is rewritten.
    const auto path = TemplatePath(strTemplate);
    // An error from is_regular_file counts as a missing template, and passing ec keeps it from
    // throwing.
    std::error_code ec;
    if (!path || !std::filesystem::is_regular_file(*path, ec)) {
        ShowBox(kNoTemplate, ui::Icon::Information);
        return pa::S_OK;
    }
    // The template keeps everything it was read with except its page details, which are replaced
    // by exactly these eleven values, with Delfault always "0"; the setting name is set as well.
    AppSettings settings;
    Handlexmldoc::ReadTemplate(settings, *path);
    settings.settingsName = "Fennimar";
    settings.pageDetails.clear();
    settings.pageDetails["RptID"] = strInvoiceSort;
    settings.pageDetails["PPaperSize"] = strCustomPaper;
    settings.pageDetails["PWidth"] = strInvoiceWidth;
    settings.pageDetails["PHeight"] = strInvoiceHeight;
    settings.pageDetails["POffsetX"] = strPOffsetX;
    settings.pageDetails["POffsetY"] = strPOffsetY;
    settings.pageDetails["PBKPic"] = strPBKPic;
    settings.pageDetails["Delfault"] = "0";
    settings.pageDetails["CurrentPrint"] = strCurrentPrint;
    settings.pageDetails["PItemLineHeight"] = strPItemLineHeight;
    settings.pageDetails["Print2d"] = strPrint2d;
    std::string why;
    if (!Handlexmldoc::WriteTemplate(settings, *path, &why)) {
        platform::log::Error(kWhere, "SetCurrentPrinter: the template \"" + strTemplate +
                                         "\" was not saved: " + why);
        ShowBox(kSaveFailed);
        return pa::S_OK;
    }
    // The settings are written only after the template is saved, and each write still runs after
    // an earlier one fails.
    bool saved = true;
    for (const auto& [name, value] :
         {std::pair<const char*, const std::string&>{"CurrentPrint", strCurrentPrint},
          {"OffSetX", strPOffsetX},
          {"OffSetY", strPOffsetY},
          {"ItemLineHeight", strPItemLineHeight},
          {"RptTemplate", strTemplate}}) {
        saved = Handlexmldoc::WriteSetting(name, value) && saved;
    }
    if (!saved) {
        platform::log::Error(kWhere, "SetCurrentPrinter: the print settings key cannot be written");
        ShowBox(kSaveFailed);
        return pa::S_OK;
    }
    ShowBox("打印机设置保存成功！");
    return pa::S_OK;
}

// Always reports 1 through value; what the page learns comes in IniPTEvent. With a stored
// RptTemplate, the stored line height and offsets win over the template's. Without one, the
// default template is used and remembered, and those three settings stay empty so the template's
// values apply.
pa::HRESULT PrintX::PingTuiCurrentPrinter(int32_t* value) {
    if (!value) return pa::E_POINTER;
    *value = 1;
    std::string name, lineHeight, offsetX, offsetY;
    if (auto stored = Handlexmldoc::ReadSetting("RptTemplate")) {
        name = *stored;
        lineHeight = Handlexmldoc::SettingText("ItemLineHeight");
        offsetX = Handlexmldoc::SettingText("OffSetX");
        offsetY = Handlexmldoc::SettingText("OffSetY");
    } else {
        name = Handlexmldoc::kDefaultTemplate;
        if (!Handlexmldoc::WriteSetting("RptTemplate", name)) {
            platform::log::Warning(kWhere, "PingTuiCurrentPrinter: \"RptTemplate\" not written");
        }
    }
    // Width, height, invoice sort, Print2d and paper size must be strict integers in the template.
    // A missing or unreadable template has none of them, so the call fails with DISP_E_EXCEPTION
    // before any event fires.
    const AppSettings settings = ReadTemplateNamed(name);
    const SettingsMap& d = settings.pageDetails;
    try {
        const double height = SettingOrDetail(lineHeight, d, "PItemLineHeight");
        const double x = SettingOrDetail(offsetX, d, "POffsetX");
        const double y = SettingOrDetail(offsetY, d, "POffsetY");
        std::vector<pa::Variant> args{IntegerOrThrow(Detail(d, "PWidth")),
                                      IntegerOrThrow(Detail(d, "PHeight")),
                                      FloatArg(x),
                                      FloatArg(y),
                                      FloatArg(height),
                                      Detail(d, "CurrentPrint"),
                                      IntegerOrThrow(Detail(d, "RptID")),
                                      IntegerOrThrow(Detail(d, "Print2d")),
                                      IntegerOrThrow(Detail(d, "PPaperSize"))};
        events_->Fire(dispid::IniPTEvent, args);
    } catch (const BadNumber& e) {
        return Fail(e.text);
    }
    return pa::S_OK;
}

// Stricter than PingTuiCurrentPrinter: the offsets and line height come only from the template and
// must read strictly, so an empty POffsetX fails the call. The arguments follow LoadingPTEvent's
// eight parameters in order, with reals narrowed to float, so 0.1 arrives as 0.100000001490116.
pa::HRESULT PrintX::setInvoiceSort(const std::string& strTemplate) {
    const AppSettings settings = ReadTemplateNamed(strTemplate);
    const SettingsMap& d = settings.pageDetails;
    try {
        std::vector<pa::Variant> args{IntegerOrThrow(Detail(d, "PWidth")),
                                      IntegerOrThrow(Detail(d, "PHeight")),
                                      FloatArg(RealOrThrow(Detail(d, "POffsetX"))),
                                      FloatArg(RealOrThrow(Detail(d, "POffsetY"))),
                                      FloatArg(RealOrThrow(Detail(d, "PItemLineHeight"))),
                                      Detail(d, "CurrentPrint"),
                                      IntegerOrThrow(Detail(d, "Print2d")),
                                      IntegerOrThrow(Detail(d, "PPaperSize"))};
        events_->Fire(dispid::LoadingPTEvent, args);
    } catch (const BadNumber& e) {
        return Fail(e.text);
    }
    return pa::S_OK;
}

// Prints the page fields and item rows as a receipt, and any return other than 1 is reported as 0.
// The call itself always succeeds.
pa::HRESULT PrintX::printPOS(pa::Variant* ret) {
    int32_t result = 1;
    PrintState& state = State();
    if (Printoutput::PrintReceipt(state.pageFields, state.itemRows) != 1) {
        platform::log::Warning(kWhere, "printPOS: the receipt was not printed");
        result = 0;
    }
    if (ret) *ret = result;
    return pa::S_OK;
}

}  // namespace printctl
