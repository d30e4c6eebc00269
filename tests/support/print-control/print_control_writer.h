// Writes the print settings that the print control leaves behind, as it
// writes them: report templates (GB2312, root "Fennimar", the printer in
// PageDetails/CurrentPrint, the connection entry), the receipt-printer file
// yvPOSSettings.xml (GB2312, root "Fennimar_POS", one POSDetails per profile)
// and the values of its registry key. For tests and the demo.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace test_support {

class PrintControlWriter {
public:
    // `programFolder`: the folder whose "Template" subfolder receives the files.
    explicit PrintControlWriter(std::filesystem::path programFolder);

    std::filesystem::path TemplateFolder() const { return programFolder_ / "Template"; }

    // A report template `name` whose invoice printer is `printer`, with the
    // connection entry's ip (none when empty). False when it cannot be written.
    bool WriteTemplate(const std::string& name, const std::string& printer,
                       const std::string& connectionIp = {});

    // One receipt-printer profile: child name -> text ("delfault", "deviceID",
    // "PrinterType", "PrinterPort", ...).
    using Profile = std::map<std::string, std::string>;
    bool WriteReceiptSettings(const std::vector<Profile>& profiles);

    // The registry values "RptTemplate" and "strCom" of the print settings key
    // (HKEY_CURRENT_USER); an empty text leaves the value out.
    static bool WriteRegistry(const std::string& reportTemplate, const std::string& receiptPort);

    // Settings of a printer queue as the demo leaves them: template
    // "111.xml" naming `printer`, "entertainment.xml" with the connection ip,
    // "RptTemplate" = "111.xml".
    bool WriteQueueSetup(const std::string& printer, const std::string& connectionIp = "127.0.0.1");

private:
    std::filesystem::path programFolder_;
};

}  // namespace test_support
