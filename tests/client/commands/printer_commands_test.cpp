// The printer commands on fake ports, a recording main window and settings
// files in a temporary program folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "client/printer/PrinterCommands.h"
#include "client/session/MainWindowApi.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/ui/messagebox.h"
#include "support/fixtures/temp_dir.h"

namespace {

using Ports = std::vector<std::string>;

// Each probe records the port it reads in touched, so a test can tell which ports were looked at
// and how often.
class FakePorts : public printer::PortAccess {
public:
    bool driver = true;
    int lptStatus = 0;
    std::set<std::string> openable;
    std::set<std::string> dsr;
    std::map<std::string, Ports> usb;
    std::vector<std::string> touched;

    bool LptDriverReady() override { return driver; }
    // The comma operator records "LPT1" first and then returns the configured status.
    int LptCheckStatus() override { return touched.push_back("LPT1"), lptStatus; }
    bool CanOpen(const std::string& name) override {
        return touched.push_back(name), openable.count(name) > 0;
    }
    bool DsrOn(const std::string& name) override {
        return touched.push_back(name), dsr.count(name) > 0;
    }
    // USB lookups are not recorded, so touched lists only ports that were opened or read.
    Ports UsbPortNames(const std::string& id) override {
        auto it = usb.find(id);
        return it == usb.end() ? Ports{} : it->second;
    }
};

// Keeps every call the printer code makes on the main window, so tests can compare scripts, status
// panels and test requests.
class RecordingWindow : public MainWindowApi {
public:
    std::vector<std::string> scripts;
    std::map<int, std::string> panels;
    std::vector<std::string> tested;
    // Returned by TestPrinters; -1 until a test sets it.
    int testAnswer = -1;
    int previews = 0;
    bool RunPageScript(const std::string& s) override { return scripts.push_back(s), true; }
    void SetStatusText(int panel, const std::string& text) override { panels[panel] = text; }
    int TestPrinters(const std::string& names) override {
        return tested.push_back(names), testAnswer;
    }
    bool PreviewReport() override { return ++previews, true; }
};

// Installs the fakes and the program folder as process-wide hooks in SetUp, then clears them in
// reverse order in TearDown, so no later test reaches members of a destroyed fixture.
struct Fixture : ::testing::Test {
    test_support::TempDir dir;
    // Points the registry at a folder inside the temporary directory for as long as the fixture
    // lives.
    test_support::ScopedEnv registry{"FENNIMAR_REGISTRY_DIR", (dir.path() / "reg").string()};
    FakePorts ports;
    RecordingWindow window;
    platform::ui::RecordingBoxes boxes;
    void SetUp() override {
        // The Template folder has to exist before WriteSettings can create the settings file in
        // it.
        std::filesystem::create_directories(dir.path() / "prog" / "Template");
        platform::process::SetProgramFolder(dir.path() / "prog");
        printer::SetPortAccess(&ports);
        SetMainWindow(&window);
        platform::ui::SetBoxes(&boxes);
    }
    void TearDown() override {
        platform::ui::SetBoxes(nullptr);
        SetMainWindow(nullptr);
        printer::SetPortAccess(nullptr);
        platform::process::SetProgramFolder({});
    }
    // Binary mode writes the bytes unchanged, so the XML text reaches the parser exactly as given.
    void WriteSettings(const std::string& bytes) {
        std::ofstream(dir.path() / "prog" / "Template" / "yvPOSSettings.xml", std::ios::binary)
            << bytes;
    }
};

using PrinterCommands = Fixture;

// Only the exact name "LPT1" reads the port. With no driver the result is 100. A ready status of 1
// keeps the start value, and 0 or a negative status gives 0. Any other name returns its start
// value untouched.
TEST_F(PrinterCommands, PrinterStateByName) {
    struct Case {
        std::string name;
        bool driver;
        int status;
        int32_t start, expected;
        bool portRead;
    };
    const std::vector<Case> cases = {
        {"COM1", true, 1, 1, 1, false},  // not tested
        {"COM1", true, 1, 0, 0, false},  // a type error's start stays
        {"", true, 1, 1, 1, false},        {"HP LaserJet", true, 1, 1, 1, false},
        {"LPT1", false, 1, 1, 100, false}, {"LPT1", true, 1, 1, 1, true},
        {"LPT1", true, 0, 1, 0, true},                                         // busy
        {"LPT1", true, -3, 1, 0, true},    {"pingtui", true, 1, 1, 1, false},  // exact name only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + "/" + std::to_string(c.status));
        ports.driver = c.driver;
        ports.lptStatus = c.status;
        ports.touched.clear();
        EXPECT_EQ(printer::PrinterState(c.name, c.start), c.expected);
        // portRead says whether any probe at all ran for this case.
        EXPECT_EQ(!ports.touched.empty(), c.portRead);
    }
    EXPECT_TRUE(boxes.Requests().empty());  // PrinterState shows no box
}

TEST_F(PrinterCommands, DefaultPrinterThatCannotBeAskedIsNotReady) {
    // A CUPS server that is not there: no default printer can be read.
    test_support::ScopedEnv cups("CUPS_SERVER", (dir.path() / "no-cupsd.sock").string());
    // "PingTui" in this spelling is asked of the default printer, and a server that cannot be
    // reached gives 0; "pingtui" above kept its start value.
    EXPECT_EQ(printer::PrinterState("PingTui", 1), 0);
}

// The expected order is the first model's USB ports that open, then one port of the second model,
// then LPT1 because its status is 1, then COM ports with DSR on.
TEST_F(PrinterCommands, ProbesListUsablePortsInOrder) {
    ports.usb["VID_04E2&PID_1410&MI_00"] = {"ttyACM0", "ttyACM1"};
    ports.usb["VID_0483&PID_5740"] = {"ttyACM2", "ttyACM3"};
    ports.openable = {"ttyACM0", "ttyACM1", "ttyACM2", "ttyACM3"};
    ports.lptStatus = 1;
    ports.dsr = {"COM2"};
    EXPECT_EQ(printer::ProbePrinterPorts(),
              (Ports{"ttyACM0", "ttyACM1", "ttyACM2", "LPT1", "COM2"}));
    // Only the second model's first port is tried.
    EXPECT_EQ(std::count(ports.touched.begin(), ports.touched.end(), "ttyACM3"), 0);

    // Nothing usable: an empty list, and a box for the missing port driver.
    FakePorts none;
    none.driver = false;
    printer::SetPortAccess(&none);
    EXPECT_EQ(printer::ProbePrinterPorts(), Ports{});
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(boxes.Requests()[0].text, "无法装载 WinIo 驱动程序！");
    EXPECT_EQ(boxes.Requests()[0].caption, "提示");
}

// COM1 comes from the USB list and also has DSR on. It is listed once and touched once, so the COM
// scan skips a port the USB step already took.
TEST_F(PrinterCommands, UsbPortThatIsComOneIsListedOnceAndNotProbedAgain) {
    ports.usb["VID_0483&PID_5740"] = {"COM1", "ttyACM0"};
    ports.openable = {"COM1"};  // the second USB port cannot be opened
    ports.dsr = {"COM1", "COM2"};
    EXPECT_EQ(printer::ProbePosPrinterPorts("VID_0483&PID_5740"), (Ports{"COM1", "COM2"}));
    EXPECT_EQ(std::count(ports.touched.begin(), ports.touched.end(), "COM1"), 1);
    // ttyACM0 is tried once, fails to open and is left out.
    EXPECT_EQ(std::count(ports.touched.begin(), ports.touched.end(), "ttyACM0"), 1);

    // Without a matching type every USB serial device is searched.
    ports.usb[""] = {"ttyUSB0"};
    ports.openable.insert("ttyUSB0");
    ports.dsr.clear();
    // A status of 0 keeps LPT1 out, and the cleared DSR set keeps every COM port out.
    ports.lptStatus = 0;
    EXPECT_EQ(printer::ProbePosPrinterPorts(""), Ports{"ttyUSB0"});
}

TEST_F(PrinterCommands, SelPrinterHandsTheMatchingProfileToThePage) {
    std::string deviceId = "stale";
    // The device id is cleared before the file is read, so a failed load leaves it empty rather
    // than stale.
    EXPECT_FALSE(printer::LoadPosPrinterSettings("POS58", deviceId));  // no file
    EXPECT_EQ(deviceId, "");
    WriteSettings("<Fennimar_POS><POSDetails>");  // does not load
    EXPECT_FALSE(printer::LoadPosPrinterSettings("POS58", deviceId));

    // The first POSDetails whose PrinterType matches is used and the later POS58 entry is ignored.
    // The &amp; in deviceID comes back as &.
    WriteSettings(
        "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<Fennimar_POS>"
        "<POSDetails><PrinterType>POS80</PrinterType><deviceID>VID_1111&amp;PID_2222</deviceID>"
        "</POSDetails>"
        "<POSDetails><PrinterType>POS58</PrinterType><deviceID>VID_0483&amp;PID_5740</deviceID>"
        "<BlackMark>1</BlackMark><BlackToBlack>it's</BlackToBlack><CutLineToBlack>a\\b"
        "</CutLineToBlack><InvoiceWidth>58</InvoiceWidth><PrintToBlack>0</PrintToBlack>"
        "<PrinterPort>COM3</PrinterPort><Unidirection>1</Unidirection><cutPaper>0</cutPaper>"
        "<tearPaper>1</tearPaper></POSDetails>"
        "<POSDetails><PrinterType>POS58</PrinterType><deviceID>second</deviceID></POSDetails>"
        "</Fennimar_POS>");
    ASSERT_TRUE(printer::LoadPosPrinterSettings("POS58", deviceId));
    EXPECT_EQ(deviceId, "VID_0483&PID_5740");
    ASSERT_EQ(window.scripts.size(), 1u);
    // Fields go to selJsPrinter in this order: BlackMark, BlackToBlack, CutLineToBlack,
    // InvoiceWidth, PrintToBlack, PrinterPort, PrinterType, Unidirection, cutPaper, tearPaper. A
    // quote is escaped as \' and a backslash is doubled.
    EXPECT_EQ(window.scripts[0],
              "javascript:selJsPrinter('1','it\\'s','a\\\\b','58','0','COM3','POS58','1','0','1')");

    // A type that matches nothing (case counts): true, no script, no device.
    ASSERT_TRUE(printer::LoadPosPrinterSettings("pos58", deviceId));
    EXPECT_EQ(deviceId, "");
    EXPECT_EQ(window.scripts.size(), 1u);
}

TEST_F(PrinterCommands, WindowCommands) {
    window.testAnswer = 1;
    // The names are passed to the window unchanged, and the window's answer is returned.
    EXPECT_EQ(printer::CheckPrinterType("HP,"), 1);
    EXPECT_EQ(window.tested, std::vector<std::string>{"HP,"});
    EXPECT_TRUE(printer::PreviewReport());
    EXPECT_EQ(window.previews, 1);

    // The suite's registry has no browser version: the page's text.
    printer::ShowIEVersion("IE8.0");
    // Panel 3 holds the browser version; with no Version value the argument is shown.
    EXPECT_EQ(window.panels[3], "IE8.0");
    auto key = platform::registry::Key::Create(platform::registry::Hive::LocalMachine,
                                               "Software\\Microsoft\\Internet Explorer");
    ASSERT_TRUE(key);
    // The digits before the first dot become "IE" plus that number, so 6.0.2900 gives IE6 and 9.11
    // gives IE9; "x9" does not start with a number, so the argument is shown.
    for (const auto& [version, shown] : std::vector<std::pair<std::string, std::string>>{
             {"6.0.2900", "IE6"}, {"9.11", "IE9"}, {"x9", "fallback"}}) {
        key->SetString("Version", version);
        printer::ShowIEVersion("fallback");
        EXPECT_EQ(window.panels[3], shown) << version;
    }

    // With no main window, CheckPrinterType gives -1, and PreviewReport still returns true without
    // reaching the recorder.
    SetMainWindow(nullptr);  // no window: nothing proved ready, preview still 1
    EXPECT_EQ(printer::CheckPrinterType("HP,"), -1);
    EXPECT_TRUE(printer::PreviewReport());
}

}  // namespace
