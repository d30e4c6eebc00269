// The printing and settings methods of PrintX against a module folder of
// their own (Template/), a registry of their own, recorded message boxes,
// receipt ports on pseudo-terminals and a private CUPS server.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

#include "platform/log/log.h"
#include "platform/ui/messagebox.h"
#include "printctl/core/Handlexmldoc.h"
#include "printctl/core/PrintState.h"
#include "printctl/qt/PrintXImpl2.h"
#include "printctl/qt/Printoutput.h"
#include "printctl/qt/PrintoutputPort.h"
#include "support/cupsd/cupsd.h"
#include "support/fixtures/fake_ports.h"
#include "support/fixtures/printx_script_objects.h"
#include "support/fixtures/temp_dir.h"
#include "support/httpserver/http_server.h"

namespace {

namespace pa = platform::automation;
namespace hx = printctl::Handlexmldoc;
using printctl::State;
using namespace printx_test;

// The texts of the recorded message boxes, in the order they were shown.
std::vector<std::string> Texts(const platform::ui::RecordingBoxes& boxes) {
    std::vector<std::string> texts;
    for (const auto& r : boxes.Requests()) texts.push_back(r.text);
    return texts;
}

// What a pseudo-terminal's other side has received so far.
std::string Drain(int master) {
    // Reads until 50 ms pass with nothing more to read, or until read ends or fails, so it returns
    // an empty string when nothing was sent.
    std::string bytes;
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) break;
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

// Each test has its own module folder with a Template subfolder, its own registry and recorded
// message boxes. CUPS_SERVER points at a socket that does not exist, so no printer is found.
class PrintXMethods : public ::testing::Test {
protected:
    void SetUp() override {
        State() = printctl::PrintState();
        std::filesystem::create_directories(folder.path() / "Template");
        printctl::SetModuleFolder(folder.path().string());
    }
    void TearDown() override {
        // The object is released before the module folder is cleared, so it shuts down while its
        // folder is still set.
        object = pa::Ref<printctl::PrintX>();  // closes the receipt port
        printctl::SetModuleFolder("");
        State() = printctl::PrintState();
    }

    std::filesystem::path Template(const std::string& name) const {
        return folder.path() / "Template" / name;
    }
    // The template carries the given page details and one field layout, "kpr" at x 25.4, so tests
    // can check whether the layout survives a rewrite.
    void WriteTemplate(const std::string& name, const printctl::SettingsMap& details) {
        printctl::AppSettings t;
        t.settingsName = "Fennimar";
        t.pageDetails = details;
        printctl::FieldPosTypeSettings layout;
        layout.name = "kpr";
        layout.x = 25.4;
        t.fieldLayouts.push_back(layout);
        ASSERT_TRUE(hx::WriteTemplate(t, Template(name)));
    }
    // Finds the object's connection point with an empty name and advises a recording sink, whose
    // calls list each fired event's id and arguments.
    pa::Ref<RecordingSink> Listen() {
        auto sink = pa::Ref<RecordingSink>::Adopt(new RecordingSink());
        pa::Ref<pa::ConnectionPoint> point;
        EXPECT_EQ(pa::FindConnectionPointOf(object.get(), "", point), pa::S_OK);
        uint32_t cookie = 0;
        EXPECT_EQ(point->Advise(pa::Ref<pa::Dispatch>(sink), &cookie), pa::S_OK);
        return sink;
    }

