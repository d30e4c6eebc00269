// A queue on the private cupsd that behaves like a real office laser printer
// rather than a perfect PDF device:
// - its papers are A5, A4, Letter (the default, as on many printers sold
//   worldwide) and JIS B4, each with its own unprintable margins (A4 3.4 mm
//   left and right, 4.2 mm top and bottom; Letter 6.35 mm all round; ...),
//   which CUPS reports per paper in media-col-database and for the default
//   paper in media-col-default;
// - it takes no custom sizes (media-supported lists no custom range), so a
//   job for a custom size is cancelled by CUPS;
// - its states are set as a printer reports them (printer-state-reasons such
//   as media-empty-error), besides stopped and refusing jobs through the
//   CUPS tools.
// Its driver passes the job's PDF on after pdftopdf (which applies paper,
// orientation and any scaling) to a JobListener that keeps each job, so a
// test reads what the printer received.
//
// The inkjet kind lists the same papers and also takes custom sizes (3 x 3 in
// up to 8.5 x 14 in), all with the wide top and foot margins of an HP inkjet
// driver: 12.7 mm top and bottom, 3.175 mm left and right (InkjetCustom();
// CUPS reports the margins of the listed papers only).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/cupsd/cupsd.h"
#include "support/cupsd/job_listener.h"

namespace test_support {

class OfficePrinter {
public:
    static constexpr const char* kName = "OfficeLaser";
    static constexpr const char* kInkjetName = "OfficeInkjet";

    enum class Kind { Laser, Inkjet };

    // One paper the printer lists: its PWG name and its margins (millimetres).
    struct Paper {
        const char* media;
        double width, length;
        double left, top, right, bottom;
    };
    static const std::vector<Paper>& Papers();
    // The paper of that PWG name, or null.
    static const Paper* Find(const std::string& media);
    // The inkjet's margins on custom sizes (its custom range: `width` and
    // `length` the largest size).
    static const Paper& InkjetCustom();

    // Adds the queue `name` to `cupsd` (enabled, accepting); check Ok().
    explicit OfficePrinter(PrivateCupsd& cupsd, std::string name = kName, Kind kind = Kind::Laser);
    OfficePrinter(const OfficePrinter&) = delete;
    OfficePrinter& operator=(const OfficePrinter&) = delete;

    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }
    const std::string& Name() const { return name_; }
    const JobListener& Jobs() const { return *jobs_; }

    // The printer-state-reasons the printer reports ("media-empty-error",
    // "toner-low-report", ...); an empty list: none.
    bool SetStateReasons(const std::vector<std::string>& reasons);
    // cupsdisable / cupsenable, cupsreject / cupsaccept.
    bool Stop() { return Tool("cupsdisable", {name_}); }
    bool Start() { return Tool("cupsenable", {name_}); }
    bool Reject() { return Tool("cupsreject", {name_}); }
    bool Accept() { return Tool("cupsaccept", {name_}); }

private:
    bool Tool(const std::string& tool, const std::vector<std::string>& arguments);

    PrivateCupsd& cupsd_;
    std::string name_;
    std::unique_ptr<JobListener> jobs_;
    bool ok_ = false;
    std::string error_;
};

}  // namespace test_support
