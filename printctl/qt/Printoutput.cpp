#include "printctl/qt/Printoutput.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPoint>
#include <QRect>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/log/log.h"
#include "platform/printing/printing.h"
#include "printctl/qt/Drawpage.h"

namespace Printoutput {
namespace {

namespace printing = platform::printing;

constexpr const char* kWhere = "Printoutput";
constexpr const char* kMedia = "media";
constexpr const char* kOrientation = "orientation-requested";
constexpr const char* kPrintScaling = "print-scaling";
constexpr const char* kFormPrefix = "Pellarin.form.";
constexpr const char* kA4 = "iso_a4_210x297mm";
constexpr const char* kA3 = "iso_a3_297x420mm";
constexpr int kFallbackResolution = 600;

struct Unit {
    std::string current;  // the printer made current; empty: the default one
    // The orientation chosen for a printer (1 portrait, 2 landscape) by this
    // program: it holds for its own jobs and is never written into the
    // printer's saved options, which other programs print with too.
    std::map<std::string, short> orientation;
};

Unit& U() {
    static Unit unit;
    return unit;
}

bool IsPrinter(const std::string& name) {
    const auto names = PrinterNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A form kept in the queue's options: sizes in thousandths of a millimetre.
struct Form {
    std::string name;
    int width = 0, height = 0, left = 0, right = 0, top = 0, bottom = 0;
};

std::vector<Form> Forms(const printing::OptionList& options) {
    std::vector<Form> forms;
    const std::string_view prefix = kFormPrefix;
    for (const auto& [key, value] : options) {
        if (key.rfind(prefix, 0) != 0) continue;
        Form form;
        form.name = key.substr(prefix.size());
        if (std::sscanf(value.c_str(), "%d,%d,%d,%d,%d,%d", &form.width, &form.height, &form.left,
                        &form.right, &form.top, &form.bottom) != 6 ||
            form.width <= 0 || form.height <= 0) {
            continue;  // not one of ours
        }
        forms.push_back(form);
    }
    return forms;
}

// The PWG name of a custom size in thousandths of a millimetre.
std::string CustomMediaName(int width, int height) {
    return printing::CustomMediaName((width + 5) / 10, (height + 5) / 10);
}

// Two sizes (hundredths of a millimetre) are the same paper within a
// millimetre: a queue's sizes come from its driver, often in whole points
// (A5 from a PPD is 148.17 x 209.9 mm).
bool SameSize(int width, int length, int otherWidth, int otherLength) {
    return std::abs(width - otherWidth) <= 100 && std::abs(length - otherLength) <= 100;
}

// The paper numbers of the sizes the pages know by number.
short PaperNumberOfSize(const printing::MediaSize& size) {
    struct Known {
        int width, length;
        short number;
    };
    static constexpr Known kKnown[] = {
        {21590, 27940, 1},                                                       // Letter
        {21590, 35560, 5},                                                       // Legal
        {29700, 42000, kPaperA3}, {21000, 29700, kPaperA4}, {14800, 21000, 11},  // A5
        {25700, 36400, 12},                                                      // B4 (JIS)
        {18200, 25700, 13},                                                      // B5 (JIS)
    };
    for (const auto& k : kKnown) {
        if (SameSize(size.width, size.length, k.width, k.length)) return k.number;
    }
    return kPaperUser;
}

// The paper selected on `printer` (its media name) and whether it is turned.
struct Paper {
    printing::MediaSize size;
    bool landscape = false;
};

Paper SelectedPaper(const std::string& printer, const printing::QueueCapabilities* caps) {
    const auto options = printing::UserOptions(printer);
    std::string media = printing::OptionValue(options, kMedia);
    if (media.empty() && caps) media = caps->defaultMedia;
    if (media.empty()) media = kA4;
    Paper paper;
    paper.size = printing::MediaFromName(media);
    if (paper.size.width <= 0) paper.size = printing::MediaFromName(kA4);
    // The orientation chosen here, else the one the user keeps for the printer.
    const auto chosen = U().orientation.find(printer);
    paper.landscape = chosen != U().orientation.end()
                          ? chosen->second == 2
                          : printing::OptionValue(options, kOrientation) == "4";
    return paper;
}

bool ChangeOptions(const std::string& printer,
                   const std::function<void(printing::OptionList&)>& change) {
    auto options = printing::UserOptions(printer);
    change(options);
    return printing::SetUserOptions(printer, options);
}

void SelectMedia(const char* media, const char* what) {
    const std::string printer = CurrentPrinterName();
    if (printer.empty()) {
        platform::log::Warning(kWhere, std::string(what) + " not selected: no printer");
        return;
    }
    ChangeOptions(printer, [&](auto& options) { printing::SetOption(options, kMedia, media); });
}

// The picture box as the page print uses it: its own when x is clearly away
// from 0, else the default box, which becomes the picture box.
QRect PictureRectangle(int hres, int vres) {
    auto& box = printctl::State().pictureBox;
    constexpr double kInch = 1 / 25.4;
    if (box.x <= -0.1 || box.x >= 0.1) {
        return QRect(
            QPoint(static_cast<int>(box.x * kInch * hres), static_cast<int>(box.y * kInch * vres)),
            QPoint(static_cast<int>((box.x + box.w) * kInch * hres),
                   static_cast<int>((box.y + box.h) * kInch * vres)));
    }
    box = {100, 43, 40, 40};
    return QRect(QPoint(static_cast<int>(hres * 3.937007874015748),
                        static_cast<int>(vres * 1.6929133858267718)),
                 QPoint(static_cast<int>(hres * 5.511811023622047),
                        static_cast<int>(vres * 3.267716535433071)));
}

// The page picture with the colour of its bottom-left pixel transparent, as
// pictures are put on the page.
QImage TransparentPicture(const std::string& bytes) {
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                            static_cast<int>(bytes.size()))) {
        return {};
    }
    if (image.hasAlphaChannel()) return image;
    const QRgb key = image.pixel(0, image.height() - 1);
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            if ((line[x] & 0x00FFFFFF) == (key & 0x00FFFFFF)) line[x] = 0;
        }
    }
    return out;
}

