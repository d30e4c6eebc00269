/*
 * Reads and writes the print templates and the receipt-printer profiles as XML, and applies them,
 * together with registry values, to the shared print state. Readers parse a file or its bytes
 * through FillFrom, and FillTemplate or FillPOSSettings then clear and rebuild the in-memory
 * collections. Writers build a fresh document with NewSettingsDocument, serialise it with Bytes
 * and pass the bytes to Save. LoadPageSettings and MergeTemplateLayout locate a template, read it
 * and copy values into the object State() returns. CalibrateReceipt turns the receipt inputs into
 * positions, and UpdateReceiptProfile rewrites the profile file. File reals are written by
 * FormatReal and parsed in the C locale held by CLocale.
 */
#include "printctl/core/Handlexmldoc.h"

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/ui/messagebox.h"
#include "platform/xml/xml.h"
#include "printctl/core/ModuleFolder.h"
#include "printctl/core/PrintState.h"
#include "printctl/core/StrictNumbers.h"

namespace printctl {

namespace {

// The bytes a key is ordered by: its GBK bytes. A character GBK cannot carry
// (or a byte that is not UTF-8) becomes 0xFF and its own bytes, which no GBK
// byte is, so every key has one distinct image and the order is total.
std::string OrderBytes(const std::string& key) {
    std::string out;
    out.reserve(key.size());
    size_t i = 0;
    while (i < key.size()) {
        const auto lead = static_cast<unsigned char>(key[i]);
        if (lead < 0x80) {
            out += key[i++];
            continue;
        }
        // The sequence length comes from the lead byte alone; a stray continuation byte (0x80 to
        // 0xBF) counts as length 1.
        size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // A sequence cut off by the end of the key is taken one byte at a time, so substr never
        // runs past the string.
        if (i + length > key.size()) length = 1;
        const std::string character = key.substr(i, length);
        // Only multi-byte sequences that are valid UTF-8 are offered to the GBK conversion; a lone
        // high byte always takes the 0xFF branch.
        auto gbk = length > 1 && platform::text::IsValidUtf8(character)
                       ? platform::text::Utf8ToGbk(character)
                       : std::nullopt;
        if (gbk) {
            out += *gbk;
        } else {
            out += '\xFF';
            out += character;
        }
        i += length;
    }
    return out;
}

}  // namespace

// OrderBytes is rebuilt for both keys on every comparison, so each map lookup or insertion
// converts the keys again.
bool GbkByteOrder::operator()(const std::string& a, const std::string& b) const {
    // Unsigned byte order, as strcmp compares.
    return OrderBytes(a) < OrderBytes(b);
}

namespace Handlexmldoc {
namespace {

constexpr const char* kWhere = "printctl";
constexpr const char* kEncoding = "gb2312";

// Created once on first use and shared by LeadingReal and LeadingInteger, so parsing never depends
// on the process locale.
locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// Shows an information box with only an OK button; LoadPageSettings and MergeTemplateLayout call
// it for a missing template.
void Inform(const std::string& text) {
    platform::ui::MessageBoxRequest box;
    box.text = text;
    box.caption = "提示";
    box.buttons = platform::ui::Buttons::Ok;
    box.icon = platform::ui::Icon::Information;
    platform::ui::Boxes().Show(box);
}

// The file a template name reaches, or, for a name that is not a plain file
// name, the text that the missing-file message names.
struct TemplateFile {
    std::optional<std::filesystem::path> path;
    std::string shown;
};

// When TemplatePath yields nothing, path stays empty, so Exists fails, and the message names the
// template folder joined with the raw name.
TemplateFile Locate(std::string_view name) {
    TemplateFile file;
    if (auto p = TemplatePath(name)) {
        file.path = std::filesystem::path(*p);
        file.shown = *p;
    } else {
        file.shown = (TemplateFolder() / std::string(name)).string();
    }
    return file;
}

// The error_code overload keeps a missing file or an access error from throwing; an empty path, a
// directory or any error gives false.
bool Exists(const std::optional<std::filesystem::path>& path) {
    std::error_code ec;
    return path && std::filesystem::is_regular_file(*path, ec);
}

// Attributes that are absent, or that have no leading number, leave the member as it was, so
// defaults such as fontSize 9 survive; "12pt" still reads as 12.
void ReadLayout(const platform::xml::Element& e, FieldPosTypeSettings& layout, bool page) {
    if (e.HasAttribute("name")) layout.name = e.Attribute("name");
    if (e.HasAttribute("strTextName")) layout.fontName = e.Attribute("strTextName");
    auto integer = [&](const char* attribute, int& member) {
        if (!e.HasAttribute(attribute)) return;
        if (auto v = LeadingInteger(e.Attribute(attribute))) member = *v;
    };
    auto real = [&](const char* attribute, double& member) {
        if (!e.HasAttribute(attribute)) return;
        if (auto v = LeadingReal(e.Attribute(attribute))) member = *v;
    };
    integer("iTextSize", layout.fontSize);
    integer("bTextBold", layout.bold);
    integer("bTextItalic", layout.italic);
    integer("bTextUnderline", layout.underline);
    // Only page layouts read IsPrint; item layouts keep the default isPrinted of 1.
    if (page) integer("IsPrint", layout.isPrinted);
    real("x", layout.x);
    real("y", layout.y);
    real("w", layout.w);
    real("h", layout.h);
    // An element with no text keeps the default content instead of becoming empty.
    std::string text = e.Text();
    if (!text.empty()) layout.content = std::move(text);
}

// Builds the document of one settings file: declaration, root, comment.
std::optional<platform::xml::Document> NewSettingsDocument(const std::string& settingsName,
                                                           std::string* error) {
    auto doc = platform::xml::Document::Create(settingsName, kEncoding);
    if (!doc) {
        if (error) *error = "\"" + settingsName + "\" is not a valid root element name";
        return std::nullopt;
    }
    doc->SetStandalone(true);
    // The comment sits inside the root; a failure here discards the whole document.
    if (!doc->Root().AppendComment(" Settings for " + settingsName + " ")) {
        if (error) *error = "the settings name cannot be written in a comment";
        return std::nullopt;
    }
    return doc;
}

// Always returns false, so callers can record the reason and fail in one statement.
bool Fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

bool Save(const std::optional<std::string>& bytes, const std::filesystem::path& path,
          std::string* error) {
    // A missing byte string means TemplateBytes or POSSettingsBytes has already filled `error`, so
    // it is left as it is.
    if (!bytes) return false;
    std::string why;
    if (!platform::process::ReplaceFile(path, *bytes, false, &why)) {
        return Fail(error, "cannot write " + path.string() + ": " + why);
    }
    return true;
}

// The serialiser's reason is copied only when the caller asked for one.
std::optional<std::string> Bytes(const platform::xml::Document& doc, std::string* error) {
    std::string why;
    auto bytes = doc.ToBytes(&why);
    if (!bytes && error) *error = why;
    return bytes;
}

// A parse failure or an empty root returns false before `fill` runs, so the caller's object stays
// untouched.
template <typename Fill>
bool FillFrom(std::optional<platform::xml::Document> doc, Fill fill) {
    if (!doc) return false;
    auto root = doc->Root();
    if (!root) return false;
    fill(root);
    return true;
}

// The && chain stops at the first attribute that cannot be set; the element itself is appended
// before any attribute is checked.
bool WriteFieldLayout(platform::xml::Element parent, const char* element,
                      const FieldPosTypeSettings& layout, bool page) {
    auto e = parent.AppendChild(element, layout.content);
    if (!e) return false;
    bool ok = e.SetAttribute("name", layout.name) && e.SetAttribute("x", FormatReal(layout.x)) &&
              e.SetAttribute("y", FormatReal(layout.y)) &&
              e.SetAttribute("w", FormatReal(layout.w)) &&
              e.SetAttribute("h", FormatReal(layout.h)) &&
              e.SetAttribute("bTextBold", std::to_string(layout.bold)) &&
              e.SetAttribute("bTextItalic", std::to_string(layout.italic)) &&
              e.SetAttribute("bTextUnderline", std::to_string(layout.underline)) &&
              e.SetAttribute("strTextName", layout.fontName) &&
              e.SetAttribute("iTextSize", std::to_string(layout.fontSize));
    // IsPrint is written only for page fields, matching ReadLayout's `page` flag.
    if (ok && page) ok = e.SetAttribute("IsPrint", std::to_string(layout.isPrinted));
    return ok;
}

// A registry value read strictly as a real when it is not empty, else the
// PageDetails value by the C rule (0 when it has no leading number).
double PageValue(const std::string& registryValue, const AppSettings& settings,
                 const char* detail) {
    // A non-empty registry value always wins and must convert strictly, or the whole call throws.
    if (!registryValue.empty()) {
        auto v = StrictReal(registryValue);
        if (!v) throw ConversionError(RealErrorText(registryValue));
        return *v;
    }
    // Without a registry value the template decides: an absent detail gives 0, and "2.5mm" gives
    // 2.5 through the leading-number rule.
    auto it = settings.pageDetails.find(detail);
    if (it == settings.pageDetails.end()) return 0;
    return LeadingReal(it->second).value_or(0);
}

int StrictDistance(const std::string& text) {
    auto v = StrictInteger(text);
    if (!v) throw ConversionError(IntegerErrorText(text));
    return *v;
}

// trunc(numerator / 22) for the receipt positions, exactly: k = 125 / 22
// turns millimetres into position values, so trunc(d * k + n) is
// trunc((d * 125 + n * 22) / 22). Integer division truncates toward zero.
int Position(long long millimetres, long long plus = 0) {
    // Example: 5 mm gives 625 / 22 = 28 (28.4 truncated); 13 mm plus 28 gives (1625 + 616) / 22 =
    // 101; -5 mm gives -28. The products are taken in long long before the cast to int.
    return static_cast<int>((millimetres * 125 + plus * 22) / 22);
}

}  // namespace

std::filesystem::path TemplateFolder() {
    return std::filesystem::path(ModuleFolder()) / "Template";
}

std::filesystem::path POSSettingsPath() { return TemplateFolder() / kReceiptSettingsFile; }

namespace {

// Each collection is cleared before it is filled, so a successful read replaces the lists whole
// rather than appending to them.
void FillTemplate(AppSettings& settings, const platform::xml::Element& root) {
    settings.settingsName = root.Name();

    settings.pageDetails.clear();
    for (const auto& e : root.FirstChild("PageDetails").Children()) {
        std::string text = e.Text();
        // Entries with empty text are dropped, and a repeated element name keeps the later
        // element's text.
        if (!text.empty()) settings.pageDetails[e.Name()] = std::move(text);
    }
    settings.fieldLayouts.clear();
    for (const auto& e : root.FirstChild("FieldPosTypes").Children()) {
        FieldPosTypeSettings layout;
        ReadLayout(e, layout, true);
        settings.fieldLayouts.push_back(std::move(layout));
    }
    settings.imageLayouts.clear();
    for (const auto& e : root.FirstChild("ImagePosTypes").Children()) {
        ImagePosTypeSettings image;
        if (e.HasAttribute("name")) image.name = e.Attribute("name");
        // Pointer-to-member pairs let the four coordinates share one parse step; an unparsable
        // coordinate keeps 0, 0, 100 or 100.
        for (auto [attribute, member] : {std::pair{"x", &image.x}, std::pair{"y", &image.y},
                                         std::pair{"w", &image.w}, std::pair{"h", &image.h}}) {
            if (!e.HasAttribute(attribute)) continue;
            if (auto v = LeadingReal(e.Attribute(attribute))) *member = *v;
        }
        std::string text = e.Text();
        if (!text.empty()) image.text = std::move(text);
        settings.imageLayouts.push_back(std::move(image));
    }
    settings.itemFieldLayouts.clear();
    for (const auto& e : root.FirstChild("FieldPosTypeItems").Children()) {
        FieldPosTypeSettings layout;
        ReadLayout(e, layout, false);
        settings.itemFieldLayouts.push_back(std::move(layout));
    }
    // Without a Connection element the previous ip and timeout stay; a timeout with no leading
    // number keeps the old value.
    if (auto connection = root.FirstChild("Connection")) {
        settings.connection.ip = connection.Attribute("ip");
        if (connection.HasAttribute("timeout")) {
            if (auto v = LeadingReal(connection.Attribute("timeout"))) {
                settings.connection.timeout = *v;
            }
        }
    }
}

// Profiles are rebuilt from scratch; the root's name replaces settingsName.
void FillPOSSettings(POSSettings& settings, const platform::xml::Element& root) {
    settings.settingsName = root.Name();
    settings.profiles.clear();
    // From the first "POSDetails" on, every following element is a profile.
    for (auto e = root.FirstChild("POSDetails"); e; e = e.NextSibling()) {
        SettingsMap profile;
        // A key repeated inside one profile keeps its last text; an element with no text stores an
        // empty value.
        for (const auto& value : e.Children()) profile[value.Name()] = value.Text();
        settings.profiles.push_back(std::move(profile));
    }
}

}  // namespace

bool ReadTemplate(AppSettings& settings, const std::filesystem::path& path) {
    return FillFrom(platform::xml::Document::LoadFile(path),
                    [&](const platform::xml::Element& root) { FillTemplate(settings, root); });
}

bool ReadTemplateBytes(AppSettings& settings, std::string_view bytes) {
    return FillFrom(platform::xml::Document::LoadBytes(bytes),
                    [&](const platform::xml::Element& root) { FillTemplate(settings, root); });
}

bool ReadPOSSettings(POSSettings& settings, const std::filesystem::path& path) {
    return FillFrom(platform::xml::Document::LoadFile(path),
                    [&](const platform::xml::Element& root) { FillPOSSettings(settings, root); });
}

bool ReadPOSSettingsBytes(POSSettings& settings, std::string_view bytes) {
    return FillFrom(platform::xml::Document::LoadBytes(bytes),
                    [&](const platform::xml::Element& root) { FillPOSSettings(settings, root); });
}

bool WriteTemplate(const AppSettings& settings, const std::filesystem::path& path,
                   std::string* error) {
    return Save(TemplateBytes(settings, error), path, error);
}

bool WritePOSSettings(const POSSettings& settings, const std::filesystem::path& path,
                      std::string* error) {
    return Save(POSSettingsBytes(settings, error), path, error);
}

// Sections are written in a fixed order that differs from the reading order; FillTemplate finds
// each section by name, so the order does not matter there.
std::optional<std::string> TemplateBytes(const AppSettings& settings, std::string* error) {
    auto doc = NewSettingsDocument(settings.settingsName, error);
    if (!doc) return std::nullopt;
    auto root = doc->Root();
    // PageDetails keys become element names, so a key that is no XML name fails the whole write;
    // the map yields them in GBK byte order.
    auto details = root.AppendChild("PageDetails");
    for (const auto& [key, value] : settings.pageDetails) {
        if (!details.AppendChild(key, value)) {
            Fail(error, "PageDetails \"" + key + "\" cannot be written");
            return std::nullopt;
        }
    }
    auto fields = root.AppendChild("FieldPosTypes");
    for (const auto& layout : settings.fieldLayouts) {
        if (!WriteFieldLayout(fields, "FieldPosType", layout, true)) {
            Fail(error, "field layout \"" + layout.name + "\" cannot be written");
            return std::nullopt;
        }
    }
    auto items = root.AppendChild("FieldPosTypeItems");
    for (const auto& layout : settings.itemFieldLayouts) {
        if (!WriteFieldLayout(items, "FieldPosTypeItem", layout, false)) {
            Fail(error, "item field layout \"" + layout.name + "\" cannot be written");
            return std::nullopt;
        }
    }
    auto images = root.AppendChild("ImagePosTypes");
    for (const auto& image : settings.imageLayouts) {
        auto e = images.AppendChild("ImagePosType", image.text);
        if (!e || !e.SetAttribute("name", image.name) ||
            !e.SetAttribute("x", FormatReal(image.x)) ||
            !e.SetAttribute("y", FormatReal(image.y)) ||
            !e.SetAttribute("w", FormatReal(image.w)) ||
            !e.SetAttribute("h", FormatReal(image.h))) {
            Fail(error, "picture layout \"" + image.name + "\" cannot be written");
            return std::nullopt;
        }
    }
    // The Connection element is always written, even with an empty ip and a timeout of 0.
    auto connection = root.AppendChild("Connection");
    if (!connection.SetAttribute("ip", settings.connection.ip) ||
        !connection.SetAttribute("timeout", FormatReal(settings.connection.timeout))) {
        Fail(error, "the connection entry cannot be written");
        return std::nullopt;
    }
    return Bytes(*doc, error);
}

// One POSDetails element is written per profile, even for an empty profile, so the profile count
// survives a round trip.
std::optional<std::string> POSSettingsBytes(const POSSettings& settings, std::string* error) {
    auto doc = NewSettingsDocument(settings.settingsName, error);
    if (!doc) return std::nullopt;
    for (const auto& profile : settings.profiles) {
        auto details = doc->Root().AppendChild("POSDetails");
        for (const auto& [key, value] : profile) {
            if (!details.AppendChild(key, value)) {
                Fail(error, "profile value \"" + key + "\" cannot be written");
                return std::nullopt;
            }
        }
    }
    return Bytes(*doc, error);
}

// A template that exists but does not parse is only logged; with no PageDetails, each value comes
// from the registry or is 0.
int LoadPageSettings(std::string_view templateName) {
    TemplateFile file = Locate(templateName);
    if (!Exists(file.path)) {
        Inform(file.shown + "文件未找到！");
        return -1;
    }
    // The registry is read before the template, so any registry value takes priority in PageValue.
    const std::string lineHeight = SettingText("ItemLineHeight");
    const std::string offsetX = SettingText("OffSetX");
    const std::string offsetY = SettingText("OffSetY");
    AppSettings settings;
    if (!ReadTemplate(settings, *file.path)) {
        platform::log::Warning(kWhere, "the template " + file.shown + " does not read");
    }
    PrintState& state = State();
    // Values are assigned one by one in this order, so a throw at offsetX leaves itemLineHeight
    // already set.
    state.itemLineHeight = PageValue(lineHeight, settings, "PItemLineHeight");
    state.offsetX = PageValue(offsetX, settings, "POffsetX");
    state.offsetY = PageValue(offsetY, settings, "POffsetY");
    // Only the exact text "1" returns 1; "1.0" or " 1" return 0.
    auto it = settings.pageDetails.find("Delfault");
    return it != settings.pageDetails.end() && it->second == "1" ? 1 : 0;
}

// Like LoadPageSettings, a template that does not parse is only logged; fields then keep their
// values and the picture box ends up zero.
bool MergeTemplateLayout(std::string_view templateName) {
    TemplateFile file = Locate(templateName);
    if (!Exists(file.path)) {
        Inform(file.shown + "文件不存在！");
        return false;
    }
    AppSettings settings;
    if (!ReadTemplate(settings, *file.path)) {
        platform::log::Warning(kWhere, "the template " + file.shown + " does not read");
    }
    PrintState& state = State();
    // Cleared first, so a template without picture layouts leaves zeros instead of an older box.
    state.pictureBox = {};
    if (!settings.imageLayouts.empty()) {
        const auto& image = settings.imageLayouts.front();
        state.pictureBox = {image.x, image.y, image.w, image.h};
    }
    // A linear search that returns the first layout with a byte-equal name; later duplicates are
    // never used.
    auto find = [](const std::vector<FieldPosTypeSettings>& layouts, const std::string& name) {
        for (const auto& layout : layouts) {
            if (layout.name == name) return &layout;
        }
        return static_cast<const FieldPosTypeSettings*>(nullptr);
    };
    for (auto& field : state.pageFields) {
        const auto* layout = find(settings.fieldLayouts, field.name);
        if (!layout) continue;
        // Only x, y and w pass through MillimetresToInches; h is not copied, so each field keeps
        // its own height.
        field.x = MillimetresToInches(layout->x);
        field.y = MillimetresToInches(layout->y);
        field.w = MillimetresToInches(layout->w);
        field.bold = layout->bold;
        field.italic = layout->italic;
        field.underline = layout->underline;
        field.fontName = layout->fontName;
        field.fontSize = layout->fontSize;
        field.isPrinted = layout->isPrinted;
    }
    for (auto& row : state.itemRows) {
        for (auto& cell : row) {
            const auto* layout = find(settings.itemFieldLayouts, cell.name);
            if (!layout) continue;
            // Item cells take the same conversions as page fields but never isPrinted.
            cell.x = MillimetresToInches(layout->x);
            cell.y = MillimetresToInches(layout->y);
            cell.w = MillimetresToInches(layout->w);
            cell.bold = layout->bold;
            cell.italic = layout->italic;
            cell.underline = layout->underline;
            cell.fontName = layout->fontName;
            cell.fontSize = layout->fontSize;
        }
    }
    return true;
}

void CalibrateReceipt(ReceiptCalibration& calibration, const std::string& model,
                      const std::string& siZhi, const std::string& qieZhi,
                      const std::string& cutLineToBlack, const std::string& printToBlack,
                      const std::string& blackToBlack) {
    // All three distances are converted before anything is written, so a ConversionError leaves
    // `calibration` as it was.
    const long long c = StrictDistance(cutLineToBlack);
    const long long p = StrictDistance(printToBlack);
    const long long b = StrictDistance(blackToBlack);
    if (siZhi == "1") {
        calibration.cutBase = 45;
        calibration.startBase = 17;
    }
    // Checked after siZhi, so when both are "1" the bases become 48 and 20.
    if (qieZhi == "1") {
        calibration.cutBase = 48;
        calibration.startBase = 20;
    }
    // For these two models the bases come from the flags above, or from what `calibration` already
    // held when neither flag is "1".
    if (model == "POS2000" || model == "POS1200") {
        const long long a = calibration.cutBase;
        const long long s = calibration.startBase;
        // A cut distance equal to the cut base sets both positions to 1 and skips the formulas.
        if (c == a) {
            calibration.cutPosition = 1;
            calibration.printStartPosition = 1;
            return;
        }
        // Example with a = 45 and b = 100: c = 40 gives Position(5) = 28; c = 50 gives
        // Position(95) = 11875 / 22 = 539.
        calibration.cutPosition = c < a ? Position(a - c) : Position(b + a - c);
        // The print start adds the cut position unscaled: p = 30, s = 17 and a cut position of 28
        // give 101.
        calibration.printStartPosition = Position(p - s, calibration.cutPosition);
    } else if (model == "得实DM210SU") {
        calibration.cutBase = 47;
        calibration.startBase = 27;
        // This model fixes its own bases, whatever the flags: c = 40 and p = 30 give cutPosition
        // 28 and printStartPosition Position(17) = 96.
        calibration.cutPosition = Position(47 - c);
        calibration.printStartPosition = Position(p - c + 27);
    } else if (model == "研科D5000" || model == "研科D6000") {
        calibration.cutBase = 45;
        calibration.startBase = 28;
        calibration.cutPosition = Position(c + 45);
        calibration.printStartPosition = Position(p - c + 28);
    }
}

// Any later step writes the file, even when no profile matches or the read failed.
bool UpdateReceiptProfile(const ReceiptProfileValues& values, std::string* error) {
    const std::filesystem::path path = POSSettingsPath();
    POSSettings settings;
    // Set before reading, so a missing or unreadable file is still rewritten under this root name.
    settings.settingsName = "Fennimar_POS";
    // On a failed read the profiles stay empty, so an unreadable existing file is replaced by one
    // with no profiles; only that case is logged.
    if (!ReadPOSSettings(settings, path)) {
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) {
            platform::log::Warning(kWhere, "the receipt-printer file " + path.string() +
                                               " does not read; it is written anew");
        }
    }
    for (auto& profile : settings.profiles) {
        // operator[] inserts an empty "delfault" into any profile that lacks one, and the write
        // then stores it.
        if (profile["delfault"] == "1") profile["delfault"] = "0";
        // operator[] likewise adds an empty PrinterType where none exists, so an empty
        // values.printerType matches those profiles; every matching profile becomes a default.
        if (profile["PrinterType"] != values.printerType) continue;
        profile["PrinterType"] = values.printerType;
        profile["PrinterPort"] = values.printerPort;
        profile["tearPaper"] = values.tearPaper;
        profile["cutPaper"] = values.cutPaper;
        profile["BlackMark"] = values.blackMark;
        profile["Unidirection"] = values.unidirection;
        profile["InvoiceWidth"] = values.invoiceWidth;
        profile["CutLineToBlack"] = values.cutLineToBlack;
        profile["PrintToBlack"] = values.printToBlack;
        profile["BlackToBlack"] = values.blackToBlack;
        profile["delfault"] = "1";
    }
    std::string why;
    if (!WritePOSSettings(settings, path, &why)) {
        platform::log::Error(kWhere, "the receipt-printer settings were not saved: " + why);
        return Fail(error, why);
    }
    return true;
}

// Key::Create opens the key or creates it; when that fails the value is treated as absent.
std::optional<std::string> ReadSetting(std::string_view name) {
    auto key = platform::registry::Key::Create(platform::registry::Hive::CurrentUser, kSettingsKey);
    if (!key) return std::nullopt;
    return key->GetString(name);
}

// An absent value and an empty value both give "", which PageValue treats alike.
std::string SettingText(std::string_view name) { return ReadSetting(name).value_or(""); }

// Failures are logged here and reported only as false; the caller gets no reason text.
bool WriteSetting(std::string_view name, std::string_view value) {
    auto key = platform::registry::Key::Create(platform::registry::Hive::CurrentUser, kSettingsKey);
    if (!key || !key->SetString(name, value)) {
        platform::log::Error(kWhere, "the print setting \"" + std::string(name) +
                                         "\" cannot be written to the registry");
        return false;
    }
    return true;
}

// Shortest general form with 6 significant digits, as "%g" gives: 0.1 is "0.1", 1234567 is
// "1.23457e+06".
std::string FormatReal(double value) {
    char buffer[64];
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    // 64 bytes hold any general form of precision 6; the "0" fallback only covers a to_chars
    // error.
    if (result.ec != std::errc()) return "0";
    return std::string(buffer, result.ptr);
}

// An infinity or NaN written by FormatReal reads back as nullopt, so the reader keeps its default.
std::optional<double> LeadingReal(std::string_view text) {
    // Copied into a std::string so strtod_l gets a NUL-terminated buffer; leading whitespace is
    // skipped and "12abc" gives 12.
    std::string s(text);
    char* end = nullptr;
    const double v = strtod_l(s.c_str(), &end, CLocale());
    // No digits at all gives nullopt, as does an overflow such as "1e999", which strtod returns as
    // infinity.
    if (end == s.c_str() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<int> LeadingInteger(std::string_view text) {
    std::string s(text);
    char* end = nullptr;
    // errno is cleared first because strtoll_l sets it only on overflow; a stale ERANGE would
    // reject valid input.
    errno = 0;
    const long long v = strtoll_l(s.c_str(), &end, 10, CLocale());
    // "3.9" reads as 3, while "99999999999" is rejected because it fits in long long but not in
    // int.
    if (end == s.c_str() || errno == ERANGE || v < std::numeric_limits<int>::min() ||
        v > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(v);
}

}  // namespace Handlexmldoc
}  // namespace printctl
