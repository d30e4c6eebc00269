// Print templates, receipt-printer profiles and the print settings key: the
// file formats (GBK, as the control writes them), the layout merge into the
// print state, the page settings, the receipt calibration and the profile
// update.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/text/text.h"
#include "platform/ui/messagebox.h"
#include "printctl/core/Handlexmldoc.h"
#include "printctl/core/ModuleFolder.h"
#include "printctl/core/PrintState.h"
#include "printctl/core/StrictNumbers.h"
#include "support/fixtures/temp_dir.h"

namespace hx = printctl::Handlexmldoc;
using printctl::AppSettings;
using printctl::POSSettings;

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"gb2312\" standalone=\"yes\"?>\n";

// A module folder with an empty "Template", a registry of its own and
// recorded message boxes; the print state starts empty.
class TemplatesTest : public ::testing::Test {
protected:
    TemplatesTest() {
        std::filesystem::create_directories(module_.path() / "Template");
        printctl::SetModuleFolder(module_.path().string());
        printctl::State() = printctl::PrintState{};
    }
    ~TemplatesTest() override { printctl::SetModuleFolder(""); }

    std::filesystem::path Template(const std::string& name) const {
        return module_.path() / "Template" / name;
    }
    // Writes a file given as UTF-8 text in GBK, with the control's declaration.
    void WriteGbk(const std::string& name, const std::string& utf8Body) const {
        test_support::WriteFile(Template(name),
                                kDeclaration + *platform::text::Utf8ToGbk(utf8Body));
    }
    std::string ReadUtf8(const std::string& name) const {
        return *platform::text::GbkToUtf8(test_support::ReadFile(Template(name)));
    }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& r : boxes_.Requests()) texts.push_back(r.text);
        return texts;
    }

    test_support::TempDir module_{"pellarin-module"};
    test_support::TempRegistry registry_;
    platform::ui::ScopedRecordingBoxes boxes_;
};

// Switches the C and C++ locales to German (decimal comma) for one test.
class GermanLocale {
public:
    GermanLocale() : old_(std::setlocale(LC_ALL, nullptr)) {
        available_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~GermanLocale() { std::setlocale(LC_ALL, old_.c_str()); }
    bool available() const { return available_; }

private:
    std::string old_;
    bool available_ = false;
};

}  // namespace

// The shipped files are what the control writes: read and written again they
// come out byte for byte the same, also under a locale with a decimal comma.
TEST_F(TemplatesTest, ShippedFilesRoundTripByteForByte) {
    GermanLocale german;
    ASSERT_TRUE(german.available());
    const std::filesystem::path shipped = PELLARIN_TEMPLATE_SOURCE;
    for (const char* name : {"entertainment.xml", "111.xml"}) {
        SCOPED_TRACE(name);
        AppSettings settings;
        ASSERT_TRUE(hx::ReadTemplate(settings, shipped / name));
        EXPECT_EQ(settings.settingsName, "Fennimar");
        EXPECT_FALSE(settings.fieldLayouts.empty());
        ASSERT_FALSE(settings.imageLayouts.empty());
        std::string error;
        ASSERT_TRUE(hx::WriteTemplate(settings, Template(name), &error)) << error;
        // The shipped files name no printer yet: an element without text,
        // which a template read leaves out. Each names its background.
        EXPECT_TRUE(
            std::filesystem::exists(shipped.parent_path() / "img" / settings.pageDetails["PBKPic"]))
            << settings.pageDetails["PBKPic"];
        std::string expected = test_support::ReadFile(shipped / name);
        for (const std::string empty : {"    <CurrentPrint/>\n"}) {
            const size_t at = expected.find(empty);
            ASSERT_NE(at, std::string::npos) << empty;
            expected.erase(at, empty.size());
        }
        EXPECT_EQ(test_support::ReadFile(Template(name)), expected);
    }
    POSSettings pos;
    ASSERT_TRUE(hx::ReadPOSSettings(pos, shipped / "yvPOSSettings.xml"));
    EXPECT_EQ(pos.settingsName, "Fennimar_POS");
    ASSERT_TRUE(hx::WritePOSSettings(pos, Template("yvPOSSettings.xml")));
    EXPECT_EQ(test_support::ReadFile(Template("yvPOSSettings.xml")),
              test_support::ReadFile(shipped / "yvPOSSettings.xml"));
    // One profile per calibrated model, none of them the default yet.
    std::vector<std::string> models;
    for (auto& profile : pos.profiles) {
        models.push_back(profile["PrinterType"]);
        EXPECT_EQ(profile["delfault"], "0");
    }
    EXPECT_EQ(models, (std::vector<std::string>{"POS2000", "POS1200", "得实DM210SU", "研科D5000",
                                                "研科D6000"}));
}