// The paper a page of `wanted` size goes out on: that paper when the queue
// takes it (it lists it, its custom range holds it, or it lists no papers to
// check against); else the smallest listed paper that holds it upright, whose
// top-left corner the page's millimetres are then measured from. None when
// no listed paper holds it: a job the printer would refuse is not sent.
std::optional<printing::MediaSize> PaperTheQueueTakes(const printing::MediaSize& wanted,
                                                      const printing::QueueCapabilities& caps) {
    constexpr int kSlack = 100;  // hundredths of a millimetre: sizes named and measured
    if (caps.media.empty()) return wanted;
    for (const auto& m : caps.media) {
        if (m.name == wanted.name || SameSize(m.width, m.length, wanted.width, wanted.length)) {
            return m;
        }
    }
    const auto& lo = caps.customMin;
    const auto& hi = caps.customMax;
    if (hi.width > 0 && hi.length > 0 && wanted.width >= lo.width - kSlack &&
        wanted.length >= lo.length - kSlack && wanted.width <= hi.width + kSlack &&
        wanted.length <= hi.length + kSlack) {
        return wanted;
    }
    std::optional<printing::MediaSize> best;
    for (const auto& m : caps.media) {
        if (m.width + kSlack < wanted.width || m.length + kSlack < wanted.length) continue;
        if (!best || static_cast<long long>(m.width) * m.length <
                         static_cast<long long>(best->width) * best->length) {
            best = m;
        }
    }
    return best;
}

std::string Millimetres(const printing::MediaSize& size) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f x %.1f mm", size.width / 100.0, size.length / 100.0);
    return text;
}

