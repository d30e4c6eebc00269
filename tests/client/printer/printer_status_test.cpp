// The main window's printer checks on a private cupsd, pseudo-terminal ports
// and a fake sysfs tree.
#include <chrono>
#include <set>

#include "client/printer/PrinterStatus.h"
#include "client/session/Globle.h"
#include "platform/printing/printing.h"
#include "printer_fixture.h"
#include "support/stallserver/stall_server.h"

namespace printer_test {
namespace {

using test_support::PrintControlWriter;

// What one check sees; every case starts from an empty machine.
struct Machine {
    // Cases fill these fields by position, so label, templatePrinter, rptTemplate, strCom, dsrOn,
    // receiptFile and usbTtys must stay in this order.
    const char* label;
    const char* templatePrinter = nullptr;  // 111.xml naming this queue; none when null
    const char* rptTemplate = "111.xml";    // registry value; "" leaves it out
    // The port setting is written to the registry next to rptTemplate; "" writes an empty port.
    const char* strCom = "";
    std::set<std::string> dsrOn = {};  // serial ports whose DSR is on
    bool receiptFile = true;           // yvPOSSettings.xml with a default USB profile
    // These are the tty names under the interfaces of the plugged kUsbId device; an empty list
    // plugs nothing.
    std::vector<std::string> usbTtys = {};
};

class PrinterChecks : public PrinterMachine {
protected:
    // Prepare writes everything one case needs: the template, the registry values, the receipt
    // file, the USB device and the DSR answers.
    void Prepare(const Machine& s) {
        if (s.templatePrinter) {
            ASSERT_TRUE(control.WriteTemplate("111.xml", s.templatePrinter));
        }
        ASSERT_TRUE(PrintControlWriter::WriteRegistry(s.rptTemplate, s.strCom));
        if (s.receiptFile) {
            // Only the 80 profile is the default, so the port search uses kUsbId and never the 58
            // profile's id.
            ASSERT_TRUE(control.WriteReceiptSettings({
                {{"PrinterType", "58"}, {"deviceID", "VID_FFFF&PID_0001"}},
                {{"PrinterType", "80"}, {"delfault", "1"}, {"deviceID", kUsbId}},
            }));
        }
        if (!s.usbTtys.empty()) PlugUsbDevice(s.usbTtys);
        dsr_.reset();  // one stand-in at a time: the old one clears it on leaving
        // The lambda keeps its own copy of the set, so it stays valid after Prepare returns; with
        // {"COM1"} it answers true for COM1 and false for COM2.
        dsr_ = std::make_unique<platform::ports::ScopedFakeDsr>(
            [on = s.dsrOn](std::string_view name) { return on.count(std::string(name)) > 0; });
    }
    std::unique_ptr<platform::ports::ScopedFakeDsr> dsr_;
    // Base-class members such as machine_ exist before these are built, so dev() already points
    // into the fixture's machine folder.
    FakePort com1_{dev(), "ttyS0"};
    FakePort com2_{dev(), "ttyS1"};
    FakePort acm0_{dev(), "ttyACM0"};
    FakePort acm1_{dev(), "ttyACM1"};
};

// result is the expected CheckPrinterSetup value and lamp the colour last set.
struct SetupCase {
    Machine setup;
    int result;
    const char* lamp;
};

// 0 comes from a ready template queue, 1 from a serial or USB receipt printer (a COM port with DSR
// on, or the plugged kUsbId device), and -1 when neither is found; path-like settings never match.
TEST_F(PrinterChecks, CheckPrinterSetupTable) {
    const SetupCase cases[] = {
        {{"idle queue", kIdle}, 0, "green"},
        {{"stopped queue", kStopped}, -1, "red"},
        {{"queue refusing jobs", kRefusing}, -1, "red"},
        {{"unknown queue", "NoSuchQueue"}, -1, "red"},
        {{"no template, default template name", nullptr}, -1, "red"},
        {{"template name is a path", kIdle, "../Template/111.xml"}, -1, "red"},
        {{"COM2 with DSR on COM1 only", kStopped, "111.xml", "COM2", {"COM1"}}, 1, "green"},
        {{"COM1 without DSR", kStopped, "111.xml", "COM1"}, -1, "red"},
        {{"LPT1 on a PC without a parallel port", kStopped, "111.xml", "LPT1"}, -1, "red"},
        {{"USB receipt printer plugged", kStopped, "111.xml", "ttyACM0", {}, true, {"ttyACM0"}},
         1,
         "green"},
        {{"USB plugged, port setting is a path",
          kStopped,
          "111.xml",
          "../dev/ttyACM0",
          {},
          true,
          {"ttyACM0"}},
         -1,
         "red"},
        {{"USB port set, device unplugged", kStopped, "111.xml", "ttyACM0"}, -1, "red"},
        {{"USB plugged, no receipt-printer file",
          kStopped,
          "111.xml",
          "ttyACM0",
          {},
          false,
          {"ttyACM0"}},
         -1,
         "red"},
    };
    for (const SetupCase& c : cases) {
        SCOPED_TRACE(c.setup.label);
        // A fresh registry and program folder per case stop files from an earlier case leaking in;
        // both go away at the end of the iteration.
        test_support::TempRegistry registry;
        test_support::TempDir program{"fennimar-case"};
        platform::process::SetProgramFolder(program.path());
        // The writer is rebuilt so it writes into this case's program folder, not the fixture's.
        control = PrintControlWriter(program.path());
        // Earlier cases' USB devices are removed, but the empty devices folder is kept, since the
        // port search reads it.
        std::filesystem::remove_all(sys() / "bus/usb/devices");
        std::filesystem::create_directories(sys() / "bus/usb/devices");
        window.lamps.clear();
        Prepare(c.setup);
        EXPECT_EQ(printer::CheckPrinterSetup(), c.result);
        // Each check sets the lamp at least once and starts with red, so an early exit still
        // leaves it red.
        ASSERT_FALSE(window.lamps.empty());
        EXPECT_FALSE(window.lamps.front()) << "the lamp starts red";
        EXPECT_EQ(window.Last(), c.lamp);
        EXPECT_EQ(boxes.Count(), 0u);
    }
    // The checks only read status: nothing arrives at the pseudo-terminal masters.
    EXPECT_EQ(com1_.Pending() + com2_.Pending() + acm0_.Pending(), 0u) << "nothing is written";
}

struct TestCase {
    Machine setup;
    const char* names;
    int result;
    const char* lamp;
};

// TestPrinters also tries the queues named by the page, comma-separated. It gives 0 with a red
// lamp when every setting was read but nothing is ready, -1 when a setting is missing, and 1 from
// a serial or USB printer.
TEST_F(PrinterChecks, TestPrintersTable) {
    const TestCase cases[] = {
        {{"template queue idle", kIdle}, "", 0, "green"},
        {{"page names an idle queue", kStopped}, "Refusing, Invoice,", 0, "green"},
        // The last character is not dropped: "Invoice" is not asked as "Invoic".
        {{"page name without trailing comma", kStopped}, "Invoice", 0, "green"},
        {{"nothing ready, all settings read", kStopped}, "Paused,", 0, "red"},
        {{"no template file", nullptr}, "", -1, "red"},
        {{"no RptTemplate value", kStopped, ""}, "", -1, "red"},
        {{"no receipt-printer file", kStopped, "111.xml", "", {}, false}, "", -1, "red"},
        {{"DSR on COM2, whatever strCom says", kStopped, "111.xml", "LPT1", {"COM2"}},
         "",
         1,
         "green"},
        {{"USB printer, setting unreadable elsewhere",
          nullptr,
          "111.xml",
          "",
          {},
          true,
          {"ttyACM0"}},
         "",
         1,
         "green"},
    };
    // Each case is reset the same way as in the setup table.
    for (const TestCase& c : cases) {
        SCOPED_TRACE(c.setup.label);
        test_support::TempRegistry registry;
        test_support::TempDir program{"fennimar-case"};
        platform::process::SetProgramFolder(program.path());
        control = PrintControlWriter(program.path());
        std::filesystem::remove_all(sys() / "bus/usb/devices");
        std::filesystem::create_directories(sys() / "bus/usb/devices");
        window.lamps.clear();
        Prepare(c.setup);
        EXPECT_EQ(printer::TestPrinters(c.names), c.result);
        EXPECT_EQ(window.Last(), c.lamp);
    }
}

TEST_F(PrinterChecks, TestPrintersTriesBothPortsOfAUsbDevice) {
    // Two tty interfaces give the search two hits to try in turn.
    Prepare({"two ttys", kStopped, "111.xml", "", {}, true, {"ttyACM0", "ttyACM1"}});
    const printer::PortSearch search = printer::SearchPortNames(kUsbId);
    EXPECT_TRUE(search.found);
    EXPECT_EQ(search.hits, 2);
    EXPECT_EQ(search.firstHit, "ttyACM0");
    EXPECT_EQ(search.secondHit, "ttyACM1");

    // The first port is held by another program: the second one answers.
    auto held = platform::ports::Port::Open("ttyACM0");
    ASSERT_TRUE(held);
    EXPECT_EQ(printer::TestPrinters(""), 1);
    EXPECT_EQ(window.Last(), "green");

    // Both held: nothing proved ready, every setting was read.
    auto held2 = platform::ports::Port::Open("ttyACM1");
    ASSERT_TRUE(held2);
    window.lamps.clear();
    // With both ports held every setting was still read, so the result is 0 rather than -1.
    EXPECT_EQ(printer::TestPrinters(""), 0);
    EXPECT_EQ(window.Last(), "red");
}

TEST_F(PrinterChecks, NamesAreNeverPaths) {
    // A queue name with a path in it is not asked for; a USB device id that
    // is a path finds nothing.
    Prepare({"paths", kStopped, "111.xml", "", {}, false, {"ttyACM0"}});
    // Names with a path in them are skipped, and receiptFile is false, so no printer setting is
    // usable and the result is -1.
    EXPECT_EQ(printer::TestPrinters("../Invoice,/dev/sda,"), -1);
    EXPECT_FALSE(printer::SearchPortNames("../../1-2").found);
    EXPECT_EQ(window.Last(), "red");
}

// SplitPrinterNames trims blanks around each name, drops empty entries and keeps inner spaces.
TEST(PrinterNames, SplitTable) {
    const struct {
        const char* names;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {}},
        {",", {}},
        {"Invoice", {"Invoice"}},
        {"Invoice,", {"Invoice"}},
        {" A , ,B,", {"A", "B"}},
        {"A,,B", {"A", "B"}},
        {"Microsoft Office Document Image Writer,", {"Microsoft Office Document Image Writer"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printer::SplitPrinterNames(c.names), c.expected) << c.names;
    }
}

// SameAddress ignores case in the scheme and host, a default port, a trailing slash and dot
// segments. A differing path, port or scheme makes the addresses differ, and two empty addresses
// never match.
TEST(PrinterAddresses, SameAddressTable) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"http://h:8080", "http://h:8080/", true},
        {"HTTP://Host.Example/", "http://host.example/", true},
        {"http://h:80/", "http://h/", true},
        {"https://h:443", "https://h/", true},
        {"http://h/a/../b", "http://h/b", true},
        {"http://h/a", "http://h/b", false},
        {"http://h:8080/", "http://h:8081/", false},
        {"http://h/", "https://h/", false},
        {"", "", false},
    };
    // The failing pair is printed with a separator.
    for (const auto& c : cases) {
        EXPECT_EQ(printer::SameAddress(c.a, c.b), c.same) << c.a << " | " << c.b;
    }
}

