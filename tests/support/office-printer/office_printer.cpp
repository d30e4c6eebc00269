/*
 * Generates a PostScript printer description for the laser or inkjet kind, writes it into the
 * private cupsd's folder, starts a JobListener under jobs/<name>, and adds the queue with lpadmin
 * using a socket device that points at that listener. Each failing step stores a message in error_
 * and returns early, so ok_ stays false unless lpadmin itself succeeds. The paper tables here and
 * in Papers() are read side by side by position. SetStateReasons and the queue commands run CUPS
 * tools through the same cupsd, copying its error on failure.
 */
#include "support/office-printer/office_printer.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace test_support {
namespace fs = std::filesystem;

namespace {

// PPD names and sizes in points of the papers, in the order of Papers().
struct PpdPaper {
    const char* key;
    const char* text;
    int width, length;
};
// Same order and count (four) as Papers(): Ppd reads kPpdPapers[i] for each index of Papers(), so
// the two tables must change together.
constexpr PpdPaper kPpdPapers[] = {
    {"A5", "A5", 420, 595},
    {"A4", "A4", 595, 842},
    {"Letter", "Letter", 612, 792},
    {"B4", "JIS B4", 729, 1032},
};

// 72 points per inch over 25.4 mm per inch, so A4's 210 mm gives about 595.28 points.
double Points(double mm) { return mm * 72.0 / 25.4; }

std::string Ppd(OfficePrinter::Kind kind) {
    std::ostringstream out;
    out << R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "OFFICE.PPD"
*Manufacturer: "Fennimar"
*Product: "(OfficeLaser)"
*ModelName: "OfficeLaser"
*ShortNickName: "OfficeLaser"
*NickName: "OfficeLaser test printer with margins"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "20"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsVersion: 2.4
*cupsFilter2: "application/vnd.cups-pdf application/pdf 0 -"
)PPD";
    // PageSize and PageRegion get identical choices, so a paper picked through either option sets
    // the same page device.
    for (const char* option : {"PageSize", "PageRegion"}) {
        out << "*OpenUI *" << option << "/Media Size: PickOne\n"
            << "*OrderDependency: 10 AnySetup *" << option << "\n"
            << "*Default" << option << ": Letter\n";
        for (const auto& p : kPpdPapers) {
            out << "*" << option << " " << p.key << "/" << p.text << ": \"<</PageSize[" << p.width
                << " " << p.length << "]/ImagingBBox null>>setpagedevice\"\n";
        }
        out << "*CloseUI: *" << option << "\n";
    }
    out << "*DefaultImageableArea: Letter\n";
    const auto& papers = OfficePrinter::Papers();
    // The printable box is left, bottom, right and top in points, measured from the lower left
    // corner. For A4 (3.4 mm sides, 4.2 mm top and foot) this gives 9.64 11.91 585.36 830.09. The
    // inkjet kind puts its custom margins on every listed paper.
    for (std::size_t i = 0; i < papers.size(); ++i) {
        const auto& p = kPpdPapers[i];
        const auto& m =
            kind == OfficePrinter::Kind::Inkjet ? OfficePrinter::InkjetCustom() : papers[i];
        char area[160];
        std::snprintf(area, sizeof area, "%.2f %.2f %.2f %.2f", Points(m.left), Points(m.bottom),
                      p.width - Points(m.right), p.length - Points(m.top));
        out << "*ImageableArea " << p.key << "/" << p.text << ": \"" << area << "\"\n";
    }
    out << "*DefaultPaperDimension: Letter\n";
    for (const auto& p : kPpdPapers) {
        out << "*PaperDimension " << p.key << "/" << p.text << ": \"" << p.width << " " << p.length
            << "\"\n";
    }
    if (kind == OfficePrinter::Kind::Inkjet) {
        // Custom sizes, with the driver's margins on them (left, bottom,
        // right, top).
        const auto& custom = OfficePrinter::InkjetCustom();
        // The three pops drop orientation and both offsets, leaving width and length, which the
        // roll moves inside the PageSize array. The range runs from 216 points (3 in) up to about
        // 612 by 1008 points, with margins of about 9 and 36 points.
        out << "*CustomPageSize True: \"pop pop pop <</PageSize[5 -2 roll]/ImagingBBox "
               "null>>setpagedevice\"\n"
            << "*ParamCustomPageSize Width: 1 points 216 " << Points(custom.width) << "\n"
            << "*ParamCustomPageSize Height: 2 points 216 " << Points(custom.length) << "\n"
            << "*ParamCustomPageSize WidthOffset: 3 points 0 0\n"
            << "*ParamCustomPageSize HeightOffset: 4 points 0 0\n"
            << "*ParamCustomPageSize Orientation: 5 int 0 0\n"
            << "*MaxMediaWidth: \"" << Points(custom.width) << "\"\n"
            << "*MaxMediaHeight: \"" << Points(custom.length) << "\"\n"
            << "*HWMargins: " << Points(custom.left) << " " << Points(custom.bottom) << " "
            << Points(custom.right) << " " << Points(custom.top) << "\n";
    }
    // The laser has no *CustomPageSize: it takes its listed papers only.
    out << R"PPD(*OpenUI *Resolution/Resolution: PickOne
*OrderDependency: 20 AnySetup *Resolution
*DefaultResolution: 600dpi
*Resolution 600dpi/600 dpi: "<</HWResolution[600 600]>>setpagedevice"
*CloseUI: *Resolution
)PPD";
    return out.str();
}

