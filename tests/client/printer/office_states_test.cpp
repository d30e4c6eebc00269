// The printer lamp and the page's PrinterState on the states an office
// printer reports: out of paper, stopped, refusing jobs, a warning alone.
#include "client/printer/PrinterCommands.h"
#include "client/printer/PrinterStatus.h"
#include "printer_fixture.h"

namespace printer_test {
namespace {

using test_support::PrintControlWriter;

// The printer machine fixture gives the office printer as a static shared by every test in the
// suite.
class OfficeStates : public PrinterMachine {};

TEST_F(OfficeStates, TheLampAndPrinterStateFollowWhatThePrinterReports) {
    // The office printer is built only when the private cupsd started, so a null or failed one
    // stops the test with its error.
    ASSERT_TRUE(office_ && office_->Ok()) << (office_ ? office_->Error() : "no office printer");
    ASSERT_TRUE(control.WriteTemplate("111.xml", office_->Name()));
    // The registry names 111.xml with an empty port, so only the queue named in the template can
    // make the setup ready.
    ASSERT_TRUE(PrintControlWriter::WriteRegistry("111.xml", ""));
    // The 80 profile is marked default through the "delfault" key as written.
    ASSERT_TRUE(control.WriteReceiptSettings({{{"PrinterType", "80"}, {"delfault", "1"}}}));
    platform::ports::ScopedFakeDsr noDsr([](std::string_view) { return false; });
    // "PingTui" asks the default printer: the office printer.
    test_support::ScopedEnv lpdest("LPDEST", office_->Name());

    struct Case {
        const char* state;
        std::vector<std::string> reasons;
        bool stopped, refusing;
        int setup;  // CheckPrinterSetup
        const char* lamp;
        int32_t printerState;
    } const cases[] = {
        {"idle", {}, false, false, 0, "green", 1},
        {"out of paper", {"media-empty-error"}, false, false, -1, "red", 0},
        {"toner low, a warning only", {"toner-low-warning"}, false, false, 0, "green", 1},
        {"stopped", {}, true, false, -1, "red", 0},
        {"refusing jobs", {}, false, true, -1, "red", 0},
        {"back to idle", {}, false, false, 0, "green", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // Each case sets both the run state and the job acceptance explicitly, so nothing carries
        // over from the case before; "back to idle" checks that the printer recovers.
        ASSERT_TRUE(c.stopped ? office_->Stop() : office_->Start()) << office_->Error();
        ASSERT_TRUE(c.refusing ? office_->Reject() : office_->Accept()) << office_->Error();
        // Reasons replace the previous list; an empty list clears the paper error.
        ASSERT_TRUE(office_->SetStateReasons(c.reasons)) << office_->Error();
        // Clearing the recorded lamps makes Last() reflect only this case's check.
        window.lamps.clear();
        // 0 means the template's queue is ready and -1 means no printer is; a warning reason alone
        // still counts as ready.
        EXPECT_EQ(printer::CheckPrinterSetup(), c.setup);
        EXPECT_EQ(window.Last(), c.lamp);
        // PrinterState gives 1 when ready and 0 when not, for the same states CheckPrinterSetup
        // judges.
        EXPECT_EQ(printer::PrinterState("PingTui", 1), c.printerState);
    }
    // None of these states shows a message box.
    EXPECT_EQ(boxes.Count(), 0u);
}

}  // namespace
}  // namespace printer_test