// The layout editor lays a box 20 pixels high over each field of a shipped
// template, on an A4 page image of some 80 pixels per inch: no two boxes of
// the sample template, nor a box and the 2-D code picture, may overlap there
// (a person could not pick the one below). Millimetres.
TEST(ShippedTemplates, TheEditorsBoxesOfTheSampleTemplateDoNotOverlap) {
    struct Box {
        std::string name;
        double left, top, right, bottom;
    };
    const double boxHeight = 20.0 / 80 * 25.4;
    AppSettings settings;
    ASSERT_TRUE(hx::ReadTemplate(
        settings, std::filesystem::path(PELLARIN_TEMPLATE_SOURCE) / "entertainment.xml"));
    std::vector<Box> boxes;
    for (const auto* list : {&settings.fieldLayouts, &settings.itemFieldLayouts})
        for (const auto& f : *list) boxes.push_back({f.name, f.x, f.y, f.x + f.w, f.y + boxHeight});
    for (const auto& i : settings.imageLayouts)
        boxes.push_back({i.name, i.x, i.y, i.x + i.w, i.y + i.h});
    ASSERT_GT(boxes.size(), 10u);
    for (size_t a = 0; a < boxes.size(); ++a) {
        for (size_t b = a + 1; b < boxes.size(); ++b) {
            const Box &p = boxes[a], &q = boxes[b];
            EXPECT_FALSE(p.left < q.right && q.left < p.right && p.top < q.bottom &&
                         q.top < p.bottom)
                << p.name << " and " << q.name;
        }
    }
}