// The part of the page the printer prints on (pixels at `resolution`): the
// paper less its unprintable margins. A turned page meets the margins turned
// too; which way the printer turns it is its own, so each of its sides takes
// the wider of the two margins it could meet.
QRect PrintableArea(const Paper& paper, const printing::Margins& m, int resolution) {
    const auto px = [resolution](int hundredthsOfMm) {
        return static_cast<int>(std::lround(hundredthsOfMm / 2540.0 * resolution));
    };
    int width = paper.size.width, length = paper.size.length;
    printing::Margins page = m;
    if (paper.landscape) {
        std::swap(width, length);
        const int across = std::max(m.left, m.right), down = std::max(m.top, m.bottom);
        page = {down, across, down, across};
    }
    return QRect(QPoint(px(page.left), px(page.top)),
                 QPoint(px(width - page.right) - 1, px(length - page.bottom) - 1));
}

// What the page drawing put on the page outside `printable`, partly or
// whole, by name: the fields, the item cells (with their row) and the
// picture.
std::string OutsidePrintableArea(const QRect& printable, const std::optional<QRect>& picture) {
    std::string names;
    const auto add = [&names](const std::string& name) {
        names += (names.empty() ? "" : ", ") + name;
    };
    for (const auto& text : Drawpage::DrawnTexts()) {
        if (printable.contains(text.area)) continue;
        const std::string name = text.name.empty() ? "a field without a name" : text.name;
        add(text.row < 0 ? name : name + " (item row " + std::to_string(text.row + 1) + ")");
    }
    if (picture && !printable.contains(*picture)) add("the 2-D code picture");
    return names;
}

std::string MarginsText(const printing::Margins& m) {
    char text[128];
    std::snprintf(text, sizeof text, "left %.2f, top %.2f, right %.2f, bottom %.2f mm",
                  m.left / 100.0, m.top / 100.0, m.right / 100.0, m.bottom / 100.0);
    return text;
}

bool Finite(double v) { return std::isfinite(v); }

// What the page drawing reads besides the records: offsets and the picture
// box must be numbers before a job may start.
std::string CheckState() {
    const auto& s = printctl::State();
    if (!Finite(s.offsetX) || !Finite(s.offsetY)) return "the print offsets are not numbers";
    if (!Finite(s.itemLineHeight)) return "the item line height is not a number";
    const auto& b = s.pictureBox;
    if (!Finite(b.x) || !Finite(b.y) || !Finite(b.w) || !Finite(b.h)) {
        return "the picture box is not a number";
    }
    return {};
}

}  // namespace

// --- Printers ---------------------------------------------------------------

bool HasPrinters() { return !PrinterNames().empty(); }

std::vector<std::string> PrinterNames() { return printing::ListDestinations().names; }

