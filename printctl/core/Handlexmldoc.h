// The print settings of the control: the print templates (one XML file per
// invoice layout in the module folder's "Template"), the receipt-printer
// profiles ("Template/yvPOSSettings.xml") and the print settings key of the
// registry (HKEY_CURRENT_USER "SOFTWARE\Fennimar\ActiveXPrint\Settings").
//
// Both files are GBK on disk (declared "gb2312", standalone) and UTF-8 in
// memory. Reals are written in the C "%g" form and read by the C rules
// (strtod in the C locale), whatever the user's locale. Keys of PageDetails
// and of the profiles are ordered by their GBK bytes. Every operation reads
// its file afresh; nothing is cached. Files are replaced whole (temporary
// file, then rename), so a failed write leaves the old file as it was and
// reports the failure.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace printctl {

// Orders keys by their GBK bytes (a key GBK cannot carry sorts by its UTF-8
// bytes).
struct GbkByteOrder {
    bool operator()(const std::string& a, const std::string& b) const;
};
using SettingsMap = std::map<std::string, std::string, GbkByteOrder>;

// One field layout of a template; lengths in millimetres.
struct FieldPosTypeSettings {
    double x = 0, y = 0, w = 100, h = 100;
    std::string name = "Untitled";
    std::string content = "Unknow";
    int bold = 0, italic = 0, underline = 0;
    std::string fontName = "宋体";
    int fontSize = 9;
    int isPrinted = 1;  // page fields only ("IsPrint")
};

// One picture layout of a template; millimetres.
struct ImagePosTypeSettings {
    double x = 0, y = 0, w = 100, h = 100;
    std::string name = "Untitled";
    std::string text = "Unknow";
};

struct ConnectionSettings {
    std::string ip;
    double timeout = 0;
};

// One template in memory.
struct AppSettings {
    std::string settingsName;                            // the root element's name
    SettingsMap pageDetails;                             // "PageDetails"
    std::vector<FieldPosTypeSettings> fieldLayouts;      // "FieldPosTypes"
    std::vector<FieldPosTypeSettings> itemFieldLayouts;  // "FieldPosTypeItems"
    std::vector<ImagePosTypeSettings> imageLayouts;      // "ImagePosTypes"
    ConnectionSettings connection;                       // "Connection"
};

// The receipt-printer settings file in memory: one map per "POSDetails".
struct POSSettings {
    std::string settingsName;
    std::vector<SettingsMap> profiles;
};

// A text that had to be a number and is not one; what() is the text the
// calling method reports (DISP_E_EXCEPTION).
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The receipt calibration's results, kept by the PrintX object.
struct ReceiptCalibration {
    int cutBase = 0, startBase = 0;
    int cutPosition = 0, printStartPosition = 0;
};

// The ten texts of SetCurrentPrinterPort, as the page gives them.
struct ReceiptProfileValues {
    std::string printerType;     // CurrentPrinter: identifies the profile
    std::string printerPort;     // CurrentPrinterPort
    std::string tearPaper;       // SiZhi
    std::string cutPaper;        // QieZhi
    std::string blackMark;       // BlackMark
    std::string unidirection;    // Unidirection
    std::string invoiceWidth;    // InvoiceWidth
    std::string cutLineToBlack;  // CutLineToBlack
    std::string printToBlack;    // PrintToBlack
    std::string blackToBlack;    // BlackToBlack
};

namespace Handlexmldoc {

inline constexpr const char* kSettingsKey = "SOFTWARE\\Fennimar\\ActiveXPrint\\Settings";
inline constexpr const char* kReceiptSettingsFile = "yvPOSSettings.xml";
inline constexpr const char* kDefaultTemplate = "entertainment.xml";

// The module folder's "Template" folder.
std::filesystem::path TemplateFolder();
// "Template/yvPOSSettings.xml" of the module folder.
std::filesystem::path POSSettingsPath();

// Fills `settings` from the template at `path`; false (the object as it
// was) when the file is missing or not well-formed.
bool ReadTemplate(AppSettings& settings, const std::filesystem::path& path);
// Replaces the file with the template; false (the reason in `error`, the old
// file untouched) when it cannot be written.
bool WriteTemplate(const AppSettings& settings, const std::filesystem::path& path,
                   std::string* error = nullptr);

// Fills `settings` from the receipt-printer file; false (nothing changed)
// when missing or not well-formed. Each profile holds only the keys its own
// "POSDetails" names; an element without text is an empty value.
bool ReadPOSSettings(POSSettings& settings, const std::filesystem::path& path);
bool WritePOSSettings(const POSSettings& settings, const std::filesystem::path& path,
                      std::string* error = nullptr);

// The same over a file's bytes: the readers of a file's content, and the
// bytes that the writers save (nullopt, the reason in `error`, when the
// object cannot be written: a name that is no XML name, a text XML cannot
// carry).
bool ReadTemplateBytes(AppSettings& settings, std::string_view bytes);
bool ReadPOSSettingsBytes(POSSettings& settings, std::string_view bytes);
std::optional<std::string> TemplateBytes(const AppSettings& settings, std::string* error = nullptr);
std::optional<std::string> POSSettingsBytes(const POSSettings& settings,
                                            std::string* error = nullptr);

// Page settings of the template named `templateName`: sets the print state's
// item line height, offset X and offset Y (millimetres) from the settings
// key, or from the template's PageDetails where the key has no value.
// -1: no such template (or a name that is not a plain file name): message
// box "<path>文件未找到！" and nothing set; 1: PageDetails "Delfault" is "1";
// 0 otherwise. Throws ConversionError for a registry value that is not a
// real (values converted before it stay set).
int LoadPageSettings(std::string_view templateName);

// Merges the template's layout into the print state: the picture box from the
// first picture layout (zeros without one), then position and style of every
// page field and item cell whose name a layout names (the first such layout,
// exact bytes). False, with the message box "<path>文件不存在！", when the
// template is missing or its name is not a plain file name.
bool MergeTemplateLayout(std::string_view templateName);

// The receipt calibration of SetCurrentPrinterPort: bases and positions by
// model and paper handling, from the distances in millimetres. Throws
// ConversionError when a distance is not an integer (nothing changed).
void CalibrateReceipt(ReceiptCalibration& calibration, const std::string& model,
                      const std::string& siZhi, const std::string& qieZhi,
                      const std::string& cutLineToBlack, const std::string& printToBlack,
                      const std::string& blackToBlack);

// The profile update of SetCurrentPrinterPort: every profile stops being the
// default; the one whose "PrinterType" is values.printerType takes the ten
// values and becomes the default. The file is rewritten also when no profile
// matched (a missing file is created holding no profile). False when it
// cannot be written (the reason in `error`, logged).
bool UpdateReceiptProfile(const ReceiptProfileValues& values, std::string* error = nullptr);

// The settings key (created when missing). ReadSetting: nullopt when the
// value is absent; SettingText: empty when absent. WriteSetting: false when
// the registry cannot be written.
std::optional<std::string> ReadSetting(std::string_view name);
std::string SettingText(std::string_view name);
bool WriteSetting(std::string_view name, std::string_view value);

// Numbers as the files hold them: "%g" in the C locale; the C reading (the
// leading number, whatever follows; nullopt when there is none, or it is not
// finite or not an int).
std::string FormatReal(double value);
std::optional<double> LeadingReal(std::string_view text);
std::optional<int> LeadingInteger(std::string_view text);

}  // namespace Handlexmldoc
}  // namespace printctl