class AfterLoad : public PrinterMachine {
protected:
    void SetUp() override {
        PrinterMachine::SetUp();
        ASSERT_TRUE(Globle::WriteHomePage("http://127.0.0.1:8080"));
        ASSERT_TRUE(PrintControlWriter::WriteRegistry("111.xml", ""));
        ASSERT_TRUE(control.WriteTemplate("entertainment.xml", kIdle, "10.0.0.7"));
    }
};

// DocumentComplete checks only on the start page or on the start page followed by the IP. It warns
// when nothing is ready; any other page skips the check and leaves the lamp untouched ("").
TEST_F(AfterLoad, WarnsOnlyOnTheStartPageWhenNothingIsReady) {
    const struct {
        const char* label;
        const char* printer;
        const char* url;
        size_t boxes;
        const char* lamp;
    } cases[] = {
        {"idle queue", kIdle, "http://127.0.0.1:8080/", 0, "green"},
        {"stopped queue", kStopped, "http://127.0.0.1:8080/", 1, "red"},
        {"stopped queue, address + ip", kStopped, "http://127.0.0.1:8080/10.0.0.7", 1, "red"},
        {"stopped queue, other page", kStopped, "http://127.0.0.1:8080/other.htm", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Boxes and lamps are cleared per case, so counts and colours belong to this URL only.
        boxes.Clear();
        window.lamps.clear();
        ASSERT_TRUE(control.WriteTemplate("111.xml", c.printer));
        printer::DocumentComplete(c.url);
        ASSERT_EQ(boxes.Count(), c.boxes);
        EXPECT_EQ(window.Last(), c.lamp);
        if (c.boxes) {
            // The warning uses the fixed not-set-up text with the caption "提示".
            const auto box = boxes.Requests().front();
            EXPECT_EQ(box.text, printer::kPrinterNotSetUpText);
            EXPECT_EQ(box.caption, "提示");
        }
    }
}

// The start page is the stored address as the main window opens it: without
// the blanks around it.
TEST_F(AfterLoad, StoredAddressWithBlanksIsStillTheStartPage) {
    // The stored address has blanks around it, yet the trimmed URL still counts as the start page
    // and warns.
    ASSERT_TRUE(Globle::WriteHomePage("  http://127.0.0.1:8080\t "));
    ASSERT_TRUE(control.WriteTemplate("111.xml", kStopped));
    printer::DocumentComplete("http://127.0.0.1:8080/");
    EXPECT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(window.Last(), "red");
}

// A print server that makes libcups connect again and then trickles its TLS
// holds the window no longer than the status query's time-out: the check
// after the start page ends red, with its warning.
TEST_F(AfterLoad, AStallingPrintServerHoldsTheWindowOnlyForTheTimeOut) {
    using Server = test_support::StallServer;
    // The first connection answers Upgrade Required, so libcups connects again. The second
    // switches to TLS, sends the start of a record, then one byte every 200 ms, so the handshake
    // never completes.
    Server server({{Server::ReadRequestHead(), Server::SendUpgradeRequired()},
                   {Server::ReadRequestHead(), Server::SendSwitchingToTls(), Server::ReadAny(),
                    Server::Send(Server::TlsRecordStart()),
                    Server::Trickle("\x01", std::chrono::milliseconds(200))}});
    ASSERT_TRUE(server.Running());
    test_support::ScopedEnv cups("CUPS_SERVER", server.Address());
    ASSERT_TRUE(control.WriteTemplate("111.xml", kIdle));
    const auto start = std::chrono::steady_clock::now();
    printer::DocumentComplete("http://127.0.0.1:8080/");
    // The whole call must end within the printing time-out plus one second of slack.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              platform::printing::kDefaultTimeout + std::chrono::seconds(1));
    EXPECT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(window.Last(), "red");
    EXPECT_TRUE(server.WaitForStalled(1, std::chrono::seconds(10)));
}

// First an empty IP, then no entertainment.xml: neither load checks, so there is no box and the
// lamp never changes.
TEST_F(AfterLoad, NoConnectionIpNoCheck) {
    ASSERT_TRUE(control.WriteTemplate("111.xml", kStopped));
    ASSERT_TRUE(control.WriteTemplate("entertainment.xml", kStopped, ""));
    printer::DocumentComplete("http://127.0.0.1:8080/");
    std::filesystem::remove(control.TemplateFolder() / "entertainment.xml");
    printer::DocumentComplete("http://127.0.0.1:8080/");
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_TRUE(window.lamps.empty());
}

}  // namespace
}  // namespace printer_test
