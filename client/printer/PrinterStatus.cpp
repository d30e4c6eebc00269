/*
 * Runs the main window's printer checks. A report-template printer queue is asked first, then the
 * parallel and serial ports, then the USB serial ports of the stored receipt device. Each step
 * sets the printer lamp through the installed main window. CheckPrinterSetup tries only the port
 * the settings name. TestPrinters also tries the page's printer names and every port, and marks
 * unreadable settings with -1. DocumentComplete runs CheckPrinterSetup only when the loaded page
 * is the stored start page, comparing addresses with the QUrl-based SameAddress.
 */
#include "client/printer/PrinterStatus.h"

#include <QUrl>

#include "client/printer/LptPort.h"
#include "client/printer/PrintSettings.h"
#include "client/printer/WinIoDriver.h"
#include "client/session/Globle.h"
#include "client/session/MainWindowApi.h"
#include "platform/log/log.h"
#include "platform/ports/ports.h"
#include "platform/printing/printing.h"
#include "platform/text/text.h"
#include "platform/ui/messagebox.h"

namespace printer {

namespace {

// The log source name of every warning and note written by this file.
constexpr std::string_view kWhere = "printer.status";

// Does nothing while no main window is installed, so the checks also run without one.
void Lamp(bool green) {
    if (MainWindowApi* window = frmMain()) window->SetPrinterLamp(green);
}

// The invoice printer's test: true when it is ready. A printer that cannot be
// asked leaves the lamp alone; any state other than ready turns it red.
bool PrinterReady(const std::string& name) {
    using platform::printing::QueueState;
    const platform::printing::QueueStatus status = platform::printing::GetQueueStatus(name);
    switch (status.state) {
        case QueueState::CannotOpen:
            return false;
        case QueueState::NotReady:
            Lamp(false);
            return false;
        case QueueState::Ready:
            Lamp(true);
            return true;
    }
    // Reached only for a state value outside the three cases above.
    return false;
}

// Tries the ports of kSerialPorts in order. The first port with DSR on turns the lamp green and
// ends the search, and each port without DSR turns it red.
bool SerialReady() {
    for (const char* port : kSerialPorts) {
        if (platform::ports::PortHasDsr(port)) {
            Lamp(true);
            return true;
        }
        Lamp(false);
    }
    return false;
}

bool ParallelReady() {
    // Shows the driver box and leaves the lamp as it was, so a caller's earlier red stays.
    if (!WinIo.IsReady()) {
        platform::log::Warning(kWhere, "the parallel port cannot be read by this user");
        platform::ui::Boxes().Show({.text = std::string(kParallelDriverText),
                                    .caption = std::string(kPrinterNotSetUpCaption),
                                    .buttons = platform::ui::Buttons::Ok});
        return false;
    }
    // Only LPT1 is tested. Status 1 is the ready answer, and every other status turns the lamp
    // red.
    LptPort.SetBase(TLptPort::kLpt1Base);
    if (LptPort.CheckStatus() == 1) {
        Lamp(true);
        return true;
    }
    Lamp(false);
    return false;
}

// The template's printer: nullopt when the template is missing or unreadable.
std::optional<std::string> TemplatePrinterOf(const std::optional<std::string>& reportTemplate) {
    // A template left unset falls back to kDefaultReportTemplate.
    const std::string name = reportTemplate.value_or(std::string(kDefaultReportTemplate));
    const auto file = TemplateFile(name);
    if (!file) {
        platform::log::Warning(kWhere, "report template name is not a file name");
        return std::nullopt;
    }
    return ReadTemplatePrinter(*file);
}

// Opens and closes the port, then turns the lamp green or red according to the result.
bool PortOpensLamp(const std::string& port) {
    const bool opened = platform::ports::CanOpenPort(port);
    Lamp(opened);
    return opened;
}

QUrl Normalised(std::string_view text) {
    QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    // An unparsable address becomes the empty QUrl, which SameAddress never matches.
    if (!url.isValid()) return {};
    url = url.adjusted(QUrl::NormalizePathSegments);
    if ((url.scheme() == "http" || url.scheme() == "https") && url.path().isEmpty()) {
        url.setPath(QStringLiteral("/"));
    }
    if ((url.scheme() == "http" && url.port() == 80) ||
        (url.scheme() == "https" && url.port() == 443)) {
        url.setPort(-1);
    }
    return url;
}

}  // namespace

// Empty or invalid text on either side gives false, even when both texts are equal.
bool SameAddress(std::string_view a, std::string_view b) {
    const QUrl left = Normalised(a);
    const QUrl right = Normalised(b);
    if (left.isEmpty() || right.isEmpty()) return false;
    return left.toString(QUrl::FullyEncoded) == right.toString(QUrl::FullyEncoded);
}

// Copies the platform search result field by field; valueName keeps its default.
PortSearch SearchPortNames(const std::string& deviceId) {
    PortSearch search;
    const platform::ports::UsbPortSearch hits = platform::ports::FindUsbPortNames(deviceId);
    search.found = hits.found;
    search.hits = hits.hits;
    search.firstHit = hits.FirstHit();
    search.secondHit = hits.SecondHit();
    return search;
}

// Example: "a, b,," loses one trailing comma and splits into "a", " b" and "", which gives {"a",
// "b"}. The loop runs while start <= size, so an empty last part is still looked at and then
// dropped. An empty input gives an empty list.
std::vector<std::string> SplitPrinterNames(std::string_view names) {
    if (!names.empty() && names.back() == ',') names.remove_suffix(1);
    std::vector<std::string> result;
    size_t start = 0;
    while (start <= names.size()) {
        size_t end = names.find(',', start);
        if (end == std::string_view::npos) end = names.size();
        const std::string_view part =
            platform::text::Trim(names.substr(start, end - start), platform::text::kSpaceTab);
        if (!part.empty()) result.emplace_back(part);
        start = end + 1;
    }
    return result;
}

// Starts with the lamp red and the result -1. A ready template printer gives 0 before any port is
// tried. The serial step runs only when the stored receipt port is COM1 or COM2. The USB step runs
// only when a receipt device id is stored, and it needs that device's port search to succeed
// before opening the stored receipt port.
int CheckPrinterSetup() {
    Lamp(false);
    int result = -1;
    const RegistrySettings settings = ReadRegistrySettings();
    if (const auto printer = TemplatePrinterOf(settings.reportTemplate)) {
        if (PrinterReady(*printer)) return 0;
    }
    const std::string& port = settings.receiptPort;
    // A failed parallel test falls through and leaves result -1 for the later steps.
    if (port == "LPT1" && ParallelReady()) return 1;
    if ((port == "COM1" || port == "COM2") && SerialReady()) result = 1;
    if (result == 1) return 1;

    const ReceiptDefault receipt = ReadReceiptDefault();
    if (receipt.deviceId) {
        const PortSearch search = SearchPortNames(*receipt.deviceId);
        if (search.found && PortOpensLamp(port)) result = 1;
    }
    return result;
}

// Result 0 means nothing has proved ready yet. It becomes -1 when the settings key or the template
// cannot be read, and stays -1 unless a port later answers. A ready printer queue returns 0 at
// once and the parallel port returns 1. The USB step opens the first found port name and then the
// second one when there is one.
int TestPrinters(const std::string& names) {
    Lamp(false);
    int result = 0;
    const RegistrySettings settings = ReadRegistrySettings();
    if (!settings.keyOpened || !settings.reportTemplate) result = -1;
    if (const auto printer = TemplatePrinterOf(settings.reportTemplate)) {
        if (PrinterReady(*printer)) return 0;
    } else {
        result = -1;
    }
    for (const std::string& name : SplitPrinterNames(names)) {
        // kImageWriterPrinter is skipped and never asked.
        if (name == kImageWriterPrinter) continue;
        if (PrinterReady(name)) return 0;
    }
    // Unlike CheckPrinterSetup, LPT1 and the serial ports are tried whatever the stored receipt
    // port is.
    if (ParallelReady()) return 1;
    if (SerialReady()) result = 1;
    if (result != 1) {
        const ReceiptDefault receipt = ReadReceiptDefault();
        // An unreadable receipt default sets -1, but the USB search still runs when a device id
        // was read.
        if (!receipt.readable) result = -1;
        if (receipt.deviceId) {
            const PortSearch search = SearchPortNames(*receipt.deviceId);
            if (search.found) {
                if (PortOpensLamp(search.firstHit)) result = 1;
                if (!search.secondHit.empty() && platform::ports::CanOpenPort(search.secondHit)) {
                    Lamp(true);
                    result = 1;
                }
            }
        }
    }
    return result;
}

// Returns silently unless both a non-empty connection ip and a stored start page exist. Only a -1
// from CheckPrinterSetup shows the box; 0 and 1 stay quiet.
void DocumentComplete(const std::string& url) {
    const std::optional<std::string> ip = ReadConnectionIp();
    if (!ip || ip->empty()) return;
    const std::string home = Globle::ReadHomePageAddress();
    if (home.empty()) return;
    // The page must equal the start page, or the start page followed by "/" and the ip, compared
    // as SameAddress does.
    if (!SameAddress(url, home) && !SameAddress(url, home + "/" + *ip)) return;
    if (CheckPrinterSetup() == -1) {
        platform::log::Info(kWhere, "no printer proved ready after the start page loaded");
        platform::ui::Boxes().Show({.text = std::string(kPrinterNotSetUpText),
                                    .caption = std::string(kPrinterNotSetUpCaption),
                                    .buttons = platform::ui::Buttons::Ok});
    }
}

}  // namespace printer
