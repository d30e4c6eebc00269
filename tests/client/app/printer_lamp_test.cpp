// The printer lamp of the main window, end to end: the stand-in's start page
// in the real browser engine, a printer queue on a private cupsd and the
// settings the print control leaves.
#include <gtest/gtest.h>

#include <QTest>
#include <QWebEngineView>
#include <memory>

#include "app_test_support.h"
#include "client/app/webBrowerMain.h"
#include "client/printer/PrinterStatus.h"
#include "client/session/Globle.h"
#include "platform/ports/ports.h"
#include "platform/ui/messagebox.h"
#include "sim/invoicing-server/invoicing_server.h"
#include "support/cupsd/cupsd.h"
#include "support/fixtures/temp_dir.h"
#include "tests/support/print-control/print_control_writer.h"

namespace {

using app_test::kLoadWaitMs;
constexpr char kQueue[] = "Fennimar-Invoice";

size_t NotSetUpBoxes(const platform::ui::RecordingBoxes& boxes) {
    size_t count = 0;
    for (const auto& box : boxes.Requests()) {
        if (box.text == printer::kPrinterNotSetUpText && box.caption == "提示") ++count;
    }
    return count;
}

TEST(PrinterLamp, GreenForAnIdleQueueRedWithAWarningOnceItIsStopped) {
    app_test::TempProgramFolder folder(FENNIMAR_DIR);
    app_test::RegisterPrintControlClass();
    platform::ui::ScopedRecordingBoxes boxes;
    Globle::HomePage.clear();

    test_support::PrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.Running()) << cupsd.Error();
    ASSERT_TRUE(cupsd.AddQueue(kQueue)) << cupsd.Error();
    test_support::ScopedEnv cupsServer("CUPS_SERVER", cupsd.Server());
    // No ports of this machine take part.
    test_support::TempDir machine("fennimar-machine");
    std::filesystem::create_directories(machine.path() / "dev");
    std::filesystem::create_directories(machine.path() / "sys");
    platform::ports::ScopedPortFolders ports(machine.path() / "dev", machine.path() / "sys");

    ASSERT_TRUE(test_support::PrintControlWriter(folder.program()).WriteQueueSetup(kQueue));
    sim::invoicing::Server server(sim::invoicing::DataSet{});
    server.Start(0);
    // The stored address has no path; the browser reports it with "/".
    ASSERT_TRUE(Globle::WriteHomePage(server.BaseUrl()));

    TfrmMain w;
    w.showMaximized();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w.PrinterLamp->isVisible() && w.PrinterLamp->Color() == QColor(Qt::green); },
        kLoadWaitMs));
    EXPECT_EQ(NotSetUpBoxes(boxes), 0u);

    ASSERT_TRUE(cupsd.Stop(kQueue)) << cupsd.Error();
    w.CppWebBrowser1->reload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return NotSetUpBoxes(boxes) == 1; }, kLoadWaitMs));
    EXPECT_EQ(w.PrinterLamp->Color(), QColor(Qt::red));
    EXPECT_TRUE(w.PrinterLamp->isVisible());
}

}  // namespace