TEST_F(TemplatesTest, WrittenTemplateFormat) {
    GermanLocale german;
    ASSERT_TRUE(german.available());
    AppSettings settings;
    settings.settingsName = "Fennimar";
    settings.pageDetails["PWidth"] = "190";
    settings.pageDetails["CurrentPrint"] = "发票打印机 <A&B>";
    settings.pageDetails["PBKPic"] = "";
    printctl::FieldPosTypeSettings field;
    field.name = "PAYER";
    field.x = 10000;
    field.y = 0.5;
    field.w = 1234567;
    field.content = "付款方";
    settings.fieldLayouts.push_back(field);
    printctl::FieldPosTypeSettings item;
    item.name = "JinE";
    settings.itemFieldLayouts.push_back(item);
    settings.connection = {"127.0.0.1", 2.25};
    ASSERT_TRUE(hx::WriteTemplate(settings, Template("t.xml")));

    const std::string bytes = test_support::ReadFile(Template("t.xml"));
    EXPECT_EQ(bytes.rfind(kDeclaration, 0), 0u);
    EXPECT_NE(bytes.find(*platform::text::Utf8ToGbk("发票打印机")), std::string::npos);
    EXPECT_EQ(ReadUtf8("t.xml").substr(sizeof kDeclaration - 1),
              "<Fennimar>\n"
              "  <!-- Settings for Fennimar -->\n"
              "  <PageDetails>\n"
              "    <CurrentPrint>发票打印机 &lt;A&amp;B&gt;</CurrentPrint>\n"
              "    <PBKPic/>\n"
              "    <PWidth>190</PWidth>\n"
              "  </PageDetails>\n"
              "  <FieldPosTypes>\n"
              "    <FieldPosType name=\"PAYER\" x=\"10000\" y=\"0.5\" w=\"1.23457e+06\" h=\"100\" "
              "bTextBold=\"0\" bTextItalic=\"0\" bTextUnderline=\"0\" strTextName=\"宋体\" "
              "iTextSize=\"9\" IsPrint=\"1\">付款方</FieldPosType>\n"
              "  </FieldPosTypes>\n"
              "  <FieldPosTypeItems>\n"
              "    <FieldPosTypeItem name=\"JinE\" x=\"0\" y=\"0\" w=\"100\" h=\"100\" "
              "bTextBold=\"0\" bTextItalic=\"0\" bTextUnderline=\"0\" strTextName=\"宋体\" "
              "iTextSize=\"9\">Unknow</FieldPosTypeItem>\n"
              "  </FieldPosTypeItems>\n"
              "  <ImagePosTypes/>\n"
              "  <Connection ip=\"127.0.0.1\" timeout=\"2.25\"/>\n"
              "</Fennimar>\n");

    // Read back: the empty value is gone, the rest as written.
    AppSettings back;
    ASSERT_TRUE(hx::ReadTemplate(back, Template("t.xml")));
    EXPECT_EQ(back.pageDetails.count("PBKPic"), 0u);
    EXPECT_EQ(back.pageDetails["CurrentPrint"], "发票打印机 <A&B>");
    ASSERT_EQ(back.fieldLayouts.size(), 1u);
    EXPECT_DOUBLE_EQ(back.fieldLayouts[0].y, 0.5);
    EXPECT_DOUBLE_EQ(back.fieldLayouts[0].w, 1234570);
    EXPECT_DOUBLE_EQ(back.connection.timeout, 2.25);
}

TEST_F(TemplatesTest, ReadingKeepsDefaultsForWhatIsMissingOrNotANumber) {
    GermanLocale german;
    ASSERT_TRUE(german.available());
    WriteGbk("t.xml",
             "<Fennimar>"
             "<PageDetails><Delfault>1</Delfault><RptID>2</RptID><RptID>3</RptID><PBKPic/>"
             "</PageDetails>"
             "<FieldPosTypes>"
             "<FieldPosType name=\"A\" x=\"1.5\" iTextSize=\"abc\" w=\"zz\" bTextBold=\"1\"/>"
             "<Other y=\"2,5\" iTextSize=\"11\" IsPrint=\"0\">文本</Other>"
             "</FieldPosTypes>"
             "<ImagePosTypes><ImagePosType x=\"3\"/></ImagePosTypes>"
             "<Connection timeout=\"x\"/>"
             "</Fennimar>");
    AppSettings s;
    s.connection = {"old", 7};
    ASSERT_TRUE(hx::ReadTemplate(s, Template("t.xml")));
    EXPECT_EQ(s.pageDetails.size(), 2u);
    EXPECT_EQ(s.pageDetails["RptID"], "3");  // a later element of the same name wins
    ASSERT_EQ(s.fieldLayouts.size(), 2u);
    const auto& a = s.fieldLayouts[0];
    EXPECT_EQ(a.name, "A");
    EXPECT_DOUBLE_EQ(a.x, 1.5);
    EXPECT_EQ(a.fontSize, 9);
    EXPECT_DOUBLE_EQ(a.w, 100);
    EXPECT_EQ(a.bold, 1);
    EXPECT_EQ(a.content, "Unknow");
    const auto& other = s.fieldLayouts[1];  // any element name is a layout
    EXPECT_EQ(other.name, "Untitled");
    EXPECT_DOUBLE_EQ(other.y, 2);  // the C reading stops at the comma
    EXPECT_EQ(other.fontSize, 11);
    EXPECT_EQ(other.isPrinted, 0);
    EXPECT_EQ(other.content, "文本");
    ASSERT_EQ(s.imageLayouts.size(), 1u);
    EXPECT_DOUBLE_EQ(s.imageLayouts[0].x, 3);
    EXPECT_DOUBLE_EQ(s.imageLayouts[0].w, 100);
    EXPECT_EQ(s.connection.ip, "");
    EXPECT_DOUBLE_EQ(s.connection.timeout, 7);

    // Missing and broken files leave the object as it was.
    test_support::WriteFile(Template("broken.xml"), "<Fennimar><PageDetails>");
    for (const char* name : {"missing.xml", "broken.xml"}) {
        AppSettings kept = s;
        EXPECT_FALSE(hx::ReadTemplate(kept, Template(name)));
        EXPECT_EQ(kept.pageDetails, s.pageDetails);
        EXPECT_EQ(kept.fieldLayouts.size(), 2u);
    }
}

