// The print settings that the print control writes and the client only reads:
// the values of the print settings key, the report template's invoice printer,
// the default receipt-printer profile and the connection entry of
// "entertainment.xml". All files live in the program folder's "Template".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::xml {
class Document;
}

namespace printer {

// HKEY_CURRENT_USER.
inline constexpr std::string_view kPrintSettingsKey = "Software\\Fennimar\\ActiveXPrint\\Settings";
inline constexpr std::string_view kReportTemplateValue = "RptTemplate";
inline constexpr std::string_view kReceiptPortValue = "strCom";
// The report template taken when "RptTemplate" is absent.
inline constexpr std::string_view kDefaultReportTemplate = "111.xml";
inline constexpr std::string_view kTemplateFolder = "Template";
inline constexpr std::string_view kReceiptSettingsFile = "yvPOSSettings.xml";
inline constexpr std::string_view kConnectionTemplate = "entertainment.xml";

// The values of the print settings key.
struct RegistrySettings {
    bool keyOpened = false;
    // "RptTemplate"; nullopt when the key or the value is absent.
    std::optional<std::string> reportTemplate;
    // "strCom"; empty when absent.
    std::string receiptPort;
};
RegistrySettings ReadRegistrySettings();

// The program folder's "Template" folder.
std::filesystem::path TemplateFolder();

// The path of a file named `name` in the template folder. A name is a plain
// file name only: nullopt for an empty name, ".", "..", or a name holding a
// path separator or a control character, so that a setting never reaches a
// file outside the folder.
std::optional<std::filesystem::path> TemplateFile(std::string_view name);

// The invoice printer of a report template: the text of "CurrentPrint" under
// the root's "PageDetails" (empty when either is missing). nullopt when the
// file is missing or does not load (the reason is logged).
std::optional<std::string> ReadTemplatePrinter(const std::filesystem::path& file);
std::string TemplatePrinter(const platform::xml::Document& doc);

// The default receipt-printer profile of "yvPOSSettings.xml".
struct ReceiptDefault {
    // False when the file is missing or does not load.
    bool readable = false;
    // "deviceID" of the first "POSDetails" (from the root's first one on)
    // whose "delfault" text is "1"; nullopt when none is.
    std::optional<std::string> deviceId;
};
ReceiptDefault ReadReceiptDefault();
std::optional<std::string> ReceiptDefaultDevice(const platform::xml::Document& doc);

// The "ip" attribute of the root's "Connection" in "entertainment.xml"
// (empty when the element or attribute is missing); nullopt when the file is
// missing or does not load.
std::optional<std::string> ReadConnectionIp();
std::string ConnectionIp(const platform::xml::Document& doc);

}  // namespace printer
