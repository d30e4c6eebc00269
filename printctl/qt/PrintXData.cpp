// The data methods of PrintX: the page's fields, item rows, lines and
// coordinate mode (Put, PutItem, Rectangle, Line, LineItem, setInvoiceSize,
// setPrinterType), and the templates and print settings (SetCurrentPrinter,
// PingTuiCurrentPrinter, setInvoiceSort, ResetDelfault).
#include <cmath>
#include <filesystem>
#include <system_error>

#include "platform/log/log.h"
#include "platform/ui/messagebox.h"
#include "printctl/core/Handlexmldoc.h"
#include "printctl/core/ModuleFolder.h"
#include "printctl/core/PrintState.h"
#include "printctl/core/StrictNumbers.h"
#include "printctl/qt/PrintXImpl2.h"
#include "printctl/qt/PrintXParts.h"

namespace printctl {

using namespace printx;

// --- Script arrays ------------------------------------------------------------------

std::optional<pa::Variant> ReadProperty(pa::Dispatch& object, const std::string& name) {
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

// The elements "0", "1", ... of a script array, up to `count` (no bound: -1).
// Reading stops at the first index the object does not know: a script array
// whose "length" runs beyond its elements ("a.length = 2e9") must not keep
// the page's thread asking for two billion absent names. An element that is
// there but cannot be read is left out.
std::vector<pa::Variant> ReadIndexed(pa::Dispatch& object, int64_t count) {
    std::vector<pa::Variant> elements;
    for (int64_t i = 0; count < 0 || i < count; ++i) {
        const std::string name = std::to_string(i);
        std::vector<int32_t> id;
        if (pa::Failed(object.GetIDsOfNames({name}, id)) || id.empty()) break;
        pa::DispParams none;
        pa::Variant element;
        if (pa::Succeeded(object.Invoke(id[0], pa::DISPATCH_PROPERTYGET, &none, &element))) {
            elements.push_back(std::move(element));
        }
    }
    return elements;
}

// The elements of a script array; elements that cannot be read are left out.
std::vector<pa::Variant> ReadElements(const pa::Variant& value) {
    if (value.type() == pa::Variant::Type::Array) return value.AsArray();
    if (value.type() != pa::Variant::Type::Object || !value.AsObject()) return {};
    pa::Dispatch& object = *value.AsObject();
    std::vector<int32_t> ids;
    if (pa::Succeeded(object.GetIDsOfNames({"length"}, ids)) && !ids.empty()) {
        pa::DispParams none;
        pa::Variant count;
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

namespace {

constexpr double kRunningExtent = 10000.0;

constexpr const char* kNoTemplate = "不能载入模版文件，请确认文件存在！";

// The variant type number a script object would report for a value.
int VariantTypeNumber(const pa::Variant& v) {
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
    double x = 0, y = 0, w = kRunningExtent, h = kRunningExtent;
    int fontSize = 12;
    std::string name, text;
};

// Reads one element of Put (or one cell of PutItem) into the running values.
void ReadField(const pa::Variant& element, Running& r) {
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
            if (auto n = NumberOf(*v); n && std::isfinite(*n) && std::fabs(*n) < 2147483648.0) {
                r.fontSize = static_cast<int>(std::trunc(*n));
            }
        }
        std::optional<double> width;
        if (auto v = ReadProperty(object, "TextBoxWidth")) width = NumberOf(*v);
        r.w = width ? *width : kRunningExtent;
        return;
    }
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
    if (State().coordinateMode == 1) return;
    r.x *= kMillimetreFactor;
    r.y *= kMillimetreFactor;
    r.w *= kMillimetreFactor;
}

LineXY LineFromMillimetres(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return {x1 * kMillimetreFactor, y1 * kMillimetreFactor, x2 * kMillimetreFactor,
            y2 * kMillimetreFactor};
}

// A real as an event's float argument.
pa::Variant FloatArg(double d) { return pa::Variant(static_cast<double>(static_cast<float>(d))); }

// Thrown inside the methods for a text that is not a number; the caller
// turns it into DISP_E_EXCEPTION.
struct BadNumber {
    std::string text;
};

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
    if (!setting.empty()) return RealOrThrow(setting);
    return Handlexmldoc::LeadingReal(Detail(details, key)).value_or(0.0);
}

}  // namespace

// --- Data methods ---------------------------------------------------------------------

// A page field or an item cell from the running values: bold, not italic,
// not underlined, "宋体" (and printed, or no lines counted yet) as every new
// record starts.
template <class Record>
Record RecordOf(const Running& r) {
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

pa::HRESULT PrintX::Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    State().pageRectangle = LineFromMillimetres(x1, y1, x2, y2);
    return pa::S_OK;
}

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

pa::HRESULT PrintX::setInvoiceSize(const std::string& width, const std::string& height) {
    const auto w = StrictInteger(width);
    if (!w) return Fail(IntegerErrorText(width));
    invoiceWidth = *w * kMillimetreFactor;
    const auto h = StrictInteger(height);
    if (!h) return Fail(IntegerErrorText(height));
    invoiceHeight = *h * kMillimetreFactor;
    return pa::S_OK;
}

pa::HRESULT PrintX::setPrinterType(int32_t type) {
    State().coordinateMode = type;
    return pa::S_OK;
}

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

pa::HRESULT PrintX::SetCurrentPrinter(
    const std::string& strInvoiceSort, const std::string& strCurrentPrint,
    const std::string& strPrint2d, const std::string& strPOffsetX, const std::string& strPOffsetY,
    const std::string& strPItemLineHeight, const std::string& strInvoiceWidth,
    const std::string& strInvoiceHeight, const std::string& strTemplate,
    const std::string& strPBKPic, const std::string& strCustomPaper) {
    // Only an existing template inside Template/ is rewritten.
    const auto path = TemplatePath(strTemplate);
    std::error_code ec;
    if (!path || !std::filesystem::is_regular_file(*path, ec)) {
        ShowBox(kNoTemplate, ui::Icon::Information);
        return pa::S_OK;
    }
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

}  // namespace printctl