TEST_F(TemplatesTest, MergePlacesFieldsByExactNameFirstLayoutWins) {
    WriteGbk("m.xml",
             "<Fennimar><PageDetails/>"
             "<FieldPosTypes>"
             "<FieldPosType name=\"A\" x=\"10\" y=\"20\" w=\"30\" h=\"99\" bTextBold=\"0\" "
             "bTextItalic=\"1\" bTextUnderline=\"1\" strTextName=\"黑体\" iTextSize=\"14\" "
             "IsPrint=\"0\"/>"
             "<FieldPosType name=\"A\" x=\"50\"/>"
             "<FieldPosType name=\"b\" x=\"70\"/>"
             "</FieldPosTypes>"
             "<FieldPosTypeItems><FieldPosTypeItem name=\"JinE\" x=\"150\" y=\"52\" w=\"35\" "
             "iTextSize=\"8\"/></FieldPosTypeItems>"
             "<ImagePosTypes><ImagePosType x=\"152\" y=\"106\" w=\"28\" h=\"27\"/>"
             "<ImagePosType x=\"1\"/></ImagePosTypes>"
             "</Fennimar>");
    auto& state = printctl::State();
    printctl::PageParam a;
    a.name = "A";
    a.text = "kept";
    a.h = 0.25;
    printctl::PageParam upperB;
    upperB.name = "B";
    upperB.x = 0.5;
    state.pageFields = {a, upperB};
    printctl::ItemPageParam cell;
    cell.name = "JinE";
    printctl::ItemPageParam other;
    other.name = "XiangMu";
    other.x = 0.75;
    state.itemRows = {{cell, other}};

    ASSERT_TRUE(hx::MergeTemplateLayout("m.xml"));
    const auto& merged = state.pageFields[0];
    EXPECT_DOUBLE_EQ(merged.x, 10 * printctl::kMillimetreFactor);
    EXPECT_DOUBLE_EQ(merged.y, 20 * printctl::kMillimetreFactor);
    EXPECT_DOUBLE_EQ(merged.w, 30 * printctl::kMillimetreFactor);
    EXPECT_DOUBLE_EQ(merged.h, 0.25);  // text and h stay
    EXPECT_EQ(merged.text, "kept");
    EXPECT_EQ(merged.bold, 0);
    EXPECT_EQ(merged.italic, 1);
    EXPECT_EQ(merged.underline, 1);
    EXPECT_EQ(merged.fontName, "黑体");
    EXPECT_EQ(merged.fontSize, 14);
    EXPECT_EQ(merged.isPrinted, 0);
    EXPECT_DOUBLE_EQ(state.pageFields[1].x, 0.5);  // "b" does not name "B"
    EXPECT_DOUBLE_EQ(state.itemRows[0][0].x, 150 * printctl::kMillimetreFactor);
    EXPECT_EQ(state.itemRows[0][0].fontSize, 8);
    EXPECT_DOUBLE_EQ(state.itemRows[0][1].x, 0.75);
    EXPECT_DOUBLE_EQ(state.pictureBox.x, 152);  // millimetres, as stored
    EXPECT_DOUBLE_EQ(state.pictureBox.h, 27);

    // Without a picture layout the box is cleared.
    WriteGbk("nopic.xml", "<Fennimar/>");
    ASSERT_TRUE(hx::MergeTemplateLayout("nopic.xml"));
    EXPECT_DOUBLE_EQ(state.pictureBox.x, 0);
    EXPECT_DOUBLE_EQ(state.pictureBox.w, 0);
    EXPECT_TRUE(BoxTexts().empty());
}

