/*
 * Builds GB2312 XML documents with platform::xml and saves them under programFolder/Template, and
 * sets registry values under a current-user key. Save rewrites the serializer's declaration and
 * writes through a temporary file that is renamed into place. WriteQueueSetup chains two templates
 * and the registry with &&, so it stops at the first step that fails.
 */
#include "tests/support/print-control/print_control_writer.h"

#include <cstdio>

#include "platform/registry/registry.h"
#include "platform/xml/xml.h"

namespace test_support {

namespace {

// The control's declaration: version 1.0, gb2312, standalone.
bool Save(const platform::xml::Document& doc, const std::filesystem::path& path) {
    auto bytes = doc.ToBytes();
    if (!bytes) return false;
    const std::string oldDecl = "<?xml version=\"1.0\" encoding=\"GB2312\"?>";
    // A prefix test: the declaration is rewritten only when the bytes begin with exactly oldDecl.
    if (bytes->rfind(oldDecl, 0) == 0) {
        bytes->replace(0, oldDecl.size(),
                       "<?xml version=\"1.0\" encoding=\"gb2312\" standalone=\"yes\"?>");
    }
    std::error_code ec;
    // The error is ignored here; if the folder cannot be made, fopen fails and Save returns false.
    std::filesystem::create_directories(path.parent_path(), ec);
    const std::filesystem::path temp = path.string() + ".tmp";
    {
        FILE* f = std::fopen(temp.c_str(), "wb");
        if (!f) return false;
        const bool ok = std::fwrite(bytes->data(), 1, bytes->size(), f) == bytes->size();
        if (std::fclose(f) != 0 || !ok) return false;
    }
    // Writing to path.tmp and then renaming means a reader never sees a partly written file; after
    // a failed write the .tmp file stays behind.
    std::filesystem::rename(temp, path, ec);
    return !ec;
}

}  // namespace

PrintControlWriter::PrintControlWriter(std::filesystem::path programFolder)
    : programFolder_(std::move(programFolder)) {}

bool PrintControlWriter::WriteTemplate(const std::string& name, const std::string& printer,
                                       const std::string& connectionIp) {
    auto doc = platform::xml::Document::Create("Fennimar", "GB2312");
    if (!doc) return false;
    auto root = doc->Root();
    auto details = root.AppendChild("PageDetails");
    details.AppendChild("CurrentPrint", printer);
    details.AppendChild("Delfault", "0");
    details.AppendChild("PHeight", "140");
    root.AppendChild("FieldPosTypes");
    root.AppendChild("FieldPosTypeItems");
    root.AppendChild("ImagePosTypes");
    auto connection = root.AppendChild("Connection");
    // With an empty ip the attribute is left out, while timeout is always written.
    if (!connectionIp.empty()) connection.SetAttribute("ip", connectionIp);
    connection.SetAttribute("timeout", "30");
    return Save(*doc, TemplateFolder() / name);
}

bool PrintControlWriter::WriteReceiptSettings(const std::vector<Profile>& profiles) {
    auto doc = platform::xml::Document::Create("Fennimar_POS", "GB2312");
    if (!doc) return false;
    for (const Profile& profile : profiles) {
        auto details = doc->Root().AppendChild("POSDetails");
        // A std::map yields its keys in sorted order, so each POSDetails lists its children
        // alphabetically; no profiles gives a document with the root alone.
        for (const auto& [key, value] : profile) details.AppendChild(key, value);
    }
    return Save(*doc, TemplateFolder() / "yvPOSSettings.xml");
}

bool PrintControlWriter::WriteRegistry(const std::string& reportTemplate,
                                       const std::string& receiptPort) {
    using platform::registry::Hive;
    auto key = platform::registry::Key::Create(Hive::CurrentUser,
                                               "SOFTWARE\\Fennimar\\ActiveXPrint\\Settings");
    if (!key) return false;
    bool ok = true;
    // "&& ok" comes after the call, so the second value is still written when the first fails,
    // while the result keeps the failure.
    if (!reportTemplate.empty()) ok = key->SetString("RptTemplate", reportTemplate) && ok;
    if (!receiptPort.empty()) ok = key->SetString("strCom", receiptPort) && ok;
    return ok;
}

bool PrintControlWriter::WriteQueueSetup(const std::string& printer,
                                         const std::string& connectionIp) {
    // The empty port leaves "strCom" as the registry already holds it.
    return WriteTemplate("111.xml", printer) &&
           WriteTemplate("entertainment.xml", printer, connectionIp) &&
           WriteRegistry("111.xml", {});
}

}  // namespace test_support
