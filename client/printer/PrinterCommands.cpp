/*
 * Printer commands behind the main window: finding which ports hold a usable printer, loading a
 * receipt-printer profile and handing it to the page as a script call, reporting printer state,
 * and setting the browser version in the status bar. All port access goes through the PortAccess
 * returned by Ports(), which is the real hardware unless SetPortAccess installed a replacement.
 * Probe lists are built in a fixed order: USB ports found by device id, then LPT1, then COM1 and
 * COM2. Main-window calls go through frmMain(), and each caller here copes with it being null.
 */
#include "client/printer/PrinterCommands.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "client/printer/LptPort.h"
#include "client/printer/WinIoDriver.h"
#include "client/session/MainWindowApi.h"
#include "platform/log/log.h"
#include "platform/ports/ports.h"
#include "platform/printing/printing.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/ui/messagebox.h"
#include "platform/xml/xml.h"

namespace printer {

namespace {

constexpr char kWhere[] = "printer commands";
constexpr char kDefaultPrinterName[] = "PingTui";
constexpr char kNoPortDriver[] = "无法装载 WinIo 驱动程序！";
constexpr char kUsbPrinterA[] = "VID_04E2&PID_1410&MI_00";
constexpr char kUsbPrinterB[] = "VID_0483&PID_5740";

// Shown on every probe that finds no port driver, and the probe then goes on to the COM ports.
void ShowNoPortDriverBox() {
    platform::log::Warning(kWhere, "LPT1 not probed: the parallel port cannot be opened");
    platform::ui::MessageBoxRequest box;
    box.text = kNoPortDriver;
    box.caption = "提示";
    box.buttons = platform::ui::Buttons::Ok;
    platform::ui::Boxes().Show(box);
}

std::string Child(const platform::xml::Element& profile, std::string_view name) {
    return profile.FirstChild(name).Text();
}

// The ports of this PC, through platform/ports.
class RealPortAccess : public PortAccess {
public:
    bool LptDriverReady() override { return WinIo.IsReady(); }
    // Resets the shared LptPort to LPT1's base before every check, because any other base reads as
    // no port.
    int LptCheckStatus() override {
        LptPort.SetBase(TLptPort::kLpt1Base);
        return LptPort.CheckStatus();
    }
    bool CanOpen(const std::string& portName) override {
        return platform::ports::CanOpenPort(portName);
    }
    bool DsrOn(const std::string& portName) override {
        return platform::ports::PortHasDsr(portName);
    }
    std::vector<std::string> UsbPortNames(const std::string& deviceId) override {
        return platform::ports::FindUsbPortNames(deviceId).portNames;
    }
};

// A function-local static, built on the first call, which happens only while no replacement is
// installed.
PortAccess& RealPorts() {
    static RealPortAccess real;
    return real;
}

// Null means the real ports. This file never deletes the pointer, so whoever installs it keeps
// ownership.
PortAccess* installedPorts = nullptr;

// PrinterState's parallel check: 100 without a port driver, else 1 for a
// ready printer and 0 otherwise.
int32_t LptStateForPrinterState() {
    PortAccess& ports = Ports();
    // 100 keeps a missing driver apart from a printer that is present but not ready (0).
    if (!ports.LptDriverReady()) return 100;
    return ports.LptCheckStatus() == 1 ? 1 : 0;
}

// Opens a USB port found for a printer; a port that cannot be opened becomes
// the empty text.
std::string TestUsbPort(const std::string& name) {
    // An empty name passes through unchanged, so an empty slot stays empty and is later dropped
    // from the list.
    if (name.empty()) return name;
    if (Ports().CanOpen(name)) return name;
    platform::log::Info(kWhere, "USB printer port " + name + " cannot be opened");
    return {};
}

// The probe shared by GetPrinterPort and SelPrinter after the USB ports:
// LPT1, then COM1 and COM2 unless the first USB port is that port.
void ProbeFixedPorts(const std::string& firstUsb, std::vector<std::string>& list) {
    // LPT1 is listed only for status 1 (ready); busy, off line, paper-out and error states leave
    // it out. A COM port is listed when DSR is on.
    PortAccess& ports = Ports();
    if (ports.LptDriverReady()) {
        if (ports.LptCheckStatus() == 1) list.push_back("LPT1");
    } else {
        ShowNoPortDriverBox();
    }
    for (const char* com : {"COM1", "COM2"}) {
        // Skipping the port already found as the first USB port keeps it from appearing twice,
        // e.g. first USB "COM1" leaves only COM2 to be probed.
        if (firstUsb == com) continue;
        if (ports.DsrOn(com)) list.push_back(com);
    }
}

}  // namespace

// Returns the previous pointer so a caller can restore it; passing nullptr goes back to the real
// ports.
PortAccess* SetPortAccess(PortAccess* ports) {
    PortAccess* previous = installedPorts;
    installedPorts = ports;
    return previous;
}

PortAccess& Ports() { return installedPorts ? *installedPorts : RealPorts(); }

// Takes up to two ports of the first device id and one of the second. For example, A giving
// {"COM3","COM4"} with COM4 unopenable, no B hits, a ready LPT1 and DSR on COM1 gives
// {"COM3","LPT1","COM1"}.
std::vector<std::string> ProbePrinterPorts() {
    std::vector<std::string> list;
    std::string first, second;
    {
        const auto hits = Ports().UsbPortNames(kUsbPrinterA);
        if (!hits.empty()) {
            first = TestUsbPort(hits[0]);
            if (hits.size() > 1) second = TestUsbPort(hits[1]);
        }
    }
    std::string third;
    {
        const auto hits = Ports().UsbPortNames(kUsbPrinterB);
        if (!hits.empty()) third = TestUsbPort(hits[0]);
    }
    for (const std::string* p : {&first, &second, &third})
        if (!p->empty()) list.push_back(*p);
    // Only the first device's first port takes part in the COM duplicate check, even when it is
    // empty.
    ProbeFixedPorts(first, list);
    return list;
}

std::vector<std::string> ProbePosPrinterPorts(const std::string& deviceId) {
    std::vector<std::string> list;
    std::string first, second;
    const auto hits = Ports().UsbPortNames(deviceId);
    if (!hits.empty()) {
        first = TestUsbPort(hits[0]);
        if (hits.size() > 1) second = TestUsbPort(hits[1]);
    }
    for (const std::string* p : {&first, &second})
        if (!p->empty()) list.push_back(*p);
    ProbeFixedPorts(first, list);
    return list;
}

// -1 when there is no main window; otherwise whatever the window's TestPrinters returns.
int32_t CheckPrinterType(const std::string& printerNames) {
    MainWindowApi* window = frmMain();
    if (!window) {
        platform::log::Warning(kWhere, "TestPrinterType: no main window");
        return -1;
    }
    return window->TestPrinters(printerNames);
}

std::filesystem::path PosSettingsPath() {
    return platform::process::ProgramFolder() / "Template" / "yvPOSSettings.xml";
}

bool FindPosProfile(std::string_view fileBytes, const std::string& printerType,
                    std::optional<PosProfile>& match) {
    // Cleared first, so a parse failure or no match leaves it empty. Only a parse failure returns
    // false, and a file with no matching profile still returns true.
    match.reset();
    std::string error;
    auto doc = platform::xml::Document::LoadBytes(fileBytes, &error);
    if (!doc) {
        platform::log::Warning(kWhere, "receipt-printer settings do not load: " + error);
        return false;
    }
    for (auto p = doc->Root().FirstChild("POSDetails"); p; p = p.NextSibling("POSDetails")) {
        // PrinterType must match exactly, and the first matching profile wins.
        if (Child(p, "PrinterType") != printerType) continue;
        PosProfile found;
        found.blackMark = Child(p, "BlackMark");
        found.blackToBlack = Child(p, "BlackToBlack");
        found.cutLineToBlack = Child(p, "CutLineToBlack");
        found.invoiceWidth = Child(p, "InvoiceWidth");
        found.printToBlack = Child(p, "PrintToBlack");
        found.printerPort = Child(p, "PrinterPort");
        found.printerType = Child(p, "PrinterType");
        found.unidirection = Child(p, "Unidirection");
        found.cutPaper = Child(p, "cutPaper");
        found.tearPaper = Child(p, "tearPaper");
        found.deviceId = Child(p, "deviceID");
        match = std::move(found);
        break;
    }
    return true;
}

// Builds one call with ten quoted, escaped arguments in the fixed order below; deviceId is not
// passed. With all texts empty, the result is
// javascript:selJsPrinter('','','','','','','','','','').
std::string SelJsPrinterScript(const PosProfile& p) {
    const std::string* texts[] = {
        &p.blackMark,   &p.blackToBlack, &p.cutLineToBlack, &p.invoiceWidth, &p.printToBlack,
        &p.printerPort, &p.printerType,  &p.unidirection,   &p.cutPaper,     &p.tearPaper};
    std::string script = "javascript:selJsPrinter('";
    bool first = true;
    for (const std::string* t : texts) {
        if (!first) script += "','";
        first = false;
        script += platform::text::EscapeJsString(*t);
    }
    script += "')";
    return script;
}

// The default printer's name asks the system default queue. Any other name holding "COM" returns
// result unchanged, one holding "LPT" gets the parallel check (1, 0 or 100), and anything else
// returns result. "COM" is tested first, so a name holding both counts as COM.
int32_t PrinterState(const std::string& portName, int32_t result) {
    if (portName == kDefaultPrinterName) {
        // The default printer: a missing or unreadable default, or one whose
        // queue cannot be asked, is not a ready printer.
        const auto def = platform::printing::GetDefaultDestination();
        if (def.name.empty()) {
            platform::log::Warning(kWhere, "PrinterState: no default printer" +
                                               (def.error.empty() ? "" : ": " + def.error));
            return 0;
        }
        const auto status = platform::printing::GetQueueStatus(def.name);
        if (!status.Ready()) {
            platform::log::Info(kWhere, "PrinterState: default printer " + def.name +
                                            " not ready: " + status.reason);
            return 0;
        }
        return 1;
    }
    if (portName.find("COM") != std::string::npos) return result;
    if (portName.find("LPT") != std::string::npos) return LptStateForPrinterState();
    return result;
}

// False when the file is missing, unreadable or does not parse. Otherwise true, even when no
// profile matched (deviceId stays empty) or the page rejected the script (only logged).
bool LoadPosPrinterSettings(const std::string& printerType, std::string& deviceId) {
    deviceId.clear();
    const std::filesystem::path path = PosSettingsPath();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        platform::log::Warning(kWhere, "receipt-printer settings cannot be read: " + path.string());
        return false;
    }
    // The whole file is read as raw bytes and parsed by FindPosProfile.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::optional<PosProfile> match;
    if (!FindPosProfile(bytes, printerType, match)) return false;
    if (match) {
        deviceId = match->deviceId;
        MainWindowApi* window = frmMain();
        if (!window || !window->RunPageScript(SelJsPrinterScript(*match)))
            platform::log::Warning(kWhere, "SelPrinter: the page did not take selJsPrinter");
    }
    return true;
}

// Always true, with or without a main window.
bool PreviewReport() {
    if (MainWindowApi* window = frmMain()) window->PreviewReport();
    return true;
}

// Only the first character of Version is read as the major number: "9.0" gives 9. A missing key, a
// missing or empty value, or a non-digit first character gives 0.
int ReadIEMajorVersion() {
    using platform::registry::Hive;
    using platform::registry::Key;
    auto key = Key::Open(Hive::LocalMachine, "Software\\Microsoft\\Internet Explorer");
    if (!key) return 0;
    const auto version = key->GetString("Version");
    if (!version || version->empty()) return 0;
    const char c = (*version)[0];
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

void ShowIEVersion(const std::string& fallbackText) {
    MainWindowApi* window = frmMain();
    if (!window) {
        platform::log::Warning(kWhere, "SetIEVersion: no main window");
        return;
    }
    const int version = ReadIEMajorVersion();
    // Status panel 3 shows "IE" with the number, or fallbackText when no version was read.
    window->SetStatusText(3, version != 0 ? "IE" + std::to_string(version) : fallbackText);
}

}  // namespace printer