// A missing template, or a name that is not a plain file name in Template/,
// gives the missing-file messages and reaches no file.
TEST_F(TemplatesTest, MissingOrOutsideTemplateGivesTheMessages) {
    // A valid template beside the folder, which no name may reach.
    test_support::WriteFile(module_.path() / "outside.xml",
                            std::string(kDeclaration) + "<Fennimar/>");
    const std::string folder = (module_.path() / "Template").string();
    for (const std::string name : {"missing.xml", "../outside.xml", "", "..", "sub/x.xml"}) {
        SCOPED_TRACE(name);
        boxes_.Clear();
        printctl::State().offsetX = 42;
        EXPECT_EQ(hx::LoadPageSettings(name), -1);
        EXPECT_FALSE(hx::MergeTemplateLayout(name));
        EXPECT_DOUBLE_EQ(printctl::State().offsetX, 42);
        const auto texts = BoxTexts();
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0].rfind(folder, 0), 0u) << texts[0];
        EXPECT_NE(texts[0].find("文件未找到！"), std::string::npos);
        EXPECT_NE(texts[1].find("文件不存在！"), std::string::npos);
        EXPECT_EQ(boxes_.Requests()[0].caption, "提示");
    }
}

TEST_F(TemplatesTest, PageSettingsFromRegistryOrTemplate) {
    GermanLocale german;
    ASSERT_TRUE(german.available());
    WriteGbk("p.xml",
             "<Fennimar><PageDetails><Delfault>1</Delfault><PItemLineHeight>2.5mm"
             "</PItemLineHeight><POffsetX>abc</POffsetX><POffsetY>-4</POffsetY></PageDetails>"
             "</Fennimar>");
    auto& state = printctl::State();
    EXPECT_EQ(hx::LoadPageSettings("p.xml"), 1);
    EXPECT_DOUBLE_EQ(state.itemLineHeight, 2.5);
    EXPECT_DOUBLE_EQ(state.offsetX, 0);
    EXPECT_DOUBLE_EQ(state.offsetY, -4);

    ASSERT_TRUE(hx::WriteSetting("OffSetX", "-3"));
    ASSERT_TRUE(hx::WriteSetting("OffSetY", "1.25"));
    WriteGbk("q.xml", "<Fennimar><PageDetails><Delfault>0</Delfault></PageDetails></Fennimar>");
    EXPECT_EQ(hx::LoadPageSettings("q.xml"), 0);
    EXPECT_DOUBLE_EQ(state.itemLineHeight, 0);
    EXPECT_DOUBLE_EQ(state.offsetX, -3);
    EXPECT_DOUBLE_EQ(state.offsetY, 1.25);

    // A registry value that is not a real fails the call with the
    // conversion's text; what came before it is set.
    ASSERT_TRUE(hx::WriteSetting("ItemLineHeight", "1"));
    ASSERT_TRUE(hx::WriteSetting("OffSetY", "1,5"));
    try {
        hx::LoadPageSettings("q.xml");
        FAIL() << "no ConversionError";
    } catch (const printctl::ConversionError& e) {
        EXPECT_EQ(std::string(e.what()), printctl::RealErrorText("1,5"));
    }
    EXPECT_DOUBLE_EQ(state.itemLineHeight, 1);
    EXPECT_DOUBLE_EQ(state.offsetY, 1.25);
}

