// The printer commands of the page command object: the state of a printer or
// port, the usable printer ports, a receipt printer's stored settings, the
// report window's print preview, the printer test and the browser version in
// the status bar. MyCommandHandler's members forward here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace printer {

// One receipt-printer profile ("POSDetails") of yvPOSSettings.xml, as its
// element texts; a missing element reads as the empty text.
struct PosProfile {
    std::string blackMark;
    std::string blackToBlack;
    std::string cutLineToBlack;
    std::string invoiceWidth;
    std::string printToBlack;
    std::string printerPort;
    std::string printerType;
    std::string unidirection;
    std::string cutPaper;
    std::string tearPaper;
    std::string deviceId;
};

// What the commands use of the printer ports; the real one is over
// platform/ports, tests install their own.
class PortAccess {
public:
    virtual ~PortAccess() = default;
    // Whether the parallel port can be read (false: it exists but cannot be
    // opened, the "no port driver" case).
    virtual bool LptDriverReady() = 0;
    // The parallel port's status check: 1 ready, 0 busy, -1 off line, -2 out
    // of paper, -3 error.
    virtual int LptCheckStatus() = 0;
    // Opens the named port exclusively and closes it at once; nothing is
    // written. False for a name that is not a port name.
    virtual bool CanOpen(const std::string& portName) = 0;
    // Opens the named serial port and reads DSR; false when it cannot be
    // opened or DSR is off.
    virtual bool DsrOn(const std::string& portName) = 0;
    // The port names of the USB device `deviceId` ("VID_xxxx&PID_xxxx",
    // optionally "&MI_xx"; every USB serial device when empty), in search
    // order.
    virtual std::vector<std::string> UsbPortNames(const std::string& deviceId) = 0;
};

// The installed port access, or the real one.
PortAccess& Ports();
// Installs (or, with null, removes) a port access; returns the previous one.
PortAccess* SetPortAccess(PortAccess* ports);

// The receipt-printer settings file in the program folder.
std::filesystem::path PosSettingsPath();

// Reads the settings file's bytes and finds the first profile whose
// "PrinterType" text equals `printerType` (exact). False when the bytes do
// not load as XML; true otherwise, with `match` set only when a profile
// matched.
bool FindPosProfile(std::string_view fileBytes, const std::string& printerType,
                    std::optional<PosProfile>& match);

// The page script that hands a profile to the page's selJsPrinter, each text
// escaped for a single-quoted script string.
std::string SelJsPrinterScript(const PosProfile& profile);

// PrinterState: `result` as the dispatcher set it; returns the new result.
int32_t PrinterState(const std::string& portName, int32_t result);

// GetPrinterPort: the usable ports of the two fixed USB receipt-printer
// models, LPT1, COM1 and COM2, in list order.
std::vector<std::string> ProbePrinterPorts();

// SelPrinter, first half: false when the settings file is missing or does not
// load; otherwise true, `deviceId` of the matching profile (empty when none
// matched), and the page's selJsPrinter has been run for the match.
bool LoadPosPrinterSettings(const std::string& printerType, std::string& deviceId);

// SelPrinter, second half: the usable ports for the USB device `deviceId`
// (every USB serial device when it is empty), LPT1, COM1 and COM2.
std::vector<std::string> ProbePosPrinterPorts(const std::string& deviceId);

// yvReport: opens the report window's print preview when there is one.
bool PreviewReport();

// TestPrinterType: the main window's printer test for the page's names.
int32_t CheckPrinterType(const std::string& printerNames);

// The major version of the browser as the suite's registry records it; 0
// when it cannot be read.
int ReadIEMajorVersion();

// SetIEVersion: status panel 3 shows "IE" and the version, or the page's
// fallback text when there is none.
void ShowIEVersion(const std::string& fallbackText);

}  // namespace printer
