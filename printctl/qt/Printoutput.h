// Printer output of the print control: the page printer half (printers,
// paper, the custom form "我的自定义票据", orientation, the page print) here;
// the port and receipt-printer half in PrintoutputPort.h.
//
// Printers are the queues of CUPS (platform/printing). The control keeps one
// current printer for the process, as the pages expect: the default queue
// until another one is made current. Paper and custom forms are kept per
// queue as the user's CUPS options (~/.cups/lpoptions: "media" and one
// "Pellarin.form.<name>" option per form), so they persist like spooler
// settings. The orientation chosen here holds per queue for this program's
// own jobs only and is never written there (other programs print with those
// options too); until one is chosen, the user's "orientation-requested"
// applies.
// A page is drawn into a PDF document at the printer's resolution and only
// handed to CUPS as a job once the whole page has been drawn; a failure
// before that spools nothing. The page is the paper: positions are measured
// from the paper's top-left corner whatever the printer's margins, and the
// job asks CUPS not to scale it. A paper the queue does not take (a custom
// size on a queue without custom sizes, or outside their range) prints on
// the smallest paper it lists that holds it, or not at all (a printer error).
//
// Sizes: paper widths and lengths in tenths of a millimetre, custom forms in
// thousandths, the picture box in millimetres, paper in inches where the
// control's methods take them so. Paper numbers as the pages know them: 9 A4,
// 8 A3, 256 a custom size.
#pragma once

#include <string>
#include <vector>

#include "printctl/core/PrintState.h"

namespace Printoutput {

inline constexpr short kPaperA4 = 9;
inline constexpr short kPaperA3 = 8;
inline constexpr short kPaperUser = 256;
inline constexpr const char* kCustomFormName = "我的自定义票据";
inline constexpr const char* kDocumentName = "Pellarin";

// --- Printers ---------------------------------------------------------------

// At least one printer (CUPS queue) is installed.
bool HasPrinters();
// The installed printers' names, in the server's order.
std::vector<std::string> PrinterNames();
// The index of the printer named exactly `name` in PrinterNames(), or -1.
void FindPrinterIndex(const std::string& name, int& index);
// Makes printer `index` of PrinterNames() current; -1 (or any index out of
// range) makes the default printer current. False when there is no printer.
bool SetPrinterIndex(int index);
// The current printer's name: the one last made current, else the default
// printer, else the first one; empty without printers.
std::string CurrentPrinterName();

// --- Paper of the current printer ---------------------------------------

// Largest paper length and width the current printer takes (tenths of a
// millimetre); false when its settings cannot be read.
bool GetMaxPaperExtent(double& length, double& width);
// The selected paper's physical width and height (inches); true when it is
// A4 (or unknown) in portrait orientation.
bool GetCurrentPaper(double& width, double& height);
// The current printer lists A3.
bool SupportsA3();
// Select A4 / A3 on the current printer.
void SelectA4();
void SelectA3();
// Makes the default printer current, then sets the orientation (1 portrait,
// 2 landscape) on it, for this program's jobs.
void SetOrientation(short orientation);

// --- Paper and forms of a named printer ---------------------------------

// The index of the user form named exactly `formName` on `printer`, or -1.
int FindForm(const std::string& printer, const std::string& formName);
// The paper number of the paper named exactly `paperName` on `printer` (its
// media, by PPD name or PWG name, and its user forms), or -1.
short PaperNumberByName(const std::string& printer, const std::string& paperName);
// Selects the paper named `paperName` on `printer`, and `orientation` (2
// landscape, else portrait) on it for this program's jobs.
bool SelectPaperByName(const std::string& printer, const std::string& paperName, short orientation);
// Creates or updates the user form `formName` on `printer` (sizes in
// thousandths of a millimetre).
bool SetCustomForm(const std::string& printer, const std::string& formName, int width, int height,
                   int left, int right, int top, int bottom);
// Removes the user form; true when it is gone (also when it was absent).
bool DeleteCustomForm(const std::string& printer, const std::string& formName);
// The form "我的自定义票据" of width x height (tenths of a millimetre) on
// `printer`, selected in portrait. Failures are logged.
void UseCustomPaper(const std::string& printer, double width, double height);

// --- Page print -----------------------------------------------------------

// Sets the picture the page print puts into the picture box: encoded image
// bytes (PNG, JPEG, BMP, ...), empty for none. It is the print state's page
// picture.
void SetPagePicture(const std::string& encodedBytes);

// Prints one page of the records on the current printer as one job named
// "Pellarin": the page picture, the page fields and item rows, the page
// rectangle when all of its values are above 0, and the page and item lines
// when all values of the last line are above 0. 1 printed; 0 printer error
// (no printer, the job cannot be created or sent); -1 other failure (the
// print state cannot be drawn, e.g. an offset that is not a finite number),
// checked before any job is created. Failures are logged with their reason.
// What lies outside the printable area of the paper printed on (the
// printer's margins for it), partly or whole, is still sent and named in a
// warning: each field and item cell by name, and the picture.
int PrintPage(std::vector<printctl::PageParam>& fields, std::vector<printctl::ItemRow>& rows,
              const std::vector<printctl::LineXY>& pageLines,
              const std::vector<printctl::LineXY>& itemLines);

}  // namespace Printoutput

// The port and receipt-printer half of the unit.
#include "printctl/qt/PrintoutputPort.h"