TEST(ReceiptCalibration, PositionsByModel) {
    struct Case {
        const char* model;
        const char* siZhi;
        const char* qieZhi;
        const char* c;
        const char* p;
        const char* b;
        int cut, start;
    };
    const Case cases[] = {
        {"POS2000", "1", "0", "10", "30", "100", 198, 271},
        {"POS2000", "1", "1", "61", "30", "100", 494, 550},
        {"POS1200", "1", "0", "45", "30", "100", 1, 1},  // C equal to the cut base
        {"POS1200", "0", "1", "70", "10", "-20", -238, -294},
        {"得实DM210SU", "0", "0", "10", "30", "0", 210, 267},
        {"研科D5000", "0", "0", "10", "30", "0", 312, 272},
        {"研科D6000", "1", "1", "10", "30", "0", 312, 272},
        {"Other", "1", "1", "10", "30", "0", -7, -8},  // positions unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " C=" + c.c);
        printctl::ReceiptCalibration cal;
        cal.cutPosition = -7;
        cal.printStartPosition = -8;
        hx::CalibrateReceipt(cal, c.model, c.siZhi, c.qieZhi, c.c, c.p, c.b);
        EXPECT_EQ(cal.cutPosition, c.cut);
        EXPECT_EQ(cal.printStartPosition, c.start);
    }
    // Exact multiples of 22 mm are exact positions, not one below.
    printctl::ReceiptCalibration cal;
    hx::CalibrateReceipt(cal, "POS2000", "1", "0", "23", "39", "0");
    EXPECT_EQ(cal.cutPosition, 125);
    EXPECT_EQ(cal.printStartPosition, 250);
    // Bases stay when neither paper setting is "1"; a distance that is not
    // an integer changes nothing.
    cal = {1, 2, 3, 4};
    EXPECT_THROW(hx::CalibrateReceipt(cal, "POS2000", "1", "1", "10", "3.5", "0"),
                 printctl::ConversionError);
    EXPECT_EQ(cal.cutBase, 1);
    EXPECT_EQ(cal.cutPosition, 3);
}

// Each profile is read on its own: no profile takes another's values.
TEST_F(TemplatesTest, ProfilesAreReadEachOnItsOwn) {
    WriteGbk("yvPOSSettings.xml",
             "<Fennimar_POS><!-- Settings for Fennimar_POS -->"
             "<POSDetails><PrinterType>POS2000</PrinterType><deviceID>USB#1</deviceID>"
             "<BlackMark>1</BlackMark></POSDetails>"
             "<POSDetails><PrinterType>POS1200</PrinterType><BlackMark/></POSDetails>"
             "</Fennimar_POS>");
    POSSettings pos;
    ASSERT_TRUE(hx::ReadPOSSettings(pos, hx::POSSettingsPath()));
    ASSERT_EQ(pos.profiles.size(), 2u);
    EXPECT_EQ(pos.profiles[1].count("deviceID"), 0u);
    ASSERT_EQ(pos.profiles[1].count("BlackMark"), 1u);
    EXPECT_EQ(pos.profiles[1].at("BlackMark"), "");
    ASSERT_TRUE(hx::WritePOSSettings(pos, hx::POSSettingsPath()));
    const std::string text = ReadUtf8("yvPOSSettings.xml");
    EXPECT_EQ(text.find("USB#1"), text.rfind("USB#1"));  // written once
    POSSettings again;
    ASSERT_TRUE(hx::ReadPOSSettings(again, hx::POSSettingsPath()));
    EXPECT_EQ(again.profiles, pos.profiles);

    // Keys go out in the order of their GBK bytes ("发" B7A2 before "付" B8B6,
    // though UTF-8 puts "付" first).
    pos.profiles = {{{"付款", "1"}, {"发票", "2"}, {"Z", "3"}}};
    ASSERT_TRUE(hx::WritePOSSettings(pos, hx::POSSettingsPath()));
    const std::string ordered = ReadUtf8("yvPOSSettings.xml");
    EXPECT_LT(ordered.find("<Z>"), ordered.find("<发票>"));
    EXPECT_LT(ordered.find("<发票>"), ordered.find("<付款>"));
}

