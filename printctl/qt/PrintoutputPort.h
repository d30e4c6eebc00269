// The port half of unit Printoutput: raw bytes to a receipt (POS) printer on
// a parallel or serial port, its initialisation, the receipt print from the
// print records, plain text, and a Code 128 symbol as raster columns.
//
// Port names are "LPT1"-"LPT3" and "COMn", optionally written with the
// device prefix "\\.\" ("\\.\COM12"); platform/ports maps them onto the
// lp and ttyS devices (existing devices only, held exclusively, serial ports
// at 9600 8N1 raw). Any other name cannot be opened.
//
// Texts sent to the printer are the GBK bytes of the records' texts. Every
// write has a deadline of 50 ms per byte plus 2000 ms; a write that fails, or
// writes fewer bytes than it was given, fails the operation it belongs to.
// Failures are logged through platform/log with their reason.
//
// The shared port handle is process-wide and used on the control's thread
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "printctl/core/PrintState.h"

namespace Printoutput {

// Command bytes of the receipt printers.
namespace pos {
inline constexpr char kEsc = 0x1B, kFs = 0x1C, kGs = 0x1D;
}

// Bar height of the receipt symbol in screen pixels: trunc(10.0 * 3.7795277).
inline constexpr int kReceiptBarHeight = 37;

// Dots of the receipt raster: every band is 8 dots high, the bars fill the
// top 40 rows of the 6 bands, and a symbol narrower than 108 columns is
// padded with white columns to 108.
inline constexpr int kRasterBands = 6;
inline constexpr int kRasterBarRows = 40;
inline constexpr int kRasterMinColumns = 108;

// Opens the shared port handle on `portName` (closing one that is open);
// false for an empty or unknown name or a port that cannot be opened.
bool OpenPort(const std::string& portName);

// Writes to the shared handle; the number of bytes written, 0 on failure
// (no handle, a write error, nothing written before the deadline).
int WritePort(std::string_view bytes);
int WritePort(const void* bytes, size_t count);

// Closes the shared handle if open.
void ClosePort();

// Whether the shared handle is open, and on which port name.
bool PortIsOpen();
std::string OpenPortName();

// Initialises the receipt printer: ESC @, ESC N 6 unidirection, FS &, the
// black-mark (and invoice width) commands of the model, then the print start
// and cut positions (GS ( F, positions as two bytes, negatives 0). The port
// is opened on a handle of its own and closed again; a shared handle is
// closed first, as the port can be held once only. True when every command
// was written.
bool InitReceiptPrinter(const std::string& portName, int unidirection, int blackMark,
                        int invoiceWidth, int cutPosition, int startPosition,
                        const std::string& printerModel);

// The initialisation's bytes (without opening anything).
std::string InitReceiptPrinterBytes(int unidirection, int blackMark, int invoiceWidth,
                                    int cutPosition, int startPosition,
                                    const std::string& printerModel);

// Sends `text` (UTF-8, sent as GBK) between GS FF and GS V B 0 when `send`
// is 1, on the shared handle (opened on `portName` when none is open or it
// is open on another port), then closes the handle. False when nothing or not
// all was written, or the text has no GBK form.
bool PrintRawText(const std::string& portName, const std::string& text, int send);

// Prints a receipt of the page fields and item rows on the port stored in
// the print settings key (value "strCom"): 1 printed, -1 failed (no fields,
// no port stored, the port cannot be opened, a text without GBK form, a
// failed or short write). The shared handle stays open for the next receipt
// unless a write failed; a change of "strCom" reopens it.
int PrintReceipt(const std::vector<printctl::PageParam>& pageFields,
                 const std::vector<printctl::ItemRow>& itemRows);

// The fields of a receipt in print order: item cells first (their order
// number in fontSize, their y the line feeds before them), then the page
// fields, sorted by fontSize (stable).
std::vector<printctl::PageParam> ReceiptFields(const std::vector<printctl::PageParam>& pageFields,
                                               const std::vector<printctl::ItemRow>& itemRows);

// The bytes of a whole receipt (the port is not touched); false when a text
// has no GBK form.
bool ReceiptBytes(const std::vector<printctl::PageParam>& pageFields,
                  const std::vector<printctl::ItemRow>& itemRows, std::string* bytes);

// One Code 128 symbol (code set A) as the receipt's raster bands: ESC 3 16,
// then per band one ESC * 0 1 0 d per column (top dot in bit 7), LF, and the
// tab to `x` when x is not 0. Every module of the symbol is one column;
// nothing is cut. Empty when code set A cannot encode the text (after the
// check's message).
std::string Code128RasterBytes(const std::string& text, double x);

// The value of the leading run of '0' and '1' read as a binary number; a
// text longer than 32 characters shows "Out of range" and gives 0.
int BinaryTextToInt(const std::string& text);

// The text trimmed, then without spaces, carriage returns and line feeds.
std::string StripBlanks(const std::string& text);

// The port names of the print settings and the device prefix: "COM12" and
// "\\.\COM12" name the same port. The path rule of the page methods:
// "\\.\" + name when the number after the third character is above 9.
std::string PortPath(const std::string& portName);

// The count byte of ESC d and ESC D: below 0 is 0, above 255 is 255.
uint8_t CountByte(long long value);

}  // namespace Printoutput
