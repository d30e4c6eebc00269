/*
 * Reads the print settings and never writes them: the values of the print settings key and three
 * XML files in the program folder's template folder. Each file reader loads its file through
 * LoadSettingsFile and hands the parsed document to an extractor (TemplatePrinter,
 * ReceiptDefaultDevice, ConnectionIp), which can also be called on its own with a document. A
 * missing file gives nullopt or an unreadable flag without a log entry. A file that exists but
 * does not parse gives the same result and is also logged as a warning.
 */
#include "client/printer/PrintSettings.h"

#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/xml/xml.h"

namespace printer {

namespace {

constexpr std::string_view kWhere = "printer.settings";

// The error_code form keeps is_regular_file from throwing, so a missing path or a directory simply
// gives nullopt without a log entry. Only a present file that fails to parse is logged, and its
// nullopt is passed straight back.
std::optional<platform::xml::Document> LoadSettingsFile(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::string error;
    auto doc = platform::xml::Document::LoadFile(file, &error);
    if (!doc) {
        platform::log::Warning(
            kWhere, "print settings file " + file.filename().string() + " does not load: " + error);
    }
    return doc;
}

}  // namespace

RegistrySettings ReadRegistrySettings() {
    using platform::registry::Hive;
    using platform::registry::Key;
    RegistrySettings settings;
    const std::optional<Key> key = Key::Open(Hive::CurrentUser, kPrintSettingsKey);
    // Without the key, keyOpened stays false and both values keep their defaults: nullopt and
    // empty.
    if (!key) return settings;
    settings.keyOpened = true;
    settings.reportTemplate = key->GetString(kReportTemplateValue);
    // A missing strCom collapses to the empty string, so callers cannot tell an absent value from
    // an empty one, unlike reportTemplate.
    settings.receiptPort = key->GetString(kReceiptPortValue).value_or(std::string());
    return settings;
}

std::filesystem::path TemplateFolder() {
    return platform::process::ProgramFolder() / kTemplateFolder;
}

std::optional<std::filesystem::path> TemplateFile(std::string_view name) {
    // Accepts only a bare file name: "a/b" fails on the slash and "..\\x.xml" on the backslash.
    // "." and ".." are checked as whole names because they hold no separator.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    for (const char c : name) {
        // The unsigned cast makes bytes of 0x80 and above, such as UTF-8 name bytes, pass here
        // instead of reading as negative control characters.
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return std::nullopt;
        }
    }
    return TemplateFolder() / std::string(name);
}

std::string TemplatePrinter(const platform::xml::Document& doc) {
    // A missing PageDetails or CurrentPrint gives empty text rather than nullopt, so the result
    // does not separate a missing element from an empty one.
    return doc.Root().FirstChild("PageDetails").FirstChild("CurrentPrint").Text();
}

std::optional<std::string> ReadTemplatePrinter(const std::filesystem::path& file) {
    const auto doc = LoadSettingsFile(file);
    if (!doc) return std::nullopt;
    return TemplatePrinter(*doc);
}

std::optional<std::string> ReceiptDefaultDevice(const platform::xml::Document& doc) {
    for (auto profile = doc.Root().FirstChild("POSDetails"); profile;
         profile = profile.NextSibling("POSDetails")) {
        // The element name is matched exactly as spelled. A profile without it tests false and is
        // skipped, and only the first profile whose text is exactly "1" counts.
        const auto flag = profile.FirstChild("delfault");
        if (flag && flag.Text() == "1") return profile.FirstChild("deviceID").Text();
    }
    return std::nullopt;
}

ReceiptDefault ReadReceiptDefault() {
    ReceiptDefault result;
    const auto doc = LoadSettingsFile(TemplateFolder() / kReceiptSettingsFile);
    if (!doc) return result;
    // Set as soon as the file parses, even when no profile is marked default and deviceId stays
    // nullopt.
    result.readable = true;
    result.deviceId = ReceiptDefaultDevice(*doc);
    return result;
}

std::string ConnectionIp(const platform::xml::Document& doc) {
    return doc.Root().FirstChild("Connection").Attribute("ip");
}

std::optional<std::string> ReadConnectionIp() {
    const auto doc = LoadSettingsFile(TemplateFolder() / kConnectionTemplate);
    if (!doc) return std::nullopt;
    return ConnectionIp(*doc);
}

}  // namespace printer