// The socket path as the host of an ipp: URI (ipptool connects to it).
std::string EncodedHost(const std::string& socket) {
    std::string host;
    for (char c : socket) {
        if (c == '/') {
            host += "%2F";
        } else {
            host += c;
        }
    }
    return host;
}

}  // namespace

const std::vector<OfficePrinter::Paper>& OfficePrinter::Papers() {
    static const std::vector<Paper> papers = {
        {"iso_a5_148x210mm", 148, 210, 4.0, 4.0, 4.0, 4.0},
        {"iso_a4_210x297mm", 210, 297, 3.4, 4.2, 3.4, 4.2},
        {"na_letter_8.5x11in", 215.9, 279.4, 6.35, 6.35, 6.35, 6.35},
        {"jis_b4_257x364mm", 257, 364, 5.0, 5.0, 5.0, 5.0},
    };
    return papers;
}

const OfficePrinter::Paper& OfficePrinter::InkjetCustom() {
    static const Paper custom = {"custom", 215.9, 355.6, 3.175, 12.7, 3.175, 12.7};
    return custom;
}

// Linear match on the PWG name; the pointer is into the static vector, so it stays valid for the
// program's life.
const OfficePrinter::Paper* OfficePrinter::Find(const std::string& media) {
    for (const auto& p : Papers()) {
        if (media == p.media) return &p;
    }
    return nullptr;
}

OfficePrinter::OfficePrinter(PrivateCupsd& cupsd, std::string name, Kind kind)
    : cupsd_(cupsd), name_(std::move(name)) {
    if (!cupsd_.Running()) {
        error_ = "cupsd is not running";
        return;
    }
    // The inner scope closes the file before lpadmin reads it.
    const fs::path ppd = cupsd_.Folder() / (name_ + ".ppd");
    {
        std::ofstream out(ppd, std::ios::binary | std::ios::trunc);
        out << Ppd(kind);
        if (!out) {
            error_ = "cannot write " + ppd.string();
            return;
        }
    }
    jobs_ = std::make_unique<JobListener>(cupsd_.Folder() / "jobs" / name_);
    if (jobs_->Port() == 0) {
        error_ = "cannot listen for the jobs of " + name_;
        return;
    }
    // No SNMP status queries: the listener answers none.
    const std::string device =
        "socket://127.0.0.1:" + std::to_string(jobs_->Port()) + "/?snmp=false";
    // -E after -p enables the queue and makes it accept jobs.
    ok_ = Tool("lpadmin", {"-p", name_, "-E", "-v", device, "-P", ppd.string()});
}

bool OfficePrinter::SetStateReasons(const std::vector<std::string>& reasons) {
    std::string values;
    // Reasons are joined with commas: {"media-empty-error", "toner-low-report"} gives
    // "media-empty-error,toner-low-report"; an empty list sends the keyword "none".
    for (const auto& r : reasons) values += (values.empty() ? "" : ",") + r;
    if (values.empty()) values = "none";
    const fs::path test = cupsd_.Folder() / (name_ + "-state.test");
    {
        std::ofstream out(test, std::ios::trunc);
        // ipptool substitutes $uri with the URI given on its command line; STATUS makes the test,
        // and so this call, fail unless cupsd answers successful-ok.
        out << "{\n  OPERATION CUPS-Add-Modify-Printer\n"
            << "  GROUP operation-attributes-tag\n"
            << "  ATTR charset attributes-charset utf-8\n"
            << "  ATTR naturalLanguage attributes-natural-language en\n"
            << "  ATTR uri printer-uri $uri\n"
            << "  GROUP printer-attributes-tag\n"
            << "  ATTR keyword printer-state-reasons " << values << "\n"
            << "  STATUS successful-ok\n}\n";
        if (!out) {
            error_ = "cannot write " + test.string();
            return false;
        }
    }
    const std::string uri = "ipp://" + EncodedHost(cupsd_.Server()) + "/printers/" + name_;
    return Tool("ipptool", {"-t", uri, test.string()});
}

// On failure the cupsd's message replaces error_, so Error() reports the last failing tool.
bool OfficePrinter::Tool(const std::string& tool, const std::vector<std::string>& arguments) {
    if (cupsd_.Tool(tool, arguments)) return true;
    error_ = cupsd_.Error();
    return false;
}

}  // namespace test_support