TEST_F(TemplatesTest, ProfileUpdateMakesTheModelTheDefault) {
    WriteGbk("yvPOSSettings.xml",
             "<Fennimar_POS>"
             "<POSDetails><PrinterType>POS2000</PrinterType><delfault>1</delfault>"
             "<deviceID>USB#1</deviceID></POSDetails>"
             "<POSDetails><PrinterType>研科D5000</PrinterType><delfault>0</delfault>"
             "</POSDetails>"
             "<POSDetails><BlackMark>1</BlackMark></POSDetails>"
             "</Fennimar_POS>");
    printctl::ReceiptProfileValues v{"研科D5000", "COM2", "0",  "1",  "1",
                                     "0",         "80",   "10", "30", "100"};
    ASSERT_TRUE(hx::UpdateReceiptProfile(v));
    POSSettings pos;
    ASSERT_TRUE(hx::ReadPOSSettings(pos, hx::POSSettingsPath()));
    ASSERT_EQ(pos.profiles.size(), 3u);
    EXPECT_EQ(pos.profiles[0]["delfault"], "0");
    EXPECT_EQ(pos.profiles[0]["deviceID"], "USB#1");
    auto& chosen = pos.profiles[1];
    EXPECT_EQ(chosen["delfault"], "1");
    EXPECT_EQ(chosen["PrinterPort"], "COM2");
    EXPECT_EQ(chosen["cutPaper"], "1");
    EXPECT_EQ(chosen["tearPaper"], "0");
    EXPECT_EQ(chosen["BlackToBlack"], "100");
    EXPECT_EQ(chosen.count("deviceID"), 0u);  // never written, never copied in
    EXPECT_EQ(pos.profiles[2]["delfault"], "");
    EXPECT_EQ(pos.profiles[2]["BlackMark"], "1");

    // A model no profile names: no default afterwards.
    v.printerType = "Unknown";
    ASSERT_TRUE(hx::UpdateReceiptProfile(v));
    ASSERT_TRUE(hx::ReadPOSSettings(pos, hx::POSSettingsPath()));
    for (auto& profile : pos.profiles) EXPECT_NE(profile["delfault"], "1");

    // No file: one with the root and the comment only.
    std::filesystem::remove(hx::POSSettingsPath());
    ASSERT_TRUE(hx::UpdateReceiptProfile(v));
    EXPECT_EQ(ReadUtf8("yvPOSSettings.xml"),
              std::string(kDeclaration) +
                  "<Fennimar_POS>\n  <!-- Settings for Fennimar_POS -->\n</Fennimar_POS>\n");
}

// A file that cannot be replaced is reported (and logged), not taken for done.
TEST_F(TemplatesTest, FailedWritesAreReported) {
    // A folder where the receipt-printer file belongs cannot be replaced.
    std::filesystem::create_directories(hx::POSSettingsPath());
    platform::log::ScopedCapture log;
    std::string error;
    EXPECT_FALSE(hx::UpdateReceiptProfile({"POS2000", "COM1"}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_NE(log.Text().find("receipt-printer settings were not saved"), std::string::npos);

    AppSettings settings;
    settings.settingsName = "Fennimar";
    error.clear();
    EXPECT_FALSE(hx::WriteTemplate(settings, module_.path() / "gone" / "111.xml", &error));
    EXPECT_FALSE(error.empty());
    // A value that XML cannot carry is refused before anything is written.
    settings.pageDetails["CurrentPrint"] = std::string("bad\x01");
    EXPECT_FALSE(hx::WriteTemplate(settings, Template("111.xml"), &error));
    EXPECT_FALSE(std::filesystem::exists(Template("111.xml")));
}