    // These members are built before `object`, so its module folder, registry and boxes already
    // exist when it is made.
    test_support::TempDir folder{"printx-module"};
    test_support::TempRegistry registry;
    // No printer unless a test starts its own CUPS server.
    test_support::ScopedEnv noCups{"CUPS_SERVER", "/nonexistent/cups.sock"};
    platform::ui::ScopedRecordingBoxes boxes;
    pa::Ref<printctl::PrintX> object = printctl::NewPrintX();
};

// POffsetY "4mm" is not a real number, so the calls that read this offset strictly fail on it.
const printctl::SettingsMap kDetails = {
    {"CurrentPrint", "PellarinPDF"},
    {"Delfault", "0"},
    {"PHeight", "110"},
    {"PItemLineHeight", "1.5"},
    {"POffsetX", "-3"},
    {"POffsetY", "4mm"},
    {"PPaperSize", "0"},
    {"PWidth", "190"},
    {"Print2d", "1"},
    {"RptID", "2"},
};

// The template's page details become exactly the set written from the arguments: the unknown key
// is dropped, PWidth is overwritten and PBKPic is added. The field layouts stay, and the printer,
// offsets, line height and template name also go to the registry.
TEST_F(PrintXMethods, SetCurrentPrinterRewritesTheTemplateAndTheKey) {
    WriteTemplate("111.xml", {{"Extra", "dropped"}, {"PWidth", "1"}});
    // Called as a page calls it: each text reaches its own parameter.
    ASSERT_EQ(CallByName(*object, "SetCurrentPrinter",
                         {"2", "PellarinPDF", "1", "-3", "-6", "1.5", "190", "110", "111.xml",
                          "bg.jpg", "0"}),
              pa::S_OK);
    EXPECT_EQ(Texts(boxes), std::vector<std::string>{"打印机设置保存成功！"});

    printctl::AppSettings t;
    ASSERT_TRUE(hx::ReadTemplate(t, Template("111.xml")));
    EXPECT_EQ(t.settingsName, "Fennimar");
    // The details are compared as an ordered list of pairs against the expected order.
    std::vector<std::pair<std::string, std::string>> details(t.pageDetails.begin(),
                                                             t.pageDetails.end());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"CurrentPrint", "PellarinPDF"},
        {"Delfault", "0"},
        {"PBKPic", "bg.jpg"},
        {"PHeight", "110"},
        {"PItemLineHeight", "1.5"},
        {"POffsetX", "-3"},
        {"POffsetY", "-6"},
        {"PPaperSize", "0"},
        {"PWidth", "190"},
        {"Print2d", "1"},
        {"RptID", "2"}};
    EXPECT_EQ(details, expected);
    ASSERT_EQ(t.fieldLayouts.size(), 1u);  // the layout stays
    EXPECT_EQ(t.fieldLayouts[0].name, "kpr");

    // The registry names differ from the template's keys (OffSetX rather than POffsetX).
    const std::pair<const char*, const char*> values[] = {{"CurrentPrint", "PellarinPDF"},
                                                          {"OffSetX", "-3"},
                                                          {"OffSetY", "-6"},
                                                          {"ItemLineHeight", "1.5"},
                                                          {"RptTemplate", "111.xml"}};
    for (const auto& [name, value] : values) EXPECT_EQ(hx::ReadSetting(name), value) << name;
}

// Every name that is not a plain file in the Template folder is refused with the load-failure box:
// paths upward, absolute paths, subfolders with either separator, empty, missing, "..", and a
// newline. The call still returns S_OK, the outside file is unchanged, and no registry key is
// written.
TEST_F(PrintXMethods, TemplateNamesStayInsideTheTemplateFolder) {
    const std::string outside = (folder.path() / "outside.xml").string();
    // The helper writes to the outside path directly, so a real file exists there for the refusal
    // to leave alone.
    WriteTemplate("../outside.xml", kDetails);
    const std::string before = test_support::ReadFile(outside);
    ASSERT_FALSE(before.empty());
    std::filesystem::create_directories(folder.path() / "Template" / "sub");
    // sub/x.xml really exists, yet it is refused like the rest.
    WriteTemplate("sub/x.xml", kDetails);

    for (const std::string& name :
         std::vector<std::string>{"../outside.xml", outside, "sub/x.xml", "sub\\x.xml", "",
                                  "missing.xml", "..", "a\nb.xml"}) {
        boxes.Clear();
        EXPECT_EQ(
            object->SetCurrentPrinter("2", "P", "1", "0", "0", "1", "190", "110", name, "", "0"),
            pa::S_OK);
        EXPECT_EQ(Texts(boxes), std::vector<std::string>{"不能载入模版文件，请确认文件存在！"})
            << name;
    }
    EXPECT_EQ(test_support::ReadFile(outside), before);
    EXPECT_FALSE(hx::ReadSetting("RptTemplate"));
    EXPECT_FALSE(hx::ReadSetting("CurrentPrint"));

    // The settings events read nothing outside either: an empty template.
    EXPECT_EQ(object->setInvoiceSort("../outside.xml"), pa::DISP_E_EXCEPTION);
    EXPECT_EQ(object->LastErrorText(), "'' is not a valid integer value");
}

