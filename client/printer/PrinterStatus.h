// The main window's printer checks. They colour the printer lamp of the main
// window (MainWindowApi::SetPrinterLamp) and read the print settings that the
// print control leaves (PrintSettings.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace printer {

// Shown after the server's start page has loaded when no printer proved ready.
inline constexpr std::string_view kPrinterNotSetUpText =
    "温馨提示：如果您看到这个消息框，说明您的打印机没有正常设置。请先设置打印机。";
inline constexpr std::string_view kPrinterNotSetUpCaption = "提示";
// Shown when the parallel port exists but cannot be read.
inline constexpr std::string_view kParallelDriverText = "无法装载 WinIo 驱动程序！";
// A printer the page may list that is never tested.
inline constexpr std::string_view kImageWriterPrinter = "Microsoft Office Document Image Writer";
// The receipt-printer ports tried by the serial test, in this order.
inline constexpr const char* kSerialPorts[] = {"COM1", "COM2"};

// The state of a search for the serial port names of a USB device (the
// "PortName" values below its device key).
struct PortSearch {
    std::string valueName = "PortName";
    bool found = false;
    int hits = 0;
    std::string firstHit;
    std::string secondHit;
};

// Looks for the serial ports of the USB device `deviceId`.
PortSearch SearchPortNames(const std::string& deviceId);

// After a document has loaded in the main browser: when "entertainment.xml"
// names a connection ip and `url` is the stored start page (or that address
// + "/" + ip), checks the printer set-up and warns when nothing proved ready.
void DocumentComplete(const std::string& url);

// Whether two addresses name the same page once normalised as the browser
// does ("http://h:8080" and "http://h:8080/", letter case of scheme and host,
// the scheme's default port).
bool SameAddress(std::string_view a, std::string_view b);

// 1 a port printer answered ready; 0 the invoice printer of the report
// template is ready; -1 nothing proved ready.
int CheckPrinterSetup();

// As CheckPrinterSetup, also trying the printers the page names (separated by
// commas) and every port; see MainWindowApi::TestPrinters for the results.
int TestPrinters(const std::string& names);

// The names of a page's printer list: a trailing comma is dropped, the rest
// split at commas, each name trimmed of blanks; empty names are left out.
std::vector<std::string> SplitPrinterNames(std::string_view names);

}  // namespace printer
