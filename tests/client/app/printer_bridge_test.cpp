// The printer commands through the real bridge: the stand-in's start page and
// the local invoicing page's printer tab in the browser engine, with a private
// cupsd, fake ports and the settings the print control leaves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPrintPreviewDialog>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <filesystem>
#include <fstream>
#include <string>

#include "app_test_support.h"
#include "client/app/Report.h"
#include "client/app/webBrowerMain.h"
#include "client/session/Globle.h"
#include "platform/ui/messagebox.h"
#include "sim/invoicing-server/invoicing_server.h"
#include "support/cupsd/cupsd.h"
#include "support/fixtures/fake_ports.h"
#include "support/fixtures/temp_dir.h"
#include "tests/support/print-control/print_control_writer.h"

namespace {

using app_test::kLoadWaitMs;
constexpr char kQueue[] = "Fennimar-Invoice";
constexpr char kNoPortDriver[] = "无法装载 WinIo 驱动程序！";
using app_test::Evaluate;

// A receipt printer on a USB serial port, its profile marked as the default,
// with a quote and a backslash in two of its texts.
const test_support::PrintControlWriter::Profile kReceiptProfile = {
    {"delfault", "1"},        {"deviceID", "VID_0483&PID_5740"},
    {"PrinterType", "XP-58"}, {"PrinterPort", "ttyACM0"},
    {"BlackMark", "it's"},    {"InvoiceWidth", "76\\mm"},
    {"Unidirection", "1"},    {"cutPaper", "0"},
};

size_t BoxesWithText(const platform::ui::RecordingBoxes& boxes, const std::string& text) {
    size_t count = 0;
    for (const auto& box : boxes.Requests()) count += box.text == text ? 1 : 0;
    return count;
}

// Runs `call`, then waits up to `waitMs` for a print preview to open and
// closes it from a timer; returns whether one opened.
template <typename Call>
bool ClosingPreview(Call call, int waitMs) {
    bool seen = false;
    bool closed = false;
    QTimer timer;
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        bool open = false;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* preview = qobject_cast<QPrintPreviewDialog*>(w)) {
                seen = open = true;
                preview->reject();
            }
        }
        if (seen && !open) closed = true;
    });
    timer.start();
    call();
    (void)QTest::qWaitFor([&] { return closed; },
                          waitMs);  // the answer below says whether it closed
    return seen && closed;
}

TEST(PrinterBridge, StartPagePrinterStatePortsSettingsAndTest) {
    app_test::TempProgramFolder folder(FENNIMAR_DIR);
    app_test::RegisterPrintControlClass();
    platform::ui::ScopedRecordingBoxes boxes;
    Globle::HomePage.clear();

    test_support::PrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.Running()) << cupsd.Error();
    ASSERT_TRUE(cupsd.AddQueue(kQueue)) << cupsd.Error();
    ASSERT_TRUE(cupsd.SetDefault(kQueue)) << cupsd.Error();
    test_support::ScopedEnv cupsServer("CUPS_SERVER", cupsd.Server());
    test_support::FakePorts ports;

    test_support::PrintControlWriter control(folder.program());
    ASSERT_TRUE(control.WriteQueueSetup(kQueue));
    ASSERT_TRUE(control.WriteReceiptSettings({kReceiptProfile}));
    sim::invoicing::Server server(sim::invoicing::DataSet{});
    server.Start(0);
    ASSERT_TRUE(Globle::WriteHomePage(server.BaseUrl()));

    TfrmMain w;
    w.showMaximized();
    QWebEngineView* view = w.CppWebBrowser1;
    auto js = [&](const QString& expression) { return Evaluate(view, expression).toStdString(); };
    auto click = [&](const char* id) {
        Evaluate(view, QString("document.getElementById('%1').click(); 1").arg(id));
    };
    auto text = [&](const char* id) {
        return js(QString("document.getElementById('%1').textContent").arg(id));
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Evaluate(view, "typeof window.external.PrinterState") == "function"; },
        kLoadWaitMs));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return js("!!document.getElementById('printer')") == "true"; }, kLoadWaitMs));

    // PrinterState: the default printer is asked of cupsd; other names keep the
    // dispatcher's 1, LPT without a printer is not ready.
    const QString state = "String(window.external.PrinterState('%1'))";
    struct Case {
        const char* name;
        const char* expected;
    };
    for (const Case& c : {Case{"PingTui", "1"}, Case{"COM1", "1"}, Case{"COM12", "1"},
                          Case{"", "1"}, Case{"Anything", "1"}, Case{"LPT1", "0"}}) {
        EXPECT_EQ(js(state.arg(c.name)), c.expected) << c.name;
    }

    // No ports at all: an empty array, read as the page reads it.
    EXPECT_EQ(js("new VBArray(window.external.GetPrinterPort()).toArray().length"), "0");
    click("listPorts");
    EXPECT_EQ(text("ports"), "没有可用的端口");

    // A ready queue printer is not a port printer: the answer says so.
    Evaluate(view, QString("document.getElementById('printerNames').value='%1'; 1").arg(kQueue));
    click("testPrinter");
    EXPECT_EQ(text("printerResult").rfind("没有就绪的端口打印机。打印队列", 0), 0u)
        << text("printerResult");

    // The receipt printer plugged in: listed, its settings shown intact.
    ports.AddUsbDevice("1-2", "0483", "5740");
    ports.AddInterface("1-2", 0, "ttyACM0");
    ports.AddPty("ttyACM0");
    EXPECT_EQ(js("new VBArray(window.external.GetPrinterPort()).toArray().join(',')"), "ttyACM0");
    click("listPorts");
    EXPECT_EQ(text("ports"), "ttyACM0");
    Evaluate(view, "document.getElementById('posType').value='XP-58'; 1");
    click("selPrinter");
    EXPECT_EQ(text("posSettings"), "it's |  |  | 76\\mm |  | ttyACM0 | XP-58 | 1 | 0 | ");
    EXPECT_EQ(text("ports"), "ttyACM0");
    // A type without a profile shows no settings and searches every USB
    // serial device, so that a new printer can be chosen.
    Evaluate(view, "document.getElementById('posType').value='XP-80'; 1");
    click("selPrinter");
    EXPECT_EQ(text("posSettings"), "");
    EXPECT_EQ(text("ports"), "ttyACM0");

    // The queue stopped: the default printer is not ready, and the port
    // printer answers the test.
    ASSERT_TRUE(cupsd.Stop(kQueue)) << cupsd.Error();
    EXPECT_EQ(js(state.arg("PingTui")), "0");
    click("testPrinter");
    EXPECT_EQ(text("printerResult"), "打印机就绪");

    // No default printer: not ready.
    ASSERT_TRUE(cupsd.RemoveQueue(kQueue)) << cupsd.Error();
    EXPECT_EQ(js(state.arg("PingTui")), "0");

    // A parallel port that exists but cannot be opened: no port driver.
    std::ofstream(ports.DeviceDir() / "parport0") << "";
    EXPECT_EQ(js(state.arg("LPT1")), "100");
    click("listPorts");
    EXPECT_EQ(text("ports"), "ttyACM0");
    EXPECT_EQ(BoxesWithText(boxes, kNoPortDriver), 1u);

    // No report window: the preview button shows none and says what it
    // previews.
    EXPECT_FALSE(ClosingPreview([&] { click("previewReport"); }, 1000));
    EXPECT_EQ(text("previewResult").rfind("打印预览用于报表窗口", 0), 0u) << text("previewResult");
}