// A control character that a template cannot hold makes the save fail. The failure box is shown
// and the file stays byte for byte, and RptTemplate is not written, so the registry is written
// only after a good save.
TEST_F(PrintXMethods, SetCurrentPrinterReportsAFailedSave) {
    WriteTemplate("111.xml", kDetails);
    const std::string before = test_support::ReadFile(Template("111.xml"));
    // A value that a template cannot hold.
    EXPECT_EQ(object->SetCurrentPrinter("2", "P", "1", "0", "0", "1", "190", "110", "111.xml",
                                        std::string("a\x01", 2), "0"),
              pa::S_OK);
    EXPECT_EQ(Texts(boxes), std::vector<std::string>{"打印机设置保存失败！"});
    EXPECT_EQ(test_support::ReadFile(Template("111.xml")), before);
    EXPECT_FALSE(hx::ReadSetting("RptTemplate"));
}

// With no RptTemplate stored beforehand, the call reports 1, stores the template's name, and fires
// one IniPTEvent carrying the sizes, offsets, line height, printer and flags as typed values.
TEST_F(PrintXMethods, PingTuiCurrentPrinterReportsTheCurrentTemplate) {
    WriteTemplate("entertainment.xml", kDetails);
    auto sink = Listen();
    int32_t value = 0;
    ASSERT_EQ(object->PingTuiCurrentPrinter(&value), pa::S_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(hx::ReadSetting("RptTemplate"), "entertainment.xml");
    ASSERT_EQ(sink->calls.size(), 1u);
    EXPECT_EQ(sink->calls[0].dispId, printctl::dispid::IniPTEvent);
    const std::vector<pa::Variant> expected = {int32_t{190}, int32_t{110}, -3.0,
                                               4.0,          1.5,          "PellarinPDF",
                                               int32_t{2},   int32_t{1},   int32_t{0}};
    EXPECT_EQ(sink->calls[0].args, expected);

    // Values of the key win over the template's; read strictly.
    hx::WriteSetting("OffSetX", "2.5");
    hx::WriteSetting("ItemLineHeight", "");
    sink->calls.clear();
    // The same member read as a property, by its name in lower case.
    ASSERT_EQ(CallByName(*object, "pingtuicurrentprinter", {}, nullptr, pa::DISPATCH_PROPERTYGET),
              pa::S_OK);
    ASSERT_EQ(sink->calls.size(), 1u);
    EXPECT_EQ(sink->calls[0].args[2], pa::Variant(2.5));
    EXPECT_EQ(sink->calls[0].args[4], pa::Variant(1.5));

    // A comma decimal fails the strict real reading, so the call fails with that text and no event
    // fires.
    hx::WriteSetting("OffSetY", "-6,5");
    sink->calls.clear();
    pa::Variant result;
    EXPECT_EQ(CallByName(*object, "PingTuiCurrentPrinter", {}, &result, pa::DISPATCH_PROPERTYGET),
              pa::DISP_E_EXCEPTION);
    EXPECT_EQ(object->LastErrorText(), "'-6,5' is not a valid floating point value");
    EXPECT_TRUE(sink->calls.empty());
}

// setInvoiceSort loads the named template and fires LoadingPTEvent with eight arguments. The Y
// offset passes through single precision, so 0.3 arrives as the widened float value.
TEST_F(PrintXMethods, SetInvoiceSortFiresLoadingPTEvent) {
    auto details = kDetails;
    details["POffsetY"] = "0.3";
    WriteTemplate("111.xml", details);
    auto sink = Listen();
    ASSERT_EQ(CallByName(*object, "setInvoiceSort", {"111.xml"}), pa::S_OK);
    ASSERT_EQ(sink->calls.size(), 1u);
    EXPECT_EQ(sink->calls[0].dispId, printctl::dispid::LoadingPTEvent);
    const std::vector<pa::Variant> expected = {
        int32_t{190}, int32_t{110},  -3.0,       static_cast<double>(0.3f),
        1.5,          "PellarinPDF", int32_t{1}, int32_t{0}};
    EXPECT_EQ(sink->calls[0].args, expected);

    // The same template with an offset that is not a real: the call fails before any event.
    details["POffsetY"] = "4mm";  // not a real: the call fails, nothing fires
    WriteTemplate("111.xml", details);
    sink->calls.clear();
    EXPECT_EQ(CallByName(*object, "setInvoiceSort", {"111.xml"}), pa::DISP_E_EXCEPTION);
    EXPECT_EQ(object->LastErrorText(), "'4mm' is not a valid floating point value");
    EXPECT_TRUE(sink->calls.empty());
}

// The profile marked delfault "1" is sent in IniParamEvent as type and port, empty texts for the
// keys it lacks, and BlackToBlack last. The property's value is the printer list, an empty array
// here.
TEST_F(PrintXMethods, CurrentPrinterFiresTheDefaultProfileAndListsPrinters) {
    printctl::POSSettings pos;
    pos.settingsName = "Fennimar_POS";
    pos.profiles = {{{"PrinterType", "POS2000"}, {"delfault", "0"}, {"PrinterPort", "COM1"}},
                    {{"PrinterType", "POS1200"},
                     {"delfault", "1"},
                     {"PrinterPort", "LPT1"},
                     {"BlackToBlack", "100"}}};
    ASSERT_TRUE(hx::WritePOSSettings(pos, hx::POSSettingsPath()));
    auto sink = Listen();
    pa::Variant value;
    ASSERT_EQ(CallByName(*object, "CurrentPrinter", {}, &value, pa::DISPATCH_PROPERTYGET),
              pa::S_OK);
    EXPECT_EQ(value.type(), pa::Variant::Type::Array);
    EXPECT_TRUE(value.AsArray().empty());  // no printer here
    ASSERT_EQ(sink->calls.size(), 1u);
    EXPECT_EQ(sink->calls[0].dispId, printctl::dispid::IniParamEvent);
    const std::vector<pa::Variant> expected = {"POS1200", "LPT1", "", "", "",
                                               "",        "",     "", "", "100"};
    EXPECT_EQ(sink->calls[0].args, expected);

    // No default profile: no event, still the list.
    pos.profiles[1]["delfault"] = "0";
    ASSERT_TRUE(hx::WritePOSSettings(pos, hx::POSSettingsPath()));
    sink->calls.clear();
    EXPECT_EQ(object->CurrentPrinter(&value), pa::S_OK);
    EXPECT_TRUE(sink->calls.empty());
    EXPECT_EQ(value.type(), pa::Variant::Type::Array);
    EXPECT_EQ(object->CurrentPrinter(nullptr), pa::S_OK);
}

// ResetDelfault writes the default offsets, flag and invoice size into the registry and confirms
// with a box.
TEST_F(PrintXMethods, ResetDelfaultWritesTheDefaults) {
    ASSERT_EQ(CallByName(*object, "ResetDelfault", {}), pa::S_OK);
    const std::pair<const char*, const char*> values[] = {{"OffSetX", "-3"},
                                                          {"OffSetY", "-6"},
                                                          {"Delfault", "1"},
                                                          {"InvoiceWidth", "190"},
                                                          {"InvoiceHeight", "110"}};
    for (const auto& [name, value] : values) EXPECT_EQ(hx::ReadSetting(name), value) << name;
    EXPECT_EQ(Texts(boxes), std::vector<std::string>{"已恢复为默认参数！"});
}

// With no printer, each of the three calls returns S_OK, leaves ret empty and shows only the
// install-a-printer box.
TEST_F(PrintXMethods, PrintingWithoutAPrinterLeavesRetUntouched) {
    WriteTemplate("111.xml", kDetails);
    for (const char* method : {"print", "Setting", "printPreview"}) {
        boxes.Clear();
        pa::Variant ret;
        std::vector<pa::Variant> args;
        if (std::string(method) == "print") args = {int32_t{0}, "111.xml", ""};
        if (std::string(method) == "Setting") args = {"111.xml", 80, 100, 1, 1};
        if (std::string(method) == "printPreview") args = {"111.xml", "", ""};
        EXPECT_EQ(CallByName(*object, method, args, &ret), pa::S_OK) << method;
        EXPECT_TRUE(ret.IsEmpty()) << method;
        EXPECT_EQ(Texts(boxes), std::vector<std::string>{"对不起，请先安装打印机。"}) << method;
    }
}

// With no strCom stored the result is -1. The markers Begin and End succeed without sending bytes;
// other text arrives as the exact bytes listed.
TEST_F(PrintXMethods, PrintTxtToLPTSendsToTheStoredPort) {
    test_support::FakePorts ports;
    const int com1 = ports.AddPty("COM1");
    pa::Variant ret;
    ASSERT_EQ(object->PrintTxtToLPT("发票", &ret), pa::S_OK);
    EXPECT_EQ(ret, pa::Variant(int32_t{-1}));  // no port stored

    hx::WriteSetting("strCom", "COM1");
    for (const char* marker : {"Begin", "End"}) {
        ASSERT_EQ(object->PrintTxtToLPT(marker, &ret), pa::S_OK);
        EXPECT_EQ(ret, pa::Variant(int32_t{1}));
    }
    EXPECT_EQ(Drain(com1), "");

    ASSERT_EQ(CallByName(*object, "PrintTxtToLPT", {"发票"}, &ret), pa::S_OK);
    EXPECT_EQ(ret, pa::Variant(int32_t{1}));
    EXPECT_EQ(Drain(com1), std::string("\x1D\x0C\xB7\xA2\xC6\xB1\x1D\x56\x42\x00", 10));

    // Names that are no port never become a path.
    for (const char* port : {"../../etc/passwd", "LPT9", "/dev/null", "COM2"}) {
        hx::WriteSetting("strCom", port);
        ASSERT_EQ(object->PrintTxtToLPT("x", &ret), pa::S_OK);
        EXPECT_EQ(ret, pa::Variant(int32_t{0})) << port;
    }
}

// The port set-up computes the cut and start positions, stores the port in strCom, shows the
// success box, and sends the bytes InitReceiptPrinterBytes builds from the same values. In the POS
// settings, the chosen type becomes the only default and takes the port, and its other keys stay.
TEST_F(PrintXMethods, SetCurrentPrinterPortCalibratesStoresAndInitialises) {
    test_support::FakePorts ports;
    const int com1 = ports.AddPty("COM1");
    const int com10 = ports.AddPty("COM10");
    printctl::POSSettings pos;
    pos.settingsName = "Fennimar_POS";
    pos.profiles = {{{"PrinterType", "POS2000"}, {"delfault", "0"}, {"deviceID", "7"}},
                    {{"PrinterType", "POS1200"}, {"delfault", "1"}}};
    ASSERT_TRUE(hx::WritePOSSettings(pos, hx::POSSettingsPath()));

    ASSERT_EQ(CallByName(*object, "SetCurrentPrinterPort",
                         {"POS2000", "COM1", "1", "0", "1", "0", "80", "10", "30", "100"}),
              pa::S_OK);
    EXPECT_EQ(object->cutPosition, 198);
    EXPECT_EQ(object->printStartPosition, 271);
    EXPECT_EQ(hx::ReadSetting("strCom"), "COM1");
    EXPECT_EQ(Texts(boxes), std::vector<std::string>{"打印机初始化成功！"});
    EXPECT_EQ(Drain(com1), Printoutput::InitReceiptPrinterBytes(0, 1, 80, 198, 271, "POS2000"));

    printctl::POSSettings after;
    ASSERT_TRUE(hx::ReadPOSSettings(after, hx::POSSettingsPath()));
    ASSERT_EQ(after.profiles.size(), 2u);
    EXPECT_EQ(after.profiles[0].at("delfault"), "1");
    EXPECT_EQ(after.profiles[0].at("PrinterPort"), "COM1");
    EXPECT_EQ(after.profiles[0].at("deviceID"), "7");
    EXPECT_EQ(after.profiles[1].at("delfault"), "0");

    // Ports above 9 by their names; a port that is no port fails the set-up.
    boxes.Clear();
    object->SetCurrentPrinterPort("POS2000", "COM10", "1", "0", "1", "0", "80", "10", "30", "100");
    EXPECT_EQ(Texts(boxes), std::vector<std::string>{"打印机初始化成功！"});
    EXPECT_FALSE(Drain(com10).empty());
    boxes.Clear();
    object->SetCurrentPrinterPort("POS2000", "LPT9", "1", "0", "1", "0", "80", "10", "30", "100");
    EXPECT_EQ(Texts(boxes), std::vector<std::string>{"打印机初始化失败！"});
    EXPECT_EQ(hx::ReadSetting("strCom"), "LPT9");

    // A setting that is not an integer: stored values stay, nothing is sent.
    boxes.Clear();
    EXPECT_EQ(object->SetCurrentPrinterPort("POS2000", "COM1", "1", "0", "1", "x", "80", "10", "30",
                                            "100"),
              pa::DISP_E_EXCEPTION);
    EXPECT_EQ(object->LastErrorText(), "'x' is not a valid integer value");
    EXPECT_EQ(hx::ReadSetting("strCom"), "COM1");
    EXPECT_EQ(Drain(com1), "");
    EXPECT_EQ(object->SetCurrentPrinterPort("POS2000", "COM1", "1", "0", "1", "0", "80", "1O", "30",
                                            "100"),
              pa::DISP_E_EXCEPTION);
}

TEST_F(PrintXMethods, PrintPOSReportsTheReceiptResult) {
    test_support::FakePorts ports;
    const int com1 = ports.AddPty("COM1");
    pa::Variant ret;
    ASSERT_EQ(object->printPOS(&ret), pa::S_OK);
    EXPECT_EQ(ret, pa::Variant(int32_t{0}));  // nothing to print, no port

    hx::WriteSetting("strCom", "COM1");
    object->Put(ArrayObject({Field("kpr", "张三", {{"pageX", 0}, {"pageY", 0}})}));
    ASSERT_EQ(CallByName(*object, "printPOS", {}, &ret), pa::S_OK);
    EXPECT_EQ(ret, pa::Variant(int32_t{1}));
    EXPECT_NE(Drain(com1).find("\xD5\xC5\xC8\xFD"), std::string::npos);  // 张三 in GBK
}

// --- Page prints on the private CUPS server's PDF queue -------------------------

std::string PngBytes() {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Page prints need a Qt application, made once and kept for the process, and a private CUPS server
// whose PDF queue is the default. The CUPS_SERVER set here overrides the base fixture's missing
// socket.
class PrintXPagePrint : public PrintXMethods {
protected:
    static void SetUpTestSuite() {
        if (!QGuiApplication::instance()) {
            static int argc = 1;
            static char name[] = "printx";
            static char* argv[] = {name, nullptr};
            static QGuiApplication app(argc, argv);
        }
    }
    void SetUp() override {
        PrintXMethods::SetUp();
        // The queue is added only when the server runs, and either failure shows the server's
        // error.
        ASSERT_TRUE(cupsd.Running() && cupsd.AddPdfQueue()) << cupsd.Error();
        cupsEnv.emplace("CUPS_SERVER", cupsd.Server());
        cupsd.SetDefault(test_support::PrivateCupsd::kPdfQueueName);
        WriteTemplate("111.xml", kDetails);
        server.Serve("/qr.png", PngBytes(), "image/png");
    }
    test_support::PrivateCupsd cupsd;
    std::optional<test_support::ScopedEnv> cupsEnv;
    test_support::HttpServer server;
};

// Each print first clears the page picture and then fetches the one at the given address. Without
// an address, or when the download fails, the page prints with no picture and the call still
// returns 1.
TEST_F(PrintXPagePrint, EachPrintStartsWithoutAPictureAndReturnsThePagePrint) {
    object->Put(ArrayObject({Field("kpr", "张三", {{"pageX", 10}, {"pageY", 10}})}));
    pa::Variant ret;
    ASSERT_EQ(CallByName(*object, "print", {int32_t{0}, "111.xml", server.Url("/qr.png")}, &ret),
              pa::S_OK);
    EXPECT_EQ(ret, pa::Variant(int32_t{1}));
    EXPECT_EQ(State().pagePicture, PngBytes());
    EXPECT_TRUE(Texts(boxes).empty());

    // The next invoice without a picture address prints none.
    ASSERT_EQ(object->print(0, "111.xml", "", &ret), pa::S_OK);
    EXPECT_EQ(ret, pa::Variant(int32_t{1}));
    EXPECT_TRUE(State().pagePicture.empty());

    // Nor does one whose picture fails.
    object->print(0, "111.xml", server.Url("/qr.png"), &ret);
    ASSERT_FALSE(State().pagePicture.empty());
    ASSERT_EQ(object->print(0, "111.xml", server.Url("/missing.png"), &ret), pa::S_OK);
    EXPECT_TRUE(State().pagePicture.empty());
    EXPECT_EQ(ret, pa::Variant(int32_t{1}));
    // The failed download's box arrives through the event loop, so events are processed before the
    // boxes are checked.
    QCoreApplication::processEvents();  // the download's box comes by the event loop
    EXPECT_EQ(Texts(boxes), std::vector<std::string>{"对不起，指定文件不存在。"});

    // A missing template: its messages, and the page still prints (the
    // page print's result replaces -2).
    boxes.Clear();
    // A missing template shows two boxes, but the page still prints, and ret is the page print's
    // 1.
    ASSERT_EQ(object->print(0, "none.xml", "", &ret), pa::S_OK);
    EXPECT_EQ(ret, pa::Variant(int32_t{1}));
    const auto texts = Texts(boxes);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find("文件未找到！"), std::string::npos);
    EXPECT_EQ(texts[1], "载入配置文件失败！");
}

// With the last argument 1 the custom paper is used: 80 × 100 mm becomes 3.1496 × 3.937 in, and
// the printer is the template's CurrentPrint. With 0 the width picks a standard paper: 214 mm
// gives A4 and 215 mm gives A3.
TEST_F(PrintXPagePrint, SettingChoosesThePaper) {
    ASSERT_EQ(object->Setting("111.xml", 80, 100, 0, 1), pa::S_OK);
    EXPECT_EQ(object->paperIsA4, 0);
    EXPECT_NEAR(object->paperWidth, 3.14960632, 1e-7);
    EXPECT_NEAR(object->paperHeight, 3.9370079, 1e-7);
    EXPECT_EQ(Printoutput::CurrentPrinterName(), "PellarinPDF");

    ASSERT_EQ(object->Setting("111.xml", 214, 100, 0, 0), pa::S_OK);
    EXPECT_EQ(object->paperIsA4, 1);
    EXPECT_NEAR(object->paperWidth, 8.27, 0.01);
    ASSERT_EQ(object->Setting("111.xml", 215, 100, 0, 0), pa::S_OK);
    EXPECT_EQ(object->paperIsA4, 0);
    EXPECT_NEAR(object->paperWidth, 11.69, 0.01);  // A3
    EXPECT_TRUE(Texts(boxes).empty());

    // printPreview: the template step; a process without widgets cannot
    // show the preview and says so.
    ASSERT_EQ(object->printPreview("111.xml", "", ""), pa::S_OK);
    EXPECT_EQ(Texts(boxes), std::vector<std::string>{"对不起，打印预览暂不可用。"});

    // The same, called as a page calls them.
    boxes.Clear();
    // The same calls through the dispatch table, with integer arguments, give the same paper.
    ASSERT_EQ(CallByName(*object, "Setting",
                         {"111.xml", int32_t{80}, int32_t{100}, int32_t{0}, int32_t{1}}),
              pa::S_OK);
    EXPECT_EQ(object->paperIsA4, 0);
    EXPECT_NEAR(object->paperWidth, 3.14960632, 1e-7);
    EXPECT_NEAR(object->paperHeight, 3.9370079, 1e-7);
    ASSERT_EQ(CallByName(*object, "printPreview", {"111.xml", "", ""}), pa::S_OK);
    EXPECT_EQ(Texts(boxes), std::vector<std::string>{"对不起，打印预览暂不可用。"});
}

}  // namespace