void FindPrinterIndex(const std::string& name, int& index) {
    const auto names = PrinterNames();
    const auto it = std::find(names.begin(), names.end(), name);
    index = it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

bool SetPrinterIndex(int index) {
    const auto names = PrinterNames();
    if (names.empty()) return false;
    if (index >= 0 && index < static_cast<int>(names.size())) {
        U().current = names[static_cast<std::size_t>(index)];
    } else {
        U().current.clear();
    }
    return true;
}

std::string CurrentPrinterName() {
    if (!U().current.empty()) return U().current;
    const auto fallback = printing::GetDefaultDestination();
    if (!fallback.name.empty()) return fallback.name;
    const auto names = PrinterNames();
    return names.empty() ? std::string() : names.front();
}

// --- Paper of the current printer ---------------------------------------

bool GetMaxPaperExtent(double& length, double& width) {
    const std::string printer = CurrentPrinterName();
    if (printer.empty()) return false;
    const auto caps = printing::GetQueueCapabilities(printer);
    if (!caps.ok) return false;
    int maxWidth = caps.customMax.width, maxLength = caps.customMax.length;
    for (const auto& m : caps.media) {
        maxWidth = std::max(maxWidth, m.width);
        maxLength = std::max(maxLength, m.length);
    }
    if (maxWidth <= 0 || maxLength <= 0) return false;
    length = maxLength / 10.0;
    width = maxWidth / 10.0;
    return true;
}

bool GetCurrentPaper(double& width, double& height) {
    const std::string printer = CurrentPrinterName();
    std::optional<printing::QueueCapabilities> caps;
    if (!printer.empty()) caps = printing::GetQueueCapabilities(printer);
    const Paper paper = SelectedPaper(printer, caps && caps->ok ? &*caps : nullptr);
    double w = paper.size.width / 2540.0, h = paper.size.length / 2540.0;
    if (paper.landscape) std::swap(w, h);
    width = w;
    height = h;
    return !paper.landscape && PaperNumberOfSize(paper.size) == kPaperA4;
}

bool SupportsA3() {
    const std::string printer = CurrentPrinterName();
    if (printer.empty()) return false;
    const auto caps = printing::GetQueueCapabilities(printer);
    for (const auto& m : caps.media) {
        if (PaperNumberOfSize(m) == kPaperA3) return true;
    }
    return false;
}

void SelectA4() { SelectMedia(kA4, "A4"); }

void SelectA3() { SelectMedia(kA3, "A3"); }

void SetOrientation(short orientation) {
    SetPrinterIndex(-1);
    const std::string printer = CurrentPrinterName();
    if (printer.empty() || (orientation != 1 && orientation != 2)) {
        platform::log::Warning(kWhere, "orientation not set: no printer or not 1 or 2");
        return;
    }
    U().orientation[printer] = orientation;
}

// --- Paper and forms of a named printer ---------------------------------

int FindForm(const std::string& printer, const std::string& formName) {
    const auto forms = Forms(printing::UserOptions(printer));
    for (std::size_t i = 0; i < forms.size(); ++i) {
        if (forms[i].name == formName) return static_cast<int>(i);
    }
    return -1;
}

short PaperNumberByName(const std::string& printer, const std::string& paperName) {
    if (paperName.empty()) return -1;
    if (FindForm(printer, paperName) >= 0) return kPaperUser;
    const auto caps = printing::GetQueueCapabilities(printer);
    for (const auto& m : caps.media) {
        const auto alias = printing::MediaFromName(paperName);
        if (m.name == paperName ||
            (alias.width > 0 && SameSize(alias.width, alias.length, m.width, m.length))) {
            return PaperNumberOfSize(m);
        }
    }
    return -1;
}

bool SelectPaperByName(const std::string& printer, const std::string& paperName,
                       short orientation) {
    if (!IsPrinter(printer)) {
        platform::log::Warning(kWhere, "获得打印机信息失败,请检查打印机名称是否正确");
        return false;
    }
    std::string media;
    auto options = printing::UserOptions(printer);
    for (const auto& form : Forms(options)) {
        if (form.name == paperName) media = CustomMediaName(form.width, form.height);
    }
    if (media.empty()) {
        const auto caps = printing::GetQueueCapabilities(printer);
        const auto alias = printing::MediaFromName(paperName);
        for (const auto& m : caps.media) {
            if (m.name == paperName ||
                (alias.width > 0 && SameSize(alias.width, alias.length, m.width, m.length))) {
                media = m.name;
                break;
            }
        }
    }
    if (media.empty()) {
        platform::log::Warning(kWhere, "获得纸张类型索引号失败: " + paperName);
        return false;
    }
    printing::SetOption(options, kMedia, media);
    if (!printing::SetUserOptions(printer, options)) {
        platform::log::Warning(kWhere, "设置纸张名称或方向失败");
        return false;
    }
    U().orientation[printer] = orientation == 2 ? 2 : 1;
    return true;
}

bool SetCustomForm(const std::string& printer, const std::string& formName, int width, int height,
                   int left, int right, int top, int bottom) {
    if (!IsPrinter(printer)) {
        platform::log::Warning(kWhere, "获得打印机句柄失败,请检查打印机名称是否正确");
        return false;
    }
    if (width <= 0 || height <= 0 || left < 0 || right < 0 || top < 0 || bottom < 0 ||
        left + right >= width || top + bottom >= height) {
        platform::log::Warning(kWhere, "修改或增加自定义纸张失败: the size is not a page");
        return false;
    }
    char value[96];
    std::snprintf(value, sizeof value, "%d,%d,%d,%d,%d,%d", width, height, left, right, top,
                  bottom);
    auto options = printing::UserOptions(printer);
    printing::SetOption(options, kFormPrefix + formName, value);
    if (!printing::SetUserOptions(printer, options)) {
        platform::log::Warning(kWhere, "修改或增加自定义纸张失败");
        return false;
    }
    return true;
}

bool DeleteCustomForm(const std::string& printer, const std::string& formName) {
    if (!IsPrinter(printer)) {
        platform::log::Warning(kWhere, "获得打印机句柄失败,请检查打印机名称是否正确");
        return false;
    }
    auto options = printing::UserOptions(printer);
    const std::string key = kFormPrefix + formName;
    if (printing::OptionValue(options, key).empty()) return true;
    printing::SetOption(options, key, "");
    if (!printing::SetUserOptions(printer, options)) {
        platform::log::Warning(kWhere, "删除自定义纸张失败");
        return false;
    }
    return true;
}

void UseCustomPaper(const std::string& printer, double width, double height) {
    const int w = static_cast<int>(std::lround(width * 100));
    const int h = static_cast<int>(std::lround(height * 100));
    if (!SetCustomForm(printer, kCustomFormName, w, h, 0, 0, 0, 0) ||
        !SelectPaperByName(printer, kCustomFormName, 1)) {
        platform::log::Warning(kWhere, "the custom paper of printer " + printer + " is not set");
    }
}

// --- Page print -----------------------------------------------------------

void SetPagePicture(const std::string& encodedBytes) {
    printctl::State().pagePicture = encodedBytes;
}

int PrintPage(std::vector<printctl::PageParam>& fields, std::vector<printctl::ItemRow>& rows,
              const std::vector<printctl::LineXY>& pageLines,
              const std::vector<printctl::LineXY>& itemLines) {
    // What the drawing needs is checked before a job exists: a failure
    // spools nothing.
    if (const std::string bad = CheckState(); !bad.empty()) {
        platform::log::Error(kWhere, "page not printed: " + bad);
        return -1;
    }
    const std::string printer = CurrentPrinterName();
    if (printer.empty()) {
        platform::log::Error(kWhere, "page not printed: no printer");
        return 0;
    }
    try {
        const auto caps = printing::GetQueueCapabilities(printer);
        if (!caps.ok) {
            platform::log::Error(kWhere, "page not printed on " + printer + ": " + caps.error);
            return 0;
        }
        // The page is drawn at the printer's resolution across (pixels per
        // inch); the writer has one resolution, so the same one serves down
        // the page.
        const int resolution = caps.xResolution > 0 ? caps.xResolution : kFallbackResolution;
        Paper paper = SelectedPaper(printer, &caps);
        const auto taken = PaperTheQueueTakes(paper.size, caps);
        if (!taken) {
            platform::log::Error(
                kWhere, "page not printed on " + printer +
                            ": the printer takes no paper that holds " + Millimetres(paper.size) +
                            " (" +
                            (caps.customMax.width > 0 ? "outside its custom sizes"
                                                      : "it takes no custom sizes") +
                            ")");
            return 0;
        }
        if (std::abs(taken->width - paper.size.width) > 100 ||
            std::abs(taken->length - paper.size.length) > 100) {
            platform::log::Warning(kWhere, "the page of " + Millimetres(paper.size) +
                                               " prints on " + taken->name + " of " + printer +
                                               ", which takes no paper of that size");
            paper.size = *taken;
        }

        QByteArray document;
        std::optional<QRect> pictureArea;
        {
            QBuffer buffer(&document);
            buffer.open(QIODevice::WriteOnly);
            QPdfWriter writer(&buffer);
            writer.setTitle(QString::fromUtf8(kDocumentName));
            writer.setCreator(QStringLiteral("Pellarin"));
            writer.setResolution(resolution);
            const QPageSize size(QSizeF(paper.size.width / 100.0, paper.size.length / 100.0),
                                 QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
            writer.setPageLayout(
                QPageLayout(size, paper.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                            QMarginsF(0, 0, 0, 0)));
            QPainter painter;
            if (!painter.begin(&writer)) {
                platform::log::Error(
                    kWhere, "page not printed on " + printer + ": the page cannot be started");
                return 0;
            }
            const int hres = resolution;
            const int vres = resolution;
            // The page's origin is the paper's top-left corner, and CUPS puts
            // the page on the paper as it is (the page is the paper's size,
            // and the job asks for no scaling): the template's millimetres
            // are measured from the paper's edge, fields, lines and picture
            // alike, whatever the printer's unprintable margins. Taking a
            // margin off would move everything up and left by it.
            Drawpage::BeginPage(painter);
            const auto& state = printctl::State();
            if (!state.pagePicture.empty()) {
                const QImage picture = TransparentPicture(state.pagePicture);
                if (picture.isNull()) {
                    platform::log::Warning(kWhere, "the page picture does not decode; left out");
                } else {
                    pictureArea = PictureRectangle(hres, vres);
                    painter.drawImage(*pictureArea, picture);
                }
            }
            Drawpage::DrawPage(fields, rows, false, hres, vres);
            const auto& r = state.pageRectangle;
            if (r.AllAboveZero()) Drawpage::DrawRectangle(r.x1, r.y1, r.x2, r.y2);
            if (state.lastLine.AllAboveZero()) {
                for (const auto& l : pageLines) Drawpage::DrawPageLine(l.x1, l.y1, l.x2, l.y2);
                for (const auto& l : itemLines) Drawpage::DrawItemLine(l.x1, l.y1, l.x2, l.y2);
            }
            Drawpage::EndPage();
            if (!painter.end()) {
                platform::log::Error(
                    kWhere, "page not printed on " + printer + ": the page cannot be finished");
                return 0;
            }
        }
        // What the printer's margins leave out is still sent (the page is
        // the paper), and said.
        const printing::Margins margins = caps.MarginsFor(paper.size);
        if (const std::string outside =
                OutsidePrintableArea(PrintableArea(paper, margins, resolution), pictureArea);
            !outside.empty()) {
            platform::log::Warning(
                kWhere, "the page for " + printer + " on " +
                            (paper.size.name.empty() ? Millimetres(paper.size) : paper.size.name) +
                            " lies partly outside the printable area (" + MarginsText(margins) +
                            "), which the printer leaves out: " + outside);
        }
        printing::OptionList jobOptions;
        printing::SetOption(jobOptions, kMedia,
                            paper.size.name.empty() ? std::string(kA4) : paper.size.name);
        // A millimetre stays a millimetre: CUPS's default ("auto") shrinks a
        // page it finds larger than the paper into the printable area, and
        // an IPP printer may fit it to its margins on its own.
        printing::SetOption(jobOptions, kPrintScaling, "none");
        const auto job = printing::PrintDocument(
            printer, kDocumentName, std::string_view(document.constData(), document.size()),
            "application/pdf", jobOptions);
        return job.ok ? 1 : 0;
    } catch (const std::exception& e) {
        Drawpage::EndPage();
        platform::log::Error(kWhere, std::string("page not printed: ") + e.what());
        return -1;
    }
}

}  // namespace Printoutput