TEST(PrinterBridge, InvoicingPagePrinterTabVersionAndPreview) {
    app_test::TempProgramFolder folder(FENNIMAR_DIR);
    app_test::RegisterPrintControlClass();
    platform::ui::ScopedRecordingBoxes boxes;
    test_support::FakePorts ports;
    ASSERT_TRUE(
        test_support::PrintControlWriter(folder.program()).WriteReceiptSettings({kReceiptProfile}));

    TfrmMain w;
    w.OfflineMode = true;
    w.showMaximized();
    QWebEngineView* view = w.CppWebBrowser1;
    auto js = [&](const QString& expression) { return Evaluate(view, expression).toStdString(); };
    ASSERT_TRUE(w.Navigate((folder.program() / "html" / "Fennimar.htm").string()));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Evaluate(view,
                            "document.getElementById('selPrinter') ? "
                            "typeof window.external.SelPrinter : ''") == "function";
        },
        kLoadWaitMs));

    // The printer tab's buttons: the stored settings reach selJsPrinter intact,
    // and the device without a port gives an empty list.
    Evaluate(view,
             "document.querySelector('[data-tab=printerTab]').click();"
             "document.getElementById('posType').value='XP-58';"
             "document.getElementById('selPrinter').click(); 1");
    EXPECT_EQ(js("document.querySelector('#posSettings .BlackMark').textContent"), "it's");
    EXPECT_EQ(js("document.querySelector('#posSettings .InvoiceWidth').textContent"), "76\\mm");
    EXPECT_EQ(js("document.getElementById('portList').textContent"), "没有可用的端口");
    EXPECT_EQ(js("document.getElementById('printerTab').hidden"), "false");

    // Panel 3: the suite's registry has no browser version, so the page's text.
    Evaluate(view, "window.external.SetIEVersion('浏览器版本未知'); 1");
    EXPECT_EQ(w.StatusText(TfrmMain::kVersionPanel).toStdString(), "浏览器版本未知");

    // yvReport previews the report window opened last.
    ASSERT_TRUE(w.RunPageScript("window.open('Fennimar.htm?report', '_blank');"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frmReport != nullptr; }, kLoadWaitMs));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Evaluate(frmReport->CppWebBrowser1, "document.readyState") == "complete"; },
        kLoadWaitMs));
    // A call of the report page that runs a script in the main page does not
    // wait on it: the main page shares the report page's script thread, and
    // takes the script once the call is done.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Evaluate(frmReport->CppWebBrowser1,
                            "location.search + typeof window.external.SelPrinter") ==
                   "?reportfunction";
        },
        kLoadWaitMs));
    js("document.querySelector('#posSettings tbody').textContent = ''; 1");
    EXPECT_EQ(Evaluate(frmReport->CppWebBrowser1, "window.external.SelPrinter('XP-58'); 'returned'")
                  .toStdString(),
              "returned");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return js("document.querySelector('#posSettings .BlackMark').textContent") == "it's";
        },
        kLoadWaitMs));

    std::string answer;
    EXPECT_TRUE(
        ClosingPreview([&] { answer = js("String(window.external.yvReport())"); }, kLoadWaitMs));
    EXPECT_EQ(answer, "1");
}

}  // namespace
